// An offscreen OpenGL context for the render tool and the GL tests: EGL's surfaceless
// platform first, GLX under an X server (Xvfb) second, plus a read-back into a GlImage
// (tovka_glimage.h: measurements and image files) so renders can be checked and looked at.
#ifndef TOVKA_GLCTX_H
#define TOVKA_GLCTX_H

#include <string>

#include "tovka_glimage.h"

// Makes a context with a width x height RGBA + depth target current; later calls
// with another size keep the context and change the target. False when the machine
// offers no context (why() says what failed).
bool glctx_make(int width, int height);
const std::string& glctx_why();

// A read-back of the whole target (see tovka_glimage.h for the measurements).
GlImage glctx_read();

#endif
