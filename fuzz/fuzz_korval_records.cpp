// Fuzz target: arbitrary bytes as one cluster protocol record arriving at a client or at the
// central server: parsed with the protocol's dictionary, its tag read and every field looked at.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arKorvalOSLanguage.h"
#include "arStructuredDataParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static arKorvalOSLanguage l;
  if (size > (1u << 20)) return 0;
  std::vector<char> buffer(data, data + size);
  arStructuredDataParser parser(l.getDictionary());
  int recordSize = 0;
  arStructuredData* r =
      buffer.empty() ? nullptr : parser.parse(buffer.data(), recordSize, static_cast<int>(size));
  if (!r) return 0;
  int tag = -1;
  r->dataOut(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  for (int i = 0; i < r->numberDataItems(); ++i) {
    if (r->getDataType(i) == AR_CHAR) {
      (void)r->getDataString(i);
    } else {
      const int n = r->getDataDimension(i);
      std::vector<int> ints(static_cast<size_t>(n > 0 ? n : 0));
      if (n > 0) r->dataOut(i, ints.data(), AR_INT, n);
    }
  }
  parser.pushIntoInternalTagged(r, tag);
  arStructuredData* back = nullptr;
  parser.getNextTaggedMessage(back, {tag}, -1, 0);
  if (back) parser.recycle(back);
  return 0;
}
