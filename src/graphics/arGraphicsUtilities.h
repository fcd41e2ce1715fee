// Immediate-mode drawing of the eight primitive kinds from flat arrays, and two
// small helpers of the graphics peer and the windows.
//
// positions: 3 floats a vertex, normals 3, colors 4 (RGBA), texCoords 2.
// indices, colors and texCoords may be NULL; normals must not be. Only
// positions go through indices; the other arrays follow the emitted vertex
// number. An index outside 0..positionCount-1 emits no vertex (its normal,
// colour and texture coordinate are still issued). Colour alphas are scaled by blend.
#ifndef AR_GRAPHICS_UTILITIES_H
#define AR_GRAPHICS_UTILITIES_H

#include "arDatabaseNode.h"

void ar_drawPoints(int count, const int* indices, int positionCount, const float* positions,
                   const float* colors, float blend);
void ar_drawLines(int count, const int* indices, int positionCount, const float* positions,
                  const float* colors, float blend);
void ar_drawLineStrip(int count, const int* indices, int positionCount, const float* positions,
                      const float* colors, float blend);
void ar_drawTriangles(int count, const int* indices, int positionCount, const float* positions,
                      const float* normals, const float* colors, const float* texCoords,
                      float blend);
void ar_drawTriangleStrip(int count, const int* indices, int positionCount, const float* positions,
                          const float* normals, const float* colors, const float* texCoords,
                          float blend);
void ar_drawQuads(int count, const int* indices, int positionCount, const float* positions,
                  const float* normals, const float* colors, const float* texCoords, float blend);
void ar_drawQuadStrip(int count, const int* indices, int positionCount, const float* positions,
                      const float* normals, const float* colors, const float* texCoords,
                      float blend);
void ar_drawPolygon(int count, const int* indices, int positionCount, const float* positions,
                    const float* normals, const float* colors, const float* texCoords, float blend);

// The node level of that value; any other value gives AR_IGNORE_NODE and a line on stderr.
arNodeLevel ar_convertToNodeLevel(int level);
// Whether the current OpenGL context has stereo buffers.
bool ar_openglStereo();

#endif
