// What the socket and connection tests share: a clock, polling with a generous limit, and a
// listening socket on a free loopback port.
#pragma once

#include <chrono>
#include <random>
#include <thread>

#include "arSocket.h"

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// True once `p` holds; false after `seconds`. Generous, since CI runs many tests at once.
template <class Pred>
bool eventually(Pred p, double seconds = 10) {
  const auto t = Clock::now();
  while (!p()) {
    if (secondsSince(t) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Listens on a randomly picked port, retrying while ports are taken: a fixed port would collide
// with tests running in parallel. The port, or -1.
inline int listenSomewhere(arSocket& s, const char* ip = "127.0.0.1") {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(rng);
    if (s.ar_create() < 0) return -1;
    s.reuseAddress(true);
    if (s.ar_bind(ip, port) == 0 && s.ar_listen(16) == 0) return port;
    s.ar_close();
  }
  return -1;
}
