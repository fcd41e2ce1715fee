// Textures. The name table is guarded by _lock and the reference count by _refLock; pixels,
// flags and _reload are the caller's to keep still while another thread uploads.
// [SECTION] settings  [SECTION] construction  [SECTION] PPM  [SECTION] JPEG
// [SECTION] building images  [SECTION] OpenGL
#include "arTexture.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "arFileUtilities.h"
#include "arLogStream.h"
#include "arMathUtilities.h"
#include "arStringUtilities.h"
#include "arX11Window.h"

// [SECTION] settings

namespace arTextureNamespace {
std::atomic<bool> shareTexturesAmongContexts{true};
std::atomic<bool> allowLoadNotPowOf2{true};
// Set the first time the non-power-of-two warning is due, so the process logs that warning once,
// however many textures and threads upload.
std::atomic<bool> warnedAllowLoadNotPowOf2{false};
// The default is the square of maxSide, so this bound refuses nothing that sideOK() lets through
// until ar_setTextureMaxPixels() lowers it. It applies to images read from files; fill() and
// fillColor() check the sides alone.
std::atomic<uint64_t> maxImagePixels{uint64_t(maxSide) * maxSide};
}  // namespace arTextureNamespace

void ar_setShareTexturesAmongContexts(bool share) {
  arTextureNamespace::shareTexturesAmongContexts = share;
}
bool ar_getShareTexturesAmongContexts() {
  return arTextureNamespace::shareTexturesAmongContexts;
}
void ar_setTextureAllowNotPowOf2(bool allow) {
  arTextureNamespace::allowLoadNotPowOf2 = allow;
}
bool ar_getTextureAllowNotPowOf2() {
  return arTextureNamespace::allowLoadNotPowOf2;
}
// Returns the flag's old value while setting it: the first call gives false, later ones true. The
// exchange is atomic, so two threads uploading at once cannot both see false and both warn.
bool ar_warnTextureAllowNotPowOf2() {
  return arTextureNamespace::warnedAllowLoadNotPowOf2.exchange(true);
}
void ar_setTextureMaxPixels(uint64_t pixels) {
  arTextureNamespace::maxImagePixels = pixels;
}
uint64_t ar_getTextureMaxPixels() {
  return arTextureNamespace::maxImagePixels;
}

namespace {

// Takes long so that the -1 readNumber() gives for a missing number and libjpeg's unsigned sizes
// can be tested as they are. Later size arithmetic relies on both sides having passed here.
bool sideOK(long w, long h) {
  return w > 0 && h > 0 && w <= arTextureNamespace::maxSide && h <= arTextureNamespace::maxSide;
}

// Gives null instead of throwing when memory runs out. A request for 0 bytes still gets one byte,
// so null means failure and nothing else. The contents are uninitialised, and the buffer is
// released with delete[].
unsigned char* allocate(size_t n) {
  return new (std::nothrow) unsigned char[n > 0 ? n : 1];
}

}  // namespace

// [SECTION] construction

arTexture::arTexture() : _textureFunc(GL_DECAL), _lock(nullptr), _refLock("arIntAtom") {}

// Pixels and flags are copied, but the texture names and the reference count are not: the copy
// generates its own name at its first activate() in a context.
arTexture::arTexture(const arTexture& rhs)
    : _textureFunc(rhs._textureFunc), _lock(nullptr), _refLock("arIntAtom") {
  _copyFrom(rhs);
  if (rhs._pixels && !_pixels) ar_log_error() << "arTexture copy constructor out of memory.\n";
  _reload = true;
}

// Makes a texture from a region of rhs. getSubImage() packs the region at rhs's depth, so _alpha
// has to be copied for the bytes to be read back correctly. Parts of the region beyond rhs's edges
// are zero.
arTexture::arTexture(const arTexture& rhs, unsigned x, unsigned y, unsigned width, unsigned height)
    : _textureFunc(rhs._textureFunc), _lock(nullptr), _refLock("arIntAtom") {
  _alpha = rhs._alpha;
  _grayscale = rhs._grayscale;
  _repeating = rhs._repeating;
  _mipmap = rhs._mipmap;
  // getSubImage() hands over a buffer made as unsigned char[], so casting it back lets the
  // destructor's delete[] match the allocation.
  _pixels = reinterpret_cast<unsigned char*>(rhs.getSubImage(x, y, width, height));
  if (_pixels) {
    _width = int(width);
    _height = int(height);
  } else {
    ar_log_error() << "arTexture failed to rhs.getSubImage().\n";
  }
  _reload = true;
}

arTexture& arTexture::operator=(const arTexture& rhs) {
  // _copyFrom() frees this texture's pixels before it reads those of rhs, so self-assignment would
  // read freed memory.
  if (this == &rhs) return *this;
  _textureFunc = rhs._textureFunc;
  // The texture names already generated for this object stay in its map; _reload makes the next
  // activate() upload the new image into them.
  _copyFrom(rhs);
  if (rhs._pixels && !_pixels)
    ar_log_error() << "arTexture: _reallocPixels() failed in operator=().\n";
  else
    ar_log_remark() << "arTexture copied " << long(_bytes()) << " bytes.\n";
  _reload = true;
  return *this;
}

// Copies flags and pixels, leaving _textureFunc and _reload to the callers. The size is zeroed
// first and set again after the allocation succeeds, so running out of memory leaves an empty
// texture rather than a size without pixels. Callers detect that case by finding rhs._pixels set
// and _pixels null.
void arTexture::_copyFrom(const arTexture& rhs) {
  delete[] _pixels;
  _pixels = nullptr;
  _width = _height = 0;
  _alpha = rhs._alpha;
  _grayscale = rhs._grayscale;
  _repeating = rhs._repeating;
  _mipmap = rhs._mipmap;
  if (!rhs._pixels) return;
  _pixels = allocate(rhs._bytes());
  if (!_pixels) return;
  _width = rhs._width;
  _height = rhs._height;
  memcpy(_pixels, rhs._pixels, rhs._bytes());
}

