// What the connection tests share: an in-process central server on a free port, a client
// connected to it, raw process_info requests, and child processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../language/net_test_support.h"
#include "arDataClient.h"
#include "arKVHClient.h"
#include "arKVHServer.h"
#include "arKorvalOSLanguage.h"
#include "arStructuredData.h"

// Starts the server on a free loopback port; the port, or -1.
inline int startSomewhere(arKVHServer& server) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 49000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = pick(rng);
    if (server.start("127.0.0.1", port)) return port;
  }
  return -1;
}

// Dials and names the client as the start-up does; false when either step failed.
inline bool connectTo(arKVHClient& c, int port, const std::string& label = "tester") {
  c.setServerLocation("127.0.0.1", port);
  return c._connect() && c._setLabel(label);
}

// Sends one process_info request of the given type and waits for its answer; the answer's ID
// and label, or ID -2 when nothing came.
struct ProcessInfo {
  int id = -2;
  std::string label;
};
inline ProcessInfo askProcessInfo(arKVHClient& c, const std::string& type, int id,
                                  const std::string& label = "NULL") {
  arKorvalOSLanguage& l = c.language();
  const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
  ProcessInfo result;
  if (!p) return result;
  arStructuredData* r = p->getStorage(l.AR_PROCESS_INFO);
  const int tag = c._fillMatchField(r);
  r->dataInString(l.AR_PROCESS_INFO_TYPE, type);
  r->dataIn(l.AR_PROCESS_INFO_ID, &id, AR_INT, 1);
  r->dataInString(l.AR_PROCESS_INFO_LABEL, label);
  const bool sent = c._sendData(r);
  p->recycle(r);
  if (!sent) return result;
  arStructuredData* reply = c._getTaggedData(tag, l.AR_PROCESS_INFO);
  if (!reply) return result;
  result.id = reply->getDataInt(l.AR_PROCESS_INFO_ID);
  result.label = reply->getDataString(l.AR_PROCESS_INFO_LABEL);
  p->recycle(reply);
  return result;
}

// A child process running one of the build's programs; killed and reaped with the object.
// A raw component that names itself with a long label and then asks for that label again and
// again without reading the answers, which soon fill its socket: a peer that stopped reading.
struct StuckComponent {
  arKorvalOSLanguage l;
  arDataClient client{"stuck"};
  arStructuredData ask{l.find(l.AR_PROCESS_INFO)};
  int id = -1;
  bool dial(int port, size_t labelSize) {
    client.setBufferSize(300);
    if (!client.dialUpFallThrough("127.0.0.1", port)) return false;
    // No reply is awaited, so no tag: -1 says so.
    const int tag = -1;
    arStructuredData name(l.find(l.AR_CONNECTION_ACK));
    name.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    name.dataInString(l.AR_CONNECTION_ACK_LABEL, std::string(labelSize, 'x'));
    if (!client.sendData(&name)) return false;
    ask.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    ask.dataInString(l.AR_PROCESS_INFO_TYPE, "label");
    id = client.getSocketIDRemote();
    ask.dataIn(l.AR_PROCESS_INFO_ID, &id, AR_INT, 1);
    return true;
  }
  bool askAgain() { return client.sendData(&ask); }
};

// How a child starts, besides its arguments.
struct ChildOptions {
  bool pipeStdio = false;  // its standard input and output are pipes of the test's
  std::string logFile;     // its standard output and error go to this file
  int fileLimit = 0;       // its limit of open files, when positive
};

class Child {
 public:
  explicit Child(const std::vector<std::string>& args, bool pipeStdio = false)
      : Child(args, piped(pipeStdio)) {}
  Child(const std::vector<std::string>& args, const ChildOptions& options) {
    const bool pipeStdio = options.pipeStdio;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipeStdio && (pipe(in) != 0 || pipe(out) != 0)) return;
    _pid = fork();
    if (_pid == 0) {
      if (pipeStdio) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
      } else if (!options.logFile.empty()) {
        const int fd = open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      if (options.fileLimit > 0) {
        const rlimit limit{rlim_t(options.fileLimit), rlim_t(options.fileLimit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      std::vector<char*> argv;
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pipeStdio) {
      close(in[0]);
      close(out[1]);
      _stdin = in[1];
      _stdout = out[0];
    }
  }
  ~Child() {
    if (_stdin >= 0) close(_stdin);
    if (_stdout >= 0) close(_stdout);
    if (_pid > 0 && !_reaped) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }
  static ChildOptions piped(bool pipeStdio) {
    ChildOptions o;
    o.pipeStdio = pipeStdio;
    return o;
  }
  pid_t pid() const { return _pid; }
  // One line of the child's standard output, without its line feed.
  std::string readLine() {
    std::string line;
    char ch;
    while (_stdout >= 0 && read(_stdout, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  // The rest of the child's standard output, up to its end.
  std::string readAll() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (_stdout >= 0 && (n = read(_stdout, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }
  void killHard() {
    kill(_pid, SIGKILL);
    waitpid(_pid, &_status, 0);
    _reaped = true;
  }
  // Asks the child to end, as a service manager does.
  void terminate() { kill(_pid, SIGTERM); }
  // The exit status, or -1 when it ended by a signal.
  int wait() {
    if (!_reaped) {
      waitpid(_pid, &_status, 0);
      _reaped = true;
    }
    return WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
  }
  bool running() {
    if (_reaped) return false;
    if (waitpid(_pid, &_status, WNOHANG) == _pid) {
      _reaped = true;
      return false;
    }
    return true;
  }

 private:
  pid_t _pid = -1;
  bool _reaped = false;
  int _status = 0;
  int _stdin = -1;
  int _stdout = -1;
};

inline std::string binary(const std::string& name) {
  return std::string(AMBREL_TEST_BIN_DIR) + "/" + name;
}

// Starts the server program on a free port of the range the tests use, with more words; its port,
// or -1 when no port would do.
inline int startServerProgram(std::unique_ptr<Child>& child, const std::vector<std::string>& extra,
                              const std::string& name = "prog",
                              const ChildOptions& options = ChildOptions()) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = 20000 + static_cast<int>(std::random_device{}() % 29000);
    std::vector<std::string> args = {binary("kvhserver"), "--port", std::to_string(port), "--name",
                                     name};
    args.insert(args.end(), extra.begin(), extra.end());
    child = std::make_unique<Child>(args, options);
    const bool up = eventually(
        [&] {
          if (!child->running()) return true;
          arSocket probe(AR_STANDARD_SOCKET);
          return probe.ar_create() >= 0 && probe.ar_connect("127.0.0.1", port) >= 0;
        },
        10);
    if (up && child->running()) return port;
  }
  return -1;
}
