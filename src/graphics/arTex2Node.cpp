// The tex2 array node: its template's constants and typed access.
#include "arTex2Node.h"

#include "arGraphicsLanguage.h"

// Sets up the base array node for texture coordinates, two floats each, and adds typed access. The
// base initialize runs first, and the tex2 field IDs follow only if a language is there. Callers
// can read live storage by pointer or take a vector copy, and the setters leave the storing to the
// base.
arTex2Node::arTex2Node() : arGraphicsArrayNode(AR_FLOAT, 2) {
  _name = "tex2_node";
  _typeCode = 13;
  _typeString = "tex2";
}

arTex2Node::~arTex2Node() {}

void arTex2Node::initialize(arDatabase* owner) {
  arGraphicsArrayNode::initialize(owner);
  if (!_graphicsLanguage) return;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  _initializeArray(l.AR_TEX2, l.AR_TEX2_ID, l.AR_TEX2_TEX_IDS, l.AR_TEX2_COORDS);
}

float* arTex2Node::getTex2(int& count) {
  // An element is a pair: a count of 4 goes with 8 floats.
  count = _numElements();
  return reinterpret_cast<float*>(_floatBuffer.v);
}

std::vector<arVector2> arTex2Node::getTex2() {
  return _getVectors<arVector2>("arTex2Node::getTex2");
}

void arTex2Node::setTex2(int count, const float* components, const int* IDs) {
  // Here too count is in pairs, so components must hold 2 * count floats.
  _setElements(count, components, IDs, "arTex2Node::setTex2 active",
               "arTex2Node::setTex2 inactive");
}

void arTex2Node::setTex2(const std::vector<arVector2>& elements) {
  _setVectors(elements, nullptr, "arTex2Node::setTex2 active", "arTex2Node::setTex2 inactive");
}

void arTex2Node::setTex2(const std::vector<arVector2>& elements, const std::vector<int>& IDs) {
  _setVectors(elements, &IDs, "arTex2Node::setTex2 active", "arTex2Node::setTex2 inactive");
}
