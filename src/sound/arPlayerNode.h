// The listener node: head matrix, mid-eye offset and unit conversion, read
// before each traversal to place the listener.
#ifndef AR_PLAYER_NODE_H
#define AR_PLAYER_NODE_H

#include "arSoundNode.h"

class arPlayerNode : public arSoundNode {
 public:
  arPlayerNode();

  // NULL until the first "player" record has arrived.
  arStructuredData* dumpData() override;
  // Stores matrix, mid-eye offset and unit conversion in that order, stopping
  // at the first field that cannot be read; true only when all three were read.
  bool receiveData(arStructuredData* record) override;
  bool render() override { return true; }

 private:
  bool _hasValues() const { return _floatBuffer.size() >= 20; }
};

#endif
