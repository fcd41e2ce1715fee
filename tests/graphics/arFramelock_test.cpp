// Frame lock: one card call per accepted change, duplicates refused, nothing called without
// the use flag or without the card's functions, failures logged without undoing the change.
#include "arFramelock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"

namespace {

// The fakes below append to this list in call order, and the test compares the whole list, so an
// extra, missing or reordered call fails.
std::vector<std::string> calls;
int enableResult = 1;
// The comma operator records the call before the result is returned, so an enable that a case
// makes fail with 0 still shows up in the list.
int enable() {
  return calls.push_back("enable"), enableResult;
}
int disable() {
  return calls.push_back("disable"), 1;
}
void findBoth(arFramelockFunction& e, arFramelockFunction& d) {
  calls.push_back("lookup");
  e = enable;
  d = disable;
}
void findNone(arFramelockFunction& e, arFramelockFunction& d) {
  calls.push_back("lookup");
  e = d = nullptr;
}

enum Op { kActivate, kDeactivate };

struct Case {
  const char* what;
  bool use;
  arFramelockLookup lookup;
  int result;
  std::vector<Op> ops;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

// The search resumes one character after the last hit, so overlapping hits count separately; with
// a newline as the part it counts the logged lines.
size_t lines(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(arFramelock, CardCallsAndMessages) {
  const Case cases[] = {
      {"activate twice, deactivate",
       true,
       findBoth,
       1,
       {kActivate, kActivate, kDeactivate},
       {"lookup", "enable", "disable"},
       {"Ignoring duplicate ar_activateWildcatFramelock.\n"}},
      {"deactivate first",
       true,
       findBoth,
       1,
       {kDeactivate},
       {"lookup"},
       {"Ignoring duplicate ar_deactivateWildcatFramelock.\n"}},
      {"use flag clear", false, findBoth, 1, {kActivate, kDeactivate}, {}, {}},
      {"functions missing",
       true,
       findNone,
       1,
       {kActivate, kDeactivate},
       {"lookup"},
       {"No wglEnableFrameLockI3D.\n", "No wglDisableFrameLockI3D.\n"}},
      {"enable fails",
       true,
       findBoth,
       0,
       {kActivate, kActivate},
       {"lookup", "enable"},
       {"wglEnableFrameLockI3D failed.\n", "Ignoring duplicate ar_activateWildcatFramelock.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ar_resetWildcatFramelock();
    ar_setWildcatFramelockLookup(c.lookup);
    // Cleared after the lookup is installed, so the comparison covers just the use flag, the find
    // and the case's operations.
    calls.clear();
    enableResult = c.result;
    LogCapture log(AR_LOG_ERROR);
    // The flag comes before the find: with it clear, the case expects an empty call list, so not
    // even the lookup may run.
    ar_useWildcatFramelock(c.use);
    ar_findWildcatFramelock();
    bool active = false;
    for (Op op : c.ops) {
      if (op == kActivate) {
        ar_activateWildcatFramelock();
        // The expected state follows the last request, not the card: it is true after an enable
        // that returned 0 and also with the use flag clear.
        active = true;
      } else {
        ar_deactivateWildcatFramelock();
        active = false;
      }
      EXPECT_EQ(ar_wildcatFramelockActive(), active);
    }
    EXPECT_EQ(calls, c.calls);
    size_t expectedLines = 0;
    for (const std::string& m : c.log) {
      EXPECT_EQ(lines(log.text(), m), 1) << m << log.text();
      ++expectedLines;
    }
    // Each expected message ends in one newline, so equal counts mean that nothing else was
    // logged.
    EXPECT_EQ(lines(log.text(), "\n"), expectedLines) << log.text();
  }
  ar_resetWildcatFramelock();
}

}  // namespace
