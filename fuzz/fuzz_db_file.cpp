// Fuzz target: arbitrary bytes as a binary node-database file, read whole,
// attached and merged into a database that already holds a node.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
  static const std::string path = "/tmp/fuzz_db_file_" + std::to_string(getpid()) + ".bin";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  FuzzDb db;
  db.readDatabase(path, "");
  arDatabaseNode* n = db.newNode(db.getRoot(), "name", "below");
  db.attach(n ? n : db.getRoot(), path, "");
  db.merge(db.getRoot(), path, "");
  unlink(path.c_str());
  return 0;
}
