// Fuzz target: arbitrary bytes as a batch of graphics records from a peer, and
// the same bytes as one packed record, applied to a graphics database, which
// is then drawn (in an offscreen context made once, when there is one) and
// picked from. The database acts as a server, so no image file named by a
// record is read, and the plug-in search path is unset, so no library loads.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arGraphicsDatabase.h"
#include "arGraphicsPluginNode.h"
#include "arStringUtilities.h"
#ifdef FUZZ_DRAW_OFFSCREEN
#include <GL/gl.h>

#include "tovka_glctx.h"
#endif

namespace {

class ServerDatabase : public arGraphicsDatabase {
 public:
  ServerDatabase() { _server = true; }
};

bool haveContext() {
#ifdef FUZZ_DRAW_OFFSCREEN
  static const bool made = glctx_make(16, 16);
  return made;
#else
  return false;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Records lend out pointers into the buffer: keep it aligned as a received one is.
  std::vector<uint64_t> storage(size / 8 + 1);
  char* buf = reinterpret_cast<char*>(storage.data());
  if (size > 0) memcpy(buf, data, size);
  arGraphicsPluginNode::setSharedLibSearchPath("");
  ServerDatabase db;
  db.handleDataQueue(buf, static_cast<int>(size));
  if (size > 0) memcpy(buf, data, size);
  db.alterRaw(buf, static_cast<int>(size));
  if (haveContext()) {
#ifdef FUZZ_DRAW_OFFSCREEN
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
#endif
    db.draw(nullptr);
  }
  const arRay down(arVector3(0, 0, 10), arVector3(0, 0, -1));
  std::list<arDatabaseNode*> held = db.intersect(arBoundingSphere(arVector3(0, 0, 0), 100), true);
  ar_unrefNodeList(held);
  (void)db.intersect(down);
  delete db.intersectList(down);
  (void)db.intersectGeometry(down, -1);
  return 0;
}
