// Path and search-path handling, file tests, environment, user name and pipe
// transfers. Configured names may be written with either separator; they are
// converted to "/" before the file system sees them.

#include "arFileUtilities.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arLogStream.h"
#include "arStringUtilities.h"

// Joins configured names with the entries of a search path, asks the file system about the
// results, and wraps a few process and pipe calls. ar_fileFind, ar_directoryFind and ar_fileOpen
// share searchWalk, which takes entries from ar_pathToken and hands each joined candidate to the
// caller's test; the first one accepted ends the walk. statItem keeps a missing item distinct from
// a failed query. The pipe functions loop over partial transfers and retry interrupted calls. The
// environment and the working directory belong to the whole process, so a change made here reaches
// every thread.
extern char** environ;

namespace {

enum class StatResult { kExists, kMissing, kFailed };

// info is filled in for kExists alone. stat() follows symbolic links, so a link whose target is
// gone counts as missing, while a parent directory without search permission gives kFailed.
StatResult statItem(const std::string& name, struct stat& info) {
  if (stat(name.c_str(), &info) == 0) return StatResult::kExists;
  // A name through a regular file ("f/x") is as missing as an absent one.
  if (errno == ENOENT || errno == ENOTDIR) return StatResult::kMissing;
  return StatResult::kFailed;
}

// Asks the open stream rather than the name, so the answer holds for what was opened even if the
// name has since been replaced. Needed because fopen() with "r" can succeed on a directory.
bool isDirectoryStream(FILE* f) {
  struct stat info;
  return fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode);
}

// The search walk: each entry of path (stopping at the first empty one), with
// subdirectory under it, then the bare name. Returns the first candidate that
// passes, or "" when none does.
template <class Test>
std::string searchWalk(const std::string& name, const std::string& subdirectory,
                       const std::string& path, Test test) {
  // With name "x.txt", subdirectory "data" and path "/a;/b" the candidates are "/a/data/x.txt",
  // "/b/data/x.txt" and "x.txt". An empty path leaves just the last.
  int position = 0;
  for (;;) {
    std::string candidate = ar_pathToken(path, position);
    if (candidate.empty()) break;
    if (!subdirectory.empty()) {
      ar_pathAddSlash(candidate);
      candidate += subdirectory;
    }
    ar_pathAddSlash(candidate);
    candidate += name;
    // Converted after joining, since ar_pathAddSlash looks for "/" alone: an entry "a\" becomes
    // "a\/x" and then "a//x", which POSIX resolves like "a/x".
    ar_fixPathDelimiter(candidate);
    if (test(candidate)) return candidate;
  }
  std::string candidate = name;
  ar_fixPathDelimiter(candidate);
  return test(candidate) ? candidate : std::string();
}

}  // namespace

char ar_pathDelimiter() {
  return '/';
}
char ar_oppositePathDelimiter() {
  return '\\';
}

std::string& ar_fixPathDelimiter(std::string& name) {
  for (char& c : name)
    if (c == ar_oppositePathDelimiter()) c = ar_pathDelimiter();
  return name;
}

std::string& ar_scrubPath(std::string& name) {
  ar_log_warning()
      << "ar_scrubPath() is deprecated, please change to ar_fixPathDelimiter() (same syntax).\n";
  return ar_fixPathDelimiter(name);
}

std::string& ar_pathAddSlash(std::string& name) {
  if (name.empty() || name.back() != ar_pathDelimiter()) name += ar_pathDelimiter();
  return name;
}

// For "a;b" the calls return "a" and "b" and leave position at 2 and 4; the next start lies past
// the end and gives "". An empty entry gives "" too, so in "a;;b" a loop that stops on "" does not
// reach "b".
std::string ar_pathToken(const std::string& path, int& position) {
  if (position < 0) position = 0;
  const size_t start = static_cast<size_t>(position);
  size_t end = start;
  while (end < path.length() && path[end] != ';') ++end;
  position = static_cast<int>(end) + 1;
  return start < end ? path.substr(start, end - start) : std::string();
}

std::string ar_getExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Works on indexes and cuts once: "bin/demo.exe" has start 4 and end 12 - 4 = 8, which leaves
// "demo". For "bin/.exe" end drops to start, and the result is "".
std::string ar_stripExeName(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  size_t end = name.length();
  if (end >= 4) {
    const std::string tail = name.substr(end - 4);
    if (tail == ".exe" || tail == ".EXE") end -= 4;
  }
  return start < end ? name.substr(start, end - start) : std::string();
}

