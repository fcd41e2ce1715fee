// Texture images and the texture table: images made by netpbm and ImageMagick
// load with the pixels those tools decode; hostile headers fail cleanly.
#include "textures.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mgtexture.h"

namespace {

// Loads image files and hand-built byte strings through txmake and txload, then compares the
// stored pixels with reference values or the captured stderr text with an expected fragment. The
// loader keeps rows bottom first and padded, while the references run top first, so px converts
// between the two. A load ends with loaded at 1 or -1, and either way the test releases the
// texture with txfree. The table tests work on a caller-held array and count that txaddentry grows
// and txfreetable resets.
std::string img(const std::string& name) {
  return std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/" + name;
}

// A plain (text) PNM as the tools decoded it: width, height, channels, values top row first.
struct Plain {
  int w = 0, h = 0, ch = 0, maxval = 1;
  // The value for pixel (x, y), component k is at (y * w + x) * ch + k, with no row padding.
  std::vector<int> v;
};
Plain readplain(const std::string& path) {
  std::ifstream in(path);
  Plain p;
  std::string magic;
  in >> magic >> p.w >> p.h;
  p.ch = magic == "P3" ? 3 : 1;
  // P1 digits may stand together without spaces, so they are read one character at a time; an
  // integer read would take "0110" as a single number. P1 also has no maxval, hence the early
  // return.
  if (magic == "P1") {
    char c;
    while (in >> c)
      if (c == '0' || c == '1') p.v.push_back(c - '0');
    return p;
  }
  in >> p.maxval;
  int x;
  while (in >> x) p.v.push_back(x);
  return p;
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes, const char* suffix = ".img") {
    // mkstemp requires the name to end in the six X characters, so the suffix can only be added
    // afterwards.
    char tmpl[] = "/tmp/tovka_tx_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    path = std::string(tmpl) + suffix;
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before a
    // load opens it. Writing a std::string keeps embedded zero bytes, which the binary headers
    // depend on.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The file lasts only as long as this object, which must therefore still be in scope when the
  // texture is loaded.
  ~TempFile() { unlink(path.c_str()); }
};

// Loads through the table's own loader; the descriptor is released by the caller.
Texture* load(const std::string& path, std::string* err = nullptr, const char* alpha = nullptr) {
  // The name is handed over as a heap copy, and nothing here frees it separately from the texture.
  Texture* tx = txmake(strdup(path.c_str()), 0, 0, 0);
  // The alpha name has to be in place before txload, which reads both images in one go.
  if (alpha != nullptr) tx->alphafilename = strdup(alpha);
  // Capture surrounds the load alone, so err holds just what the loader printed.
  testing::internal::CaptureStderr();
  txload(tx);
  std::string e = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = e;
  return tx;
}

// Pixel (x, y) counted from the top, component c.
int px(const Texture* tx, int x, int y, int c) {
  // For a 3 x 2 grey image the padded row is 4 bytes, so the top right pixel (2, 0) is at (2 - 1 -
  // 0) * 4 + 2 = 6.
  size_t row = mg_rowsize(tx->xsize, tx->channels);
  return tx->data[(size_t)(tx->ysize - 1 - y) * row + (size_t)x * tx->channels + c];
}

}  // namespace

