// The mixer back end of the audio interface: the project's own software mixer.
//
// Covers: float stereo mixing in blocks of 1024 frames at the software rate (44100 Hz unless
// set, 8000-192000), linear resampling, 2-D sounds (volume, equal-power pan) and 3-D sounds
// (one listener; gain 1 within the distance factor, then 1 / (1 + rolloff (d - 1)), held beyond
// 10000 units; pan along the listener's right; several channels are mixed to mono), sounds
// decoded whole, user sounds filled by a read callback, and streams decoded on a worker thread
// into a ring of one second. Outputs: the sound device through OpenAL Soft, "null" (paced,
// discarded) and a 16-bit WAV file; a manual clock for tests.
// Limits: at most 2 output channels; sounds of 1-8 channels, 1000-384000 Hz, at most 2^25
// frames (user sounds at most 64 MiB of PCM16); Doppler is stored and not applied.
// Also: DSP units that see each mixed block (stereo) after the mix, recording into a user sound
// from OpenAL Soft's capture device or a test's WAV file, and speech channels (mono PCM queued
// by the speech thread, 2-D at the centre, outside the System_Init channels).
// Depends on libsndfile (decoding, WAV output) and OpenAL Soft (the device and capture only).
//
// Threads: every call and the mixer copy the parameters under the system's one mutex `_m` at
// the start of a block; mixing and output run outside it. A stream's ring has its own mutex,
// taken after `_m` when both are needed. Release joins the mixer and decode threads first, so
// nothing is written or called back after it. DSP callbacks run under `_dspLock` (taken before
// `_m`), which DSP_Remove takes too: once it returns the unit's callback is not running and
// never runs again. A speech channel's queue has its own mutex, taken after `_m`.
//
// [SECTION] handles and the registry
// [SECTION] sounds and streams
// [SECTION] the system
// [SECTION] mixing
// [SECTION] outputs
// [SECTION] the back end
#include "arAudioMixer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// [SECTION] handles and the registry

const unsigned int mixerVersion = 0x40400;
const int maxSoundChannels = 8;
const int minSoundRate = 1000;
const int maxSoundRate = 384000;
const int64_t maxSoundFrames = int64_t(1) << 25;
const unsigned int maxUserBytes = 64u << 20;

// Handles are numbers, never pointers: a stale or foreign handle is looked up and refused.
// System: serial. Sound: serial << 48 | id. Channel: serial << 48 | generation << 16 | slot + 1.
uint64_t handleValue(const void* h) {
  // The layouts above need 64-bit pointers: the serial of a sound or channel handle sits in bits
  // 48 to 63, and the cast through uintptr_t carries the whole number.
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}
template <class T>
T* makeHandle(uint64_t v) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(v));
}

// [SECTION] sounds and streams

// The decoding side of a stream: the file and a ring of decoded frames after `ringStart`.
struct StreamSource {
  // The ring has two sides: topUp appends at its end, and the mixer reads and erases at its front.
  // After loading, topUp alone reads the file, one caller at a time, so the file needs no lock of
  // its own.
  std::mutex m;
  SNDFILE* file = nullptr;
  int channels = 0;
  int64_t frames = 0;
  int64_t capacity = 0;  // frames the ring holds at most
  std::deque<float> ring;
  int64_t ringStart = 0;  // absolute frame of ring.front()
  // Absolute frame that the next read delivers. While no seek is pending it equals `ringStart`
  // plus the frames held.
  int64_t decodeFrame = 0;
  // Requested position in frames, or -1 for none. The mixer or the manual renderer sets it and
  // topUp carries it out, because the file belongs to the decoding side.
  int64_t seekTo = -1;
  bool eof = false;
  ~StreamSource() {
    if (file) sf_close(file);
  }
  // Decodes until the ring is full or the file ends; the file is read outside the lock.
  void topUp() {
    std::vector<float> chunk;
    for (;;) {
      int64_t want;
      {
        std::lock_guard<std::mutex> g(m);
        // A pending seek is carried out before the ring is measured, so the frames held below
        // count from the new start. A seek to the very end leaves nothing to read and sets `eof`
        // at once.
        if (seekTo >= 0) {
          sf_seek(file, seekTo, SEEK_SET);
          decodeFrame = seekTo;
          ring.clear();
          ringStart = seekTo;
          seekTo = -1;
          eof = decodeFrame >= frames;
        }
        const int64_t held = int64_t(ring.size()) / channels;
        // At most 4096 frames a turn, so the lock is taken again often and a new seek is noticed
        // soon. With a capacity of 44100 and 43000 frames held, 1100 are read.
        want = std::min<int64_t>(capacity - held, 4096);
        if (eof || want <= 0) return;
      }
      // The mixer holds `m` while it renders this stream, so a slow read under the lock would hold
      // up the whole block.
      chunk.resize(size_t(want * channels));
      const sf_count_t got = sf_readf_float(file, chunk.data(), want);
      std::lock_guard<std::mutex> g(m);
      // Appending the chunk would place frames of the old position behind the new `ringStart`.
      // Going round again performs the seek instead.
      if (seekTo >= 0) continue;  // a seek came while reading: this chunk is stale
      // The file delivered less than its stated length. Marking the end here stops the loop and
      // lets the channel finish at `decodeFrame`.
      if (got <= 0) {
        eof = true;
        return;
      }
      ring.insert(ring.end(), chunk.begin(), chunk.begin() + got * channels);
      decodeFrame += got;
      if (decodeFrame >= frames) eof = true;
    }
  }
};

// A loaded sound, held jointly by the system's map, the slots that play it, the voices of the
// block being mixed and a recorder. Releasing the sound during a block therefore frees it when the
// last of these lets go. The samples are in `pcm`, or come through `stream` when that is set.
struct SoundData {
  std::vector<float> pcm;  // interleaved, whole sounds only
  int channels = 1;
  int rate = 44100;
  int64_t frames = 0;
  FMOD_MODE mode = FMOD_2D;
  std::shared_ptr<StreamSource> stream;
  bool is3D() const { return (mode & FMOD_3D) != 0; }
  bool loops() const { return (mode & FMOD_LOOP_NORMAL) != 0; }
};

// Reduces a caller's flags to one choice of each pair, so later tests need to look at one bit
// only. 3-D wins over 2-D and looping over not looping: 0 becomes 0x9 (2-D, no loop), and 0x1 |
// 0x2 | 0x10 becomes 0x12.
FMOD_MODE normalMode(FMOD_MODE mode) {
  FMOD_MODE m = mode & (FMOD_3D | FMOD_LOOP_NORMAL | FMOD_SOFTWARE | FMOD_OPENUSER);
  if (!(m & FMOD_3D)) m |= FMOD_2D;
  if (!(m & FMOD_LOOP_NORMAL)) m |= FMOD_LOOP_OFF;
  return m;
}

// Zero frames are accepted: a channel that plays an empty decoded sound simply ends in its first
// block. The upper limits also bound the buffer sizes computed from these values.
FMOD_RESULT checkFormat(int channels, int rate, int64_t frames) {
  if (channels < 1 || channels > maxSoundChannels) return FMOD_ERR_FORMAT;
  if (rate < minSoundRate || rate > maxSoundRate) return FMOD_ERR_FORMAT;
  if (frames < 0 || frames > maxSoundFrames) return FMOD_ERR_FORMAT;
  return FMOD_OK;
}

// NaN becomes 0 whatever the range is, so `lo` to `hi` should contain 0, as it does for volume,
// pan and samples here. Infinities end up at the nearer limit.
float clean(float v, float lo, float hi) {
  if (std::isnan(v)) return 0.0f;
  return std::min(hi, std::max(lo, v));
}

