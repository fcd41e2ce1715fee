// Measures an image for the Python harness: reads a binary PPM (a file or "-" for
// standard input, as ImageMagick's "convert IN -depth 8 ppm:-" writes it) and answers
// each query on its own line. Queries: size | pixel X Y | mean X0 Y0 X1 Y1 | lit [T] |
// bbox [T] | count R G B TOL. Exit status 2 on a bad image or a bad query.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tovka_glimage.h"

namespace {
bool number(const char* s, long lo, long hi, long* out) {
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int usage() {
  fputs(
      "usage: harness_image_helper FILE|- QUERY...\n"
      "queries: size | pixel X Y | mean X0 Y0 X1 Y1 | lit [T] | bbox [T] | count R G B TOL\n",
      stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "--help") == 0) return usage();
  GlImage im;
  std::string why;
  if (!glimage_read_ppm(argv[1], &im, &why)) {
    fprintf(stderr, "harness_image_helper: %s: %s\n", argv[1], why.c_str());
    return 2;
  }
  const long big = 1L << 20;
  for (int i = 2; i < argc;) {
    const char* q = argv[i++];
    long v[4] = {0, 0, 0, 0};
    // Takes the next n arguments as numbers in lo..hi; those after the first `needed`
    // are optional (absent when the next argument is no such number) and stay 0.
    auto args = [&](int n, int needed, long lo, long hi) {
      for (int k = 0; k < n; k++) {
        if (k >= needed && (i >= argc || !number(argv[i], lo, hi, &v[k]))) return true;
        if (i >= argc || !number(argv[i], lo, hi, &v[k])) return false;
        i++;
      }
      return true;
    };
    if (strcmp(q, "size") == 0) {
      printf("%d %d\n", im.w, im.h);
    } else if (strcmp(q, "pixel") == 0) {
      if (!args(2, 2, -big, big)) return usage();
      if (!im.inside((int)v[0], (int)v[1])) {
        fprintf(stderr, "harness_image_helper: pixel %ld,%ld outside the %dx%d image\n", v[0], v[1],
                im.w, im.h);
        return 2;
      }
      const unsigned char* p = im.at((int)v[0], (int)v[1]);
      printf("%d %d %d\n", p[0], p[1], p[2]);
    } else if (strcmp(q, "mean") == 0) {
      if (!args(4, 4, -big, big)) return usage();
      double m[3];
      glimage_mean(im, (int)v[0], (int)v[1], (int)v[2], (int)v[3], m);
      printf("%.3f %.3f %.3f\n", m[0], m[1], m[2]);
    } else if (strcmp(q, "lit") == 0) {
      if (!args(1, 0, 0, 255)) return usage();
      printf("%ld\n", glimage_lit(im, (int)v[0]));
    } else if (strcmp(q, "bbox") == 0) {
      if (!args(1, 0, 0, 255)) return usage();
      int x0, y0, x1, y1;
      if (glimage_bbox(im, &x0, &y0, &x1, &y1, (int)v[0]))
        printf("%d %d %d %d\n", x0, y0, x1, y1);
      else
        printf("none\n");
    } else if (strcmp(q, "count") == 0) {
      if (!args(4, 4, 0, 255)) return usage();
      printf("%ld\n", glimage_count(im, (int)v[0], (int)v[1], (int)v[2], (int)v[3]));
    } else {
      fprintf(stderr, "harness_image_helper: unknown query '%s'\n", q);
      return usage();
    }
  }
  return fflush(stdout) == 0 ? 0 : 2;
}
