// Screenshots read from the back buffer: Mesa returns black from the front buffer once a frame is
// swapped, so the image is the frame about to be shown. Rows are read tightly packed: with the
// default alignment of 4, a row whose width times 3 is no multiple of 4 is padded and the read
// would run past a buffer of width x height x 3 bytes.
#include "arScreenshot.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "arLogStream.h"
#include "arTexture.h"

bool ar_clipScreenshotRegion(int& x, int& y, int& width, int& height, int windowWidth,
                             int windowHeight) {
  if (width < 1 || height < 1 || windowWidth < 1 || windowHeight < 1) return false;
  const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + width, windowWidth);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + height, windowHeight);
  if (x1 <= x0 || y1 <= y0) return false;
  x = int(x0);
  y = int(y0);
  width = int(x1 - x0);
  height = int(y1 - y0);
  return true;
}

bool ar_writeScreenshot(const std::string& fileName, const std::string& path, int x, int y,
                        int width, int height, bool stereo) {
  if (width < 1 || height < 1 || width > ar_screenshotMaxSide || height > ar_screenshotMaxSide) {
    ar_log_error() << "failed to write screenshot.\n";
    return false;
  }
  std::vector<char> pixels;
  try {
    pixels.resize(size_t(width) * size_t(height) * 3);
  } catch (const std::bad_alloc&) {
    ar_log_error() << "failed to write screenshot.\n";
    return false;
  }

  GLint oldAlignment = 4;
  GLint oldReadBuffer = GL_BACK;
  glGetIntegerv(GL_PACK_ALIGNMENT, &oldAlignment);
  glGetIntegerv(GL_READ_BUFFER, &oldReadBuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(stereo ? GL_BACK_LEFT : GL_BACK);
  glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  glReadBuffer(GLenum(oldReadBuffer));
  glPixelStorei(GL_PACK_ALIGNMENT, oldAlignment);

  arTexture texture;
  if (!texture.setPixels(pixels.data(), width, height) || !texture.writeJPEG(fileName, path)) {
    ar_log_error() << "failed to write screenshot.\n";
    return false;
  }
  return true;
}
