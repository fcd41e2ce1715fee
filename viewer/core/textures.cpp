// The texture table of a particle set and the binder that turns a descriptor
// into the current OpenGL texture: names per display context, mipmaps, wrap and
// filter modes, the texture-environment mode and the blending a texture asks for.
#include "textures.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "findfile.h"
#include "mgtexture.h"
#include "plugins.h"

#ifndef GL_TEXTURE_3D
#define GL_TEXTURE_3D 0x806F
#endif
#ifndef GL_CLAMP
#define GL_CLAMP 0x2900
#endif

namespace {
int dspcontext = 0;
int lastctx = 0;
// The texture-environment mode last set in each context, which saves GL calls. The value -1 means
// unknown and forces the next txbind() to set it.
int txenv[TX_MAXCONTEXTS];
bool anybound = false;
bool any3d = false;

// These bits share one int with the texture name, which is held to the low 24 bits, so one value
// kept by the caller records both what is bound and how it blends.
const unsigned TXBLEND_ON = 0x40000000u, TXBLEND_OFF = 0x20000000u;
const unsigned TXBLEND_BITS = TXBLEND_ON | TXBLEND_OFF;
}  // namespace

Texture* txmake(char* filename, int apply, unsigned flags, int qualflags) {
  // Zeroed memory means not loaded, no pixels and no GL name in any context. The descriptor takes
  // over filename and txfree() frees it, so it must come from the heap; when null is returned the
  // caller still owns it.
  Texture* tx = (Texture*)calloc(1, sizeof(Texture));
  if (tx == nullptr) return nullptr;
  tx->filename = filename;
  tx->apply = apply;
  tx->flags = flags;
  tx->qualflags = qualflags;
  tx->zsize = 1;
  tx->tfm = Tidentity;
  return tx;
}

void txfree(Texture* tx) {
  if (tx == nullptr) return;
  free(tx->filename);
  free(tx->alphafilename);
  free(tx->data);
  free(tx);
}

void txfreetable(Texture*** table, int* count) {
  if (table == nullptr || count == nullptr) return;
  if (*table != nullptr)
    for (int i = 0; i < *count; i++) txfree((*table)[i]);
  free(*table);
  *table = nullptr;
  *count = 0;
}

int txaddentry(Texture*** table, int* count, const char* fromfile, int txno, const char* filename,
               int apply, unsigned flags, int qualflags) {
  // Puts a new texture in slot txno, growing the table as needed, and returns txno. Failures
  // return 0, which is also the result for slot 0. Everything that can fail comes before the old
  // entry is freed, so a failure leaves that entry in place.
  if (table == nullptr || count == nullptr) return 0;
  if (filename == nullptr) filename = "";
  if (txno < 0) {
    fprintf(stderr, "Texture indices must be >= 0 (texture %d %s)\n", txno, filename);
    return 0;
  }
  if (txno > TX_MAXINDEX) {
    fprintf(stderr, "Texture indices must be <= %d (texture %d %s)\n", TX_MAXINDEX, txno, filename);
    return 0;
  }
  const char* path = findfile(fromfile, filename);
  if (path == nullptr) {
    fprintf(stderr, "Can't find texture file \"%s\", ignoring it.\n", filename);
    return 0;
  }
  char* copy = shmstrdup(path);
  if (copy == nullptr) return 0;
  if (txno >= *count || *table == nullptr) {
    int old = *table == nullptr ? 0 : *count;
    // An empty table gets 62 slots beyond txno - 1, so index 5 gives 67, and later growth doubles:
    // 67 becomes 135. If that still falls short, as for index 200, the size is 200 + 67 = 267.
    int grown = old == 0 ? txno + 62 : 2 * old + 1;
    if (grown <= txno) grown = txno + old;
    Texture** t = (Texture**)realloc(*table, (size_t)grown * sizeof(Texture*));
    if (t == nullptr) {
      free(copy);
      return 0;
    }
    // Null marks an empty slot, and txfree() accepts it, so the new part has to be cleared before
    // use.
    memset(t + old, 0, (size_t)(grown - old) * sizeof(Texture*));
    *table = t;
    *count = grown;
  }
  Texture* tx = txmake(copy, apply, flags, qualflags);
  if (tx == nullptr) {
    free(copy);
    return 0;
  }
  txfree((*table)[txno]);
  (*table)[txno] = tx;
  return txno;
}

