// Socket and record transport costs on loopback, each beside the raw TCP
// baseline it should stay close to.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "arDataClient.h"
#include "arDataServer.h"
#include "arDataTemplate.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "raw_pingpong.h"

namespace {

// [SECTION] our sockets

struct SocketPair {
  arSocket listener{AR_LISTENING_SOCKET};
  arSocket a{AR_STANDARD_SOCKET};
  arSocket b{AR_STANDARD_SOCKET};
  // Connects a and b over loopback. Ports are drawn from 20000 to 49999, up to 200 times, because
  // a drawn port may already be in use.
  SocketPair() {
    std::mt19937 rng(std::random_device{}());
    int port = -1;
    for (int i = 0; i < 200 && port < 0; ++i) {
      const int p = 20000 + int(rng() % 30000);
      // Created anew on each try, since a failed bind or listen closes the listener below.
      listener.ar_create();
      if (listener.ar_bind("127.0.0.1", p) == 0 && listener.ar_listen(1) == 0)
        port = p;
      else
        listener.ar_close();
    }
    // The accept blocks, so it gets its own thread while this one connects; after the join b is
    // ready to use.
    std::thread t([this] { listener.ar_accept(&b); });
    a.ar_create();
    a.ar_connect("127.0.0.1", port);
    t.join();
    a.smallPacketOptimize(true);
    b.smallPacketOptimize(true);
  }
  ~SocketPair() {
    a.ar_close();
    b.ar_close();
    listener.ar_close();
  }
};

// One iteration sends n bytes from a, which the echo thread reads whole from b and writes back.
void BM_PingPongSafe(benchmark::State& state) {
  SocketPair p;
  const int n = int(state.range(0));
  std::thread echo([&] {
    std::vector<char> buf(static_cast<size_t>(n));
    while (p.b.ar_safeRead(buf.data(), n) && p.b.ar_safeWrite(buf.data(), n)) {
    }
  });
  std::vector<char> buf(static_cast<size_t>(n), 'x');
  for (auto _ : state) {
    p.a.ar_safeWrite(buf.data(), n);
    p.a.ar_safeRead(buf.data(), n);
  }
  // Has to come before the join: the echo thread sits in a read on b and leaves its loop only when
  // that read fails.
  p.a.ar_shutdown();
  echo.join();
  // Counts both directions: 128 bytes per iteration for n = 64.
  state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
}
// Wall time, because much of a round trip passes waiting for the other thread, which this thread's
// CPU time would leave out.
BENCHMARK(BM_PingPongSafe)->Arg(64)->UseRealTime();

BENCHMARK(BM_PingPongRaw)->Arg(64)->Arg(96)->UseRealTime();

void BM_BandwidthSafe(benchmark::State& state) {
  SocketPair p;
  const int n = 1 << 20;
  std::thread sink([&] {
    std::vector<char> buf(static_cast<size_t>(n));
    // The one-byte answer goes out only after the full 1 MiB has been read, so an iteration times
    // delivery and not just a copy into socket buffers.
    while (p.b.ar_safeRead(buf.data(), n) && p.b.ar_safeWrite(buf.data(), 1)) {
    }
  });
  std::vector<char> buf(static_cast<size_t>(n), 'x');
  for (auto _ : state) {
    p.a.ar_safeWrite(buf.data(), n);
    p.a.ar_safeRead(buf.data(), 1);
  }
  p.a.ar_shutdown();
  sink.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_BandwidthSafe)->UseRealTime();

BENCHMARK(BM_BandwidthRaw)->UseRealTime();

// [SECTION] records

void echoRecord(arStructuredData* data, void* server, arSocket* from) {
  // The server pointer is the one given to setConsumerObject; the record goes back to the socket
  // it came from.
  static_cast<arDataServer*>(server)->sendData(data, from);
}

// One record (96 bytes packed) to a record server and back through its
// consumer; compare with BM_PingPongRaw/96.
void BM_RecordRoundTrip(benchmark::State& state) {
  arDataTemplate t("pt");
  t.add("x", AR_INT);
  t.add("name", AR_CHAR);
  t.add("v", AR_DOUBLE);
  arTemplateDictionary dictionary;
  dictionary.add(&t);
  arDataServer server(1024);
  server.smallPacketOptimize(true);
  server.setInterface("127.0.0.1");
  server.setConsumerFunction(echoRecord);
  server.setConsumerObject(&server);
  std::mt19937 rng(std::random_device{}());
  int port = -1;
  for (int i = 0; i < 200 && port < 0; ++i) {
    const int p = 20000 + int(rng() % 30000);
    if (server.setPort(p) && server.beginListening(&dictionary)) port = p;
  }
  arDataClient client("bench");
  client.smallPacketOptimize(true);
  // Accepting runs beside the dial because both ends take part in making the connection.
  std::thread acceptor([&] { server.acceptConnection(); });
  const bool connected = client.dialUpFallThrough("127.0.0.1", port);
  acceptor.join();
  if (!connected) {
    state.SkipWithError("no connection");
    return;
  }
  // The template is looked up in the client's own dictionary, so this follows the connection.
  arStructuredData record(client.getDictionary()->find("pt"));
  int x[4] = {1, 2, 3, 4};
  double v[4] = {0.5, 1.5, 2.5, 3.5};
  record.dataIn("x", x, AR_INT, 4);
  record.dataInString("name", "benchmark");
  record.dataIn("v", v, AR_DOUBLE, 4);
  int capacity = 256;
  char* buf = new char[capacity];
  for (auto _ : state) {
    client.sendData(&record);
    client.getData(buf, capacity);
  }
  // Reported so that the raw size compared against, 96, can be checked if the fields change.
  state.counters["record_bytes"] = record.size();
  delete[] buf;
  client.closeConnection();
}
BENCHMARK(BM_RecordRoundTrip)->UseRealTime();

}  // namespace