struct Vec {
  double x, y, z;
};
Vec vec(const FMOD_VECTOR& v) {
  return {v.x, v.y, v.z};
}
double dot(const Vec& a, const Vec& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// [SECTION] the system

struct Slot {
  // Part of the channel handle. endSlot raises it, which makes the handles given out earlier for
  // this slot stale. The slot's fields are read and written under the system's `_m`; the mixer
  // works on a Voice copy and writes the result back afterwards.
  uint32_t gen = 1;
  bool used = false;
  std::shared_ptr<SoundData> sound;
  bool paused = false;
  float volume = 1.0f;
  float pan = 0.0f;
  FMOD_VECTOR pos3{0, 0, 0};       // as last set
  FMOD_VECTOR pos3Heard{0, 0, 0};  // as the mixer uses it (from System_Update on)
  int64_t seek = -1;               // pending, in frames
  double frame = 0.0;              // play position, in the sound's frames
  bool ended = false;              // a stream past its end
  bool heard = false;
  // This and `pausedAt` are values of the system's `order` counter, not times. systemPlaySound
  // compares them to choose the oldest channel to take over.
  uint64_t started = 0;
  uint64_t pausedAt = 0;
  std::array<uint8_t, 8> why{};  // how each of the last generations ended
};

// A user DSP unit: its description, and whether it is in the mix and running.
struct DspUnit {
  // A private copy of the caller's description. The unit runs in a block when it is added, active
  // and has a read callback; creating it sets neither flag.
  FMOD_DSP_DESCRIPTION description{};
  bool added = false;
  bool active = false;
  uint64_t order = 0;
};

// Queued mono speech at its own rate; `pos` is the fractional play position in the queue.
struct SpeechVoice {
  // Guards `queue` and `pos`, which the speech calls and the mixer both change. `rate` is fixed
  // before the voice becomes reachable.
  std::mutex m;
  int rate = 22050;
  std::deque<float> queue;
  double pos = 0.0;
};

// Recording into a user sound: from a WAV file's samples (tests) or the capture device.
struct Recorder {
  // Holding the sound here keeps its samples in memory while recording goes on, even after the
  // sound itself was released. A new systemRecordStart replaces the whole recorder rather than
  // changing this one.
  std::shared_ptr<SoundData> sound;
  bool loop = true;
  int64_t at = 0;  // next frame of the sound to write
  bool done = false;
  std::vector<float> source;  // a capture file, mono at the sound's rate, played round
  size_t sourceAt = 0;
  ALCdevice* device = nullptr;
  ~Recorder() {
    // Runs when the last holder lets go, which may be the system's `recorder` member or a block
    // that is still capturing.
    if (device) {
      alcCaptureStop(device);
      alcCaptureCloseDevice(device);
    }
  }
  void write(const float* v, int64_t n) {
    SoundData& sd = *sound;
    for (int64_t i = 0; i < n && !done; ++i) {
      // The limit is tested before a write, so a full sound is noticed when one more sample
      // arrives. With 100 frames, sample 101 goes to frame 0 when looping; otherwise it is dropped
      // and `done` stops the recording.
      if (at >= sd.frames) {
        if (!loop) {
          done = true;
          break;
        }
        at = 0;
      }
      // The input is mono, so the same sample goes to each channel of the sound.
      for (int c = 0; c < sd.channels; ++c) sd.pcm[size_t(at * sd.channels + c)] = v[i];
      ++at;
    }
  }
};

struct Listener {
  Vec pos{0, 0, 0}, forward{0, 0, -1}, up{0, 1, 0};
};

class Mixer;
// Guards `systems` and `nextSerial`. Lookups copy the shared_ptr and let go of this lock before
// `_m` is taken, so the two are not held together, and a system released meanwhile stays in memory
// until the call using it returns.
std::mutex registryLock;
std::map<uint16_t, std::shared_ptr<Mixer>> systems;
uint16_t nextSerial = 1;

// One audio system: its settings, channels, sounds, units and speech voices, plus the output and
// the two threads that serve it. The back end's calls change this state under `_m`. The mixer
// thread turns it into blocks through renderBlock and writeOutput, while the decode thread keeps
// the stream rings filled. With a manual clock there are no threads and ar_audioMixerRenderBlocks
// does both jobs.
class Mixer {
 public:
  explicit Mixer(uint16_t serial) : serial(serial) {}
  // systemRelease has normally shut down already; a second run finds no joinable thread and no
  // open output, and does nothing more.
  ~Mixer() { shutdown(); }

  const uint16_t serial;
  std::mutex _m;
  bool inited = false;
  // Set by systemRelease. A call that found the system just before it left the registry can still
  // get `_m` later, and this flag makes it fail instead of using the emptied maps.
  bool released = false;
  bool manual = false;
  std::string output = "device";
  int rate = 44100;
  // 3-D settings and listener: as set, and as heard (copied by System_Update).
  float doppler = 1.0f, distance = 1.0f, rolloff = 1.0f;
  // The mixer reads these copies, so settings, listener and source positions changed one after
  // another take effect together at systemUpdate.
  float distanceHeard = 1.0f, rolloffHeard = 1.0f;
  Listener listener, listenerHeard;
  std::vector<Slot> slots;
  uint64_t order = 0;
  // Sounds, DSP units and speech voices draw their ids from this one counter, so the handle of one
  // kind is not found in the map of another.
  uint64_t nextSound = 1;
  std::map<uint64_t, std::shared_ptr<SoundData>> sounds;
  std::map<uint64_t, std::shared_ptr<DspUnit>> dsps;
  std::map<uint64_t, std::shared_ptr<SpeechVoice>> speech;
  std::shared_ptr<Recorder> recorder;
  std::string captureSource;  // a WAV file in place of the capture device (tests)
  std::mutex _dspLock;
  // Under _dspLock: the units of the block and a copy of its input.
  std::vector<std::pair<uint64_t, std::shared_ptr<DspUnit>>> _dspChain;
  std::vector<float> _dspIn;

  // Output and threads.
  SNDFILE* wav = nullptr;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  ALuint source = 0;
  // Four blocks of 1024 frames are queued at most, about 93 ms at 44100 Hz. That is both the
  // reserve against a late mixer and the delay before a change is heard on the device.
  std::array<ALuint, 4> buffers{};
  std::thread mixThread, decodeThread;
  // Tells both thread loops to go on. It is cleared under `wakeLock`, so a loop about to sleep
  // cannot miss the change.
  std::atomic<bool> running{false};
  std::mutex wakeLock;
  std::condition_variable wake;

  FMOD_SOUND* soundHandle(uint64_t id) const {
    return makeHandle<FMOD_SOUND>(uint64_t(serial) << 48 | id);
  }
  template <class T>
  T* idHandle(uint64_t id) const {
    return makeHandle<T>(uint64_t(serial) << 48 | id);
  }
  // System serial 1, generation 2 and slot 0 give 0x0001000000020001. Storing the slot plus one
  // keeps the low 16 bits from being zero, which slotOf refuses. Call this with `_m` held, as it
  // reads the slot's generation.
  FMOD_CHANNEL* channelHandle(size_t slot) const {
    return makeHandle<FMOD_CHANNEL>(uint64_t(serial) << 48 | uint64_t(slots[slot].gen) << 16 |
                                    uint64_t(slot + 1));
  }
  // The caller holds `_m`. The reason is stored under the generation that ends, before the
  // generation is raised; the other way round, an old handle would be answered with the wrong
  // reason. Dropping the sound here may free it if nothing else holds it.
  void endSlot(size_t i, FMOD_RESULT why) {
    Slot& s = slots[i];
    s.why[s.gen % s.why.size()] = uint8_t(why);
    ++s.gen;
    s.used = false;
    s.sound.reset();
  }
  // The slot a channel handle names, or the code that a stale or foreign one answers.
  FMOD_RESULT slotOf(uint64_t h, size_t& index) {
    const uint64_t slot = h & 0xffff;
    // The cast cuts off the serial, which the shift has moved to bit 32 and above, and leaves the
    // 32-bit generation.
    const uint32_t gen = uint32_t(h >> 16);
    if (!inited || released || slot == 0 || slot > slots.size()) return FMOD_ERR_INVALID_HANDLE;
    Slot& s = slots[slot - 1];
    if (gen == s.gen && s.used) {
      index = slot - 1;
      return FMOD_OK;
    }
    // `why` keeps the last eight endings. A handle of generation 3 that was stolen gets 11 while
    // the slot is at generations 4 to 11. At 12 the difference is 9 and entry 3 has been reused by
    // generation 11, so the answer is the plain invalid handle.
    if (gen < s.gen && s.gen - gen <= s.why.size()) {
      const uint8_t why = s.why[gen % s.why.size()];
      return why ? FMOD_RESULT(why) : FMOD_ERR_INVALID_HANDLE;
    }
    return FMOD_ERR_INVALID_HANDLE;
  }

  FMOD_RESULT openOutput();
  void closeOutput();
  void startThreads();
  void shutdown();
  void mixBlock(float* out);
  void mixSpeech(float* out);
  void capture();
  void runDsps(float* block);
  void renderBlock(float* block);
  void topUpStreams();
  bool writeOutput(const float* block);
  void mixLoop();
  void decodeLoop();
};

std::shared_ptr<Mixer> findSystem(FMOD_SYSTEM* h) {
  const uint64_t v = handleValue(h);
  // A system handle is the bare serial, so a larger value is a sound, channel or other handle and
  // is refused.
  if (v == 0 || v > 0xffff) return nullptr;
  std::lock_guard<std::mutex> g(registryLock);
  auto it = systems.find(uint16_t(v));
  return it == systems.end() ? nullptr : it->second;
}
std::shared_ptr<Mixer> systemOfHandle(const void* h) {
  const uint64_t v = handleValue(h);
  std::lock_guard<std::mutex> g(registryLock);
  // A system handle passed here has zero in its top bits. Serial 0 is never given out, so the
  // lookup finds nothing.
  auto it = systems.find(uint16_t(v >> 48));
  return it == systems.end() ? nullptr : it->second;
}

// [SECTION] mixing

struct Voice {
  // What one channel needs for one block, copied under `_m` so that mixing can run without it. The
  // shared_ptr keeps the samples alive, and `slot` with `gen` lets the end of mixBlock tell
  // whether the channel is still the same one.
  size_t slot;
  uint32_t gen;
  std::shared_ptr<SoundData> sound;
  double frame;
  float gainL, gainR;
  bool balance;  // stereo 2-D: each side from its own channel
  bool ended = false;
  bool advanced = false;
};

void Mixer::topUpStreams() {
  // Decoding runs on a copied list, so `_m` is not held during file reads and a stream released
  // meanwhile stays open until its turn is over. Streams that are not playing are filled too,
  // which gives them data when they start.
  std::vector<std::shared_ptr<StreamSource>> streams;
  {
    std::lock_guard<std::mutex> g(_m);
    for (auto& s : sounds)
      if (s.second->stream) streams.push_back(s.second->stream);
  }
  for (auto& s : streams) s->topUp();
}

void Mixer::mixBlock(float* out) {
  const int n = AR_AUDIO_MIXER_BLOCK;
  // Voices and speech add to the block, so it has to start as silence.
  std::fill(out, out + 2 * n, 0.0f);
  std::vector<Voice> voices;
  {
    std::lock_guard<std::mutex> g(_m);
    // In the default pose, forward (0, 0, -1) and up (0, 1, 0) give (1, 0, 0), so +x is to the
    // right. The vectors need not have unit length, because the pan below divides by the length of
    // this one.
    const Vec right = cross(listenerHeard.forward, listenerHeard.up);
    for (size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (!s.used) continue;
      // Seeks are taken over before the pause test, so a paused stream already gets its ring moved
      // and decoded for when it resumes.
      if (s.seek >= 0) {
        s.frame = double(s.seek);
        s.ended = false;
        if (StreamSource* st = s.sound->stream.get()) {
          // A ring that already starts there (decoded ahead for this block) is kept.
          std::lock_guard<std::mutex> sg(st->m);
          if (st->ringStart != s.seek && st->seekTo != s.seek) {
            // The ring is emptied here and the decoder refills it from the new position. Until
            // then the voice finds no frame and stays silent. Clearing `eof` matters, as otherwise
            // the missing frame would be taken for the end of the stream.
            st->seekTo = s.seek;
            st->ring.clear();
            st->ringStart = s.seek;
            st->eof = false;
          }
        }
        s.seek = -1;
      }
      if (s.paused || s.ended) continue;
      Voice v{i, s.gen, s.sound, s.frame, 0.0f, 0.0f, false};
      float gain = 1.0f, pan = s.pan;
      if (s.sound->is3D()) {
        const Vec r{s.pos3Heard.x - listenerHeard.pos.x, s.pos3Heard.y - listenerHeard.pos.y,
                    s.pos3Heard.z - listenerHeard.pos.z};
        const double len = std::sqrt(dot(r, r));
        // Distance in units of the distance factor. With factor 1, rolloff 1 and a source 3 units
        // away, d is 3 and the gain is 1 / (1 + 1 * 2), a third. Inside d = 1 the gain stays 1, so
        // a close source does not grow without limit.
        double d = distanceHeard > 0.0f ? len / distanceHeard : len;
        d = std::min(d, 10000.0);
        gain = d <= 1.0 ? 1.0f : float(1.0 / (1.0 + rolloffHeard * (d - 1.0)));
        const double rl = std::sqrt(dot(right, right));
        // The cosine of the angle between the source and the listener's right: 1 fully right, 0
        // ahead, behind or above, -1 fully left. A source at the listener's own position, or a
        // forward and up that are parallel, would divide by zero and is centred instead.
        pan = (len > 0.0 && rl > 0.0) ? float(dot(r, right) / (len * rl)) : 0.0f;
        pan = clean(pan, -1.0f, 1.0f);
      }
      // Maps pan -1..1 to an angle of 0 to 90 degrees, so the squares of both gains add up to 1
      // and the loudness holds across the range. Pan 0 gives 0.707 on each side, pan -1 gives 1
      // and 0.
      const double t = (pan + 1.0) * M_PI / 4.0;
      v.gainL = float(s.volume * gain * std::cos(t));
      v.gainR = float(s.volume * gain * std::sin(t));
      if (!s.sound->is3D() && s.sound->channels == 2) {
        v.balance = true;
        // For stereo the pan is a balance: scaled by the square root of 2 and capped at 1, the
        // centre leaves both sides at full volume. Pan 0.5 keeps the right at 1 and lowers the
        // left to about 0.54.
        v.gainL = float(s.volume * std::min(1.0, std::cos(t) * M_SQRT2));
        v.gainR = float(s.volume * std::min(1.0, std::sin(t) * M_SQRT2));
      }
      // From now on a new position waits for systemUpdate. Before this, channelSet3DAttributes
      // places the channel directly.
      s.heard = true;
      voices.push_back(std::move(v));
    }
  }

  for (Voice& v : voices) {
    SoundData& sd = *v.sound;
    // Frames of the sound per output frame: a 22050 Hz sound at a rate of 44100 advances by 0.5,
    // so every second output frame falls halfway between two of its frames.
    const double step = double(sd.rate) / double(rate);
    const int ch = sd.channels;
    StreamSource* st = sd.stream.get();
    if (!st && ch == 1 && sd.frames > 0) {
      // The common case, a mono sample, without the general fetch.
      const float* pcm = sd.pcm.data();
      const int64_t frames = sd.frames;
      const bool loops = sd.loops();
      double pos = v.frame;
      // A fractional start, left by an earlier block or a changed position, has to take the
      // interpolating path below even when the rates match.
      if (step == 1.0 && pos == std::floor(pos)) {
        // At the mixing rate on whole frames: nothing to interpolate.
        int64_t f = int64_t(pos);
        for (int i = 0; i < n; ++i) {
          if (f >= frames) {
            if (!loops) {
              v.ended = true;
              break;
            }
            f = 0;
          }
          out[2 * i] += pcm[f] * v.gainL;
          out[2 * i + 1] += pcm[f] * v.gainR;
          ++f;
        }
        v.frame = double(f);
        continue;
      }
      for (int i = 0; i < n; ++i) {
        if (pos >= double(frames)) {
          if (!loops) {
            v.ended = true;
            break;
          }
          // Keeps the fraction past the end, so the loop goes on in step. A single subtraction
          // would not be enough for a sound shorter than one step.
          pos = std::fmod(pos, double(frames));
        }
        const int64_t f = int64_t(pos);
        // The successor of the last frame is the first one in a loop, which joins the seam without
        // a jump, and the frame itself in a one-shot.
        const int64_t f2 = f + 1 < frames ? f + 1 : (loops ? 0 : f);
        const float m = pcm[f] + (pcm[f2] - pcm[f]) * float(pos - double(f));
        out[2 * i] += m * v.gainL;
        out[2 * i + 1] += m * v.gainR;
        pos += step;
      }
      v.frame = pos;
      continue;
    }
    std::unique_lock<std::mutex> sg;
    // Held for all of this stream's frames, so the decoder cannot change the ring between two
    // fetches or before the played frames are erased below.
    if (st) sg = std::unique_lock<std::mutex>(st->m);
    // Frame f of the sound into a and its successor into b; false when f is not there. The
    // ring is a deque, so a frame is copied out element by element.
    auto fetch = [&](int64_t f, float* a, float* b) -> bool {
      if (!st) {
        if (f >= sd.frames) return false;
        int64_t f2 = f + 1;
        if (f2 >= sd.frames) f2 = sd.loops() ? 0 : f;
        for (int c = 0; c < ch; ++c) {
          a[c] = sd.pcm[size_t(f * ch + c)];
          b[c] = sd.pcm[size_t(f2 * ch + c)];
        }
        return true;
      }
      const int64_t held = int64_t(st->ring.size()) / ch;
      const int64_t k = f - st->ringStart;
      // A frame before the ring or beyond its end counts as not there. The caller decides whether
      // that means the end or just late data.
      if (k < 0 || k >= held) return false;
      // At the last frame held, the successor may not be decoded yet, so the frame stands in for
      // it.
      const int64_t k2 = k + 1 < held ? k + 1 : k;
      for (int c = 0; c < ch; ++c) {
        a[c] = st->ring[size_t(k * ch + c)];
        b[c] = st->ring[size_t(k2 * ch + c)];
      }
      return true;
    };
    float mono[maxSoundChannels];
    float a[maxSoundChannels];
    float b[maxSoundChannels];
    for (int i = 0; i < n; ++i) {
      int64_t f = int64_t(v.frame);
      // Wraps a looping decoded sound before the fetch, which would report its end otherwise. The
      // test for zero frames keeps fmod from dividing by zero.
      if (!st && sd.loops() && f >= sd.frames && sd.frames > 0) {
        v.frame = std::fmod(v.frame, double(sd.frames));
        f = int64_t(v.frame);
      }
      if (!fetch(f, a, b)) {
        // If a stream runs short before its end, `v.frame` is left where it is. The rest of the
        // block is silent and the next one goes on from the same frame, so nothing is skipped.
        if (!st || (st->eof && f >= st->decodeFrame)) v.ended = true;
        break;  // a one-shot or stream at its end, or a stream not yet decoded (silence)
      }
      const float w = float(v.frame - double(f));
      for (int c = 0; c < ch; ++c) mono[c] = a[c] + (b[c] - a[c]) * w;
      if (v.balance) {
        out[2 * i] += mono[0] * v.gainL;
        out[2 * i + 1] += mono[1] * v.gainR;
      } else {
        // Everything but 2-D stereo is averaged to one signal. Dividing by the channel count keeps
        // the sum within the range of the single channels.
        float m = 0.0f;
        for (int c = 0; c < ch; ++c) m += mono[c];
        m /= float(ch);
        out[2 * i] += m * v.gainL;
        out[2 * i + 1] += m * v.gainR;
      }
      v.frame += step;
      v.advanced = true;
    }
    if (st) {
      // Frames behind the play position are done with.
      const int64_t done =
          std::min<int64_t>(int64_t(v.frame) - st->ringStart, int64_t(st->ring.size()) / ch);
      // Erasing makes room that topUp fills again. With `ringStart` 1000 and a position of 1500.5,
      // 500 frames go and the ring then starts at 1500, the frame still needed for interpolation.
      if (done > 0) {
        st->ring.erase(st->ring.begin(), st->ring.begin() + done * ch);
        st->ringStart += done;
      }
    }
  }

  mixSpeech(out);

  std::lock_guard<std::mutex> g(_m);
  // The calls could run while the block was mixed, so each result is written back only if its
  // channel is unchanged. A seek made meanwhile wins over the position reached here.
  for (Voice& v : voices) {
    Slot& s = slots[v.slot];
    if (!s.used || s.gen != v.gen || s.seek >= 0) continue;  // stopped, stolen or seeking
    s.frame = v.frame;
    if (!v.ended) continue;
    // Ending a stream's channel would make its handle invalid. Keeping the slot lets the caller
    // read the position and seek back, which clears `ended`. A one-shot instead frees its slot,
    // and its handle then answers 33.
    if (v.sound->stream) {
      s.ended = true;  // keeps its channel, silent, at its length
      s.frame = double(v.sound->frames);
    } else {
      endSlot(v.slot, FMOD_ERR_INVALID_HANDLE);
    }
  }
}

void Mixer::mixSpeech(float* out) {
  // The list is copied under `_m` and each queue then locked on its own, so queueing speech
  // contends with one voice at a time and not with the whole system.
  std::vector<std::shared_ptr<SpeechVoice>> list;
  {
    std::lock_guard<std::mutex> g(_m);
    for (auto& v : speech) list.push_back(v.second);
  }
  // The same gain that an ordinary mono sound gets at pan 0.
  const float centre = float(M_SQRT1_2);
  std::vector<float> q;
  for (auto& v : list) {
    std::lock_guard<std::mutex> g(v->m);
    const double step = double(v->rate) / double(rate);
    double pos = v->pos;
    // This block's samples out of the queue once, then interpolated from a plain array.
    const size_t need = size_t(pos + step * AR_AUDIO_MIXER_BLOCK) + 2;
    // Only the samples this block can reach are copied. At 22050 Hz and a rate of 44100 from
    // position 0 that is 512 + 2; the two extra cover the fraction and the interpolation partner.
    q.assign(v->queue.begin(), v->queue.begin() + long(std::min(need, v->queue.size())));
    for (int i = 0; i < AR_AUDIO_MIXER_BLOCK; ++i) {
      const size_t f = size_t(pos);
      // Interpolation needs a sample and its successor. When the successor has not been queued yet
      // the voice waits at this position and continues once more samples come.
      if (f + 1 >= q.size()) break;  // the rest is still being spoken
      const float a = q[f];
      const float m = (a + (q[f + 1] - a) * float(pos - double(f))) * centre;
      out[2 * i] += m;
      out[2 * i + 1] += m;
      pos += step;
    }
    // Whole samples passed leave the queue and the fraction stays in `pos`: a position of 512.25
    // removes 512 samples and keeps 0.25, so block borders do not disturb the pitch.
    const size_t done = std::min(size_t(pos), v->queue.size());
    v->queue.erase(v->queue.begin(), v->queue.begin() + long(done));
    v->pos = pos - double(done);
  }
}

// The frames this block records: from the capture file, or what the device has.
void Mixer::capture() {
  // The shared_ptr copy keeps the recorder and its device open for this block even if another
  // recording replaces it meanwhile.
  std::shared_ptr<Recorder> r;
  {
    std::lock_guard<std::mutex> g(_m);
    r = recorder;
  }
  if (!r || r->done) return;
  // The recording's share of one block: 1024 frames at 44100 Hz are 371 frames of a 16000 Hz
  // sound, rounded down.
  const int64_t want = int64_t(AR_AUDIO_MIXER_BLOCK) * r->sound->rate / rate;
  std::vector<float> v;
  if (r->device) {
    ALCint available = 0;
    alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &available);
    // Everything the device holds is taken, whatever its count, so a late block does not leave a
    // growing backlog.
    if (available <= 0) return;
    std::vector<int16_t> pcm(static_cast<size_t>(available));
    alcCaptureSamples(r->device, pcm.data(), available);
    v.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) v[i] = float(pcm[i]) / 32768.0f;
  } else {
    if (r->source.empty()) return;
    v.resize(size_t(want));
    for (float& x : v) {
      // The file starts again at its end, so a short test file feeds a recording of any length.
      x = r->source[r->sourceAt];
      r->sourceAt = (r->sourceAt + 1) % r->source.size();
    }
  }
  r->write(v.data(), int64_t(v.size()));
}

