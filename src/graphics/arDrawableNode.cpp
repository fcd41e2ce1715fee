// The drawable node: its record, setters and drawing.
#include "arDrawableNode.h"

#include <algorithm>
#include <cstdio>

#include "arColor4Node.h"
#include "arGraphicsContext.h"
#include "arGraphicsLanguage.h"
#include "arGraphicsUtilities.h"
#include "arIndexNode.h"
#include "arNormal3Node.h"
#include "arPointsNode.h"
#include "arTex2Node.h"

namespace {

// Indexed by arDrawableType, so the order must match the enum. Both conversion functions depend on
// it, and the loop bound of 8 is the length of this table.
const char* const typeNames[] = {"points",         "lines", "line_strip", "triangles",
                                 "triangle_strip", "quads", "quad_strip", "polygon"};

}  // namespace

// While _received is false, draw returns at once; receiveData is what sets it.
arDrawableNode::arDrawableNode() : _received(false), _type(DG_POINTS), _number(0) {
  _name = "drawable_node";
  _typeCode = 15;
  _typeString = "drawable";
}

arDrawableNode::~arDrawableNode() {}

// The match is exact and case-sensitive, so "Lines" gives DG_POINTS.
int arDrawableNode::_convertStringToType(const std::string& type) {
  for (int i = 0; i < 8; ++i) {
    if (type == typeNames[i]) return i;
  }
  return DG_POINTS;
}

std::string arDrawableNode::_convertTypeToString(int type) {
  // The range can start at 1 because type 0 and any unknown value, such as the -1 left by an
  // unreadable field, give the same name.
  return type >= 1 && type <= 7 ? typeNames[type] : "points";
}

int arDrawableNode::getType() {
  arGuard g(_nodeLock, "arDrawableNode::getType");
  return _type;
}

int arDrawableNode::getNumber() {
  arGuard g(_nodeLock, "arDrawableNode::getNumber");
  return _number;
}

std::string arDrawableNode::getTypeAsString() {
  return _convertTypeToString(getType());
}

// Takes the type and number as arguments instead of reading the members, so setDrawable can
// describe a state that the node does not hold yet. Both callers hold _nodeLock. pooled says where
// the record comes from, and the same value must go to _discardRecord.
arStructuredData* arDrawableNode::_dumpData(int type, int number, bool pooled) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(pooled, l.AR_DRAWABLE);
  if (!r) return nullptr;
  if (!r->dataIn(l.AR_DRAWABLE_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_DRAWABLE_TYPE, &type, AR_INT, 1) ||
      !r->dataIn(l.AR_DRAWABLE_NUMBER, &number, AR_INT, 1)) {
    _discardRecord(r, pooled);
    return nullptr;
  }
  return r;
}

arStructuredData* arDrawableNode::dumpData() {
  arGuard g(_nodeLock, "arDrawableNode::dumpData");
  return _dumpData(_type, _number, false);
}

bool arDrawableNode::receiveData(arStructuredData* record) {
  _received = true;
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_DRAWABLE, record->getID(), "arDrawableNode")) return false;
  arGuard g(_nodeLock, "arDrawableNode::receiveData");
  // A field that is missing, empty or not an integer reads as -1 rather than failing the whole
  // record. A type of -1 is later turned away by the range test in draw.
  auto readInt = [record](int field) {
    int v = -1;
    if (record->getDataType(field) != AR_INT || record->getDataDimension(field) < 1 ||
        !record->dataOut(field, &v, AR_INT, 1)) {
      v = -1;
    }
    return v;
  };
  _type = readInt(l.AR_DRAWABLE_TYPE);
  _number = readInt(l.AR_DRAWABLE_NUMBER);
  return true;
}

