// A slave for the barrier tests: connects to the master's companion data server, bonds its
// barrier client to that connection, then per received "frame" record arrives at the barrier
// and writes "frame arrival release". Ends after --frames frames (stop) or when the master is gone.
// Usage: barrier_slave_helper --host IP --data PORT --barrier PORT --out FILE [--frames N]
//        [--bonded ID (names another connection)] [--companion-only 1 (no barrier client)]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arBarrierClient.h"
#include "arDataClient.h"
#include "arDataType.h"
#include "arStructuredData.h"
#include "arTime.h"
#include "barrier_frames.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string out;
  int drawUs = 0;  // time spent drawing each frame
  int dataPort = 0;
  int barrierPort = 0;
  int frames = -1;
  int bonded = -1;
  bool companionOnly = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--host")
      host = argv[i + 1];
    else if (key == "--data")
      dataPort = std::atoi(argv[i + 1]);
    else if (key == "--barrier")
      barrierPort = std::atoi(argv[i + 1]);
    else if (key == "--out")
      out = argv[i + 1];
    else if (key == "--draw-us")
      drawUs = std::atoi(argv[i + 1]);
    else if (key == "--frames")
      frames = std::atoi(argv[i + 1]);
    else if (key == "--bonded")
      bonded = std::atoi(argv[i + 1]);
    else if (key == "--companion-only")
      companionOnly = std::string(argv[i + 1]) == "1";
  }
  FILE* f = out.empty() ? nullptr : std::fopen(out.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "barrier_slave_helper: cannot write --out file\n");
    return 2;
  }
  arDataClient companion("slave");
  companion.smallPacketOptimize(true);
  int tries = 0;
  while (!companion.dialUp(host.c_str(), dataPort)) {
    if (++tries == 5) {
      std::fprintf(stderr, "barrier_slave_helper: no data server\n");
      return 2;
    }
    std::fprintf(stderr, "barrier_slave_helper: data server set-up failed, retrying\n");
  }
  std::printf("id %d\n", companion.getSocketIDRemote());
  std::fflush(stdout);
  if (companionOnly) {
    // Only watches whether the companion connection gets switched on.
    char* buffer = new char[256];
    int size = 256;
    while (companion.getData(buffer, size)) {
      std::printf("frame\n");
      std::fflush(stdout);
    }
    delete[] buffer;
    return 0;
  }
  arBarrierClient barrier;
  barrier.setServerAddress(host, barrierPort);
  barrier.setBondedSocketID(bonded >= 0 ? bonded : companion.getSocketIDRemote());
  barrier.start();
  arSleepBackoff wait(5, 20, 1.2f);
  while (!barrier.checkActivation()) {
    if (!barrier.checkConnection() || !barrier.requestActivation()) wait.sleep();
  }
  std::printf("activated\n");
  std::fflush(stdout);

  arStructuredData record(companion.getDictionary(), "frame");
  const int numberField = record.getDataFieldIndex("number");
  char* buffer = new char[256];
  int size = 256;
  int done = 0;
  while ((frames < 0 || done < frames) && companion.getData(buffer, size)) {
    const int k =
        record.unpack(buffer, ar_rawDataGetSize(buffer)) ? record.getDataInt(numberField) : -1;
    if (drawUs > 0) ar_usleep(drawUs);
    const int64_t arrival = monotonicNs();
    barrier.sync();
    const int64_t release = monotonicNs();
    std::fprintf(f, "%d %lld %lld\n", k, (long long)arrival, (long long)release);
    ++done;
  }
  std::fclose(f);
  delete[] buffer;
  barrier.stop();
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
