// For window tests: a display to open windows on, and one window test at a time per display.
// Without $DISPLAY a test skips when run by hand and fails under CI (CI set). Window tests of
// this folder run as parallel processes on one server; pointer, keyboard and focus are shared
// there, so each test holds an flock'd file named after the display while it runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

class DisplayTurn {
 public:
  DisplayTurn() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    std::string name = "/tmp/ambrel-display-";
    for (const char* p = display; *p; ++p) name += (std::isalnum((unsigned char)*p) ? *p : '_');
    name += ".lock";
    _fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (_fd >= 0) ::flock(_fd, LOCK_EX);
  }
  ~DisplayTurn() {
    if (_fd >= 0) ::close(_fd);
  }
  DisplayTurn(const DisplayTurn&) = delete;
  DisplayTurn& operator=(const DisplayTurn&) = delete;

 private:
  int _fd = -1;
};

inline bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// Use first in a test body or SetUp().
#define REQUIRE_DISPLAY()                                             \
  do {                                                                \
    if (!haveDisplay()) {                                             \
      if (std::getenv("CI")) FAIL() << "CI run without an X display"; \
      GTEST_SKIP() << "no X display (DISPLAY unset)";                 \
    }                                                                 \
  } while (0)
