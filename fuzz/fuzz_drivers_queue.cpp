// Feeds arbitrary bytes as a packed "input" record, copied and parsed in place, to the reader that
// appends a record's events to an event queue; a queue that took the record must write back.
#include <cstdint>
#include <vector>

#include "arInputEventQueue.h"
#include "arInputLanguage.h"
#include "arInputRecord.h"
#include "arLogStream.h"
#include "arStructuredData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static arInputLanguage* lang = [] {
    ar_log().setLogLevel(AR_LOG_SILENT);
    return new arInputLanguage;
  }();
  if (size > (1u << 20)) return 0;
  std::vector<char> buf(data, data + size);
  const int n = static_cast<int>(size);
  arStructuredData copy(lang->find("input"));
  arStructuredData borrowed(lang->find("input"));
  arStructuredData* records[2] = {nullptr, nullptr};
  if (copy.unpack(buf.empty() ? nullptr : buf.data(), n)) records[0] = &copy;
  if (borrowed.parse(buf.empty() ? nullptr : buf.data(), n)) records[1] = &borrowed;
  for (arStructuredData* r : records) {
    if (!r) continue;
    arInputEventQueue q;
    ar_setEventQueueFromStructuredData(&q, r);
    // A signature covers at most the bound on indices or the record's number of events.
    const unsigned events = unsigned(r->getDataDimension("types"));
    const unsigned limit = events > 65536 ? events : 65536;
    if (q.getButtonSignature() > limit || q.getAxisSignature() > limit ||
        q.getMatrixSignature() > limit)
      __builtin_trap();
    arStructuredData out(lang->find("input"));
    if (!ar_saveEventQueueToStructuredData(&q, &out)) __builtin_trap();
    while (!q.empty()) q.popNextEvent();
  }
  return 0;
}
