// The listener node.
#include "arPlayerNode.h"

#include <cstring>
#include <iostream>

arPlayerNode::arPlayerNode() {
  _name = "player";
  _typeString = "player";
  _typeCode = 2;
}

// Builds a fresh record from the 20 buffered floats: 0 to 15 the matrix, 16 to 18 the mid-eye
// offset, 19 the unit conversion. The offsets here must match those in receiveData.
arStructuredData* arPlayerNode::dumpData() {
  if (!_hasValues()) return nullptr;
  const arSoundLanguage& l = _soundLanguage;
  arStructuredData* r = _soundLanguage.makeDataRecord(l.AR_PLAYER);
  if (!r) return nullptr;
  _dumpGenericNode(r, l.AR_PLAYER_ID);
  if (!r->dataIn(l.AR_PLAYER_MATRIX, _floatBuffer.v, AR_FLOAT, 16) ||
      !r->dataIn(l.AR_PLAYER_MID_EYE_OFFSET, _floatBuffer.v + 16, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_PLAYER_UNIT_CONVERSION, _floatBuffer.v + 19, AR_FLOAT, 1)) {
    // Still owned here, so a record that could not be filled is freed rather than handed out half
    // done.
    delete r;
    return nullptr;
  }
  return r;
}

bool arPlayerNode::receiveData(arStructuredData* record) {
  const arSoundLanguage& l = _soundLanguage;
  if (!record || record->getID() != l.AR_PLAYER) {
    std::cout << "arPlayerNode error: expected "
              << _mismatch(l.AR_PLAYER, record ? record->getID() : -1) << "\n";
    return false;
  }
  // A record without a matrix leaves a node that has had none without values.
  float m[16];
  if (!record->dataOut(l.AR_PLAYER_MATRIX, m, AR_FLOAT, 16)) return false;
  // The buffer must hold 16 + 3 + 1 floats before anything is copied, and v is read only after
  // growing.
  _floatBuffer.grow(20);
  memcpy(_floatBuffer.v, m, sizeof m);
  return record->dataOut(l.AR_PLAYER_MID_EYE_OFFSET, _floatBuffer.v + 16, AR_FLOAT, 3) &&
         record->dataOut(l.AR_PLAYER_UNIT_CONVERSION, _floatBuffer.v + 19, AR_FLOAT, 1);
}
