// The graphics database's files: the texture cache over generated JPEG and
// PPM files, the texture font and bump maps.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arBumpMap.h"
#include "arTexture.h"
#include "scene_records.h"

namespace {

// A 2x2 image of one colour, written in the format of the name's extension.
void writeImage(const std::string& file, unsigned char red) {
  arTexture t;
  // Only red varies, so a test can tell from the first byte of a loaded texture which file it came
  // from. A failing ASSERT leaves just this helper, not the test that called it.
  ASSERT_TRUE(t.fillColor(2, 2, char(red), 0, 0));
  ASSERT_TRUE(file.size() > 4 && file.substr(file.size() - 4) == ".ppm" ? t.writePPM(file)
                                                                        : t.writeJPEG(file));
}

// Counts every occurrence of the text, not only those at the start of a line, so a distinctive
// part of a message is enough.
int missingLines(const LogCapture& log, const std::string& prefix) {
  const std::string text = log.text();
  int n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
  return n;
}

// Runs the test inside dir, so that the current-directory entry sees its files.
class InDir {
 public:
  // getcwd(nullptr, 0) allocates the buffer it returns, which the destructor frees after changing
  // back.
  explicit InDir(const std::string& dir) : _old(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDir() {
    EXPECT_EQ(chdir(_old), 0);
    free(_old);
  }

 private:
  char* _old;
};

}  // namespace

// Each image lies in just one place: wood.jpg in the bundle, here.ppm in the current directory,
// stone.ppm in tex and gone.jpg nowhere. Finding each with its own red value covers every step of
// the search.
TEST(GraphicsDatabaseTexturesTest, SearchesTheBundleThenTheDirectories) {
  ScratchDir dir("g3_textures");
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(system(("mkdir -p " + dir.path() + "/bundle/set " + dir.path() + "/tex").c_str()), 0);
  writeImage(dir.path() + "/bundle/set/wood.jpg", 200);
  writeImage(dir.path() + "/tex/stone.ppm", 100);
  writeImage(dir.path() + "/here.ppm", 50);
  // Declared after dir and so destroyed before it: the process has left the scratch directory by
  // the time ScratchDir's destructor runs.
  InDir in(dir.path());

  SceneDb db;
  // The "NULL" entry stands for the current directory, which shows up in the list of tried files
  // as the bare name gone.jpg.
  db.setTexturePath("NULL;tex");
  // The bundle has two roots, and "set" is appended to each. The first doesn't exist, so wood.jpg
  // is found only if the search goes on to the second.
  db.addDataBundlePathMap("pack", dir.path() + "/nowhere;" + dir.path() + "/bundle");
  db.setDataBundlePath("pack", "set");
  struct Case {
    const char* name;
    int red;  // -1: the blue stand-in
  };
  const Case cases[] = {{"wood.jpg", 200}, {"stone.ppm", 100}, {"here.ppm", 50}, {"gone.jpg", -1}};
  LogCapture log;
  for (const Case& c : cases) {
    int key = -1;
    arTexture* t = db.addTexture(c.name, &key);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getTextureFunc(), GL_MODULATE) << c.name;
    ASSERT_NE(t->getPixels(), nullptr) << c.name;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t->getPixels());
    // A missing image still yields a usable texture, one blue pixel, rather than null.
    if (c.red < 0) {
      EXPECT_EQ(t->getWidth(), 1);
      EXPECT_EQ(p[2], 255) << c.name;
    } else {
      // JPEG is lossy, so wood.jpg may come back slightly off the 200 it was written with.
      EXPECT_NEAR(p[0], c.red, 6) << c.name;
    }
    t->unref();
  }
  const std::string bundle =
      dir.path() + "/nowhere/set/gone.jpg " + dir.path() + "/bundle/set/gone.jpg ";
  EXPECT_TRUE(log.has("arGraphicsDatabase: no image file 'gone.jpg'. Tried " + bundle +
                      "gone.jpg tex/gone.jpg .\n"))
      << log.text();
  // A second missing file brings no second message: the count stays at 1 for this database.
  int key = -1;
  db.addTexture("also-gone.jpg", &key)->unref();
  EXPECT_EQ(missingLines(log, "no image file"), 1);
}

TEST(GraphicsDatabaseTexturesTest, CacheKeepsOneTexturePerNameUntilReset) {
  ScratchDir dir("g3_cache");
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.path() + "/a.ppm";
  writeImage(file, 10);
  SceneDb db;
  int key = -1;
  arTexture* first = db.addTexture(file, &key);
  // A repeated name returns the same object with one more reference, so each addTexture() call
  // needs its own unref().
  arTexture* second = db.addTexture(file, &key);
  EXPECT_EQ(first, second);
  first->unref();
  second->unref();
  // Reading first after both unref() calls is valid only because the cache still holds it.
  EXPECT_EQ(first->getRef(), 1);  // the cache's own reference
  EXPECT_EQ(db.cachedTextures(), 1u);

  {
    LogCapture log;
    arTexture* empty = db.addTexture("", &key);
    EXPECT_EQ(log.text(), "kvh ERROR: arGraphicsDatabase ignoring empty filename for texture.\n");
    EXPECT_EQ(empty->getPixels(), nullptr);
    // The empty name is cached like any other, as a texture without pixels, which is why the cache
    // then counts 2 entries.
    EXPECT_EQ(db.addTexture("", &key), empty);
    empty->unref();
    empty->unref();
  }
  EXPECT_EQ(db.cachedTextures(), 2u);

  // After a reset the file is read again: a changed file shows.
  writeImage(file, 240);
  db.reset();
  EXPECT_EQ(db.cachedTextures(), 0u);
  arTexture* again = db.addTexture(file, &key);
  EXPECT_NEAR(static_cast<unsigned char>(again->getPixels()[0]), 240, 2);
  again->unref();

  // The server reads nothing.
  SceneDb server;
  // On a server, textures and the font still come back as objects, but without pixels, even though
  // the file exists.
  server.setServer(true);
  arTexture* none = server.addTexture(file, &key);
  EXPECT_EQ(none->getPixels(), nullptr);
  none->unref();
  EXPECT_EQ(server.getTexFont()->getFontTexture().getPixels(), nullptr);
}

