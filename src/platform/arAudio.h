// The audio interface of the sound subsystem: exactly the calls that its client, listener and
// nodes make, in the form they make them, with the values they pass and compare. Every call goes
// to the process's current back end: the project's own mixer (the default), "none" (no audio:
// creating a system fails), or one a test installs.
//
// [SECTION] values
// [SECTION] the calls
// [SECTION] back ends
//
// The calls, by caller:
//   set-up and frame  System_Create, System_GetVersion, System_SetSoftwareFormat,
//                     System_Set3DSettings, System_Init, System_Update, System_Release
//   listener          System_Get3DSettings, System_Set3DSettings, System_Set3DListenerAttributes,
//                     System_Update
//   sound files       System_CreateSound (a file, or a user sound filled by a read callback),
//                     Sound_Release
//   sample node       System_PlaySound, Channel_SetPaused, Channel_Stop, Channel_GetMode,
//                     Channel_SetVolume, Channel_SetPan, Channel_Set3DAttributes
//   stream node       System_CreateStream, Sound_GetLength, System_PlaySound, Channel_SetVolume,
//                     Channel_SetPosition, Channel_SetPaused, Channel_GetPosition, Sound_Release
//   DSP tap, microphone  System_CreateDSP, System_AddDSP, DSP_SetActive, DSP_Remove (ours: it
//                     returns only after the block in progress), System_CreateSound (an empty
//                     user sound), System_RecordStart
//   speech            the speech channels (ours): ar_audioSpeech*
//   every caller      ErrorString (the text of a result)
// A sample node compares two results by value: 11 (its channel was taken for another sound)
// and 33 (the handle is no longer valid: a one-shot has ended).
#ifndef AR_AUDIO_H
#define AR_AUDIO_H

// [SECTION] values

typedef int FMOD_RESULT;
enum {
  FMOD_OK = 0,
  FMOD_ERR_BADCALL = 1,          // not allowed in this state (before Init, after Release)
  FMOD_ERR_INVALID_PARAM = 2,    // an argument out of range or missing
  FMOD_ERR_FILE_NOTFOUND = 3,    // the file cannot be opened
  FMOD_ERR_FORMAT = 4,           // the file cannot be decoded or is out of the supported range
  FMOD_ERR_MEMORY = 5,           // a sound larger than the mixer takes
  FMOD_ERR_OUTPUT_INIT = 6,      // the output cannot be opened
  FMOD_ERR_NO_BACKEND = 7,       // this build has no audio
  FMOD_ERR_UNSUPPORTED = 8,      // a call the back end does not offer
  FMOD_ERR_RECORD = 9,           // no recording device
  FMOD_ERR_CHANNEL_STOLEN = 11,  // the channel was taken for another sound
  FMOD_ERR_INVALID_HANDLE = 33,  // the handle is not (or no longer) valid
};

typedef unsigned int FMOD_MODE;
enum : unsigned int {
  FMOD_LOOP_OFF = 0x1,
  FMOD_LOOP_NORMAL = 0x2,
  FMOD_2D = 0x8,
  FMOD_3D = 0x10,
  FMOD_SOFTWARE = 0x40,
  FMOD_OPENUSER = 0x400,
};

enum { FMOD_CHANNEL_FREE = -1 };
enum { FMOD_TIMEUNIT_MS = 1 };
enum { FMOD_SOUND_FORMAT_PCM16 = 2 };
enum { FMOD_DSP_RESAMPLER_LINEAR = 1 };
enum { FMOD_INIT_3D_RIGHTHANDED = 2 };

struct FMOD_SYSTEM;
struct FMOD_SOUND;
struct FMOD_CHANNEL;
struct FMOD_DSP;
struct FMOD_DSP_STATE;
// A speech channel: 16-bit mono PCM queued by the speech thread, heard 2-D at the centre,
// outside the channels of System_Init (it never steals and is never stolen).
struct arAudioSpeechChannel;

struct FMOD_VECTOR {
  float x, y, z;
};

typedef FMOD_RESULT (*FMOD_SOUND_PCMREADCALLBACK)(FMOD_SOUND* sound, void* data,
                                                  unsigned int datalen);
typedef FMOD_RESULT (*FMOD_SOUND_PCMSETPOSCALLBACK)(FMOD_SOUND* sound, int subsound,
                                                    unsigned int position, unsigned int postype);

// What a user sound is made of; every member the caller does not set is zero.
struct FMOD_CREATESOUNDEXINFO {
  int cbsize;           // sizeof(FMOD_CREATESOUNDEXINFO)
  unsigned int length;  // bytes of PCM16 data
  int numchannels;
  int defaultfrequency;
  int format;                     // FMOD_SOUND_FORMAT_PCM16
  unsigned int decodebuffersize;  // bytes asked of the read callback at a time (0: all at once)
  FMOD_SOUND_PCMREADCALLBACK pcmreadcallback;
  FMOD_SOUND_PCMSETPOSCALLBACK pcmsetposcallback;
};

