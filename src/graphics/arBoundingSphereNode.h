// A node holding the sphere that bounds its subtree: the walk culls with it,
// picking tests it, and when its flag is set it is drawn as a white wire frame.
#ifndef AR_BOUNDING_SPHERE_NODE_H
#define AR_BOUNDING_SPHERE_NODE_H

#include "arBoundingSphere.h"
#include "arGraphicsNode.h"

class arBoundingSphereNode : public arGraphicsNode {
 public:
  arBoundingSphereNode();
  ~arBoundingSphereNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  // Leaves lighting disabled when it draws.
  void draw(arGraphicsContext* context) override;

  arBoundingSphere getBoundingSphere();
  void setBoundingSphere(const arBoundingSphere& sphere);

 protected:
  arStructuredData* _dumpData(const arBoundingSphere& sphere, bool fromPool);

  arBoundingSphere _boundingSphere;
};

#endif
