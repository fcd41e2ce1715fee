// Shared by the PForth tests: capture of the standard streams the machine writes to, and a few
// small actions registered as test words.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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
