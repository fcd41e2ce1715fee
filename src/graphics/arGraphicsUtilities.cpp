// The immediate-mode drawing loops. Each call picks one loop, before the first
// vertex, from which optional arrays it was given.
#include "arGraphicsUtilities.h"

#include <GL/gl.h>

#include <cstdio>

namespace {

// Feeds vertex arrays to OpenGL one vertex at a time. The public drawing functions each name a
// primitive and go through draw0D1D() or draw2D(), which turn the count into a number of vertices
// and put the loop between glBegin() and glEnd(). emitBy() turns the presence of arrays into
// template arguments, so the loop itself does not test for them. Indices select positions only:
// normals, colours and texture coordinates are read by running vertex number and need an entry for
// each vertex sent. The calls need a current OpenGL context.
template <bool Indexed, bool Colored, bool Normals, bool Textured>
void emit(int total, const int* indices, int positionCount, const float* positions,
          const float* normals, const float* colors, const float* texCoords, float blend) {
  for (int i = 0; i < total; ++i) {
    // Normal, colour and texture coordinate must come before glVertex3fv(), which takes the values
    // current at that moment.
    if (Normals) glNormal3fv(normals + 3 * i);
    if (Colored) {
      const float* c = colors + 4 * i;
      // Colours have four floats per vertex, and blend scales only the alpha: with blend 0.5 an
      // alpha of 0.8 is sent as 0.4.
      glColor4f(c[0], c[1], c[2], blend * c[3]);
    }
    if (Textured) glTexCoord2fv(texCoords + 2 * i);
    if (Indexed) {
      const int k = indices[i];
      // An index outside 0 to positionCount - 1 sends no vertex, which keeps the read inside the
      // positions array.
      if (k >= 0 && k < positionCount) glVertex3fv(positions + 3 * k);
    } else {
      // Without indices the position is read by vertex number and positionCount is not consulted,
      // so the array must hold total triples.
      glVertex3fv(positions + 3 * i);
    }
  }
}

// Settles the two remaining choices, indices and colours, once per call. The flags are
// compile-time constants inside emit(), so each combination gets its own loop.
template <bool Normals, bool Textured>
void emitBy(int total, const int* indices, int positionCount, const float* positions,
            const float* normals, const float* colors, const float* texCoords, float blend) {
  if (indices) {
    if (colors)
      emit<true, true, Normals, Textured>(total, indices, positionCount, positions, normals, colors,
                                          texCoords, blend);
    else
      emit<true, false, Normals, Textured>(total, indices, positionCount, positions, normals,
                                           colors, texCoords, blend);
  } else {
    if (colors)
      emit<false, true, Normals, Textured>(total, indices, positionCount, positions, normals,
                                           colors, texCoords, blend);
    else
      emit<false, false, Normals, Textured>(total, indices, positionCount, positions, normals,
                                            colors, texCoords, blend);
  }
}

// Vertices of one primitive kind for a count, in 64 bits so a huge count cannot wrap.
long long vertexTotal(GLenum mode, int count) {
  const long long n = count;
  // For a count of 5: separate lines need 10 vertices, a line strip 6, triangles 15, a triangle
  // strip 7, quads 20 and a quad strip 12. Points and polygons take the default, where the count
  // is already the number of vertices.
  switch (mode) {
    case GL_LINES:
      return 2 * n;
    case GL_LINE_STRIP:
      return n + 1;
    case GL_TRIANGLES:
      return 3 * n;
    case GL_TRIANGLE_STRIP:
      return n + 2;
    case GL_QUADS:
      return 4 * n;
    case GL_QUAD_STRIP:
      return 2 * n + 2;
    default:
      return n;
  }
}

// Points and lines carry no normals or texture coordinates, so both template flags are false. Null
// positions give an empty glBegin()/glEnd() pair.
void draw0D1D(GLenum mode, int count, const int* indices, int positionCount, const float* positions,
              const float* colors, float blend) {
  glBegin(mode);
  const long long total = vertexTotal(mode, count);
  if (total > 0 && positions) {
    emitBy<false, false>(int(total), indices, positionCount, positions, nullptr, colors, nullptr,
                         blend);
  }
  glEnd();
}

// Surfaces need normals: without them, or without positions, no vertex is sent. Colours and
// texture coordinates may be null.
void draw2D(GLenum mode, int count, const int* indices, int positionCount, const float* positions,
            const float* normals, const float* colors, const float* texCoords, float blend) {
  glBegin(mode);
  const long long total = vertexTotal(mode, count);
  if (total > 0 && positions && normals) {
    if (texCoords)
      emitBy<true, true>(int(total), indices, positionCount, positions, normals, colors, texCoords,
                         blend);
    else
      emitBy<true, false>(int(total), indices, positionCount, positions, normals, colors, nullptr,
                          blend);
  }
  glEnd();
}

}  // namespace