std::string ar_exePath(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : name.substr(0, separator);
}

std::string ar_fileFind(const std::string& name, const std::string& subdirectory,
                        const std::string& path) {
  const std::string found = searchWalk(name, subdirectory, path, [](const std::string& candidate) {
    FILE* f = fopen(candidate.c_str(), "r");
    if (!f) return false;
    const bool isDirectory = isDirectoryStream(f);
    fclose(f);
    return !isDirectory;
  });
  return found.empty() ? "NULL" : found;
}

std::string ar_directoryFind(const std::string& name, const std::string& subdirectory,
                             const std::string& path) {
  const std::string found = searchWalk(name, subdirectory, path, [](const std::string& candidate) {
    struct stat info;
    switch (statItem(candidate, info)) {
      case StatResult::kExists:
        return S_ISDIR(info.st_mode) != 0;
      case StatResult::kMissing:
        return false;
      case StatResult::kFailed:
        break;
    }
    ar_log_error() << "ar_fileItemExists: stat() failed.\n";
    return false;
  });
  return found.empty() ? "NULL" : found;
}

FILE* ar_fileOpen(const std::string& name, const std::string& subdirectory, const std::string& path,
                  const std::string& mode, const char* complaint) {
  FILE* opened = nullptr;
  // The test opens the file itself, so the stream returned is the one that was checked. With a
  // writing mode such as "w" the first place where fopen() succeeds wins, and the file is created
  // there if absent.
  const std::string found = searchWalk(name, subdirectory, path, [&](const std::string& candidate) {
    FILE* f = fopen(candidate.c_str(), mode.c_str());
    if (!f) return false;
    if (isDirectoryStream(f)) {
      fclose(f);
      return false;
    }
    opened = f;
    return true;
  });
  if (opened) {
    ar_log_remark() << "ar_fileOpen opened '" << found << "' as '" << mode << "'.\n";
    return opened;
  }
  if (complaint) {
    ar_log_error() << complaint << " failed to open '" << name << "' as '" << mode
                   << "' in subdirectory '" << subdirectory << "' on search path '" << path
                   << "'.\n";
  }
  return nullptr;
}

FILE* ar_fileOpen(const std::string& name, const std::string& path, const std::string& mode) {
  return ar_fileOpen(name, "", path, mode, nullptr);
}

int ar_fileClose(FILE* file) {
  return file ? fclose(file) : 0;
}

bool ar_isFile(const char* name) {
  struct stat info;
  return name && stat(name, &info) == 0 && S_ISREG(info.st_mode);
}

bool ar_isDirectory(const char* name) {
  struct stat info;
  return name && stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ar_fileItemExists(std::string name, bool& exists) {
  struct stat info;
  switch (statItem(name, info)) {
    case StatResult::kExists:
      exists = true;
      return true;
    case StatResult::kMissing:
      exists = false;
      return true;
    case StatResult::kFailed:
      break;
  }
  ar_log_error() << "ar_fileItemExists: stat() failed.\n";
  return false;
}

// isFile is written only when the item exists; otherwise it keeps the caller's value. A second
// stat() decides it, so an item removed between the two calls gives exists true and isFile false.
bool ar_fileExists(std::string name, bool& exists, bool& isFile) {
  if (!ar_fileItemExists(name, exists)) return false;
  if (exists) isFile = ar_isFile(name.c_str());
  return true;
}

bool ar_directoryExists(std::string name, bool& exists, bool& isDirectory) {
  if (!ar_fileItemExists(name, exists)) return false;
  if (exists) isDirectory = ar_isDirectory(name.c_str());
  return true;
}

// A name that is no directory and one that cannot be opened both give an empty list. "." stays in,
// so "data" yields "data/." too, which a recursive caller has to skip.
std::list<std::string> ar_listDirectory(const std::string& name) {
  std::list<std::string> result;
  std::string dir = name;
  ar_fixPathDelimiter(dir);
  if (!ar_isDirectory(dir.c_str())) return result;
  ar_pathAddSlash(dir);
  DIR* d = opendir(dir.c_str());
  if (!d) return result;
  while (const dirent* entry = readdir(d)) {
    if (strcmp(entry->d_name, "..") == 0) continue;
    result.push_back(dir + entry->d_name);
  }
  closedir(d);
  return result;
}

bool ar_getWorkingDirectory(std::string& name) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return false;
  name = cwd;
  free(cwd);
  return true;
}

