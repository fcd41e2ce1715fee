// The PForth filter: loading a program, finding its handlers, and running them per event.
#include "arPForthFilter.h"

#include "arLogStream.h"
#include "arPForthDatabaseVocabulary.h"
#include "arPForthEventVocabulary.h"
#include "arStringUtilities.h"

arFilteringPForth::arFilteringPForth() : arPForth() {
  if (_valid) _valid = ar_PForthAddEventVocabulary(this) && ar_PForthAddDatabaseVocabulary(this);
}

namespace {

// Makes a filter (and an event, or none) current for one scope and restores what was current
// before on every way out, so words run at any other time find nothing stale.
class CurrentScope {
 public:
  CurrentScope(arPForthFilter* filter, arInputEvent* event)
      : _filter(ar_PForthGetFilter()), _event(ar_PForthGetCurrentEvent()) {
    ar_PForthSetFilter(filter);
    ar_PForthSetInputEvent(event);
  }
  ~CurrentScope() {
    ar_PForthSetFilter(_filter);
    ar_PForthSetInputEvent(_event);
  }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  arPForthFilter* _filter;
  arInputEvent* _event;
};

// Holds the machine to one step limit for one scope; the limit set before returns on the way out.
class StepLimitScope {
 public:
  StepLimitScope(arPForth& machine, unsigned long steps)
      : _machine(machine), _was(machine.stepLimit()) {
    _machine.setStepLimit(steps);
  }
  ~StepLimitScope() { _machine.setStepLimit(_was); }
  StepLimitScope(const StepLimitScope&) = delete;
  StepLimitScope& operator=(const StepLimitScope&) = delete;

 private:
  arPForth& _machine;
  unsigned long _was;
};

// Keeps the machine from writing its own failure reports for one scope.
class QuietFailuresScope {
 public:
  explicit QuietFailuresScope(arPForth& machine)
      : _machine(machine), _was(machine.writesFailures()) {
    _machine.setWriteFailures(false);
  }
  ~QuietFailuresScope() { _machine.setWriteFailures(_was); }
  QuietFailuresScope(const QuietFailuresScope&) = delete;
  QuietFailuresScope& operator=(const QuietFailuresScope&) = delete;

 private:
  arPForth& _machine;
  bool _was;
};

void deletePrograms(std::vector<arPForthProgram*>& programs) {
  for (arPForthProgram* p : programs) delete p;
  programs.clear();
}

}  // namespace

arPForthFilter::arPForthFilter(uint32_t progNumber)
    : _progNumber(progNumber),
      _progName("arPForthFilter(" + std::to_string(progNumber) + ")"),
      _loaded(false),
      _loadStepLimit(defaultLoadStepLimit),
      _handlerStepLimit(defaultHandlerStepLimit),
      _allEventsProgram(nullptr),
      _allButtonsProgram(nullptr),
      _allAxesProgram(nullptr),
      _allMatricesProgram(nullptr) {
  _buttonPrograms.reserve(256);
  _axisPrograms.reserve(256);
  _matrixPrograms.reserve(256);
  ar_PForthSetFilter(this);
}

arPForthFilter::~arPForthFilter() {
  delete _allEventsProgram;
  delete _allButtonsProgram;
  delete _allAxesProgram;
  delete _allMatricesProgram;
  deletePrograms(_buttonPrograms);
  deletePrograms(_axisPrograms);
  deletePrograms(_matrixPrograms);
  // Event words run later must not reach this filter.
  if (ar_PForthGetFilter() == this) ar_PForthSetFilter(nullptr);
}

bool arPForthFilter::loadProgram(const std::string& text) {
  if (!_pforth.valid()) {
    ar_log_error() << "arPForthFilter failed to initialize.\n";
    return false;
  }
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return true;
  ar_log_remark() << "arPForthFilter program text = \n" << text << "\n";

  CurrentScope scope(this, nullptr);
  if (!_pforth.compileProgram(text)) {
    ar_log_error() << "arPForthFilter failed to compile program:\n" << text << "\n\n";
    return false;
  }
  bool ran;
  {
    StepLimitScope limit(_pforth, _loadStepLimit);
    ran = _pforth.runProgram();
  }
  if (!ran) {
    ar_log_error() << "arPForthFilter failed to run program.\n";
    return false;
  }
  for (const std::string& word : _pforth.getVocabulary()) {
    if (word.compare(0, 7, "filter_") != 0) continue;
    if (!_pforth.compileProgram(word)) {
      ar_log_error() << "arPForthFilter failed to compile word " << word << "\n";
      continue;
    }
    _store(word, _pforth.getProgram());
  }
  _loaded = true;
  return true;
}

