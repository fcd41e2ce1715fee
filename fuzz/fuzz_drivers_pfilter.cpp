// Loads arbitrary program text into a PForth filter, as a device configuration hands it over, and
// passes a fixed batch of button, axis and matrix events through it twice. The parameter words
// read a standalone client's store. Step bounds on the load and the handlers keep each run short;
// output and the log are silenced.
#include <cstdint>
#include <iostream>
#include <string>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arPForthDatabaseVocabulary.h"
#include "arPForthFilter.h"

namespace {
struct Setup {
  arKVHClient client;
  Setup() {
    ar_log().setLogLevel(AR_LOG_SILENT);
    // A stream without a buffer is bad, so every write to it is skipped at once.
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
    client.setAttribute("NULL", "KVH_MOTIONSTAR", "IIR_filter_weights", "0.5/0.25/0");
    client.setAttribute("NULL", "KVH_TEST", "values", "1/2/3/4");
    client.setAttribute("NULL", "KVH_TEST", "name", "text");
    ar_PForthSetKVHClient(&client);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    // Programs with a large data space are only compiled: each run would allocate and clear it
    // again (the compiler's own target covers them further).
    arFilteringPForth probe;
    if (!probe.compileProgram(text) || probe.dataspaceSize() > 1024) return 0;
  }
  arPForthFilter filter(0);
  filter.setHandlerStepLimit(2000);
  filter.setLoadStepLimit(2000);
  filter.loadProgram(text);
  arInputState state;
  state.setSignature(4, 2, 2, false);
  arMatrix4 moved;
  moved.v[12] = 0.5f;
  moved.v[13] = -1.f;
  moved.v[14] = 2.f;
  for (int pass = 0; pass < 2; ++pass) {
    arInputEventQueue queue;
    queue.appendEvent(arButtonEvent(0, 1));
    queue.appendEvent(arButtonEvent(3, 0));
    queue.appendEvent(arAxisEvent(0, 0.25f));
    queue.appendEvent(arAxisEvent(1, -1.f));
    queue.appendEvent(arMatrixEvent(0, moved));
    queue.appendEvent(arMatrixEvent(1, arMatrix4()));
    filter.filter(&queue, &state);
  }
  return 0;
}
