// A node whose matrix multiplies onto the modelview matrix for its subtree.
#ifndef AR_TRANSFORM_NODE_H
#define AR_TRANSFORM_NODE_H

#include "arGraphicsNode.h"
#include "arMath.h"

class arTransformNode : public arGraphicsNode {
 public:
  arTransformNode();
  ~arTransformNode() override;

  arStructuredData* dumpData() override;
  // Also takes a "name_node" record (a new name and info).
  bool receiveData(arStructuredData* record) override;
  // Multiplies the current OpenGL matrix by this node's; the walk saves and restores it.
  void draw(arGraphicsContext* context) override;

  arMatrix4 getTransform();
  void setTransform(const arMatrix4& matrix);

 protected:
  arStructuredData* _dumpData(const arMatrix4& matrix, bool fromPool);

  arMatrix4 _transform;
};

#endif
