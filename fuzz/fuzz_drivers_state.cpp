// Feeds arbitrary bytes as a packed "input" record, copied and parsed in place, to the reader that
// resizes an input state from a record and applies its events; the state stays within the bound
// on element indices and writes back.
#include <cstdint>
#include <vector>

#include "arInputLanguage.h"
#include "arInputRecord.h"
#include "arInputState.h"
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
    arInputState s;
    s.addInputDevice(2, 1, 1);
    ar_setInputStateFromStructuredData(&s, r);
    if (s.getNumberButtons() > 65536 || s.getNumberAxes() > 65536 || s.getNumberMatrices() > 65536)
      __builtin_trap();
    s.remapInputDevice(0, 1, 2, 0);
    arStructuredData out(lang->find("input"));
    if (!ar_saveInputStateToStructuredData(&s, &out)) __builtin_trap();
  }
  return 0;
}
