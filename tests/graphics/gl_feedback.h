// Feedback capture for GL tests: what a piece of drawing code sends, as
// primitives with their vertices in the caller's object coordinates.
#pragma once

#include <GL/gl.h>

#include <functional>
#include <vector>

#include "arMath.h"

struct FeedbackPrimitive {
  GLenum token;  // GL_POINT_TOKEN, GL_LINE_TOKEN (also for line resets), GL_POLYGON_TOKEN, ...
  std::vector<arVector3> vertices;
};

// Runs draw in feedback mode under an orthographic view of the cube |x|,|y|,|z| <= 10
// whose window coordinates are mapped back to object coordinates. The modelview
// matrix is the identity when draw starts.
inline std::vector<FeedbackPrimitive> captureFeedback(const std::function<void()>& draw) {
  std::vector<GLfloat> buffer(1 << 16);
  glViewport(0, 0, 20, 20);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(-10, 10, -10, 10, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  const GLint n = glRenderMode(GL_RENDER);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  std::vector<FeedbackPrimitive> out;
  auto vertex = [&](GLint& i) {
    const arVector3 v(buffer[i] - 10, buffer[i + 1] - 10, 10 * (1 - 2 * buffer[i + 2]));
    i += 3;
    return v;
  };
  for (GLint i = 0; i < n;) {
    FeedbackPrimitive p{GLenum(buffer[i++]), {}};
    int count = 0;
    switch (p.token) {
      case GL_POINT_TOKEN:
      case GL_BITMAP_TOKEN:
      case GL_DRAW_PIXEL_TOKEN:
      case GL_COPY_PIXEL_TOKEN:
        count = 1;
        break;
      case GL_LINE_TOKEN:
      case GL_LINE_RESET_TOKEN:
        p.token = GL_LINE_TOKEN;
        count = 2;
        break;
      case GL_POLYGON_TOKEN:
        count = int(buffer[i++]);
        break;
      case GL_PASS_THROUGH_TOKEN:
        ++i;
        break;
      default:
        return out;
    }
    for (int k = 0; k < count && i + 3 <= n; ++k) p.vertices.push_back(vertex(i));
    out.push_back(p);
  }
  return out;
}
