// Texture and bump-map nodes: file textures shared through the cache, local
// textures carried in records, pixel fields that fall short, and the dumps.
#include "arTextureNode.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>

#include "../language/log_capture.h"
#include "arBumpMapNode.h"
#include "arTexture.h"
#include "scene_records.h"

namespace {

arStructuredData localRecord(SceneDb& db, int id, int width, int height, int alpha, int bytes) {
  arStructuredData r = sceneRecord(db, "texture", id);
  r.dataInString("file", "");
  r.dataIn("alpha", &alpha, AR_INT, 1);
  r.dataIn("width", &width, AR_INT, 1);
  r.dataIn("height", &height, AR_INT, 1);
  std::vector<char> pixels(size_t(bytes), char(7));
  if (bytes > 0) r.dataIn("pixels", pixels.data(), AR_CHAR, bytes);
  return r;
}

arStructuredData fileRecord(SceneDb& db, int id, const std::string& name) {
  arStructuredData r = sceneRecord(db, "texture", id);
  r.dataInString("file", name);
  const int alpha = -1;
  r.dataIn("alpha", &alpha, AR_INT, 1);
  return r;
}

}  // namespace

TEST(TextureNodeTest, FileTexturesAreSharedAndLocalOnesPrivate) {
  SceneDb db;
  db.setServer(true);
  arTextureNode* a = db.add<arTextureNode>("texture");
  arTextureNode* b = db.add<arTextureNode>("texture");
  EXPECT_EQ(a->getTexture(), nullptr);
  EXPECT_TRUE(a->isLocal());
  arStructuredData fa = fileRecord(db, a->getID(), "wood.jpg");
  arStructuredData fb = fileRecord(db, b->getID(), "wood.jpg");
  ASSERT_NE(db.alter(&fa), nullptr);
  ASSERT_NE(db.alter(&fb), nullptr);
  arTexture* shared = a->getTexture();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(b->getTexture(), shared);
  EXPECT_FALSE(a->isLocal());
  EXPECT_EQ(shared->getRef(), 3);  // the cache and both nodes

  // A local record after the file one lets the shared texture go.
  arStructuredData local = localRecord(db, a->getID(), 2, 2, 1, 16);
  ASSERT_NE(db.alter(&local), nullptr);
  arTexture* own = a->getTexture();
  ASSERT_NE(own, shared);
  EXPECT_EQ(shared->getRef(), 2);
  EXPECT_TRUE(a->isLocal());
  EXPECT_EQ(own->getTextureFunc(), GL_MODULATE);
  EXPECT_TRUE(own->hasAlpha());
  std::unique_ptr<arStructuredData> dump(a->dumpData());
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataString("file"), "");
  EXPECT_EQ(dump->getDataInt("width"), 2);
  EXPECT_EQ(dump->getDataInt("height"), 2);
  EXPECT_EQ(dump->getDataDimension("pixels"), 16);

  // A second local record refills the same object.
  arStructuredData rgb = localRecord(db, a->getID(), 1, 2, 0, 6);
  ASSERT_NE(db.alter(&rgb), nullptr);
  EXPECT_EQ(a->getTexture(), own);
  EXPECT_EQ(own->getWidth(), 1);
  EXPECT_FALSE(own->hasAlpha());

  // An empty name on an attached node: the fill fails and the node ends local,
  // the shared texture giving way to an empty one of its own.
  {
    LogCapture log;
    b->setFileName("");
    EXPECT_TRUE(log.has("arTexture::fill(): nonpositive dimension or NULL pointer.")) << log.text();
  }
  EXPECT_TRUE(b->isLocal());
  EXPECT_NE(b->getTexture(), shared);
  EXPECT_EQ(shared->getRef(), 1);
  std::unique_ptr<arStructuredData> empty(b->dumpData());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getDataInt("width"), 0);
  EXPECT_EQ(empty->getDataDimension("pixels"), 0);

  // A file-texture dump names the file and carries no size.
  arTextureNode* c = db.add<arTextureNode>("texture");
  c->setFileName("stone.ppm");
  std::unique_ptr<arStructuredData> named(c->dumpData());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->getDataString("file"), "stone.ppm");
  EXPECT_EQ(named->getDataDimension("width"), 0);
  EXPECT_EQ(named->getDataDimension("pixels"), 0);
}

TEST(TextureNodeTest, BadLocalRecordsAreRefusedWithoutReadingPastThePixels) {
  struct Case {
    const char* what;
    int width, height, alpha, bytes;
    const char* line;
  };
  const Case cases[] = {
      {"RGB 2x2 with 11 bytes", 2, 2, 0, 11,
       "arTextureNode: pixel field holds 11 bytes, 2 x 2 needs 12.\n"},
      {"RGBA 2x2 with 15 bytes", 2, 2, 1, 15,
       "arTextureNode: pixel field holds 15 bytes, 2 x 2 needs 16.\n"},
      {"sides of 65536", 65536, 65536, 1, 16, "exceeds 16384 pixels a side"},
      {"negative width", -2, 2, 0, 12, "nonpositive dimension"},
      {"no pixels", 2, 2, 0, 0, "nonpositive dimension or NULL pointer"},
  };
  for (const Case& c : cases) {
    SceneDb db;
    arTextureNode* n = db.add<arTextureNode>("texture");
    arStructuredData good = localRecord(db, n->getID(), 1, 1, 0, 3);
    ASSERT_NE(db.alter(&good), nullptr);
    arTexture* before = n->getTexture();
    arStructuredData r = localRecord(db, n->getID(), c.width, c.height, c.alpha, c.bytes);
    LogCapture log;
    EXPECT_NE(db.alter(&r), nullptr) << c.what;
    EXPECT_TRUE(log.has(c.line)) << c.what << ": " << log.text();
    // The node's own texture keeps its image.
    EXPECT_EQ(n->getTexture(), before) << c.what;
    EXPECT_EQ(before->getWidth(), 1) << c.what;
    // The dump describes what the texture holds, never the refused size.
    std::unique_ptr<arStructuredData> dump(n->dumpData());
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->getDataInt("width"), 1) << c.what;
    EXPECT_EQ(dump->getDataDimension("pixels"), 3) << c.what;
  }
}

TEST(TextureNodeTest, BumpMapNodeAcceptsAnyRecordAndDumpsItsBuffer) {
  SceneDb db;
  arBumpMapNode* n = db.add<arBumpMapNode>("bump map");
  arStructuredData other = sceneRecord(db, "blend", n->getID());
  EXPECT_NE(db.alter(&other), nullptr);
  std::unique_ptr<arStructuredData> dump(n->dumpData());
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataString("file"), "");
  EXPECT_EQ(dump->getDataDimension("height"), 0);
  EXPECT_EQ(dump->getDataDimension("tangents"), 0);
}
