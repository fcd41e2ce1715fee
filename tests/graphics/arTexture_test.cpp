// Textures: PPM and JPEG reading and writing against files from netpbm and ImageMagick,
// refused headers and images, colour keys and alpha images, building images, reference
// counting, and uploads in an offscreen GL context.
#include "arTexture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "tovka_glctx.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
// A free hook is handed only the pointer, so PeakHeap asks here how many bytes to take off its
// total.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace {

const std::string kImages = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/";

// Pixel (x, y) counted from the top row, as image files and tools see it.
std::vector<int> topPixel(const arTexture& t, int x, int y) {
  // Textures keep the bottom row first, so row y from the top is row height - 1 - y in memory. In
  // the 5 x 3 RGB sample, pixel (2, 1) starts at byte (1 * 5 + 2) * 3 = 21. Reading through
  // unsigned char keeps a 255 from coming out as -1.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t.getPixels()) +
                           (size_t(t.getHeight() - 1 - y) * t.getWidth() + x) * t.getDepth();
  return std::vector<int>(p, p + t.getDepth());
}

// The shell's own lookup decides: command -v exits with 0 only when it finds the tool.
bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command prints on standard output. The exit status is dropped, and a pipe that
// cannot be opened gives an empty string, so callers must check the text itself.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

// The 5 x 3 sample in binary, plain and ImageMagick's plain form: one image, top row first.
TEST(arTexture, ReadsPPMFromTools) {
  const std::vector<std::vector<int>> topRow = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {10, 20, 30}};
  for (const char* file : {"rgb.ppm", "rgb_plain.ppm", "rgb_im_plain.ppm"}) {
    SCOPED_TRACE(file);
    arTexture t;
    ASSERT_TRUE(t.readPPM(kImages + file));
    EXPECT_EQ(t.getWidth(), 5);
    EXPECT_EQ(t.getHeight(), 3);
    EXPECT_FALSE(t.hasAlpha());
    // Reading fills memory only. The flag stays up until an activation uploads the image, as the
    // GL test below shows.
    EXPECT_TRUE(t.needsReload());
    for (int x = 0; x < 5; ++x) EXPECT_EQ(topPixel(t, x, 0), topRow[x]) << x;
    EXPECT_EQ(topPixel(t, 2, 1), (std::vector<int>{128, 64, 32}));
  }
}

