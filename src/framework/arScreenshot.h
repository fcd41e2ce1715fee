// Screenshots of the frame being drawn: a region of the current OpenGL context's back buffer,
// read before the swap and written as a JPEG file. Call with the window's context current, on the
// thread that draws it.
#pragma once

#include <string>

// The largest side of a screenshot region, as for any texture.
const int ar_screenshotMaxSide = 16384;

// Reads width x height pixels whose lower-left corner is (x, y) from the back buffer
// (GL_BACK_LEFT for a stereo window) and writes them as the JPEG file `fileName` along the
// ';'-separated `path`. The pixel-pack alignment and the read buffer are restored afterwards.
// False, with ERROR "failed to write screenshot.", for a side outside 1..16384, a buffer that
// cannot be had, or a file that cannot be written.
bool ar_writeScreenshot(const std::string& fileName, const std::string& path, int x, int y,
                        int width, int height, bool stereo);

// Cuts the region (lower-left corner x, y) to a window of windowWidth x windowHeight pixels.
// False, with the region unchanged, when no pixel of it lies in the window.
bool ar_clipScreenshotRegion(int& x, int& y, int& width, int& height, int windowWidth,
                             int windowHeight);
