// Re-entrant mutex that notices a holder which died: either private to the process or shared by
// every process of the machine under a name (POSIX shared memory). The language library's locks
// are built on it; nothing else should need it directly.
#pragma once

#include <string>

class arNamedMutex {
 public:
  enum class Status { ok, abandoned, timedOut, invalid, failed };

  arNamedMutex() = default;
  ~arNamedMutex();
  arNamedMutex(const arNamedMutex&) = delete;
  arNamedMutex& operator=(const arNamedMutex&) = delete;

  // A mutex for this process only. Returns 0 or an errno value.
  int openAnonymous();
  // Opens, creating if needed, the machine-wide mutex called `name` ("Global\kvhLog" style names
  // are mapped by shmName()). Returns 0, or an errno value: EEXIST when an object of that name
  // exists but is not one of ours, EACCES when it belongs to someone else, EINVAL for a bad name.
  int openShared(const std::string& name);

  bool valid() const { return _mutex != nullptr; }
  bool shared() const { return _mapped; }

  // Waits at most `ms` milliseconds. `abandoned`: acquired, but the previous holder died holding
  // it; the mutex has been made consistent again and is held. `error` receives the errno value
  // behind `invalid` and `failed`.
  Status lock(int ms, int* error = nullptr);
  // Returns 0, or EPERM when the calling thread does not hold the mutex (which stays usable).
  int unlock();
  // Why the last open failed.
  int errorCode() const { return _error; }

  // "Global\kvhLog" -> "/kvhLog": the "Global\" prefix is dropped and other backslashes become "_".
  static std::string shmName(const std::string& name);
  // Removes the shared object of that name (tests use unique names and clean up after themselves).
  static int remove(const std::string& name);

 private:
  void _close();

  void* _mutex = nullptr;  // pthread_mutex_t, in the shared mapping or in _local
  void* _mapping = nullptr;
  // Room for a process-local pthread_mutex_t inside the object: a lock per database node makes
  // a heap block per mutex cost more than the mutex itself. The object never moves (it cannot
  // be copied), which a robust mutex needs while it is held.
  alignas(8) unsigned char _local[64];
  bool _mapped = false;
  int _error = 0;
};