TEST(arTexture, PPMHeaders) {
  ScratchDir dir("artexture");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* bytes;
    bool ok;
    const char* message;
  };
  // The contents are passed as C strings without a length, so a sample cannot hold a zero byte:
  // the file would end there.
  const Case cases[] = {
      {"P6\n# one\n# two\n1 1\n255\n\x01\x02\x03", true, ""},
      {"P3\n2 1\n15\n0 7 15 15 15 15", true, ""},
      {"P6 1 1 255\n\x01\x02\x03", false, "unexpected (nonbinary?) header 'P6 ' in PPM file"},
      {"P5\n1 1\n255\n\x01", false, "unexpected (nonbinary?) header 'P5"},
      {"P6\n100000 100000\n255\n", false, "arTexture readPPM: bad header"},
      {"P6\n0 5\n255\n", false, "arTexture readPPM: bad header"},
      {"P6\n1 1\n0\n\x01\x02\x03", false, "arTexture readPPM: bad header"},
      {"P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06", false, "arTexture readPPM: bad header"},
      {"P6\n99999999999999999999 1\n255\n", false, "arTexture readPPM: bad header"},
      {"P6\n1\n", false, "arTexture readPPM: bad header"},
      {"P", false, "unexpected (nonbinary?) header 'P'"},
  };
  // The counter names the files and runs on through the second loop. The P3 sample must stay
  // second in the table, because c1.ppm is read again below.
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string file = dir.write("c" + std::to_string(i++) + ".ppm", c.bytes);
    LogCapture log(AR_LOG_WARNING);
    arTexture t;
    EXPECT_EQ(t.readPPM(file), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(log.has(c.message)) << log.text();
      // A refused read leaves the texture without an image, which operator! reports.
      EXPECT_TRUE(!t);
    }
  }
  arTexture p3;
  // This file's largest sample value is 15. Scaling to 255 would turn the 7 into 119; the reader
  // keeps it as 7.
  ASSERT_TRUE(p3.readPPM(dir.path() + "/c1.ppm"));
  EXPECT_EQ(topPixel(p3, 0, 0), (std::vector<int>{0, 7, 15}));  // unscaled
  // A file too short for the pixels its header announces is refused; a P3 long enough for its
  // numbers that still runs out of them reads the rest as zeros.
  struct Short {
    const char* bytes;
    const char* message;  // empty: read
  };
  // A 2 x 1 image needs six samples. In plain form that takes at least 11 characters, six digits
  // and five separators: the second case has 9 and is refused, the third has exactly 11 and passes
  // the length check, then its x yields no number and the sixth sample becomes 0.
  const Short shortFiles[] = {
      {"P6\n2 1\n255\n\x09\x08\x07\x06\x05", "holds 5 bytes of pixels, too few for its 2 x 1"},
      {"P3\n2 1\n255\n1 2 3 4 5", "holds 9 bytes of pixels, too few for its 2 x 1"},
      {"P3\n2 1\n255\n1 2 3 4 5 x", ""},
  };
  for (const Short& c : shortFiles) {
    SCOPED_TRACE(c.bytes);
    LogCapture log(AR_LOG_WARNING);
    arTexture t;
    const bool read = t.readPPM(dir.write("short" + std::to_string(i++) + ".ppm", c.bytes));
    EXPECT_EQ(read, !*c.message);
    if (*c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.text();
    } else {
      EXPECT_EQ(topPixel(t, 1, 0), (std::vector<int>{4, 5, 0}));
    }
  }
}

// The most heap memory held at once while it lives, where the sanitizer's allocator reports
// each allocation (-1 elsewhere). The hooks, once installed, stay for the process.
class PeakHeap {
 public:
  PeakHeap() {
#if defined(__SANITIZE_ADDRESS__)
    // A function-local static is initialised once, so the first PeakHeap installs the hooks and
    // later ones reuse the result.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
    _available = installed;
#endif
    // The hooks are plain functions with no object to reach, so the totals are static and shared
    // by all instances: only one PeakHeap may live at a time. They are cleared before _active goes
    // up so that no allocation is counted into old totals.
    _current = _peak = 0;
    _active = true;
  }
  ~PeakHeap() {
    // With the flag down the installed hooks return without counting.
    _active = false;
  }
  long long peak() const {
    return _available ? _peak.load() : -1;
  }

 private:
  // Runs inside the allocator, so it must not allocate memory itself, which would call the hook
  // again. It uses nothing but the static atomics.
  static void onMalloc(const volatile void*, size_t size) {
    if (!_active) return;
    const long long now = _current += (long long)size;
    long long seen = _peak;
    // A failed exchange loads the current peak into seen. The loop therefore ends either when this
    // total is stored or when another thread has already raised the peak to at least as much.
    while (now > seen && !_peak.compare_exchange_weak(seen, now)) {
    }
  }
  static void onFree(const volatile void* p) {
#if defined(__SANITIZE_ADDRESS__)
    // The size has to be asked for here, while the block still exists. Blocks from before the
    // measurement are subtracted too when freed, so the total is relative to the start.
    if (_active && p) _current -= (long long)__sanitizer_get_allocated_size(p);
#else
    (void)p;
#endif
  }
  bool _available = false;
  // Any thread that allocates can enter the hooks, hence the atomics.
  static std::atomic<bool> _active;
  static std::atomic<long long> _current, _peak;
};
std::atomic<bool> PeakHeap::_active{false};
std::atomic<long long> PeakHeap::_current{0}, PeakHeap::_peak{0};

