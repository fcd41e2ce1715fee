// The render tool's own host functions for the viewer core: replies to standard error
// (control bytes escaped), elapsed time since start, and the camera the tool chose.
#ifndef TOVKARENDER_HOST_H
#define TOVKARENDER_HOST_H

#include "geometry.h"

// Off keeps the core's replies off the terminal; the tool's own errors are printed anyway.
void renderhost_echo(bool on);
void renderhost_setc2w(const Matrix& m);

#endif
