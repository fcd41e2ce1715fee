// The raw TCP baseline that transport benchmarks are read against: a loopback socket pair with
// no-delay on, a ping-pong of n bytes each way through plain send/recv, and a 1 MB one-way send.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

struct RawPair {
  int a = -1, b = -1;
  RawPair() {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(l, 1);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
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

// 1 MB one way and a one-byte answer: the raw send that bulk transports are read against.
inline void BM_BandwidthRaw(benchmark::State& state) {
  RawPair p;
  const size_t n = 1 << 20;
  std::thread sink([&] {
    std::vector<char> buf(n);
    while (rawExact(p.b, buf.data(), n, true) && rawExact(p.b, buf.data(), 1, false)) {
    }
  });
  std::vector<char> buf(n, 'x');
  for (auto _ : state) {
    rawExact(p.a, buf.data(), n, false);
    rawExact(p.a, buf.data(), 1, true);
  }
  ::shutdown(p.a, SHUT_RDWR);
  sink.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
