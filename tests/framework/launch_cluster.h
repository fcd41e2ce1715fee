// Hosts on loopback for launcher and daemon tests: an in-process central server, and per host a
// configuration folder (its own computer name, the server in its login file) with a kvhd child
// that lists the test service under the names the launcher starts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../korval/korval_cluster.h"
#include "arKVHClient.h"
#include "arKorvalConfig.h"

inline std::string binDir() {
  return AMBREL_TEST_BIN_DIR;
}

// Polls until done() or about `seconds` have passed.
template <class F>
bool waitFor(F done, double seconds = 10) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class LaunchHost {
 public:
  LaunchHost(const std::string& base, const std::string& name, const std::string& user, int port)
      : _name(name), _dir(base + "/" + name) {
    mkdir(_dir.c_str(), 0700);
    const std::string oldConf = getenv("KVH_CONF") ? getenv("KVH_CONF") : "";
    const std::string oldLogin = getenv("KVH_LOGIN") ? getenv("KVH_LOGIN") : "";
    setenv("KVH_CONF", _dir.c_str(), 1);
    setenv("KVH_LOGIN", _dir.c_str(), 1);
    arKorvalConfig c;
    c.setComputerName(name);
    c.addInterface("internet", "127.0.0.1", "255.0.0.0");
    // Below the kernel's ephemeral range (32768 up), as in LocalCluster.
    c.setPortBlock(20000 + static_cast<int>(std::random_device{}() % 12700), 50);
    c.write();
    c.setUserName(user);
    c.setServerName("central");
    c.setServerIP("127.0.0.1");
    c.setServerPort(port);
    c.writeLogin();
    setenv("KVH_CONF", oldConf.c_str(), 1);
    setenv("KVH_LOGIN", oldLogin.c_str(), 1);
  }
  ~LaunchHost() { stopDaemon(); }

  // The program list every daemon of the tests reads.
  std::string writePrograms(const std::string& extra = "") {
    const std::string service = binDir() + "/launch_service_helper";
    std::ofstream out(_dir + "/programs");
    out << "# test programs\nTarnhost " << service << "\nBelmuse " << service << "\ntovkalens "
        << service << "\nkvhrender " << service << "\nms_app_helper " << service << "\n"
        << extra;
    return _dir + "/programs";
  }

  // Starts kvhd with these arguments (after --programs) and the service mode in its
  // environment; its output goes to the file log().
  void startDaemon(const std::vector<std::string>& args = {}, const std::string& mode = "",
                   const std::string& programs = "") {
    const std::string list = programs.empty() ? writePrograms() : programs;
    std::vector<std::string> argv = {binDir() + "/kvhd", "--programs", list};
    argv.insert(argv.end(), args.begin(), args.end());
    if (geteuid() == 0) argv.push_back("--allow-root");
    _pid = run(argv, log(), mode);
  }
  // Runs a program as this host does (its folders, no context), output appended to logFile.
  pid_t run(std::vector<std::string> argv, const std::string& logFile,
            const std::string& mode = "") {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("KVH_CONF", _dir.c_str(), 1);
      setenv("KVH_LOGIN", _dir.c_str(), 1);
      setenv("HOME", _dir.c_str(), 1);
      unsetenv("KVHCONTEXT");
      unsetenv("KVHUSER");
      if (!mode.empty()) setenv("AMBREL_TEST_SERVICE", mode.c_str(), 1);
      const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> v;
      for (auto& a : argv) v.push_back(&a[0]);
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
    }
    return pid;
  }
  void stopDaemon() {
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
  // The exit status of a daemon that ends by itself, -1 after a signal.
  int waitDaemon() {
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t daemonPid() const { return _pid; }
  std::string log() const { return _dir + "/kvhd.log"; }
  std::string logText() const { return readFile(log()); }
  const std::string& name() const { return _name; }
  const std::string& dir() const { return _dir; }

 private:
  std::string _name, _dir;
  pid_t _pid = -1;
};

// The test's server and its own client (computer "node1", user "ann"), and hosts added to it.
struct LaunchCluster {
  LocalCluster cluster;
  std::unique_ptr<arKVHClient> client;
  std::vector<std::unique_ptr<LaunchHost>> hosts;

  LaunchCluster() { client = clientAs("ann", "tester"); }
  // A client of this process (computer "node1") declaring the user.
  std::unique_ptr<arKVHClient> clientAs(const std::string& user, const std::string& label) {
    arKorvalConfig login;
    login.setUserName(user);
    login.setServerName("central");
    login.setServerIP("127.0.0.1");
    login.setServerPort(cluster.port);
    login.writeLogin();
    auto c = std::make_unique<arKVHClient>();
    c->_takeConfig();
    connectTo(*c, cluster.port, label);
    return c;
  }
  ~LaunchCluster() {
    hosts.clear();
    // Started programs end when the server goes, with the cluster.
  }
  LaunchHost& host(const std::string& name, const std::string& user = "ann") {
    hosts.push_back(
        std::make_unique<LaunchHost>(cluster.env.dir().path(), name, user, cluster.port));
    return *hosts.back();
  }
  // Starts the host's daemon and waits until it is registered.
  bool daemon(LaunchHost& h, const std::vector<std::string>& args = {},
              const std::string& mode = "") {
    h.startDaemon(args, mode);
    return waitFor([&] { return client->getProcessID(h.name(), "kvhd") != -1; });
  }
};