// A DSP unit's read callback: once per mixed block, on the mixer thread. in and out hold
// length frames of inChannels and outChannels interleaved floats.
typedef FMOD_RESULT (*FMOD_DSP_READCALLBACK)(FMOD_DSP_STATE* state, float* in, float* out,
                                             unsigned int length, int inChannels, int outChannels);

// A user DSP unit; every member the caller does not set is zero.
struct FMOD_DSP_DESCRIPTION {
  char name[32];
  unsigned int version;
  int channels;  // 0: whatever the mix has
  FMOD_DSP_READCALLBACK read;
  void* userdata;
};

// [SECTION] the calls

FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system);
FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version);
FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int rate, int format,
                                          int outputChannels, int maxInputChannels, int resampler);
FMOD_RESULT FMOD_System_Set3DSettings(FMOD_SYSTEM* system, float dopplerScale, float distanceFactor,
                                      float rolloffScale);
FMOD_RESULT FMOD_System_Get3DSettings(FMOD_SYSTEM* system, float* dopplerScale,
                                      float* distanceFactor, float* rolloffScale);
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxChannels, unsigned int flags,
                             void* extraDriverData);
FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_Set3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                const FMOD_VECTOR* position,
                                                const FMOD_VECTOR* velocity,
                                                const FMOD_VECTOR* forward, const FMOD_VECTOR* up);
// A file (name set) or, with FMOD_OPENUSER, a user sound described by info.
FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* system, const char* name, FMOD_MODE mode,
                                     FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, int channelIndex, FMOD_SOUND* sound,
                                  bool paused, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound);
FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, unsigned int unit);
FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel);
FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, bool paused);
FMOD_RESULT FMOD_Channel_GetMode(FMOD_CHANNEL* channel, FMOD_MODE* mode);
FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume);
FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* channel, float pan);
FMOD_RESULT FMOD_Channel_Set3DAttributes(FMOD_CHANNEL* channel, const FMOD_VECTOR* position,
                                         const FMOD_VECTOR* velocity);
FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, unsigned int position,
                                     unsigned int unit);
FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, unsigned int* position,
                                     unsigned int unit);
FMOD_RESULT FMOD_System_CreateDSP(FMOD_SYSTEM* system, const FMOD_DSP_DESCRIPTION* description,
                                  FMOD_DSP** dsp);
// The unit processes the system's final mix, after the units added before it.
FMOD_RESULT FMOD_System_AddDSP(FMOD_SYSTEM* system, FMOD_DSP* dsp);
FMOD_RESULT FMOD_DSP_SetActive(FMOD_DSP* dsp, bool active);
// Takes the unit out of the mix; returns only after the block in progress, so its callback is
// never called once this returns (from the callback itself it returns at once).
FMOD_RESULT FMOD_DSP_Remove(FMOD_DSP* dsp);
// Records the default input into a user sound, from its start, wrapping when loop is set.
FMOD_RESULT FMOD_System_RecordStart(FMOD_SYSTEM* system, FMOD_SOUND* sound, bool loop);
// The text for a result code, never null.
const char* FMOD_ErrorString(FMOD_RESULT result);

// Speech channels. Queue appends samples at the channel's rate; Cut drops every sample not yet
// heard (silent from the next block); Pending counts them; Release cuts and frees the channel.
FMOD_RESULT ar_audioSpeechCreate(FMOD_SYSTEM* system, int rate, arAudioSpeechChannel** channel);
FMOD_RESULT ar_audioSpeechQueue(arAudioSpeechChannel* channel, const short* samples,
                                unsigned int count);
FMOD_RESULT ar_audioSpeechCut(arAudioSpeechChannel* channel);
FMOD_RESULT ar_audioSpeechPending(arAudioSpeechChannel* channel, unsigned int* count);
FMOD_RESULT ar_audioSpeechRelease(arAudioSpeechChannel* channel);

// [SECTION] back ends

