// Loading sound files, and the substitute tone.
#include "arSoundFile.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "arAudioLibrary.h"
#include "arLogStream.h"

namespace {

// The tone's phase and how far its step has fallen; shared by every tone, never reset. Only
// the thread that creates a tone runs the callback (tones are filled at creation).
double t1 = 0.0;
// Amount taken off the 0.05 radian phase step, growing by 6e-8 per sample. The step therefore
// reaches zero after about 833,000 samples and is negative from then on.
double v1 = 0.0;

}  // namespace

arSoundFile::arSoundFile() : _psamp(nullptr), _psampTrigger(nullptr) {}

arSoundFile::~arSoundFile() {
  if (_psamp) ar_fmodcheck3(FMOD_Sound_Release(_psamp), __FILE__, __LINE__);
}

bool arSoundFile::read(const char* name, bool loop, int) {
  if (!name) return false;
  FILE* f = fopen(name, "rb");
  if (!f) return false;
  struct stat st;
  // fopen() can succeed on a directory, so the type is checked as well. Otherwise a directory with
  // the sound's name would end the caller's search.
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  fclose(f);
  if (!regular) return false;
  _name = name;
  FMOD_SYSTEM* system = ar_fmod();
  // Reports success with no sample, so callers must still check psamp() for null.
  if (!system) return true;
  const FMOD_MODE mode = FMOD_3D | (loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
  if (ar_fmodcheck3(FMOD_System_CreateSound(system, name, mode, nullptr, &_psamp), __FILE__,
                    __LINE__) &&
      _psamp) {
    ar_log_debug() << "Created 3D sound.\n";
    return true;
  }
  // Cleared so that dummy() does not try to release a handle from the failed call.
  _psamp = nullptr;
  ar_log_error() << "arSoundFile failed to load file '" << name << "'.\n";
  ar_log_error() << "  (Check that libsndfile can read the file.)\n";
  return dummy();
}

bool arSoundFile::dummy() {
  FMOD_SYSTEM* system = ar_fmod();
  if (!system) return false;
  FMOD_CREATESOUNDEXINFO info{};
  info.cbsize = sizeof info;
  // The length is in bytes: 308700 / 2 bytes per sample / 44100 samples per second = 3.5 s.
  info.length = 308700;
  info.numchannels = 1;
  info.defaultfrequency = 44100;
  info.format = FMOD_SOUND_FORMAT_PCM16;
  info.decodebuffersize = 617400;
  info.pcmreadcallback = &arSoundFile::pcmreadcallback;
  info.pcmsetposcallback = &arSoundFile::pcmsetposcallback;
  FMOD_SOUND* sound = nullptr;
  if (!ar_fmodcheck3(
          FMOD_System_CreateSound(system, nullptr, FMOD_OPENUSER | FMOD_2D | FMOD_LOOP_NORMAL,
                                  &info, &sound),
          __FILE__, __LINE__))
    return false;
  // The old sample is released only once the new one exists, so a failed creation leaves _psamp as
  // it was.
  if (_psamp) ar_fmodcheck3(FMOD_Sound_Release(_psamp), __FILE__, __LINE__);
  _psamp = sound;
  return _psamp != nullptr;
}

FMOD_RESULT arSoundFile::pcmreadcallback(FMOD_SOUND*, void* data, unsigned int datalen) {
  int16_t* out = static_cast<int16_t*>(data);
  // datalen counts bytes and each 16-bit mono sample takes two. The peak of 3000 is about 9% of
  // full scale.
  for (unsigned int i = 0; i < datalen / 2; ++i) {
    out[i] = static_cast<int16_t>(std::trunc(std::sin(t1) * 3000.0));
    // Phase and step carry over from call to call, so consecutive buffers join without a click.
    t1 += 0.05 - v1;
    v1 += 6e-8;
  }
  return FMOD_OK;
}

// Accepts every seek without acting on it, since the sweep has no position to return to.
FMOD_RESULT arSoundFile::pcmsetposcallback(FMOD_SOUND*, int, unsigned int, unsigned int) {
  return FMOD_OK;
}
