// An offscreen OpenGL context for the render tool and the GL tests: EGL's surfaceless
// platform first, GLX under an X server (Xvfb) second, plus a read-back into a GlImage
// (tovka_glimage.h: measurements and image files) so renders can be checked and looked at.
#ifndef TOVKA_GLCTX_H
#define TOVKA_GLCTX_H

#include <string>

#include "tovka_glimage.h"

// Makes a context with a width x height RGBA + depth target current; later calls
// with another size keep the context and change the target, and every call makes the
// context current again. False when the machine offers no context (why() says what failed).
bool glctx_make(int width, int height);
// As glctx_make, with a new context in OpenGL's initial state, so that what one user (a test)
// left enabled or bound is not what the next one starts with.
bool glctx_make_fresh(int width, int height);
// Leaves the calling thread without a current context; the context and its target stay
// for the next glctx_make. A thread with this (EGL) context current can make no window's
// GLX context current, so code that goes on to open windows releases it first.
void glctx_release();
const std::string& glctx_why();

// A read-back of the whole target (see tovka_glimage.h for the measurements).
GlImage glctx_read();

#endif