// An active node does not change its members here: it builds a pooled record and passes it to
// _applyRecord. The lock is released first because receiveData takes the same lock. An inactive
// node stores the values directly and leaves _received as it was.
void arDrawableNode::setDrawable(arDrawableType type, int number) {
  if (active()) {
    _nodeLock.lock("arDrawableNode::setDrawable active");
    arStructuredData* r = _dumpData(type, number, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arDrawableNode::setDrawable inactive");
    _type = type;
    _number = number;
  }
}

void arDrawableNode::setDrawableViaString(const std::string& type, int number) {
  setDrawable(arDrawableType(_convertStringToType(type)), number);
}

// blend is a reference so that the drawing call in draw uses whatever value the state setup leaves
// in it. The 1D and 2D versions work the same way.
bool arDrawableNode::_0DPreDraw(arGraphicsNode* points, arGraphicsContext* context, float& blend) {
  if (!points || !context) return false;
  context->setPointState(blend);
  return true;
}

bool arDrawableNode::_1DPreDraw(arGraphicsNode* points, arGraphicsContext* context, float& blend) {
  if (!points || !context) return false;
  context->setLineState(blend);
  return true;
}

bool arDrawableNode::_2DPreDraw(arGraphicsNode* points, arGraphicsNode* normals,
                                arGraphicsContext* context, float& blend) {
  // Without a context, draw has no nodes to pass, so that case ends here with the missing points
  // message. These messages are not suppressed and repeat on every draw.
  if (!points) {
    fputs("arDrawableNode error: missing points set for 2D geometry.\n", stderr);
    return false;
  }
  if (!normals) {
    fputs("arDrawableNode error: missing normals set for 2D geometry.\n", stderr);
    return false;
  }
  if (!context) return false;
  context->setTriangleState(blend);
  return true;
}

void arDrawableNode::draw(arGraphicsContext* context) {
  if (!_received) return;
  // Type and number are copied together under the lock, so they belong to the same update, and the
  // lock is not held while drawing.
  _nodeLock.lock("arDrawableNode::draw");
  const int type = _type;
  const int number = _number;
  _nodeLock.unlock();

  arPointsNode* pointsNode = nullptr;
  arIndexNode* indexNode = nullptr;
  arNormal3Node* normalsNode = nullptr;
  arColor4Node* colorsNode = nullptr;
  arTex2Node* texNode = nullptr;
  arGraphicsNode* textureNode = nullptr;
  if (context) {
    // The numbers are node type codes; 12, for example, is the one arColor4Node sets. A node of
    // another class casts to null and counts as absent. The texture node is needed just for its
    // presence, so it is not cast.
    pointsNode = dynamic_cast<arPointsNode*>(context->getNode(10));
    indexNode = dynamic_cast<arIndexNode*>(context->getNode(14));
    normalsNode = dynamic_cast<arNormal3Node*>(context->getNode(11));
    colorsNode = dynamic_cast<arColor4Node*>(context->getNode(12));
    texNode = dynamic_cast<arTex2Node*>(context->getNode(13));
    textureNode = context->getNode(1);
  }
  int pointCount = 0, indexCount = 0, normalCount = 0, colorCount = 0, texCount = 0;
  const float* points = pointsNode ? pointsNode->getPoints(pointCount) : nullptr;
  const int* indices = indexNode ? indexNode->getIndices(indexCount) : nullptr;
  const float* normals = normalsNode ? normalsNode->getNormal3(normalCount) : nullptr;
  const float* colors = colorsNode ? colorsNode->getColor4(colorCount) : nullptr;
  const float* texCoords = texNode ? texNode->getTex2(texCount) : nullptr;

  // bound is the number of vertices that can be fed. With an index node it counts indices, and
  // normals, colours and texture coordinates are matched per index, not per point: 4 points, 6
  // indices and 4 normals give a bound of 4, enough for one triangle.
  int bound = indexNode ? indexCount : pointCount;
  if (normalsNode) bound = std::min(bound, normalCount);
  if (colorsNode) bound = std::min(bound, colorCount);
  if (texNode) bound = std::min(bound, texCount);

  float blend = 1.0f;
  // The unsigned cast turns negative types into large values, so one comparison rejects both ends
  // of the range.
  if (unsigned(type) > 7u) {
    fprintf(stderr, "arDrawableNode warning: ignoring unexpected arDrawableType %d.\n", type);
    return;
  }
  bool ok = false;
  if (type == DG_POINTS) {
    ok = _0DPreDraw(pointsNode, context, blend);
  } else if (type == DG_LINES || type == DG_LINE_STRIP) {
    ok = _1DPreDraw(pointsNode, context, blend);
  } else {
    // Everything except points and lines is surface geometry and also needs normals.
    ok = _2DPreDraw(pointsNode, normalsNode, context, blend);
  }
  if (!ok) return;

  const float* tex = texCoords;
  // number counts primitives, so each case converts bound from vertices to primitives. A bound of
  // 10 allows 10 points, 5 lines, 9 line strip segments, 3 triangles, 8 strip triangles, 2 quads,
  // 4 strip quads or a polygon of 10 vertices.
  switch (type) {
    case DG_POINTS:
      ar_drawPoints(std::min(number, bound), indices, pointCount, points, colors, blend);
      break;
    case DG_LINES:
      ar_drawLines(std::min(number, bound / 2), indices, pointCount, points, colors, blend);
      break;
    case DG_LINE_STRIP:
      ar_drawLineStrip(std::min(number, bound - 1), indices, pointCount, points, colors, blend);
      break;
    case DG_TRIANGLES:
      // Without a texture node the coordinates are dropped, though their count has already taken
      // part in bound.
      if (!textureNode) tex = nullptr;
      ar_drawTriangles(std::min(number, bound / 3), indices, pointCount, points, normals, colors,
                       tex, blend);
      break;
    case DG_TRIANGLE_STRIP:
      ar_drawTriangleStrip(std::min(number, bound - 2), indices, pointCount, points, normals,
                           colors, tex, blend);
      break;
    case DG_QUADS:
      ar_drawQuads(std::min(number, bound / 4), indices, pointCount, points, normals, colors, tex,
                   blend);
      break;
    case DG_QUAD_STRIP:
      ar_drawQuadStrip(std::min(number, bound / 2 - 1), indices, pointCount, points, normals,
                       colors, tex, blend);
      break;
    // The range test above leaves DG_POLYGON as the one type that gets here; its number is a
    // vertex count.
    default:
      ar_drawPolygon(std::min(number, bound), indices, pointCount, points, normals, colors, tex,
                     blend);
      break;
  }
}
