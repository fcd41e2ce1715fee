// Texture image readers and the loader that combines a main image with an
// optional alpha image into one pixel buffer. Rows are stored bottom-up (as
// OpenGL expects), each padded to a multiple of 4 bytes.
#include "mgtexture.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "textures.h"

// Turns texture files into one bottom-up pixel buffer, with an optional alpha image packed into
// the same pixels. mg_inhaletexture drives the work: it opens both images, lets mg_readheader fill
// an xyc for each, sizes one buffer for the combined channels, then has mg_readrows write each
// image at its own byte offset within the pixel. Run-length tables hang off the xyc between those
// two steps, and mg_readrows frees them whether it succeeds or fails. An xyc must be
// zero-initialised before its first use, because resetting it frees the pointers it holds.
size_t mg_rowsize(int xsize, int channels) {
  if (xsize <= 0 || channels <= 0 || xsize > MG_MAXDIM || channels > 4) return 0;
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 pixels of 3 channels
  // are 15 bytes, stored as 16.
  return ((size_t)xsize * (size_t)channels + 3) & ~(size_t)3;
}

// Zero doubles as the refusal value, so callers test the result for 0 before allocating anything.
size_t mg_bufsize(int xsize, int ysize, int zsize, int channels) {
  size_t row = mg_rowsize(xsize, channels);
  if (row == 0 || ysize <= 0 || zsize <= 0 || ysize > MG_MAXDIM || zsize > MG_MAXDIM) return 0;
  size_t rows = (size_t)ysize * (size_t)zsize;
  // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing.
  if (rows > MG_MAXBYTES / row) return 0;
  return rows * row;
}

void mg_freexyc(xyc* h) {
  free(h->rleoff);
  free(h->rledata);
  h->rleoff = nullptr;
  h->rledata = nullptr;
  h->rledatalen = 0;
}

// Frees before clearing, so an xyc can be reused. Depth starts at 1 because the two-dimensional
// formats have no depth field to read.
static void zeroxyc(xyc* h) {
  mg_freexyc(h);
  h->xsize = h->ysize = h->channels = 0;
  h->zsize = 1;
}

static int be16(const unsigned char* b) {
  return (b[0] << 8) | b[1];
}

// A text integer of a PNM header: blanks and "#" comments before it are skipped.
static int pnmint(FILE* f, int* out) {
  int c = getc(f);
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = getc(f);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = getc(f);
  }
  // A sign is accepted so that a negative number parses as a value; header checks then refuse it
  // and pixel values are clamped.
  int sign = 1;
  if (c == '-' || c == '+') {
    if (c == '-') sign = -1;
    c = getc(f);
  }
  if (c < '0' || c > '9') {
    // The offending character goes back to the stream, so a failed parse consumes only the blanks,
    // comments and sign before it.
    if (c != EOF) ungetc(c, f);
    return 0;
  }
  long v = 0;
  while (c >= '0' && c <= '9') {
    // Accumulation stops once v reaches 100000000, so the result is at most 999999999 and fits an
    // int. Further digits are still consumed, which keeps the stream at the end of the number.
    if (v < 100000000) v = v * 10 + (c - '0');
    c = getc(f);
  }
  // The delimiter must go back: after the last header number it is usually the newline that
  // skipline looks for, and losing it would make skipline eat pixel data.
  if (c != EOF) ungetc(c, f);
  *out = (int)(sign * v);
  return 1;
}

static void skipline(FILE* f) {
  int c;
  while ((c = getc(f)) != '\n' && c != EOF) {
  }
}

