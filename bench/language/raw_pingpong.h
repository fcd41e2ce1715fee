// The raw TCP baselines that transport benchmarks are read against: a loopback socket pair with
// no-delay on, a ping-pong of n bytes each way, and a stream of n-byte chunks, each acknowledged
// by one byte, to one or more sinks, through plain send/recv.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

// A listening socket on a free loopback port; the port is put in *addr.
inline int rawLoopbackListener(int backlog, sockaddr_in* addr) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(*addr);
  ::bind(l, reinterpret_cast<sockaddr*>(addr), sizeof(*addr));
  ::listen(l, backlog);
  ::getsockname(l, reinterpret_cast<sockaddr*>(addr), &len);
  return l;
}

struct RawPair {
  int a = -1, b = -1;
  RawPair() {
    sockaddr_in addr;
    const int l = rawLoopbackListener(1, &addr);
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    b = ::accept(l, nullptr, nullptr);
    ::close(l);
    const int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~RawPair() {
    ::close(a);
    ::close(b);
  }
};

inline bool rawExact(int fd, char* p, size_t n, bool reading) {
  while (n) {
    const ssize_t r = reading ? ::recv(fd, p, n, 0) : ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

inline void BM_PingPongRaw(benchmark::State& state) {
  RawPair p;
  const size_t n = size_t(state.range(0));
  std::thread echo([&] {
    std::vector<char> buf(n);
    while (rawExact(p.b, buf.data(), n, true) && rawExact(p.b, buf.data(), n, false)) {
    }
  });
  std::vector<char> buf(n, 'x');
  for (auto _ : state) {
    rawExact(p.a, buf.data(), n, false);
    rawExact(p.a, buf.data(), n, true);
  }
  ::shutdown(p.a, SHUT_RDWR);
  echo.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
}

// Each iteration writes n bytes to every sink in turn, then waits for each one's 1-byte
// acknowledgement; bytes processed counts what one sink receives.
inline void rawBandwidth(benchmark::State& state, size_t n, int sinks = 1) {
  std::vector<std::unique_ptr<RawPair>> pairs;
  std::vector<std::thread> threads;
  for (int i = 0; i < sinks; ++i) {
    pairs.push_back(std::make_unique<RawPair>());
    const int fd = pairs.back()->b;
    threads.emplace_back([fd, n] {
      std::vector<char> buf(n);
      while (rawExact(fd, buf.data(), n, true) && rawExact(fd, buf.data(), 1, false)) {
      }
    });
  }
  std::vector<char> buf(n, 'x');
  for (auto _ : state) {
    for (auto& p : pairs) rawExact(p->a, buf.data(), n, false);
    for (auto& p : pairs) rawExact(p->a, buf.data(), 1, true);
  }
  for (auto& p : pairs) ::shutdown(p->a, SHUT_RDWR);
  for (auto& t : threads) t.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// 1 MB one way and a one-byte answer: the raw send that bulk transports are read against.
inline void BM_BandwidthRaw(benchmark::State& state) {
  rawBandwidth(state, 1 << 20);
}
