// The log limiter: how many lines of a kind pass in a window, what the count line says, and that
// threads racing for the last places of a window never get more than the window holds.
#include "arLogLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(arLogLimiter, PassesAWindowsWorthAndCountsTheRest) {
  struct Case {
    const char* name;
    int perWindow;
    int calls;
    int threads;
    int wantPassed;
  };
  const Case cases[] = {
      {"fewer than the window holds", 10, 7, 1, 7},
      {"a flood", 10, 1000, 1, 10},
      {"a flood from eight threads", 10, 1000, 8, 10},
      {"a window of one", 1, 50, 4, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log;
    // A window far longer than the calls take.
    arLogLimiter limiter("test lines", AR_LOG_ERROR, k.perWindow, 600);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k.threads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < k.calls; ++i) {
          if (limiter.allow()) ++passed;
        }
      });
    }
    for (auto& t : threads) t.join();
    const long held = long(k.calls) * k.threads - k.wantPassed;
    EXPECT_EQ(passed.load(), k.wantPassed);
    EXPECT_EQ(limiter.heldBack(), held);
    EXPECT_EQ(log.text(), "");
    limiter.flush();
    if (held > 0) {
      EXPECT_EQ(count(log.text(), "\n"), 1u) << log.text();
      EXPECT_TRUE(log.has("ERROR: test lines: " + std::to_string(held) +
                          " more lines like this not logged in the last "))
          << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(limiter.heldBack(), 0);
  }
}

// After the window the next line passes, and the count of the window before goes out first.
TEST(arLogLimiter, TheFirstLineOfTheNextWindowBringsTheCount) {
  LogCapture log(AR_LOG_REMARK);
  arLogLimiter limiter("slow lines", AR_LOG_WARNING, 2, 0.05);
  for (int i = 0; i < 5; ++i) limiter.allow();
  EXPECT_EQ(limiter.heldBack(), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(limiter.allow());
  EXPECT_TRUE(log.has("WARNING: slow lines: 3 more lines like this not logged in the last "))
      << log.text();
  EXPECT_EQ(limiter.heldBack(), 0);
  // Nothing held back: no count line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string before = log.text();
  EXPECT_TRUE(limiter.allow());
  EXPECT_EQ(log.text(), before);
}
