// A barrier client's reading of one record from its server: the echo, the release with its
// server send size, or a record it drops.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arBarrierProtocol.h"
#include "arLogStream.h"
#include "arTemplateDictionary.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static arBarrierTemplates templates;
  static arTemplateDictionary dictionary;
  static arBarrierRecords records;
  if (!records.built()) {
    // The record decoder's complaints about each bad record would fill the log.
    fuzz::quietstderr();
    fuzz::quietstdout();
    if (getenv("FUZZ_VERBOSE") == nullptr) ar_log().setLogLevel(AR_LOG_SILENT);
    templates.addTo(dictionary);
    records.build(&dictionary);
  }
  if (size > 1 << 20) return 0;
  const std::vector<char> record(data, data + size);
  int sendSize = 0;
  const arBarrierRecordKind kind =
      ar_barrierClientRecord(records, record.data(), int(record.size()), sendSize);
  if (kind == arBarrierRecordKind::release && sendSize < 0) __builtin_trap();
  return 0;
}
