// The process-wide log stream: pending text, its emission as whole lines, log levels and the log
// label. A lock of this process guards the stream's state and keeps its lines whole; the
// machine-wide lock is held only around the write of a finished line, and waited for only a
// bounded time.
#include "arLogStream.h"

#include <cstring>
#include <iostream>

#include "arTime.h"

namespace {

const char* const kLevelWords[] = {"SILENT", "CRITICAL", "ERROR", "WARNING", "REMARK", "DEBUG"};

// How long a line waits for another process's hold of the machine-wide lock, which is normally a
// few microseconds. A holder that is stopped (SIGSTOP, a debugger) or blocked writing to a full
// pipe would otherwise stop the logging of every process of the machine. After a wait that ran
// out, lines only try the lock until they get it again, so a stopped holder costs one wait.
constexpr int kMachineLockWaitMs = 1000;

// Never destroyed: threads and static destructors may still log while the process exits.
arLock& labelLock() {
  static arLock* l = new arLock;
  return *l;
}

std::string& labelText() {
  static std::string* s = new std::string("kvh");
  return *s;
}

// Tells the streams apart in each thread's messages; never 0, which marks a free slot.
unsigned nextSerial() {
  static std::atomic<unsigned> last{0};
  return ++last;
}

}  // namespace

arLogStream::arLogStream(const char* lockName)
    : _output(&std::cout),
      _header("NULL"),
      _maxLineLength(200),
      _threshold(AR_LOG_WARNING),
      _serial(nextSerial()),
      _fTimestamp(false),
      _timeSource(&ar_currentTimeString),
      _localLock("arLogStream"),
      _machineLock(lockName) {
  if (!_machineLock.machineWide())
    std::cerr << "arLogStream warning: no locks. Expect interleaving.\n";
}

arLogStream::Message& arLogStream::_message() const {
  // A thread writes to ar_log() and at most the odd stream of its own; a fifth stream takes
  // the oldest slot over. Trivially destructible, so a thread may log until its very end.
  static thread_local Message slots[4];
  static thread_local unsigned next = 0;
  for (Message& m : slots) {
    if (m.stream == _serial) return m;
  }
  Message& m = slots[next++ % 4];
  m = Message();
  m.stream = _serial;
  return m;
}

std::ostringstream& arLogStream::_pending() {
  auto made = _pendingText.try_emplace(std::this_thread::get_id());
  std::ostringstream& text = made.first->second;
  if (made.second && _message().hex) text << std::hex;
  return text;
}

void arLogStream::_lock(const char* label) {
  if (_localLock._take(label, false) == arLock::Taken::abandoned && AR_LOG_ERROR <= _threshold) {
    // Said directly, so the message being assembled keeps its text and level.
    _write(_head() + " ERROR: arLock acquired abandoned lock.\n", true);
  }
}

void arLogStream::_unlock() {
  _localLock.unlock();
}

bool arLogStream::setLogLevel(int level) {
  if (level < AR_LOG_SILENT || level > AR_LOG_DEBUG) return false;
  _lock("arLogStream::setLogLevel");
  _threshold = level;
  _unlock();
  return true;
}

std::string arLogStream::logLevel() {
  _lock("arLogStream::logLevel");
  const int t = _threshold;
  _unlock();
  return ar_logLevelToString(t);
}

bool arLogStream::logLevelDefault() {
  _lock("arLogStream::logLevelDefault");
  const bool d = _threshold == AR_LOG_WARNING;
  _unlock();
  return d;
}

void arLogStream::setTimestamp(bool on) {
  _lock("arLogStream::setTimestamp");
  _fTimestamp = on;
  _unlock();
}

void arLogStream::setHeader(const std::string& header) {
  _lock("arLogStream::setHeader");
  _header = header;
  _unlock();
}

void arLogStream::setStream(std::ostream& output) {
  _lock("arLogStream::setStream");
  _flushLine(true);
  _output = &output;
  _unlock();
}

