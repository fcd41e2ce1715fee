// The central server program under 1, 10 and 100 client processes, each in a closed loop of one
// kind of request (parameter get, parameter set, message round trip to itself), beside a raw
// thread-per-connection request/response server that moves the same bytes: one request of the
// request record's size, answered by the same number of replies of the replies' sizes.
// Counters: ops_per_s (all clients), us_per_op (mean time of one request), p50_us and p99_us.
// The servers and clients are processes of their own; the benchmark process starts no thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../language/raw_pingpong.h"
#include "arDataClient.h"
#include "arDataType.h"
#include "arKVHClient.h"
#include "arKorvalOSLanguage.h"
#include "arLogStream.h"
#include "arStructuredData.h"

namespace {

enum Kind { kGet = 0, kSet = 1, kMessage = 2 };
constexpr double kTrialSeconds = 0.5;
constexpr int kSamples = 200;  // latency quantiles each client reports

using Clock = std::chrono::steady_clock;

std::string programDir() {
  char buf[PATH_MAX] = {0};
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string p(buf, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n) {
    const ssize_t r = ::read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}

bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    const ssize_t r = ::write(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}

// Record sizes of each kind's request and replies, as the client packs them.
struct Sizes {
  int request = 0;
  std::vector<int> replies;
};

Sizes sizesOf(Kind kind) {
  arKorvalOSLanguage l;
  auto size = [&](int id, const std::vector<std::pair<int, std::string>>& strings,
                  const std::vector<int>& ints) {
    arStructuredData r(l.find(id));
    const int tag = 1;
    r.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    r.dataInString(l.AR_KORVAL_USER, "user");
    for (const auto& s : strings) r.dataInString(s.first, s.second);
    for (int f : ints) r.dataIn(f, &tag, AR_INT, 1);
    return r.size();
  };
  const std::string key = "host/bench/p17";
  Sizes s;
  if (kind == kGet) {
    s.request = size(
        l.AR_ATTRIBUTE_GET_REQUEST,
        {{l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, key}, {l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "value"}},
        {});
    s.replies = {size(l.AR_ATTRIBUTE_GET_RESPONSE,
                      {{l.AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE, key},
                       {l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, "value"}},
                      {})};
  } else if (kind == kSet) {
    s.request = size(
        l.AR_ATTRIBUTE_SET_REQUEST,
        {{l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, key}, {l.AR_ATTRIBUTE_SET_REQUEST_VALUE, "value"}},
        {l.AR_ATTRIBUTE_SET_REQUEST_TYPE});
    s.replies = {size(l.AR_CONNECTION_ACK, {{l.AR_CONNECTION_ACK_LABEL, "bench"}}, {})};
  } else {
    const std::vector<std::pair<int, std::string>> m = {{l.AR_MESSAGE_TYPE, "bench"},
                                                        {l.AR_MESSAGE_BODY, "body"}};
    const std::vector<int> ints = {l.AR_MESSAGE_ID, l.AR_MESSAGE_RESPONSE,
                                   l.AR_MESSAGE_DESTINATION};
    s.request = size(l.AR_MESSAGE, m, ints);
    s.replies = {
        size(l.AR_MESSAGE_ACK, {{l.AR_MESSAGE_ACK_STATUS, "KVH_SUCCESS"}}, {l.AR_MESSAGE_ACK_ID}),
        size(l.AR_MESSAGE, m, ints)};
  }
  return s;
}

// [SECTION] servers

struct ServerProcess {
  pid_t pid = -1;
  int port = -1;
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

bool reachable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// The kvhserver program of this build on a free port (AMBREL_BENCH_KVHSERVER names another
// build's program, to compare two trees side by side with the same clients).
ServerProcess* kvhServer() {
  static ServerProcess* s = [] {
    auto* p = new ServerProcess;
    std::mt19937 rng(std::random_device{}());
    const char* other = getenv("AMBREL_BENCH_KVHSERVER");
    for (int attempt = 0; attempt < 20 && p->port < 0; ++attempt) {
      const int port = 20000 + int(rng() % 29000);
      const std::string exe = other && *other ? std::string(other) : programDir() + "/kvhserver";
      const std::string portText = std::to_string(port);
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the benchmark
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), "--port", portText.c_str(), "--name", "bench", nullptr);
        _exit(127);
      }
      for (int i = 0; i < 200; ++i) {
        if (reachable(port)) {
          p->pid = pid;
          p->port = port;
          break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        usleep(10000);
      }
      if (p->port < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    return p;
  }();
  return s;
}

// One thread per connection: a request's first 12 bytes say its size and how many replies of
// which sizes it wants (up to two); each reply is written on its own.
void rawServe(int fd) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    int head[4];
    if (!rawExact(fd, reinterpret_cast<char*>(head), 16, true)) break;
    const int size = head[0];
    if (size < 16 || size > int(buf.size())) break;
    if (!rawExact(fd, buf.data(), size_t(size - 16), true)) break;
    for (int i = 0; i < head[1] && i < 2; ++i) {
      const int n = head[2 + i];
      if (n <= 0 || n > int(buf.size()) || !rawExact(fd, buf.data(), size_t(n), false)) return;
    }
  }
  ::close(fd);
}

ServerProcess* rawServer() {
  static ServerProcess* s = [] {
    auto* p = new ServerProcess;
    sockaddr_in addr;
    const int l = rawLoopbackListener(512, &addr);
    p->port = ntohs(addr.sin_port);
    p->pid = fork();
    if (p->pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) {
        const int fd = ::accept(l, nullptr, nullptr);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::thread(rawServe, fd).detach();
      }
    }
    ::close(l);
    return p;
  }();
  return s;
}

