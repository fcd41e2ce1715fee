// The render tool end to end: the sample data set becomes a picture; options, unreadable data
// files and image types are refused with their exit status; PNG, PPM and JPEG agree; meshes are
// lit; non-finite values and terminal escapes in data files do no harm.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../viewer_core/scratch_dir.h"
#include "tovka_parse.h"

namespace {

std::string tool() {
  return std::string(AMBREL_TEST_BIN_DIR) + "/tovkarender";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the tool from the top of the tree (or from cwd); standard error goes to *err and the
// standard output, when asked for, to *out.
int run(const std::string& args, std::string* err, const std::string& env = "",
        const std::string& cwd = AMBREL_SOURCE_DIR, std::string* out = nullptr) {
  ScratchDir tmp("tovkarender_err");
  std::string path = tmp.path() + "/err", outpath = out ? tmp.path() + "/out" : "/dev/null";
  std::string cmd = "cd '" + cwd + "' && " + env + " '" + tool() + "' " + args + " 2>'" + path +
                    "' >'" + outpath + "'";
  int rc = system(cmd.c_str());
  *err = slurp(path);
  if (out) *out = slurp(outpath);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

struct Ppm {
  int w = 0, h = 0;
  std::string rgb;
  bool ok() const { return w > 0; }
  const unsigned char* at(int x, int y) const {
    return (const unsigned char*)&rgb[((size_t)y * w + x) * 3];
  }
  long lit() const {
    long n = 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
      n += rgb[i] != 0 || rgb[i + 1] != 0 || rgb[i + 2] != 0;
    return n;
  }
};

Ppm readppm(const std::string& path) {
  Ppm p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (!in || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return p;
  p.rgb.resize((size_t)w * h * 3);
  in.read(&p.rgb[0], (std::streamsize)p.rgb.size());
  if (in.gcount() != (std::streamsize)p.rgb.size()) return p;
  p.w = w;
  p.h = h;
  return p;
}

// Renders args into dir/name (a .ppm) and reads it back; skips the test when there is no GL.
class RenderTool : public testing::Test {
 protected:
  ScratchDir dir{"tovkarender"};
  std::string err;
  Ppm render(const std::string& args, const std::string& name = "out.ppm") {
    std::string out = dir.path() + "/" + name;
    int rc = run("-q -o '" + out + "' " + args, &err);
    if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) skip = true;
    EXPECT_EQ(rc, 0) << err;
    return readppm(out);
  }
  bool skip = false;
};

// The view scripts/run shows the sample in.
const char* const kSampleView = "-e 0,-17.5,14 -l 0,-1.2,0 data/sample/sample.dat";

}  // namespace

TEST_F(RenderTool, DrawsTheSampleDataSet) {
  Ppm im = render(std::string("-s 1024x768 ") + kSampleView);
  if (skip) GTEST_SKIP() << err;
  ASSERT_TRUE(im.ok()) << err;
  // Stars a few pixels wide over much of the picture, not a sprinkle of single pixels.
  EXPECT_GT(im.lit(), 81070) << err;
  // The labels are drawn: turning them off changes a good number of pixels.
  Ppm nolabels = render(std::string("-s 1024x768 -c 'labels off' ") + kSampleView, "nl.ppm");
  ASSERT_EQ(nolabels.rgb.size(), im.rgb.size());
  long changed = 0;
  for (size_t i = 0; i < im.rgb.size(); i += 3)
    changed += memcmp(&im.rgb[i], &nolabels.rgb[i], 3) != 0;
  EXPECT_GT(changed, 500);  // two labels of stroke text, a few hundred pixels each
  // Immediate mode (chosen once per process, so in a process of its own) draws the same.
  std::string out = dir.path() + "/imm.ppm";
  EXPECT_EQ(run("-q -s 160x120 -o '" + out + "' data/sample/sample.dat", &err, "TOVKAOLDOPENGL=1"),
            0);
  Ppm small = render("-s 160x120 data/sample/sample.dat", "small.ppm");
  Ppm immediate = readppm(out);
  EXPECT_NEAR(immediate.lit(), small.lit(), small.lit() / 20 + 5) << err;
}

// The sample's colour map, boxes and model lie beside it: from any folder it looks the same.
TEST_F(RenderTool, TheSampleLooksTheSameFromAnyFolder) {
  Ppm top = render("-s 320x240 data/sample/sample.dat", "top.ppm");
  if (skip) GTEST_SKIP() << err;
  std::string out = dir.path() + "/root.ppm";
  ASSERT_EQ(run("-q -s 320x240 -o '" + out + "' '" + std::string(AMBREL_SOURCE_DIR) +
                    "/data/sample/sample.dat'",
                &err, "", "/"),
            0)
      << err;
  Ppm root = readppm(out);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.rgb, top.rgb);
}

// A program given as a data file: one line, exit 1, no picture.
TEST_F(RenderTool, RefusesWhatIsNotText) {
  std::string out = dir.path() + "/bin.png";
  EXPECT_EQ(run("-q -o '" + out + "' '" + tool() + "'", &err), 1);
  EXPECT_EQ(err, "tovkarender: " + tool() + ": not a text data file\n");
  EXPECT_FALSE(exists(out));
}

TEST_F(RenderTool, RefusesBadOptionsAndUnreadableFiles) {
  struct Case {
    const char* args;
    int status;
    const char* message;
    bool draws = false;  // the picture is written all the same
  } cases[] = {
      {"--frobnicate x.dat", 2, "unknown option --frobnicate (try --help)"},
      {"-s 0x10 x.dat", 2, "-s 0x10: size must be WxH, 1..8192 each"},
      {"-s 800x600x3 x.dat", 2, "-s 800x600x3: size must be WxH"},
      {"--size=12x x.dat", 2, "-s 12x: size must be WxH"},
      {"-e 1,2 x.dat", 2, "-e 1,2: wants X,Y,Z"},
      {"-e 1,2,3,4 x.dat", 2, "-e 1,2,3,4: wants X,Y,Z"},
      {"-l 1,,3 x.dat", 2, "-l 1,,3: wants X,Y,Z"},
      {"-u 1,2,nan x.dat", 2, "-u 1,2,nan: wants X,Y,Z"},
      {"-t abc x.dat", 2, "-t abc: wants a number"},
      {"-t 1.5s x.dat", 2, "-t 1.5s: wants a number"},
      {"-f 0.5 x.dat", 2, "-f 0.5: field of view must be 1..179 degrees"},
      {"-f 180 x.dat", 2, "-f 180: field of view must be 1..179 degrees"},
      {"-b 0.5,0.5 x.dat", 2, "-b 0.5,0.5: wants a grey V or R,G,B"},
      {"-b 2 x.dat", 2, "-b 2: wants a grey V or R,G,B"},
      {"-o picture.gif x.dat", 2, "-o picture.gif: unknown image type"},
      {"-o noextension x.dat", 2, "-o noextension: unknown image type"},
      {"-o", 2, "-o needs a value"},
      {"--output", 2, "--output needs a value"},
      {"", 2, "Usage: tovkarender [OPTION]... DATAFILE..."},
      {"-q", 2, "Usage: tovkarender"},
      {"missing.dat", 1, "tovkarender: cannot read missing.dat: No such file or directory"},
      {"-q missing.dat", 1, "tovkarender: cannot read missing.dat: No such file or directory"},
      {"/", 1, "tovkarender: cannot read /: Is a directory"},
      {"/dev/null", 1, "tovkarender: cannot read /dev/null: nothing to read"},
      {"data/sample/sample.dat missing.dat", 1, "cannot read missing.dat"},
      // A command nobody knows is named and fails the run, -q or not, and the picture is
      // still drawn.
      {"-q -s 8x8 -c 'colr age' data/sample/sample.dat", 1,
       "tovkarender: unknown command: colr age\n", true},
      {"-s 8x8 -c 'color age' -c 'colr age' data/sample/sample.dat", 1,
       "tovkarender: unknown command: colr age\n", true},
      {"-q -s 8x8 -c 'color age' data/sample/sample.dat", 0, "tovkarender: wrote ", true},
  };
  ScratchDir dir("tovkarender_bad");
  std::string out = dir.path() + "/never.png";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    bool hasoutput = std::string(c.args).find("-o") != std::string::npos;
    std::string args = hasoutput ? c.args : "-o '" + out + "' " + c.args;
    const int status = run(args, &err);
    if (c.draws && status == 1 && err.find("no offscreen OpenGL context") != std::string::npos)
      continue;
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(exists(out), c.draws);
    unlink(out.c_str());
  }
}