// One implementation of the calls above. Handles are the back end's own.
class arAudioBackEnd {
 public:
  virtual ~arAudioBackEnd() {}
  virtual const char* name() const = 0;
  virtual FMOD_RESULT systemCreate(FMOD_SYSTEM** system) = 0;
  virtual FMOD_RESULT systemGetVersion(FMOD_SYSTEM* system, unsigned int* version) = 0;
  virtual FMOD_RESULT systemSetSoftwareFormat(FMOD_SYSTEM* system, int rate, int format,
                                              int outputChannels, int maxInputChannels,
                                              int resampler) = 0;
  virtual FMOD_RESULT systemSet3DSettings(FMOD_SYSTEM* system, float doppler, float distance,
                                          float rolloff) = 0;
  virtual FMOD_RESULT systemGet3DSettings(FMOD_SYSTEM* system, float* doppler, float* distance,
                                          float* rolloff) = 0;
  virtual FMOD_RESULT systemInit(FMOD_SYSTEM* system, int maxChannels, unsigned int flags,
                                 void* extra) = 0;
  virtual FMOD_RESULT systemUpdate(FMOD_SYSTEM* system) = 0;
  virtual FMOD_RESULT systemRelease(FMOD_SYSTEM* system) = 0;
  virtual FMOD_RESULT systemSet3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                    const FMOD_VECTOR* position,
                                                    const FMOD_VECTOR* velocity,
                                                    const FMOD_VECTOR* forward,
                                                    const FMOD_VECTOR* up) = 0;
  virtual FMOD_RESULT systemCreateSound(FMOD_SYSTEM* system, const char* name, FMOD_MODE mode,
                                        FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) = 0;
  virtual FMOD_RESULT systemCreateStream(FMOD_SYSTEM* system, const char* name, FMOD_MODE mode,
                                         FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) = 0;
  virtual FMOD_RESULT systemPlaySound(FMOD_SYSTEM* system, int channelIndex, FMOD_SOUND* sound,
                                      bool paused, FMOD_CHANNEL** channel) = 0;
  virtual FMOD_RESULT soundRelease(FMOD_SOUND* sound) = 0;
  virtual FMOD_RESULT soundGetLength(FMOD_SOUND* sound, unsigned int* length,
                                     unsigned int unit) = 0;
  virtual FMOD_RESULT channelStop(FMOD_CHANNEL* channel) = 0;
  virtual FMOD_RESULT channelSetPaused(FMOD_CHANNEL* channel, bool paused) = 0;
  virtual FMOD_RESULT channelGetMode(FMOD_CHANNEL* channel, FMOD_MODE* mode) = 0;
  virtual FMOD_RESULT channelSetVolume(FMOD_CHANNEL* channel, float volume) = 0;
  virtual FMOD_RESULT channelSetPan(FMOD_CHANNEL* channel, float pan) = 0;
  virtual FMOD_RESULT channelSet3DAttributes(FMOD_CHANNEL* channel, const FMOD_VECTOR* position,
                                             const FMOD_VECTOR* velocity) = 0;
  virtual FMOD_RESULT channelSetPosition(FMOD_CHANNEL* channel, unsigned int position,
                                         unsigned int unit) = 0;
  virtual FMOD_RESULT channelGetPosition(FMOD_CHANNEL* channel, unsigned int* position,
                                         unsigned int unit) = 0;
  // The tap, the microphone and speech; a back end without them answers FMOD_ERR_UNSUPPORTED.
  virtual FMOD_RESULT systemCreateDSP(FMOD_SYSTEM* system, const FMOD_DSP_DESCRIPTION* description,
                                      FMOD_DSP** dsp);
  virtual FMOD_RESULT systemAddDSP(FMOD_SYSTEM* system, FMOD_DSP* dsp);
  virtual FMOD_RESULT dspSetActive(FMOD_DSP* dsp, bool active);
  virtual FMOD_RESULT dspRemove(FMOD_DSP* dsp);
  virtual FMOD_RESULT systemRecordStart(FMOD_SYSTEM* system, FMOD_SOUND* sound, bool loop);
  virtual FMOD_RESULT speechCreate(FMOD_SYSTEM* system, int rate, arAudioSpeechChannel** channel);
  virtual FMOD_RESULT speechQueue(arAudioSpeechChannel* channel, const short* samples,
                                  unsigned int count);
  virtual FMOD_RESULT speechCut(arAudioSpeechChannel* channel);
  virtual FMOD_RESULT speechPending(arAudioSpeechChannel* channel, unsigned int* count);
  virtual FMOD_RESULT speechRelease(arAudioSpeechChannel* channel);
  // Texts of the shared codes; a back end may name its own.
  virtual const char* errorString(FMOD_RESULT result);
};

// The back end the calls go to: the mixer unless one was set. Set it before the first call;
// a back end set here is not owned and must outlive its use. Null restores the mixer.
void ar_audioSetBackEnd(arAudioBackEnd* backEnd);
arAudioBackEnd* ar_audioBackEnd();
// "none": creating a system fails with "no audio back end in this build".
arAudioBackEnd* ar_audioNoneBackEnd();
arAudioBackEnd* ar_audioMixerBackEnd();

#endif