// Files whose headers announce far more pixels than they hold are refused from the header, in
// about the time it takes to read one, without the memory the header asks for.
TEST(arTexture, ImageBombsAreRefusedFromTheirHeaders) {
  using Read = bool (*)(arTexture&, const std::string&);
  struct Case {
    const char* file;
    const char* reader;
    Read read;
    const char* message;
  };
  // The PPM announces 16384 * 16384 * 3 bytes, which is 768 MiB, yet holds a single byte of
  // pixels. Its sides and pixel count sit exactly at the default bounds and pass them, so it is
  // the file's length that gets it refused. The lambdas capture nothing, which lets them convert
  // to the plain function pointer Read.
  const Case cases[] = {
      {"announces_768MiB.ppm", "readPPM",
       [](arTexture& t, const std::string& f) { return t.readPPM(f); },
       "holds 1 bytes of pixels, too few for its 16384 x 16384 pixels"},
      {"announces_768MiB.ppm", "readAlphaPPM",
       [](arTexture& t, const std::string& f) { return t.readAlphaPPM(f); }, "too few"},
      {"announces_778MB.jpg", "readJPEG",
       [](arTexture& t, const std::string& f) { return t.readJPEG(f); },
       "660 bytes are too few for the 16384 x 15832 pixels it announces"},
      {"announces_778MB.jpg", "readAlphaJPEG",
       [](arTexture& t, const std::string& f) { return t.readAlphaJPEG(f); }, "too few"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " " + c.file);
    LogCapture log(AR_LOG_WARNING);
    arTexture t;
    bool read;
    double seconds;
    long long peak;
    {
      // Only the read and the building of its path fall inside this block. The peak is taken while
      // heap is alive, and the checks wait until after it so that their own allocations stay out
      // of the figure.
      PeakHeap heap;
      const auto start = std::chrono::steady_clock::now();
      read = c.read(t, std::string(AMBREL_TEST_DATA_DIR) + "/graphics/images/" + c.file);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      peak = heap.peak();
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(!t);
    const std::string text = log.text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // The first and last match coincide when the word occurs once, so a second error line would
    // fail here.
    EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << "one line: " << text;
    EXPECT_LT(seconds, 0.05 * 10) << "refused in well under a second (50 ms on an idle machine)";
    // Without the sanitizer the peak is -1 and there is nothing to compare. The limit of 10 MiB is
    // far below the 768 MiB that allocating from the PPM header would take.
    if (peak >= 0) {
      EXPECT_LT(peak, 10ll << 20) << "bytes held at once";
    }
  }
}

// The pixel bound is a setting; the memory bound (1 GiB as RGBA) holds whatever it is set to.
TEST(arTexture, PixelBound) {
  // The bound is global to the process, so it is saved here and put back at the end; otherwise
  // later tests would run with the 1000 set below.
  const uint64_t before = ar_getTextureMaxPixels();
  EXPECT_EQ(before, uint64_t(16384) * 16384);
  struct Case {
    uint64_t bound;
    const char* file;
    const char* message;  // empty: read
  };
  // The sample has 5 * 3 = 15 pixels: a bound of 15 still admits it and 14 does not, so the bound
  // is inclusive.
  const Case cases[] = {
      {15, "rgb.ppm", ""},
      {14, "rgb.ppm", "refused: 5 x 3 pixels, above the bound of 14"},
      {uint64_t(1) << 40, "rgb.ppm", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    ar_setTextureMaxPixels(c.bound);
    LogCapture log(AR_LOG_WARNING);
    arTexture t;
    EXPECT_EQ(t.readPPM(kImages + c.file), !*c.message);
    if (*c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.text();
    }
  }
  // A JPEG is held to the same bound (the bomb's size is 16384 x 15832).
  ar_setTextureMaxPixels(1000);
  {
    // At the default bound this file's 259391488 pixels are within the limit and it is refused for
    // its length instead; the lowered bound is what brings out this message.
    LogCapture log(AR_LOG_WARNING);
    arTexture t;
    EXPECT_FALSE(
        t.readJPEG(std::string(AMBREL_TEST_DATA_DIR) + "/graphics/images/announces_778MB.jpg"));
    EXPECT_TRUE(log.has("16384 x 15832 pixels, above the bound of 1000")) << log.text();
  }
  ar_setTextureMaxPixels(before);
}

TEST(arTexture, ImageSuffixes) {
  // The suffix match is exact: upper case JPG and the longer jpeg are turned away like an unknown
  // format. A name without a dot gets the same message.
  for (const char* name : {"x.JPG", "x.jpeg", "x.png", "noextension"}) {
    SCOPED_TRACE(name);
    LogCapture log(AR_LOG_WARNING);
    arTexture t;
    EXPECT_FALSE(t.readImage(name, -1, false));
    EXPECT_TRUE(log.has("unsupported texture file format '.")) << log.text();
  }
  arTexture t;
  EXPECT_TRUE(t.readImage("rgb.ppm", kImages, -1, true));
  {
    LogCapture log(AR_LOG_WARNING);
    // With the last argument false, a missing file is reported by the return value alone and its
    // name stays out of the log.
    EXPECT_FALSE(t.readImage("missing.ppm", kImages, -1, false));
    EXPECT_FALSE(log.has("missing.ppm")) << log.text();
  }
}

TEST(arTexture, ColourKeyAndAlphaImages) {
  arTexture keyed;
  // The key holds red in its low byte, so 255 matches (255, 0, 0). Matching pixels get alpha 0 and
  // the others 255, which makes the image four bytes a pixel.
  ASSERT_TRUE(keyed.readPPM(kImages + "rgb.ppm", 255));  // pure red
  EXPECT_TRUE(keyed.hasAlpha());
  EXPECT_EQ(keyed.getTextureFunc(), GL_MODULATE);
  EXPECT_EQ(topPixel(keyed, 0, 0), (std::vector<int>{255, 0, 0, 0}));
  EXPECT_EQ(topPixel(keyed, 1, 0), (std::vector<int>{0, 255, 0, 255}));

  arTexture alpha;
  ASSERT_TRUE(alpha.readAlphaPPM(kImages + "rgb.ppm"));
  // An alpha image becomes white with the mean of its channels as alpha: (255 + 0 + 0) / 3 = 85.
  EXPECT_EQ(topPixel(alpha, 0, 0), (std::vector<int>{255, 255, 255, 85}));
  EXPECT_EQ(topPixel(alpha, 2, 1), (std::vector<int>{255, 255, 255, (128 + 64 + 32) / 3}));

  // Onto an image of its own: only the alpha changes.
  ASSERT_TRUE(keyed.readAlphaPPM(kImages + "rgb.ppm"));
  // Green also averages to 85, which replaces the 255 left by the colour key.
  EXPECT_EQ(topPixel(keyed, 1, 0), (std::vector<int>{0, 255, 0, 85}));
  {
    LogCapture log(AR_LOG_WARNING);
    EXPECT_FALSE(keyed.readAlphaPPM(kImages + "rgb4x4.ppm"));
    EXPECT_TRUE(log.has("arTexture readAlphaPPM: alpha dimensions mismatch texture's.\n"));
  }
  arTexture rgb;
  ASSERT_TRUE(rgb.readPPM(kImages + "rgb.ppm"));
  LogCapture log(AR_LOG_WARNING);
  // A three-component image has no byte to put the alpha in, and the call refuses it rather than
  // converting the image.
  EXPECT_FALSE(rgb.readAlphaPPM(kImages + "rgb.ppm"));
  EXPECT_TRUE(log.has("arTexture readAlphaPPM: no alpha.\n"));
}

TEST(arTexture, PPMRoundTrip) {
  ScratchDir dir("artexture");
  arTexture t;
  // Key 0 gives the texture an alpha channel, so the writer has to drop every fourth byte to
  // produce a PPM.
  ASSERT_TRUE(t.readPPM(kImages + "rgb4x4.ppm", 0));
  ASSERT_TRUE(t.writePPM("out.ppm", dir.path()));
  arTexture back;
  ASSERT_TRUE(back.readPPM(dir.path() + "/out.ppm"));
  EXPECT_FALSE(back.hasAlpha());  // alpha is not written
  arTexture original;
  ASSERT_TRUE(original.readPPM(kImages + "rgb4x4.ppm"));
  // 4 * 4 pixels of 3 bytes make 48. The length is passed explicitly because a zero byte in the
  // pixels would otherwise end the string.
  EXPECT_EQ(std::string(back.getPixels(), 48), std::string(original.getPixels(), 48));
}

TEST(arTexture, JPEGWithImageMagick) {
  if (!haveTool("convert") || !haveTool("identify") || !haveTool("compare"))
    GTEST_SKIP() << "ImageMagick not installed";
  ScratchDir dir("artexture");
  // A smooth picture, 96 x 64.
  std::vector<char> px(96 * 64 * 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      // The largest values are 95 * 2 = 190 and 63 * 3 = 189, so neither gradient wraps round
      // within a byte.
      char* p = &px[(size_t(y) * 96 + x) * 3];
      p[0] = char(x * 2);
      p[1] = char(y * 3);
      p[2] = char(128);
    }
  arTexture t;
  ASSERT_TRUE(t.fill(96, 64, false, px.data()));
  ASSERT_TRUE(t.writeJPEG("out.jpg", dir.path()));
  ASSERT_TRUE(t.writePPM("out.ppm", dir.path()));
  const std::string d = dir.path();
  EXPECT_EQ(run("identify -format '%w %h %m' " + d + "/out.jpg"), "96 64 JPEG");
  // ImageMagick's compare prints its metric on standard error, so the command redirects that into
  // the pipe. If it prints no number, atof gives 0 and the check below fails.
  const double psnr =
      std::atof(run("compare -metric PSNR " + d + "/out.ppm " + d + "/out.jpg null: 2>&1").c_str());
  EXPECT_GT(psnr, 40.0);

  arTexture back;
  ASSERT_TRUE(back.readJPEG(d + "/out.jpg"));
  EXPECT_EQ(back.getWidth(), 96);
  const std::vector<int> p = topPixel(back, 10, 0);
  // Column 10 was filled with 10 * 2 = 20; the tolerance allows for JPEG's loss.
  EXPECT_NEAR(p[0], 20, 3);
  EXPECT_NEAR(p[1], 189, 3);  // top file row = texture row 63

  // The pixels ImageMagick decodes from the same file.
  ASSERT_EQ(std::system(("convert " + d + "/out.jpg " + d + "/decoded.ppm").c_str()), 0);
  arTexture decoded;
  ASSERT_TRUE(decoded.readPPM(d + "/decoded.ppm"));
  ASSERT_EQ(decoded.getWidth(), back.getWidth());
  int worst = 0;
  for (int i = 0; i < 96 * 64 * 3; ++i)
    worst = std::max(worst, std::abs(int((unsigned char)decoded.getPixels()[i]) -
                                     int((unsigned char)back.getPixels()[i])));
  // Both sides decode the same file, so the loss from encoding is common to them and only
  // differences between the two decoders count.
  EXPECT_LE(worst, 2);

  ASSERT_EQ(std::system(("convert " + d + "/out.ppm -colorspace Gray " + d + "/grey.jpg").c_str()),
            0);
  arTexture grey;
  ASSERT_TRUE(grey.readJPEG(d + "/grey.jpg"));
  const std::vector<int> g = topPixel(grey, 40, 30);
  // The reader gives a grey picture three equal channels, so callers can treat it as RGB.
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);

  // Refused without ending the process: a cut file and a four-component one.
  ASSERT_EQ(std::system(("head -c 300 " + d + "/out.jpg > " + d + "/cut.jpg").c_str()), 0);
  ASSERT_EQ(std::system(("convert " + d + "/out.ppm -colorspace CMYK " + d + "/cmyk.jpg").c_str()),
            0);
  // The last name is a good PPM handed to the JPEG reader, so the contents are refused and not
  // just damaged JPEGs.
  for (const char* bad : {"/cut.jpg", "/cmyk.jpg", "/out.ppm"}) {
    SCOPED_TRACE(bad);
    LogCapture log(AR_LOG_WARNING);
    arTexture b;
    // Whatever the decoder prints on standard error is caught and discarded, keeping it out of the
    // test output; the reader's own message is looked for in the log.
    testing::internal::CaptureStderr();
    const bool read = b.readJPEG(d + bad);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read);
    EXPECT_TRUE(log.has("arTexture readJPEG: cannot read")) << log.text();
  }
}

