// What the barrier's test master and slaves share: the frame record they exchange on the
// companion data server, and a CLOCK_MONOTONIC timestamp that processes of one machine share.
#pragma once

#include <time.h>

#include <cstdint>

#include "arDataTemplate.h"
#include "arDataType.h"

struct FrameTemplate {
  FrameTemplate() : t("frame", -1) { NUMBER = t.add("number", AR_INT); }
  arDataTemplate t;
  int NUMBER;
};

inline int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
