// The color4 array node: its template's constants and typed access.
#include "arColor4Node.h"

#include "arGraphicsLanguage.h"

// Four floats make one element. arDrawableNode asks its context for node 12, this type code, and
// casts the result to this class.
arColor4Node::arColor4Node() : arGraphicsArrayNode(AR_FLOAT, 4) {
  _name = "color4_node";
  _typeCode = 12;
  _typeString = "color4";
}

arColor4Node::~arColor4Node() {}

void arColor4Node::initialize(arDatabase* owner) {
  arGraphicsArrayNode::initialize(owner);
  // Tested after the base initialize has run; without a language there are no field ids to give to
  // _initializeArray.
  if (!_graphicsLanguage) return;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  _initializeArray(l.AR_COLOR4, l.AR_COLOR4_ID, l.AR_COLOR4_COLOR_IDS, l.AR_COLOR4_COLORS);
}

// Returns the node's own storage, not a copy. count is in colours, so two colours mean eight
// readable floats.
float* arColor4Node::getColor4(int& count) {
  count = _numElements();
  return reinterpret_cast<float*>(_floatBuffer.v);
}

std::vector<arVector4> arColor4Node::getColor4() {
  return _getVectors<arVector4>("arColor4Node::getColor4");
}

void arColor4Node::setColor4(int count, const float* components, const int* IDs) {
  _setElements(count, components, IDs, "arColor4Node::setColor4 active",
               "arColor4Node::setColor4 inactive");
}

void arColor4Node::setColor4(const std::vector<arVector4>& elements) {
  _setVectors(elements, nullptr, "arColor4Node::setColor4 active",
              "arColor4Node::setColor4 inactive");
}

// IDs names the element each colour goes to, while the overload without it passes null and fills
// from element 0.
void arColor4Node::setColor4(const std::vector<arVector4>& elements, const std::vector<int>& IDs) {
  _setVectors(elements, &IDs, "arColor4Node::setColor4 active", "arColor4Node::setColor4 inactive");
}
