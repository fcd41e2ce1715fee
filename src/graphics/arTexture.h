// An RGB or RGBA image in memory with the OpenGL state to draw with it: read from and
// written to PPM and JPEG files, built from memory, cut into sub-images, and uploaded on
// demand into one texture object per OpenGL context that draws it (per drawing thread for
// contexts not made by the window back end). Shared copies are reference counted.
#ifndef AR_TEXTURE_H
#define AR_TEXTURE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "arThread.h"

namespace arTextureNamespace {
extern std::atomic<bool> shareTexturesAmongContexts;
extern std::atomic<bool> allowLoadNotPowOf2;
extern std::atomic<bool> warnedAllowLoadNotPowOf2;
// Images read or built here are at most this many pixels on a side.
const int maxSide = 16384;
// An image read from a file may take at most this much memory as RGBA, whatever its size.
const uint64_t maxImageBytes = uint64_t(1) << 30;
extern std::atomic<uint64_t> maxImagePixels;
}  // namespace arTextureNamespace

void ar_setShareTexturesAmongContexts(bool share);
bool ar_getShareTexturesAmongContexts();
void ar_setTextureAllowNotPowOf2(bool allow);
bool ar_getTextureAllowNotPowOf2();
// The previous value of the warned flag; sets it.
bool ar_warnTextureAllowNotPowOf2();
// Image files announcing more pixels than this are refused before anything is allocated for
// them; the default is the largest texture, maxSide x maxSide.
void ar_setTextureMaxPixels(uint64_t pixels);
uint64_t ar_getTextureMaxPixels();

class arTexture {
 public:
  arTexture();
  arTexture(const arTexture& rhs);
  arTexture(const arTexture& rhs, unsigned x, unsigned y, unsigned width, unsigned height);
  arTexture& operator=(const arTexture& rhs);
  virtual ~arTexture();

  arTexture* ref();
  // Deletes the texture when the count drops to 0; the caller must not use it afterwards.
  void unref(bool debug = false);
  int getRef();

  // colourKey: -1 for RGB, else RGBA with alpha 0 where R + 256 G + 65536 B equals the key.
  // A missing file is reported only when complain is true.
  bool readImage(const std::string& name, const std::string& subdirectory, const std::string& path,
                 int colourKey = -1, bool complain = true);
  bool readImage(const std::string& name, const std::string& path, int colourKey = -1,
                 bool complain = true);
  bool readImage(const std::string& name, int colourKey = -1, bool complain = true);
  bool readAlphaImage(const std::string& name, const std::string& subdirectory,
                      const std::string& path, bool complain = true);
  bool readAlphaImage(const std::string& name, const std::string& path, bool complain = true);
  bool readAlphaImage(const std::string& name, bool complain = true);
  bool readPPM(const std::string& name, const std::string& subdirectory, const std::string& path,
               int colourKey = -1, bool complain = true);
  bool readPPM(const std::string& name, const std::string& path, int colourKey = -1,
               bool complain = true);
  bool readPPM(const std::string& name, int colourKey = -1, bool complain = true);
  bool readJPEG(const std::string& name, const std::string& subdirectory, const std::string& path,
                int colourKey = -1, bool complain = true);
  bool readJPEG(const std::string& name, const std::string& path, int colourKey = -1,
                bool complain = true);
  bool readJPEG(const std::string& name, int colourKey = -1, bool complain = true);
  bool readAlphaPPM(const std::string& name, const std::string& subdirectory,
                    const std::string& path, bool complain = true);
  bool readAlphaPPM(const std::string& name, const std::string& path, bool complain = true);
  bool readAlphaPPM(const std::string& name, bool complain = true);
  bool readAlphaJPEG(const std::string& name, const std::string& subdirectory,
                     const std::string& path, bool complain = true);
  bool readAlphaJPEG(const std::string& name, const std::string& path, bool complain = true);
  bool readAlphaJPEG(const std::string& name, bool complain = true);

  bool writePPM(const std::string& name, const std::string& subdirectory, const std::string& path);
  bool writePPM(const std::string& name, const std::string& path);
  bool writePPM(const std::string& name);
  bool writeJPEG(const std::string& name, const std::string& subdirectory, const std::string& path);
  bool writeJPEG(const std::string& name, const std::string& path);
  bool writeJPEG(const std::string& name);

  // Pixels bottom row first, 3 or 4 bytes each.
  bool fill(int width, int height, bool alpha, const char* pixels);
  // alpha -1: RGB; otherwise RGBA with that alpha byte everywhere.
  bool fillColor(int width, int height, char r, char g, char b, int alpha = -1);
  // width x height RGB pixels; does not mark the texture for upload.
  bool setPixels(const char* pixels, int width, int height);
  bool dummy();
  // A new array (the caller's, delete[]) of the region, zero outside the image.
  char* getSubImage(unsigned x, unsigned y, unsigned width, unsigned height) const;
  bool flipHorizontal();
  void mipmap(bool on);
  void repeating(bool on);
  void grayscale(bool on);
  bool operator!() const;

  bool activate(bool forceReload = false);
  void deactivate() const;

  int getWidth() const { return _width; }
  int getHeight() const { return _height; }
  bool hasAlpha() const { return _alpha; }
  int getDepth() const { return _alpha ? 4 : 3; }
  int getTextureFunc() const { return _textureFunc; }
  void setTextureFunc(int textureFunc) { _textureFunc = textureFunc; }
  bool getMipmap() const { return _mipmap; }
  bool getRepeating() const { return _repeating; }
  bool getGrayscale() const { return _grayscale; }
  bool needsReload() const { return _reload; }
  const char* getPixels() const { return reinterpret_cast<const char*>(_pixels); }
  char* getPixels() { return reinterpret_cast<char*>(_pixels); }

 protected:
  virtual bool _loadIntoOpenGL();

  // Atomic: windows drawing on their own threads activate one texture together.
  std::atomic<bool> _reload{false};
  int _width = 0;
  int _height = 0;
  bool _alpha = false;
  bool _grayscale = false;
  bool _repeating = true;
  bool _mipmap = true;
  int _textureFunc;
  unsigned char* _pixels = nullptr;
  arLock _lock;
  std::map<uint64_t, unsigned> _texNameMap;
  int _refs = 1;
  arLock _refLock;

 private:
  bool _reallocPixels();
  // Takes a new[] buffer of width x height pixels as the image; false for a null buffer.
  bool _adopt(unsigned char* pixels, int width, int height, bool alpha);
  size_t _bytes() const;
  unsigned char* _packPixels() const;
  void _applyColourKey(int colourKey);
  void _copyFrom(const arTexture& rhs);
  bool _readPPMAlpha(FILE* f, const std::string& name);
  bool _readJPEGAlpha(FILE* f, const std::string& name);
};

#endif