// [SECTION] clients

struct Report {
  long ops = 0;
  double seconds = 0;
  float quantiles[kSamples];  // latency in microseconds at i/kSamples
};

// Runs in a child: connects, says it is ready, waits for the start, loops for the trial's time.
void clientMain(bool raw, Kind kind, int port, int index, int readyFd, int startFd, int outFd) {
  std::vector<double> us;
  us.reserve(1 << 18);
  Report rep{};
  const std::string key = "p" + std::to_string(index);
  if (raw) {
    const Sizes sz = sizesOf(kind);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(1);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<char> req(size_t(std::max(sz.request, 16)), 'r');
    int head[4] = {int(req.size()), int(sz.replies.size()), sz.replies[0],
                   sz.replies.size() > 1 ? sz.replies[1] : 0};
    std::memcpy(req.data(), head, sizeof(head));
    std::vector<char> in(1 << 16);
    char go;
    writeAll(readyFd, "r", 1);
    readAll(startFd, &go, 1);
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < kTrialSeconds) {
      const auto t = Clock::now();
      rawExact(fd, req.data(), req.size(), false);
      for (int n : sz.replies) rawExact(fd, in.data(), size_t(n), true);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    rep.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
  } else {
    ar_log().setLogLevel(AR_LOG_CRITICAL);
    arKVHClient c;
    c.setServerLocation("127.0.0.1", port);
    if (!c._connect() || !c._setLabel("bench" + std::to_string(index))) _exit(1);
    const int self = c.getProcessID();
    c.setAttribute("host", "bench", key, "value");
    std::string type, body;
    char go;
    writeAll(readyFd, "r", 1);
    readAll(startFd, &go, 1);
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < kTrialSeconds) {
      const auto t = Clock::now();
      if (kind == kGet) {
        benchmark::DoNotOptimize(c.getAttribute("host", "bench", key, ""));
      } else if (kind == kSet) {
        c.setAttribute("host", "bench", key, "value");
      } else {
        c.sendMessage("bench", "body", self, false);
        c.receiveMessage(nullptr, &type, &body, nullptr);
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    rep.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  rep.ops = long(us.size());
  std::sort(us.begin(), us.end());
  for (int i = 0; i < kSamples; ++i)
    rep.quantiles[i] =
        us.empty() ? 0.f : float(us[std::min(us.size() - 1, us.size() * size_t(i) / kSamples)]);
  writeAll(outFd, &rep, sizeof(rep));
  _exit(0);
}

void scaling(benchmark::State& state, bool raw) {
  const Kind kind = Kind(state.range(0));
  const int clients = int(state.range(1));
  ServerProcess* server = raw ? rawServer() : kvhServer();
  if (server->port < 0) {
    state.SkipWithError("no server");
    return;
  }
  double opsPerS = 0, usPerOp = 0, p50 = 0, p99 = 0;
  for (auto _ : state) {
    int ready[2], start[2], out[2];
    if (pipe(ready) || pipe(start) || pipe(out)) {
      state.SkipWithError("no pipe");
      return;
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < clients; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        ::close(ready[0]);
        ::close(start[1]);
        ::close(out[0]);
        clientMain(raw, kind, server->port, i, ready[1], start[0], out[1]);
      }
      pids.push_back(pid);
    }
    ::close(ready[1]);
    ::close(start[0]);
    ::close(out[1]);
    char c;
    for (int i = 0; i < clients; ++i) readAll(ready[0], &c, 1);
    const std::string go(static_cast<size_t>(clients), 'g');
    writeAll(start[1], go.data(), go.size());
    std::vector<Report> reports(static_cast<size_t>(clients));
    for (auto& r : reports) readAll(out[0], &r, sizeof(r));
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    ::close(ready[0]);
    ::close(start[1]);
    ::close(out[0]);
    // Every client's quantiles, weighted by its share of the operations.
    std::vector<std::pair<float, double>> all;
    long ops = 0;
    double busy = 0;
    for (const auto& r : reports) {
      ops += r.ops;
      opsPerS += r.seconds > 0 ? double(r.ops) / r.seconds : 0;
      busy += r.seconds;
      for (int i = 0; i < kSamples; ++i) all.push_back({r.quantiles[i], double(r.ops) / kSamples});
    }
    std::sort(all.begin(), all.end());
    double seen = 0;
    for (const auto& q : all) {
      seen += q.second;
      if (p50 == 0 && seen >= 0.5 * double(ops)) p50 = q.first;
      if (seen >= 0.99 * double(ops)) {
        p99 = q.first;
        break;
      }
    }
    usPerOp = ops > 0 ? busy * 1e6 / double(ops) : 0;
    state.SetIterationTime(ops > 0 ? usPerOp * 1e-6 : 1);
  }
  state.counters["ops_per_s"] = opsPerS;
  state.counters["us_per_op"] = usPerOp;
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
}

void BM_KvhScaling(benchmark::State& state) {
  scaling(state, false);
}
void BM_RawScaling(benchmark::State& state) {
  scaling(state, true);
}

// Arguments: kind (0 get, 1 set, 2 message round trip), client processes.
void scalingArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1, 2})
    for (int n : {1, 10, 100}) b->Args({kind, n});
  b->Iterations(1)->UseManualTime();
}
BENCHMARK(BM_KvhScaling)->Apply(scalingArgs);
BENCHMARK(BM_RawScaling)->Apply(scalingArgs);

