// Launching on a virtual computer of three loopback hosts (three screens and one input service,
// each a test service started by the host's kvhd) against starting the same four programs with
// fork/exec and waiting for each one's start line; and killAll against SIGTERM and waitpid.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arAppLauncher.h"
#include "arKVHClient.h"
#include "arKVHServer.h"
#include "arKorvalConfig.h"
#include "arLogStream.h"

namespace {

// The timed launches and kills share one World: a server inside this process, three kvhd children
// with a config folder each, and a client and launcher that address them as the virtual computer
// "wall". The baselines fork the same helper binary directly, with the contexts spelled out, and
// learn through pipes when each program has printed its first line. Each benchmark times one half
// of a start/stop pair and pauses the clock for the other half, so an iteration stops what it
// started.
const std::string kBin = AMBREL_BENCH_BIN_DIR;

// The folder goes through this process's environment rather than as an argument to write(), so
// both variables stay set to whichever host was written last.
void writeHost(const std::string& dir, const std::string& name, int port) {
  mkdir(dir.c_str(), 0700);
  setenv("KVH_CONF", dir.c_str(), 1);
  setenv("KVH_LOGIN", dir.c_str(), 1);
  arKorvalConfig c;
  c.setComputerName(name);
  c.addInterface("internet", "127.0.0.1", "255.0.0.0");
  c.setPortBlock(30000 + static_cast<int>(std::random_device{}() % 20000), 50);
  c.write();
  c.setUserName("ann");
  c.setServerName("central");
  c.setServerIP("127.0.0.1");
  c.setServerPort(port);
  c.writeLogin();
}

// A child with a host's folders; stdout into *out when given.
pid_t spawn(const std::string& dir, const std::string& path, std::vector<std::string> argv,
            const std::string& context, int* out) {
  int fds[2] = {-1, -1};
  // The pipe has to exist before the fork so that both processes inherit it.
  if (out && pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KVH_CONF", dir.c_str(), 1);
    setenv("KVH_LOGIN", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    if (!context.empty()) setenv("KVHCONTEXT", context.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    // Output without a reader goes to /dev/null, which keeps the children's text out of the
    // benchmark report.
    dup2(out ? fds[1] : null, 1);
    dup2(null, 2);
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(&a[0]);
    v.push_back(nullptr);
    execv(path.c_str(), v.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which exit would run and flush a second time.
    _exit(127);
  }
  if (out) {
    // With the parent's write end closed, a child that dies early gives the reader end of file
    // instead of a read that blocks forever.
    close(fds[1]);
    *out = fds[0];
  }
  return pid;
}

// The launcher is handed a raw pointer to the client, so it is declared after it and is destroyed
// first.
struct World {
  std::string base;
  arKVHServer server{"central"};
  int port = -1;
  std::vector<pid_t> daemons;
  std::unique_ptr<arKVHClient> client;
  std::unique_ptr<arAppLauncher> launcher;

  World() {
    char name[] = "/tmp/ambrel_bench_launchXXXXXX";
    base = mkdtemp(name);
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 100 && port < 0; ++i) {
      const int p = 20000 + static_cast<int>(rng() % 29000);
      if (server.start("127.0.0.1", p)) port = p;
    }
    // Screen n maps to the first display of host hn, and the input device also sits on h0, so h0
    // runs two of the four programs.
    server.setParameters({{"wall/KVH_CONF/virtual", "true"},
                          {"wall/KVH_CONF/location", "loc"},
                          {"wall/KVH_DISPLAY/number_screens", "3"},
                          {"wall/KVH_DISPLAY0/map", "h0/KVH_DISPLAY0"},
                          {"wall/KVH_DISPLAY1/map", "h1/KVH_DISPLAY0"},
                          {"wall/KVH_DISPLAY2/map", "h2/KVH_DISPLAY0"},
                          {"wall/KVH_INPUT0/map", "h0/pad"}});
    const std::string service = kBin + "/launch_service_helper";
    for (const char* h : {"h0", "h1", "h2"}) {
      const std::string dir = base + "/" + h;
      writeHost(dir, h, port);
      FILE* f = std::fopen((dir + "/programs").c_str(), "w");
      std::fprintf(f, "Tarnhost %s\ntovkalens %s\n", service.c_str(), service.c_str());
      std::fclose(f);
      std::vector<std::string> args = {"kvhd", "--programs", dir + "/programs"};
      if (geteuid() == 0) args.push_back("--allow-root");
      daemons.push_back(spawn(dir, kBin + "/kvhd", args, "", nullptr));
    }
    // Written after the three hosts, so the environment names this folder when the client takes
    // its configuration.
    writeHost(base + "/self", "node1", port);
    client = std::make_unique<arKVHClient>();
    client->_takeConfig();
    client->setServerLocation("127.0.0.1", port);
    client->_connect();
    client->_setLabel("bench");
    // The daemons have only been forked so far; polling until the server knows each one keeps the
    // first launch from racing their startup.
    for (const char* h : {"h0", "h1", "h2"})
      while (client->getProcessID(h, "kvhd") == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    launcher = std::make_unique<arAppLauncher>("bench", client.get());
    launcher->setAppType("distapp");
    launcher->setRenderProgram("tovkalens");
    launcher->setVircomp("wall");
    launcher->setParameters();
  }
  ~World() {
    for (pid_t p : daemons) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    client->closeConnection();
    server.stop();
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
};

// Callers ask for the World before their timing loop, so building it on the first call is not
// measured.
World& world() {
  static World* w = new World;  // lives as long as the process; its children end with the server
  return *w;
}

// The four programs with their contexts, started directly; each is read until its start line.
std::vector<pid_t> startDirectly(World& w) {
  struct Start {
    const char* host;
    std::vector<std::string> argv;
    std::string context;
  };
  const std::vector<Start> starts = {
      {"h0", {"Tarnhost", "pad", "0"}, "virtual=wall;mode/default=component"},
      {"h0", {"tovkalens"}, "virtual=wall;mode/graphics=KVH_DISPLAY0"},
      {"h1", {"tovkalens"}, "virtual=wall;mode/graphics=KVH_DISPLAY0"},
      {"h2", {"tovkalens"}, "virtual=wall;mode/graphics=KVH_DISPLAY0"}};
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (const Start& s : starts) {
    int out = -1;
    pids.push_back(
        spawn(w.base + "/" + s.host, kBin + "/launch_service_helper", s.argv, s.context, &out));
    outs.push_back(out);
  }
  // All four are started before any is waited for, so their startups overlap and the time is close
  // to that of the slowest, not the sum. End of file also ends the inner loop.
  for (int fd : outs) {
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') {
    }
    close(fd);
  }
  return pids;
}

// Every child is signalled before the first wait, so they shut down side by side.
void stopDirectly(std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGTERM);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  pids.clear();
}

void BM_LaunchApp(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    if (!w.launcher->launchApp()) state.SkipWithError("launch failed");
    state.PauseTiming();
    w.launcher->killAll();
    state.ResumeTiming();
  }
}
// Real time is used because the work happens in other processes, whose CPU time this process would
// not show.
BENCHMARK(BM_LaunchApp)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ForkExecBaseline(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::vector<pid_t> pids = startDirectly(w);
    state.PauseTiming();
    stopDirectly(pids);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ForkExecBaseline)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_KillAll(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    if (!w.launcher->launchApp()) state.SkipWithError("launch failed");
    state.ResumeTiming();
    w.launcher->killAll();
  }
}
BENCHMARK(BM_KillAll)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_SigtermBaseline(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<pid_t> pids = startDirectly(w);
    state.ResumeTiming();
    stopDirectly(pids);
  }
}
BENCHMARK(BM_SigtermBaseline)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