TEST(arTexture, BuildingImages) {
  LogCapture log(AR_LOG_WARNING);
  arTexture t;
  // Read as a 2 x 2 RGB image, bytes 1 to 6 are the first row in memory, the bottom one, and 7 to
  // 12 the row above.
  const char px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    int w, h;
    const char* pixels;
    const char* message;
  };
  const Case refused[] = {{0, 1, px, "arTexture::fill(): nonpositive dimension or NULL pointer.\n"},
                          {1, 1, nullptr, "arTexture::fill(): nonpositive dimension"},
                          {20000, 1, px, "exceeds 16384 pixels a side"}};
  for (const Case& c : refused) {
    EXPECT_FALSE(t.fill(c.w, c.h, false, c.pixels));
    EXPECT_TRUE(log.has(c.message)) << c.message;
  }
  EXPECT_FALSE(t.fillColor(-1, 1, 0, 0, 0));
  EXPECT_TRUE(log.has("arTexture::fillColor nonpositive dimension.\n"));
  EXPECT_FALSE(t.setPixels(px, 0, 0));
  EXPECT_FALSE(t.flipHorizontal());
  EXPECT_TRUE(log.has("arTexture flipHorizontal: no pixels.\n"));

  ASSERT_TRUE(t.fill(2, 2, false, px));
  // Three-component images get GL_DECAL; the four-component fill further down switches the same
  // texture to GL_MODULATE.
  EXPECT_EQ(t.getTextureFunc(), GL_DECAL);
  // Region from column 1, row 0, two wide: the second column is outside.
  char* sub = t.getSubImage(1, 0, 2, 1);
  // The returned array belongs to the caller, who frees it with delete[].
  ASSERT_NE(sub, nullptr);
  // Column 1 of the row holds 4, 5, 6. Column 2 lies beyond the image and comes back as zeros
  // instead of bytes from the next row.
  EXPECT_EQ(std::string(sub, 6), std::string("\x04\x05\x06\0\0\0", 6));
  delete[] sub;
  // This start column would be -16 as a signed int. It must count as outside the image, so all 2 *
  // 2 * 3 = 12 bytes are zero.
  sub = t.getSubImage(0xFFFFFFF0u, 0, 2, 2);
  EXPECT_EQ(std::string(sub, 12), std::string(12, '\0'));
  delete[] sub;
  // Copies the region two wide and one high that starts at row 1, which is bytes 7 to 12 of px.
  const arTexture part(t, 0, 1, 2, 1);
  EXPECT_EQ(part.getWidth(), 2);
  EXPECT_EQ(std::string(part.getPixels(), 6), std::string(px + 6, 6));

  ASSERT_TRUE(t.flipHorizontal());
  // Whole pixels trade places within the row while the bytes inside each keep their order.
  EXPECT_EQ(std::string(t.getPixels(), 6), std::string("\x04\x05\x06\x01\x02\x03", 6));
  // The last argument is the alpha; giving one makes the image four bytes a pixel, so two pixels
  // fill 8 bytes.
  ASSERT_TRUE(t.fillColor(2, 1, 9, 8, 7, 6));
  EXPECT_EQ(std::string(t.getPixels(), 8), std::string("\x09\x08\x07\x06\x09\x08\x07\x06", 8));
  EXPECT_EQ(t.getTextureFunc(), GL_MODULATE);
  ASSERT_TRUE(t.dummy());
  // The dummy image is a single blue pixel, as the width of the copy below confirms.
  EXPECT_EQ(std::string(t.getPixels(), 3), std::string("\0\0\xff", 3));

  arTexture copy;
  copy = t;
  EXPECT_EQ(copy.getWidth(), 1);
  EXPECT_EQ(copy.getPixels()[2], char(0xff));
  EXPECT_FALSE(!copy);
}

