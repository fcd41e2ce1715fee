// The rendering-facing commands seen in pictures: each case draws the ten-particle
// fixture offscreen with the render tool after some commands and compares
// lit-pixel counts and brightness with a plain render, never exact images.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "textures.h"
#include "tovka_cmd_fixture.h"
#include "tovka_host.h"
#include "tovka_render.h"

namespace {

struct Picture {
  bool ok = false;
  long lit = 0;            // pixels with any component above 16
  double bright = 0;       // sum of the brightest component over all pixels
  long red = 0, blue = 0;  // lit pixels where that component clearly dominates
};

std::string tool() {
  return std::string(AMBREL_TEST_BIN_DIR) + "/tovkarender";
}
std::string data() {
  return std::string(AMBREL_TEST_DATA_DIR) + "/viewer/transcripts/cmd_ten.dat";
}

// Reads a binary PPM as the tool writes it (P6, maxval 255).
Picture readppm(const std::string& path) {
  Picture p;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return p;
  int w = 0, h = 0, maxval = 0;
  if (fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
      w <= 4096 && h <= 4096 && fgetc(f) != EOF) {
    std::vector<unsigned char> px((size_t)w * h * 3);
    if (fread(px.data(), 1, px.size(), f) == px.size()) {
      p.ok = true;
      for (size_t i = 0; i < px.size(); i += 3) {
        int r = px[i], g = px[i + 1], b = px[i + 2];
        int m = std::max(r, std::max(g, b));
        p.bright += m;
        if (m <= 16) continue;
        p.lit++;
        if (r > 2 * g && r > 2 * b) p.red++;
        if (b > 2 * r && b > 2 * g) p.blue++;
      }
    }
  }
  fclose(f);
  return p;
}

class CmdRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(tool().c_str(), X_OK) != 0) GTEST_SKIP() << "no render tool at " << tool();
    char tmpl[] = "/tmp/tovka_cmdrender_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    base = draw({});
    if (!base.ok) GTEST_SKIP() << "the render tool draws nothing here (no offscreen GL?)";
    ASSERT_GT(base.lit, 50);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  // Big points coloured by a fixed map, then the given commands.
  Picture draw(const std::vector<std::string>& cmds) {
    std::string out = dir + "/p" + std::to_string(n++) + ".ppm";
    std::vector<std::string> args = {tool(), "-q", "-s", "200x100", "-o", out, "-c", "psize 10000"};
    for (const std::string& c : cmds) args.insert(args.end(), {"-c", c});
    args.push_back(data());
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      return Picture{};
    return readppm(out);
  }
  std::string dir;
  Picture base;
  int n = 0;
};

TEST_F(CmdRender, ClipboxHidesAndOutlines) {
  const std::string half = "clipbox 0,5.5 -1,1 -1,1";
  Picture hidden = draw({half, "clipbox hide"});
  Picture outlined = draw({half});
  ASSERT_TRUE(hidden.ok && outlined.ok);
  EXPECT_LT(hidden.lit, base.lit * 2 / 3);  // half the particles, and the fainter half
  EXPECT_GT(hidden.lit, 0);
  EXPECT_GT(outlined.lit, hidden.lit);  // "on" also draws the box
  Picture off = draw({half, "clipbox off"});
  EXPECT_EQ(off.lit, base.lit);
}

TEST_F(CmdRender, SelectionsDecideWhatShows) {
  Picture only = draw({"only= mass 4-10"});
  Picture see = draw({"only= mass 1-3", "sel big = thresh", "see -big"});
  Picture none = draw({"only none"});
  Picture all = draw({"only none", "only all"});
  ASSERT_TRUE(only.ok && see.ok && none.ok && all.ok);
  EXPECT_LT(only.lit, base.lit);
  EXPECT_EQ(see.lit, only.lit);  // the same particles by another road
  EXPECT_EQ(none.lit, 0);
  EXPECT_EQ(all.lit, base.lit);

  Picture emph = draw({"sel big = all", "emph -f 3 big"});
  ASSERT_TRUE(emph.ok);
  EXPECT_GT(emph.lit, base.lit * 3 / 2);
  Picture thresh = draw({"thresh mass 6 10"});
  EXPECT_EQ(thresh.lit, draw({"only= mass 6-10"}).lit);
}