bool ar_setWorkingDirectory(std::string name) {
  return chdir(name.c_str()) == 0;
}

std::string ar_getenv(const std::string& name) {
  char buffer[1024];
  ar_stringToBuffer(name, buffer, sizeof(buffer));
  const char* value = getenv(buffer);
  return value ? std::string(value) : std::string("NULL");
}

void ar_setenv(const std::string& name, const std::string& value) {
  // setenv copies both texts, so nothing has to outlive the call.
  if (setenv(name.c_str(), value.c_str(), 1) != 0)
    ar_log_error() << "ar_setenv failed to set '" << name << "'.\n";
}

void ar_setenv(const std::string& name, int value) {
  ar_setenv(name, std::to_string(value));
}

bool ar_getKvhEnv(std::map<std::string, std::string>& variables) {
  variables.clear();
  if (!environ) {
    ar_log_error() << "NULL environment pointer.\n";
    return false;
  }
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = strchr(*entry, '=');
    if (!equals) continue;
    const std::string name(*entry, equals - *entry);
    if (name.compare(0, 3, "KVH") != 0) continue;
    // The first entry of a name wins; later ones are dropped with a warning.
    if (variables.count(name)) {
      ar_log_warning() << "ar_getKvhEnv() ignoring duplicate environment entry.\n";
      continue;
    }
    variables[name] = equals + 1;
  }
  return true;
}

std::string ar_getUser() {
  std::string user;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The system's size is merely a hint and may be -1, in which case the buffer starts at 4096
  // bytes. It doubles on ERANGE and reaches 1048576 after eight doublings; one more ERANGE there
  // ends the loop.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int status = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (status == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // pw_name points into buffer, so it is copied while the buffer lives. Status 0 with found null
    // means there is no entry for this user, and USER is tried next.
    if (status == 0 && found && found->pw_name) user = found->pw_name;
    break;
  }
  if (user.empty()) {
    const char* env = getenv("USER");
    if (env) user = env;
  }
  if (user.length() > 1023) user.resize(1023);
  return user;
}

// A pipe may deliver fewer bytes than asked for, so the loop collects pieces: for size 8, say,
// reads of 3 and 5. On false the bytes read so far are gone from the pipe, so the caller cannot
// read the same message again.
bool ar_safePipeRead(int descriptor, char* buffer, int size) {
  if (size < 0 || (size > 0 && !buffer)) return false;
  int done = 0;
  while (done < size) {
    const ssize_t n = read(descriptor, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<int>(n);
  }
  return true;
}

int ar_safePipeReadNonBlock(int descriptor, char* buffer, int size, int timeout) {
  if (size <= 0 || !buffer) return 0;
  using Clock = std::chrono::steady_clock;
  // One deadline for the entire call, so bytes trickling in cannot renew the wait. A zero or
  // negative timeout takes what is already waiting and returns.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
  int done = 0;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p = {descriptor, POLLIN, 0};
    // Polling before each read keeps a blocking descriptor from hanging here. At end of file
    // read() returns 0, which ends the loop with a short count.
    const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(descriptor, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

bool ar_safePipeWrite(int descriptor, const char* buffer, int size) {
  if (size < 0 || (size > 0 && !buffer)) return false;
  // A launcher that has gone away must give false here, not end the process with
  // SIGPIPE: block it for this thread and swallow the one the write raised.
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  // A SIGPIPE that was pending beforehand was not raised by this write and must stay pending, so
  // the cleanup below is skipped then.
  const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  bool ok = true;
  int done = 0;
  while (done < size) {
    const ssize_t n = write(descriptor, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<int>(n);
  }
  // Has to run before the old mask returns: a SIGPIPE still pending would be delivered on
  // unblocking and could end the process. The zero timeout keeps sigtimedwait() from waiting.
  if (!ok && !wasPending) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero = {0, 0};
      sigtimedwait(&pipeOnly, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}
