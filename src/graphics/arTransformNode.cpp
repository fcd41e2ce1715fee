// The transform node: its record, setter and drawing.
#include "arTransformNode.h"

#include <GL/gl.h>

#include "arGraphicsLanguage.h"

// Keeps one matrix that can be set, sent as a record, received and multiplied into OpenGL's
// current matrix. On an active node setTransform only builds a record and passes it to
// _applyRecord; on an inactive one it stores the matrix directly. Reads and writes of the matrix
// take the node lock, which is released before a record is applied because receiveData locks too.
arTransformNode::arTransformNode() {
  _name = "transform_node";
  _typeCode = 0;
  _typeString = "transform";
}

arTransformNode::~arTransformNode() {}

arStructuredData* arTransformNode::_dumpData(const arMatrix4& matrix, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_TRANSFORM);
  if (!r) return nullptr;
  if (!r->dataIn(l.AR_TRANSFORM_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_TRANSFORM_MATRIX, matrix.v, AR_FLOAT, 16)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arTransformNode::dumpData() {
  arGuard g(_nodeLock, "arTransformNode::dumpData");
  return _dumpData(_transform, false);
}

bool arTransformNode::receiveData(arStructuredData* record) {
  // The base class gets the first look, and a record it accepts ends here without touching the
  // matrix.
  if (arDatabaseNode::receiveData(record)) return true;
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_TRANSFORM, record->getID(), "arTransformNode")) return false;
  float m[16];
  // Reading into a local array first means a failed read leaves the old matrix whole. The result
  // is still true, since the record was of the right type.
  const bool ok = record->dataOut(l.AR_TRANSFORM_MATRIX, m, AR_FLOAT, 16);
  arGuard g(_nodeLock, "arTransformNode::receiveData");
  if (ok) _transform = arMatrix4(m);
  return true;
}

void arTransformNode::draw(arGraphicsContext*) {
  arGuard g(_nodeLock, "arTransformNode::draw");
  // OpenGL multiplies on the right, so a nested node's matrix acts on vertices before its parent's
  // does.
  glMultMatrixf(_transform.v);
}

arMatrix4 arTransformNode::getTransform() {
  arGuard g(_nodeLock, "arTransformNode::getTransform");
  return _transform;
}

void arTransformNode::setTransform(const arMatrix4& matrix) {
  if (active()) {
    _nodeLock.lock("arTransformNode::setTransform active");
    arStructuredData* r = _dumpData(matrix, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arTransformNode::setTransform inactive");
    _transform = matrix;
  }
}
