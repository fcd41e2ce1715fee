// The audio calls, each handed to the current back end, and the "none" back end.
#include "arAudio.h"

#include <atomic>

namespace {

// Routes each audio call to one process-wide back end, held in an atomic pointer; while that is
// null, the mixer back end serves. be() looks up the target anew for each call, and handles go to
// whichever back end is current, even if another one made them, so the choice belongs before the
// first FMOD_System_Create. arAudioBackEnd supplies refusing versions of the DSP, recording and
// speech calls, which NoneBackEnd inherits.
std::atomic<arAudioBackEnd*> current{nullptr};

// Loads the pointer once and tests that copy; with a second load, another thread storing null in
// between could make this return null.
arAudioBackEnd* be() {
  arAudioBackEnd* b = current.load();
  return b ? b : ar_audioMixerBackEnd();
}

// No audio at all: a system cannot be made, so no other call is ever reached with one.
class NoneBackEnd : public arAudioBackEnd {
 public:
  const char* name() const override { return "none"; }
  // Clears the handle besides returning the error, so a caller that ignores the result holds null
  // and not an uninitialised pointer. The argument itself may be null.
  FMOD_RESULT systemCreate(FMOD_SYSTEM** system) override {
    if (system) *system = nullptr;
    return FMOD_ERR_NO_BACKEND;
  }
  FMOD_RESULT systemGetVersion(FMOD_SYSTEM*, unsigned int*) override { return no(); }
  FMOD_RESULT systemSetSoftwareFormat(FMOD_SYSTEM*, int, int, int, int, int) override {
    return no();
  }
  FMOD_RESULT systemSet3DSettings(FMOD_SYSTEM*, float, float, float) override { return no(); }
  // Leaves the outputs unwritten, like the other getters of this class, so callers must check the
  // result before reading them.
  FMOD_RESULT systemGet3DSettings(FMOD_SYSTEM*, float*, float*, float*) override { return no(); }
  FMOD_RESULT systemInit(FMOD_SYSTEM*, int, unsigned int, void*) override { return no(); }
  FMOD_RESULT systemUpdate(FMOD_SYSTEM*) override { return no(); }
  FMOD_RESULT systemRelease(FMOD_SYSTEM*) override { return no(); }
  FMOD_RESULT systemSet3DListenerAttributes(FMOD_SYSTEM*, int, const FMOD_VECTOR*,
                                            const FMOD_VECTOR*, const FMOD_VECTOR*,
                                            const FMOD_VECTOR*) override {
    return no();
  }
  FMOD_RESULT systemCreateSound(FMOD_SYSTEM*, const char*, FMOD_MODE, FMOD_CREATESOUNDEXINFO*,
                                FMOD_SOUND** sound) override {
    // A failed creation yields a null object, the same rule as for the system handle; streams and
    // channels below follow it too.
    if (sound) *sound = nullptr;
    return no();
  }
  FMOD_RESULT systemCreateStream(FMOD_SYSTEM*, const char*, FMOD_MODE, FMOD_CREATESOUNDEXINFO*,
                                 FMOD_SOUND** sound) override {
    if (sound) *sound = nullptr;
    return no();
  }
  FMOD_RESULT systemPlaySound(FMOD_SYSTEM*, int, FMOD_SOUND*, bool,
                              FMOD_CHANNEL** channel) override {
    if (channel) *channel = nullptr;
    return no();
  }
  FMOD_RESULT soundRelease(FMOD_SOUND*) override { return no(); }
  FMOD_RESULT soundGetLength(FMOD_SOUND*, unsigned int*, unsigned int) override { return no(); }
  FMOD_RESULT channelStop(FMOD_CHANNEL*) override { return no(); }
  FMOD_RESULT channelSetPaused(FMOD_CHANNEL*, bool) override { return no(); }
  FMOD_RESULT channelGetMode(FMOD_CHANNEL*, FMOD_MODE*) override { return no(); }
  FMOD_RESULT channelSetVolume(FMOD_CHANNEL*, float) override { return no(); }
  FMOD_RESULT channelSetPan(FMOD_CHANNEL*, float) override { return no(); }
  FMOD_RESULT channelSet3DAttributes(FMOD_CHANNEL*, const FMOD_VECTOR*,
                                     const FMOD_VECTOR*) override {
    return no();
  }
  FMOD_RESULT channelSetPosition(FMOD_CHANNEL*, unsigned int, unsigned int) override {
    return no();
  }
  FMOD_RESULT channelGetPosition(FMOD_CHANNEL*, unsigned int*, unsigned int) override {
    return no();
  }

 private:
  // The one answer for the calls this class overrides. DSP, recording and speech are not
  // overridden and so return FMOD_ERR_UNSUPPORTED from the base class instead.
  static FMOD_RESULT no() { return FMOD_ERR_NO_BACKEND; }
};

}  // namespace

