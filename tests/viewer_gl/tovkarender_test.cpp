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

int run(const std::string& args, std::string* err) {
  char path[] = "/tmp/tovkarender_err_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::string cmd = "cd '" + std::string(AMBREL_SOURCE_DIR) + "' && '" + tool() + "' " + args +
                    " 2>'" + path + "' >/dev/null";
  int rc = system(cmd.c_str());
  std::ifstream in(path);
  err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(RenderTool, DrawsTheSampleDataSet) {
  char dir[] = "/tmp/tovkarender_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/sample.ppm";
  std::string err;
  int rc = run("-q -s 160x120 -o '" + out + "' data/sample/sample.dat", &err);
  if (rc == 1 && err.find("no offscreen OpenGL context") != std::string::npos) {
    rmdir(dir);
    GTEST_SKIP() << err;
  }
  ASSERT_EQ(rc, 0) << err;
  std::ifstream in(out, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  std::string pixels((size_t)w * h * 3, '\0');
  in.read(&pixels[0], (std::streamsize)pixels.size());
  EXPECT_EQ(in.gcount(), (std::streamsize)pixels.size());
  long lit = 0;
  for (char c : pixels) lit += c != 0;
  EXPECT_GT(lit, 100);
  unlink(out.c_str());
  rmdir(dir);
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
