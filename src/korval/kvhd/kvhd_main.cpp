// kvhd: the launch daemon of one host. It registers as the component "kvhd" and answers "exec"
// messages by starting a program of its list (--programs) for its own cluster user or the users
// of --users, never through a shell and with no PATH search. The started program takes the
// message over through the server (offered under "<computer>/<n>/<name>") and answers it itself;
// the daemon answers only refusals, failures and programs that never claim their message.
// A lost server is waited for: the daemon redials it with a growing pause and serves again under
// its label; its started programs keep running meanwhile.
//
// Threads: the main thread receives messages; each "exec" has a thread of its own, which waits
// for the claim and then for the child's end. A launch lasts until then, and at most
// --max-launches of them run at once: the main thread answers an "exec" beyond that with a
// failure and starts no thread for it, so the threads and children stay bounded. The cluster
// client is shared (it serialises its requests); the log serialises its writers.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arKVHClient.h"
#include "arKvhdPolicy.h"
#include "arLogLimiter.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

extern char** environ;

namespace {

constexpr int kClaimWaitMs = 15000;
constexpr int kPollMs = 100;
// The pause between two dials of a lost server doubles from the first to the last.
constexpr int kRedialFirstMs = 200;
constexpr int kRedialLastMs = 3000;
constexpr int kDefaultMaxLaunches = 16;
constexpr int kMostMaxLaunches = 1024;
// The most of a command line an exec message's line shows.
constexpr size_t kMostLoggedCommand = 1024;

struct Settings {
  std::set<std::string> users;
  std::map<std::string, std::string> programs;
  std::string chdir;
  int maxLaunches = kDefaultMaxLaunches;
};

void usage(std::ostream& out) {
  out << "usage: kvhd --programs FILE [--users LIST] [--chdir DIR] [--max-launches N] "
         "[--allow-root] [-kvh PAIR ...]\n"
         "  --programs FILE   lines \"name /absolute/path\": the only programs kvhd starts\n"
         "  --users LIST      comma-separated cluster users besides kvhd's own who may start them\n"
         "  --chdir DIR       working directory of started programs\n"
         "  --max-launches N  launches at once, each until its program ends; an \"exec\" beyond\n"
         "                    them fails (1 to "
      << kMostMaxLaunches << ", default " << kDefaultMaxLaunches
      << ")\n"
         "  --allow-root      run as root (refused otherwise)\n"
         "  --help, --version\n";
}

std::string readFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = bool(in);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

class Daemon {
 public:
  Daemon(arKVHClient& client, Settings settings)
      : _client(client),
        _settings(std::move(settings)),
        _computer(client.getComputerName()),
        _user(client.getUserName()) {}

  // Serves until "quit" (true) or until the server is gone (false).
  bool run();

 private:
  void _exec(int id, std::string user, std::string body, std::string context);
  // An "exec" the daemon starts no thread for: a failure response, so that the sender's wait ends.
  void _fail(int id, const std::string& reason) {
    _logRefusal(id, reason);
    _client.messageFailure(id, "ERROR: kvhd on " + _computer + ": " + reason + ".");
  }
  void _refuse(int id, const std::string& reason) {
    _logRefusal(id, reason);
    _client.messageResponse(id, "ERROR: kvhd on " + _computer + ": " + reason + ".", false);
  }
  // The reason holds what the sender wrote: a line of its own, of bounded length.
  void _logRefusal(int id, const std::string& reason) {
    if (_logRefusals.allow())
      ar_log_warning() << "refused message " << id << ": " << ar_excerptForLog(reason, 200)
                       << ".\n";
  }
  bool _allowed(const std::string& user) const {
    return user == _user || _settings.users.count(user) > 0;
  }
  pid_t _spawn(const std::string& path, const std::vector<std::string>& words,
               const std::string& context, const std::string& user, const std::string& number,
               int handshakeWrite, int errorWrite);