// Marks the thread that is inside a unit's callback. dspRemove tests it, because locking
// `_dspLock` a second time on the same thread would deadlock.
thread_local bool inDspCallback = false;

void Mixer::runDsps(float* block) {
  // Held through the callbacks, which is how dspRemove can wait for the block in progress. `_m` is
  // released before they start, so a callback may make calls that take it.
  std::lock_guard<std::mutex> dg(_dspLock);
  std::vector<std::pair<uint64_t, std::shared_ptr<DspUnit>>>& chain = _dspChain;
  chain.clear();
  {
    std::lock_guard<std::mutex> g(_m);
    if (dsps.empty()) return;
    for (auto& d : dsps)
      if (d.second->added && d.second->active && d.second->description.read) chain.push_back(d);
    // The map is ordered by creation; the units have to run in the order in which they were added.
    std::sort(chain.begin(), chain.end(),
              [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  }
  if (chain.empty()) return;
  std::vector<float>& in = _dspIn;
  in.resize(2 * AR_AUDIO_MIXER_BLOCK);
  inDspCallback = true;
  for (auto& d : chain) {
    // Each unit reads a copy and writes to the block itself, so its output is the input of the
    // next one. A callback that writes nothing leaves the sound as it was.
    std::copy(block, block + in.size(), in.begin());
    d.second->description.read(idHandle<FMOD_DSP_STATE>(d.first), in.data(), block,
                               AR_AUDIO_MIXER_BLOCK, 2, 2);
  }
  inDspCallback = false;
}

void Mixer::renderBlock(float* block) {
  // Capturing comes first, so what was just recorded can be heard in this same block. The units
  // run last because they are to see the finished mix, speech included.
  capture();
  mixBlock(block);
  runDsps(block);
}

// [SECTION] outputs

void silentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports a missing card on standard error in many lines; the caller reports one.
void quietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library is opened by name at run time, so the program needs no link to ALSA and goes on
    // without the handler when it is absent. It is not closed again, since the handler stays
    // installed in it.
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return;
    typedef void (*Handler)(const char*, int, const char*, int, const char*, ...);
    typedef int (*SetHandler)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"));
    if (set) set(&silentAlsaHandler);
  });
  // Has to be set before OpenAL Soft opens a device. A level the user has chosen is left alone.
  if (!getenv("ALSOFT_LOGLEVEL")) setenv("ALSOFT_LOGLEVEL", "0", 0);
}

