// The light node: its record, its setter and its light slot.
#include "arLightNode.h"

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"

// Moves one light between memory and records. _dumpData packs a light into a record; receiveData
// unpacks one into _light and then offers that light to the owning database, and deactivate
// withdraws it. On an active node setLight only builds a record and hands it to _applyRecord,
// while an inactive node stores the value directly.
arLightNode::arLightNode() {
  _name = "light_node";
  _typeCode = 7;
  _typeString = "light";
}

arLightNode::~arLightNode() {}

// Takes the light as an argument, so setLight can pack a new value without touching _light. Both
// callers hold _nodeLock. Null means no language, no record or a refused field.
arStructuredData* arLightNode::_dumpData(arLight& light, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_LIGHT);
  if (!r) return nullptr;
  const float attenuate[3] = {light.constantAttenuation, light.linearAttenuation,
                              light.quadraticAttenuation};
  // receiveData unpacks in this same order; a default light gives {0, 0, -1, 180, 0}.
  const float spot[5] = {light.spotDirection.v[0], light.spotDirection.v[1],
                         light.spotDirection.v[2], light.spotCutoff, light.spotExponent};
  // AR_LIGHT_ID carries the node's own ID, AR_LIGHT_LIGHT_ID the light's slot number. The first
  // refused field ends the chain, and the half-filled record is discarded, not returned.
  if (!r->dataIn(l.AR_LIGHT_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_LIGHT_LIGHT_ID, &light.lightID, AR_INT, 1) ||
      !r->dataIn(l.AR_LIGHT_POSITION, light.position.v, AR_FLOAT, 4) ||
      !r->dataIn(l.AR_LIGHT_DIFFUSE, light.diffuse.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_LIGHT_AMBIENT, light.ambient.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_LIGHT_SPECULAR, light.specular.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_LIGHT_ATTENUATE, attenuate, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_LIGHT_SPOT, spot, AR_FLOAT, 5)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arLightNode::dumpData() {
  arGuard g(_nodeLock, "arLightNode::dumpData");
  return _dumpData(_light, false);
}

bool arLightNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_LIGHT, record->getID(), "arLightNode")) return false;
  arGuard g(_nodeLock, "arLightNode::receiveData");
  // Each field that cannot be read leaves the values it would set.
  int ID;
  if (record->dataOut(l.AR_LIGHT_LIGHT_ID, &ID, AR_INT, 1)) _light.lightID = ID;
  // Sized for the longest field, the five floats of the spot; shorter fields reuse the front.
  float v[5];
  if (record->dataOut(l.AR_LIGHT_POSITION, v, AR_FLOAT, 4))
    _light.position = arVector4(v[0], v[1], v[2], v[3]);
  if (record->dataOut(l.AR_LIGHT_DIFFUSE, v, AR_FLOAT, 3))
    _light.diffuse = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_LIGHT_AMBIENT, v, AR_FLOAT, 3))
    _light.ambient = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_LIGHT_SPECULAR, v, AR_FLOAT, 3))
    _light.specular = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_LIGHT_ATTENUATE, v, AR_FLOAT, 3)) {
    _light.constantAttenuation = v[0];
    _light.linearAttenuation = v[1];
    _light.quadraticAttenuation = v[2];
  }
  if (record->dataOut(l.AR_LIGHT_SPOT, v, AR_FLOAT, 5)) {
    _light.spotDirection = arVector3(v[0], v[1], v[2]);
    _light.spotCutoff = v[3];
    _light.spotExponent = v[4];
  }
  // A refused registration (an ID outside 0..7) keeps the values and any earlier slot.
  if (_owningDatabase) (void)_owningDatabase->registerLight(this, &_light);
  return true;
}

void arLightNode::deactivate() {
  if (_owningDatabase) (void)_owningDatabase->removeLight(this);
}

arLight arLightNode::getLight() {
  arGuard g(_nodeLock, "arLightNode::getLight");
  return _light;
}

void arLightNode::setLight(arLight& light) {
  if (active()) {
    // Locked by hand, not with a guard, so that the lock is free again before _applyRecord;
    // receiveData takes the same lock.
    _nodeLock.lock("arLightNode::setLight active");
    arStructuredData* r = _dumpData(light, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arLightNode::setLight inactive");
    // Nothing is registered on this path; the slot is claimed in receiveData.
    _light = light;
  }
}