  arKVHClient& _client;
  const Settings _settings;
  const std::string _computer;
  const std::string _user;
  std::atomic<int> _trading{0};
  // Launches whose thread runs: raised only by the main thread, lowered as each thread ends.
  std::atomic<int> _launches{0};
  // Anyone who can reach the server can send the daemon messages as fast as it reads them.
  arLogLimiter _logRequests{"kvhd getting exec messages", AR_LOG_REMARK};
  arLogLimiter _logRefusals{"kvhd refusing messages", AR_LOG_WARNING};
};

bool Daemon::run() {
  ar_log_remark() << "kvhd on " << _computer << " for user " << _user << " ready, "
                  << _settings.programs.size() << " programs.\n";
  for (;;) {
    std::string user, type, body, context;
    const int id = _client.receiveMessage(&user, &type, &body, &context);
    if (id == 0) {
      ar_log_warning() << "kvhd lost kvhserver " << _client.getServerIP() << ":"
                       << _client.getServerPort() << "; dialling it again.\n";
      return false;
    }
    if (type == "exec") {
      const int running = _launches;
      if (running >= _settings.maxLaunches) {
        _fail(id, std::to_string(running) + " launches running, at most " +
                      std::to_string(_settings.maxLaunches) + "; nothing started");
        continue;
      }
      ++_launches;
      try {
        std::thread(&Daemon::_exec, this, id, user, body, context).detach();
      } catch (const std::system_error& e) {
        --_launches;
        _fail(id, std::string("no thread for the launch: ") + e.what());
      }
      continue;
    }
    if (type == "quit") {
      if (user != _user) {
        _refuse(id, "quit refused for user '" + user + "'");
        continue;
      }
      ar_log_remark() << "kvhd quitting on message " << id << " from user " << user << ".\n";
      _client.messageResponse(id, "kvhd on " + _computer + " quitting.", false);
      // The process ends without destructors: what the limiters still hold goes out now.
      _logRequests.flush();
      _logRefusals.flush();
      return true;
    }
    _refuse(id, "unknown message type '" + type + "'");
  }
}

// Something listens at the server's address: a plain TCP connect (given up after a second), so
// that the dials of a server that is not back yet log nothing.
bool serverListens(const std::string& address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
    return true;  // the dial itself says what is wrong
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  bool listening = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (!listening && errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    listening = poll(&p, 1, 1000) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  close(fd);
  return listening;
}

// Dials the lost server until it answers and takes the daemon's label again.
void redial(arKVHClient& client) {
  int pauseMs = kRedialFirstMs;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    pauseMs = pauseMs * 2 > kRedialLastMs ? kRedialLastMs : pauseMs * 2;
    if (!serverListens(client.getServerIP(), client.getServerPort())) continue;
    if (client.reconnect() && client._setLabel("kvhd")) {
      ar_log_warning() << "kvhd back on kvhserver " << client.getServerIP() << ":"
                       << client.getServerPort() << ".\n";
      return;
    }
  }
}

// Started programs keep running in their own sessions; the threads that wait for them end with
// the process, so no destructor of shared objects may run under them.
[[noreturn]] void endProcess(arKVHClient& client) {
  client.closeConnection();
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  std::_Exit(0);
}

pid_t Daemon::_spawn(const std::string& path, const std::vector<std::string>& words,
                     const std::string& context, const std::string& user, const std::string& number,
                     int handshakeWrite, int errorWrite) {
  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    if (entry.compare(0, 11, "KVHCONTEXT=") == 0 || entry.compare(0, 10, "KVHPIPEID=") == 0 ||
        entry.compare(0, 14, "KVHTRADINGNUM=") == 0 || entry.compare(0, 8, "KVHUSER=") == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("KVHCONTEXT=" + context);
  env.push_back("KVHPIPEID=" + std::to_string(handshakeWrite));
  env.push_back("KVHTRADINGNUM=" + number);
  env.push_back("KVHUSER=" + user);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = words;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const char* dir = _settings.chdir.empty() ? nullptr : _settings.chdir.c_str();
  struct rlimit lim;
  const int maxFd =
      getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536
          ? static_cast<int>(lim.rlim_cur)
          : 65536;

  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  int err = 0;
  if (dir && ::chdir(dir) != 0) err = errno;
  if (!err) {
    for (int fd = 3; fd < maxFd; ++fd)
      if (fd != handshakeWrite && fd != errorWrite) close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(path.c_str(), argv.data(), envp.data());
    err = errno;
  }
  (void)!write(errorWrite, &err, sizeof err);
  _exit(127);
}

void Daemon::_exec(int id, std::string user, std::string body, std::string context) {
  struct Slot {
    std::atomic<int>& launches;
    ~Slot() { --launches; }
  } slot{_launches};
  std::vector<std::string> words;
  std::string reason;
  const bool parsed = ar_kvhdParseRequest(body, words, reason);
  const bool allowed = _allowed(user);
  const auto program = parsed ? _settings.programs.find(words[0]) : _settings.programs.end();
  const bool launching = allowed && program != _settings.programs.end();
  // A launch's line always goes out, so that no flood of refusals hides it: launches are few (at
  // most --max-launches at once, each a listed program for a user of the list, which logs its
  // start and its end too). Anyone may send messages that are refused here, as fast as they like.
  if (launching || _logRequests.allow())
    ar_log_remark() << "exec message " << id << " from user " << ar_excerptForLog(user) << ": "
                    << (parsed ? ar_excerptForLog(ar_packCommandLine(words), kMostLoggedCommand)
                               : "(unreadable)")
                    << "\n";
  if (!allowed) return _refuse(id, "user '" + user + "' may not start programs here");
  if (!parsed) return _refuse(id, reason);
  if (program == _settings.programs.end())
    return _refuse(id, "program '" + words[0] + "' is not listed");

  const std::string number = std::to_string(++_trading);
  const std::string key = _computer + "/" + number + "/" + words[0];
  const int trade = _client.startMessageOwnershipTrade(id, key);
  if (trade < 0) return _refuse(id, "could not offer the message for " + words[0]);

  int handshake[2], error[2];
  if (pipe2(handshake, O_CLOEXEC) != 0) {
    _client.revokeMessageOwnershipTrade(key);
    return _refuse(id, "no pipe: " + std::string(strerror(errno)));
  }
  if (pipe2(error, O_CLOEXEC) != 0) {
    close(handshake[0]);
    close(handshake[1]);
    _client.revokeMessageOwnershipTrade(key);
    return _refuse(id, "no pipe: " + std::string(strerror(errno)));
  }
  // The child's end of the handshake pipe survives the exec; the error pipe closes with it.
  fcntl(handshake[1], F_SETFD, 0);
  const pid_t pid = _spawn(program->second, words, context, user, number, handshake[1], error[1]);
  close(handshake[1]);
  close(error[1]);
  if (pid < 0) {
    close(handshake[0]);
    close(error[0]);
    _client.revokeMessageOwnershipTrade(key);
    return _refuse(id, "fork failed: " + std::string(strerror(errno)));
  }
  int childErrno = 0;
  ssize_t n;
  do n = read(error[0], &childErrno, sizeof childErrno);
  while (n < 0 && errno == EINTR);
  close(error[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    close(handshake[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    _client.revokeMessageOwnershipTrade(key);
    ar_log_warning() << "exec message " << id << ": " << program->second
                     << " did not start: " << strerror(childErrno) << ".\n";
    return _refuse(id, "failed to start " + words[0] + ": " + strerror(childErrno));
  }
  ar_log_remark() << "exec message " << id << ": started " << words[0] << " pid " << pid << ".\n";

  // Wait for the claim, watching the child and draining its handshake byte meanwhile.
  arKorvalOSLanguage& l = _client.language();
  bool claimed = false, ended = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClaimWaitMs);
  while (!claimed && !ended && _client.connected() && std::chrono::steady_clock::now() < deadline) {
    arStructuredData* ack = _client._getTaggedData(trade, l.AR_MESSAGE_ACK, kPollMs);
    if (ack) {
      claimed = ack->getDataString(l.AR_MESSAGE_ACK_STATUS) == "KVH_SUCCESS";
      _client.dataParser()->recycle(ack);
      if (!claimed) break;
      continue;
    }
    char byte;
    struct pollfd p = {handshake[0], POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) (void)!read(handshake[0], &byte, 1);
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(handshake[0]);
  if (!claimed) {
    _client.revokeMessageOwnershipTrade(key);
    if (ended) {
      ar_log_warning() << "exec message " << id << ": " << words[0] << " pid " << pid
                       << " ended before answering, " << describeStatus(status) << ".\n";
      return _refuse(id, words[0] + " pid " + std::to_string(pid) + " ended before answering, " +
                             describeStatus(status));
    }
    ar_log_warning() << "exec message " << id << ": no answer from " << words[0] << " pid " << pid
                     << ".\n";
    // A launch nobody answered failed: a failure response, as if the program had died.
    _client.messageFailure(id, "ERROR: kvhd on " + _computer + ": started " + words[0] + " pid " +
                                   std::to_string(pid) + "; no answer from it.");
  }
  if (!ended) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ar_log_remark() << words[0] << " pid " << pid << " ended, " << describeStatus(status) << ".\n";
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string programsFile;
  bool allowRoot = false;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "kvhd: " << name << " needs a value.\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help") {
      usage(std::cout);
      return 0;
    } else if (a == "--version") {
      std::cout << "kvhd " << ar_versionString() << "\n";
      return 0;
    } else if (a == "--users") {
      settings.users = ar_kvhdParseUsers(value("--users"));
      for (const std::string& user : settings.users) {
        const std::string fault = ar_userNameFault(user);
        if (!fault.empty()) {
          std::cerr << "kvhd: --users: " << fault << ".\n";
          return 2;
        }
      }
    } else if (a == "--programs") {
      programsFile = value("--programs");
    } else if (a == "--chdir") {
      settings.chdir = value("--chdir");
    } else if (a == "--max-launches") {
      const std::string n = value("--max-launches");
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0' || errno != 0 || v < 1 || v > kMostMaxLaunches) {
        std::cerr << "kvhd: --max-launches needs a number from 1 to " << kMostMaxLaunches
                  << ", not '" << ar_escapeForLog(n) << "'.\n";
        return 2;
      }
      settings.maxLaunches = static_cast<int>(v);
    } else if (a == "--allow-root") {
      allowRoot = true;
    } else if (a == "-kvh" && i + 1 < argc) {
      rest.push_back(argv[i]);
      rest.push_back(argv[++i]);
    } else {
      std::cerr << "kvhd: unknown argument '" << a << "'.\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (geteuid() == 0 && !allowRoot) {
    std::cerr << "kvhd: refusing to run as root without --allow-root.\n";
    return 2;
  }
  if (programsFile.empty()) {
    std::cerr << "kvhd: --programs FILE is needed.\n";
    return 2;
  }
  bool readOk = false;
  const std::string text = readFile(programsFile, readOk);
  std::string error;
  if (!readOk) {
    std::cerr << "kvhd: cannot read " << programsFile << ".\n";
    return 2;
  }
  if (!ar_kvhdParsePrograms(text, settings.programs, error)) {
    std::cerr << "kvhd: " << programsFile << ": " << error << ".\n";
    return 2;
  }
  struct stat st;
  if (!settings.chdir.empty() && (stat(settings.chdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    std::cerr << "kvhd: no directory " << settings.chdir << ".\n";
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  int restArgc = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  arKVHClient client;
  if (!client.init(restArgc, rest.data(), "kvhd") || !client.connected()) {
    std::cerr << "kvhd: no kvhserver.\n";
    return 1;
  }
  // Every request and every child's end is logged: remarks unless -kvh log= asked otherwise.
  if (ar_log().logLevelDefault()) ar_log().setLogLevel(AR_LOG_REMARK);
  if (client.getUserName() == "NULL") {
    std::cerr << "kvhd: no cluster user.\n";
    return 1;
  }
  Daemon daemon(client, std::move(settings));
  while (!daemon.run()) redial(client);
  endProcess(client);
}
