// An offscreen OpenGL context for the render tool and the GL tests: EGL's surfaceless
// platform first, GLX under an X server (Xvfb) second, plus read-back helpers and
// image-file writers so renders can be checked tolerantly and looked at by people.
#ifndef TOVKA_GLCTX_H
#define TOVKA_GLCTX_H

#include <string>
#include <vector>

// Makes a context with a width x height RGBA + depth target current; later calls
// with another size keep the context and change the target. False when the machine
// offers no context (why() says what failed).
bool glctx_make(int width, int height);
const std::string& glctx_why();

// A read-back of the whole target, top row first, 4 bytes per pixel.
struct GlImage {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};
GlImage glctx_read();

// Pixels whose brightest colour component exceeds threshold.
long glimage_lit(const GlImage& im, int threshold = 0);
// Bounding box of the lit pixels (top-left origin); false when none.
bool glimage_bbox(const GlImage& im, int* x0, int* y0, int* x1, int* y1, int threshold = 0);
// Mean colour over a rectangle (inclusive) into out[3].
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

#endif