int txload(Texture* tx) {
  if (tx == nullptr) return 0;
  // loaded is 0 before the first try, 2 during a load, 1 after success and -1 after failure. The 2
  // turns away a nested call for the same texture, and the -1 keeps a bad file from being read
  // again at each bind.
  if (tx->loaded < 0 || tx->loaded == 2) return 0;
  if (tx->loaded == 1) return 1;
  tx->loaded = 2;
  if (mg_inhaletexture(tx, 8) > 0) {
    tx->loaded = 1;
    return 1;
  }
  tx->loaded = -1;
  return 0;
}

int set_dsp_context(int c) {
  // The cast turns a negative context into a large number, so one test covers both ends. A bad
  // value is replaced by the last context, and the one really set is returned.
  if ((unsigned)c >= TX_MAXCONTEXTS) {
    fprintf(stderr, "textures: set_dsp_context(%d): context out of range!\n", c);
    c = TX_MAXCONTEXTS - 1;
  }
  dspcontext = c;
  return c;
}

int get_dsp_context() {
  return dspcontext;
}

int mg_same_file(const char* a, const char* b) {
  // Two missing names count as the same file, so textures without an alpha file can match.
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

int mg_same_texture(Texture* a, Texture* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return mg_same_file(a->filename, b->filename) && mg_same_file(a->alphafilename, b->alphafilename);
}

static void untexture() {
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // The 3-D target is touched only after some 3-D texture was bound.
  if (any3d) {
    glDisable(GL_TEXTURE_3D);
    glBindTexture(GL_TEXTURE_3D, 0);
  }
}

// The pixels to upload and their channel count, converted for intensity alpha.
static const unsigned char* uploadpixels(Texture* tx, int* channels,
                                         std::vector<unsigned char>* conv) {
  *channels = tx->channels;
  // Only images of one or three channels gain an alpha channel. Others are returned as tx->data,
  // while converted pixels live in conv, which must outlast the upload.
  if (!(tx->flags & TXF_INTENSITY) || (tx->channels != 1 && tx->channels != 3)) return tx->data;
  const int in = tx->channels, out = in + 1;
  const size_t irow = mg_rowsize(tx->xsize, in), orow = mg_rowsize(tx->xsize, out);
  const size_t rows = (size_t)tx->ysize * tx->zsize;
  conv->assign(orow * rows, 0);
  for (size_t r = 0; r < rows; r++) {
    const unsigned char* s = tx->data + r * irow;
    unsigned char* d = conv->data() + r * orow;
    for (int x = 0; x < tx->xsize; x++, s += in, d += out) {
      if (in == 1) {
        // Grey becomes white with the grey value as alpha.
        d[0] = 255;
        d[1] = s[0];
        continue;
      }
      // The weights add up to 255, so white gives 255. The colour is divided by this brightness
      // because blending multiplies by it again: (51, 51, 51) becomes white with alpha 51. For
      // (100, 50, 0), i is 59, red would be 432 and is cut to 255, and green is 216. Black has i =
      // 0 and takes 255 to avoid the division.
      int i = (77 * s[0] + 150 * s[1] + 28 * s[2]) / 255;
      for (int c = 0; c < 3; c++) {
        int v = i > 0 ? s[c] * 255 / i : 255;
        d[c] = (unsigned char)(v > 255 ? 255 : v);
      }
      d[3] = (unsigned char)i;
    }
  }
  *channels = out;
  return conv->data();
}

// Makes tx the current texture and returns the packed state, which is also stored in *enabled.
// Pass the same variable on the next call: it is how unneeded GL calls are skipped, so it must
// match what GL really has bound. A null enabled means the state is unknown.
int txbind(Texture* tx, int* enabled) {
  if (tx == nullptr || !txload(tx)) {
    if (enabled == nullptr || *enabled != 0) {
      untexture();
      glDisable(GL_ALPHA_TEST);
    }
    // The next bind sets the mode again. The stored state of 0 has neither blend bit, so that bind
    // also sets the blending afresh.
    txenv[lastctx] = -1;
    if (enabled != nullptr) *enabled = 0;
    return 0;
  }
  GLenum target = GL_TEXTURE_2D;
  if (tx->flags & TXF_3D) {
    target = GL_TEXTURE_3D;
    any3d = true;
  }
  if (!anybound) {
    // No GL mode equals -1, so the first bind in each context sets its mode.
    for (int& e : txenv) e = -1;
    anybound = true;
  }
  int ctx = get_dsp_context();
  lastctx = ctx;
  unsigned wantblend =
      (tx->flags & (TXF_ALPHA | TXF_INTENSITY | TXF_ADD)) ? TXBLEND_ON : TXBLEND_OFF;
  int mode = tx->apply == 2 ? GL_DECAL : tx->apply == 1 ? GL_BLEND : GL_MODULATE;
  // Done before the early return below, so a changed apply takes effect even when the texture is
  // already bound.
  if (txenv[ctx] != mode) {
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)mode);
    txenv[ctx] = mode;
  }
  unsigned state = enabled != nullptr ? (unsigned)*enabled : 0u;
  unsigned id = (unsigned)tx->txid[ctx];
  bool upload = false;
  // Names are kept per context, so a texture gets a new name and its own upload in each context
  // that uses it.
  if (id == 0) {
    GLuint name = 0;
    glGenTextures(1, &name);
    id = name & 0xFFFFFFu;
    tx->txid[ctx] = (int)id;
    upload = true;
  } else if ((state & 0xFFFFFFu) == id) {
    return (int)state;
  }
  glBindTexture(target, id);
  if (upload) {
    if (tx->data == nullptr) {
      fprintf(stderr, "Hey! Why are we having to reload the data for texture \"%s\"?\n",
              tx->filename != nullptr ? tx->filename : "");
      // txload() returns at once while loaded is 1, so it must go back to 0 for the file to be
      // read again.
      tx->loaded = 0;
      tx->flags &= ~(unsigned)TXF_LOADED;
      txload(tx);
    }
    std::vector<unsigned char> conv;
    int channels = 0;
    const unsigned char* pixels =
        tx->data != nullptr ? uploadpixels(tx, &channels, &conv) : nullptr;
    if (target == GL_TEXTURE_2D && pixels != nullptr && channels >= 1 && channels <= 4) {
      static const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
      GLenum format = formats[channels - 1];
      if (channels == 1 && (tx->flags & TXF_ALPHA)) format = GL_ALPHA;
      // Rows are taken as padded to four bytes, so pixel rows must have that layout.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      // GLU rescales images of any size to powers of two and builds the whole mipmap chain.
      gluBuild2DMipmaps(GL_TEXTURE_2D, channels, tx->xsize, tx->ysize, format, GL_UNSIGNED_BYTE,
                        pixels);
    }
    // Wrap and filter settings belong to the GL texture object, so they are set only with the
    // upload. Later changes to these flags do not reach a name that already exists.
    static const GLfloat border[4] = {0, 0, 0, 0};
    glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, (tx->flags & TXF_SCLAMP) ? GL_CLAMP : GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, (tx->flags & TXF_TCLAMP) ? GL_CLAMP : GL_REPEAT);
    static const GLint minf[8] = {GL_NEAREST,
                                  GL_LINEAR,
                                  GL_NEAREST,
                                  GL_LINEAR,
                                  GL_NEAREST_MIPMAP_NEAREST,
                                  GL_NEAREST_MIPMAP_LINEAR,
                                  GL_LINEAR_MIPMAP_NEAREST,
                                  GL_LINEAR_MIPMAP_LINEAR};
    // The low three bits choose the filter: 0 is nearest, 4 and up use mipmaps, and 7 blends
    // between two levels. For enlarging, any value but 0 gives linear, so 4 is nearest when
    // shrinking and linear when enlarging.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minf[tx->qualflags & 7]);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, (tx->qualflags & 7) ? GL_LINEAR : GL_NEAREST);
  }
  if ((state & TXBLEND_BITS) != wantblend) {
    if (wantblend == TXBLEND_ON) {
      glEnable(GL_BLEND);
      // Additive textures brighten what is behind them. The others mix by alpha, and the alpha
      // test drops fragments at or below 0.03, so nearly clear ones do not write depth either.
      if (tx->flags & TXF_ADD) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glDisable(GL_ALPHA_TEST);
      } else {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.03f);
      }
    } else {
      glDisable(GL_BLEND);
      glDisable(GL_ALPHA_TEST);
    }
  }
  if (id != 0) {
    glEnable(target);
  } else {
    glDisable(GL_TEXTURE_2D);
    if (any3d) glDisable(GL_TEXTURE_3D);
  }
  // One of the blend bits is set in each successful result, so it differs from the 0 that stands
  // for no texture.
  int result = (int)(wantblend | id);
  if (enabled != nullptr) *enabled = result;
  return result;
}
