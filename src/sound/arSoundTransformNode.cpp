// The sound transform node.
#include "arSoundTransformNode.h"

#include <cstring>

#include "arLogStream.h"
#include "arSoundDatabase.h"

// Keeps a 4x4 matrix in the node's float buffer and applies it to the shared ar_transformStack.
// receiveData fills the buffer, and getMatrix, dumpData and render read it back. Until 16 floats
// have arrived there is nothing to dump, and render multiplies by a default arMatrix4.
arSoundTransformNode::arSoundTransformNode() {
  _name = "transform";
  _typeString = "transform";
  _typeCode = 0;
}

arMatrix4 arSoundTransformNode::getMatrix() const {
  return _hasMatrix() ? arMatrix4(_floatBuffer.v) : arMatrix4();
}

arStructuredData* arSoundTransformNode::dumpData() {
  if (!_hasMatrix()) return nullptr;
  arStructuredData* r = _soundLanguage.makeDataRecord(_soundLanguage.AR_TRANSFORM);
  if (!r) return nullptr;
  _dumpGenericNode(r, _soundLanguage.AR_TRANSFORM_ID);
  // The record has not been handed to anyone yet, so a failed fill must delete it here.
  if (!r->dataIn(_soundLanguage.AR_TRANSFORM_MATRIX, _floatBuffer.v, AR_FLOAT, 16)) {
    delete r;
    return nullptr;
  }
  return r;
}

bool arSoundTransformNode::receiveData(arStructuredData* record) {
  if (!record || record->getID() != _soundLanguage.AR_TRANSFORM) {
    ar_log_error() << "arTransformNode expected "
                   << _mismatch(_soundLanguage.AR_TRANSFORM, record ? record->getID() : -1)
                   << ".\n";
    return false;
  }
  // Read whole before storing, so a short matrix leaves the old one in place.
  float m[16];
  if (!record->dataOut(_soundLanguage.AR_TRANSFORM_MATRIX, m, AR_FLOAT, 16)) return false;
  _floatBuffer.grow(16);
  memcpy(_floatBuffer.v, m, sizeof m);
  return true;
}

bool arSoundTransformNode::render() {
  // The node's matrix goes on the right: a parent P and a node M give P x M, so M acts in the
  // parent's space. The top is replaced, not pushed, so saving and restoring it around a subtree
  // happens outside this method.
  if (!ar_transformStack.empty()) ar_transformStack.top() = ar_transformStack.top() * getMatrix();
  return true;
}
