// The viewer node: the head's record and setter.
#include "arViewerNode.h"

#include "arGraphicsLanguage.h"

namespace {

// Carries a viewer's head between callers, records and the node's own copy. On an active node
// setHead turns the given head into a record for _applyRecord and leaves the stored one alone; on
// an inactive one it copies the fields listed here, so a field missing from this list would not be
// taken over. receiveData unpacks a record field by field under the node lock, and dumpData packs
// the stored head again. A new head field therefore has to be added to the copying, the packing
// and the unpacking alike.
void copyHead(arHead& to, const arHead& from) {
  to._matrix = from._matrix;
  to._midEyeOffset = from._midEyeOffset;
  to._eyeDirection = from._eyeDirection;
  to._eyeSpacing = from._eyeSpacing;
  to._nearClip = from._nearClip;
  to._farClip = from._farClip;
  to._unitConversion = from._unitConversion;
  to._fixedHeadMode = from._fixedHeadMode;
}

}  // namespace

arViewerNode::arViewerNode() {
  _name = "viewer_node";
  _typeCode = 5;
  _typeString = "viewer";
}

arViewerNode::~arViewerNode() {}

// Packs the head passed in, which need not be the stored one: setHead uses this for a head not yet
// applied. The chain stops at the first field that fails, and the record is then given back and
// null returned.
arStructuredData* arViewerNode::_dumpData(const arHead& head, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_VIEWER);
  if (!r) return nullptr;
  // The record field is an AR_INT, so the flag needs an int variable whose address can be passed.
  const int fixedHead = head._fixedHeadMode ? 1 : 0;
  if (!r->dataIn(l.AR_VIEWER_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_VIEWER_MATRIX, head._matrix.v, AR_FLOAT, 16) ||
      !r->dataIn(l.AR_VIEWER_MID_EYE_OFFSET, head._midEyeOffset.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_VIEWER_EYE_DIRECTION, head._eyeDirection.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_VIEWER_EYE_SPACING, &head._eyeSpacing, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_VIEWER_NEAR_CLIP, &head._nearClip, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_VIEWER_FAR_CLIP, &head._farClip, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_VIEWER_UNIT_CONVERSION, &head._unitConversion, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_VIEWER_FIXED_HEAD_MODE, &fixedHead, AR_INT, 1)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arViewerNode::dumpData() {
  arGuard g(_nodeLock, "arViewerNode::dumpData");
  return _dumpData(_head, false);
}

bool arViewerNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  // A record of another type is refused before the lock is taken, leaving the head as it was.
  if (!l.checkNodeID(l.AR_VIEWER, record->getID(), "arViewerNode")) return false;
  arGuard g(_nodeLock, "arViewerNode::receiveData");
  // One buffer serves the matrix and both vectors in turn. Each is assigned only after its own
  // read succeeds, so an unreadable one keeps its earlier value, unlike the scalars further down.
  float v[16];
  if (record->dataOut(l.AR_VIEWER_MATRIX, v, AR_FLOAT, 16)) _head._matrix = arMatrix4(v);
  if (record->dataOut(l.AR_VIEWER_MID_EYE_OFFSET, v, AR_FLOAT, 3))
    _head._midEyeOffset = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_VIEWER_EYE_DIRECTION, v, AR_FLOAT, 3))
    _head._eyeDirection = arVector3(v[0], v[1], v[2]);
  // Scalars that cannot be read become 0.0; an unreadable flag counts as set.
  auto scalar = [record](int field) {
    float f = 0.0f;
    return record->dataOut(field, &f, AR_FLOAT, 1) ? f : 0.0f;
  };
  _head._eyeSpacing = scalar(l.AR_VIEWER_EYE_SPACING);
  _head._nearClip = scalar(l.AR_VIEWER_NEAR_CLIP);
  _head._farClip = scalar(l.AR_VIEWER_FAR_CLIP);
  _head._unitConversion = scalar(l.AR_VIEWER_UNIT_CONVERSION);
  // Starting from -1, and going back to it on failure, makes the test against 0 come out true;
  // only a 0 that was really read clears the mode.
  int fixedHead = -1;
  if (!record->dataOut(l.AR_VIEWER_FIXED_HEAD_MODE, &fixedHead, AR_INT, 1)) fixedHead = -1;
  _head._fixedHeadMode = fixedHead != 0;
  return true;
}

void arViewerNode::setHead(const arHead& head) {
  if (active()) {
    _nodeLock.lock("arViewerNode::setHead active");
    arStructuredData* r = _dumpData(head, true);
    // Unlocking comes before _applyRecord because receiveData takes this same lock. A null record
    // means the head could not be packed, and the call then changes nothing.
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arViewerNode::setHead inactive");
    copyHead(_head, head);
  }
}
