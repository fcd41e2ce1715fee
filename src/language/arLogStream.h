// The one process-wide log. A message starts with a level function (ar_log_error() ...) and is
// built with <<; text goes out line by line to the standard output and, optionally, one more
// stream. A lock of the process keeps its lines whole; a machine-wide lock, waited for a bounded
// time only, keeps the lines of several processes from interleaving.
#pragma once

#include <atomic>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "arThread.h"

enum {
  AR_LOG_SILENT = 0,
  AR_LOG_CRITICAL = 1,
  AR_LOG_ERROR = 2,
  AR_LOG_WARNING = 3,
  AR_LOG_REMARK = 4,
  AR_LOG_DEBUG = 5,
  AR_LOG_NIL = 6  // what ar_stringToLogLevel() gives for an unknown word; never a threshold
};

class arLogStream {
 public:
  // Everything uses ar_log(); a separate stream with its own lock name exists only for tests.
  explicit arLogStream(const char* lockName = "Global\\kvhLog");
  arLogStream(const arLogStream&) = delete;
  arLogStream& operator=(const arLogStream&) = delete;

  bool setLogLevel(int level);
  std::string logLevel();
  bool logLevelDefault();
  void setTimestamp(bool on);
  void setHeader(const std::string& header);
  void setStream(std::ostream& output);
  // Where the short time of a stamped line comes from (ar_currentTimeString); tests inject one.
  void setTimeSource(std::string (*timeSource)());

  arLogStream& operator<<(const std::string&);
  arLogStream& operator<<(const char*);
  arLogStream& operator<<(char);
  arLogStream& operator<<(const void*);
  arLogStream& operator<<(bool);
  arLogStream& operator<<(double);
  arLogStream& operator<<(float);
  arLogStream& operator<<(unsigned long long);
  arLogStream& operator<<(unsigned long);
  arLogStream& operator<<(unsigned int);
  arLogStream& operator<<(unsigned short);
  arLogStream& operator<<(long long);
  arLogStream& operator<<(long);
  arLogStream& operator<<(int);
  arLogStream& operator<<(short);
  arLogStream& operator<<(arLogStream& (*manipulator)(arLogStream&));

  // Used by the level functions and the manipulators.
  arLogStream& _setLevel(int level);
  void _endLine();
  void _hex();

 private:
  // A message belongs to the thread that writes it: its level, its hex switch and its pending
  // text are the calling thread's own, so a message begun on one thread never takes another
  // thread's level or text however their calls interleave.
  struct Message {
    unsigned stream = 0;
    int level = AR_LOG_WARNING;
    bool hex = false;
  };
  Message& _message() const;
  bool _filtered() const { return _message().level > _threshold.load(std::memory_order_relaxed); }
  // The calling thread's pending text, made on first use. Needs the lock.
  std::ostringstream& _pending();
  void _lock(const char* label);
  void _unlock();
  template <class T>
  arLogStream& _appendValue(const T& value);
  void _appendText(const char* text, size_t length);
  void _checkLength();
  // The calling thread's pending text as a finished line without its line end ("" when there is
  // none or its level is filtered); the pending text goes either way. Needs the lock.
  std::string _takeLine();
  void _flushLine(bool addNewline);
  void _write(const std::string& text, bool flush);
  std::string _head();

  std::ostream* _output;
  // Each thread's text not yet emitted; an entry goes when its line does.
  std::map<std::thread::id, std::ostringstream> _pendingText;
  std::string _header;
  unsigned int _maxLineLength;
  std::atomic<int> _threshold;
  const unsigned _serial;
  bool _fTimestamp;
  std::string (*_timeSource)();
  // Guards everything above and every write.
  arLock _localLock;
  // Held around the write of a finished line only. _machineLockMissed: the last wait for it ran
  // out (its holder may be stopped), so the next line only tries it.
  arGlobalLock _machineLock;
  bool _machineLockMissed = false;
};

arLogStream& ar_log();
arLogStream& ar_log_critical();
arLogStream& ar_log_error();
arLogStream& ar_log_warning();
arLogStream& ar_log_remark();
arLogStream& ar_log_debug();

arLogStream& ar_endl(arLogStream&);
arLogStream& ar_hex(arLogStream&);

void ar_setLogLabel(const std::string& label);
std::string ar_getLogLabel();
bool ar_setLogLevel(const std::string& word, bool verbose = false);
int ar_stringToLogLevel(const std::string& word);
std::string ar_logLevelToString(int level);
std::string ar_logLevelsExpected();

// The short local time of a log line, made from an ar_currentTimeString() text; "" when the text
// has no date part.
std::string ar_logShortTime(const std::string& currentTimeString);
