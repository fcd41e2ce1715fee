// The filter base: dropping, inserting, and what the readers see while a queue is filtered.
#include "arIOFilter.h"

#include <gtest/gtest.h>

#include <functional>

#include "../language/log_capture.h"
#include "drivers_test_support.h"

namespace {

// Runs the filter base over small hand-built queues, with a lambda as its per-event hook.
// LambdaFilter hands itself to the lambda, so a test can insert events or read the input state
// from inside the hook. A test fills a queue, calls filter() with an arInputState, then compares
// the events left in the queue with the values that reached the state. drain() turns those
// remaining events into text.
class LambdaFilter : public arIOFilter {
 public:
  explicit LambdaFilter(std::function<bool(LambdaFilter&, arInputEvent&)> f) : _f(std::move(f)) {}

 protected:
  bool _processEvent(arInputEvent& e) override { return _f(*this, e); }

 private:
  std::function<bool(LambdaFilter&, arInputEvent&)> _f;
};

// Pops every event from the caller's own queue, so any check of its size has to come first.
std::vector<std::string> drain(arInputEventQueue& q) {
  std::vector<std::string> out;
  while (!q.empty()) {
    std::ostringstream os;
    os << q.popNextEvent();
    out.push_back(os.str());
  }
  return out;
}

TEST(IOFilter, TrashingDropsTheEvent) {
  LambdaFilter f([](LambdaFilter&, arInputEvent& e) {
    if (e.getType() == AR_EVENT_BUTTON) e.trash();
    return true;
  });
  arInputEventQueue q;
  q.appendEvent(arButtonEvent(0, 1));
  q.appendEvent(arAxisEvent(0, 0.5f));
  arInputState s;
  ASSERT_TRUE(f.filter(&q, &s));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"  AXIS[0]: 0.5"}));
  // The trashed press must not reach the state either; had it done so, button 0 would be counted
  // here.
  EXPECT_EQ(s.getNumberButtons(), 0u);
  EXPECT_EQ(s.getAxis(0), 0.5f);
}

TEST(IOFilter, InsertedEventsFollowTheirEventAndReachTheState) {
  LambdaFilter f([](LambdaFilter& self, arInputEvent& e) {
    if (e.getType() == AR_EVENT_BUTTON) self.insertNewEvent(arAxisEvent(1, 0.75f));
    return true;
  });
  arInputEventQueue q;
  q.appendEvent(arButtonEvent(2, 1));
  q.appendEvent(arMatrixEvent(0, arMatrix4()));
  arInputState s;
  ASSERT_TRUE(f.filter(&q, &s));
  const std::vector<std::string> out = drain(q);
  // Two events went in and one was inserted, giving button 2, axis 1, then the matrix, whose text
  // is not compared.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "BUTTON[2]: 1");
  EXPECT_EQ(out[1], "  AXIS[1]: 0.75");
  EXPECT_EQ(s.getButton(2), 1);
  EXPECT_EQ(s.getAxis(1), 0.75f);
}

TEST(IOFilter, ReadersSeeTheStateBeforeTheCurrentEvent) {
  std::vector<int> seen;
  LambdaFilter f([&](LambdaFilter& self, arInputEvent&) {
    seen.push_back(self.getButton(0));
    return seen.size() != 1;  // the first event fails, the last does not
  });
  arInputEventQueue q;
  q.appendEvent(arButtonEvent(0, 1));
  q.appendEvent(arButtonEvent(0, 0));
  arInputState s;
  // The hook fails for the first event and succeeds for the second, yet both stay queued and the
  // call succeeds, so an early failure does not stop the pass.
  EXPECT_TRUE(f.filter(&q, &s));
  // Button 0 reads 0 during its press and 1 during its release, because an event is not yet in the
  // state while its own hook runs.
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(q.size(), 2u);
}

TEST(IOFilter, MisuseAndGarbage) {
  LogCapture log;
  // This false never decides a result below: two calls fail on a null argument, and the last has
  // no event to pass to the hook.
  LambdaFilter f([](LambdaFilter&, arInputEvent&) { return false; });
  EXPECT_EQ(f.getButton(3), 0);
  EXPECT_EQ(f.getAxis(0), 0.0f);
  EXPECT_EQ(f.getMatrix(0), arMatrix4());
  EXPECT_FALSE(f.getOnButton(0));
  EXPECT_FALSE(f.getOffButton(0));
  std::string fiveTimes;
  for (int k = 0; k < 5; ++k) fiveTimes += "arIOFilter: NULL _inputState.\n";
  EXPECT_EQ(logBodies(log.text()), fiveTimes);
  arInputState s;
  arInputEventQueue q;
  EXPECT_FALSE(f.filter(nullptr, &s));
  EXPECT_FALSE(f.filter(&q, nullptr));
  EXPECT_TRUE(log.has("arIOFilter: NULL queue or state.\n"));
  // A queue can hold no garbage, so a filter meets garbage only as an empty queue here.
  EXPECT_TRUE(f.filter(&q, &s));
  EXPECT_TRUE(q.empty());
}

}  // namespace