arTexture::~arTexture() {
  delete[] _pixels;
}

arTexture* arTexture::ref() {
  arGuard g(_refLock, "++");
  ++_refs;
  return this;
}

// Drops one reference and deletes the object at zero, so the object must have come from new, and
// the caller must not touch it after giving up its reference.
void arTexture::unref(bool debug) {
  _refLock.lock("--");
  // Decided while the lock is held, so of several threads releasing together exactly one sees
  // zero. The lock is a member and must be released before the object is deleted.
  const bool last = --_refs == 0;
  _refLock.unlock();
  if (!last) return;
  if (debug) ar_log_debug() << "arTexture deleted.\n";
  delete this;
}

int arTexture::getRef() {
  arGuard g(_refLock, "int()");
  return _refs;
}

// Rows are packed without padding, 4 bytes a pixel with alpha and 3 without: 3 x 2 pixels take 24
// or 18 bytes. _grayscale changes the format inside OpenGL, not this storage. The sides are
// widened before multiplying so that the product is not computed in int.
size_t arTexture::_bytes() const {
  return size_t(_width) * size_t(_height) * (_alpha ? 4 : 3);
}

// Set _width, _height and _alpha first, since the new buffer's size comes from them. The old
// pixels are lost even on failure, the new ones are uninitialised, and a failure zeroes the size
// so that the texture counts as empty.
bool arTexture::_reallocPixels() {
  delete[] _pixels;
  _pixels = allocate(_bytes());
  _reload = true;
  if (!_pixels) _width = _height = 0;
  return _pixels != nullptr;
}

// Takes ownership of a new[] buffer that must match the given size and depth. A null buffer is
// accepted and leaves an empty texture, which lets callers pass the result of widen() straight in
// and test one return value.
bool arTexture::_adopt(unsigned char* pixels, int width, int height, bool alpha) {
  delete[] _pixels;
  _pixels = pixels;
  _width = pixels ? width : 0;
  _height = pixels ? height : 0;
  _alpha = alpha;
  _reload = true;
  return pixels != nullptr;
}

bool arTexture::operator!() const {
  return !_pixels || _bytes() == 0;
}

// Makes pixels of exactly the key colour transparent and the others opaque; -1 means no key. There
// is no tolerance, so JPEG pixels that compression has shifted by even one step stay opaque.
void arTexture::_applyColourKey(int colourKey) {
  if (colourKey == -1 || !_pixels || !_alpha) return;
  const size_t n = size_t(_width) * size_t(_height);
  for (size_t i = 0; i < n; ++i) {
    unsigned char* p = _pixels + 4 * i;
    // Red is the low byte: red 255, green 0, blue 255 gives 255 + 0 + 16711680 = 16711935.
    const int colour = p[0] + 256 * p[1] + 65536 * p[2];
    p[3] = colour == colourKey ? 0 : 255;
  }
  // GL_DECAL uses texture alpha just to mix colours and keeps the fragment's own alpha.
  // GL_MODULATE multiplies the alphas, so keyed pixels come out with alpha 0.
  _textureFunc = GL_MODULATE;
}

// [SECTION] PPM