// Expects the whole 512-byte header in head, with the stream just behind it. For run-length images
// it also loads the offset table, which h then owns; on failure the caller's zeroxyc releases
// whatever was allocated.
static int sgiheader(FILE* f, const char* name, xyc* h, const unsigned char* head) {
  if (head[3] != 1) {
    fprintf(stderr, "%s: must have 8-bit image values\n", name);
    return 0;
  }
  h->xsize = be16(head + 6);
  h->ysize = be16(head + 8);
  h->channels = be16(head + 10);
  h->format = head[2] == 1 ? TF_SGIRLE : TF_SGIRAW;
  if (h->channels < 1 || h->channels > 4 || mg_bufsize(h->xsize, h->ysize, 1, h->channels) == 0) {
    fprintf(stderr, "%s: Bad header on SGI image (%dx%d, %d channels)\n", name, h->xsize, h->ysize,
            h->channels);
    return 0;
  }
  // Verbatim images need no table: the stream already stands at the first pixel.
  if (h->format != TF_SGIRLE) return 1;
  // There is one run-length row per image row and channel. The file holds n starts followed by n
  // lengths, all 4-byte big-endian.
  size_t n = (size_t)h->ysize * (size_t)h->channels;
  h->rleoff = (int*)malloc(2 * n * sizeof(int));
  unsigned char* raw = (unsigned char*)malloc(8 * n);
  if (h->rleoff == nullptr || raw == nullptr || fread(raw, 8, n, f) != n) {
    free(raw);
    fprintf(stderr, "%s: can't read RLE offsets\n", name);
    return 0;
  }
  for (size_t i = 0; i < 2 * n; i++) {
    const unsigned char* b = raw + 4 * i;
    unsigned v = ((unsigned)b[0] << 24) | ((unsigned)b[1] << 16) | ((unsigned)b[2] << 8) | b[3];
    // Values that do not fit a signed int become -1, which the range checks below reject as a
    // start and, for streams that cannot seek, as a length.
    h->rleoff[i] = v > 0x7fffffffu ? -1 : (int)v;
  }
  free(raw);
  // Row data can begin only after the header and both tables. With 64 rows and 3 channels n is
  // 192, so base is 512 + 1536 = 2048.
  long base = 512 + 8 * (long)n;
  if (h->filesize < 0) {
    // Not seekable: keep the whole run-length area in memory.
    long end = base;
    for (size_t i = 0; i < n; i++) {
      long s = h->rleoff[i], l = h->rleoff[n + i];
      // This bounds the allocation below: no row may end more than MG_MAXBYTES past base.
      if (s < base || l < 0 || s + l > base + (long)MG_MAXBYTES) {
        fprintf(stderr, "%s: RLE row %zu lies outside the image data\n", name, i);
        return 0;
      }
      if (s + l > end) end = s + l;
    }
    h->rledatalen = (size_t)(end - base);
    // The extra byte keeps the request above zero when all rows are empty, since malloc(0) may
    // return null.
    h->rledata = (unsigned char*)malloc(h->rledatalen + 1);
    if (h->rledata == nullptr || fread(h->rledata, 1, h->rledatalen, f) != h->rledatalen) {
      fprintf(stderr, "%s: can't read RLE data\n", name);
      return 0;
    }
    return 1;
  }
  // Only the starts are checked here; a row that runs off the end of the file is caught while
  // decoding, when getc returns EOF.
  for (size_t i = 0; i < n; i++) {
    if (h->rleoff[i] < base || h->rleoff[i] >= h->filesize) {
      fprintf(stderr, "%s: RLE row %zu starts outside the file\n", name, i);
      return 0;
    }
  }
  return 1;
}

// Whether the bytes after the header can hold the pixels the header announces (unknown when the
// stream cannot seek); checked before any buffer is sized by the header. Run-length rows may
// share their runs, so only their offsets are checked (by sgiheader).
static int holdspixels(FILE* f, const char* name, const xyc* h) {
  if (h->filesize < 0 || h->format == TF_SGIRLE) return 1;
  long here = ftell(f);
  // Without a usable position the size cannot be judged, so the image passes and a shortage shows
  // up as a read error instead.
  if (here < 0 || here > h->filesize) return 1;
  unsigned long long have = (unsigned long long)(h->filesize - here);
  unsigned long long rows = (unsigned long long)h->ysize * (unsigned long long)h->zsize;
  unsigned long long samples =
      (unsigned long long)h->xsize * rows * (unsigned long long)h->channels;
  unsigned long long need = samples;
  // Packed bitmaps pad each row to a whole byte: 10 pixels take 2 bytes. Plain bitmaps need just
  // one digit per pixel, which is the default of one byte per sample.
  if (h->format == TF_BIT)
    need = ((unsigned long long)h->xsize + 7) / 8 * rows;
  else if (h->format == TF_ASCII && h->maxval > 1)
    need = 2 * samples - 1;  // a digit and a separator for each value but the last
  if (have >= need) return 1;
  fprintf(stderr, "%s: image of %dx%dx%d holds %llu bytes of pixels, too few for its size\n", name,
          h->xsize, h->ysize, h->zsize, have);
  return 0;
}

