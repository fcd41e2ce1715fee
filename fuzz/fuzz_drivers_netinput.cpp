// Feeds arbitrary bytes, as a record read from a remote input service, to the network input
// source inside an input node: the source reconfigures the node's device and delivers, or drops
// the record; its counts stay within what a device may hold.
#include <cstdint>
#include <vector>

#include "arInputNode.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arNetInputSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static arKVHClient* client = [] {
    ar_log().setLogLevel(AR_LOG_SILENT);
    return new arKVHClient;
  }();
  if (size > (1u << 20)) return 0;
  std::vector<char> bytes(data, data + size);
  arInputNode node;
  arNetInputSource source;
  node.addInputSource(&source, false);
  if (!node.init(*client)) __builtin_trap();
  // The same record twice: the second time the signature is already the source's.
  for (int pass = 0; pass < 2; ++pass) {
    source._handleRecord(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
    for (int n : {source.getNumberButtons(), source.getNumberAxes(), source.getNumberMatrices()})
      if (n < 0 || n > arInputSource::maxElements) __builtin_trap();
    if (node.getNumberButtons() > 65536 || node.getNumberAxes() > 65536 ||
        node.getNumberMatrices() > 65536)
      __builtin_trap();
  }
  return 0;
}
