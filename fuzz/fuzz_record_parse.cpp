// Drives the record parser with arbitrary bytes: as a local and as a
// big-endian binary record, and as tagged text.
#include <cstdint>
#include <string>
#include <vector>

#include "arLogStream.h"
#include "arStructuredDataParser.h"
#include "arTextStream.h"
#include "fuzz_support.h"

namespace {
struct Language {
  arDataTemplate a{"a"}, b{"b"}, c{"config"};
  arTemplateDictionary dict;
  arStructuredDataParser* parser;
  Language() {
    a.add("s", AR_CHAR);
    a.add("i", AR_INT);
    a.add("l", AR_LONG);
    a.add("f", AR_FLOAT);
    a.add("d", AR_DOUBLE);
    a.add("q", AR_INT64);
    b.add("v", AR_FLOAT);
    c.add("keys", AR_CHAR);
    dict.add(&a);
    dict.add(&b);
    dict.add(&c);
    parser = new arStructuredDataParser(&dict);
    // The parser's complaints about each bad record would fill the log.
    fuzz::quietstderr();
    fuzz::quietstdout();
    if (getenv("FUZZ_VERBOSE") == nullptr) ar_log().setLogLevel(AR_LOG_SILENT);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static Language lang;
  arStructuredDataParser* p = lang.parser;
  std::vector<char> buf(data, data + size);
  char* at = buf.empty() ? nullptr : buf.data();
  const int n = static_cast<int>(size);
  int recordSize = 0;
  if (arStructuredData* r = p->parse(at, recordSize, n)) p->recycle(r);
  arStreamConfig big;
  big.endian = 1;
  if (arStructuredData* r = p->parse(at, recordSize, n, big)) p->recycle(r);
  arStringTextStream text(std::string(buf.begin(), buf.end()));
  for (int k = 0; k < 4; ++k) {
    arStructuredData* r = p->parse(&text);
    if (!r) break;
    p->recycle(r);
  }
  return 0;
}
