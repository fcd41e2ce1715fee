// The raw baseline that frame-synchronisation benchmarks are read against: slave processes on
// the same machine, the master sending a record of some size to every slave over TCP (no-delay
// on) and waiting for a 1-byte acknowledgement from each. Also the helpers those benchmarks
// share: a monotonic clock in nanoseconds, slave processes forked before any thread and told
// their port through a pipe, and the median/p99 counters (exact I/O is raw_pingpong.h's).
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../language/raw_pingpong.h"  // rawExact

inline int64_t benchNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Where the slaves dial the master: AMBREL_BENCH_MASTER (an address of the master's namespace),
// else loopback. With AMBREL_BENCH_SLAVE_NETNS (a network namespace file such as
// /var/run/netns/NAME) the slave processes run in that namespace, so the path crosses a veth.
inline const char* benchMasterAddress() {
  const char* a = std::getenv("AMBREL_BENCH_MASTER");
  return a && *a ? a : "127.0.0.1";
}
inline bool benchEnterSlaveNamespace() {
  const char* ns = std::getenv("AMBREL_BENCH_SLAVE_NETNS");
  if (!ns || !*ns) return true;
  const int fd = ::open(ns, O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Slave processes forked before the master makes any thread; each reads the port to dial from
// its pipe and then runs `body(index, port)`.
struct BenchSlaves {
  template <class Body>
  BenchSlaves(int n, Body body) {
    for (int i = 0; i < n; ++i) {
      int fds[2];
      if (::pipe(fds) != 0) break;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[1]);
        int port = 0;
        if (benchEnterSlaveNamespace() && ::read(fds[0], &port, sizeof(port)) == sizeof(port))
          body(i, port);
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
  ~BenchSlaves() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    for (int fd : pipes) ::close(fd);
  }
  std::vector<pid_t> pids;
  std::vector<int> pipes;
};

// Median and 99th percentile of per-frame nanoseconds, as counters in microseconds; `prefix`
// names a second series of the same run.
inline void benchReport(benchmark::State& state, std::vector<int64_t>& ns,
                        const std::string& prefix = "") {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters[prefix + "p50_us"] = double(ns[ns.size() / 2]) / 1000.0;
  state.counters[prefix + "p99_us"] = double(ns[ns.size() * 99 / 100]) / 1000.0;
}

// One frame of the baseline per iteration: `recordBytes` to each of `n` slave processes, then
// a 1-byte acknowledgement from each, over the path benchMasterAddress names.
inline void benchRawSendAck(benchmark::State& state, int n, size_t recordBytes) {
  const char* address = benchMasterAddress();
  BenchSlaves slaves(n, [recordBytes, address](int, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<char> record(recordBytes);
    char ack = 1;
    while (rawExact(fd, record.data(), record.size(), true) && rawExact(fd, &ack, 1, false)) {
    }
  });
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  socklen_t len = sizeof(addr);
  ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(l, 64);
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  slaves.tell(ntohs(addr.sin_port));
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = ::accept(l, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    fds.push_back(fd);
  }
  ::close(l);
  std::vector<char> record(recordBytes);
  char ack;
  std::vector<int64_t> ns;
  ns.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const int64_t t = benchNowNs();
    for (int fd : fds) rawExact(fd, record.data(), record.size(), false);
    for (int fd : fds) rawExact(fd, &ack, 1, true);
    ns.push_back(benchNowNs() - t);
  }
  for (int fd : fds) ::close(fd);
  benchReport(state, ns);
}
