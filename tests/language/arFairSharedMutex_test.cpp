// The fair shared lock: it excludes as a shared lock does, and neither a chain of readers that
// never leaves it free nor writers that keep coming keep the other side out.
#include "arFairSharedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "net_test_support.h"

TEST(arFairSharedMutex, WritersExcludeEveryoneAndReadersOnlyWriters) {
  arFairSharedMutex m;
  long a = 0, b = 0;  // equal whenever no writer holds the lock
  std::atomic<long> uneven{0};
  std::vector<std::thread> threads;
  const int kRounds = 5000;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock<arFairSharedMutex> g(m);
        ++a;
        std::this_thread::yield();
        ++b;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock<arFairSharedMutex> g(m);
        if (a != b) ++uneven;
        std::this_thread::yield();
        if (a != b) ++uneven;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(a, 3 * kRounds);
  EXPECT_EQ(b, 3 * kRounds);
  EXPECT_EQ(uneven.load(), 0);
  // Readers do share it.
  std::shared_lock<arFairSharedMutex> first(m);
  std::thread second([&] { std::shared_lock<arFairSharedMutex> g(m); });
  second.join();
}

// One side keeps the lock busy from several threads; the other side's one request still gets
// it, while they go on.
TEST(arFairSharedMutex, NeitherSideKeepsTheOtherOut) {
  struct Row {
    const char* name;
    bool busyReaders;  // the busy side: readers (else writers)
  };
  const Row rows[] = {
      {"a writer while readers hand the lock on among them", true},
      {"a reader while writers keep queueing for it", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    arFairSharedMutex m;
    std::atomic<bool> stop{false};
    std::atomic<long> entered{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t) {
      busy.emplace_back([&] {
        while (!stop) {
          if (r.busyReaders) {
            m.lock_shared();
            // Held until the next reader is in, so that the readers never leave the lock free
            // while they can get in; a reader kept out lets go after a while.
            const long mine = ++entered;
            const auto since = Clock::now();
            while (!stop && entered == mine && secondsSince(since) < 0.02)
              std::this_thread::yield();
            m.unlock_shared();
          } else {
            m.lock();
            ++entered;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m.unlock();
          }
        }
      });
    }
    ASSERT_TRUE(eventually([&] { return entered > 20; }));
    std::atomic<bool> got{false};
    std::thread other([&] {
      if (r.busyReaders) {
        std::unique_lock<arFairSharedMutex> g(m);
        got = true;
      } else {
        std::shared_lock<arFairSharedMutex> g(m);
        got = true;
      }
    });
    const long before = entered;
    EXPECT_TRUE(eventually([&] { return got.load(); }));
    // The busy side was still at it.
    EXPECT_TRUE(eventually([&] { return entered > before + 5; }));
    stop = true;
    other.join();
    for (auto& t : busy) t.join();
  }
}