TEST_F(CmdRender, FadeAndBrightness) {
  Picture near = draw({"fade const 1"});
  Picture far = draw({"fade const 1000"});
  ASSERT_TRUE(near.ok && far.ok);
  EXPECT_GT(near.lit, far.lit);
  EXPECT_GT(near.bright, far.bright);

  Picture dim = draw({"setgamma -b 0.3"});
  ASSERT_TRUE(dim.ok);
  EXPECT_LT(dim.bright, base.bright * 0.6);
}

// Limits outside the renderer's tables are stored as given; drawing with them must stay inside
// the tables (the tool runs under the sanitizers in CI, so a stray index fails it).
TEST_F(CmdRender, PointLimitsOutsideTheTables) {
  for (const char* c :
       {"fast on 5 -3", "fast on 2 0", "fast off 5 -3", "ptsize 1e9 1e9", "ptsize -1 -1"}) {
    Picture p = draw({c});
    EXPECT_TRUE(p.ok) << c;
  }
}

TEST_F(CmdRender, ColourCommands) {
  Picture red = draw({"color const 1 0 0"});
  Picture blue = draw({"color const 0 0 1"});
  ASSERT_TRUE(red.ok && blue.ok);
  EXPECT_GT(red.red, red.lit / 2);
  EXPECT_EQ(red.blue, 0);
  EXPECT_GT(blue.blue, blue.lit / 2);
}

TEST_F(CmdRender, Boxes) {
  const std::string box = "add box -l 0 5,0,0 1,1,1";
  Picture on = draw({box, "boxes on"});
  Picture off = draw({box, "boxes off"});
  Picture only = draw({box, "boxes only"});
  ASSERT_TRUE(on.ok && off.ok && only.ok);
  EXPECT_EQ(off.lit, base.lit);
  EXPECT_GT(on.lit, off.lit);
  EXPECT_LT(only.lit, on.lit);  // the box without the particles
  EXPECT_GT(only.lit, 0);
}

// Textures need a filled texture table, which no data file can give yet: the
// table is filled directly and the set drawn in the test host's GL context.
class CmdTextures : public CmdFixture {
 protected:
  void SetUp() override {
    CmdFixture::SetUp();
    if (!testhost_glcontext()) GTEST_SKIP() << "no offscreen GL context";
    tovka_bgcolor("0");
    st->gamma = 1;
    st->alpha = 1;
    st->usepoint = 0;
    st->usepoly = 1;
    st->polysize = 1;
    st->texturevar = 0;
    specklist* sl = dazure_newbatch(1, SPECKLEN(DEFAULTMAXCOMMENT));
    ASSERT_NE(sl, nullptr);
    sl->dazure->p = Point{{0, 0, -10}};
    sl->dazure->size = 5;
    sl->dazure->rgba = 0xFFFFFF;
    sl->dazure->val[0] = 1;  // texture 1
    dazure_insertdazure(st, 0, 0, sl);
    st->sl = sl;
    std::string file = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/rgb.ppm";
    ASSERT_EQ(txaddentry(&st->textures, &st->ntextures, nullptr, 1, file.c_str(), 0, 0, 0), 1);
  }
  void TearDown() override {
    txfreetable(&st->textures, &st->ntextures);
    CmdFixture::TearDown();
  }
  // Lit pixels, and those of them that are clearly not grey.
  void draw(long* lit, long* coloured) {
    glViewport(0, 0, 256, 256);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawdazure(st);
    std::vector<unsigned char> px(256 * 256 * 4);
    glReadPixels(0, 0, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    *lit = *coloured = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      int lo = std::min(px[i], std::min(px[i + 1], px[i + 2]));
      int hi = std::max(px[i], std::max(px[i + 1], px[i + 2]));
      if (hi <= 16) continue;
      (*lit)++;
      if (hi - lo > 64) (*coloured)++;
    }
  }
};

TEST_F(CmdTextures, OnOffAndPreload) {
  run(tovka_cmd_texture, "texture preload");
  EXPECT_EQ(last(), "Preloading textures...");
  EXPECT_NE(st->textures[1]->loaded, 0);

  long lit, coloured;
  run(tovka_cmd_texture, "textures off");
  draw(&lit, &coloured);
  EXPECT_GT(lit, 100);
  EXPECT_EQ(coloured, 0);  // a white polygon

  run(tovka_cmd_texture, "textures on");
  long tlit, tcoloured;
  draw(&tlit, &tcoloured);
  EXPECT_GT(tcoloured, tlit / 4);  // the image's colours on it
}

}  // namespace