// Puts a handler into its slot, or discards it; a refilled slot drops the earlier handler.
void arPForthFilter::_store(const std::string& word, arPForthProgram* program) {
  arPForthProgram** general = nullptr;
  if (word == "filter_all_events")
    general = &_allEventsProgram;
  else if (word == "filter_all_buttons")
    general = &_allButtonsProgram;
  else if (word == "filter_all_axes")
    general = &_allAxesProgram;
  else if (word == "filter_all_matrices")
    general = &_allMatricesProgram;
  if (general) {
    delete *general;
    *general = program;
    return;
  }
  arInputEventType type = AR_EVENT_GARBAGE;
  unsigned index = 0;
  if (!ar_parsePForthFilterWord(word, type, index)) {
    delete program;
    return;
  }
  if (index > AR_INPUT_MAX_INDEX) {
    ar_log_error() << "arPForthFilter ignoring handler " << word << ": index above 65535.\n";
    delete program;
    return;
  }
  std::vector<arPForthProgram*>& slots = type == AR_EVENT_BUTTON ? _buttonPrograms
                                         : type == AR_EVENT_AXIS ? _axisPrograms
                                                                 : _matrixPrograms;
  if (slots.size() <= index) slots.resize(index + 1, nullptr);
  delete slots[index];
  slots[index] = program;
}

bool arPForthFilter::_processEvent(arInputEvent& event) {
  if (!_loaded) return true;
  CurrentScope scope(this, &event);
  const unsigned index = event.getIndex();
  arPForthProgram* programs[3];
  int count = 0;
  if (_allEventsProgram) programs[count++] = _allEventsProgram;
  const std::vector<arPForthProgram*>* slots = nullptr;
  switch (event.getType()) {
    case AR_EVENT_BUTTON:
      if (_allButtonsProgram) programs[count++] = _allButtonsProgram;
      slots = &_buttonPrograms;
      break;
    case AR_EVENT_AXIS:
      if (_allAxesProgram) programs[count++] = _allAxesProgram;
      slots = &_axisPrograms;
      break;
    case AR_EVENT_MATRIX:
      if (_allMatricesProgram) programs[count++] = _allMatricesProgram;
      slots = &_matrixPrograms;
      break;
    default:
      ar_log_error() << "PForth program " << _progName << " ignoring event with unexpected type "
                     << int(event.getType()) << "\n";
      return true;
  }
  if (index < slots->size() && (*slots)[index]) programs[count++] = (*slots)[index];
  StepLimitScope limit(_pforth, _handlerStepLimit);
  QuietFailuresScope quiet(_pforth);
  for (int i = 0; i < count; ++i) {
    const unsigned depth = _pforth.stackSize();
    if (!_pforth.runProgram(programs[i])) {
      const bool overLimit = _pforth.stepLimitReached();
      _reportFailure(overLimit ? _overLimitReports : _failureReports, overLimit);
      // What the failed run pushed would otherwise pile up, event after event, on a handler
      // that fails on every one.
      _pforth.dropStackTo(depth);
      return false;
    }
  }
  return true;
}

// A handler that fails usually does so on every event of a busy device: a report now and then,
// with the count of the rest, says as much as one per event would.
void arPForthFilter::_reportFailure(FailureReports& reports, bool overLimit) {
  const auto now = std::chrono::steady_clock::now();
  if (reports.reported &&
      std::chrono::duration<double>(now - reports.reportedAt).count() < failureReportSeconds) {
    ++reports.unreported;
    return;
  }
  const std::string rest = reports.unreported == 0
                               ? std::string()
                               : "; " + std::to_string(reports.unreported) +
                                     (overLimit ? " more did" : " more failed") +
                                     " since the last report";
  arLogStream& log = ar_log_error();
  log << "arPForthFilter failed to run program";
  if (overLimit) log << ": a handler reached its step limit (" << _handlerStepLimit << " steps)";
  log << rest << ".\n";
  const std::string& machine = _pforth.failureReport();
  for (size_t at = 0; at < machine.size();) {
    size_t end = machine.find('\n', at);
    if (end == std::string::npos) end = machine.size();
    log << "  " << machine.substr(at, end - at) << "\n";
    at = end + 1;
  }
  reports.reported = true;
  reports.reportedAt = now;
  reports.unreported = 0;
}

bool ar_parsePForthFilterWord(const std::string& word, arInputEventType& type, unsigned& index) {
  const size_t first = word.find('_');
  if (first == std::string::npos || word.compare(0, first, "filter") != 0) return false;
  const size_t second = word.find('_', first + 1);
  if (second == std::string::npos) return false;
  const std::string kind = word.substr(first + 1, second - first - 1);
  arInputEventType t;
  if (kind == "button")
    t = AR_EVENT_BUTTON;
  else if (kind == "axis")
    t = AR_EVENT_AXIS;
  else if (kind == "matrix")
    t = AR_EVENT_MATRIX;
  else
    return false;
  // The conversion would read an empty text as 0.
  const std::string digits = word.substr(second + 1);
  long value = 0;
  if (digits.empty() || !ar_stringToLongValid(digits, value) || value < 0) return false;
  type = t;
  index = unsigned(value);
  return true;
}