void arLogStream::setTimeSource(std::string (*timeSource)()) {
  _lock("arLogStream::setTimeSource");
  _timeSource = timeSource ? timeSource : &ar_currentTimeString;
  _unlock();
}

arLogStream& arLogStream::_setLevel(int level) {
  _lock("arLogStream::_setLevel");
  _message().level = level;
  _unlock();
  return *this;
}

std::string arLogStream::_head() {
  std::string head = _header == "NULL" ? ar_getLogLabel() : _header;
  if (_fTimestamp) {
    const std::string t = ar_logShortTime(_timeSource());
    if (!t.empty()) head += " " + t;
  }
  return head;
}

void arLogStream::_write(const std::string& text, bool flush) {
  // The caller holds _localLock, so the lines of this process never mix whatever happens here.
  // Without the machine-wide lock a line can at worst mix with another process's line on an
  // output they share.
  const arLock::Taken taken =
      _machineLock._take("arLogStream::_write", false, _machineLockMissed ? 0 : kMachineLockWaitMs);
  const bool held = taken != arLock::Taken::timedOut;
  _machineLockMissed = !held;
  std::string out;
  if (taken == arLock::Taken::abandoned && AR_LOG_ERROR <= _threshold)
    out = _head() + " ERROR: arLock acquired abandoned lock.\n";
  out += text;
  std::cout << out;
  if (flush) std::cout.flush();
  if (_output != &std::cout) {
    *_output << out;
    if (flush) _output->flush();
  }
  if (held) _machineLock.unlock();
}

std::string arLogStream::_takeLine() {
  const auto pending = _pendingText.find(std::this_thread::get_id());
  if (pending == _pendingText.end()) return std::string();
  const std::string text = pending->second.str();
  _pendingText.erase(pending);
  if (text.empty() || _filtered()) return std::string();
  return _head() + " " + ar_logLevelToString(_message().level) + ": " + text;
}

void arLogStream::_flushLine(bool addNewline) {
  std::string line = _takeLine();
  if (line.empty()) return;
  if (addNewline) line += '\n';
  _write(line, true);
}

void arLogStream::_checkLength() {
  const auto pending = _pendingText.find(std::this_thread::get_id());
  if (pending != _pendingText.end() && pending->second.tellp() > std::streampos(_maxLineLength)) {
    _flushLine(true);
  }
}

void arLogStream::_appendText(const char* text, size_t length) {
  const char* end = text + length;
  while (text < end) {
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', size_t(end - text)));
    if (!nl) {
      _pending().write(text, end - text);
      return;
    }
    _pending().write(text, nl - text);
    _flushLine(true);
    text = nl + 1;
  }
}

template <class T>
arLogStream& arLogStream::_appendValue(const T& value) {
  if (_filtered()) return *this;
  _lock("arLogStream::_preAppend");
  _pending() << value;
  _checkLength();
  _unlock();
  return *this;
}

arLogStream& arLogStream::operator<<(const std::string& s) {
  if (_filtered()) return *this;
  _lock("arLogStream::_preAppend");
  _appendText(s.data(), s.size());
  _checkLength();
  _unlock();
  return *this;
}

arLogStream& arLogStream::operator<<(const char* s) {
  // A null pointer would put the buffer in a failed state and silence the rest of the log.
  if (!s) s = "(null)";
  if (_filtered()) return *this;
  _lock("arLogStream::_preAppend");
  _appendText(s, std::strlen(s));
  _checkLength();
  _unlock();
  return *this;
}

arLogStream& arLogStream::operator<<(char c) {
  // A newline character ends the line like a newline inside a text does.
  if (c == '\n') return *this << "\n";
  return _appendValue(c);
}

