// A master for the barrier tests: a companion data server sending one "frame" record per frame
// and a barrier server with a local participant. Prints "ports DATA BARRIER", then writes
// "frame arrival release activeSlaves" for every frame with at least --min-slaves slaves.
// Usage: barrier_master_helper --frames N --min-slaves M --out FILE [--interface IP]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "arBarrierServer.h"
#include "arDataServer.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "arTime.h"
#include "barrier_frames.h"

namespace {

// Runs a barrier master as a process of its own and records how long each frame waits. It opens a
// data port and a barrier port, prints them, then for each frame takes in waiting slaves, sends a
// record, syncs and notes the time on both sides of the sync. A second thread accepts data
// connections meanwhile. Frames with too few slaves still run but are not counted, so the loop
// lasts until enough slaves have joined for enough frames.
template <class Listen>
int somePort(Listen listen) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 50000);
  // A port in use makes listen fail and another is drawn; after 200 failures main gets -1 and
  // gives up.
  for (int i = 0; i < 200; ++i) {
    const int port = pick(rng);
    if (listen(port)) return port;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 1000;
  int minSlaves = 0;
  std::string out;
  int drawUs = 0;  // time spent drawing each frame
  std::string interfaceIP = "INADDR_ANY";
  // Arguments are read in pairs: an unknown key is skipped with its value, and a last key without
  // a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--frames")
      frames = std::atoi(argv[i + 1]);
    else if (key == "--min-slaves")
      minSlaves = std::atoi(argv[i + 1]);
    else if (key == "--out")
      out = argv[i + 1];
    else if (key == "--draw-us")
      drawUs = std::atoi(argv[i + 1]);
    else if (key == "--interface")
      interfaceIP = argv[i + 1];
  }
  FILE* f = out.empty() ? nullptr : std::fopen(out.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "barrier_master_helper: cannot write --out file\n");
    return 2;
  }

  FrameTemplate frame;
  arTemplateDictionary dictionary;
  dictionary.add(&frame.t);
  arStructuredData record(&frame.t);
  arDataServer data(1000);
  data.smallPacketOptimize(true);
  const int dataPort = somePort([&](int p) {
    return data.setPort(p) && data.setInterface(interfaceIP) && data.beginListening(&dictionary);
  });
  arBarrierServer barrier;
  barrier.registerLocal();
  const int barrierPort = somePort([&](int p) { return barrier.startOnPort(p, interfaceIP); });
  if (dataPort < 0 || barrierPort < 0) {
    std::fprintf(stderr, "barrier_master_helper: no free port\n");
    return 2;
  }
  std::atomic<bool> running{true};
  std::thread acceptor([&] {
    while (running) {
      // A failed accept ends the thread only when running is false; otherwise it tries again.
      if (!data.acceptConnectionNoSend() && !running) break;
    }
  });
  std::printf("ports %d %d\n", dataPort, barrierPort);
  // Output to a pipe is buffered, so without the flush a waiting parent process would not see the
  // ports.
  std::fflush(stdout);

  int recorded = 0;
  // k numbers all frames and recorded only the written ones: if the slaves needed join at frame
  // 40, the first line starts with 40.
  for (int k = 0; recorded < frames; ++k) {
    if (barrier.checkWaitingSockets()) {
      barrier.activatePassiveSockets(&data);
    }
    const int active = barrier.getNumberConnectedActive();
    record.dataIn(frame.NUMBER, &k, AR_INT, 1);
    data.sendData(&record);
    if (drawUs > 0) ar_usleep(drawUs);
    // Taken after the drawing time, so release minus arrival is the master's wait at the barrier
    // alone.
    const int64_t arrival = monotonicNs();
    barrier.localSync();
    const int64_t release = monotonicNs();
    if (active >= minSlaves) {
      std::fprintf(f, "%d %lld %lld %d\n", k, (long long)arrival, (long long)release, active);
      ++recorded;
    }
  }
  std::fclose(f);
  std::printf("done\n");
  std::fflush(stdout);
  // Must come before stopListening: an accept that fails while running is still true would send
  // the acceptor round again, and join could wait forever.
  running = false;
  data.stopListening();
  acceptor.join();
  barrier.stop();
  return 0;
}
