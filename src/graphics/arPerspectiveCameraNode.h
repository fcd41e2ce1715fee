// A node carrying one perspective camera. Each record it receives
// (re)registers the camera in its database's slot of the camera's ID; leaving
// the tree withdraws it.
#ifndef AR_PERSPECTIVE_CAMERA_NODE_H
#define AR_PERSPECTIVE_CAMERA_NODE_H

#include "arCamera.h"
#include "arGraphicsNode.h"

class arPerspectiveCameraNode : public arGraphicsNode {
 public:
  arPerspectiveCameraNode();
  ~arPerspectiveCameraNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void deactivate() override;
  void draw(arGraphicsContext*) override {}

  arPerspectiveCamera getCamera();
  void setCamera(const arPerspectiveCamera& camera);

 protected:
  arStructuredData* _dumpData(const arPerspectiveCamera& camera, bool fromPool);

  // Its ID stays -1 until a record sets one, so no slot is taken by accident.
  arPerspectiveCamera _camera;
};

#endif
