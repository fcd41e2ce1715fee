// The perspective camera node: its record, its setter and its camera slot.
#include "arPerspectiveCameraNode.h"

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"

// Moves one camera between memory and records. receiveData unpacks a record into _camera and then
// offers that camera to the owning database, and deactivate withdraws it. setCamera on an active
// node goes through a record and _applyRecord; on an inactive node it writes _camera and claims no
// slot.
arPerspectiveCameraNode::arPerspectiveCameraNode() {
  _name = "persp_camera_node";
  _typeCode = 9;
  _typeString = "persp camera";
}

arPerspectiveCameraNode::~arPerspectiveCameraNode() {}

// Packs the camera it is given, which for setCamera is not yet the node's own. Both callers hold
// _nodeLock. Any refused field discards the whole record and gives null.
arStructuredData* arPerspectiveCameraNode::_dumpData(const arPerspectiveCamera& camera,
                                                     bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_PERSP_CAMERA);
  if (!r) return nullptr;
  // dataIn reads from an address, so the ID is put in a local first. It is the camera's slot
  // number, apart from the node's _ID.
  const int cameraID = camera.getID();
  if (!r->dataIn(l.AR_PERSP_CAMERA_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_PERSP_CAMERA_CAMERA_ID, &cameraID, AR_INT, 1) ||
      !r->dataIn(l.AR_PERSP_CAMERA_FRUSTUM, camera.getFrustum(), AR_FLOAT, 6) ||
      !r->dataIn(l.AR_PERSP_CAMERA_LOOKAT, camera.getLookat(), AR_FLOAT, 9)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arPerspectiveCameraNode::dumpData() {
  arGuard g(_nodeLock, "arPerspectiveCameraNode::dumpData");
  return _dumpData(_camera, false);
}

bool arPerspectiveCameraNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  // A record refused here leaves the camera and its registration as they were.
  if (!l.checkNodeID(l.AR_PERSP_CAMERA, record->getID(), "arPerspectiveCameraNode")) return false;
  arGuard g(_nodeLock, "arPerspectiveCameraNode::receiveData");
  int ID;
  if (record->dataOut(l.AR_PERSP_CAMERA_CAMERA_ID, &ID, AR_INT, 1)) _camera.setID(ID);
  // Nine floats fit the lookat, the longer of the two; the frustum uses the first six.
  float v[9];
  if (record->dataOut(l.AR_PERSP_CAMERA_FRUSTUM, v, AR_FLOAT, 6)) _camera.setFrustum(v);
  if (record->dataOut(l.AR_PERSP_CAMERA_LOOKAT, v, AR_FLOAT, 9)) _camera.setLookat(v);
  // A refused registration (an ID outside 0..7) keeps the values and any earlier slot.
  if (_owningDatabase) (void)_owningDatabase->registerCamera(this, &_camera);
  return true;
}

void arPerspectiveCameraNode::deactivate() {
  if (_owningDatabase) (void)_owningDatabase->removeCamera(this);
}

arPerspectiveCamera arPerspectiveCameraNode::getCamera() {
  arGuard g(_nodeLock, "arPerspectiveCameraNode::getCamera");
  return _camera;
}

void arPerspectiveCameraNode::setCamera(const arPerspectiveCamera& camera) {
  if (active()) {
    // The lock covers only the packing. It must be free before _applyRecord, since receiveData
    // takes it too.
    _nodeLock.lock("arPerspectiveCameraNode::setCamera active");
    arStructuredData* r = _dumpData(camera, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arPerspectiveCameraNode::setCamera inactive");
    _camera = camera;
  }
}