// Returns string literals, so the text needs no freeing and stays valid for the whole run. A code
// without a case of its own gets the default text, so the result is not null for any value.
const char* arAudioBackEnd::errorString(FMOD_RESULT result) {
  switch (result) {
    case FMOD_OK:
      return "no error";
    case FMOD_ERR_BADCALL:
      return "call not allowed in this state of the audio system";
    case FMOD_ERR_INVALID_PARAM:
      return "invalid argument";
    case FMOD_ERR_FILE_NOTFOUND:
      return "file not found";
    case FMOD_ERR_FORMAT:
      return "unsupported or unreadable sound data";
    case FMOD_ERR_MEMORY:
      return "sound too large";
    case FMOD_ERR_OUTPUT_INIT:
      return "no audio output device";
    case FMOD_ERR_NO_BACKEND:
      return "no audio back end in this build";
    case FMOD_ERR_UNSUPPORTED:
      return "call not supported by this audio back end";
    case FMOD_ERR_RECORD:
      return "no recording device";
    case FMOD_ERR_CHANNEL_STOLEN:
      return "channel was taken for another sound";
    case FMOD_ERR_INVALID_HANDLE:
      return "invalid handle";
    default:
      return "unknown audio error";
  }
}

// Default for a back end without DSP support: refuses and nulls the handle. A back end that
// overrides creation must override the other DSP calls as well, since these defaults would refuse
// the handles it makes.
FMOD_RESULT arAudioBackEnd::systemCreateDSP(FMOD_SYSTEM*, const FMOD_DSP_DESCRIPTION*,
                                            FMOD_DSP** dsp) {
  if (dsp) *dsp = nullptr;
  return FMOD_ERR_UNSUPPORTED;
}
FMOD_RESULT arAudioBackEnd::systemAddDSP(FMOD_SYSTEM*, FMOD_DSP*) {
  return FMOD_ERR_UNSUPPORTED;
}
FMOD_RESULT arAudioBackEnd::dspSetActive(FMOD_DSP*, bool) {
  return FMOD_ERR_UNSUPPORTED;
}
FMOD_RESULT arAudioBackEnd::dspRemove(FMOD_DSP*) {
  return FMOD_ERR_UNSUPPORTED;
}
// Refuses without touching the sound, so a program can treat recording as optional by testing for
// FMOD_ERR_UNSUPPORTED.
FMOD_RESULT arAudioBackEnd::systemRecordStart(FMOD_SYSTEM*, FMOD_SOUND*, bool) {
  return FMOD_ERR_UNSUPPORTED;
}
// Speech is optional as a group, like DSP: creation fails with a null channel, and the defaults
// below refuse whatever channel they are given.
FMOD_RESULT arAudioBackEnd::speechCreate(FMOD_SYSTEM*, int, arAudioSpeechChannel** channel) {
  if (channel) *channel = nullptr;
  return FMOD_ERR_UNSUPPORTED;
}
// The samples are neither read nor kept, so the caller's buffer can be reused at once.
FMOD_RESULT arAudioBackEnd::speechQueue(arAudioSpeechChannel*, const short*, unsigned int) {
  return FMOD_ERR_UNSUPPORTED;
}
FMOD_RESULT arAudioBackEnd::speechCut(arAudioSpeechChannel*) {
  return FMOD_ERR_UNSUPPORTED;
}
// Reports an empty queue along with the error, so a loop waiting for the count to reach 0 ends
// even if it ignores the result.
FMOD_RESULT arAudioBackEnd::speechPending(arAudioSpeechChannel*, unsigned int* count) {
  if (count) *count = 0;
  return FMOD_ERR_UNSUPPORTED;
}
FMOD_RESULT arAudioBackEnd::speechRelease(arAudioSpeechChannel*) {
  return FMOD_ERR_UNSUPPORTED;
}

// Stores only the pointer: nothing here deletes the object, which must therefore outlive its use
// as the current back end. Null restores the mixer default. A call already under way in another
// thread finishes on the back end it looked up at its start.
void ar_audioSetBackEnd(arAudioBackEnd* backEnd) {
  current.store(backEnd);
}
// Gives the back end in effect: with none set, the mixer's and not the stored null.
arAudioBackEnd* ar_audioBackEnd() {
  return be();
}
// The function-local static is built on first use, so code running during static initialisation
// may call this. It is the same object each time, and its address can be compared with
// ar_audioBackEnd() to tell whether audio is switched off.
arAudioBackEnd* ar_audioNoneBackEnd() {
  static NoneBackEnd none;
  return &none;
}

