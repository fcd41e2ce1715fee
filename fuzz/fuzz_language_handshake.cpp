// Fuzz target: what a peer sends on a record connection: the handshake text with its keys,
// then length-prefixed records read until the stream ends, fed through a connected pair of
// loopback sockets. The input is written whole and the sending side shut, so every read ends.
#include <cstdint>
#include <random>
#include <string>

#include "arDataPoint.h"
#include "arLogStream.h"
#include "arSocket.h"

namespace {

struct Listener {
  arSocket sock{AR_LISTENING_SOCKET};
  int port = -1;
  Listener() {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 60000);
    for (int attempt = 0; attempt < 200 && port < 0; ++attempt) {
      const int p = pick(rng);
      if (sock.ar_create() < 0) break;
      sock.reuseAddress(true);
      if (sock.ar_bind("127.0.0.1", p) == 0 && sock.ar_listen(16) == 0)
        port = p;
      else
        sock.ar_close();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 32768) return 0;  // it must fit the socket buffers: nobody reads while we write
  static bool quiet = (ar_log().setLogLevel(getenv("FUZZ_VERBOSE") != nullptr ? 5 : 0), true);
  (void)quiet;
  static Listener listener;
  if (listener.port < 0) return 0;
  arSocket reader(AR_STANDARD_SOCKET), sender(AR_STANDARD_SOCKET);
  if (reader.ar_create() < 0 || reader.ar_connect("127.0.0.1", listener.port) < 0) return 0;
  if (listener.sock.ar_accept(&sender) < 0) return 0;
  if (size > 0 && !sender.ar_safeWrite((const char*)data, (int)size, 1e6)) return 0;
  sender.ar_shutdown();
  arDataPoint point(1024);
  point.setHandshakeTimeout(2e5);
  point.setMaxRecordSize(1 << 20);
  arStreamConfig remote = point.handshakeReceiveConnection(&reader, ar_getLocalStreamConfig());
  if (remote.valid) {
    char* dest = nullptr;
    char* trans = nullptr;
    int destSize = 0, transSize = 0, recordSize = 0;
    bool native = false;
    for (int k = 0; k < 64; k++) {
      if (!point.getDataCore(dest, destSize, trans, transSize, recordSize, native, &reader, remote))
        break;
    }
    delete[] dest;
    delete[] trans;
  }
  return 0;
}
