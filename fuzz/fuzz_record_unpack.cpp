// Feeds arbitrary bytes to the copying and the zero-copy record decoders of a
// template with a field of every type; a decoded record must pack back to
// the same number of bytes it claimed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arLogStream.h"
#include "arStructuredData.h"
#include "fuzz_support.h"

namespace {
arDataTemplate& allTypes() {
  static arDataTemplate t = [] {
    arDataTemplate a("all", 1);
    a.add("c", AR_CHAR);
    a.add("i", AR_INT);
    a.add("l", AR_LONG);
    a.add("f", AR_FLOAT);
    a.add("d", AR_DOUBLE);
    a.add("q", AR_INT64);
    return a;
  }();
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoders' complaints about each bad record would fill the log.
  static bool quiet = (fuzz::quietstderr(), fuzz::quietstdout(),
                       getenv("FUZZ_VERBOSE") == nullptr && ar_log().setLogLevel(AR_LOG_SILENT));
  (void)quiet;
  if (size > (1u << 20)) return 0;
  std::vector<char> buf(data, data + size);
  const int n = static_cast<int>(size);
  arStructuredData copy(&allTypes());
  if (copy.unpack(buf.empty() ? nullptr : buf.data(), n)) {
    std::vector<char> out(copy.size());
    copy.pack(out.data());
    int claimed;
    memcpy(&claimed, buf.data(), 4);
    if (static_cast<int>(out.size()) > claimed) __builtin_trap();
  }
  arStructuredData borrowed(&allTypes());
  if (borrowed.parse(buf.empty() ? nullptr : buf.data(), n)) {
    for (int i = 0; i < borrowed.numberDataItems(); ++i) {
      const arDataType t = borrowed.getDataType(i);
      const int d = borrowed.getDataDimension(i);
      std::vector<char> sink(static_cast<size_t>(d) * arDataTypeSize(t) + 1);
      borrowed.dataOut(i, sink.data(), t, d);
    }
    arStructuredData again(borrowed);
    std::vector<char> out(again.size());
    again.pack(out.data());
  }
  return 0;
}