// From here on, each function passes its arguments on unchanged and returns the back end's result
// as it is, so checking handles and ranges is left to the back end. With the "none" back end this
// call already fails and leaves a null system.
FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** s) {
  return be()->systemCreate(s);
}
FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* s, unsigned int* v) {
  return be()->systemGetVersion(s, v);
}
FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* s, int rate, int format, int out, int in,
                                          int resampler) {
  return be()->systemSetSoftwareFormat(s, rate, format, out, in, resampler);
}
FMOD_RESULT FMOD_System_Set3DSettings(FMOD_SYSTEM* s, float d, float f, float r) {
  return be()->systemSet3DSettings(s, d, f, r);
}
FMOD_RESULT FMOD_System_Get3DSettings(FMOD_SYSTEM* s, float* d, float* f, float* r) {
  return be()->systemGet3DSettings(s, d, f, r);
}
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* s, int n, unsigned int flags, void* extra) {
  return be()->systemInit(s, n, flags, extra);
}
FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* s) {
  return be()->systemUpdate(s);
}
FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* s) {
  return be()->systemRelease(s);
}
FMOD_RESULT FMOD_System_Set3DListenerAttributes(FMOD_SYSTEM* s, int l, const FMOD_VECTOR* p,
                                                const FMOD_VECTOR* v, const FMOD_VECTOR* f,
                                                const FMOD_VECTOR* u) {
  return be()->systemSet3DListenerAttributes(s, l, p, v, f, u);
}
FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* s, const char* name, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) {
  return be()->systemCreateSound(s, name, mode, info, sound);
}
FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* s, const char* name, FMOD_MODE mode,
                                     FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) {
  return be()->systemCreateStream(s, name, mode, info, sound);
}
FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* s, int index, FMOD_SOUND* sound, bool paused,
                                  FMOD_CHANNEL** channel) {
  return be()->systemPlaySound(s, index, sound, paused, channel);
}
FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound) {
  return be()->soundRelease(sound);
}
FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, unsigned int unit) {
  return be()->soundGetLength(sound, length, unit);
}
FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* c) {
  return be()->channelStop(c);
}
FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* c, bool p) {
  return be()->channelSetPaused(c, p);
}
FMOD_RESULT FMOD_Channel_GetMode(FMOD_CHANNEL* c, FMOD_MODE* m) {
  return be()->channelGetMode(c, m);
}
FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* c, float v) {
  return be()->channelSetVolume(c, v);
}
FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* c, float p) {
  return be()->channelSetPan(c, p);
}
FMOD_RESULT FMOD_Channel_Set3DAttributes(FMOD_CHANNEL* c, const FMOD_VECTOR* p,
                                         const FMOD_VECTOR* v) {
  return be()->channelSet3DAttributes(c, p, v);
}
FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* c, unsigned int p, unsigned int unit) {
  return be()->channelSetPosition(c, p, unit);
}
FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* c, unsigned int* p, unsigned int unit) {
  return be()->channelGetPosition(c, p, unit);
}
// This and the calls down to ar_audioSpeechRelease end in the refusing defaults of arAudioBackEnd
// unless the current back end overrides them, so FMOD_ERR_UNSUPPORTED is an ordinary answer here
// and does not mean that the system has failed.
FMOD_RESULT FMOD_System_CreateDSP(FMOD_SYSTEM* s, const FMOD_DSP_DESCRIPTION* d, FMOD_DSP** dsp) {
  return be()->systemCreateDSP(s, d, dsp);
}
FMOD_RESULT FMOD_System_AddDSP(FMOD_SYSTEM* s, FMOD_DSP* dsp) {
  return be()->systemAddDSP(s, dsp);
}
FMOD_RESULT FMOD_DSP_SetActive(FMOD_DSP* dsp, bool active) {
  return be()->dspSetActive(dsp, active);
}
FMOD_RESULT FMOD_DSP_Remove(FMOD_DSP* dsp) {
  return be()->dspRemove(dsp);
}
FMOD_RESULT FMOD_System_RecordStart(FMOD_SYSTEM* s, FMOD_SOUND* sound, bool loop) {
  return be()->systemRecordStart(s, sound, loop);
}
FMOD_RESULT ar_audioSpeechCreate(FMOD_SYSTEM* s, int rate, arAudioSpeechChannel** c) {
  return be()->speechCreate(s, rate, c);
}
FMOD_RESULT ar_audioSpeechQueue(arAudioSpeechChannel* c, const short* samples, unsigned int n) {
  return be()->speechQueue(c, samples, n);
}
FMOD_RESULT ar_audioSpeechCut(arAudioSpeechChannel* c) {
  return be()->speechCut(c);
}
FMOD_RESULT ar_audioSpeechPending(arAudioSpeechChannel* c, unsigned int* n) {
  return be()->speechPending(c, n);
}
FMOD_RESULT ar_audioSpeechRelease(arAudioSpeechChannel* c) {
  return be()->speechRelease(c);
}
// Needs no system handle, so it can also explain why FMOD_System_Create failed.
const char* FMOD_ErrorString(FMOD_RESULT result) {
  return be()->errorString(result);
}