namespace {
// Kept outside the object so that it can still be read after the texture has been destroyed.
int g_deleted = 0;
class CountedTexture : public arTexture {
 public:
  ~CountedTexture() override { ++g_deleted; }
};
}  // namespace

TEST(arTexture, ReferenceCounting) {
  g_deleted = 0;
  arTexture* t = new CountedTexture;
  EXPECT_EQ(t->ref(), t);
  // A new texture starts with one reference, its creator's, so one ref() makes two.
  EXPECT_EQ(t->getRef(), 2);
  t->unref();
  EXPECT_EQ(g_deleted, 0);
  LogCapture log(AR_LOG_DEBUG);
  // Releasing the last reference deletes the texture, so t must not be used after this. The
  // argument true asks for the debug message checked below.
  t->unref(true);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_TRUE(log.has("arTexture deleted.\n"));
}

namespace {

// Draws the texture over the whole target and gives the colour at its centre.
std::vector<int> drawn(arTexture& t, bool force) {
  glViewport(0, 0, 16, 16);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  t.activate(force);
  // Set after activate() so that it has the last word over the texture's own mode. GL_REPLACE
  // makes the pixel read back the texture's colour, independent of the current vertex colour.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
  t.deactivate();
  const GlImage im = glctx_read();
  const unsigned char* p = im.at(8, 8);
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(arTexture, UploadsInAGLContext) {
  // Without a context the test fails where CI is set in the environment and is skipped elsewhere,
  // so a broken setup cannot pass unnoticed there.
  if (!glctx_make_fresh(16, 16)) {
    if (std::getenv("CI")) FAIL() << glctx_why();
    GTEST_SKIP() << glctx_why();
  }
  arTexture t;
  t.mipmap(false);
  ASSERT_TRUE(t.fillColor(4, 4, 0, char(255), 0));
  EXPECT_EQ(drawn(t, false), (std::vector<int>{0, 255, 0}));
  // The draw uploaded the image, which clears the flag that reading or filling raises.
  EXPECT_FALSE(t.needsReload());

  // setPixels changes nothing drawn until a forced activation; fill does at once.
  std::vector<char> red(4 * 4 * 3, 0);
  for (size_t i = 0; i < red.size(); i += 3) red[i] = char(255);
  ASSERT_TRUE(t.setPixels(red.data(), 4, 4));
  // Still green: the new pixels are in memory, but the context keeps the earlier upload.
  EXPECT_EQ(drawn(t, false), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(drawn(t, true), (std::vector<int>{255, 0, 0}));
  ASSERT_TRUE(t.fillColor(4, 4, 0, 0, char(255)));
  EXPECT_EQ(drawn(t, false), (std::vector<int>{0, 0, 255}));

  // Sides that are not powers of two.
  arTexture odd;
  ASSERT_TRUE(odd.fillColor(300, 200, 1, 2, 3));
  // This switch is global too and has to be turned back on below, or later uploads of such sizes
  // would fail.
  ar_setTextureAllowNotPowOf2(false);
  {
    LogCapture log(AR_LOG_WARNING);
    EXPECT_FALSE(odd.activate());
    EXPECT_TRUE(log.has("not power of two; aborting.\n"));
    EXPECT_TRUE(odd.activate());  // no further attempt unless forced
    EXPECT_FALSE(odd.activate(true));
  }
  ar_setTextureAllowNotPowOf2(true);
  {
    LogCapture log(AR_LOG_WARNING);
    EXPECT_TRUE(odd.activate(true));
    arTexture odd2;
    ASSERT_TRUE(odd2.fillColor(3, 3, 1, 2, 3));
    EXPECT_TRUE(odd2.activate());
    const std::string text = log.text();
    const std::string warning = "image width or height not power of two.\n";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // The second search starts just past the first match and must find nothing: two textures with
    // odd sides were activated, yet the warning appears once.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
  }
  odd.deactivate();
}