FMOD_RESULT Mixer::openOutput() {
  // The file output is tested before the manual clock, so a manually clocked system can write a
  // WAV file as well. The path starts after the four characters of the prefix.
  if (output.compare(0, 4, "wav:") == 0) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    wav = sf_open(output.c_str() + 4, SFM_WRITE, &info);
    if (!wav) return FMOD_ERR_OUTPUT_INIT;
    // libsndfile then updates the header after each write, so the file has a valid length even if
    // it is not closed in the end.
    sf_command(wav, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return FMOD_OK;
  }
  // No device is opened. writeOutput then accepts and discards each block, and mixLoop does the
  // pacing that a device would do.
  if (output == "null" || manual) return FMOD_OK;
  quietAlsa();
  device = alcOpenDevice(nullptr);
  if (!device) return FMOD_ERR_OUTPUT_INIT;
  context = alcCreateContext(device, nullptr);
  if (!context || !alcMakeContextCurrent(context)) {
    closeOutput();
    return FMOD_ERR_OUTPUT_INIT;
  }
  alGenSources(1, &source);
  alGenBuffers(ALsizei(buffers.size()), buffers.data());
  if (alGetError() != AL_NO_ERROR) {
    closeOutput();
    return FMOD_ERR_OUTPUT_INIT;
  }
  return FMOD_OK;
}

