// A sample node: one sound file played at a position, looped, paused or
// triggered once. A change of the loop mode between records becomes the
// pending action that rendering carries out.
#ifndef AR_SOUND_FILE_NODE_H
#define AR_SOUND_FILE_NODE_H

#include <string>

#include "arSoundNode.h"

class arSoundFileNode : public arSoundNode {
 public:
  arSoundFileNode();

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  // Reports a negative or excessive amplitude once per excursion. This build
  // has no audio output, so nothing is loaded or played.
  bool render() override;

  int getLoop() const { return _loop; }
  std::string getFileName() const { return _fileName; }
  // "none", "play", "pause" or "trigger".
  std::string getAction() const { return _action; }
  float getTriggerAmplitude() const { return _triggerAmplitude; }
  arVector3 getTriggerPoint() const { return _triggerPoint; }

 private:
  int _loop;
  bool _fWarnedNegative;
  bool _fWarnedExcessive;
  std::string _fileName;
  std::string _action;
  float _triggerAmplitude;
  arVector3 _triggerPoint;
};

#endif
