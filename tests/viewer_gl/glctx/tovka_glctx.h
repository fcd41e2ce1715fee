// An offscreen OpenGL context for tests and tools: EGL's surfaceless platform
// first, GLX under an X server (Xvfb) second, plus a read-back into a GlImage so
// renders can be checked tolerantly and looked at by people.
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