TEST(TextureImages, ToolMadeFilesLoadWithTheToolsPixels) {
  // Raw and plain bitmaps are stored differently: a set bit becomes 1 from bits.pbm but 255 from
  // bits_plain.pbm, which is what scale accounts for.
  struct Case {
    const char* file;
    const char* reference;
    int channels;
    int scale;  // reference value x scale = stored value (PBM bits)
  } cases[] = {
      {"rgb.ppm", "rgb_plain.ppm", 3, 1},
      {"rgb_plain.ppm", "rgb_im_plain.ppm", 3, 1},
      {"grey.pgm", "grey_plain.pgm", 1, 1},
      {"grey_plain.pgm", "grey_rle_netpbm_decoded.pgm", 1, 1},
      {"bits.pbm", "bits_plain.pbm", 1, 1},
      {"bits_plain.pbm", "bits_plain.pbm", 1, 255},
      {"rgb_rle_im.sgi", "rgb_rle_im_decoded.ppm", 3, 1},
      {"rgb_raw_im.sgi", "rgb_im_plain.ppm", 3, 1},
      {"rgb_rle_netpbm.sgi", "rgb_rle_netpbm_decoded.ppm", 3, 1},
      {"rgb_raw_netpbm.sgi", "rgb_plain.ppm", 3, 1},
      {"grey_rle_netpbm.sgi", "grey_rle_netpbm_decoded.pgm", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    Texture* tx = load(img(c.file), &err);
    Plain ref = readplain(img(c.reference));
    // These checks stop the test on failure because the pixel loop below indexes both buffers by
    // the sizes they establish.
    ASSERT_EQ(tx->loaded, 1) << err;
    ASSERT_EQ(tx->xsize, ref.w);
    ASSERT_EQ(tx->ysize, ref.h);
    ASSERT_EQ(tx->channels, c.channels);
    // Catches a reference that was cut short before the loop reads beyond its end.
    ASSERT_EQ(ref.v.size(), (size_t)ref.w * ref.h * ref.ch);
    // The flag is expected on one-channel images too, so it says nothing about the channel count.
    EXPECT_TRUE(tx->flags & TXF_RGBA);
    for (int y = 0; y < ref.h; y++)
      for (int x = 0; x < ref.w; x++)
        for (int k = 0; k < c.channels; k++)
          ASSERT_EQ(px(tx, x, y, k), ref.v[((size_t)y * ref.w + x) * ref.ch + k] * c.scale)
              << "pixel " << x << "," << y << " component " << k;
    txfree(tx);
  }
}

TEST(TextureImages, RowsAreBottomUpAndPadded) {
  TempFile f(std::string("P5\n3 2\n255\n") + "\x01\x02\x03\x04\x05\x06");
  Texture* tx = load(f.path);
  ASSERT_EQ(tx->loaded, 1);
  // The second file row comes first, and each 3-byte row gets one zero byte to reach a multiple of
  // four.
  const unsigned char want[8] = {4, 5, 6, 0, 1, 2, 3, 0};
  EXPECT_EQ(0, memcmp(tx->data, want, 8));
  txfree(tx);

  TempFile g("P2\n2 1\n15\n15 7\n");
  tx = load(g.path);
  ASSERT_EQ(tx->loaded, 1);
  EXPECT_EQ(tx->data[0], 255);
  // Values are stretched from maxval to 255: 7 * 255 / 15 = 119.
  EXPECT_EQ(tx->data[1], 119);
  txfree(tx);

  // Values above maxval are clamped to it; the last number may end the file.
  TempFile h("P2\n1 1\n15\n99");
  tx = load(h.path);
  ASSERT_EQ(tx->loaded, 1);
  EXPECT_EQ(tx->data[0], 255);
  txfree(tx);
}

TEST(TextureImages, ThreeDimensionalImages) {
  // The flip covers the whole stack of slices, not each slice alone. With two rows per slice, the
  // file's first row ends up at 3 * 4 = 12; flipping within the slice would have put it at 4.
  Texture* tx = load(img("vol.p7"));
  ASSERT_EQ(tx->loaded, 1);
  EXPECT_EQ(tx->zsize, 2);
  EXPECT_TRUE(tx->flags & TXF_3D);
  // Four rows of 2 bytes (padded to 4); the file's first row is the buffer's last.
  EXPECT_EQ(tx->data[12], 1);
  EXPECT_EQ(tx->data[13], 2);
  EXPECT_EQ(tx->data[0], 7);
  txfree(tx);
  tx = load(img("vol.p9"));
  ASSERT_EQ(tx->loaded, 1);
  EXPECT_EQ(tx->channels, 3);
  EXPECT_EQ(tx->zsize, 2);
  EXPECT_EQ(tx->data[8], 0x0a);  // rows of 6 bytes padded to 8
  EXPECT_EQ(tx->data[0], 0x10);
  txfree(tx);
}

TEST(TextureImages, AlphaImage) {
  Texture* tx = load(img("rgb.ppm"), nullptr, img("grey.pgm").c_str());
  ASSERT_EQ(tx->loaded, 1);
  EXPECT_EQ(tx->channels, 4);
  Plain a = readplain(img("grey_plain.pgm"));
  EXPECT_EQ(px(tx, 0, 0, 0), 255);
  EXPECT_EQ(px(tx, 0, 0, 3), a.v[0]);
  // The image is 5 x 3, so (4, 2) is value 2 * 5 + 4 = 14, the last one; together with (0, 0) this
  // checks both ends of the alpha plane.
  EXPECT_EQ(px(tx, 4, 2, 3), a.v[14]);
  txfree(tx);

  std::string err;
  tx = load(img("rgb.ppm"), &err, img("alpha_small.pgm").c_str());
  // An alpha image of another size is reported and dropped, and the colour image still loads with
  // its three channels.
  EXPECT_NE(err.find("is 5x3, but alphafile"), std::string::npos) << err;
  EXPECT_EQ(tx->channels, 3);
  EXPECT_EQ(tx->loaded, 1);
  txfree(tx);

  // A grey image asked for as four channels is spread to RGB with full alpha.
  tx = txmake(strdup(img("grey.pgm").c_str()), 0, 0, 0);
  // Setting channels before the load is a request to the loader, which otherwise takes the count
  // from the file.
  tx->channels = 4;
  txload(tx);
  ASSERT_EQ(tx->loaded, 1);
  EXPECT_EQ(px(tx, 1, 0, 0), px(tx, 1, 0, 2));
  EXPECT_EQ(px(tx, 1, 0, 3), 255);
  txfree(tx);
}

TEST(TextureImages, BadFilesFailWithAMessage) {
  // The SGI header is 512 bytes with big-endian fields, so small sizes go in the second byte of
  // each pair. Byte 2 selects run-length storage and byte 3 gives one byte per value.
  std::string rle(512, '\0');
  rle[0] = 0x01, rle[1] = (char)0xDA, rle[2] = 1, rle[3] = 1;
  rle[7] = 2, rle[9] = 1, rle[11] = 1;  // 2 x 1, one channel
  // The offset and length tables that follow the header hold big-endian 32-bit numbers, whatever
  // the host's byte order.
  auto be32 = [](unsigned v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (24 - 8 * i));
    return s;
  };
  // One row needs one offset and one length, so its data starts at 512 + 4 + 4 = 520. The run asks
  // for five copies of 7 in a row two pixels wide. The explicit length 3 keeps the closing zero
  // byte, which a plain literal would lose.
  std::string runpast = rle + be32(520) + be32(3) + std::string("\x05\x07\x00", 3);
  // Here the run is a correct two pixels, so the offset is the only thing wrong; the same holds
  // for the next string.
  std::string offout = rle + be32(99999) + be32(3) + std::string("\x02\x07\x00", 3);
  std::string offlow = rle + be32(4) + be32(3) + std::string("\x02\x07\x00", 3);
  std::string sgihuge(512, '\0');
  sgihuge[0] = 0x01, sgihuge[1] = (char)0xDA, sgihuge[3] = 1;
  sgihuge[6] = sgihuge[7] = sgihuge[8] = sgihuge[9] = (char)0xFF, sgihuge[11] = 9;
  std::string sgiraw(512, '\0');  // 4096 x 4096, four channels, no pixels
  sgiraw[0] = 0x01, sgiraw[1] = (char)0xDA, sgiraw[3] = 1;
  // 0x10 in the high byte of width and height is 4096.
  sgiraw[6] = sgiraw[8] = 0x10, sgiraw[11] = 4;
  // The size cases fall just short of what the header needs: nine bits take 2 bytes a row, so the
  // bitmap needs 4 and has 3, and the 2 x 1 x 2 volume needs 4 and has 2.
  struct Case {
    const char* what;
    std::string bytes;
    const char* suffix;
    const char* message;
  } cases[] = {
      {"run past its row", runpast, ".sgi", "Error reading texture image row"},
      {"offset past the file", offout, ".sgi", "outside the file"},
      {"offset inside the header", offlow, ".sgi", "outside the file"},
      {"SGI depth 9", sgihuge, ".sgi", "Bad header on SGI image"},
      {"raw SGI header announcing 64 MiB", sgiraw, ".sgi", "holds 0 bytes of pixels, too few"},
      {"short offset tables", rle + be32(520), ".sgi", "can't read RLE offsets"},
      {"overflowing PNM size", "P5\n2000000000 2000000000\n255\n", ".pgm", "Bad header on PNM"},
      {"zero width", "P5\n0 3\n255\n", ".pgm", "Bad header on PNM"},
      {"negative height", "P6\n3 -3\n255\n", ".ppm", "Bad header on PNM"},
      {"maxval 0", "P5\n1 1\n0\n\x01", ".pgm", "Bad header on PNM image (maxval 0)"},
      {"no size", "P6\n", ".ppm", "Bad header on PNM image"},
      {"truncated rows", "P5\n4 4\n255\nab", ".pgm", "holds 2 bytes of pixels, too few"},
      {"a header announcing 192 MiB", "P6\n8192 8192\n255\n", ".ppm",
       "image of 8192x8192x1 holds 0 bytes of pixels, too few"},
      {"a bitmap one row short", "P4\n9 2\n\x01\x02\x03", ".pbm", "holds 3 bytes of pixels"},
      {"a volume one slice short", "P7\n2 1 2\n255\nab", ".img", "holds 2 bytes of pixels"},
      {"text that runs out of numbers", "P2\n2 2\n255\n1 2 3 x  ", ".pgm",
       "Error reading texture image row 1 of 2"},
      {"unknown magic", "GIF89a", ".img", "Unknown texture image file format"},
      {"P0", "P0\n", ".img", "Unknown texture image file format"},
      {"empty", "", ".img", "Unknown texture image file format"},
      {"16-bit volume", "P8\n1 1 1\n65535\n", ".img", "Bad header on PNM-3D image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.bytes, c.suffix);
    std::string err;
    Texture* tx = load(f.path, &err);
    EXPECT_EQ(tx->loaded, -1);
    // A failed load leaves no partly filled buffer behind.
    EXPECT_EQ(tx->data, nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(txload(tx), 0);  // a failure is final
    txfree(tx);
  }
  // The PAM case fails as a volume because PAM files also begin with P7, the magic this loader
  // takes for a three-dimensional image.
  struct Tool {
    const char* file;
    const char* message;
  } tools[] = {
      {"rgb.pam", "Bad header on PNM-3D image"},
      {"grey16.pgm", "16-bit PNM images"},
      {"rgb16.sgi", "must have 8-bit image values"},
      {"rgb.gif", "mg_inhaletexture: Can't open"},
      {"no-such-file.ppm", "Can't read texture image: No such file"},
  };
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.file);
    std::string err;
    Texture* tx = load(img(t.file), &err);
    EXPECT_EQ(tx->loaded, -1);
    EXPECT_NE(err.find(t.message), std::string::npos) << err;
    txfree(tx);
  }
}

