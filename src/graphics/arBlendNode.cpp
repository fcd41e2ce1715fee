// The blend node: its record and setter.
#include "arBlendNode.h"

#include "arGraphicsLanguage.h"

// The initial factor of 1 leaves alpha unscaled until a setter or record changes it.
arBlendNode::arBlendNode() : _blendFactor(1.0f) {
  _name = "blend_node";
  _typeCode = 6;
  _typeString = "blend";
}

arBlendNode::~arBlendNode() {}

// Writes the factor passed in, not _blendFactor, so setBlend can send a value the node does not
// hold yet. Callers hold _nodeLock.
arStructuredData* arBlendNode::_dumpData(float factor, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_BLEND);
  if (!r) return nullptr;
  if (!r->dataIn(l.AR_BLEND_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_BLEND_FACTOR, &factor, AR_FLOAT, 1)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arBlendNode::dumpData() {
  arGuard g(_nodeLock, "arBlendNode::dumpData");
  return _dumpData(_blendFactor, false);
}

bool arBlendNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_BLEND, record->getID(), "arBlendNode")) return false;
  arGuard g(_nodeLock, "arBlendNode::receiveData");
  float f = 0.0f;
  // A failed read replaces the stored factor with 0 instead of keeping the old one, unlike the
  // radius and position of the bounding-sphere node.
  if (!record->dataOut(l.AR_BLEND_FACTOR, &f, AR_FLOAT, 1)) f = 0.0f;
  _blendFactor = f;
  return true;
}

float arBlendNode::getBlend() {
  arGuard g(_nodeLock, "arBlendNode::getBlend");
  return _blendFactor;
}

// An active node sends a pooled record and leaves _blendFactor alone here; an inactive one stores
// the factor directly. Neither path clamps it.
void arBlendNode::setBlend(float factor) {
  if (active()) {
    _nodeLock.lock("arBlendNode::setBlend active");
    arStructuredData* r = _dumpData(factor, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arBlendNode::setBlend inactive");
    _blendFactor = factor;
  }
}