void Mixer::closeOutput() {
  if (wav) sf_close(wav);
  wav = nullptr;
  if (context) {
    // The al calls act on the current context, so this system's must be current before its source
    // is deleted.
    alcMakeContextCurrent(context);
    if (source) {
      alSourceStop(source);
      // Detaches the queued buffers; OpenAL refuses to delete a buffer that is still attached to a
      // source.
      alSourcei(source, AL_BUFFER, 0);
      alDeleteSources(1, &source);
      alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
  }
  // Clearing the members makes a second closeOutput do nothing. The device goes last, after the
  // context created on it.
  context = nullptr;
  source = 0;
  if (device) alcCloseDevice(device);
  device = nullptr;
}

bool Mixer::writeOutput(const float* block) {
  const int n = AR_AUDIO_MIXER_BLOCK;
  if (wav) {
    sf_writef_float(wav, block, n);
    return true;
  }
  if (!device) return true;
  std::vector<int16_t> pcm(size_t(2 * n));
  for (int i = 0; i < 2 * n; ++i)
    pcm[size_t(i)] = int16_t(std::lrint(clean(block[i], -1.0f, 1.0f) * 32767.0f));
  ALint queued = 0, processed = 0;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  ALuint buffer = 0;
  // Until all four buffers are queued, the count is also the index of the next unused one.
  // Afterwards a played buffer has to be taken back and refilled.
  if (queued < ALint(buffers.size())) {
    buffer = buffers[size_t(queued)];
  } else {
    for (;;) {
      alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
      // Waiting for a played buffer is what paces the mixer with a real device. Testing `running`
      // in the loop lets shutdown end the wait, in which case false stops mixLoop.
      if (processed > 0 || !running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (processed <= 0) return false;
    alSourceUnqueueBuffers(source, 1, &buffer);
  }
  alBufferData(buffer, AL_FORMAT_STEREO16, pcm.data(), ALsizei(pcm.size() * sizeof(int16_t)), rate);
  alSourceQueueBuffers(source, 1, &buffer);
  ALint state = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  // Starts the source at the first block and again whenever it ran out of buffers and stopped, as
  // OpenAL does not restart it by itself.
  if (state != AL_PLAYING) alSourcePlay(source);
  return true;
}

void Mixer::mixLoop() {
  std::vector<float> block(2 * AR_AUDIO_MIXER_BLOCK);
  // Due times are computed from this start and the block count, so neither rounding nor a late
  // wake-up adds up. At 44100 Hz the first block is due after 23219 microseconds and the second
  // after 46439.
  const auto start = std::chrono::steady_clock::now();
  uint64_t done = 0;
  if (context) alcMakeContextCurrent(context);
  while (running) {
    renderBlock(block.data());
    if (!writeOutput(block.data())) break;
    ++done;
    if (!device) {
      // Paced to real time: the null and file outputs take what they are given at once.
      const auto due =
          start + std::chrono::microseconds(done * AR_AUDIO_MIXER_BLOCK * 1000000 / uint64_t(rate));
      std::unique_lock<std::mutex> g(wakeLock);
      // Returns early when shutdown clears `running`. A due time already past returns at once, so
      // a late loop catches up.
      wake.wait_until(g, due, [this] { return !running; });
    }
  }
}

void Mixer::decodeLoop() {
  while (running) {
    topUpStreams();
    std::unique_lock<std::mutex> g(wakeLock);
    // Looks for work every 5 ms. That is well under the 23 ms of a block at 44100 Hz, so an
    // emptied ring after a seek is refilled soon.
    wake.wait_for(g, std::chrono::milliseconds(5), [this] { return !running; });
  }
}

void Mixer::startThreads() {
  // Without threads the system stands still until ar_audioMixerRenderBlocks is called, which makes
  // test results repeatable.
  if (manual) return;
  // Set before the threads exist, because their loops test it first and would leave at once.
  running = true;
  mixThread = std::thread([this] { mixLoop(); });
  decodeThread = std::thread([this] { decodeLoop(); });
}

void Mixer::shutdown() {
  {
    // Must be called without `_m`: both threads take it, and joining them while holding it would
    // deadlock.
    std::lock_guard<std::mutex> g(wakeLock);
    running = false;
  }
  wake.notify_all();
  if (mixThread.joinable()) mixThread.join();
  if (decodeThread.joinable()) decodeThread.join();
  // The output is closed after the join, since the mixer thread uses it until then.
  closeOutput();
}

// [SECTION] the back end

FMOD_RESULT loadFile(const char* name, std::shared_ptr<SoundData>& out, bool stream) {
  SF_INFO info{};
  // Opening the file plainly first separates a missing file (3) from one that libsndfile cannot
  // decode (4).
  FILE* probe = fopen(name, "rb");
  if (!probe) return FMOD_ERR_FILE_NOTFOUND;
  fclose(probe);
  SNDFILE* f = sf_open(name, SFM_READ, &info);
  if (!f) return FMOD_ERR_FORMAT;
  const FMOD_RESULT r = checkFormat(info.channels, info.samplerate, info.frames);
  if (r != FMOD_OK) {
    sf_close(f);
    return r;
  }
  auto sd = std::make_shared<SoundData>();
  sd->channels = info.channels;
  sd->rate = info.samplerate;
  sd->frames = info.frames;
  if (stream) {
    // The stream takes over the open file and closes it when it is destroyed. In the other branch
    // the file is closed here.
    sd->stream = std::make_shared<StreamSource>();
    sd->stream->file = f;
    sd->stream->channels = info.channels;
    sd->stream->frames = info.frames;
    // One second of audio, but at least 2048 frames, so that a file of very low rate still has a
    // useful reserve: a 1000 Hz file gets 2048 frames instead of 1000.
    sd->stream->capacity = std::max(info.samplerate, 2 * AR_AUDIO_MIXER_BLOCK);
  } else {
    sd->pcm.resize(size_t(info.frames * info.channels));
    const sf_count_t got = info.frames > 0 ? sf_readf_float(f, sd->pcm.data(), info.frames) : 0;
    sf_close(f);
    if (got < 0) return FMOD_ERR_FORMAT;
    // The length is what was really decoded, which may be less than the header states. Reads
    // beyond `pcm` are ruled out by keeping both the same.
    sd->frames = got;
    sd->pcm.resize(size_t(got * info.channels));
  }
  out = sd;
  return FMOD_OK;
}

class MixerBackEnd : public arAudioBackEnd {
 public:
  const char* name() const override { return "mixer"; }

  FMOD_RESULT systemCreate(FMOD_SYSTEM** system) override {
    if (!system) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(registryLock);
    for (int tries = 0; tries < 0xffff; ++tries) {
      // Serials go up and wrap from 65535 to 1, and those in use are skipped. A released serial is
      // thus not given out again until the counter has gone round, so old handles find no system.
      const uint16_t s = nextSerial++;
      if (nextSerial == 0) nextSerial = 1;
      if (s == 0 || systems.count(s)) continue;
      systems[s] = std::make_shared<Mixer>(s);
      *system = makeHandle<FMOD_SYSTEM>(s);
      return FMOD_OK;
    }
    *system = nullptr;
    return FMOD_ERR_MEMORY;
  }
  FMOD_RESULT systemGetVersion(FMOD_SYSTEM* h, unsigned int* version) override {
    if (!findSystem(h) || !version) return FMOD_ERR_INVALID_HANDLE;
    *version = mixerVersion;
    return FMOD_OK;
  }
  FMOD_RESULT systemSetSoftwareFormat(FMOD_SYSTEM* h, int rate, int format, int outputChannels, int,
                                      int resampler) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(m->_m);
    // The rate fixes the output format and the pacing, so it cannot change once systemInit has
    // opened the output.
    if (m->inited || m->released) return FMOD_ERR_BADCALL;
    if (rate < 8000 || rate > 192000 || format != FMOD_SOUND_FORMAT_PCM16 || outputChannels < 0 ||
        outputChannels > 2 || resampler != FMOD_DSP_RESAMPLER_LINEAR)
      return FMOD_ERR_INVALID_PARAM;
    m->rate = rate;
    return FMOD_OK;
  }
  FMOD_RESULT systemSet3DSettings(FMOD_SYSTEM* h, float doppler, float distance,
                                  float rolloff) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    // Written as negated comparisons so that NaN fails them too.
    if (!(distance > 0.0f) || !(rolloff >= 0.0f) || std::isnan(doppler))
      return FMOD_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    m->doppler = doppler;
    m->distance = distance;
    m->rolloff = rolloff;
    // Before systemInit, systemUpdate is refused, so the settings go straight to the copies the
    // mixer reads.
    if (!m->inited) {
      m->distanceHeard = distance;
      m->rolloffHeard = rolloff;
    }
    return FMOD_OK;
  }
  FMOD_RESULT systemGet3DSettings(FMOD_SYSTEM* h, float* doppler, float* distance,
                                  float* rolloff) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    if (doppler) *doppler = m->doppler;
    if (distance) *distance = m->distance;
    if (rolloff) *rolloff = m->rolloff;
    return FMOD_OK;
  }
  FMOD_RESULT systemInit(FMOD_SYSTEM* h, int maxChannels, unsigned int, void*) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->inited || m->released) return FMOD_ERR_BADCALL;
    if (maxChannels < 1 || maxChannels > 4096) return FMOD_ERR_INVALID_PARAM;
    // The output opens before anything else changes, so after a failure the system is still
    // uninitialised and systemInit can be tried again, for example with another output.
    const FMOD_RESULT r = m->openOutput();
    if (r != FMOD_OK) return r;
    m->slots.assign(size_t(maxChannels), Slot());
    m->inited = true;
    // The new threads wait at `_m`, which is still held here, so they see the finished set-up.
    m->startThreads();
    return FMOD_OK;
  }
  FMOD_RESULT systemUpdate(FMOD_SYSTEM* h) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(m->_m);
    if (!m->inited || m->released) return FMOD_ERR_BADCALL;
    m->listenerHeard = m->listener;
    m->distanceHeard = m->distance;
    m->rolloffHeard = m->rolloff;
    // Free slots are skipped: systemPlaySound resets a slot in full when it is used next.
    for (Slot& s : m->slots)
      if (s.used) s.pos3Heard = s.pos3;
    return FMOD_OK;
  }
  FMOD_RESULT systemRelease(FMOD_SYSTEM* h) override {
    std::shared_ptr<Mixer> m;
    {
      std::lock_guard<std::mutex> g(registryLock);
      // A value that is no system handle is looked up as 0, which is never registered. Leaving the
      // registry first keeps new calls away while the threads are being joined.
      auto it = systems.find(uint16_t(handleValue(h) <= 0xffff ? handleValue(h) : 0));
      if (it == systems.end()) return FMOD_ERR_INVALID_HANDLE;
      m = it->second;
      systems.erase(it);
    }
    // The threads are joined before `_m` is taken, because they need that lock to finish their
    // block.
    m->shutdown();
    std::lock_guard<std::mutex> g(m->_m);
    m->released = true;
    m->slots.clear();
    m->sounds.clear();
    m->dsps.clear();
    m->speech.clear();
    m->recorder.reset();
    return FMOD_OK;
  }
  FMOD_RESULT systemSet3DListenerAttributes(FMOD_SYSTEM* h, int listener, const FMOD_VECTOR* p,
                                            const FMOD_VECTOR*, const FMOD_VECTOR* f,
                                            const FMOD_VECTOR* u) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    if (listener != 0) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    // Null vectors leave the old value in place. The change is heard from the next systemUpdate.
    if (p) m->listener.pos = vec(*p);
    if (f) m->listener.forward = vec(*f);
    if (u) m->listener.up = vec(*u);
    return FMOD_OK;
  }
  FMOD_RESULT systemCreateSound(FMOD_SYSTEM* h, const char* name, FMOD_MODE mode,
                                FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) override {
    return create(h, name, mode, info, sound, false);
  }
  FMOD_RESULT systemCreateStream(FMOD_SYSTEM* h, const char* name, FMOD_MODE mode,
                                 FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) override {
    return create(h, name, mode, info, sound, true);
  }
  FMOD_RESULT systemPlaySound(FMOD_SYSTEM* h, int index, FMOD_SOUND* sound, bool paused,
                              FMOD_CHANNEL** channel) override {
    if (channel) *channel = nullptr;
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    if (index != FMOD_CHANNEL_FREE || !channel) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m->_m);
    if (!m->inited || m->released) return FMOD_ERR_BADCALL;
    const uint64_t v = handleValue(sound);
    if ((v >> 48) != m->serial) return FMOD_ERR_INVALID_HANDLE;
    auto it = m->sounds.find(v & 0xffffffffffffull);
    if (it == m->sounds.end()) return FMOD_ERR_INVALID_HANDLE;
    // The lowest free slot; else a stream at its end, the oldest paused, the oldest playing.
    size_t pick = m->slots.size();
    // The loop stops at the first free slot; `pick` equal to the slot count means that none was
    // found.
    for (size_t i = 0; i < m->slots.size() && pick == m->slots.size(); ++i)
      if (!m->slots[i].used) pick = i;
    if (pick == m->slots.size()) {
      // Finds the slot with the smallest key among those that qualify, or the slot count when none
      // does, so the choices below can be tried in turn.
      auto oldest = [&](auto want, auto key) {
        size_t best = m->slots.size();
        for (size_t i = 0; i < m->slots.size(); ++i)
          if (want(m->slots[i]) &&
              (best == m->slots.size() || key(m->slots[i]) < key(m->slots[best])))
            best = i;
        return best;
      };
      auto byStart = [](const Slot& s) { return s.started; };
      pick = oldest([](const Slot& s) { return s.ended; }, byStart);
      if (pick == m->slots.size())
        pick = oldest([](const Slot& s) { return s.paused; },
                      [](const Slot& s) { return s.pausedAt; });
      if (pick == m->slots.size()) pick = oldest([](const Slot&) { return true; }, byStart);
      // Ended with code 11, so the former owner's next call on its handle learns that the channel
      // was taken and did not just finish.
      m->endSlot(pick, FMOD_ERR_CHANNEL_STOLEN);
    }
    Slot& s = m->slots[pick];
    const uint32_t gen = s.gen;
    const auto why = s.why;
    // A fresh Slot clears volume, pan, position and flags of the previous sound. Generation and
    // history must survive it, as otherwise old handles could match again or lose their reason.
    s = Slot();
    s.gen = gen;
    s.why = why;
    s.used = true;
    s.sound = it->second;
    s.paused = paused;
    s.started = ++m->order;
    // A channel started paused counts as paused since its start, so it takes its place in the
    // order of channels to take over.
    s.pausedAt = s.started;
    if (it->second->stream) s.seek = 0;  // from the start, whoever played it before
    *channel = m->channelHandle(pick);
    return FMOD_OK;
  }
  FMOD_RESULT soundRelease(FMOD_SOUND* sound) override {
    auto m = systemOfHandle(sound);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    // Declared before the lock guard and so destroyed after it: freeing a large sound or closing a
    // file does not hold up the mixer.
    std::shared_ptr<SoundData> gone;  // freed outside the lock
    std::lock_guard<std::mutex> g(m->_m);
    auto it = m->sounds.find(handleValue(sound) & 0xffffffffffffull);
    if (it == m->sounds.end()) return FMOD_ERR_INVALID_HANDLE;
    gone = it->second;
    m->sounds.erase(it);
    for (size_t i = 0; i < m->slots.size(); ++i)
      if (m->slots[i].used && m->slots[i].sound == gone) m->endSlot(i, FMOD_ERR_INVALID_HANDLE);
    return FMOD_OK;
  }
  FMOD_RESULT soundGetLength(FMOD_SOUND* sound, unsigned int* length, unsigned int unit) override {
    auto m = systemOfHandle(sound);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    if (!length || unit != FMOD_TIMEUNIT_MS) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m->_m);
    auto it = m->sounds.find(handleValue(sound) & 0xffffffffffffull);
    if (it == m->sounds.end()) return FMOD_ERR_INVALID_HANDLE;
    *length = unsigned(it->second->frames * 1000 / it->second->rate);
    return FMOD_OK;
  }
  FMOD_RESULT channelStop(FMOD_CHANNEL* c) override {
    return withSlot(c, [](Mixer& m, size_t i, Slot&) {
      m.endSlot(i, FMOD_ERR_INVALID_HANDLE);
      return FMOD_OK;
    });
  }
  FMOD_RESULT channelSetPaused(FMOD_CHANNEL* c, bool paused) override {
    return withSlot(c, [paused](Mixer& m, size_t, Slot& s) {
      // Pausing an already paused channel does not renew its age, so repeated calls do not shield
      // it from being taken over.
      if (paused && !s.paused) s.pausedAt = ++m.order;
      s.paused = paused;
      return FMOD_OK;
    });
  }
  FMOD_RESULT channelGetMode(FMOD_CHANNEL* c, FMOD_MODE* mode) override {
    if (!mode) return FMOD_ERR_INVALID_PARAM;
    return withSlot(c, [mode](Mixer&, size_t, Slot& s) {
      *mode = s.sound->mode;
      return FMOD_OK;
    });
  }
  FMOD_RESULT channelSetVolume(FMOD_CHANNEL* c, float volume) override {
    return withSlot(c, [volume](Mixer&, size_t, Slot& s) {
      s.volume = clean(volume, 0.0f, 1.0f);
      return FMOD_OK;
    });
  }
  FMOD_RESULT channelSetPan(FMOD_CHANNEL* c, float pan) override {
    return withSlot(c, [pan](Mixer&, size_t, Slot& s) {
      s.pan = clean(pan, -1.0f, 1.0f);
      return FMOD_OK;
    });
  }
  FMOD_RESULT channelSet3DAttributes(FMOD_CHANNEL* c, const FMOD_VECTOR* p,
                                     const FMOD_VECTOR*) override {
    return withSlot(c, [p](Mixer&, size_t, Slot& s) {
      if (!s.sound->is3D()) return FMOD_RESULT(FMOD_ERR_BADCALL);
      // A position containing NaN is ignored and the last valid one stays, since it would
      // otherwise spoil the distance and gain.
      if (p && !std::isnan(p->x) && !std::isnan(p->y) && !std::isnan(p->z)) {
        s.pos3 = *p;
        if (!s.heard) s.pos3Heard = *p;  // a channel not yet heard starts where it is put
      }
      return FMOD_RESULT(FMOD_OK);
    });
  }
  FMOD_RESULT channelSetPosition(FMOD_CHANNEL* c, unsigned int position,
                                 unsigned int unit) override {
    if (unit != FMOD_TIMEUNIT_MS) return FMOD_ERR_INVALID_PARAM;
    return withSlot(c, [position](Mixer&, size_t, Slot& s) {
      // Past the end is at the end: a stream there is silent and can be sought back.
      s.seek = std::min<int64_t>(int64_t(position) * s.sound->rate / 1000, s.sound->frames);
      return FMOD_RESULT(FMOD_OK);
    });
  }
  FMOD_RESULT channelGetPosition(FMOD_CHANNEL* c, unsigned int* position,
                                 unsigned int unit) override {
    if (!position || unit != FMOD_TIMEUNIT_MS) return FMOD_ERR_INVALID_PARAM;
    return withSlot(c, [position](Mixer&, size_t, Slot& s) {
      // A pending seek is reported as the position, so a caller reads back what it has just set.
      // Rounding helps with this: 10 ms at 22050 Hz becomes frame 220, or 9.98 ms, which is
      // returned as 10.
      const double f = s.seek >= 0 ? double(s.seek) : s.frame;
      *position = unsigned(std::llround(std::floor(f) * 1000.0 / s.sound->rate));
      return FMOD_OK;
    });
  }

  FMOD_RESULT systemCreateDSP(FMOD_SYSTEM* h, const FMOD_DSP_DESCRIPTION* d,
                              FMOD_DSP** dsp) override {
    if (dsp) *dsp = nullptr;
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    if (!d || !dsp) return FMOD_ERR_INVALID_PARAM;
    // The mix is stereo throughout, so a unit may ask for two channels or for whatever there is.
    if (d->channels != 0 && d->channels != 2) return FMOD_ERR_FORMAT;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    auto u = std::make_shared<DspUnit>();
    u->description = *d;
    const uint64_t id = m->nextSound++;
    m->dsps[id] = u;
    *dsp = m->idHandle<FMOD_DSP>(id);
    return FMOD_OK;
  }
  FMOD_RESULT systemAddDSP(FMOD_SYSTEM* h, FMOD_DSP* dsp) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    return withDsp(dsp, m.get(), [](Mixer& mx, DspUnit& u) {
      // Adding a unit twice keeps its place. One that was removed and is added again goes to the
      // end of the chain.
      if (!u.added) u.order = ++mx.order;
      u.added = true;
      return FMOD_OK;
    });
  }
  FMOD_RESULT dspSetActive(FMOD_DSP* dsp, bool active) override {
    return withDsp(dsp, nullptr, [active](Mixer&, DspUnit& u) {
      u.active = active;
      return FMOD_OK;
    });
  }
  FMOD_RESULT dspRemove(FMOD_DSP* dsp) override {
    auto m = systemOfHandle(dsp);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    // The block in progress ends first, unless this is its own callback.
    std::unique_lock<std::mutex> dg(m->_dspLock, std::defer_lock);
    // `_dspLock` is taken before withDsp takes `_m`, the same order as in runDsps; the reverse
    // could deadlock with the mixer.
    if (!inDspCallback) dg.lock();
    return withDsp(dsp, m.get(), [](Mixer&, DspUnit& u) {
      // The unit leaves the mix but stays in the system's map until systemRelease, so its handle
      // remains valid and it can be added again.
      u.added = false;
      return FMOD_OK;
    });
  }
  FMOD_RESULT systemRecordStart(FMOD_SYSTEM* h, FMOD_SOUND* sound, bool loop) override {
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::shared_ptr<SoundData> sd;
    std::string source;
    {
      std::lock_guard<std::mutex> g(m->_m);
      if (!m->inited || m->released) return FMOD_ERR_BADCALL;
      const uint64_t v = handleValue(sound);
      if ((v >> 48) != m->serial) return FMOD_ERR_INVALID_HANDLE;
      auto it = m->sounds.find(v & 0xffffffffffffull);
      if (it == m->sounds.end()) return FMOD_ERR_INVALID_HANDLE;
      sd = it->second;
      source = m->captureSource;
    }
    // Recording writes into `pcm`, so the target must be a user sound with room in it; a stream
    // has no such buffer.
    if (sd->stream || sd->frames <= 0 || !(sd->mode & FMOD_OPENUSER)) return FMOD_ERR_INVALID_PARAM;
    auto r = std::make_shared<Recorder>();
    r->sound = sd;
    r->loop = loop;
    if (!source.empty()) {
      std::shared_ptr<SoundData> file;
      if (loadFile(source.c_str(), file, false) != FMOD_OK || file->frames <= 0)
        return FMOD_ERR_RECORD;
      // Mono, at the recording's rate.
      const double step = double(file->rate) / double(sd->rate);
      const int ch = file->channels;
      // Takes the nearest earlier frame, without interpolation: from 44100 to 16000 Hz the step is
      // 2.75625 and frames 0, 2, 5 and 8 are used first.
      for (double p = 0; p < double(file->frames); p += step) {
        const size_t f = size_t(p);
        float x = 0;
        for (int c = 0; c < ch; ++c) x += file->pcm[f * size_t(ch) + size_t(c)];
        r->source.push_back(x / float(ch));
      }
    } else {
      quietAlsa();
      r->device =
          alcCaptureOpenDevice(nullptr, ALCuint(sd->rate), AL_FORMAT_MONO16, ALCsizei(sd->rate));
      if (!r->device) return FMOD_ERR_RECORD;
      // The device opens with a buffer of one second at the sound's rate, from which capture
      // collects the samples block by block.
      alcCaptureStart(r->device);
    }
    // Loading the file or opening the device ran without `_m`, so the system may have been
    // released meanwhile and is checked again. Returning here destroys the new recorder, which
    // closes its device.
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    m->recorder = r;
    return FMOD_OK;
  }
  FMOD_RESULT speechCreate(FMOD_SYSTEM* h, int rate, arAudioSpeechChannel** channel) override {
    if (channel) *channel = nullptr;
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    if (!channel || rate < minSoundRate || rate > maxSoundRate) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    auto v = std::make_shared<SpeechVoice>();
    v->rate = rate;
    const uint64_t id = m->nextSound++;
    m->speech[id] = v;
    *channel = m->idHandle<arAudioSpeechChannel>(id);
    return FMOD_OK;
  }
  FMOD_RESULT speechQueue(arAudioSpeechChannel* c, const short* samples,
                          unsigned int count) override {
    if (!samples && count) return FMOD_ERR_INVALID_PARAM;
    return withSpeech(c, [&](SpeechVoice& v) {
      // Dividing by 32768 maps 16-bit samples to -1 up to just under 1, the scale used for sounds
      // and capture as well.
      for (unsigned int i = 0; i < count; ++i) v.queue.push_back(float(samples[i]) / 32768.0f);
      return FMOD_OK;
    });
  }
  FMOD_RESULT speechCut(arAudioSpeechChannel* c) override {
    return withSpeech(c, [](SpeechVoice& v) {
      v.queue.clear();
      // The fraction belonged to the discarded samples, so speech queued next starts exactly at
      // its first sample.
      v.pos = 0.0;
      return FMOD_OK;
    });
  }
  FMOD_RESULT speechPending(arAudioSpeechChannel* c, unsigned int* count) override {
    if (!count) return FMOD_ERR_INVALID_PARAM;
    return withSpeech(c, [count](SpeechVoice& v) {
      *count = unsigned(v.queue.size());
      return FMOD_OK;
    });
  }
  FMOD_RESULT speechRelease(arAudioSpeechChannel* c) override {
    auto m = systemOfHandle(c);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::shared_ptr<SpeechVoice> gone;
    std::lock_guard<std::mutex> g(m->_m);
    auto it = m->speech.find(handleValue(c) & 0xffffffffffffull);
    if (it == m->speech.end()) return FMOD_ERR_INVALID_HANDLE;
    gone = it->second;
    // `gone` outlives the lock guard, so the queue is freed after `_m` is released, or by the
    // mixer if it is still rendering this voice.
    m->speech.erase(it);
    return FMOD_OK;
  }

 private:
  // Looks up a unit and runs `f` on it under `_m`. `expected`, when given, refuses a unit that
  // belongs to another system, as when it is added to the wrong one.
  template <class F>
  FMOD_RESULT withDsp(FMOD_DSP* dsp, Mixer* expected, F f) {
    auto m = systemOfHandle(dsp);
    if (!m || (expected && m.get() != expected)) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(m->_m);
    if (m->released) return FMOD_ERR_BADCALL;
    auto it = m->dsps.find(handleValue(dsp) & 0xffffffffffffull);
    if (it == m->dsps.end()) return FMOD_ERR_INVALID_HANDLE;
    return f(*m, *it->second);
  }
  template <class F>
  FMOD_RESULT withSpeech(arAudioSpeechChannel* c, F f) {
    auto m = systemOfHandle(c);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::shared_ptr<SpeechVoice> v;
    {
      std::lock_guard<std::mutex> g(m->_m);
      auto it = m->speech.find(handleValue(c) & 0xffffffffffffull);
      if (it == m->speech.end()) return FMOD_ERR_INVALID_HANDLE;
      // `_m` is released before the voice's own lock is taken, so a long queueing call holds up
      // this voice and not the rest of the system. The copy keeps the voice alive if it is
      // released meanwhile.
      v = it->second;
    }
    std::lock_guard<std::mutex> g(v->m);
    return f(*v);
  }

  // The common path of the channel calls: `f` runs under `_m` with a slot the handle really names.
  // For other handles the code from slotOf is returned, which is how callers get 11 or 33.
  template <class F>
  FMOD_RESULT withSlot(FMOD_CHANNEL* c, F f) {
    auto m = systemOfHandle(c);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(m->_m);
    size_t i = 0;
    const FMOD_RESULT r = m->slotOf(handleValue(c), i);
    if (r != FMOD_OK) return r;
    return f(*m, i, m->slots[i]);
  }

  FMOD_RESULT create(FMOD_SYSTEM* h, const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info,
                     FMOD_SOUND** sound, bool stream) {
    if (sound) *sound = nullptr;
    auto m = findSystem(h);
    if (!m) return FMOD_ERR_INVALID_HANDLE;
    if (!sound) return FMOD_ERR_INVALID_PARAM;
    {
      std::lock_guard<std::mutex> g(m->_m);
      if (m->released) return FMOD_ERR_BADCALL;
    }
    std::shared_ptr<SoundData> sd;
    uint64_t id;
    {
      std::lock_guard<std::mutex> g(m->_m);
      // The id is reserved before loading because a user sound's read callback receives the
      // handle. A failed load leaves the number unused.
      id = m->nextSound++;
    }
    const FMOD_SOUND* self = m->soundHandle(id);
    FMOD_RESULT r;
    if (mode & FMOD_OPENUSER) {
      if (stream) return FMOD_ERR_UNSUPPORTED;
      // Loading runs without `_m`, so neither a long decode nor the caller's callback stops the
      // mixer. The sound is not in the map yet, so calls made with its handle from the callback
      // are refused.
      r = user(info, const_cast<FMOD_SOUND*>(self), sd);
    } else {
      if (!name) return FMOD_ERR_INVALID_PARAM;
      r = loadFile(name, sd, stream);
    }
    if (r != FMOD_OK) return r;
    sd->mode = normalMode(mode);
    std::lock_guard<std::mutex> g(m->_m);
    // The system may have been released during the load; the new sound is then dropped.
    if (m->released) return FMOD_ERR_BADCALL;
    m->sounds[id] = sd;
    *sound = const_cast<FMOD_SOUND*>(self);
    return FMOD_OK;
  }

  // Filled here, on the creating thread, in chunks of at most decodebuffersize bytes.
  static FMOD_RESULT user(FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND* self,
                          std::shared_ptr<SoundData>& out) {
    if (!info || info->cbsize != int(sizeof(FMOD_CREATESOUNDEXINFO))) return FMOD_ERR_INVALID_PARAM;
    if (info->format != FMOD_SOUND_FORMAT_PCM16) return FMOD_ERR_FORMAT;
    if (info->length > maxUserBytes) return FMOD_ERR_MEMORY;
    const int ch = info->numchannels;
    // A rest that does not fill a frame is cut off: 1001 bytes of stereo are 250 frames, or 1000
    // bytes. The test of `ch` prevents a division by zero, and checkFormat then refuses the count.
    const int64_t frames = ch > 0 ? int64_t(info->length) / (2 * ch) : 0;
    const FMOD_RESULT r = checkFormat(ch, info->defaultfrequency, frames);
    if (r != FMOD_OK) return r;
    auto sd = std::make_shared<SoundData>();
    sd->channels = ch;
    sd->rate = info->defaultfrequency;
    sd->frames = frames;
    const size_t bytes = size_t(frames * ch * 2);
    // Without a read callback the sound stays silent at its full length, which is the form
    // systemRecordStart can fill.
    std::vector<int16_t> pcm(bytes / 2, 0);
    if (info->pcmreadcallback) {
      size_t chunk = info->decodebuffersize ? info->decodebuffersize : bytes;
      // Rounded down to whole 16-bit samples, with at least one so that the loop advances. With
      // 10000 bytes and a chunk of 4096 the callback is asked for 4096, 4096 and 1808.
      chunk = std::max<size_t>(2, chunk & ~size_t(1));
      for (size_t at = 0; at < bytes; at += chunk) {
        const size_t len = std::min(chunk, bytes - at);
        const FMOD_RESULT cr = info->pcmreadcallback(self, reinterpret_cast<char*>(pcm.data()) + at,
                                                     static_cast<unsigned int>(len));
        // The callback's own code is returned and the partly filled sound is discarded.
        if (cr != FMOD_OK) return cr;
      }
    }
    sd->pcm.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) sd->pcm[i] = float(pcm[i]) / 32768.0f;
    out = sd;
    return FMOD_OK;
  }
};

}  // namespace

