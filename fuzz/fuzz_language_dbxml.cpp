// Fuzz target: arbitrary bytes as a node database's text (tagged) file, read whole, attached
// and merged into a database that already holds a node. The file lives in memory only.
#include <cstdint>
#include <string>

#include "arDatabase.h"
#include "arLogStream.h"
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
  if (size > 65536) return 0;
  static bool quiet = (ar_log().setLogLevel(getenv("FUZZ_VERBOSE") != nullptr ? 5 : 0), true);
  (void)quiet;
  fuzz::MemFile file(data, size);
  if (!file.ok()) return 0;
  FuzzDb db;
  db.readDatabaseXML(file.path(), "");
  arDatabaseNode* n = db.newNode(db.getRoot(), "name", "below");
  db.attachXML(n != nullptr ? n : db.getRoot(), file.path(), "");
  db.mergeXML(db.getRoot(), file.path(), "");
  return 0;
}
