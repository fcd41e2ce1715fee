// The normal3 array node: its template's constants and typed access.
#include "arNormal3Node.h"

#include "arGraphicsLanguage.h"

// Gives the base array node its element format, three floats, and its record and field IDs, then
// wraps the base's storage in typed calls. The raw getter hands out live storage without locking,
// while the vector getter returns a copy. The setters pass their data on to _setElements or
// _setVectors.
arNormal3Node::arNormal3Node() : arGraphicsArrayNode(AR_FLOAT, 3) {
  _name = "normal3_node";
  _typeCode = 11;
  _typeString = "normal3";
}

arNormal3Node::~arNormal3Node() {}

void arNormal3Node::initialize(arDatabase* owner) {
  arGraphicsArrayNode::initialize(owner);
  // Without a language there are no field IDs to pass, so _initializeArray is not called.
  if (!_graphicsLanguage) return;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  _initializeArray(l.AR_NORMAL3, l.AR_NORMAL3_ID, l.AR_NORMAL3_NORMAL_IDS, l.AR_NORMAL3_NORMALS);
}

float* arNormal3Node::getNormal3(int& count) {
  count = _numElements();
  return reinterpret_cast<float*>(_floatBuffer.v);
}

std::vector<arVector3> arNormal3Node::getNormal3() {
  return _getVectors<arVector3>("arNormal3Node::getNormal3");
}

void arNormal3Node::setNormal3(int count, const float* components, const int* IDs) {
  // count is in normals, not floats: 2 stands for six floats.
  _setElements(count, components, IDs, "arNormal3Node::setNormal3 active",
               "arNormal3Node::setNormal3 inactive");
}

void arNormal3Node::setNormal3(const std::vector<arVector3>& elements) {
  _setVectors(elements, nullptr, "arNormal3Node::setNormal3 active",
              "arNormal3Node::setNormal3 inactive");
}

void arNormal3Node::setNormal3(const std::vector<arVector3>& elements,
                               const std::vector<int>& IDs) {
  _setVectors(elements, &IDs, "arNormal3Node::setNormal3 active",
              "arNormal3Node::setNormal3 inactive");
}
