// The PForth filter measured beside baselines in the same run: a matrix event through an input
// node whose filter program calibrates, smooths and transforms it, against a C++ filter doing the
// same math in the same node; and a 30-action handler run per event by the filter, against the
// machine running the same program directly (the filter's own cost per event).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "arInputNode.h"
#include "arInputSource.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arPForthDatabaseVocabulary.h"
#include "arPForthFilter.h"

namespace {

// A standalone client with a 3x3x3 calibration table (x shifted by 0.1) and smoothing weights,
// handed to the filter language for the whole run.
struct Parameters {
  // The filter language is given this object's address, so it has to outlive the filters that use
  // it.
  arKVHClient client;
  std::string dir;
  // Writes the calibration file first, then sets the attributes that lead to it: the folder and
  // the file name are separate values.
  Parameters() {
    char name[] = "/tmp/bench_pfilter_XXXXXX";
    if (mkdtemp(name)) dir = name;
    const std::string file = dir + "/cal.txt";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fprintf(f, "3 -1 1 3 -1 1 3 -1 1\n");
      for (int axis = 0; axis < 3; ++axis)
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
              // The grid index along the axis being written. The i index varies fastest, then j,
              // then k, and the 27 x values come before the 27 y and 27 z values.
              const int c = axis == 0 ? i : axis == 1 ? j : k;
              // Indices 0, 1, 2 become -1, 0, 1, so the first three x values are -0.9, 0.1 and
              // 1.1, while y and z keep their grid positions.
              std::fprintf(f, "%g ", (c - 1) + (axis == 0 ? 0.1 : 0.0));
            }
      std::fclose(f);
    }
    client.setAttribute("NULL", "KVH_DATA", "path", dir);
    client.setAttribute("NULL", "KVH_MOTIONSTAR", "calib_file", "cal.txt");
    client.setAttribute("NULL", "KVH_MOTIONSTAR", "IIR_filter_weights", "0.5/0.5/0.5");
    ar_PForthSetKVHClient(&client);
    ar_log().setLogLevel(AR_LOG_ERROR);
  }
  // The file goes first because a directory can be removed only when empty. The language's pointer
  // is cleared here, before the client member is destroyed.
  ~Parameters() {
    std::remove((dir + "/cal.txt").c_str());
    std::remove(dir.c_str());
    ar_PForthSetKVHClient(nullptr);
  }
};

// Built on the first call and kept until the process exits. A case that loads the tracker program
// must call this first, so that the client is already in place.
Parameters& parameters() {
  static Parameters p;
  return p;
}

class MatrixSource : public arGenericDriver {
 public:
  MatrixSource() { setSignature(0, 0, 1); }
};

// The same math as the program below, in C++.
class CppTrackerFilter : public arIOFilter {
 public:
  // Reads its table and weights from the same client as the PForth program, and uses the same 0.25
  // offset in element 12, so both filters work from equal inputs.
  CppTrackerFilter() {
    _calibration.configure(&parameters().client);
    _smoothing.configure(&parameters().client);
    _offset.v[12] = 0.25f;
  }

 protected:
  // The order matters: the smoothing sees calibrated positions, and the offset is applied to the
  // smoothed result without entering the smoothing history. Events of other types pass unchanged.
  bool _processEvent(arInputEvent& e) override {
    if (e.getType() != AR_EVENT_MATRIX) return true;
    arMatrix4 m = e.getMatrix();
    _calibration._interpolate(m);
    _smoothing._doIIRFilter(m);
    e.setMatrix(_offset * m);
    return true;
  }

 private:
  arPForthSpace::TrackCalAction _calibration;
  arPForthSpace::IIRFilterAction _smoothing;
  arMatrix4 _offset;
};

// The part outside the definitions is setup. The three handlers share the matrix m: the first
// fetches and calibrates it, the second smooths it, and the third multiplies by offset and writes
// it back to the event. They match the C++ filter only when run in that order, for matrix 0.
const char* const trackerProgram =
    "initTrackerCalibration initIIRFilter matrix m matrix offset "
    "0.25 offset 12 + store "
    "define filter_all_events m getCurrentEventMatrix m m doTrackerCalibration enddef "
    "define filter_all_matrices m m doIIRFilter enddef "
    "define filter_matrix_0 offset m m matrixMultiply m setCurrentEventMatrix enddef";

// Results carried from the timed cases to BM_PFilterRatios. One stays 0 if its case did not run.
double pforthEventNs = 0, cppEventNs = 0, filterRunNs = 0, directRunNs = 0;

// Pushes one matrix event per iteration through source, node and filter, and returns the mean
// nanoseconds. The source and filter are lent to the node: the source is declared before it, so it
// is destroyed after it, and the filter belongs to the caller.
double timeNodeEvents(benchmark::State& state, arIOFilter& filter) {
  MatrixSource source;
  arInputNode node;
  node.addInputSource(&source, false);
  node.init(parameters().client);
  node.addFilter(&filter, false);
  arMatrix4 position;
  float x = 0.f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // x climbs in steps of 0.01 to just above 0.5, then restarts at -0.5. It changes on every
    // event and stays inside the table's range of -1 to 1.
    x = x > 0.5f ? -0.5f : x + 0.01f;
    position.v[12] = x;
    source.queueMatrix(0, position);
    source.sendQueue();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / double(state.iterations());
}

