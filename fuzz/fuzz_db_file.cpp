// Fuzz target: arbitrary bytes as a binary node-database file, read whole,
// attached and merged into a database that already holds a node. The file lives in memory only.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "arDatabase.h"
#include "fuzz_support.h"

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
  fuzz::MemFile file(data, size);
  if (!file.ok()) return 0;
  const std::string& path = file.path();
  FuzzDb db;
  db.readDatabase(path, "");
  arDatabaseNode* n = db.newNode(db.getRoot(), "name", "below");
  db.attach(n ? n : db.getRoot(), path, "");
  db.merge(db.getRoot(), path, "");
  return 0;
}
