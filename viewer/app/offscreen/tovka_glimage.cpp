// Image measurements and the PPM reader; no GL here, so tools that only look at captures link
// this (and the writers of tovka_imagefile.cpp) alone.
#include "tovka_glimage.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Measures images by scanning their pixels, and decodes binary PPM and PGM data into the same RGBA
// form. A pixel's brightness is its largest colour component, with alpha ignored, and that decides
// what counts as lit. Reading goes from glimage_read_ppm, which gathers all the bytes, to
// glimage_parse_ppm, which checks the header and the data length before it fills the image.
// Failures in both go through fail, which empties the image.
static int bright(const unsigned char* p) {
  int m = p[0];
  if (p[1] > m) m = p[1];
  if (p[2] > m) m = p[2];
  return m;
}

long glimage_lit(const GlImage& im, int threshold) {
  long n = 0;
  for (int y = 0; y < im.h; y++)
    for (int x = 0; x < im.w; x++) n += bright(im.at(x, y)) > threshold;
  return n;
}

bool glimage_bbox(const GlImage& im, int* x0, int* y0, int* x1, int* y1, int threshold) {
  // Starts as an inside-out box, so the first lit pixel sets all four sides. If c is still -1 at
  // the end nothing was lit, and the outputs are left untouched.
  int a = im.w, b = im.h, c = -1, d = -1;
  for (int y = 0; y < im.h; y++)
    for (int x = 0; x < im.w; x++)
      if (bright(im.at(x, y)) > threshold) {
        if (x < a) a = x;
        if (y < b) b = y;
        if (x > c) c = x;
        if (y > d) d = y;
      }
  if (c < 0) return false;
  *x0 = a, *y0 = b, *x1 = c, *y1 = d;
  return true;
}

void glimage_mean(const GlImage& im, int x0, int y0, int x1, int y1, double out[3]) {
  double s[3] = {0, 0, 0};
  long n = 0;
  // Clips while looping: x0 -5 and x1 2 cover columns 0 to 2. A rectangle wholly outside leaves n
  // at 0, and the mean is then 0, not a division by zero.
  for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < im.h; y++)
    for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < im.w; x++, n++)
      for (int k = 0; k < 3; k++) s[k] += im.at(x, y)[k];
  for (int k = 0; k < 3; k++) out[k] = n > 0 ? s[k] / n : 0;
}

long glimage_count(const GlImage& im, int r, int g, int b, int tol) {
  long n = 0;
  for (int y = 0; y < im.h; y++)
    for (int x = 0; x < im.w; x++) {
      const unsigned char* p = im.at(x, y);
      // Black pixels are left out even when the asked colour is within tol of black, so an unlit
      // background isn't counted.
      if (abs(p[0] - r) <= tol && abs(p[1] - g) <= tol && abs(p[2] - b) <= tol && bright(p) > 0)
        n++;
    }
  return n;
}

namespace {
// One header number: skips white space and '#' comments before it; false on a
// missing number or one above limit.
bool ppm_number(const unsigned char* d, size_t n, size_t* pos, long limit, long* out) {
  size_t p = *pos;
  // Loops because white space and comments can alternate; it ends at the first byte that is
  // neither. On failure pos and out keep their old values.
  for (;;) {
    while (p < n && (d[p] == ' ' || d[p] == '\t' || d[p] == '\n' || d[p] == '\r' || d[p] == '\v' ||
                     d[p] == '\f'))
      p++;
    if (p < n && d[p] == '#') {
      while (p < n && d[p] != '\n') p++;
      continue;
    }
    break;
  }
  if (p >= n || d[p] < '0' || d[p] > '9') return false;
  long v = 0;
  while (p < n && d[p] >= '0' && d[p] <= '9') {
    v = v * 10 + (d[p] - '0');
    // Testing after each digit stops a long number before it can overflow: with limit 16384, 20000
    // is refused at its fifth digit.
    if (v > limit) return false;
    p++;
  }
  *pos = p;
  *out = v;
  return true;
}

// Returns false so that callers can report, empty the image and leave in one statement.
bool fail(std::string* why, GlImage* im, const std::string& text) {
  if (why != nullptr) *why = text;
  *im = GlImage();
  return false;
}
}  // namespace

bool glimage_parse_ppm(const unsigned char* d, size_t n, GlImage* im, std::string* why) {
  const long maxside = 16384;
  if (n < 2 || d[0] != 'P' || (d[1] != '6' && d[1] != '5'))
    return fail(why, im, "not a binary PPM or PGM (no P6/P5 magic)");
  const int channels = d[1] == '6' ? 3 : 1;
  size_t pos = 2;
  long w = 0, h = 0, maxval = 0;
  if (!ppm_number(d, n, &pos, maxside, &w) || !ppm_number(d, n, &pos, maxside, &h))
    return fail(why, im, "bad or missing size (each side 1.." + std::to_string(maxside) + ")");
  // ppm_number accepts 0, so an empty side is caught here.
  if (w < 1 || h < 1)
    return fail(why, im, "bad size " + std::to_string(w) + "x" + std::to_string(h));
  if (!ppm_number(d, n, &pos, 65535, &maxval) || maxval < 1)
    return fail(why, im, "bad or missing maximum sample value (1..65535)");
  // Exactly one white-space byte separates the header from the samples.
  if (pos >= n || !(d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\n' || d[pos] == '\r'))
    return fail(why, im, "no white space after the header");
  pos++;
  const size_t bytes = maxval > 255 ? 2 : 1;
  const size_t need = (size_t)w * (size_t)h * channels * bytes;
  // pos is at most n here, so the subtraction can't wrap. Bytes beyond the needed samples are
  // ignored.
  if (n - pos < need)
    return fail(why, im,
                "truncated: " + std::to_string(n - pos) + " of " + std::to_string(need) +
                    " sample bytes for " + std::to_string(w) + "x" + std::to_string(h));
  im->w = (int)w;
  im->h = (int)h;
  // Filling with 255 makes each pixel opaque; the loop writes only the colour bytes.
  im->rgba.assign((size_t)w * h * 4, 255);
  const unsigned char* s = d + pos;
  for (size_t i = 0; i < (size_t)w * h; i++) {
    unsigned char px[3];
    for (int c = 0; c < channels; c++) {
      // Two-byte samples have the high byte first.
      long v = bytes == 2 ? (s[0] << 8 | s[1]) : s[0];
      s += bytes;
      // Adding half of maxval rounds to nearest: sample 512 of 1023 gives (130560 + 511) / 1023 =
      // 128, where plain division gives 127.
      px[c] = (unsigned char)((v * 255 + maxval / 2) / maxval);
    }
    // A PGM has one channel, repeated into red, green and blue.
    for (int c = 0; c < 3; c++) im->rgba[i * 4 + c] = px[channels == 3 ? c : 0];
  }
  return true;
}

bool glimage_read_ppm(const std::string& path, GlImage* im, std::string* why) {
  const bool stdin_ = path == "-";
  FILE* f = stdin_ ? stdin : fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(why, im, "can't open '" + path + "': " + strerror(errno));
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + got);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it must be
  // asked before fclose ends the stream.
  const bool err = ferror(f) != 0;
  if (!stdin_) fclose(f);
  if (err) return fail(why, im, "can't read '" + path + "'");
  return glimage_parse_ppm(data.data(), data.size(), im, why);
}