void BM_PForthFilterMatrixThroughNode(benchmark::State& state) {
  // Called for its side effect: the client must be set before the program's init words look for
  // their parameters.
  parameters();
  arPForthFilter filter(0);
  if (!filter.loadProgram(trackerProgram)) {
    state.SkipWithError("the tracker program did not load");
    return;
  }
  pforthEventNs = timeNodeEvents(state, filter);
  state.counters["ns_per_event"] = pforthEventNs;
}
BENCHMARK(BM_PForthFilterMatrixThroughNode);

// No call to parameters() is needed here, because the filter's constructor makes it.
void BM_CppFilterMatrixThroughNode(benchmark::State& state) {
  CppTrackerFilter filter;
  cppEventNs = timeNodeEvents(state, filter);
  state.counters["ns_per_event"] = cppEventNs;
}
BENCHMARK(BM_CppFilterMatrixThroughNode);

// The same two filters without the node: what the filter itself costs per matrix event.
double timeFilterEvents(benchmark::State& state, arIOFilter& filter) {
  // The state and the queue are reused by all iterations, so their construction is not timed.
  arInputState inputState;
  arInputEventQueue queue;
  arMatrix4 position;
  float x = 0.f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    x = x > 0.5f ? -0.5f : x + 0.01f;
    position.v[12] = x;
    queue.appendEvent(arMatrixEvent(0, position));
    filter.filter(&queue, &inputState);
    // Without this the next call would filter the old events again and the cost would grow with
    // each iteration.
    queue.clear();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / double(state.iterations());
}

// Reported as a counter only; the ratio case uses the figures measured through the node.
void BM_PForthFilterMatrixAlone(benchmark::State& state) {
  parameters();
  arPForthFilter filter(0);
  if (!filter.loadProgram(trackerProgram)) {
    state.SkipWithError("the tracker program did not load");
    return;
  }
  state.counters["ns_per_event"] = timeFilterEvents(state, filter);
}
BENCHMARK(BM_PForthFilterMatrixAlone);

void BM_CppFilterMatrixAlone(benchmark::State& state) {
  CppTrackerFilter filter;
  state.counters["ns_per_event"] = timeFilterEvents(state, filter);
}
BENCHMARK(BM_CppFilterMatrixAlone);

// 30 actions per run: the program of the machine's own benchmark.
const char* const variables = "variable a variable b variable c 1 a store 2 b store ";
// From a = 1, b = 2 the first run gives c = 3, a = 3 / 2 - 2 = -0.5, c = 6, and since -0.5 < 6, b
// = 1. The next gives a = -0.75 and c = 3, so the branch is taken again and the work per run stays
// constant.
const char* const thirtyActions =
    "a fetch b fetch + c store "
    "c fetch 2 / b fetch - a store "
    "b fetch 3 * c store "
    "a fetch c fetch < if 1 b store endif";

// The variables are declared outside the handler, so their values carry over from event to event,
// as they do between runs in the direct case. The measured time includes appending the event and
// clearing the queue.
void BM_ThirtyActionsAsHandler(benchmark::State& state) {
  arPForthFilter filter(0);
  filter.loadProgram(std::string(variables) + "define filter_all_events " + thirtyActions +
                     " enddef");
  arInputState inputState;
  arInputEventQueue queue;
  const arButtonEvent event(0, 1);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    queue.appendEvent(event);
    filter.filter(&queue, &inputState);
    queue.clear();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  filterRunNs = ns / double(state.iterations());
  state.counters["ns_per_event"] = filterRunNs;
}
BENCHMARK(BM_ThirtyActionsAsHandler);

// The declarations are compiled and run first, because the second program uses their names. Only
// that second program is timed.
void BM_ThirtyActionsDirect(benchmark::State& state) {
  arPForth m;
  m.compileProgram(variables);
  m.runProgram();
  m.compileProgram(thirtyActions);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) m.runProgram();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  directRunNs = ns / double(state.iterations());
  state.counters["ns_per_run"] = directRunNs;
}
BENCHMARK(BM_ThirtyActionsDirect);

// Relies on the cases above having run earlier in the same process, which is why it is registered
// last. The guard avoids a division by zero when the C++ case was left out.
void BM_PFilterRatios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pforthEventNs);
  if (cppEventNs > 0) state.counters["pforth_over_cpp_event"] = pforthEventNs / cppEventNs;
  // Time per event minus time per direct run, so it also contains the queue handling around the
  // filter call.
  state.counters["filter_overhead_ns"] = filterRunNs - directRunNs;
}
// One iteration is enough, as the loop measures nothing and the counters come from stored results.
BENCHMARK(BM_PFilterRatios)->Iterations(1);

}  // namespace