// Identifies the format by its first two bytes and leaves the stream at the pixels, ready for
// mg_readrows. Whatever h held before is freed first.
int mg_readheader(FILE* f, const char* name, xyc* h) {
  zeroxyc(h);
  h->maxval = 255;
  h->filesize = -1;
  if (f == nullptr || name == nullptr) return 0;
  // The file size is measured by seeking to the end and back. If the position cannot be restored,
  // the size is marked unknown.
  long here = ftell(f);
  if (here >= 0 && fseek(f, 0, SEEK_END) == 0) {
    h->filesize = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0) h->filesize = -1;
  }
  int ok = 0;
  int c0 = getc(f), c1 = getc(f);
  if (c0 == 0x01 && c1 == 0xDA) {
    unsigned char head[512];
    head[0] = (unsigned char)c0;
    head[1] = (unsigned char)c1;
    if (fread(head + 2, 1, 510, f) != 510)
      fprintf(stderr, "%s: short SGI image header\n", name);
    else
      ok = sgiheader(f, name, h, head);
  } else if (c0 != 'P') {
    fprintf(stderr, "%s: Unknown texture image file format\n", name);
  } else if (c1 >= '1' && c1 <= '6') {
    // P1 to P3 are text, P4 is packed bits, P5 and P6 are bytes; P3 and P6 carry three channels.
    h->channels = (c1 == '3' || c1 == '6') ? 3 : 1;
    h->format = c1 <= '3' ? TF_ASCII : (c1 == '4' ? TF_BIT : TF_BYTE);
    // Bitmaps have no maxval in their header, so 1 stands for them and the third pnmint is
    // skipped.
    h->maxval = 1;
    if (!pnmint(f, &h->xsize) || !pnmint(f, &h->ysize) ||
        (c1 != '1' && c1 != '4' && !pnmint(f, &h->maxval))) {
      fprintf(stderr, "%s: Bad header on PNM image\n", name);
    } else if (h->maxval < 1 || (h->format == TF_BYTE && h->maxval > 255) || h->maxval > 65535) {
      if (h->maxval > 255 && h->maxval <= 65535)
        fprintf(stderr, "%s: 16-bit PNM images (maxval %d) are not supported\n", name, h->maxval);
      else
        fprintf(stderr, "%s: Bad header on PNM image (maxval %d)\n", name, h->maxval);
    } else if (mg_bufsize(h->xsize, h->ysize, 1, h->channels) == 0) {
      fprintf(stderr, "%s: Bad header on PNM image (%dx%d)\n", name, h->xsize, h->ysize);
    } else {
      // Drops the rest of the header's last line, so that the next read starts at the pixels.
      skipline(f);
      ok = 1;
    }
  } else if (c1 >= '7' && c1 <= '9') {
    h->channels = c1 == '9' ? 3 : 1;
    h->format = TF_BYTE;
    if (!pnmint(f, &h->xsize) || !pnmint(f, &h->ysize) || !pnmint(f, &h->zsize) ||
        !pnmint(f, &h->maxval)) {
      fprintf(stderr, "%s: Bad header on PNM-3D image\n", name);
    } else if (h->maxval < 1 || h->maxval > 255 ||
               mg_bufsize(h->xsize, h->ysize, h->zsize, h->channels) == 0) {
      fprintf(stderr, "%s: Bad header on PNM-3D image (%dx%dx%d, maxval %d)\n", name, h->xsize,
              h->ysize, h->zsize, h->maxval);
    } else {
      skipline(f);
      ok = 1;
    }
  } else {
    fprintf(stderr, "%s: Unknown texture image file format\n", name);
  }
  if (ok && !holdspixels(f, name, h)) ok = 0;
  // Also frees a run-length table that was loaded before the failure, so a caller has nothing to
  // release after a 0.
  if (!ok) zeroxyc(h);
  return ok;
}

