// Fuzz target: arbitrary bytes as a batch of graphics records from a peer, and
// the same bytes as one packed record, applied to a graphics database.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arGraphicsDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Records lend out pointers into the buffer: keep it aligned as a received one is.
  std::vector<uint64_t> storage(size / 8 + 1);
  char* buf = reinterpret_cast<char*>(storage.data());
  if (size > 0) memcpy(buf, data, size);
  arGraphicsDatabase db;
  db.handleDataQueue(buf, static_cast<int>(size));
  if (size > 0) memcpy(buf, data, size);
  db.alterRaw(buf, static_cast<int>(size));
  return 0;
}