TEST_F(RenderTool, TakesOptionsAsGnuProgramsDo) {
  std::string err;
  EXPECT_EQ(run("-h", &err), 0);
  EXPECT_EQ(run("--help", &err), 0);
  // --size=WxH, a grey background, an upper-case extension, and -- before a data file.
  std::string out = dir.path() + "/a.PPM";
  int rc = run("-q --size=20x10 -b 0.5 -o '" + out + "' -- data/sample/sample.dat", &err);
  if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) GTEST_SKIP();
  ASSERT_EQ(rc, 0) << err;
  Ppm im = readppm(out);
  ASSERT_EQ(im.w, 20);
  ASSERT_EQ(im.h, 10);
  EXPECT_NEAR(im.at(0, 0)[0], 128, 1);  // the corner shows the background
  // Without -b and -t, a data file's own "bgcolor" and "step" hold.
  std::string data = dir.write("own.dat", "eval bgcolor 0 0 1\n0 0 0 1\ndatatime 1\n5 0 0 1\n");
  Ppm own = render("-s 20x10 '" + data + "'", "own.ppm");
  ASSERT_TRUE(own.ok());
  EXPECT_GT(own.at(0, 0)[2], 250);
  EXPECT_LT(own.at(0, 0)[0], 5);
}

// "-c help" lists the viewer's commands, its shell's and then the particle sets', as the
// viewer's "help" does. Asked for alone it needs no data file and writes no picture.
TEST_F(RenderTool, ListsTheViewersCommands) {
  std::string core;
  int n = 0;
  const char* const* lines = tovka_help_lines(&n);
  for (int i = 0; i < n; i++) core += std::string(lines[i]) + "\n";
  struct Case {
    const char* args;
    int status;
    size_t listings;
  } cases[] = {
      {"-c help", 0, 1},
      {"-c '?'", 0, 1},
      {"-q -c help -o picture.png", 0, 1},
      {"-c help -c help", 0, 2},
      {"-c help -c 'color age'", 2, 0},  // work for data, and no data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(run(c.args, &err, "", dir.path(), &out), c.status) << err;
    EXPECT_FALSE(exists(dir.path() + "/tovka.png"));
    EXPECT_FALSE(exists(dir.path() + "/picture.png"));
    if (c.status != 0) continue;
    EXPECT_EQ(out.rfind("tovkalens commands", 0), 0u) << out;
    for (const char* word : {"\n exit ", "\n jump ", "\n snapset ", "\n color ", "\n psize "})
      EXPECT_NE(out.find(word), std::string::npos) << word << " in:\n" << out;
    const size_t at = out.find(core);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.size(), c.listings * (at + core.size()))
        << "the particle-set commands close each listing:\n"
        << out;
  }
  // Beside data the listing is the same and the picture is drawn.
  std::string out, alone;
  ASSERT_EQ(run("-c help", &err, "", dir.path(), &alone), 0);
  const std::string pic = dir.path() + "/p.ppm";
  int rc = run("-q -s 16x16 -o '" + pic + "' -c help data/sample/sample.dat", &err, "",
               AMBREL_SOURCE_DIR, &out);
  if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) GTEST_SKIP();
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(out, alone);
  EXPECT_TRUE(readppm(pic).ok());
}

TEST_F(RenderTool, ImageTypesAgree) {
  std::string png = dir.path() + "/s.png", jpg = dir.path() + "/s.JPEG";
  Ppm ppm = render(std::string("-s 1024x768 ") + kSampleView, "s.ppm");
  if (skip) GTEST_SKIP() << err;
  ASSERT_TRUE(ppm.ok());
  ASSERT_EQ(run(std::string("-q -s 1024x768 -o '") + png + "' " + kSampleView, &err), 0) << err;
  ASSERT_EQ(run(std::string("-q -s 1024x768 -o '") + jpg + "' " + kSampleView, &err), 0) << err;
  struct stat sb;
  ASSERT_EQ(stat(png.c_str(), &sb), 0);
  EXPECT_LT(sb.st_size, 200 * 1024);  // compressed
  std::string decoded = dir.path() + "/decoded.ppm";
  ASSERT_EQ(system(("convert '" + png + "' -depth 8 'ppm:" + decoded + "'").c_str()), 0);
  Ppm back = readppm(decoded);
  EXPECT_EQ(back.w, ppm.w);
  EXPECT_TRUE(back.rgb == ppm.rgb) << "the PNG's pixels differ from the PPM's";
  std::ifstream in(jpg, std::ios::binary);
  unsigned char magic[3] = {0, 0, 0};
  in.read((char*)magic, 3);
  EXPECT_EQ(magic[0], 0xFF);
  EXPECT_EQ(magic[1], 0xD8);
  EXPECT_EQ(magic[2], 0xFF);
}

TEST_F(RenderTool, MeshesAreLit) {
  const char* bunny = "/usr/share/glmark2/models/bunny.obj";
  if (!exists(bunny)) GTEST_SKIP() << "no " << bunny << " (package glmark2-data)";
  std::string data = dir.write("bunny.dat", std::string("waveobj -c 7 ") + bunny + "\n");
  Ppm im = render("-s 160x120 '" + data + "'");
  if (skip) GTEST_SKIP() << err;
  ASSERT_TRUE(im.ok());
  // Lit faces turned different ways differ in brightness; a flat silhouette has one level.
  std::vector<int> levels;
  for (int y = 0; y < im.h; y++)
    for (int x = 0; x < im.w; x++) {
      const unsigned char* p = im.at(x, y);
      int b = std::max({p[0], p[1], p[2]});
      if (b > 0) levels.push_back(b);
    }
  ASSERT_GT(levels.size(), 1000u);
  std::sort(levels.begin(), levels.end());
  int dim = levels[levels.size() / 10], bright = levels[levels.size() * 9 / 10];
  EXPECT_GT(bright - dim, 60) << "dim " << dim << " bright " << bright;
}

// One particle with a non-finite value in the size variable leaves the others as they are.
TEST_F(RenderTool, NonFiniteValuesLeaveTheOtherParticlesAlone) {
  const std::string others = "eval lum 0\neval psize 2000\n-1 0 0 1\n-1 1 0 2\n-2 0.5 0 3\n";
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"inf among the values", others + "4 0 0 inf\n"},
      {"nan as the first value", "eval lum 0\n4 0 0 nan\n" + others},
      {"-inf among the values", others + "4 0 0 -inf\n"},
  };
  const std::string view = "-s 120x60 -e 0,0,8 -l 0,0,0 -f 60 ";
  Ppm want = render(view + "'" + dir.write("plain.dat", others) + "'", "plain.ppm");
  if (skip) GTEST_SKIP() << err;
  ASSERT_TRUE(want.ok());
  ASSERT_GT(want.lit(), 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ppm got = render(view + "'" + dir.write("odd.dat", c.data) + "'", "odd.ppm");
    ASSERT_EQ(got.w, want.w);
    // The left half holds the three ordinary particles; the odd one sits at x = 4 on the right.
    long differ = 0;
    for (int y = 0; y < got.h; y++)
      for (int x = 0; x < got.w / 2; x++) differ += memcmp(got.at(x, y), want.at(x, y), 3) != 0;
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(RenderTool, RepliesShowNoRawControlBytes) {
  std::string bytes = "\x1b[2J\x1b]0;owned\x07 red\n\x01\x02\x7f\tbinary\r\n0 0 0 1\n";
  std::string data = dir.write("escapes.dat", bytes);
  std::string out = dir.path() + "/e.ppm";
  int rc = run("-s 16x16 -o '" + out + "' -c 'see \x1b[31m' '" + data + "'", &err);
  if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) GTEST_SKIP();
  EXPECT_EQ(rc, 0) << err;
  EXPECT_NE(err.find("Unrecognized datacmd: \\x1b[2J\\x1b]0;owned\\x07 red"), std::string::npos)
      << err;
  for (char c : err) {
    unsigned char u = (unsigned char)c;
    EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << "raw byte " << (int)u << " in: " << err;
  }
}

TEST_F(RenderTool, HintsWhenNothingIsDrawn) {
  std::string data = dir.write("faint.dat", "eval psize 0\n0 0 0 1\n1 0 0 1\n");
  Ppm im = render("-s 32x32 '" + data + "'");
  if (skip) GTEST_SKIP() << err;
  EXPECT_EQ(im.lit(), 0);
  EXPECT_NE(err.find("hint: nothing was drawn; the brightness scale psize may be too small"),
            std::string::npos)
      << err;
  // A variable the data lacks is named when a command asked for one.
  render("-s 32x32 -c 'lum nosuch' '" + data + "'", "named.ppm");
  EXPECT_NE(err.find("hint: nothing was drawn; the variable \"nosuch\" was named, which the data "
                     "does not have (its variables: 0)"),
            std::string::npos)
      << err;
}

TEST_F(RenderTool, WarpedDiskWindsUp) {
  const std::string view = "-s 800x600 -e 0,40,0 -u 0,0,-1 ";
  Ppm at0 = render(view + "-t 0 data/sample/disk.dat", "t0.ppm");
  if (skip) GTEST_SKIP() << err;
  Ppm at5 = render(view + "-t 5 data/sample/disk.dat", "t5.ppm");
  ASSERT_TRUE(at0.ok() && at5.ok()) << err;
  EXPECT_GT(at0.lit(), 500);
  EXPECT_NEAR(at5.lit(), at0.lit(), at0.lit() / 10);
  EXPECT_NE(at0.rgb, at5.rgb);
}

// Pixels of roughly this colour (each component within tol).
long count(const Ppm& p, int r, int g, int b, int tol) {
  long n = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    n += abs((unsigned char)p.rgb[i] - r) <= tol && abs((unsigned char)p.rgb[i + 1] - g) <= tol &&
         abs((unsigned char)p.rgb[i + 2] - b) <= tol;
  return n;
}

// Some pixel within 2 of (x, y), top row 0, has roughly this colour.
bool near(const Ppm& p, int x, int y, int r, int g, int b) {
  for (int j = y - 2; j <= y + 2; j++)
    for (int i = x - 2; i <= x + 2; i++) {
      if (i < 0 || j < 0 || i >= p.w || j >= p.h) continue;
      const unsigned char* c = p.at(i, j);
      if (abs(c[0] - r) <= 8 && abs(c[1] - g) <= 8 && abs(c[2] - b) <= 8) return true;
    }
  return false;
}

TEST_F(RenderTool, BunnySilhouette) {
  const char* bunny = "/usr/share/glmark2/models/bunny.obj";
  if (!exists(bunny)) GTEST_SKIP() << "no " << bunny << " (package glmark2-data)";
  std::string data = dir.write("bunny.speck", std::string("mayaobj -static ") + bunny + "\n");
  Ppm p = render("-s 200x200 -e 0,0,5 -l 0,0,0 '" + data + "'");
  if (skip) GTEST_SKIP() << err;
  ASSERT_EQ(p.w, 200);
  int x0 = p.w, y0 = p.h, x1 = -1, y1 = -1;
  long lit = 0;
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) {
      const unsigned char* c = p.at(x, y);
      if (c[0] == 0 && c[1] == 0 && c[2] == 0) continue;
      lit++;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  // The model spans about -1..1 in x and y: half the picture, around its centre.
  EXPECT_GT(lit, 3000);
  EXPECT_GE(x0, 40);
  EXPECT_LE(x1, 160);
  EXPECT_GE(y0, 40);
  EXPECT_LE(y1, 160);
}

std::string figure_bytes() {
  std::string b;
  auto put = [&](const void* p) { b.append((const char*)p, 4); };
  float head[5] = {0, 0, 1, 1, 0};  // size 1: placed as drawn
  for (float& h : head) put(&h);
  int np = 2;
  put(&np);
  float pts[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
  for (float& v : pts) put(&v);
  int ni = 2, idx[2] = {0, 1};
  put(&ni);
  for (int& i : idx) put(&i);
  return b;
}

TEST_F(RenderTool, ConstellationLinesAndFigures) {
  dir.write("vee.fig", figure_bytes());
  dir.write("vee.con", "Name: Vee\nArt: vee.fig\nLines:\n0 0 -2\n2 0 0\n0 0 2\n}\n");
  std::string list = dir.write("list", "2\nmissing.con vee.con\n");
  std::string data = dir.write("sky.speck", "conste " + list + "\n");
  struct Case {
    const char* options;
    bool lines, figures;
  } cases[] = {
      {"", false, true},
      {"-c 'poly on'", true, true},
      {"-c 'poly on' -c 'texture off'", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Not quiet: the missing constellation file is reported.
    std::string out = dir.path() + "/sky.ppm";
    int rc = run("-s 200x200 -e 0,0,10 -l 0,0,0 -o '" + out + "' " + c.options + " '" + data + "'",
                 &err);
    if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) GTEST_SKIP();
    ASSERT_EQ(rc, 0) << err;
    Ppm p = readppm(out);
    EXPECT_NE(err.find("Data file missing.con not found."), std::string::npos) << err;
    long blue = count(p, 102, 102, 204, 8), grey = count(p, 128, 128, 128, 8);
    EXPECT_EQ(blue > 20, c.lines) << blue;
    EXPECT_EQ(grey > 10, c.figures) << grey;
    if (c.figures) {
      // A figure of size 1 is drawn where its points are (scaled by the lines' mean distance, 2):
      // a line through (1, -1) and (-1, 1), about 24 pixels to the unit here.
      EXPECT_TRUE(near(p, 112, 112, 128, 128, 128)) << "no figure at (112, 112)";
      EXPECT_TRUE(near(p, 88, 88, 128, 128, 128)) << "no figure at (88, 88)";
    }
  }
}