// [SECTION] large parameters

// CPU seconds a process has used, user and system; -1 when unknown.
double cpuSeconds(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char line[1024] = {0};
  const bool got = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  const char* end = got ? strrchr(line, ')') : nullptr;
  unsigned long user = 0, system = 0;
  // After the name: state and eleven fields, then user and system time in clock ticks.
  if (!end || sscanf(end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                     &system) != 2) {
    return -1;
  }
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// One parameter of the argument's size set and fetched again through the server program, by a
// client on the system's own socket buffers: the cluster client's small ones would make the
// transfer, not the server, the cost. Counters: us_per_op (one set and its acknowledgement,
// one get and its answer) and the server's CPU time per operation.
void BM_KvhLargeSetGet(benchmark::State& state) {
  const int bytes = int(state.range(0));
  ServerProcess* server = kvhServer();
  if (server->port < 0) {
    state.SkipWithError("no server");
    return;
  }
  ar_log().setLogLevel(AR_LOG_CRITICAL);
  arKorvalOSLanguage l;
  arDataClient client("bench");
  if (!client.dialUpFallThrough("127.0.0.1", server->port)) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string key = "host/bench/large";
  const std::string value(size_t(bytes), 'v');
  const int tag = 1, type = 0;
  arStructuredData set(l.find(l.AR_ATTRIBUTE_SET_REQUEST));
  set.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  set.dataInString(l.AR_KORVAL_USER, "user");
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, key);
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, value);
  set.dataIn(l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &type, AR_INT, 1);
  arStructuredData get(l.find(l.AR_ATTRIBUTE_GET_REQUEST));
  get.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  get.dataInString(l.AR_KORVAL_USER, "user");
  get.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, key);
  get.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "value");
  int bufferSize = 1 << 16;
  char* buffer = new char[size_t(bufferSize)];
  auto answered = [&](arStructuredData& request, int id, int atLeast) {
    return client.sendData(&request) && client.getData(buffer, bufferSize) &&
           ar_rawDataGetID(buffer) == id && ar_rawDataGetSize(buffer) >= atLeast;
  };
  auto setAndGet = [&] {
    return answered(set, l.AR_CONNECTION_ACK, 0) &&
           answered(get, l.AR_ATTRIBUTE_GET_RESPONSE, bytes);
  };
  if (!setAndGet()) {
    state.SkipWithError("no answer");
  } else {
    const double cpu = cpuSeconds(server->pid);
    for (auto _ : state) {
      if (!setAndGet()) {
        state.SkipWithError("no answer");
        break;
      }
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["server_cpu_us_per_op"] = (cpuSeconds(server->pid) - cpu) * 1e6 / n;
  }
  delete[] buffer;
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * bytes);
}
BENCHMARK(BM_KvhLargeSetGet)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
