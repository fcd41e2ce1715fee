// The command port against the interpreter alone: 100,000 one-word lines over one connection,
// run frame by frame as the master does (lines per second, lines per frame), with the replies
// muted and with the replies written to standard error (a pipe drained by a thread, as a
// terminal or a log pipe takes them), beside calling dazure_parse_args directly on the same
// words in the same run. Then connections: frames until 10 one-line clients, and until the 250
// of a 5 s stall at 50 a second, have all run (frames_needed; at 2 frames/s a frame is 0.5 s).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rk_cmdport.h"
#include "rk_shell.h"
#include "tovka_parse.h"
#include "tovka_scene.h"

namespace {

const int kLines = 100000;
const char* const kWord = "fov";

void quietShell() {
  static bool done = false;
  if (done) return;
  done = true;
  rk_msg_echo(false);
  rk_shell_clock();
  rk_register();
  tovka_object("g1", &rk().st, 1);
}

int listenSomewhere(RkCommandPort& port) {
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 200; i++) {
    int p = std::uniform_int_distribution<int>(20000, 60000)(rng);
    if (port.listen(p, {})) return p;
  }
  return -1;
}

struct Count {
  long lines = 0;
};

int countAndRun(int argc, char** argv, void* etc) {
  if (etc == nullptr) return 1;
  static_cast<Count*>(etc)->lines++;
  return rk_run_words(argc, argv, nullptr);
}

// Standard error into a pipe that a thread empties, for the span of one object.
class StderrPipe {
 public:
  StderrPipe() {
    fflush(stderr);
    if (pipe(_fd) != 0) return;
    _saved = dup(2);
    dup2(_fd[1], 2);
    _drain = std::thread([this] {
      char b[65536];
      while (read(_fd[0], b, sizeof(b)) > 0) {
      }
    });
  }
  ~StderrPipe() {
    fflush(stderr);
    dup2(_saved, 2);
    close(_saved);
    close(_fd[1]);
    _drain.join();
    close(_fd[0]);
  }

 private:
  int _fd[2] = {-1, -1};
  int _saved = -1;
  std::thread _drain;
};

void sendAll(int portnumber, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)portnumber);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (::connect(fd, (sockaddr*)&to, sizeof(to)) == 0) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd, text.data() + done, text.size() - done, 0);
      if (n <= 0) break;
      done += (size_t)n;
    }
  }
  ::close(fd);
}

void portLines(benchmark::State& state, bool replies) {
  quietShell();
  std::string text;
  for (int i = 0; i < kLines; i++) (text += kWord) += '\n';
  long frames = 0, lines = 0;
  rk_msg_echo(replies);
  for (auto _ : state) {
    RkCommandPort port;
    int portnumber = listenSomewhere(port);
    if (portnumber < 0) {
      state.SkipWithError("no free port");
      break;
    }
    StderrPipe pipe;
    std::thread writer([&] { sendAll(portnumber, text); });
    Count count;
    std::string packet;
    while (count.lines < kLines) {
      packet.clear();
      port.frame(countAndRun, &count, packet);
      frames++;
    }
    writer.join();
    lines += count.lines;
  }
  rk_msg_echo(false);
  state.SetItemsProcessed(lines);
  state.counters["lines_per_frame"] = frames > 0 ? (double)lines / (double)frames : 0;
}

void BM_commandPortLines(benchmark::State& state) {
  portLines(state, false);
}
BENCHMARK(BM_commandPortLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_commandPortLinesReplies(benchmark::State& state) {
  portLines(state, true);
}
BENCHMARK(BM_commandPortLinesReplies)->Unit(benchmark::kMillisecond)->UseRealTime();

// n clients that each send one line and close before the next frame; frames (1 ms apart, so
// the port's own threads may run) until every line ran.
void BM_commandPortConnections(benchmark::State& state) {
  quietShell();
  const int n = (int)state.range(0);
  long frames = 0, rounds = 0, lost = 0;
  for (auto _ : state) {
    RkCommandPort port;
    int portnumber = listenSomewhere(port);
    if (portnumber < 0) {
      state.SkipWithError("no free port");
      break;
    }
    std::string packet;
    for (int i = 0; i < n; i++) sendAll(portnumber, "fov\n");
    Count count;
    const auto start = std::chrono::steady_clock::now();
    long used = 0;  // frames until the last line that ran
    for (long k = 1;
         count.lines < n && std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
         k++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      packet.clear();
      long was = count.lines;
      port.frame(countAndRun, &count, packet);
      if (count.lines > was) used = k;
    }
    frames += used;
    lost += n - count.lines;
    rounds++;
  }
  state.counters["frames_needed"] = rounds > 0 ? (double)frames / (double)rounds : 0;
  // Clients refused because they had closed before their owner could be read (a loaded
  // machine that keeps the port's gate thread off a core for tens of milliseconds).
  state.counters["lost"] = rounds > 0 ? (double)lost / (double)rounds : 0;
}
BENCHMARK(BM_commandPortConnections)
    ->Arg(10)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_parseArgsDirect(benchmark::State& state) {
  quietShell();
  std::string word = kWord;
  long lines = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLines; i++) {
      char* argv[] = {&word[0], nullptr};
      benchmark::DoNotOptimize(dazure_parse_args(&rk().st, 1, argv));
    }
    lines += kLines;
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_parseArgsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_parseArgsDirectReplies(benchmark::State& state) {
  quietShell();
  rk_msg_echo(true);
  std::string word = kWord;
  long lines = 0;
  for (auto _ : state) {
    StderrPipe pipe;
    for (int i = 0; i < kLines; i++) {
      char* argv[] = {&word[0], nullptr};
      benchmark::DoNotOptimize(dazure_parse_args(&rk().st, 1, argv));
    }
    lines += kLines;
  }
  rk_msg_echo(false);
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_parseArgsDirectReplies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