arAudioBackEnd* ar_audioMixerBackEnd() {
  // Created at the first call. The object has no members of its own; the systems live in the
  // registry above.
  static MixerBackEnd mixer;
  return &mixer;
}

bool ar_audioMixerSetOutput(FMOD_SYSTEM* system, const std::string& output) {
  auto m = findSystem(system);
  if (!m) return false;
  // A file output needs a path after its prefix. Whether the file can be written shows at
  // systemInit, which is also why the choice is refused once that has run.
  if (output != "device" && output != "null" &&
      !(output.compare(0, 4, "wav:") == 0 && output.size() > 4))
    return false;
  std::lock_guard<std::mutex> g(m->_m);
  if (m->inited) return false;
  m->output = output;
  return true;
}

bool ar_audioMixerSetManualClock(FMOD_SYSTEM* system, bool manual) {
  auto m = findSystem(system);
  if (!m) return false;
  std::lock_guard<std::mutex> g(m->_m);
  // systemInit decides from this flag whether to start the threads, so changing it later would
  // have no matching effect.
  if (m->inited) return false;
  m->manual = manual;
  return true;
}

bool ar_audioMixerSetCaptureSource(FMOD_SYSTEM* system, const std::string& wavFile) {
  auto m = findSystem(system);
  if (!m) return false;
  std::lock_guard<std::mutex> g(m->_m);
  // Read when a recording starts, so a change applies to the next systemRecordStart and leaves one
  // in progress as it is.
  m->captureSource = wavFile;
  return true;
}

