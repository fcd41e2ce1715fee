// Fuzz target: arbitrary bytes as a batch of sound records from a server, and
// the same bytes as one packed record, applied to a sound database that then
// renders its tree.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arSoundDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Records lend out pointers into the buffer: keep it aligned as a received one is.
  std::vector<uint64_t> storage(size / 8 + 1);
  char* buf = reinterpret_cast<char*>(storage.data());
  if (size > 0) memcpy(buf, data, size);
  arSoundDatabase db;
  db.handleDataQueue(buf, static_cast<int>(size));
  if (size > 0) memcpy(buf, data, size);
  db.alterRaw(buf, static_cast<int>(size));
  db.render();
  return 0;
}