arLogStream& arLogStream::operator<<(const void* p) {
  return _appendValue(p);
}
arLogStream& arLogStream::operator<<(bool b) {
  return _appendValue(b);
}
arLogStream& arLogStream::operator<<(double d) {
  return _appendValue(d);
}
arLogStream& arLogStream::operator<<(float f) {
  return _appendValue(double(f));
}
arLogStream& arLogStream::operator<<(unsigned long long n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(unsigned long n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(unsigned int n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(unsigned short n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(long long n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(long n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(int n) {
  return _appendValue(n);
}
arLogStream& arLogStream::operator<<(short n) {
  return _appendValue(n);
}

arLogStream& arLogStream::operator<<(arLogStream& (*manipulator)(arLogStream&)) {
  return manipulator(*this);
}

void arLogStream::_endLine() {
  _lock("ar_endl");
  // One write: the pending text, if any, and the line end, which a filtered level drops too.
  const std::string line = _takeLine();
  if (!_filtered()) _write(line + '\n', true);
  _unlock();
}

void arLogStream::_hex() {
  _lock("ar_hex");
  _message().hex = true;
  const auto pending = _pendingText.find(std::this_thread::get_id());
  if (pending != _pendingText.end()) pending->second << std::hex;
  _unlock();
}

arLogStream& ar_log() {
  static arLogStream* log = new arLogStream("Global\\kvhLog");
  return *log;
}

arLogStream& ar_log_critical() {
  return ar_log()._setLevel(AR_LOG_CRITICAL);
}
arLogStream& ar_log_error() {
  return ar_log()._setLevel(AR_LOG_ERROR);
}
arLogStream& ar_log_warning() {
  return ar_log()._setLevel(AR_LOG_WARNING);
}
arLogStream& ar_log_remark() {
  return ar_log()._setLevel(AR_LOG_REMARK);
}
arLogStream& ar_log_debug() {
  return ar_log()._setLevel(AR_LOG_DEBUG);
}

arLogStream& ar_endl(arLogStream& s) {
  s._endLine();
  return s;
}

arLogStream& ar_hex(arLogStream& s) {
  s._hex();
  return s;
}

void ar_setLogLabel(const std::string& label) {
  arGuard g(labelLock(), "ar_setLogLabel");
  labelText() = label;
}

std::string ar_getLogLabel() {
  arGuard g(labelLock(), "ar_getLogLabel");
  return labelText();
}

int ar_stringToLogLevel(const std::string& word) {
  for (int i = AR_LOG_SILENT; i <= AR_LOG_DEBUG; ++i)
    if (word == kLevelWords[i]) return i;
  return AR_LOG_NIL;
}

std::string ar_logLevelToString(int level) {
  return level >= AR_LOG_SILENT && level <= AR_LOG_DEBUG ? kLevelWords[level] : "INVALID_LOG_LEVEL";
}

std::string ar_logLevelsExpected() {
  return "SILENT, CRITICAL, ERROR, WARNING, REMARK, DEBUG";
}

bool ar_setLogLevel(const std::string& word, bool verbose) {
  const bool ok = ar_log().setLogLevel(ar_stringToLogLevel(word));
  if (verbose) {
    if (ok)
      ar_log_critical() << "loglevel is " << word << ".\n";
    else
      ar_log_critical() << "ignoring unrecognized loglevel '" << word << "'.\n";
  }
  return ok;
}

std::string ar_logShortTime(const std::string& currentTimeString) {
  size_t pos = currentTimeString.find('/');
  if (pos == std::string::npos) return "";
  std::string t = currentTimeString.substr(pos + 1);
  pos = t.find(' ');
  if (pos == std::string::npos) return "";
  t = t.substr(pos + 1);
  // Cutting before the character ahead of "200" drops " 2009"-style years; later years stay.
  pos = t.find("200");
  if (pos != std::string::npos) t = t.substr(0, pos == 0 ? 0 : pos - 1);
  size_t from = 4;
  pos = t.find(" 0");
  if (pos != std::string::npos) {
    t.erase(pos + 1, 1);
    from = pos + 5;
  }
  if (from < t.size()) {
    pos = t.find(" 0", from);
    if (pos != std::string::npos) t.erase(pos + 1, 1);
  }
  return t;
}
