// Shared by the PForth filter tests: events written as short texts, a batch run through a filter
// against a state, and the captured standard error stream that PForth reports errors on.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "arPForthFilter.h"
#include "pforth_test_support.h"

// "B3=1", "A0=0.5", "M2=(x,y,z)" (a matrix event shows its translation).
inline std::string eventText(const arInputEvent& e) {
  std::ostringstream os;
  switch (e.getType()) {
    case AR_EVENT_BUTTON:
      os << "B" << e.getIndex() << "=" << e.getButton();
      break;
    case AR_EVENT_AXIS:
      os << "A" << e.getIndex() << "=" << e.getAxis();
      break;
    case AR_EVENT_MATRIX: {
      const arMatrix4 m = e.getMatrix();
      os << "M" << e.getIndex() << "=(" << m.v[12] << "," << m.v[13] << "," << m.v[14] << ")";
      break;
    }
    default:
      os << "G";
  }
  return os.str();
}

inline arMatrix4 translation(float x, float y, float z) {
  arMatrix4 m;
  m.v[12] = x;
  m.v[13] = y;
  m.v[14] = z;
  return m;
}

struct FilterRun {
  bool result;
  std::vector<std::string> out;
};

// Runs one batch through the filter against the state.
inline FilterRun runBatch(arPForthFilter& f, arInputState& state,
                          const std::vector<arInputEvent>& events) {
  arInputEventQueue q;
  for (const arInputEvent& e : events) q.appendEvent(e);
  FilterRun r;
  r.result = f.filter(&q, &state);
  while (!q.empty()) r.out.push_back(eventText(q.popNextEvent()));
  return r;
}
