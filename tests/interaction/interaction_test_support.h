// Shared by the interaction tests: a clock the tests move by hand, the navigation matrix reset
// around each test, matrix comparison with a tolerance, and standard-error capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "arDragBehavior.h"
#include "arMath.h"
#include "arNavigationUtilities.h"

class ManualClock {
 public:
  static void install() {
    now() = ar_timeval(1000, 0);
    ar_setInteractionClock(&read);
  }
  static void uninstall() { ar_setInteractionClock(nullptr); }
  static void advance(long long microseconds) {
    long long t = (long long)now().sec * 1000000 + now().usec + microseconds;
    now() = ar_timeval(int32_t(t / 1000000), int32_t(t % 1000000));
  }

 private:
  static ar_timeval& now() {
    static ar_timeval t;
    return t;
  }
  static ar_timeval read() { return now(); }
};

class InteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualClock::install();
    ar_setNavMatrix(arMatrix4());
  }
  void TearDown() override {
    ManualClock::uninstall();
    ar_setNavMatrix(arMatrix4());
  }
};

inline ::testing::AssertionResult near(const arMatrix4& a, const arMatrix4& b, float tol = 1e-5f) {
  for (int k = 0; k < 16; ++k)
    if (std::fabs(a.v[k] - b.v[k]) > tol) {
      std::ostringstream os;
      os << "element " << k << ": " << a.v[k] << " vs " << b.v[k] << "\n" << a << "vs\n" << b;
      return ::testing::AssertionFailure() << os.str();
    }
  return ::testing::AssertionSuccess();
}

// What the code writes to standard error while the object lives.
class StderrCapture {
 public:
  StderrCapture() : _old(std::cerr.rdbuf(_text.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(_old); }
  std::string text() const { return _text.str(); }

 private:
  std::ostringstream _text;
  std::streambuf* _old;
};
