// A sample node: one sound file played at a position, looped, paused or
// triggered once. A change of the loop mode between records becomes the
// pending action that rendering carries out.
#ifndef AR_SOUND_FILE_NODE_H
#define AR_SOUND_FILE_NODE_H

#include <string>

#include "arAudio.h"
#include "arSoundNode.h"

class arSoundFileNode : public arSoundNode {
 public:
  arSoundFileNode();
  // Stops the channel in a client database.
  ~arSoundFileNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  // Reports a negative or excessive amplitude once per excursion, loads the file on first use,
  // carries out the pending action and keeps a looping sample placed. Without an audio system
  // it does only the amplitude checks.
  bool render() override;

  int getLoop() const { return _loop; }
  std::string getFileName() const { return _fileName; }
  // "none", "play", "pause" or "trigger".
  std::string getAction() const { return _action; }
  float getTriggerAmplitude() const { return _triggerAmplitude; }
  arVector3 getTriggerPoint() const { return _triggerPoint; }

 private:
  // Volume and placement of the channel from the current or the trigger's values.
  bool _adjust(bool useTrigger);
  bool _start(bool paused);

  int _fLoaded;
  FMOD_SOUND* _fmodSound;
  FMOD_CHANNEL* _channel;
  int _loop;
  bool _fWarnedNegative;
  bool _fWarnedExcessive;
  std::string _fileName;
  std::string _loadedFileName;
  std::string _action;
  float _triggerAmplitude;
  arVector3 _triggerPoint;
};

#endif
