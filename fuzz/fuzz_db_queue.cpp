// Fuzz target: arbitrary bytes as a record batch for a node database, and the
// same bytes as one packed record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arDatabase.h"

namespace {

class FuzzDb : public arDatabase {
 public:
  FuzzDb() {
    _lang = &_ownLang;
    _initDatabaseLanguage();
  }
  ~FuzzDb() override { reset(); }

 private:
  arDatabaseLanguage _ownLang;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Records lend out pointers into the buffer: keep it aligned as a received one is.
  std::vector<uint64_t> storage(size / 8 + 1);
  char* buf = reinterpret_cast<char*>(storage.data());
  if (size > 0) memcpy(buf, data, size);
  FuzzDb db;
  db.handleDataQueue(buf, static_cast<int>(size));
  if (size > 0) memcpy(buf, data, size);
  db.alterRaw(buf, static_cast<int>(size));
  return 0;
}
