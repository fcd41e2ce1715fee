// A sound transform: its matrix applies to the sounds of its subtree.
#ifndef AR_SOUND_TRANSFORM_NODE_H
#define AR_SOUND_TRANSFORM_NODE_H

#include "arSoundNode.h"

class arSoundTransformNode : public arSoundNode {
 public:
  arSoundTransformNode();

  // NULL until the first "transform" record has arrived.
  arStructuredData* dumpData() override;
  // Takes a "transform" record holding at least 16 floats; else the matrix stays.
  bool receiveData(arStructuredData* record) override;
  // Top of ar_transformStack becomes top x matrix (the identity before the first record).
  bool render() override;

  arMatrix4 getMatrix() const;

 private:
  bool _hasMatrix() const { return _floatBuffer.size() >= 16; }
};

#endif
