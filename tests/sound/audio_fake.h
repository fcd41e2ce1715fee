// Test support for the audio path: choosing a back end for one test, and a back end that
// records every call as a line of text and answers with scripted results.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arAudio.h"
#include "arAudioLibrary.h"

// The calls of one test go to `backEnd`, with the process's audio system forgotten on both ends.
class UseBackEnd {
 public:
  // Forgets the current system before switching, so that one obtained through the former back end
  // is not carried over to the new one. The pointer is only passed on, not owned: the back end
  // must outlive this object.
  explicit UseBackEnd(arAudioBackEnd* backEnd) {
    ar_fmodResetForTesting();
    ar_audioSetBackEnd(backEnd);
  }
  // Sets no back end rather than the one in force before construction, so a nested UseBackEnd does
  // not bring the outer one back when it ends.
  ~UseBackEnd() {
    ar_fmodResetForTesting();
    ar_audioSetBackEnd(nullptr);
  }
  // A copy would run the destructor twice and drop the back end while the other copy is still in
  // use.
  UseBackEnd(const UseBackEnd&) = delete;
  UseBackEnd& operator=(const UseBackEnd&) = delete;
};

// Most overrides fill their outputs first and then return through log(), which writes the line and
// takes the scripted result. A scripted failure therefore still leaves the outputs, stored
// settings and counters changed. The handles are made-up numbers cast to pointers: compare them,
// but do not dereference them.
class RecordingBackEnd : public arAudioBackEnd {
 public:
  std::vector<std::string> calls;
  // Results to give, in order, per call name ("PlaySound", "Stop", ...); FMOD_OK when empty.
  std::map<std::string, std::deque<FMOD_RESULT>> script;
  // This and the next fields are the answers to queries. They are public so that a test can change
  // them before the code under test asks.
  unsigned int version = 0x40305;
  FMOD_MODE channelMode = FMOD_3D | FMOD_LOOP_NORMAL;
  // Starting values for systemGet3DSettings, until systemSet3DSettings replaces them.
  float doppler = 1.0f, distance = 3.28f, rolloff = 0.08f;
  // Counted per call, including calls scripted to fail.
  int created = 0, released = 0;

  // The calls since the last take, and forget them.
  std::vector<std::string> take() {
    std::vector<std::string> c;
    // Swapping with an empty vector hands the lines over uncopied and leaves calls empty for the
    // next stretch of the test.
    c.swap(calls);
    return c;
  }
  const char* name() const override { return "recording"; }
  FMOD_RESULT systemCreate(FMOD_SYSTEM** s) override {
    // Counted before the handle is made, so the first system is 0x5001 and the second 0x5002.
    ++created;
    *s = reinterpret_cast<FMOD_SYSTEM*>(uintptr_t(0x5000 + created));
    // Uses next() directly: creation and the version query can be scripted but add no line to
    // calls.
    return next("Create");
  }
  FMOD_RESULT systemGetVersion(FMOD_SYSTEM*, unsigned int* v) override {
    *v = version;
    return next("GetVersion");
  }
  FMOD_RESULT systemSetSoftwareFormat(FMOD_SYSTEM*, int rate, int format, int out, int in,
                                      int resampler) override {
    return log("SetSoftwareFormat", rate, format, out, in, resampler);
  }
  FMOD_RESULT systemSet3DSettings(FMOD_SYSTEM*, float d, float f, float r) override {
    doppler = d;
    distance = f;
    rolloff = r;
    return log("Set3DSettings", d, f, r);
  }
  FMOD_RESULT systemGet3DSettings(FMOD_SYSTEM*, float* d, float* f, float* r) override {
    *d = doppler;
    *f = distance;
    *r = rolloff;
    return log("Get3DSettings");
  }
  FMOD_RESULT systemInit(FMOD_SYSTEM*, int n, unsigned int flags, void*) override {
    return log("Init", n, flags);
  }
  FMOD_RESULT systemUpdate(FMOD_SYSTEM*) override { return log("Update"); }
  FMOD_RESULT systemRelease(FMOD_SYSTEM*) override {
    ++released;
    return log("Release");
  }
  FMOD_RESULT systemSet3DListenerAttributes(FMOD_SYSTEM*, int l, const FMOD_VECTOR* p,
                                            const FMOD_VECTOR* v, const FMOD_VECTOR* f,
                                            const FMOD_VECTOR* u) override {
    return log("Listener", l, vec(p), vec(v), vec(f), vec(u));
  }
  FMOD_RESULT systemCreateSound(FMOD_SYSTEM*, const char* n, FMOD_MODE mode,
                                FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** s) override {
    *s = sound();
    // With a read callback, or with a name, only the name and mode are logged. The cbsize
    // comparison prints as 1 when the caller filled in the structure's size, else 0.
    if (!n && info && !info->pcmreadcallback)  // an empty user sound: its description too
      return log("CreateSound", "(user)", hex(mode), info->cbsize == int(sizeof(*info)),
                 info->length, info->numchannels, info->defaultfrequency, info->format);
    return log("CreateSound", n ? n : "(user)", hex(mode));
  }
  FMOD_RESULT systemCreateStream(FMOD_SYSTEM*, const char* n, FMOD_MODE mode,
                                 FMOD_CREATESOUNDEXINFO*, FMOD_SOUND** s) override {
    *s = sound();
    return log("CreateStream", n, hex(mode));
  }
  FMOD_RESULT systemPlaySound(FMOD_SYSTEM*, int index, FMOD_SOUND*, bool paused,
                              FMOD_CHANNEL** c) override {
    *c = reinterpret_cast<FMOD_CHANNEL*>(uintptr_t(0x9000 + ++channels));
    // Each play gets a new handle, even on the same channel index, so a test can tell a restarted
    // channel from the earlier one. The paused flag prints as 0 or 1.
    return log("PlaySound", index, paused);
  }
  FMOD_RESULT soundRelease(FMOD_SOUND*) override { return log("SoundRelease"); }
  FMOD_RESULT soundGetLength(FMOD_SOUND*, unsigned int* length, unsigned int unit) override {
    *length = 60000;
    return log("GetLength", unit);
  }
  FMOD_RESULT channelStop(FMOD_CHANNEL*) override { return log("Stop"); }
  FMOD_RESULT channelSetPaused(FMOD_CHANNEL*, bool p) override { return log("SetPaused", p); }
  FMOD_RESULT channelGetMode(FMOD_CHANNEL*, FMOD_MODE* m) override {
    *m = channelMode;
    return log("GetMode");
  }
  FMOD_RESULT channelSetVolume(FMOD_CHANNEL*, float v) override { return log("SetVolume", v); }
  FMOD_RESULT channelSetPan(FMOD_CHANNEL*, float p) override { return log("SetPan", p); }
  FMOD_RESULT channelSet3DAttributes(FMOD_CHANNEL*, const FMOD_VECTOR* p,
                                     const FMOD_VECTOR* v) override {
    return log("Set3D", vec(p), vec(v));
  }
  FMOD_RESULT channelSetPosition(FMOD_CHANNEL*, unsigned int p, unsigned int unit) override {
    return log("SetPosition", p, unit);
  }
  FMOD_RESULT channelGetPosition(FMOD_CHANNEL*, unsigned int* p, unsigned int) override {
    *p = position;
    return log("GetPosition");
  }
  FMOD_RESULT systemCreateDSP(FMOD_SYSTEM*, const FMOD_DSP_DESCRIPTION* d,
                              FMOD_DSP** dsp) override {
    *dsp = reinterpret_cast<FMOD_DSP*>(uintptr_t(0xd000));
    // Kept so that a test can call the read callback itself; null when there is no description.
    dspRead = d ? d->read : nullptr;
    return log("CreateDSP", d && d->read ? "read" : "-");
  }
  FMOD_RESULT systemAddDSP(FMOD_SYSTEM*, FMOD_DSP*) override { return log("AddDSP"); }
  FMOD_RESULT dspSetActive(FMOD_DSP*, bool a) override { return log("SetActive", a); }
  FMOD_RESULT dspRemove(FMOD_DSP*) override { return log("RemoveDSP"); }
  FMOD_RESULT systemRecordStart(FMOD_SYSTEM*, FMOD_SOUND*, bool loop) override {
    return log("RecordStart", loop);
  }
  // What channelGetPosition reports, whatever unit is asked for. channelSetPosition only logs and
  // does not change it.
  unsigned int position = 1500;
  FMOD_DSP_READCALLBACK dspRead = nullptr;

