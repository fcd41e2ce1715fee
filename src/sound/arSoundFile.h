// A sound file as the sound database's cache holds it: the name it was found
// under. This build has no audio output, so no sound is created from it.
#ifndef AR_SOUND_FILE_H
#define AR_SOUND_FILE_H

#include <string>

class arSoundFile {
 public:
  arSoundFile() {}

  // False without a message when no regular file of that name can be opened;
  // otherwise the path becomes the file's name.
  bool read(const char* path, bool loop, int renderMode);
  // The generated substitute tone needs the audio output: false here.
  bool dummy() { return false; }
  std::string getName() const { return _name; }

 private:
  std::string _name;
};

#endif
