// Shared by the PForth tests: capture of the standard streams the machine writes to, and a few
// small actions registered as test words.
#pragma once

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arPForth.h"

// Sends one standard stream to a text of its own for the life of the object.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream)
      : _stream(stream), _old(stream.rdbuf(_text.rdbuf())) {}
  ~StreamCapture() { _stream.rdbuf(_old); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string text() const { return _text.str(); }
  // The first line, without its line end.
  std::string firstLine() const {
    const std::string t = text();
    return t.substr(0, t.find('\n'));
  }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
  void clear() { _text.str(std::string()); }

 private:
  std::ostream& _stream;
  std::ostringstream _text;
  std::streambuf* _old;
};

inline std::vector<float> stackOf(arPForth& m) {
  std::vector<float> s;
  for (unsigned i = 0; i < m.stackSize(); ++i) s.push_back(m.stackElement(i));
  return s;
}

inline std::vector<float> cellsOf(arPForth& m) {
  std::vector<float> c(m.dataspaceSize());
  if (!c.empty()) m.getDataArray(0, c.data(), c.size());
  return c;
}

// Returns a fixed result: true pushes nothing, false stops the program.
class ResultAction : public arPForthSpace::arPForthAction {
 public:
  explicit ResultAction(bool result) : _result(result) {}
  bool run(arPForth* m) override { return m && _result; }

 private:
  bool _result;
};

// Counts its runs and how many of it are alive, so tests see ownership.
class CountingAction : public arPForthSpace::arPForthAction {
 public:
  explicit CountingAction(int* alive) : _alive(alive) { ++*_alive; }
  ~CountingAction() override { --*_alive; }
  bool run(arPForth* m) override { return m != nullptr; }

 private:
  int* _alive;
};

// Floats equal up to rounding; NaN matches NaN.
inline bool nearlyEqual(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (a[i] == b[i]) continue;
    if (!(std::fabs(a[i] - b[i]) <= 1e-5f * std::max(1.f, std::fabs(b[i])))) return false;
  }
  return true;
}

inline std::string show(const std::vector<float>& v) {
  std::ostringstream s;
  s << "{";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? ", " : "") << v[i];
  s << "}";
  return s.str();
}

// One program on a fresh machine: what it left, printed and logged.
struct ProgramRun {
  bool compiled = false;
  bool ran = false;
  std::vector<float> stack;
  std::vector<float> watched;  // cells at the watched word's address
  std::string out, err, log;
};

// Runs `text`; when `watch` names a word, reads `count` cells at the address it pushes.
inline ProgramRun runOnFreshMachine(const std::string& text, const std::string& watch = "",
                                    size_t count = 0) {
  ProgramRun r;
  LogCapture log;
  arPForth m;
  {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    r.compiled = m.compileProgram(text);
    if (r.compiled) r.ran = m.runProgram();
    r.out = out.text();
    r.err = err.text();
  }
  r.log = log.text();
  // The log goes to the standard output too: keep only what the words printed.
  std::istringstream lines(r.log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = r.out.find(line + "\n");
    if (at != std::string::npos) r.out.erase(at, line.size() + 1);
  }
  r.stack = stackOf(m);
  if (!watch.empty() && m.compileProgram(watch) && m.runProgram() && m.stackSize() > 0) {
    r.watched.resize(count);
    m.getDataArray(long(m.stackPop()), r.watched.data(), count);
  }
  return r;
}
