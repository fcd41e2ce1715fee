// The PPM reader of the image helpers: what ImageMagick and our own writer produce reads
// back exactly; malformed headers and short sample data are refused with a reason and
// leave the image empty.
#include <gtest/gtest.h>

#include <string>

#include "../viewer_core/scratch_dir.h"
#include "tovka_glimage.h"

namespace {

// A string of the literal's bytes, NULs included.
template <size_t N>
std::string B(const char (&s)[N]) {
  // N counts the literal's closing NUL, so N - 1 is its real length. Passing that length keeps
  // embedded NULs, where a plain const char* conversion would stop.
  return std::string(s, N - 1);
}

// Hands the image back even after a refusal, so the callers can check that a rejected input left
// it empty.
GlImage parse(const std::string& bytes, bool* ok, std::string* why) {
  GlImage im;
  *ok = glimage_parse_ppm((const unsigned char*)bytes.data(), bytes.size(), &im, why);
  return im;
}

TEST(GlImagePpm, ReadsWhatWritersProduce) {
  struct Case {
    const char* what;
    std::string bytes;
    int w, h;
    std::string rgb;  // the pixels' colours, 3 bytes each
  };
  // Sixteen-bit samples come high byte first and round to nearest: 0x8000 is 32768, and 32768 *
  // 255 / 65535 is just over 127.5, which gives 0x80. With a maximum of 15, the sample 7 becomes 7
  // * 255 / 15 = 119, or 0x77.
  const Case cases[] = {
      {"plain P6", B("P6\n2 1\n255\n\xff\x00\x00\x01\x02\x03"), 2, 1,
       B("\xff\x00\x00\x01\x02\x03")},
      {"comments and tabs in the header",
       std::string("P6 # made by hand\n#another\n1\t1 # size\n255\n") + "abc", 1, 1, "abc"},
      {"grey P5", B("P5\n3 1\n255\n\x00\x80\xff"), 3, 1, B("\x00\x00\x00\x80\x80\x80\xff\xff\xff")},
      {"16-bit samples scale to 8", B("P6 1 1 65535\n\xff\xff\x80\x00\x00\x00"), 1, 1,
       B("\xff\x80\x00")},
      {"a small maximum scales up", B("P5 2 1 15\n\x0f\x07"), 2, 1, B("\xff\xff\xff\x77\x77\x77")},
      {"bytes after the samples are ignored", std::string("P6 1 1 255\n") + "xyzEXTRA", 1, 1,
       "xyz"},
  };
  for (const Case& c : cases) {
    bool ok;
    std::string why;
    GlImage im = parse(c.bytes, &ok, &why);
    ASSERT_TRUE(ok) << c.what << ": " << why;
    ASSERT_EQ(im.w, c.w) << c.what;
    ASSERT_EQ(im.h, c.h) << c.what;
    for (int i = 0; i < c.w * c.h; i++) {
      // Pixels are stored row by row, so index i is column i % w of row i / w. The cast below
      // matters where char is signed: 0xff would otherwise compare as -1 against 255.
      const unsigned char* p = im.at(i % c.w, i / c.w);
      for (int k = 0; k < 3; k++) EXPECT_EQ(p[k], (unsigned char)c.rgb[i * 3 + k]) << c.what;
      EXPECT_EQ(p[3], 255) << c.what;
    }
  }
}

TEST(GlImagePpm, RefusesMalformedInput) {
  // Each reason is a fragment that the message must contain. The truncated cases count sample
  // bytes: 2 x 2 pixels need 12 and 11 follow; one 16-bit pixel needs 3 * 2 = 6 and 5 follow.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "magic"},
      {"ASCII P3", "P3\n1 1\n255\n0 0 0\n", "magic"},
      {"no size", "P6\n", "size"},
      {"no height", "P6 4", "size"},
      {"zero width", "P6 0 1 255\n", "bad size 0x1"},
      {"side above 16384", "P6 16385 1 255\n", "size"},
      {"number that overflows", "P6 99999999999999999999999 1 255\n", "size"},
      {"maximum 0", "P6 1 1 0\nabc", "maximum"},
      {"maximum above 65535", "P6 1 1 65536\nabc", "maximum"},
      {"no white space after the header", "P6 1 1 255abc", "white space"},
      {"truncated samples", "P6 2 2 255\nabcdefghijk", "truncated: 11 of 12"},
      {"truncated 16-bit samples", "P6 1 1 65535\nabcde", "truncated: 5 of 6"},
      {"header only", "P6 1 1 255", "white space"},
  };
  for (const auto& c : cases) {
    bool ok;
    std::string why;
    GlImage im = parse(c.bytes, &ok, &why);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(im.w, 0) << c.what;
    EXPECT_TRUE(im.rgba.empty()) << c.what;
  }
}

TEST(GlImagePpm, RoundTripsThroughTheWriterAndReportsMissingFiles) {
  ScratchDir dir("glimage_ppm");
  ASSERT_TRUE(dir.ok());
  GlImage im;
  im.w = 3;
  im.h = 2;
  // The reds 0, 40, ... 200 fit a byte and differ in every pixel, so swapped rows or columns show.
  // Alpha must be 255: PPM stores none and the reader fills in 255, so another value would fail
  // the comparison of rgba.
  for (int i = 0; i < 6; i++) im.rgba.insert(im.rgba.end(), {(unsigned char)(i * 40), 7, 9, 255});
  const std::string path = dir.path() + "/a.ppm";
  ASSERT_TRUE(glimage_write_ppm(im, path));
  GlImage back;
  std::string why;
  ASSERT_TRUE(glimage_read_ppm(path, &back, &why)) << why;
  EXPECT_EQ(back.w, 3);
  EXPECT_EQ(back.h, 2);
  EXPECT_EQ(back.rgba, im.rgba);
  EXPECT_FALSE(glimage_read_ppm(dir.path() + "/missing.ppm", &back, &why));
  EXPECT_NE(why.find("can't open"), std::string::npos) << why;
}

}  // namespace
