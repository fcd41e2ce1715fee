// Drawing tests of the scene graph: an offscreen context (a failure under CI,
// a skip by hand when the machine has none) and small builders of array,
// state and drawable nodes.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arColor4Node.h"
#include "arDrawableNode.h"
#include "arGraphicsStateNode.h"
#include "arIndexNode.h"
#include "arNormal3Node.h"
#include "arPointsNode.h"
#include "arTex2Node.h"
#include "scene_records.h"
#include "tovka_glctx.h"

#define DRAW_REQUIRE_GL(side)                                     \
  do {                                                            \
    if (!glctx_make_fresh(side, side)) {                          \
      if (std::getenv("CI")) FAIL() << glctx_why();               \
      GTEST_SKIP() << "no offscreen GL context: " << glctx_why(); \
    }                                                             \
    glMatrixMode(GL_PROJECTION);                                  \
    glLoadIdentity();                                             \
    glMatrixMode(GL_MODELVIEW);                                   \
    glLoadIdentity();                                             \
  } while (0)

// Array and drawable nodes under parent: positions, normals (all +z), optional
// colours and texture coordinates, then the drawable. Returns the drawable.
struct Prim {
  std::string type;
  int number;
  std::vector<arVector3> points;
  std::vector<arVector4> colors;
  std::vector<arVector2> tex;
  std::vector<int> indices;
  int normals = -1;  // -1: one per point
};

inline arDrawableNode* addPrim(SceneDb& db, arDatabaseNode* parent, const Prim& p) {
  arDatabaseNode* n = db.add<arPointsNode>("points", "", parent);
  static_cast<arPointsNode*>(n)->setPoints(p.points);
  const int normals = p.normals < 0 ? int(p.points.size()) : p.normals;
  if (normals > 0) {
    arNormal3Node* nn = db.add<arNormal3Node>("normal3", "", n);
    nn->setNormal3(std::vector<arVector3>(size_t(normals), arVector3(0, 0, 1)));
    n = nn;
  }
  if (!p.colors.empty()) {
    arColor4Node* c = db.add<arColor4Node>("color4", "", n);
    c->setColor4(p.colors);
    n = c;
  }
  if (!p.tex.empty()) {
    arTex2Node* t = db.add<arTex2Node>("tex2", "", n);
    t->setTex2(p.tex);
    n = t;
  }
  if (!p.indices.empty()) {
    arIndexNode* i = db.add<arIndexNode>("index", "", n);
    i->setIndices(p.indices);
    n = i;
  }
  arDrawableNode* d = db.add<arDrawableNode>("drawable", "", n);
  d->setDrawableViaString(p.type, p.number);
  return d;
}

// An axis-aligned quad at depth z.
inline Prim quadPrim(float x0, float y0, float x1, float y1, float z = 0) {
  Prim p{"quads", 1, {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, {}, {}, {}};
  return p;
}

inline arGraphicsStateNode* addState(SceneDb& db, arDatabaseNode* parent, const std::string& name,
                                     const std::string& first, const std::string& second = "") {
  arGraphicsStateNode* s = db.add<arGraphicsStateNode>("graphics state", "", parent);
  EXPECT_TRUE(s->setGraphicsStateString(name, first, second)) << name;
  return s;
}