void ar_drawPoints(int count, const int* indices, int positionCount, const float* positions,
                   const float* colors, float blend) {
  draw0D1D(GL_POINTS, count, indices, positionCount, positions, colors, blend);
}

void ar_drawLines(int count, const int* indices, int positionCount, const float* positions,
                  const float* colors, float blend) {
  draw0D1D(GL_LINES, count, indices, positionCount, positions, colors, blend);
}

// The count is of segments, not vertices: 3 segments read 4 vertices.
void ar_drawLineStrip(int count, const int* indices, int positionCount, const float* positions,
                      const float* colors, float blend) {
  draw0D1D(GL_LINE_STRIP, count, indices, positionCount, positions, colors, blend);
}

void ar_drawTriangles(int count, const int* indices, int positionCount, const float* positions,
                      const float* normals, const float* colors, const float* texCoords,
                      float blend) {
  draw2D(GL_TRIANGLES, count, indices, positionCount, positions, normals, colors, texCoords, blend);
}

// The count is of triangles: after the first, each shares two vertices with the one before, so 4
// triangles read 6.
void ar_drawTriangleStrip(int count, const int* indices, int positionCount, const float* positions,
                          const float* normals, const float* colors, const float* texCoords,
                          float blend) {
  draw2D(GL_TRIANGLE_STRIP, count, indices, positionCount, positions, normals, colors, texCoords,
         blend);
}

void ar_drawQuads(int count, const int* indices, int positionCount, const float* positions,
                  const float* normals, const float* colors, const float* texCoords, float blend) {
  draw2D(GL_QUADS, count, indices, positionCount, positions, normals, colors, texCoords, blend);
}

// The count is of quads: each one after the first adds two vertices, so 3 quads read 8.
void ar_drawQuadStrip(int count, const int* indices, int positionCount, const float* positions,
                      const float* normals, const float* colors, const float* texCoords,
                      float blend) {
  draw2D(GL_QUAD_STRIP, count, indices, positionCount, positions, normals, colors, texCoords,
         blend);
}

// Draws a single polygon, and the count is its number of corners, unlike the other surface
// functions.
void ar_drawPolygon(int count, const int* indices, int positionCount, const float* positions,
                    const float* normals, const float* colors, const float* texCoords,
                    float blend) {
  draw2D(GL_POLYGON, count, indices, positionCount, positions, normals, colors, texCoords, blend);
}

// The mapping is spelled out, so it does not rely on the numbers behind the enumerators. Both -1
// and an unexpected number give AR_IGNORE_NODE, but only the latter prints a message.
arNodeLevel ar_convertToNodeLevel(int level) {
  switch (level) {
    case -1:
      return AR_IGNORE_NODE;
    case 0:
      return AR_STRUCTURE_NODE;
    case 1:
      return AR_STABLE_NODE;
    case 2:
      return AR_OPTIONAL_NODE;
    case 3:
      return AR_TRANSIENT_NODE;
    default:
      fputs("arGraphicsPeer error: unexpected integer conversion to arNodeLevel.\n", stderr);
      return AR_IGNORE_NODE;
  }
}

bool ar_openglStereo() {
  // Set beforehand so that the answer is false if the query fails and writes nothing.
  GLboolean stereo = GL_FALSE;
  glGetBooleanv(GL_STEREO, &stereo);
  return stereo == GL_TRUE;
}
