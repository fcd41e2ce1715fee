// The index array node: its template's constants and typed access.
#include "arIndexNode.h"

#include <algorithm>
#include <cstring>

#include "arGraphicsLanguage.h"

// Keeps an array of ints, one per element, in the storage inherited from the array node.
// initialize() ties it to the index record of the graphics language, and the getters and setters
// give typed access to it.
arIndexNode::arIndexNode() : arGraphicsArrayNode(AR_INT, 1) {
  _name = "index_node";
  _typeCode = 14;
  _typeString = "index";
}

arIndexNode::~arIndexNode() {}

void arIndexNode::initialize(arDatabase* owner) {
  arGraphicsArrayNode::initialize(owner);
  if (!_graphicsLanguage) return;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  _initializeArray(l.AR_INDEX, l.AR_INDEX_ID, l.AR_INDEX_INDEX_IDS, l.AR_INDEX_INDICES);
}

int* arIndexNode::getIndices(int& count) {
  count = _numElements();
  // The float buffer holds raw int bits, so this reinterprets them without converting; no lock is
  // taken here.
  return reinterpret_cast<int*>(_floatBuffer.v);
}

std::vector<int> arIndexNode::getIndices() {
  arGuard g(_nodeLock, "arIndexNode::getIndices");
  const int n = _numElements();
  std::vector<int> out(size_t(n > 0 ? n : 0));
  if (n > 0) memcpy(out.data(), _floatBuffer.v, sizeof(int) * size_t(n));
  return out;
}

void arIndexNode::setIndices(int count, const int* components, const int* IDs) {
  _setElements(count, components, IDs, "arIndexNode::setIndices active",
               "arIndexNode::setIndices inactive");
}

void arIndexNode::setIndices(const std::vector<int>& indices) {
  setIndices(int(indices.size()), indices.data());
}

void arIndexNode::setIndices(const std::vector<int>& indices, const std::vector<int>& IDs) {
  // Extra entries are dropped: five indices with three IDs store three.
  const size_t n = std::min(indices.size(), IDs.size());
  setIndices(int(n), indices.data(), IDs.data());
}
