// Base of every node of the sound tree: the owning sound database, a language
// of the node's own for record IDs and messages, the state that sample nodes
// keep (position, amplitude, sound file) and a float buffer for record payload.
#ifndef AR_SOUND_NODE_H
#define AR_SOUND_NODE_H

#include <string>

#include "arDatabaseNode.h"
#include "arLightFloatBuffer.h"
#include "arMath.h"
#include "arSoundLanguage.h"

class arSoundDatabase;
class arSoundFile;

class arSoundNode : public arDatabaseNode {
 public:
  arSoundNode();
  ~arSoundNode() override;

  arStructuredData* dumpData() override = 0;
  bool receiveData(arStructuredData* record) override = 0;
  // The owner is always a sound database.
  void initialize(arDatabase* owner) override;
  // Called once per frame by the owner's traversal, parents before children.
  virtual bool render() = 0;

  // True in the master's mirror of the scene, whose nodes hold state only.
  bool isServer() const;

  arVector3 getPoint() const { return _point; }
  float getAmplitude() const { return _amplitude; }

 protected:
  // "6 (AR_TRANSFORM), not 7 (AR_FILEWAV)" for the wrong-record messages.
  std::string _mismatch(int expected, int actual) const;

  arSoundDatabase* _owningDatabase;
  arSoundLanguage _soundLanguage;
  arVector3 _point;
  float _amplitude;
  arLightFloatBuffer _floatBuffer;
  // Owned by the database's file cache.
  arSoundFile* _soundFile;
};

#endif