// One run-length row from a byte source into dst (n pixels, stride apart); a
// run past the row's end is an error.
template <class Next>
static bool rlerow(Next next, unsigned char* dst, int n, int stride) {
  int x = 0;
  for (;;) {
    int count = next();
    if (count < 0) return false;
    if (count == 0) return true;
    int len = count & 0x7f;
    // Checked before writing, so a bad count cannot run past the row.
    if (len > n - x) return false;
    if (count & 0x80) {
      for (int k = 0; k < len; k++, x++) {
        int v = next();
        if (v < 0) return false;
        dst[(size_t)x * stride] = (unsigned char)v;
      }
    } else {
      int v = next();
      if (v < 0) return false;
      for (int k = 0; k < len; k++, x++) dst[(size_t)x * stride] = (unsigned char)v;
    }
  }
}

// Stride is the size of a whole destination pixel, so one image can fill some of its bytes and
// leave the rest for another. The run-length tables are gone afterwards, so a run-length image
// needs a new header read before it can be read again.
int mg_readrows(FILE* f, const char* name, xyc* h, unsigned char* data, int stride, int offset) {
  int ok = 1;
  size_t row = mg_rowsize(h->xsize, stride);
  if (f == nullptr || data == nullptr || row == 0 || h->ysize <= 0 || h->zsize <= 0 || offset < 0 ||
      offset + h->channels > stride) {
    mg_freexyc(h);
    return 0;
  }
  const int rows = h->ysize * h->zsize;
  const int nx = h->xsize;
  int done = 0;
  if (h->format == TF_SGIRAW) {
    // SGI files store one full plane per channel, bottom row first, so rows keep their order and
    // just the channel moves within the pixel.
    for (int c = 0; c < h->channels && ok; c++) {
      for (int r = 0; r < h->ysize && ok; r++) {
        unsigned char* dst = data + r * row + offset + c;
        for (int x = 0; x < nx; x++) {
          int v = getc(f);
          if (v == EOF) break;
          dst[(size_t)x * stride] = (unsigned char)v;
        }
        if (feof(f)) ok = 0, done = r;
      }
    }
  } else if (h->format == TF_SGIRLE) {
    const int n = h->ysize * h->channels;
    const long base = 512 + 8 * (long)n;
    // When row 1 lies before row 0 the file was written top row first. Rows are then visited from
    // the last to the first, so that reading moves forward through the file; each still lands in
    // its own place.
    bool down = h->ysize > 1 && h->rleoff[1] < h->rleoff[0];
    for (int c = 0; c < h->channels && ok; c++) {
      for (int k = 0; k < h->ysize && ok; k++) {
        int r = down ? h->ysize - 1 - k : k;
        long start = h->rleoff[r + h->ysize * c];
        unsigned char* dst = data + r * row + offset + c;
        bool good;
        if (h->rledata != nullptr) {
          // The table holds file positions, while rledata begins at base, hence the subtraction.
          // The start is checked before pos is used.
          size_t pos = (size_t)(start - base);
          size_t len = h->rledatalen;
          const unsigned char* src = h->rledata;
          good = start >= base &&
                 rlerow([&]() { return pos < len ? (int)src[pos++] : -1; }, dst, nx, stride);
        } else {
          good =
              fseek(f, start, SEEK_SET) == 0 && rlerow([&]() { return getc(f); }, dst, nx, stride);
        }
        if (!good) ok = 0, done = k;
      }
    }
  } else {
    for (int k = 0; k < rows && ok; k++) {
      // PNM files begin with the top row, so the first of 4 rows goes to row 3. For a 3-D image
      // the count runs over the rows of all slices together.
      unsigned char* dst = data + (size_t)(rows - 1 - k) * row + offset;
      if (h->format == TF_BYTE) {
        // Here the image fills the whole pixel, so offset can only be 0 and the row is contiguous
        // enough for one fread.
        if (h->channels == stride) {
          if (fread(dst, 1, (size_t)nx * stride, f) != (size_t)nx * stride) ok = 0;
        } else {
          for (int x = 0; x < nx && ok; x++)
            for (int c = 0; c < h->channels; c++) {
              int v = getc(f);
              if (v == EOF) {
                ok = 0;
                break;
              }
              dst[(size_t)x * stride + c] = (unsigned char)v;
            }
        }
      } else if (h->format == TF_BIT) {
        int byte = 0;
        for (int x = 0; x < nx; x++) {
          // A new byte is fetched at x = 0 and every 8 pixels after, so each row starts on a byte
          // boundary. The leftmost pixel is the highest bit: x = 10 is bit 5 of the row's second
          // byte.
          if ((x & 7) == 0 && (byte = getc(f)) == EOF) {
            ok = 0;
            break;
          }
          dst[(size_t)x * stride] = (byte >> (7 - (x & 7))) & 1;
        }
      } else {  // TF_ASCII
        for (int x = 0; x < nx && ok; x++)
          for (int c = 0; c < h->channels; c++) {
            int v;
            if (h->maxval == 1) {
              // Plain bitmaps may run their digits together.
              int ch;
              while ((ch = getc(f)) == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
              }
              if (ch != '0' && ch != '1') {
                ok = 0;
                break;
              }
              v = ch - '0';
            } else if (!pnmint(f, &v)) {
              ok = 0;
              break;
            }
            // Clamping comes before scaling, so the result fits a byte: with maxval 15, a sample
            // of 7 becomes 7 * 255 / 15 = 119.
            if (v < 0) v = 0;
            if (v > h->maxval) v = h->maxval;
            dst[(size_t)x * stride + c] = (unsigned char)((long)v * 255 / h->maxval);
          }
      }
      // A text file may end right after its last number; earlier rows must not meet the end.
      if (!ok || (feof(f) && k < rows - 1)) ok = 0, done = k;
    }
  }
  if (!ok) fprintf(stderr, "%s: Error reading texture image row %d of %d\n", name, done, h->ysize);
  mg_freexyc(h);
  return ok;
}