TEST(GraphicsDatabaseTexturesTest, TextureFontLoadsOnceFromItsDirectory) {
  {
    SceneDb db;
    db.loadAlphabet(std::string(AMBREL_SOURCE_DIR) + "/data/fonts");
    arTexFont* font = db.getTexFont();
    ASSERT_NE(font->getFontTexture().getPixels(), nullptr);
    // Comparing the pointer, not the pixels, shows that the second path caused no reload.
    const char* pixels = font->getFontTexture().getPixels();
    db.loadAlphabet("/nowhere");
    EXPECT_EQ(db.getTexFont()->getFontTexture().getPixels(), pixels);
  }
  SceneDb db;
  db.loadAlphabet("NULL");
  LogCapture log;
  // The missing path is reported here, when the font is first asked for. That attempt is final:
  // the valid directory given next neither loads the font nor adds a message.
  db.getTexFont();
  db.loadAlphabet(std::string(AMBREL_SOURCE_DIR) + "/data/fonts");
  db.getTexFont();
  EXPECT_EQ(log.text(), "kvh ERROR: arGraphicsDatabase: no path for texture font.\n");
  EXPECT_EQ(db.getTexFont()->getFontTexture().getPixels(), nullptr);
}

TEST(GraphicsDatabaseTexturesTest, BumpMaps) {
  float points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  int indices[3] = {0, 1, 2};
  float tex[6] = {0, 0, 1, 0, 0, 1};
  struct Case {
    const char* path;
    const char* line;
  };
  const Case cases[] = {
      {"", "arGraphicsDatabase: no PPM file 'bumps.ppm' in empty bump path.\n"},
      {"/nowhere", "arGraphicsDatabase: no PPM file 'bumps.ppm' in bump path.\n"},
  };
  // An empty path and one without the file differ only in their message. Both give a map with a
  // 1x1 image whose three tangent frames are still computed from the triangle.
  for (const Case& c : cases) {
    SceneDb db;
    db.setTexturePath(c.path);
    LogCapture log;
    arBumpMap* b = db.addBumpMap("bumps.ppm", 3, 3, points, indices, tex, 0.5f, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_EQ(b->getWidth(), 1);  // the stand-in image
    EXPECT_EQ(static_cast<arTexture*>(b)->getHeight(), 1);
    EXPECT_EQ(b->numTBN(), 3);
    // A second missing file adds no line to the log. The caller owns each returned map and deletes
    // it, unlike cached textures, which are released by unref().
    delete db.addBumpMap("other.ppm", 3, 3, points, indices, tex, 0.5f, nullptr);
    EXPECT_EQ(missingLines(log, "no PPM file"), 1);
    delete b;
  }

  ScratchDir dir("g3_bump");
  ASSERT_TRUE(dir.ok());
  writeImage(dir.path() + "/found.ppm", 90);
  SceneDb db;
  db.setTexturePath(dir.path());
  std::vector<arVector3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<int> i = {0, 1, 2};
  std::vector<arVector2> t = {{0, 0}, {1, 0}, {0, 1}};
  arBumpMap* found = db.addBumpMap("found.ppm", p, i, t, 1.0f, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getWidth(), 2);
  delete found;  // frees the arrays it was given (LeakSanitizer)

  LogCapture log;
  // Six indices against four texture coordinates: the file can be found, so the null result comes
  // from the mismatch alone.
  std::vector<int> six(6, 0);
  std::vector<arVector2> four(4);
  EXPECT_EQ(db.addBumpMap("found.ppm", p, six, four, 1.0f, nullptr), nullptr);
  EXPECT_EQ(log.text(),
            "kvh ERROR: addBumpMap() indices and texCoords must contain same number of "
            "entries.\n");
  LogCapture empty;
  delete db.addBumpMap("", 3, 3, points, indices, tex, 0.5f, nullptr);
  EXPECT_TRUE(empty.has("arGraphicsDatabase ignoring empty filename for PPM bump texture.\n"));
  // A long name is cut to 511 characters with the cutting function's message.
  LogCapture cut;
  delete db.addBumpMap(std::string(600, 'x'), 3, 3, points, indices, tex, 0.5f, nullptr);
  EXPECT_TRUE(cut.has("ar_stringToBuffer truncating '")) << cut.text();
  EXPECT_TRUE(cut.has("after 512 characters.")) << cut.text();
}