namespace {

// Whether a w x h image from a file is within the pixel bound and, as RGBA, the memory bound;
// otherwise `why` (n bytes) says which. Sides are checked by sideOK.
bool withinImageBounds(long w, long h, char* why, size_t n) {
  // Both sides have passed sideOK(), so they are positive and the casts keep their values.
  const unsigned long long pixels = (unsigned long long)w * (unsigned long long)h;
  const unsigned long long bound = arTextureNamespace::maxImagePixels;
  if (pixels > bound) {
    snprintf(why, n, "%ld x %ld pixels, above the bound of %llu", w, h, bound);
    return false;
  }
  // Counts 4 bytes a pixel even when the image will be kept as RGB. Dividing the bound avoids
  // multiplying the pixel count.
  if (pixels > arTextureNamespace::maxImageBytes / 4) {
    snprintf(why, n, "%ld x %ld pixels need more than %llu MiB", w, h,
             (unsigned long long)(arTextureNamespace::maxImageBytes >> 20));
    return false;
  }
  return true;
}

// Bytes from the stream's position to its end; -1 when the stream cannot tell. Nothing may be
// pushed back onto the stream.
long long bytesLeft(FILE* f) {
  const long here = ftell(f);
  // A stream that cannot seek, such as a pipe, ends here with -1, and the callers then skip their
  // length checks instead of refusing the file.
  if (here < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = ftell(f);
  // Puts the position back where it was, as the callers go on reading pixels from there.
  if (fseek(f, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

// A decimal number after white space, saturated at INT_MAX; -1 when there is none.
long readNumber(FILE* f) {
  int c;
  do c = fgetc(f);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
  if (c < '0' || c > '9') {
    // The character that is not a digit goes back, so the next read meets it again. End of file
    // and a stray character both give -1.
    if (c != EOF) ungetc(c, f);
    return -1;
  }
  long v = 0;
  while (c >= '0' && c <= '9') {
    // Up to 214748363, ten times v plus 9 still fits in an int. Above that v sticks at INT_MAX, so
    // a number with too many digits fails the size checks instead of wrapping to a small value.
    v = v > (INT_MAX - 9) / 10 ? INT_MAX : v * 10 + (c - '0');
    c = fgetc(f);
  }
  // The character after the number stays unread. readPPMFile() counts on this after the maximum
  // value, where one separator byte precedes binary pixels.
  if (c != EOF) ungetc(c, f);
  return v;
}

// Reads a P3 or P6 file into a new[] buffer of 3 bytes a pixel, bottom row first. A file too
// short for the pixels its header announces is refused before the buffer is made; a P3 that
// still runs out of numbers leaves the rest zero.
bool readPPMFile(FILE* f, const std::string& name, int& width, int& height, unsigned char*& rgb) {
  char head[4] = {0, 0, 0, 0};
  const size_t got = fread(head, 1, 3, f);
  std::string magic(head, got);
  // The third byte may be a newline or be missing in a very short file; any other third byte makes
  // the comparison below fail.
  if (!magic.empty() && magic.back() == '\n') magic.pop_back();
  if (magic != "P3" && magic != "P6") {
    ar_log_error() << "unexpected (nonbinary?) header '" << std::string(head, got)
                   << "' in PPM file '" << name << "'.\n";
    return false;
  }
  int c;
  while ((c = fgetc(f)) == ' ' || c == '\t' || c == '\n' || c == '\r') {
  }
  // Skips comment lines standing between the magic and the width. If fgets() finds nothing after a
  // '#', the '#' goes back to the stream and the header is refused for lack of a number.
  while (c == '#') {
    char line[512];
    if (!fgets(line, sizeof line, f)) break;
    c = fgetc(f);
  }
  if (c != EOF) ungetc(c, f);
  // Declarators are initialised from left to right, so the three reads follow the file's order.
  // Passing the calls as arguments of one function would not guarantee that.
  const long w = readNumber(f), h = readNumber(f), maxval = readNumber(f);
  // A missing number arrives as -1 and fails here too. Maxima above 255 are refused because P6
  // would then use two bytes a sample, while the reading below takes one.
  if (!sideOK(w, h) || maxval < 1 || maxval > 255) {
    ar_log_error() << "arTexture readPPM: bad header in PPM file '" << name << "' (size " << w
                   << " x " << h << ", maximum value " << maxval << "; sides 1.."
                   << arTextureNamespace::maxSide << " and maximum 1..255 are read).\n";
    return false;
  }
  char why[160];
  if (!withinImageBounds(w, h, why, sizeof why)) {
    ar_log_error() << "arTexture readPPM: PPM file '" << name << "' refused: " << why << ".\n";
    return false;
  }
  width = int(w);
  height = int(h);
  // Consumes the one separator after the maximum value. Without this a P6 image would be shifted
  // by a byte, and bytesLeft() would be called with a character still pushed back.
  fgetc(f);
  const size_t row = size_t(width) * 3;
  // Each sample takes a byte in P6, and a digit and a separator (but the last) in P3.
  const uint64_t samples = uint64_t(row) * uint64_t(height);
  // A 2 x 2 image has 12 samples, so at least 12 bytes in P6, and 12 digits plus 11 separators, 23
  // bytes, in P3.
  const uint64_t need = magic == "P6" ? samples : 2 * samples - 1;
  const long long have = bytesLeft(f);
  // When the length is unknown (-1) the check is skipped, and a file that ends early has its
  // missing samples zeroed below.
  if (have >= 0 && uint64_t(have) < need) {
    ar_log_error() << "arTexture readPPM: PPM file '" << name << "' holds " << have
                   << " bytes of pixels, too few for its " << width << " x " << height
                   << " pixels.\n";
    return false;
  }
  rgb = allocate(row * size_t(height));
  if (!rgb) {
    ar_log_error() << "arTexture readPPM localBuffer out of memory.\n";
    return false;
  }
  // Turns false at the first incomplete row; later rows then read nothing and are zeroed whole,
  // which matters because the buffer starts uninitialised.
  bool more = true;
  for (int r = 0; r < height; ++r) {
    // The file's first row is the top one, while OpenGL expects the bottom one first. With height
    // 3, file row 0 goes to buffer row 2.
    unsigned char* line = rgb + size_t(height - 1 - r) * row;
    size_t got = 0;
    if (magic == "P6") {
      got = more ? fread(line, 1, row, f) : 0;
    } else {
      for (; more && got < row; ++got) {
        const long v = readNumber(f);
        // End of file or a character that cannot start a number ends the pixels here.
        if (v < 0) break;
        line[got] = (unsigned char)(v > 255 ? 255 : v);
      }
    }
    if (got < row) {
      memset(line + got, 0, row - got);
      more = false;
    }
  }
  return true;
}

// The buffer as this texture's pixels: adopted as it is for RGB, widened to RGBA (alpha 255)
// or from one component otherwise; null when the wider buffer cannot be had.
unsigned char* widen(unsigned char* rgb, size_t pixels, int components, bool alpha) {
  // The caller gives up its buffer in each case: it is returned unchanged here, or freed below
  // even when the wider one could not be allocated.
  if (components == 3 && !alpha) return rgb;
  const int depth = alpha ? 4 : 3;
  unsigned char* out = allocate(pixels * depth);
  if (out) {
    for (size_t i = 0; i < pixels; ++i) {
      unsigned char* p = out + i * depth;
      if (components == 3) {
        memcpy(p, rgb + i * 3, 3);
      } else {
        p[0] = p[1] = p[2] = rgb[i];
      }
      if (alpha) p[3] = 255;
    }
  }
  delete[] rgb;
  return out;
}

}  // namespace

// A file that cannot be opened or parsed leaves the old image in place, because _adopt() runs
// after the reading has succeeded. `complain` affects just the label passed to ar_fileOpen();
// header and size errors are logged either way.
bool arTexture::readPPM(const std::string& name, const std::string& subdirectory,
                        const std::string& path, int colourKey, bool complain) {
  FILE* f = ar_fileOpen(name, subdirectory, path, "rb", complain ? "arTexture readPPM" : nullptr);
  if (!f) return false;
  int w = 0, h = 0;
  unsigned char* rgb = nullptr;
  const bool ok = readPPMFile(f, name, w, h, rgb);
  ar_fileClose(f);
  if (!ok) return false;
  // A colour key calls for an alpha channel, so the pixels are widened to RGBA unless the key is
  // -1. If that allocation fails, the null passed to _adopt() empties the texture.
  if (!_adopt(widen(rgb, size_t(w) * h, 3, colourKey != -1), w, h, colourKey != -1)) {
    ar_log_error() << "arTexture readPPM _reallocPixels out of memory.\n";
    return false;
  }
  _applyColourKey(colourKey);
  return true;
}

// With two strings the second is the path, not the subdirectory; the three-string form has them
// the other way round.
bool arTexture::readPPM(const std::string& name, const std::string& path, int colourKey,
                        bool complain) {
  return readPPM(name, "", path, colourKey, complain);
}

bool arTexture::readPPM(const std::string& name, int colourKey, bool complain) {
  return readPPM(name, "", "", colourKey, complain);
}

// [SECTION] JPEG

namespace {

// libjpeg's errors jump back here instead of ending the process.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler not return. The text is formatted into the struct before the
// jump, because the decoder that holds its parameters is destroyed on the other side.
void jpegErrorExit(j_common_ptr c) {
  JpegError* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// Decodes into a new[] buffer, `components` bytes a pixel (1 or 3), bottom row first. No C++
// object with a destructor is made between setjmp and the decoder's end, and the buffer is
// held only through the caller's pointer, so a jump back finds it.
bool decodeJPEG(FILE* f, int& width, int& height, int& components, unsigned char*& data,
                char (&why)[JMSG_LENGTH_MAX]) {
  data = nullptr;
  // Measured before libjpeg reads anything, since its source manager buffers ahead and moves the
  // stream's position.
  const long long fileBytes = bytesLeft(f);
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // Must follow jpeg_std_error(), which fills in the whole manager including the default handler
  // that exits the process.
  err.mgr.error_exit = jpegErrorExit;
  err.message[0] = 0;
  // setjmp() gives 0 when called directly and 1 when jpegErrorExit() jumps back. It has to stand
  // before the first libjpeg call that can fail, or the jump would have no valid target.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete[] data;
    data = nullptr;
    snprintf(why, sizeof why, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The decoder's own buffers (a progressive file's coefficients) come under the same bound.
  cinfo.mem->max_memory_to_use = long(arTextureNamespace::maxImageBytes);
  jpeg_stdio_src(&cinfo, f);
  // Reads just the header, so the sizes can be judged before jpeg_start_decompress() allocates for
  // them. Each refusal from here on must destroy the decoder itself, as it returns without passing
  // through the jump.
  jpeg_read_header(&cinfo, TRUE);
  if (!sideOK(long(cinfo.image_width), long(cinfo.image_height))) {
    jpeg_destroy_decompress(&cinfo);
    snprintf(why, sizeof why, "image larger than %d pixels a side", arTextureNamespace::maxSide);
    return false;
  }
  if (!withinImageBounds(long(cinfo.image_width), long(cinfo.image_height), why, sizeof why)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Huffman coding spends at least one bit on every 8 x 8 block of a component it codes.
  if (!cinfo.arith_code && fileBytes >= 0) {
    // Counts just the component with the most blocks, which keeps this a lower limit. An 8000 x
    // 8000 image has 1000 x 1000 blocks there, so a file under 125000 bytes is refused.
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
      blocks = std::max(blocks, uint64_t(cinfo.comp_info[c].width_in_blocks) *
                                    uint64_t(cinfo.comp_info[c].height_in_blocks));
    if (uint64_t(fileBytes) < blocks / 8) {
      const unsigned w = cinfo.image_width, h = cinfo.image_height;
      jpeg_destroy_decompress(&cinfo);
      snprintf(why, sizeof why, "%lld bytes are too few for the %u x %u pixels it announces",
               fileBytes, w, h);
      return false;
    }
  }
  // Fixes the output size and the number of components, which are read below. Greyscale files give
  // 1, the usual colour files 3, and CMYK files 4, which is refused.
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 1 && cinfo.output_components != 3) {
    const int n = cinfo.output_components;
    jpeg_destroy_decompress(&cinfo);
    snprintf(why, sizeof why, "%d colour components (only 1 and 3 are read)", n);
    return false;
  }
  width = int(cinfo.output_width);
  height = int(cinfo.output_height);
  components = cinfo.output_components;
  const size_t row = size_t(width) * components;
  data = allocate(row * height);
  if (!data) {
    jpeg_destroy_decompress(&cinfo);
    snprintf(why, sizeof why, "out of memory");
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // The scanline counter is read before the call that advances it. Rows are stored bottom first,
    // so in an image 3 high scanline 0 lands in row 2.
    JSAMPROW line = data + row * (cinfo.output_height - 1 - cinfo.output_scanline);
    // A file that ends early makes libjpeg warn rather than fail, so the loop still completes,
    // with filler in the rows that had no data.
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Expects packed RGB with the top row first, as _packPixels() makes it. `why` is written only on
// failure, so the caller must initialise it.
bool encodeJPEG(FILE* f, int width, int height, const unsigned char* rgb,
                char (&why)[JMSG_LENGTH_MAX]) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.message[0] = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    snprintf(why, sizeof why, "%s", err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. The quality comes after, because
  // setting defaults resets the quantisation tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const although the compressor only reads the row, hence the cast.
    // jpeg_write_scanlines() advances next_scanline, which ends the loop.
    JSAMPROW line = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  // Writes out what is still buffered. A write error at this point also jumps back to the handler
  // above and is reported as a failure.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool arTexture::readJPEG(const std::string& name, const std::string& subdirectory,
                         const std::string& path, int colourKey, bool complain) {
  FILE* f = ar_fileOpen(name, subdirectory, path, "rb", complain ? "arTexture jpg" : nullptr);
  if (!f) return false;
  int w = 0, h = 0, components = 0;
  unsigned char* data = nullptr;
  char why[JMSG_LENGTH_MAX] = {0};
  const bool ok = decodeJPEG(f, w, h, components, data, why);
  ar_fileClose(f);
  if (!ok) {
    ar_log_error() << "arTexture readJPEG: cannot read '" << name << "': " << why << ".\n";
    return false;
  }
  // A one-component file has its value repeated in red, green and blue. The _grayscale flag is not
  // touched, so such an image is still uploaded as RGB unless the caller sets it.
  if (!_adopt(widen(data, size_t(w) * h, components, colourKey != -1), w, h, colourKey != -1)) {
    ar_log_error() << "arTexture readJPEG _reallocPixels failed.\n";
    return false;
  }
  _applyColourKey(colourKey);
  return true;
}

bool arTexture::readJPEG(const std::string& name, const std::string& path, int colourKey,
                         bool complain) {
  return readJPEG(name, "", path, colourKey, complain);
}

bool arTexture::readJPEG(const std::string& name, int colourKey, bool complain) {
  return readJPEG(name, "", "", colourKey, complain);
}

// The extension alone picks the decoder; the contents are not examined. It must be exactly "jpg"
// or "ppm", so "jpeg" is refused.
bool arTexture::readImage(const std::string& name, const std::string& subdirectory,
                          const std::string& path, int colourKey, bool complain) {
  const std::string extension = ar_getExtension(name);
  if (extension == "jpg") return readJPEG(name, subdirectory, path, colourKey, complain);
  if (extension == "ppm") return readPPM(name, subdirectory, path, colourKey, complain);
  ar_log_error() << "unsupported texture file format '." << extension << "'.\n";
  return false;
}

bool arTexture::readImage(const std::string& name, const std::string& path, int colourKey,
                          bool complain) {
  return readImage(name, "", path, colourKey, complain);
}

bool arTexture::readImage(const std::string& name, int colourKey, bool complain) {
  return readImage(name, "", "", colourKey, complain);
}

// Replaces the alpha channel with the file's brightness and keeps the colours already there. On an
// empty texture the colours become white.
bool arTexture::readAlphaImage(const std::string& name, const std::string& subdirectory,
                               const std::string& path, bool complain) {
  const std::string extension = ar_getExtension(name);
  if (extension == "jpg") return readAlphaJPEG(name, subdirectory, path, complain);
  if (extension == "ppm") return readAlphaPPM(name, subdirectory, path, complain);
  ar_log_error() << "unsupported texture file format '." << extension << "'.\n";
  return false;
}

bool arTexture::readAlphaImage(const std::string& name, const std::string& path, bool complain) {
  return readAlphaImage(name, "", path, complain);
}

bool arTexture::readAlphaImage(const std::string& name, bool complain) {
  return readAlphaImage(name, "", "", complain);
}

namespace {

// Makes an empty texture the file's size in opaque white, or checks that a texture with pixels
// has that size. `who` starts the messages.
bool prepareAlpha(arTexture& t, int w, int h, const char* who) {
  // operator! is true for a texture without pixels, so the double negation asks whether there is
  // an image to keep. Whether that image has alpha was checked by the public readers before they
  // opened the file.
  if (!!t) {
    if (t.getWidth() != w || t.getHeight() != h) {
      ar_log_error() << who << ": alpha dimensions mismatch texture's.\n";
      return false;
    }
    return true;
  }
  // Alpha 255 rather than -1 makes fillColor() allocate 4 bytes a pixel, which the alpha loops of
  // the callers rely on, and it switches _textureFunc to GL_MODULATE.
  if (!t.fillColor(w, h, char(255), char(255), char(255), 255)) {
    ar_log_error() << who << " fillColor failed.\n";
    return false;
  }
  return true;
}

}  // namespace

bool arTexture::readAlphaPPM(const std::string& name, const std::string& subdirectory,
                             const std::string& path, bool complain) {
  // The loop that stores alpha steps by 4 bytes and would run past an RGB buffer. An empty texture
  // passes, since prepareAlpha() will give it an alpha channel.
  if (_pixels && !_alpha) {
    ar_log_error() << "arTexture readAlphaPPM: no alpha.\n";
    return false;
  }
  FILE* f =
      ar_fileOpen(name, subdirectory, path, "rb", complain ? "arTexture readAlphaPPM" : nullptr);
  if (!f) return false;
  const bool ok = _readPPMAlpha(f, name);
  ar_fileClose(f);
  return ok;
}

bool arTexture::_readPPMAlpha(FILE* f, const std::string& name) {
  int w = 0, h = 0;
  unsigned char* rgb = nullptr;
  if (!readPPMFile(f, name, w, h, rgb)) return false;
  const bool ok = prepareAlpha(*this, w, h, "arTexture readAlphaPPM");
  if (ok) {
    const size_t n = size_t(w) * h;
    // Alpha is the plain mean of the three channels, so 200, 100, 30 gives 110. Both buffers have
    // the bottom row first, so one index serves for both.
    for (size_t i = 0; i < n; ++i)
      _pixels[4 * i + 3] = (unsigned char)((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
    _reload = true;
  }
  delete[] rgb;
  return ok;
}

bool arTexture::readAlphaPPM(const std::string& name, const std::string& path, bool complain) {
  return readAlphaPPM(name, "", path, complain);
}

bool arTexture::readAlphaPPM(const std::string& name, bool complain) {
  return readAlphaPPM(name, "", "", complain);
}

bool arTexture::readAlphaJPEG(const std::string& name, const std::string& subdirectory,
                              const std::string& path, bool complain) {
  if (_pixels && !_alpha) {
    ar_log_error() << "arTexture readAlphaJPEG: no alpha.\n";
    return false;
  }
  FILE* f = ar_fileOpen(name, subdirectory, path, "rb", complain ? "arTexture jpg" : nullptr);
  if (!f) return false;
  const bool ok = _readJPEGAlpha(f, name);
  ar_fileClose(f);
  return ok;
}

bool arTexture::_readJPEGAlpha(FILE* f, const std::string& name) {
  int w = 0, h = 0, components = 0;
  unsigned char* data = nullptr;
  char why[JMSG_LENGTH_MAX] = {0};
  // decodeJPEG() leaves `data` null when it fails, so there is nothing to free on this path.
  if (!decodeJPEG(f, w, h, components, data, why)) {
    ar_log_error() << "arTexture readAlphaJPEG: cannot read '" << name << "': " << why << ".\n";
    return false;
  }
  const bool ok = prepareAlpha(*this, w, h, "arTexture readAlphaJPEG");
  if (ok) {
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* p = data + i * components;
      _pixels[4 * i + 3] = components == 1 ? p[0] : (unsigned char)((p[0] + p[1] + p[2]) / 3);
    }
    _reload = true;
  }
  delete[] data;
  return ok;
}

bool arTexture::readAlphaJPEG(const std::string& name, const std::string& path, bool complain) {
  return readAlphaJPEG(name, "", path, complain);
}

bool arTexture::readAlphaJPEG(const std::string& name, bool complain) {
  return readAlphaJPEG(name, "", "", complain);
}

// Returns a new[] copy that the caller must delete[], with alpha dropped and the top row first, as
// both file formats want it. This undoes the flip made when reading, so an image that is read and
// written again keeps its orientation.
unsigned char* arTexture::_packPixels() const {
  if (!_pixels) return nullptr;
  unsigned char* out = allocate(size_t(_width) * _height * 3);
  if (!out) {
    ar_log_error() << "arTexture _packPixels out of memory.\n";
    return nullptr;
  }
  const int depth = getDepth();
  for (int r = 0; r < _height; ++r) {
    const unsigned char* src = _pixels + size_t(_height - 1 - r) * _width * depth;
    unsigned char* dst = out + size_t(r) * _width * 3;
    for (int x = 0; x < _width; ++x) memcpy(dst + size_t(x) * 3, src + size_t(x) * depth, 3);
  }
  return out;
}

bool arTexture::writePPM(const std::string& name, const std::string& subdirectory,
                         const std::string& path) {
  FILE* f = ar_fileOpen(name, subdirectory, path, "wb", "arTexture write ppm");
  if (!f) return false;
  unsigned char* packed = _packPixels();
  if (!packed) {
    ar_log_error() << "arTexture writePPM _packPixels failed.\n";
    ar_fileClose(f);
    return false;
  }
  fprintf(f, "P6\n%i %i\n255\n", _width, _height);
  const size_t n = size_t(_width) * _height * 3;
  const bool ok = fwrite(packed, 1, n, f) == n;
  delete[] packed;
  // Output may still sit in the stream's buffer after fwrite(), so a full disk can show up as late
  // as the close. Both results have to be good for the write to count.
  const bool closed = ar_fileClose(f) == 0;
  if (!ok || !closed) ar_log_error() << "arTexture writePPM: failed to write '" << name << "'.\n";
  return ok && closed;
}

bool arTexture::writePPM(const std::string& name, const std::string& path) {
  return writePPM(name, "", path);
}

bool arTexture::writePPM(const std::string& name) {
  return writePPM(name, "", "");
}

bool arTexture::writeJPEG(const std::string& name, const std::string& subdirectory,
                          const std::string& path) {
  FILE* f = ar_fileOpen(name, subdirectory, path, "wb", "arTexture write jpg");
  if (!f) return false;
  unsigned char* packed = _packPixels();
  if (!packed) {
    ar_log_error() << "arTexture writeJPEG _packPixels() failed.\n";
    ar_fileClose(f);
    return false;
  }
  // Stays empty if encoding works and just the close fails; the message then leaves out the colon
  // and the reason.
  char why[JMSG_LENGTH_MAX] = {0};
  const bool ok = encodeJPEG(f, _width, _height, packed, why);
  delete[] packed;
  const bool closed = ar_fileClose(f) == 0;
  if (!ok || !closed)
    ar_log_error() << "arTexture writeJPEG: failed to write '" << name << "'"
                   << (why[0] ? ": " : "") << why << ".\n";
  return ok && closed;
}

bool arTexture::writeJPEG(const std::string& name, const std::string& path) {
  return writeJPEG(name, "", path);
}

bool arTexture::writeJPEG(const std::string& name) {
  return writeJPEG(name, "", "");
}

// [SECTION] building images

bool arTexture::fill(int width, int height, bool alpha, const char* pixels) {
  if (width <= 0 || height <= 0 || !pixels) {
    ar_log_error() << "arTexture::fill(): nonpositive dimension or NULL pointer.\n";
    return false;
  }
  if (!sideOK(width, height)) {
    ar_log_error() << "arTexture::fill(): " << width << " x " << height << " exceeds "
                   << arTextureNamespace::maxSide << " pixels a side.\n";
    return false;
  }
  // An image of the same size and depth reuses its buffer. Otherwise the new shape is stored
  // first, because _reallocPixels() computes the buffer's size from it.
  if (width != _width || height != _height || alpha != _alpha || !_pixels) {
    _width = width;
    _height = height;
    _alpha = alpha;
    if (!_reallocPixels()) {
      ar_log_error() << "arTexture fill _reallocPixels failed.\n";
      return false;
    }
  }
  // `pixels` must hold width x height x 3 bytes, or x 4 with alpha. Rows are copied in the order
  // given, without the flip the file readers make.
  memcpy(_pixels, pixels, _bytes());
  if (alpha) _textureFunc = GL_MODULATE;
  _reload = true;
  return true;
}

bool arTexture::fillColor(int width, int height, char r, char g, char b, int alpha) {
  if (width <= 0 || height <= 0) {
    ar_log_error() << "arTexture::fillColor nonpositive dimension.\n";
    return false;
  }
  if (!sideOK(width, height)) {
    ar_log_error() << "arTexture::fillColor: " << width << " x " << height << " exceeds "
                   << arTextureNamespace::maxSide << " pixels a side.\n";
    return false;
  }
  // An alpha of -1 asks for an RGB texture; any other value makes an RGBA one and its low byte is
  // stored in each pixel.
  const bool withAlpha = alpha != -1;
  if (width != _width || height != _height || withAlpha != _alpha || !_pixels) {
    _width = width;
    _height = height;
    _alpha = withAlpha;
    if (!_reallocPixels()) {
      ar_log_error() << "arTexture fillColor _reallocPixels failed.\n";
      return false;
    }
  }
  const int depth = getDepth();
  const size_t n = size_t(width) * height;
  for (size_t i = 0; i < n; ++i) {
    unsigned char* p = _pixels + i * depth;
    p[0] = (unsigned char)r;
    p[1] = (unsigned char)g;
    p[2] = (unsigned char)b;
    if (withAlpha) p[3] = (unsigned char)alpha;
  }
  if (withAlpha) _textureFunc = GL_MODULATE;
  _reload = true;
  return true;
}

bool arTexture::setPixels(const char* pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !pixels || !sideOK(width, height)) {
    ar_log_error() << "arTexture::setPixels(): size " << width << " x " << height << " outside 1.."
                   << arTextureNamespace::maxSide << " or NULL pointer.\n";
    return false;
  }
  // _reallocPixels() raises _reload, so the old value is kept and put back on success. Unlike
  // fill(), this call does not itself ask for an upload; a caller who needs one passes forceReload
  // to activate().
  const bool reload = _reload;
  _width = width;
  _height = height;
  _alpha = false;
  if (!_reallocPixels()) {
    ar_log_error() << "arTexture::setPixels() out of memory.\n";
    return false;
  }
  _reload = reload;
  memcpy(_pixels, pixels, _bytes());
  return true;
}

// Makes a single blue pixel, an image that can be uploaded without any file. _reallocPixels() has
// already asked for the upload.
bool arTexture::dummy() {
  _width = _height = 1;
  _alpha = false;
  if (!_reallocPixels()) {
    ar_log_error() << "arTexture _reallocPixels() failed in dummy().\n";
    return false;
  }
  _pixels[0] = 0;
  _pixels[1] = 0;
  _pixels[2] = 255;
  _textureFunc = GL_MODULATE;
  return true;
}

// Returns a new[] buffer that the caller owns, at this texture's depth. Pixels outside the image
// are zero: with x = 6 and width = 4 on an image 8 wide, columns 6 and 7 are copied and the other
// two stay zero.
char* arTexture::getSubImage(unsigned x, unsigned y, unsigned width, unsigned height) const {
  // A negative argument turns into a huge unsigned value and is refused here too, before the
  // buffer's size is computed.
  if (width > unsigned(arTextureNamespace::maxSide) ||
      height > unsigned(arTextureNamespace::maxSide)) {
    ar_log_error() << "arTexture getSubImage(): region larger than " << arTextureNamespace::maxSide
                   << " pixels a side.\n";
    return nullptr;
  }
  const int depth = getDepth();
  unsigned char* out = allocate(size_t(width) * height * depth);
  if (!out) {
    ar_log_error() << "arTexture getSubImage() out of memory.\n";
    return nullptr;
  }
  memset(out, 0, size_t(width) * height * depth);
  for (unsigned j = 0; j < height; ++j) {
    // Added in 64 bits so that a large offset cannot wrap round to a valid row: 4294967295 + 1
    // stays beyond the image instead of becoming 0.
    const uint64_t sy = uint64_t(y) + j;
    // Rows rise with j, so once one is outside the rest are too. Without pixels the region is
    // returned all zero.
    if (!_pixels || sy >= uint64_t(_height)) break;
    for (unsigned i = 0; i < width; ++i) {
      const uint64_t sx = uint64_t(x) + i;
      if (sx >= uint64_t(_width)) break;
      memcpy(out + (size_t(j) * width + i) * depth, _pixels + (sy * _width + sx) * depth, depth);
    }
  }
  return reinterpret_cast<char*>(out);
}

bool arTexture::flipHorizontal() {
  if (!_pixels) {
    ar_log_error() << "arTexture flipHorizontal: no pixels.\n";
    return false;
  }
  unsigned char* out = allocate(_bytes());
  if (!out) {
    ar_log_error() << "arTexture flipHorizontal out of memory.\n";
    return false;
  }
  const int depth = getDepth();
  // Mirrors each row into the new buffer: in a row of 4 pixels, column 0 takes column 3 and column
  // 1 takes column 2. The old pixels are freed after this, so running out of memory above leaves
  // the image unchanged.
  for (int r = 0; r < _height; ++r)
    for (int x = 0; x < _width; ++x)
      memcpy(out + (size_t(r) * _width + x) * depth,
             _pixels + (size_t(r) * _width + (_width - 1 - x)) * depth, depth);
  delete[] _pixels;
  _pixels = out;
  return true;
}

// The flag takes effect in _loadIntoOpenGL(), which picks the filter and builds the smaller
// levels, so the image must be uploaded again. repeating() and grayscale() set _reload for the
// same reason.
void arTexture::mipmap(bool on) {
  _mipmap = on;
  _reload = true;
}

void arTexture::repeating(bool on) {
  _repeating = on;
  _reload = true;
}

void arTexture::grayscale(bool on) {
  _grayscale = on;
  _reload = true;
}

// [SECTION] OpenGL

namespace {

// The texture object of a window's context is valid only while that context (or one sharing
// with it) lives: once a re-made window's new context is current, the old name is gone or
// names another object. A context of the window back end is known by its serial, which no
// later context gets; any other context (an offscreen one) by the drawing thread.
uint64_t contextKey() {
  const uint64_t topBit = uint64_t(1) << 63;
  // A serial of 0 counts as no window context. The top bit keeps the two kinds of key apart:
  // serial 5 becomes 2^63 + 5, while a thread's hash has that bit cleared and cannot equal it.
  if (const uint64_t serial = ar_currentGLContextSerial()) return topBit | serial;
  return uint64_t(std::hash<std::thread::id>()(std::this_thread::get_id())) & ~topBit;
}

}  // namespace

// Binds this texture in the current context, generating a name on the first use there and
// uploading when needed. The calling thread must have a current context. False means that no name
// could be had or that an upload was due and failed.
bool arTexture::activate(bool forceReload) {
  glEnable(GL_TEXTURE_2D);
  const uint64_t key = contextKey();
  GLuint name = 0;
  {
    // Guards the name table through lookup and insertion, and is released before binding and
    // uploading, so a slow upload does not hold up threads drawing in other contexts.
    arGuard g(_lock, "arTexture::activate");
    auto found = _texNameMap.find(key);
    if (found == _texNameMap.end()) {
      glGenTextures(1, &name);
      // OpenGL does not hand out 0 as a generated name, so a value still 0 means that the call
      // failed. Nothing is stored then, and the next activation tries again.
      if (name == 0) {
        ar_log_error() << "arTexture glGenTextures() failed in activate().\n";
        return false;
      }
      _texNameMap[key] = name;
      // A new name has no image yet, even if _reload was already cleared by an upload in another
      // context.
      forceReload = true;
    } else {
      name = found->second;
    }
  }
  glBindTexture(GL_TEXTURE_2D, name);
  // The environment mode belongs to the texture unit and not to the texture object, so it has to
  // be set at each activation and not just at upload.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, _textureFunc);
  if (_reload || forceReload) return _loadIntoOpenGL();
  return true;
}

void arTexture::deactivate() const {
  glDisable(GL_TEXTURE_2D);
}

// Works on whatever texture is bound, so activate() must bind the name first. Without pixels it
// returns false and leaves _reload alone.
bool arTexture::_loadIntoOpenGL() {
  if (!_pixels) return false;
  const bool pow2 = ar_isPowerOfTwo(_width) && ar_isPowerOfTwo(_height);
  if (!pow2 && !ar_getTextureAllowNotPowOf2()) {
    ar_log_error()
        << "arTexture::_loadIntoOpenGL() image width or height not power of two; aborting.\n"
        << "      You can allow these dimensions in master/slave and distributed scene graph\n"
        << "      programs by setting the database variable KVH_RENDER/allow_texture_not_pow2\n"
        << "      to 'true' for each rendering computer--but your program may crash).\n";
    // Stops later activations in this context from repeating the attempt and the message each time
    // they draw.
    _reload = false;
    return false;
  }
  // The power-of-two test comes first, so an image with ordinary dimensions does not use up the
  // single warning.
  if (!pow2 && !ar_warnTextureAllowNotPowOf2()) {
    ar_log_warning() << "arTexture::_loadIntoOpenGL() image width or height not power of two.\n"
                     << "      If this causes crashes, set the database variable\n"
                     << "      KVH_RENDER/allow_texture_not_pow2 to 'false' for each rendering "
                        "computer.\n";
  }
  // Rows are packed, but OpenGL assumes by default that they start on multiples of 4 bytes. A row
  // of 3 RGB pixels is 9 bytes, and OpenGL would step 12 and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLint wrap = _repeating ? GL_REPEAT : GL_CLAMP;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The mipmap filter needs a complete set of levels, which only the gluBuild2DMipmaps() branch
  // below provides. Filter and branch must go on following the same flag, or the texture would be
  // incomplete and not applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  _mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, _textureFunc);
  // The luminance formats keep just the red channel as brightness, so with _grayscale set the
  // green and blue values have no effect.
  const GLint internal =
      _grayscale ? (_alpha ? GL_LUMINANCE_ALPHA : GL_LUMINANCE) : (_alpha ? GL_RGBA : GL_RGB);
  // Describes the bytes in memory, which are RGB or RGBA whatever internal format was chosen
  // above.
  const GLenum format = _alpha ? GL_RGBA : GL_RGB;
  if (_mipmap)
    gluBuild2DMipmaps(GL_TEXTURE_2D, internal, _width, _height, format, GL_UNSIGNED_BYTE, _pixels);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, internal, _width, _height, 0, format, GL_UNSIGNED_BYTE, _pixels);
  _reload = false;
  return true;
}
