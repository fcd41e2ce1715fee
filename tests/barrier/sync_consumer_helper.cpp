// A consumer process for the synchronized data tests: joins the cluster of the test's central
// server, consumes the toy database's stream frame by frame until its state holds "done", then
// prints its state as "key value" lines, "duplicates N" and "end".
// Usage: sync_consumer_helper --port PORT --label LABEL [--frame-us N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arKVHClient.h"
#include "arSyncDataClient.h"
#include "arTime.h"
#include "toy_db.h"

int main(int argc, char** argv) {
  int port = 0;
  int frameUs = 1000;
  std::string label = "consumer";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--port")
      port = std::atoi(argv[i + 1]);
    else if (key == "--label")
      label = argv[i + 1];
    else if (key == "--frame-us")
      frameUs = std::atoi(argv[i + 1]);
  }
  arKVHClient kvh;
  kvh._takeConfig();
  kvh.setServerLocation("127.0.0.1", port);
  if (!kvh._connect() || !kvh._setLabel(label)) {
    std::fprintf(stderr, "sync_consumer_helper: no central server on port %d\n", port);
    return 2;
  }
  ToyDb db;
  arSyncDataClient client;
  bindToTestService(client, db);
  client.setConnectionCallback(ToyDb::onDictionary);
  client.setConsumptionCallback(ToyDb::onBatch);
  client.setNullCallback(ToyDb::onNull);
  client.setDisconnectCallback(ToyDb::onDisconnect);
  if (!client.init(kvh) || !client.start()) {
    return 2;
  }
  bool announced = false;
  while (!db.has("done")) {
    client.consume();
    if (!announced && db.batches() > 0) {
      announced = true;
      std::printf("consuming\n");
      std::fflush(stdout);
    }
    ar_usleep(frameUs);
  }
  client.stop();
  for (const auto& kv : db.state()) std::printf("%s %d\n", kv.first.c_str(), kv.second);
  std::printf("duplicates %d\nend\n", db.duplicates());
  std::fflush(stdout);
  return 0;
}
