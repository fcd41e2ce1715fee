// The points array node: its template's constants and typed access.
#include "arPointsNode.h"

#include "arGraphicsLanguage.h"

// Sets up the base array node for positions of three floats each and puts typed calls over its
// storage. initialize must run with a language present before the node knows its record and field
// IDs. Reading is either a bare pointer into live storage or a vector copy; writing goes through
// the base's _setElements and _setVectors.
arPointsNode::arPointsNode() : arGraphicsArrayNode(AR_FLOAT, 3) {
  _name = "points_node";
  _typeCode = 10;
  _typeString = "points";
}

arPointsNode::~arPointsNode() {}

void arPointsNode::initialize(arDatabase* owner) {
  arGraphicsArrayNode::initialize(owner);
  if (!_graphicsLanguage) return;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  _initializeArray(l.AR_POINTS, l.AR_POINTS_ID, l.AR_POINTS_POINT_IDS, l.AR_POINTS_POSITIONS);
}

float* arPointsNode::getPoints(int& count) {
  // Counts points, not floats: for 4 points the pointer leads to 12 floats.
  count = _numElements();
  return reinterpret_cast<float*>(_floatBuffer.v);
}

std::vector<arVector3> arPointsNode::getPoints() {
  return _getVectors<arVector3>("arPointsNode::getPoints");
}

void arPointsNode::setPoints(int count, const float* components, const int* IDs) {
  _setElements(count, components, IDs, "arPointsNode::setPoints active",
               "arPointsNode::setPoints inactive");
}

void arPointsNode::setPoints(const std::vector<arVector3>& elements) {
  // The null stands for a missing ID list.
  _setVectors(elements, nullptr, "arPointsNode::setPoints active",
              "arPointsNode::setPoints inactive");
}

void arPointsNode::setPoints(const std::vector<arVector3>& elements, const std::vector<int>& IDs) {
  _setVectors(elements, &IDs, "arPointsNode::setPoints active", "arPointsNode::setPoints inactive");
}
