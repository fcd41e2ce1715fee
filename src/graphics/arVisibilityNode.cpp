// The visibility node: its record and setter.
#include "arVisibilityNode.h"

#include "arGraphicsLanguage.h"

// Holds one flag, guarded by the node lock, and moves it in and out of records. setVisibility on
// an active node sends the new value through _applyRecord instead of storing it; on an inactive
// node it stores it at once. The node draws nothing itself, so the flag takes effect only through
// code that asks getVisibility().
arVisibilityNode::arVisibilityNode() : _visibility(false) {
  _name = "visibility_node";
  _typeCode = 4;
  _typeString = "visibility";
}

arVisibilityNode::~arVisibilityNode() {}

arStructuredData* arVisibilityNode::_dumpData(bool visibility, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_VISIBILITY);
  if (!r) return nullptr;
  // The flag travels as an AR_INT, so it is widened to 1 or 0 first.
  const int v = visibility ? 1 : 0;
  if (!r->dataIn(l.AR_VISIBILITY_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_VISIBILITY_VISIBILITY, &v, AR_INT, 1)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arVisibilityNode::dumpData() {
  arGuard g(_nodeLock, "arVisibilityNode::dumpData");
  return _dumpData(_visibility, false);
}

bool arVisibilityNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_VISIBILITY, record->getID(), "arVisibilityNode")) return false;
  // Since -1 stands for a failed read and differs from 0, only a 0 actually read hides the
  // subtree; a value such as 2 shows it.
  int v = -1;
  if (!record->dataOut(l.AR_VISIBILITY_VISIBILITY, &v, AR_INT, 1)) v = -1;
  arGuard g(_nodeLock, "arVisibilityNode::receiveData");
  _visibility = v != 0;
  return true;
}

bool arVisibilityNode::getVisibility() {
  arGuard g(_nodeLock, "arVisibilityNode::getVisibility");
  return _visibility;
}

void arVisibilityNode::setVisibility(bool visibility) {
  if (active()) {
    _nodeLock.lock("arVisibilityNode::setVisibility active");
    arStructuredData* r = _dumpData(visibility, true);
    // The lock is dropped before _applyRecord, as receiveData takes it again. If no record could
    // be made, the flag keeps its value.
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arVisibilityNode::setVisibility inactive");
    _visibility = visibility;
  }
}
