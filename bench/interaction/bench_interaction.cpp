// One navigation step with two active bindings (translation and rotation held), beside the plain
// 4x4 multiply of the math benchmarks, linked into the same run.
#include <benchmark/benchmark.h>

#include "arDragBehavior.h"
#include "arNavManager.h"
#include "arNavigationUtilities.h"

namespace {

ar_timeval clockNow;
ar_timeval tick() {
  clockNow.usec += 1000;
  if (clockNow.usec >= 1000000) {
    clockNow.usec -= 1000000;
    ++clockNow.sec;
  }
  return clockNow;
}

void BM_NavManagerUpdate(benchmark::State& st) {
  ar_setInteractionClock(&tick);
  arNavManager m;
  m.setEffector(arEffector(1, 0, 0, 0, 2, 0, 0));
  m.setTransCondition('z', AR_EVENT_AXIS, 0, 0.1f);
  m.setRotCondition('y', AR_EVENT_AXIS, 1, 0.1f);
  m.setRotSpeed(30.0f);
  arInputState s;
  s.setAxis(0, 0.5f);
  s.setAxis(1, 0.5f);
  m.update(&s);
  for (auto _ : st) {
    m.update(&s);
    if (ar_extractTranslation(ar_getNavMatrix()).magnitude() > 1e6f) ar_setNavMatrix(arMatrix4());
  }
  ar_setInteractionClock(nullptr);
  ar_setNavMatrix(arMatrix4());
}
BENCHMARK(BM_NavManagerUpdate);

}  // namespace