// Opens and reads the header of one named image; null (message printed) on failure.
static FILE* openimage(const char* name, xyc* h) {
  zeroxyc(h);
  if (name == nullptr) return nullptr;
  FILE* f = fopen(name, "rb");
  if (f == nullptr) {
    fprintf(stderr, "%s: Can't read texture image: %s\n", name, strerror(errno));
    return nullptr;
  }
  // Compressed and foreign formats would need an outside conversion command: never run one.
  const char* dot = strrchr(name, '.');
  // The match is on the text after the last dot and is case-sensitive; other names go on to the
  // header check, which judges the content.
  static const char* const refused[] = {"Z", "z", "gz", "tiff", "tif", "gif"};
  if (dot != nullptr) {
    for (const char* s : refused) {
      if (strcmp(dot + 1, s) == 0) {
        fclose(f);
        fprintf(stderr, "mg_inhaletexture: Can't %s %s: %s\n", "open", name,
                "compressed or converted images are not supported");
        return nullptr;
      }
    }
  }
  if (!mg_readheader(f, name, h)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

// Loads tx once. The channel count in tx is a minimum on entry and the actual count afterwards.
int mg_inhaletexture(Texture* tx, int rgba) {
  if (tx == nullptr) return 0;
  if (tx->flags & TXF_LOADED) return tx->data != nullptr;
  // Set before the attempt, so a failed load is not repeated: later calls just report whether data
  // exists.
  tx->flags |= TXF_LOADED;
  free(tx->data);
  tx->data = nullptr;
  int want = tx->channels;
  xyc mh = {}, ah = {};
  FILE* mf = openimage(tx->filename, &mh);
  FILE* af = openimage(tx->alphafilename, &ah);
  int ok = 1;
  if (mf == nullptr) {
    if (af == nullptr) return 0;
    // With just an alpha image, it supplies the dimensions and the main image counts as zero
    // channels. The table pointers stay with ah alone; if mh kept them too, they would be freed
    // twice.
    mh = ah;
    mh.channels = 0;
    mh.rleoff = nullptr;
    mh.rledata = nullptr;
  }
  tx->xsize = mh.xsize;
  tx->ysize = mh.ysize;
  tx->zsize = mh.zsize;
  if (mh.zsize > 1) tx->flags |= TXF_3D;
  int mainch = mh.channels, alphach = 0;
  // Both images share one buffer, so their dimensions must agree. Otherwise the alpha image is
  // closed here, and the null af keeps the later steps from touching it.
  if (af != nullptr && mf != nullptr &&
      (ah.xsize != mh.xsize || ah.ysize != mh.ysize || ah.zsize != mh.zsize)) {
    fprintf(stderr, "Texture data file (%s) is %dx%d, but alphafile (%s) is %dx%d: ignoring it\n",
            tx->filename, mh.xsize, mh.ysize, tx->alphafilename, ah.xsize, ah.ysize);
    mg_freexyc(&ah);
    fclose(af);
    af = nullptr;
  }
  if (af != nullptr) alphach = ah.channels;
  int channels = mainch + alphach;
  if (channels < want) channels = want;
  tx->channels = channels;
  size_t bytes = mg_bufsize(tx->xsize, tx->ysize, tx->zsize, channels);
  // This also catches too many channels: a 4-channel main image with 1 of alpha makes 5, which
  // mg_rowsize refuses.
  if (bytes == 0) {
    fprintf(stderr, "%s: can't make a %dx%dx%d texture of %d channels\n",
            tx->filename != nullptr ? tx->filename : tx->alphafilename, tx->xsize, tx->ysize,
            tx->zsize, channels);
    ok = 0;
  } else {
    // Zeroed memory matters because channels supplied by neither image, and pixels a short
    // run-length row leaves out, are never written by the readers.
    tx->data = (unsigned char*)calloc(bytes, 1);
    if (tx->data == nullptr) ok = 0;
  }
  if (ok && mf != nullptr && !mg_readrows(mf, tx->filename, &mh, tx->data, channels, 0)) ok = 0;
  // Alpha takes the last bytes of the pixel: a 3-channel image with 1 of alpha puts it at offset
  // 3.
  if (ok && af != nullptr &&
      !mg_readrows(af, tx->alphafilename, &ah, tx->data, channels, channels - alphach))
    ok = 0;
  if (!ok) {
    free(tx->data);
    tx->data = nullptr;
  }
  if (tx->data != nullptr && mainch + alphach < channels) {
    size_t row = mg_rowsize(tx->xsize, channels);
    size_t rows = (size_t)tx->ysize * tx->zsize;
    // Fills the channels no file supplied. A single grey channel is copied to the next two, and
    // alpha becomes opaque when there is no alpha image: grey 90 turns into 90, 90, 90, 255.
    if (channels == 4 && (mainch == 1 || (mainch == 3 && alphach == 0))) {
      for (size_t r = 0; r < rows; r++) {
        unsigned char* p = tx->data + r * row;
        for (int x = 0; x < tx->xsize; x++, p += 4) {
          if (mainch == 1) p[1] = p[2] = p[0];
          if (alphach == 0) p[3] = 255;
        }
      }
    } else {
      fprintf(stderr,
              "mg_inhaletexture: warning: dunno how to inhale %d+%d images into %d-chan image\n",
              mainch, alphach, channels);
    }
  }
  // Without bit 8 in rgba, the bytes of each pixel are reversed, so R, G, B, A is stored as A, B,
  // G, R. This must follow the filling above, which relies on the unreversed positions.
  if (tx->data != nullptr && !(rgba & 8)) {
    size_t row = mg_rowsize(tx->xsize, channels);
    size_t rows = (size_t)tx->ysize * tx->zsize;
    for (size_t r = 0; r < rows && channels >= 2; r++) {
      unsigned char* p = tx->data + r * row;
      for (int x = 0; x < tx->xsize; x++, p += channels) {
        for (int a = 0, b = channels - 1; a < b; a++, b--) {
          unsigned char t = p[a];
          p[a] = p[b];
          p[b] = t;
        }
      }
    }
  } else {
    tx->flags |= TXF_RGBA;
  }
  // Needed for the paths where mg_readrows never ran; after it has run the pointers are null and
  // this does nothing.
  mg_freexyc(&mh);
  mg_freexyc(&ah);
  if (mf != nullptr) fclose(mf);
  if (af != nullptr) fclose(af);
  return ok;
}
