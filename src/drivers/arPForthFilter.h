// The programmable input filter: a PForth program whose top-level code runs once at load and
// whose "filter_*" words handle events: filter_all_events, filter_all_buttons, filter_all_axes,
// filter_all_matrices, and filter_button_N, filter_axis_N, filter_matrix_N for index N. For one
// event at most three handlers run, general, per type, per index, chosen by the event as it came.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "arIOFilter.h"
#include "arPForth.h"

// A PForth machine with the event and database vocabularies.
class arFilteringPForth : public arPForth {
 public:
  arFilteringPForth();
};

class arPForthFilter : public arIOFilter {
 public:
  // The most actions the top-level code may run at load, far above what any real program needs:
  // a runaway program then fails to load instead of holding up whoever loads it.
  static constexpr unsigned long defaultLoadStepLimit = 10000000;
  // The most actions one handler may run for one event, a word that walks cells counting one
  // per cell. Handlers run on the thread that delivers the device's events, so a runaway
  // handler fails its event instead of stopping them.
  static constexpr unsigned long defaultHandlerStepLimit = 1000000;
  // Failed handler runs are reported at most once in this many seconds for each of the two
  // kinds (reached the step limit, failed otherwise); a report counts those of its kind left
  // unreported since the one before. The machine's own report of a handler run goes out only
  // with the filter's.
  static constexpr double failureReportSeconds = 1.0;

  explicit arPForthFilter(uint32_t progNumber = 0);
  ~arPForthFilter() override;
  arPForthFilter(const arPForthFilter&) = delete;
  arPForthFilter& operator=(const arPForthFilter&) = delete;

  // Compiles the text, runs its top-level code and collects its handlers. An empty text loads
  // and passes every event; so does a filter whose load failed.
  bool loadProgram(const std::string& text);
  // The bound loadProgram runs the top-level code under, 0 for none.
  void setLoadStepLimit(unsigned long steps) { _loadStepLimit = steps; }
  // The bound every handler run is held to, 0 for none. The machine's own limit applies only to
  // what others run on it directly.
  void setHandlerStepLimit(unsigned long steps) { _handlerStepLimit = steps; }
  bool loaded() const { return _loaded; }
  arFilteringPForth& machine() { return _pforth; }
  size_t numberButtonPrograms() const { return _buttonPrograms.size(); }

 protected:
  bool _processEvent(arInputEvent& event) override;

 private:
  void _store(const std::string& word, arPForthProgram* program);
  // Reports of one kind of handler failure.
  struct FailureReports {
    bool reported = false;
    std::chrono::steady_clock::time_point reportedAt;
    unsigned long unreported = 0;
  };
  void _reportFailure(FailureReports& reports, bool overLimit);

  uint32_t _progNumber;
  std::string _progName;
  bool _loaded;
  unsigned long _loadStepLimit;
  unsigned long _handlerStepLimit;
  FailureReports _overLimitReports;
  FailureReports _failureReports;
  arFilteringPForth _pforth;
  arPForthProgram* _allEventsProgram;
  arPForthProgram* _allButtonsProgram;
  arPForthProgram* _allAxesProgram;
  arPForthProgram* _allMatricesProgram;
  std::vector<arPForthProgram*> _buttonPrograms;
  std::vector<arPForthProgram*> _axisPrograms;
  std::vector<arPForthProgram*> _matrixPrograms;
};

// Reads a per-index handler name, filter_<button|axis|matrix>_<decimal index>.
bool ar_parsePForthFilterWord(const std::string& word, arInputEventType& type, unsigned& index);
