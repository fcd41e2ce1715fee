// What the barrier benchmarks share: a monotonic clock shared by the processes of one machine,
// exact socket reads and writes, and slave processes forked before the master makes any thread.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

constexpr int kMaxSlaves = 8;

// The counting operator new of this executable (defined beside it, in bench_syncdata.cpp):
// switches counting on or off and gives the allocations counted since the last reset.
void benchCountAllocations(bool on, bool reset = false);
long benchAllocations();

inline int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline bool exact(int fd, char* p, size_t n, bool reading) {
  while (n) {
    const ssize_t r = reading ? ::recv(fd, p, n, 0) : ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Slave processes forked before the master makes any thread; each reads the port to dial from
// its pipe and then runs `body`.
struct Slaves {
  template <class Body>
  Slaves(int n, Body body) {
    for (int i = 0; i < n; ++i) {
      int fds[2];
      if (::pipe(fds) != 0) break;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[1]);
        int port = 0;
        if (::read(fds[0], &port, sizeof(port)) == sizeof(port)) body(i, port);
        ::_exit(0);
      }
      ::close(fds[0]);
      pids.push_back(pid);
      pipes.push_back(fds[1]);
    }
  }
  void tell(int port) {
    for (int fd : pipes) {
      if (::write(fd, &port, sizeof(port)) != sizeof(port)) break;
    }
  }
  ~Slaves() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    for (int fd : pipes) ::close(fd);
  }
  std::vector<pid_t> pids;
  std::vector<int> pipes;
};