 private:
  int channels = 0;
  int sounds = 0;
  // Sounds and streams share one counter, so handles run 0x7001, 0x7002 and so on in order of
  // creation, across both kinds.
  FMOD_SOUND* sound() { return reinterpret_cast<FMOD_SOUND*>(uintptr_t(0x7000 + ++sounds)); }
  static std::string vec(const FMOD_VECTOR* v) {
    if (!v) return "-";
    std::ostringstream s;
    s << "(" << round(v->x) << "," << round(v->y) << "," << round(v->z) << ")";
    return s.str();
  }
  // Rounds to thousandths, halves away from zero, so that small float errors don't change the
  // logged text. For -1.2346: -1234.6 less 0.5 is -1235.1, cut to -1235, giving -1.235. The scaled
  // value must fit in int64_t.
  static float round(float x) {
    const float r = float(int64_t(x * 1000.0f + (x < 0 ? -0.5f : 0.5f))) / 1000.0f;
    return r == 0.0f ? 0.0f : r;  // no "-0"
  }
  static std::string hex(FMOD_MODE m) {
    // A stream of its own keeps std::hex from affecting the other numbers on the log line.
    std::ostringstream s;
    s << "0x" << std::hex << m;
    return s.str();
  }
  // Uses up one scripted result per call. With one error queued for "Stop", the first Stop fails
  // and later ones return FMOD_OK. Looking up with find() avoids adding an empty entry for each
  // unscripted name.
  FMOD_RESULT next(const std::string& call) {
    auto it = script.find(call);
    if (it == script.end() || it->second.empty()) return FMOD_OK;
    const FMOD_RESULT r = it->second.front();
    it->second.pop_front();
    return r;
  }
  // Joins the name and arguments with single spaces: log("PlaySound", 3, true) records "PlaySound
  // 3 1". The first word is also the script key, so channelSet3DAttributes is scripted as "Set3D".
  // The line is stored before the result is picked, so failed calls show up too.
  template <class... A>
  FMOD_RESULT log(const std::string& call, const A&... args) {
    std::ostringstream s;
    s << call;
    ((s << " " << args), ...);
    calls.push_back(s.str());
    return next(call);
  }
};