bool ar_audioMixerRenderBlocks(FMOD_SYSTEM* system, int n, std::vector<float>* mix) {
  auto m = findSystem(system);
  // Refused without the manual clock, where the mixer thread already renders and a second renderer
  // would use the same output and rings.
  if (!m || !m->manual || n < 0) return false;
  {
    std::lock_guard<std::mutex> g(m->_m);
    if (!m->inited || m->released) return false;
  }
  std::vector<float> block(2 * AR_AUDIO_MIXER_BLOCK);
  for (int i = 0; i < n; ++i) {
    // Pending seeks reach the rings first, so a seek is heard in the block it lands in.
    {
      std::lock_guard<std::mutex> g(m->_m);
      for (Slot& s : m->slots) {
        if (!s.used || s.seek < 0 || !s.sound->stream) continue;
        std::lock_guard<std::mutex> sg(s.sound->stream->m);
        // The seek stays pending in the slot: topUpStreams moves the ring to it, and mixBlock then
        // finds `ringStart` already there and keeps the decoded frames.
        s.sound->stream->seekTo = s.seek;
      }
    }
    m->topUpStreams();
    m->renderBlock(block.data());
    m->writeOutput(block.data());
    // Appends 2048 interleaved floats per block, taken after the DSP units and before any clamping
    // to 16 bits, so values beyond 1 remain visible.
    if (mix) mix->insert(mix->end(), block.begin(), block.end());
  }
  return true;
}
