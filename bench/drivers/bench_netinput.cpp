// End-to-end latency of a network input source: from the service's send of one button record to
// the node's state change, found through an in-process kvhserver; beside it the raw loopback TCP
// ping-pong of the same record size (read its half against the one-way figure).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "../language/raw_pingpong.h"
#include "arDataServer.h"
#include "arInputLanguage.h"
#include "arInputNode.h"
#include "arInputSink.h"
#include "arInputSource.h"
#include "arKVHClient.h"
#include "arKVHServer.h"
#include "arKorvalConfig.h"
#include "arLogStream.h"
#include "arNetInputSource.h"
#include "arStructuredData.h"

namespace {

// Stands at the end of a driver's send path: each record the driver builds is passed straight to
// the data server, on the thread that called the driver.
class Forward : public arInputSink {
 public:
  explicit Forward(arDataServer& server) : _server(server) {}
  void receiveData(int, arStructuredData* record) override {
    size = record->size();
    _server.sendData(record);
  }
  // Size of the latest record received. It stays 0 until the driver has sent something.
  int size = 0;

 private:
  arDataServer& _server;
};

// Sends one button through a driver with the same 8-button signature as the latency case, so the
// ping-pong moves records of equal size. The server here is never told to listen; it is only there
// because Forward needs one.
int recordSize() {
  arInputLanguage language;
  arGenericDriver driver;
  arDataServer unused(1000);
  Forward forward(unused);
  driver._setInputSink(0, &forward);
  driver.setSignature(8, 0, 0);
  driver.sendButton(0, 1);
  return forward.size;
}

void BM_NetInputSendToState(benchmark::State& state) {
  ar_log().setLogLevel(AR_LOG_ERROR);
  // Must be a writable array, since mkdtemp replaces the X's in place.
  char folder[] = "/tmp/bench_netinput.XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  // Set before the config and the clients are made, so whatever reads these variables later in the
  // process finds the scratch folder.
  setenv("KVH_CONF", folder, 1);
  setenv("KVH_LOGIN", folder, 1);
  arKorvalConfig config;
  config.setComputerName("bench");
  config.addInterface("internet", "127.0.0.1", "255.0.0.0");
  config.setPortBlock(30000 + int(std::random_device{}() % 20000), 50);
  config.write();
  arKVHServer server("central");
  int port = -1;
  // A random port from 20000 to 48999 may be taken, so up to 50 are tried; port stays -1 if none
  // starts.
  for (int attempt = 0; attempt < 50 && port < 0; ++attempt) {
    const int p = 20000 + int(std::random_device{}() % 29000);
    if (server.start("127.0.0.1", p)) port = p;
  }
  arKVHClient provider, consumer;
  provider._takeConfig();
  consumer._takeConfig();
  provider.setServerLocation("127.0.0.1", port);
  consumer.setServerLocation("127.0.0.1", port);
  if (port < 0 || !provider._connect() || !provider._setLabel("service") || !consumer._connect() ||
      !consumer._setLabel("viewer")) {
    state.SkipWithError("no kvhserver");
    return;
  }
  const std::string name = provider.createComplexServiceName("KVH_INPUT0");
  int servicePort = 0;
  arInputLanguage language;
  arDataServer data(1000);
  data.setInterface("127.0.0.1");
  bool listening = provider.registerService(name, "input", 1, &servicePort);
  // When the assigned port cannot be bound, requestNewPorts fetches another into servicePort for
  // the next attempt.
  for (int attempt = 0; listening && attempt < 20; ++attempt) {
    if (data.setPort(servicePort) && data.beginListening(language.getDictionary())) break;
    listening = provider.requestNewPorts(name, "input", 1, &servicePort);
  }
  if (!listening || !provider.confirmPorts(name, "input", 1, &servicePort)) {
    state.SkipWithError("no service");
    return;
  }
  // The accept waits for the node's source to connect, which happens from this thread, so it needs
  // a thread of its own. The join below holds back the first send until the connection has been
  // accepted.
  std::thread accept([&data] { data.acceptConnection(); });
  arInputNode node;
  auto* source = new arNetInputSource;
  node.addInputSource(source, true);
  node.init(consumer);
  node.start();
  accept.join();
  arGenericDriver driver;
  Forward forward(data);
  driver._setInputSink(0, &forward);
  driver.setSignature(8, 0, 0);
  int value = 1;
  // This untimed round trip leaves the whole path running before the measurement starts.
  driver.sendButton(0, value);
  while (node.getButton(0) != value) std::this_thread::yield();
  for (auto _ : state) {
    // Each value differs from the one before it (999999, 1000000, then 1), so the wait below
    // cannot be satisfied by the previous event's state.
    value = value == 1000000 ? 1 : value + 1;
    driver.sendButton(0, value);
    while (node.getButton(0) != value) std::this_thread::yield();
  }
  node.stop();
  server.stop();
}

}  // namespace

// Wall-clock time is used because part of the latency is spent in other threads.
BENCHMARK(BM_NetInputSendToState)->UseRealTime();
// recordSize() runs while this registration is initialised, before main.
BENCHMARK(BM_PingPongRaw)->Arg(recordSize())->UseRealTime();
