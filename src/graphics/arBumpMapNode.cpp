// The bump-map node's record.
#include "arBumpMapNode.h"

#include <cmath>
#include <string>

#include "arGraphicsLanguage.h"

namespace {

// A float as an integer, truncated toward zero; 0 when it is not finite or out of range.
int truncated(float f) {
  if (!std::isfinite(f) || f >= 2147483648.0f || f <= -2147483648.0f) return 0;
  return static_cast<int>(f);
}

}  // namespace

arBumpMapNode::arBumpMapNode() {
  _name = "bump_map_node";
  _typeCode = 16;
  _typeString = "bump map";
  for (int i = 0; i < _floatBuffer.size(); ++i) _floatBuffer.v[i] = 0.0f;
}

arBumpMapNode::~arBumpMapNode() {}

arStructuredData* arBumpMapNode::dumpData() {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(false, l.AR_BUMPMAP);
  if (!r) return nullptr;
  if (!r->dataIn(l.AR_BUMPMAP_ID, &_ID, AR_INT, 1)) {
    delete r;
    return nullptr;
  }
  const int size = _floatBuffer.size();
  const float first = _floatBuffer.v[0];
  // The name and its height must both fit the buffer: 1 + n + 1 elements.
  const bool fits = std::isfinite(first) && first >= 0.0f && double(first) + 2.0 <= double(size);
  std::string name;
  if (fits) {
    const int n = static_cast<int>(first);
    name.resize(size_t(n));
    for (int i = 0; i < n; ++i) name[size_t(i)] = char(truncated(_floatBuffer.v[i + 1]) & 0xff);
    float height = _floatBuffer.v[n + 1];
    r->dataInString(l.AR_BUMPMAP_FILE, name);
    r->dataIn(l.AR_BUMPMAP_HEIGHT, &height, AR_FLOAT, 1);
  } else {
    r->dataInString(l.AR_BUMPMAP_FILE, "");
    r->setDataDimension(l.AR_BUMPMAP_HEIGHT, 0);
  }
  return r;
}
