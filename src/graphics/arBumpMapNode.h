// Reserves the "bump map" node type in the scene graph: it draws nothing and
// applies no record; only its record building is defined. Its float buffer
// reads as: element 0 the name length n, elements 1..n the name's character
// codes, element n + 1 the height.
#ifndef AR_BUMP_MAP_NODE_H
#define AR_BUMP_MAP_NODE_H

#include "arGraphicsNode.h"

class arBumpMapNode : public arGraphicsNode {
 public:
  arBumpMapNode();
  ~arBumpMapNode() override;

  // A new record owned by the caller; takes no lock.
  arStructuredData* dumpData() override;
  // Accepts every record, of any template, and changes nothing.
  bool receiveData(arStructuredData*) override { return true; }
  void draw(arGraphicsContext*) override {}
};

#endif
