// The command port against the interpreter alone: 100,000 one-word lines over one connection,
// run frame by frame as the master does (lines per second, lines per frame), beside calling
// dazure_parse_args directly on the same words in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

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
  static_cast<Count*>(etc)->lines++;
  return rk_run_words(argc, argv, nullptr);
}

void BM_commandPortLines(benchmark::State& state) {
  quietShell();
  std::string text;
  for (int i = 0; i < kLines; i++) (text += kWord) += '\n';
  long frames = 0, lines = 0;
  for (auto _ : state) {
    RkCommandPort port;
    int portnumber = listenSomewhere(port);
    if (portnumber < 0) {
      state.SkipWithError("no free port");
      return;
    }
    std::thread writer([&] {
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
    });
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
  state.SetItemsProcessed(lines);
  state.counters["lines_per_frame"] = frames > 0 ? (double)lines / (double)frames : 0;
}
BENCHMARK(BM_commandPortLines)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace
