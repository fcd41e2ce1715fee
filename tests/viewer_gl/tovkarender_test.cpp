// The render tool end to end: the sample data set becomes an image with lit pixels;
// bad options are refused with a usage hint.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string tool() {
  return std::string(AMBREL_TEST_BIN_DIR) + "/tovkarender";
}

int run(const std::string& args, std::string* err, const std::string& env = "") {
  char path[] = "/tmp/tovkarender_err_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::string cmd = "cd '" + std::string(AMBREL_SOURCE_DIR) + "' && " + env + " '" + tool() + "' " +
                    args + " 2>'" + path + "' >/dev/null";
  int rc = system(cmd.c_str());
  std::ifstream in(path);
  err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

// Lit pixels of a render of the sample data; -1 when no GL context, -2 on failure.
long rendersample(const std::string& env, std::string* err) {
  char dir[] = "/tmp/tovkarender_XXXXXX";
  if (mkdtemp(dir) == nullptr) return -2;
  std::string out = std::string(dir) + "/sample.ppm";
  int rc = run("-q -s 160x120 -o '" + out + "' data/sample/sample.dat", err, env);
  long lit = rc == 1 && err->find("no offscreen OpenGL context") != std::string::npos ? -1 : -2;
  std::ifstream in(out, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (rc == 0 && magic == "P6" && w == 160 && h == 120 && maxval == 255) {
    std::string pixels((size_t)w * h * 3, '\0');
    in.read(&pixels[0], (std::streamsize)pixels.size());
    if (in.gcount() == (std::streamsize)pixels.size()) {
      lit = 0;
      for (size_t i = 0; i < pixels.size(); i += 3)
        lit += pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0;
    }
  }
  unlink(out.c_str());
  rmdir(dir);
  return lit;
}

TEST(RenderTool, DrawsTheSampleDataSet) {
  std::string err;
  long lit = rendersample("", &err);
  if (lit == -1) GTEST_SKIP() << err;
  EXPECT_GT(lit, 100) << err;
  // Immediate mode (chosen once per process, so in a process of its own) draws the same.
  long immediate = rendersample("TOVKAOLDOPENGL=1", &err);
  EXPECT_NEAR(immediate, lit, lit / 20 + 5) << err;
}

TEST(RenderTool, RefusesBadOptions) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"--frobnicate", "unknown option --frobnicate (try --help)"},
      {"-s 0x10", "size must be WxH"},
      {"-e 1,2", "-e wants X,Y,Z"},
      {"-o", "-o needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    EXPECT_EQ(run(c.args, &err), 2);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Lit pixels of an 800x600 PPM the tool wrote, or -1 when it is none.
long litpixels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  if (magic != "P6" || w != 800 || h != 600 || maxval != 255) return -1;
  std::string pixels((size_t)w * h * 3, '\0');
  in.read(&pixels[0], (std::streamsize)pixels.size());
  if (in.gcount() != (std::streamsize)pixels.size()) return -1;
  long lit = 0;
  for (size_t i = 0; i < pixels.size(); i += 3)
    lit += pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0;
  return lit;
}

std::string slurpfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RenderTool, WarpedDiskWindsUp) {
  char dir[] = "/tmp/tovkarender_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string at0 = std::string(dir) + "/t0.ppm", at5 = std::string(dir) + "/t5.ppm";
  std::string err;
  int rc =
      run("-q -s 800x600 -e 0,40,0 -u 0,0,-1 -t 0 -o '" + at0 + "' data/sample/disk.dat", &err);
  if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) {
    rmdir(dir);
    GTEST_SKIP() << err;
  }
  ASSERT_EQ(rc, 0) << err;
  ASSERT_EQ(
      run("-q -s 800x600 -e 0,40,0 -u 0,0,-1 -t 5 -o '" + at5 + "' data/sample/disk.dat", &err), 0)
      << err;
  long lit0 = litpixels(at0), lit5 = litpixels(at5);
  EXPECT_GT(lit0, 500);
  EXPECT_NEAR(lit5, lit0, lit0 / 10);
  EXPECT_NE(slurpfile(at0), slurpfile(at5));
  unlink(at0.c_str());
  unlink(at5.c_str());
  rmdir(dir);
}

