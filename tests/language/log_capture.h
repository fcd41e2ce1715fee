// Log capture for tests: what ar_log() writes, collected under a lock because server and
// waiting threads write their lines while the test reads them.
#pragma once

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "arLogStream.h"

class LockedText : public std::streambuf {
 public:
  std::string str() const {
    std::lock_guard<std::mutex> g(_m);
    return _text;
  }

 protected:
  int_type overflow(int_type c) override {
    std::lock_guard<std::mutex> g(_m);
    if (!traits_type::eq_int_type(c, traits_type::eof())) _text += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> g(_m);
    _text.append(s, size_t(n));
    return n;
  }

 private:
  mutable std::mutex _m;
  std::string _text;
};

// Sends the log to a text of its own for the life of the object, at threshold `level`.
class LogCapture {
 public:
  explicit LogCapture(int level = AR_LOG_WARNING) {
    ar_log().setStream(_stream);
    ar_log().setLogLevel(level);
  }
  ~LogCapture() {
    ar_log().setLogLevel(AR_LOG_WARNING);
    ar_log().setStream(std::cout);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return _text.str(); }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  LockedText _text;
  std::ostream _stream{&_text};
};

// How often `part` stands in `text`.
inline long occurrences(const std::string& text, const std::string& part) {
  long n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The numbers that follow each `mark` in `text`, added up: what a limiter's count lines say it
// held back.
inline long countedAfter(const std::string& text, const std::string& mark) {
  long n = 0;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    n += std::atol(text.c_str() + at + mark.size());
  return n;
}
