// The material node: its record and setter.
#include "arMaterialNode.h"

#include "arGraphicsLanguage.h"

// Moves one material between memory and records: _dumpData packs, receiveData unpacks into
// _material. setMaterial has two paths: an active node passes the new value to _applyRecord as a
// record, an inactive one stores it at once. Nothing is registered with the database, so a
// received record changes _material and no more.
arMaterialNode::arMaterialNode() {
  _name = "material_node";
  _typeCode = 8;
  _typeString = "material";
}

arMaterialNode::~arMaterialNode() {}

// The material comes in as an argument because setMaterial packs a value the node does not hold
// yet. The caller must hold _nodeLock, as both callers do, and must expect null.
arStructuredData* arMaterialNode::_dumpData(const arMaterial& material, bool fromPool) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_MATERIAL);
  if (!r) return nullptr;
  if (!r->dataIn(l.AR_MATERIAL_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_MATERIAL_DIFFUSE, material.diffuse.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_MATERIAL_AMBIENT, material.ambient.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_MATERIAL_SPECULAR, material.specular.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_MATERIAL_EMISSIVE, material.emissive.v, AR_FLOAT, 3) ||
      !r->dataIn(l.AR_MATERIAL_EXPONENT, &material.exponent, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_MATERIAL_ALPHA, &material.alpha, AR_FLOAT, 1)) {
    // The record goes back with the same fromPool that _getRecord was given.
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arMaterialNode::dumpData() {
  arGuard g(_nodeLock, "arMaterialNode::dumpData");
  return _dumpData(_material, false);
}

bool arMaterialNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_MATERIAL, record->getID(), "arMaterialNode")) return false;
  arGuard g(_nodeLock, "arMaterialNode::receiveData");
  float v[3];
  // A field that cannot be read keeps its old value, so a partial record changes only what it
  // carries.
  if (record->dataOut(l.AR_MATERIAL_DIFFUSE, v, AR_FLOAT, 3))
    _material.diffuse = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_MATERIAL_AMBIENT, v, AR_FLOAT, 3))
    _material.ambient = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_MATERIAL_SPECULAR, v, AR_FLOAT, 3))
    _material.specular = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_MATERIAL_EMISSIVE, v, AR_FLOAT, 3))
    _material.emissive = arVector3(v[0], v[1], v[2]);
  if (record->dataOut(l.AR_MATERIAL_EXPONENT, v, AR_FLOAT, 1)) _material.exponent = v[0];
  if (record->dataOut(l.AR_MATERIAL_ALPHA, v, AR_FLOAT, 1)) _material.alpha = v[0];
  return true;
}

arMaterial arMaterialNode::getMaterial() {
  arGuard g(_nodeLock, "arMaterialNode::getMaterial");
  return _material;
}

void arMaterialNode::setMaterial(const arMaterial& material) {
  if (active()) {
    _nodeLock.lock("arMaterialNode::setMaterial active");
    arStructuredData* r = _dumpData(material, true);
    // The lock ends here, before _applyRecord, because receiveData locks it again.
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arMaterialNode::setMaterial inactive");
    _material = material;
  }
}
