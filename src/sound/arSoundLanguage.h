// The record language of the sound tree: the six node-database templates
// followed by the five sound node templates and the admin record. Every
// instance numbers templates and fields identically.
#ifndef AR_SOUND_LANGUAGE_H
#define AR_SOUND_LANGUAGE_H

#include "arDataTemplate.h"
#include "arDatabaseLanguage.h"

class arSoundLanguage : public arDatabaseLanguage {
 public:
  arSoundLanguage();
  ~arSoundLanguage() override;
  arSoundLanguage(const arSoundLanguage&) = delete;
  arSoundLanguage& operator=(const arSoundLanguage&) = delete;

  // Symbolic name of a template ID for messages, or "(unknown!)".
  const char* _stringFromID(int templateID) const;

  int AR_TRANSFORM, AR_TRANSFORM_ID, AR_TRANSFORM_MATRIX;
  int AR_FILEWAV, AR_FILEWAV_ID, AR_FILEWAV_FILE, AR_FILEWAV_LOOP, AR_FILEWAV_AMPL, AR_FILEWAV_XYZ;
  int AR_PLAYER, AR_PLAYER_ID, AR_PLAYER_MATRIX, AR_PLAYER_MID_EYE_OFFSET,
      AR_PLAYER_UNIT_CONVERSION;
  int AR_SPEECH, AR_SPEECH_ID, AR_SPEECH_TEXT;
  int AR_STREAM, AR_STREAM_ID, AR_STREAM_FILE, AR_STREAM_PAUSED, AR_STREAM_AMPLITUDE,
      AR_STREAM_TIME;
  int AR_SOUND_ADMIN, AR_SOUND_ADMIN_ACTION, AR_SOUND_ADMIN_NODE_ID, AR_SOUND_ADMIN_NAME;

  arDataTemplate _transform;
  arDataTemplate _fileWav;
  arDataTemplate _player;
  arDataTemplate _speech;
  arDataTemplate _stream;
  arDataTemplate _soundAdmin;
};

#endif
