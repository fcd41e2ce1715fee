// Image files of a read-back: PNG through libpng's simplified writer, JPEG through libjpeg
// (errors come back through a longjmp out of the library's error handler, never exit()),
// and binary PPM. A file that could not be written whole is removed.
// jpeglib.h uses FILE and size_t without including stdio.h.
// clang-format off
#include <stdio.h>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "tovka_glimage.h"

namespace {

// Turns a GlImage into a file whose format follows from the path's ending. glimage_write picks one
// of three writers, each of which refuses an empty picture, packs the pixels through rgb_rows,
// encodes and closes. Closing counts as part of writing, since buffered bytes may reach the disk
// only then. Failures return false, with the reason stored unless why is null.
bool fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// Drops the alpha byte and leaves no padding: pixel i moves from byte 4 * i to byte 3 * i, so a 2
// by 2 picture gives 12 bytes. Callers check w and h first, as a negative size would turn huge in
// the cast.
std::vector<unsigned char> rgb_rows(const GlImage& im) {
  std::vector<unsigned char> rgb((size_t)im.w * im.h * 3);
  for (size_t i = 0; i < (size_t)im.w * im.h; i++) memcpy(&rgb[i * 3], &im.rgba[i * 4], 3);
  return rgb;
}

// Ignores case and wants something before the extension: "A.PNG" matches ".png", a bare ".png"
// does not.
bool ends_with(const std::string& s, const char* ext) {
  size_t n = strlen(ext);
  return s.size() > n && strcasecmp(s.c_str() + s.size() - n, ext) == 0;
}

// mgr must stay the first member: jpeg_fail casts libjpeg's pointer to it back to the whole
// struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf back;
  char text[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  // libjpeg requires that error_exit does not return.
  longjmp(e->back, 1);
}

}  // namespace

GlImageKind glimage_kind(const std::string& path) {
  if (ends_with(path, ".png")) return GLIMAGE_PNG;
  if (ends_with(path, ".jpg") || ends_with(path, ".jpeg")) return GLIMAGE_JPEG;
  if (ends_with(path, ".ppm")) return GLIMAGE_PPM;
  return GLIMAGE_UNKNOWN;
}

bool glimage_write(const GlImage& im, const std::string& path, std::string* why) {
  switch (glimage_kind(path)) {
    case GLIMAGE_PNG:
      return glimage_write_png(im, path, why);
    case GLIMAGE_JPEG:
      return glimage_write_jpeg(im, path, 90, why);
    case GLIMAGE_PPM:
      return glimage_write_ppm(im, path, why);
    case GLIMAGE_UNKNOWN:
      break;
  }
  return fail(why, "unknown image type (use .png, .jpg, .jpeg or .ppm)");
}

bool glimage_write_ppm(const GlImage& im, const std::string& path, std::string* why) {
  if (im.w <= 0 || im.h <= 0) return fail(why, "no picture");
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return fail(why, strerror(errno));
  std::vector<unsigned char> rgb = rgb_rows(im);
  fprintf(f, "P6\n%d %d\n255\n", im.w, im.h);
  bool ok = fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // Saved here because fclose may change errno.
  int err = errno;
  if (fclose(f) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    unlink(path.c_str());
    return fail(why, strerror(err));
  }
  return true;
}

bool glimage_write_png(const GlImage& im, const std::string& path, std::string* why) {
  if (im.w <= 0 || im.h <= 0) return fail(why, "no picture");
  std::vector<unsigned char> rgb = rgb_rows(im);
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)im.w;
  img.height = (png_uint_32)im.h;
  img.format = PNG_FORMAT_RGB;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return fail(why, strerror(errno));
  // The row stride of 0 means packed rows of w * 3 bytes, as rgb_rows lays them out.
  bool ok = png_image_write_to_stdio(&img, f, 0, rgb.data(), 0, nullptr) != 0;
  std::string text = ok ? "" : img.message;
  png_image_free(&img);
  if (fclose(f) != 0 && ok) ok = false, text = strerror(errno);
  if (!ok) {
    unlink(path.c_str());
    return fail(why, text);
  }
  return true;
}

bool glimage_write_jpeg(const GlImage& im, const std::string& path, int quality, std::string* why) {
  if (im.w <= 0 || im.h <= 0) return fail(why, "no picture");
  std::vector<unsigned char> rgb = rgb_rows(im);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return fail(why, strerror(errno));
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  // Armed before the first library call that can fail. rgb and f are set earlier and not changed
  // later, so both are still valid after the jump.
  if (setjmp(err.back) != 0) {
    jpeg_destroy_compress(&c);
    fclose(f);
    unlink(path.c_str());
    return fail(why, err.text);
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)im.w;
  c.image_height = (JDIMENSION)im.h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Picks its defaults from in_color_space, which must therefore be set before.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // The library advances next_scanline as rows are written. With w = 4, scanline 2 starts at byte
  // 2 * 4 * 3 = 24.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[(size_t)c.next_scanline * im.w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (fclose(f) != 0) {
    std::string text = strerror(errno);
    unlink(path.c_str());
    return fail(why, text);
  }
  return true;
}
