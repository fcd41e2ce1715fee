// The sound node base.
#include "arSoundNode.h"

#include "arSoundDatabase.h"

// Gives the concrete sound nodes their starting state, their link to the owning database and the
// text for wrong-record messages.
arSoundNode::arSoundNode()
    : _owningDatabase(nullptr),
      _point(0, 0, 0),
      _amplitude(1.0f),
      _floatBuffer(1),
      _soundFile(nullptr) {}

arSoundNode::~arSoundNode() {}

void arSoundNode::initialize(arDatabase* owner) {
  arDatabaseNode::initialize(owner);
  // Null if the owner is not a sound database, in which case isServer() answers false.
  _owningDatabase = dynamic_cast<arSoundDatabase*>(owner);
}

bool arSoundNode::isServer() const {
  return _owningDatabase && _owningDatabase->isServer();
}

std::string arSoundNode::_mismatch(int expected, int actual) const {
  return std::to_string(expected) + " (" + _soundLanguage._stringFromID(expected) + "), not " +
         std::to_string(actual) + " (" + _soundLanguage._stringFromID(actual) + ")";
}
