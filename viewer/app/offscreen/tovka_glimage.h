// RGBA images for checks and people: measurements (lit pixels, bounding box, region mean,
// colour count), PNG, JPEG and PPM writers and a PPM reader, so GL read-backs and screen
// captures (converted to PPM) are measured the same way.
#ifndef TOVKA_GLIMAGE_H
#define TOVKA_GLIMAGE_H

#include <stddef.h>

#include <string>
#include <vector>

// An image, top row first, 4 bytes per pixel.
struct GlImage {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  const unsigned char* at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

// Pixels whose brightest colour component exceeds threshold.
long glimage_lit(const GlImage& im, int threshold = 0);
// Bounding box of the lit pixels (top-left origin); false when none.
bool glimage_bbox(const GlImage& im, int* x0, int* y0, int* x1, int* y1, int threshold = 0);
// Mean colour over a rectangle (inclusive, clipped to the image) into out[3].
void glimage_mean(const GlImage& im, int x0, int y0, int x1, int y1, double out[3]);
// Number of lit pixels of roughly this colour (each component within tol).
long glimage_count(const GlImage& im, int r, int g, int b, int tol);

// Image files (tovka_imagefile.cpp). The kind follows the file name's extension, matched
// without regard to case: .png (compressed, libpng), .jpg or .jpeg (libjpeg), .ppm (binary).
enum GlImageKind { GLIMAGE_UNKNOWN, GLIMAGE_PNG, GLIMAGE_JPEG, GLIMAGE_PPM };
GlImageKind glimage_kind(const std::string& path);
// Writes the picture in the kind its name asks for; false with *why set when the name's kind
// is unknown or the file can't be written (a partly written file is removed).
bool glimage_write(const GlImage& im, const std::string& path, std::string* why);
bool glimage_write_ppm(const GlImage& im, const std::string& path, std::string* why = nullptr);
bool glimage_write_png(const GlImage& im, const std::string& path, std::string* why = nullptr);
bool glimage_write_jpeg(const GlImage& im, const std::string& path, int quality = 90,
                        std::string* why = nullptr);

// Readers of binary PPM (P6) and PGM (P5), 8 or 16 bits per sample (scaled to 8),
// at most 16384 pixels a side. On failure the image is left empty and why (when
// given) says what is wrong. "-" reads standard input.
bool glimage_parse_ppm(const unsigned char* data, size_t size, GlImage* im,
                       std::string* why = nullptr);
bool glimage_read_ppm(const std::string& path, GlImage* im, std::string* why = nullptr);

#endif