TEST(TextureTable, GrowthAndIndexChecks) {
  Texture** table = nullptr;
  int count = 0;
  std::string file = img("rgb.ppm");
  EXPECT_EQ(txaddentry(&table, &count, nullptr, 5, file.c_str(), 0, 0, 0), 5);
  // Growth goes beyond the requested index, and slots passed over stay null, as slot 199 shows
  // further down. Callers must therefore check an entry before using it.
  EXPECT_EQ(count, 67);
  EXPECT_EQ(txaddentry(&table, &count, nullptr, 200, file.c_str(), 1, 0x80, 3), 200);
  EXPECT_EQ(count, 267);
  EXPECT_EQ(table[200]->apply, 1);
  EXPECT_EQ(table[200]->flags, 0x80u);
  EXPECT_EQ(table[199], nullptr);
  // An occupied index within the table is overwritten without further growth, and count is still
  // 267 in the checks below.
  EXPECT_EQ(txaddentry(&table, &count, nullptr, 5, file.c_str(), 2, 0, 0), 5);  // replaces
  EXPECT_EQ(table[5]->apply, 2);

  struct Bad {
    int txno;
    const char* name;
    const char* message;
  } bad[] = {
      {-1, file.c_str(), "Texture indices must be >= 0 (texture -1 "},
      {70000, file.c_str(), "Texture indices must be <= 65535 (texture 70000 "},
      {3, "/no/such/texture.sgi", "Can't find texture file \"/no/such/texture.sgi\", ignoring it."},
  };
  for (const Bad& b : bad) {
    testing::internal::CaptureStderr();
    // The failure result 0 is also a valid index, so only the message tells a refusal from an
    // entry stored at 0.
    EXPECT_EQ(txaddentry(&table, &count, nullptr, b.txno, b.name, 0, 0, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(b.message), std::string::npos) << err;
    // Even index 70000 must be refused before the table grows.
    EXPECT_EQ(count, 267);
  }
  txfreetable(&table, &count);
  EXPECT_EQ(count, 0);
}

TEST(TextureTable, ContextsAndSameness) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_dsp_context(20), 17);
  // Passing -1 reports the context in force, the same 17 that get_dsp_context returns below.
  EXPECT_EQ(set_dsp_context(-1), 17);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("textures: set_dsp_context(20): context out of range!"), std::string::npos);
  EXPECT_EQ(get_dsp_context(), 17);
  // Puts context 0 in force, so 17 does not stay selected after this test.
  EXPECT_EQ(set_dsp_context(0), 0);

  EXPECT_TRUE(mg_same_file(nullptr, nullptr));
  EXPECT_FALSE(mg_same_file("a", nullptr));
  EXPECT_TRUE(mg_same_file("a", "a"));
  Texture* a = txmake(strdup("x.sgi"), 0, 0, 0);
  Texture* b = txmake(strdup("x.sgi"), 1, 0, 0);
  // The two differ in the second argument of txmake, which sameness ignores; neither has been
  // loaded, so x.sgi need not exist.
  EXPECT_TRUE(mg_same_texture(a, b));
  EXPECT_FALSE(mg_same_texture(a, nullptr));
  // The alpha file is part of a texture's identity, so naming one on b alone separates the pair.
  b->alphafilename = strdup("y.pgm");
  EXPECT_FALSE(mg_same_texture(a, b));
  EXPECT_TRUE(mg_same_texture(b, b));
  txfree(a);
  txfree(b);
}
