// The graphics node base: record fetching and the owner link that every
// graphics node class builds on.
#include "arGraphicsNode.h"

#include <string>

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"
#include "arLogStream.h"
#include "arStructuredDataParser.h"
#include "arTransformNode.h"

// Supplies derived nodes with records and computes the transform above a node. A record from
// _getRecord() ends in either _applyRecord() or _discardRecord(), and must not be used afterwards.
// initialize() has to run first, because until it sets the owner and language links no record can
// be obtained or applied.
arGraphicsNode::arGraphicsNode()
    : _owningDatabase(nullptr), _graphicsLanguage(nullptr), _floatBuffer(1) {}

arGraphicsNode::~arGraphicsNode() {}

arStructuredData* arGraphicsNode::dumpData() {
  return nullptr;
}

bool arGraphicsNode::receiveData(arStructuredData*) {
  return false;
}

void arGraphicsNode::initialize(arDatabase* owner) {
  arDatabaseNode::initialize(owner);
  _owningDatabase = dynamic_cast<arGraphicsDatabase*>(owner);
  // Points into the database object itself, so it is valid only while that database lives.
  _graphicsLanguage = _owningDatabase ? &_owningDatabase->_graphicsLanguage : nullptr;
}

void arGraphicsNode::draw(arGraphicsContext*) {}

arStructuredData* arGraphicsNode::_getRecord(bool fromPool, int templateID) {
  arStructuredData* r = nullptr;
  if (fromPool) {
    if (_owningDatabase) r = getStorage(templateID);
  } else if (_graphicsLanguage) {
    r = _graphicsLanguage->makeDataRecord(templateID);
  }
  if (!r) {
    ar_log_error() << "arGraphicsNode got no record of type "
                   << (_graphicsLanguage ? _graphicsLanguage->numstringFromID(templateID)
                                         : std::to_string(templateID))
                   << ".\n";
  }
  return r;
}

bool arGraphicsNode::_applyRecord(arStructuredData* record) {
  if (!record || !_owningDatabase) return false;
  // The outcome is saved as a bool before the record is given back below.
  const bool ok = _owningDatabase->alter(record, false) != nullptr;
  arStructuredDataParser* pool = getParser();
  if (pool)
    pool->recycle(record);
  else
    delete record;
  return ok;
}

void arGraphicsNode::_discardRecord(arStructuredData* record, bool fromPool) {
  if (!record) return;
  // The flag must match the one given to _getRecord(), or a pooled record would be deleted instead
  // of recycled.
  arStructuredDataParser* pool = fromPool ? getParser() : nullptr;
  if (pool)
    pool->recycle(record);
  else
    delete record;
}

arMatrix4 arGraphicsNode::accumulateTransform() {
  arMatrix4 m;
  for (arDatabaseNode* n = _parent; n; n = n->getParent()) {
    if (n->getTypeCode() == 0) {
      // The walk goes upward, so each ancestor multiplies on the left: with A above B above this
      // node, m becomes B, then A * B.
      if (arTransformNode* t = dynamic_cast<arTransformNode*>(n)) m = t->getTransform() * m;
    }
  }
  return m;
}
