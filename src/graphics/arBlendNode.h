// A node whose factor scales the alpha of the geometry below it.
#ifndef AR_BLEND_NODE_H
#define AR_BLEND_NODE_H

#include "arGraphicsNode.h"

class arBlendNode : public arGraphicsNode {
 public:
  arBlendNode();
  ~arBlendNode() override;

  arStructuredData* dumpData() override;
  // An unreadable factor becomes 0.0 (fully transparent).
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

  float getBlend();
  void setBlend(float factor);

 protected:
  arStructuredData* _dumpData(float factor, bool fromPool);

  float _blendFactor;
};

#endif
