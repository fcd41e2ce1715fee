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

// The count of a window goes out when the window ends, without a further line of its kind, and
// says the span of the window, not the time until somebody looked. The next line after it passes.
TEST(arLogLimiter, AWindowsCountGoesOutWhenItEnds) {
  struct Case {
    const char* name;
    int burst;
    double windowSeconds;
    const char* span;
  };
  const Case cases[] = {
      {"a short window", 5, 0.2, "in the last 0.2 s."},
      {"a one-second window", 30, 1.0, "in the last 1.0 s."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log(AR_LOG_REMARK);
    arLogLimiter limiter("slow lines", AR_LOG_WARNING, 2, k.windowSeconds);
    for (int i = 0; i < k.burst; ++i) limiter.allow();
    const std::string want = "WARNING: slow lines: " + std::to_string(k.burst - 2) +
                             " more lines like this not logged " + k.span;
    // Liveness only: the window's end plus a generous margin for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.has("slow lines:") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log.has(want)) << log.text();
    EXPECT_EQ(limiter.heldBack(), 0);
    // Long after the window: the next line passes and brings no second count.
    std::this_thread::sleep_for(std::chrono::milliseconds(int(k.windowSeconds * 1500)));
    EXPECT_TRUE(limiter.allow());
    EXPECT_EQ(count(log.text(), "slow lines:"), 1u) << log.text();
  }
}

// Lines held back when a limiter ends go out with it, once.
TEST(arLogLimiter, TheEndOfALimiterLogsWhatItHeldBack) {
  LogCapture log;
  {
    arLogLimiter limiter("ending lines", AR_LOG_ERROR, 1, 600);
    for (int i = 0; i < 4; ++i) limiter.allow();
  }
  EXPECT_EQ(count(log.text(), "ending lines: 3 more lines like this not logged"), 1u) << log.text();
}

// Limiters made and ended on many threads while others hold lines back: the watch of window ends
// starts and stops with them.
TEST(arLogLimiter, LimitersComeAndGoWhileOthersCount) {
  LogCapture log;
  std::vector<std::thread> threads;
  std::atomic<int> passed{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        arLogLimiter limiter("churn " + std::to_string(t), AR_LOG_ERROR, 1, 0.001);
        for (int i = 0; i < 5; ++i) {
          if (limiter.allow()) ++passed;
        }
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(passed.load(), 6 * 40);
  // Every line held back was counted once, by the watch or by the limiter's end.
  long counted = 0;
  const std::string text = log.text();
  for (size_t at = text.find("churn "); at != std::string::npos; at = text.find("churn ", at + 1)) {
    const size_t colon = text.find(": ", at);
    counted += std::stol(text.substr(colon + 2));
  }
  EXPECT_EQ(counted + passed.load(), 6L * 40 * 5) << text;
}
