// The render tool end to end: the sample data set becomes an image with lit pixels;
// bad options are refused with a usage hint.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