// A PPM the tool wrote: width, height and RGB bytes; empty when unreadable.
struct Picture {
  int w = 0, h = 0;
  std::string rgb;
  long count(int r, int g, int b, int tol) const {
    long n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      n += abs((unsigned char)rgb[i] - r) <= tol && abs((unsigned char)rgb[i + 1] - g) <= tol &&
           abs((unsigned char)rgb[i + 2] - b) <= tol;
    return n;
  }
  // Some pixel within 2 of (x, y), top row 0, has roughly this colour.
  bool near(int x, int y, int r, int g, int b) const {
    for (int j = y - 2; j <= y + 2; j++)
      for (int i = x - 2; i <= x + 2; i++) {
        if (i < 0 || j < 0 || i >= w || j >= h) continue;
        const unsigned char* c = (const unsigned char*)&rgb[((size_t)j * w + i) * 3];
        if (abs(c[0] - r) <= 8 && abs(c[1] - g) <= 8 && abs(c[2] - b) <= 8) return true;
      }
    return false;
  }
};

Picture readppm(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.w >> p.h >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || p.w <= 0 || p.h <= 0) return Picture();
  p.rgb.assign((size_t)p.w * p.h * 3, '\0');
  in.read(&p.rgb[0], (std::streamsize)p.rgb.size());
  if (in.gcount() != (std::streamsize)p.rgb.size()) return Picture();
  return p;
}

class RenderToolFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
  void TearDown() override {
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(dir);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = std::string(dir) + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    files.push_back(p);
    return p;
  }
  // Renders the data file with the options into a PPM; false (test skipped) without GL.
  bool render(const std::string& options, const std::string& data, Picture* out) {
    std::string img = std::string(dir) + "/out.ppm";
    files.push_back(img);
    std::string err;
    int rc = run("-s 200x200 -o '" + img + "' " + options + " '" + data + "'", &err);
    if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) return false;
    EXPECT_EQ(rc, 0) << err;
    lasterr = err;
    *out = readppm(img);
    return true;
  }
  char dir[32] = "/tmp/tovkarender_XXXXXX";
  std::vector<std::string> files;
  std::string lasterr;
};

TEST_F(RenderToolFiles, BunnySilhouette) {
  const char* bunny = "/usr/share/glmark2/models/bunny.obj";
  if (access(bunny, R_OK) != 0) GTEST_SKIP() << "glmark2-data is not installed";
  std::string data = write("bunny.speck", std::string("mayaobj -static ") + bunny + "\n");
  Picture p;
  if (!render("-e 0,0,5 -l 0,0,0", data, &p)) GTEST_SKIP() << "no offscreen GL context";
  ASSERT_EQ(p.w, 200);
  int x0 = p.w, y0 = p.h, x1 = -1, y1 = -1;
  long lit = 0;
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) {
      const char* c = &p.rgb[((size_t)y * p.w + x) * 3];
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

TEST_F(RenderToolFiles, ConstellationLinesAndFigures) {
  write("vee.fig", figure_bytes());
  write("vee.con", "Name: Vee\nArt: vee.fig\nLines:\n0 0 -2\n2 0 0\n0 0 2\n}\n");
  std::string list = write("list", "2\nmissing.con vee.con\n");
  std::string data = write("sky.speck", "conste " + list + "\n");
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
    Picture p;
    if (!render(std::string("-e 0,0,10 -l 0,0,0 ") + c.options, data, &p))
      GTEST_SKIP() << "no offscreen GL context";
    EXPECT_NE(lasterr.find("Data file missing.con not found."), std::string::npos) << lasterr;
    long blue = p.count(102, 102, 204, 8), grey = p.count(128, 128, 128, 8);
    EXPECT_EQ(blue > 20, c.lines) << blue;
    EXPECT_EQ(grey > 10, c.figures) << grey;
    if (c.figures) {
      // A figure of size 1 is drawn where its points are (scaled by the lines' mean distance, 2):
      // a line through (1, -1) and (-1, 1), about 24 pixels to the unit here.
      EXPECT_TRUE(p.near(112, 112, 128, 128, 128)) << "no figure at (112, 112)";
      EXPECT_TRUE(p.near(88, 88, 128, 128, 128)) << "no figure at (88, 88)";
    }
  }
}
