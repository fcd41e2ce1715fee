// Calls the back end's glutInit twice and, when it ran, one glut function; prints
// "<first> <second> <width of H>".
#include <GL/freeglut.h>

#include <cstdio>

#include "arX11Window.h"

int main() {
  const bool first = ar_glutInitOnce();
  const bool second = ar_glutInitOnce();
  const int width = first ? glutBitmapWidth(GLUT_BITMAP_HELVETICA_18, 'H') : 0;
  std::printf("%d %d %d\n", first ? 1 : 0, second ? 1 : 0, width);
  return 0;
}
