// What the math tests share: element-wise comparison with a tolerance, and a capture of the
// process log.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "arLogStream.h"
#include "arMath.h"

const float kPi = 3.14159265358979f;

inline void expectNear(const arMatrix4& a, const arMatrix4& b, float tol = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.v[i], b.v[i], tol) << "element " << i;
}

inline void expectNear(const arVector3& a, const arVector3& b, float tol = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.v[i], b.v[i], tol) << "component " << i;
}

// Captures what the process log writes while it lives.
class LogCapture {
 public:
  LogCapture() { ar_log().setStream(_text); }
  ~LogCapture() { ar_log().setStream(std::cout); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return _text.str(); }

 private:
  std::ostringstream _text;
};
