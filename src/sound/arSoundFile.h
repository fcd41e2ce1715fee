// One sound loaded into the audio system: the path it came from and its sample. A file that is
// there but cannot be decoded is replaced by the generated substitute tone, a 3.5 s looping
// 2-D tone whose pitch keeps sliding.
#ifndef AR_SOUND_FILE_H
#define AR_SOUND_FILE_H

#include <string>

#include "arAudio.h"

class arSoundFile {
 public:
  arSoundFile();
  ~arSoundFile();
  arSoundFile(const arSoundFile&) = delete;
  arSoundFile& operator=(const arSoundFile&) = delete;

  // False without a message when no regular file of that name can be opened. Otherwise the
  // path becomes the name and the file is loaded as a 3-D sample (looping when asked); a file
  // the library refuses gives two error lines and the tone, and the result of dummy(). Without
  // an audio system the file is only found.
  bool read(const char* name, bool loop, int renderMode);
  // Makes the substitute tone; false without an audio system or when it cannot be made.
  bool dummy();

  const std::string& name() const { return _name; }
  std::string getName() const { return _name; }
  FMOD_SOUND* psamp() const { return _psamp; }

  // The tone's read callback: datalen / 2 samples of the one sweep that every tone continues.
  static FMOD_RESULT pcmreadcallback(FMOD_SOUND* sound, void* data, unsigned int datalen);
  static FMOD_RESULT pcmsetposcallback(FMOD_SOUND* sound, int subsound, unsigned int position,
                                       unsigned int postype);

 private:
  std::string _name;
  FMOD_SOUND* _psamp;
  FMOD_SOUND* _psampTrigger;
};

#endif
