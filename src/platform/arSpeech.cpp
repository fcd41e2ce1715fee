// The speech thread, the voices and the espeak-ng synthesiser (see arSpeech.h for the rules).
#include "arSpeech.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Held by shared_ptr from the voice, from the service's list and, while a text is spoken, from the
// speech thread, so a voice may be destroyed in mid-text without freeing what the thread still
// uses.
struct arSpeechVoice::State {
  // Under the service's lock.
  std::deque<std::pair<std::string, bool>> texts;
  bool speaking = false;
  // Changed under the service's lock and `m`; read under either.
  std::atomic<uint64_t> generation{0};
  std::mutex m;  // the channel
  arAudioSpeechChannel* channel = nullptr;
};

namespace {

const int pacingSeconds = 5;

// espeak-ng in synchronous mode: the sound comes back through the synthesis callback.
class Espeak : public arSpeechSynthesizer {
 public:
  // The outcome is kept, because the speech thread calls this again each time it restarts: a
  // second call initialises nothing and gives the first result and error.
  bool start(std::string& error) override {
    if (!_tried) {
      _tried = true;
      espeak_ng_InitializePath(nullptr);
      espeak_ng_ERROR_CONTEXT context = nullptr;
      espeak_ng_STATUS status = espeak_ng_Initialize(&context);
      if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
      if (status != ENS_OK) {
        char text[512] = "";
        espeak_ng_GetStatusCodeMessage(status, text, sizeof(text));
        _error = text;
        espeak_ng_ClearErrorContext(&context);
      } else {
        if (espeak_ng_SetVoiceByName("en-us") != ENS_OK) espeak_ng_SetVoiceByName("en");
        espeak_SetSynthCallback(&Espeak::onSynth);
        _rate = espeak_ng_GetSampleRate();
        _ok = _rate > 0;
        if (!_ok) _error = "no sample rate";
      }
    }
    error = _error;
    return _ok;
  }
  int rate() const override { return _rate; }
  void speak(const std::string& text, bool markup,
             const std::function<bool(const short*, int)>& sink) override {
    // The callback has no access to this call's arguments, so the sink is reached through a static
    // pointer that is valid only until this function returns.
    _sink = &sink;
    const unsigned int flags = espeakCHARS_AUTO | (markup ? espeakSSML : 0);
    // The size counts the terminating null, hence the + 1.
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, nullptr);
    espeak_Synchronize();
    _sink = nullptr;
  }

 private:
  static int onSynth(short* wav, int n, espeak_EVENT*) {
    if (!_sink) return 1;
    if (wav && n > 0 && !(*_sink)(wav, n)) return 1;  // 1 abandons the text
    return 0;
  }
  static const std::function<bool(const short*, int)>* _sink;
  bool _tried = false;
  bool _ok = false;
  std::string _error;
  int _rate = 0;
};
const std::function<bool(const short*, int)>* Espeak::_sink = nullptr;

// Lock order is the service's m first, then a voice's m. The sink takes the voice's m alone, so
// feeding a channel never waits for the queues.
struct Service {
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool started = false, startDone = false, startOk = false;
  std::string startError;
  int rate = 22050;
  arSpeechSynthesizer* synthesizer = nullptr;
  std::vector<std::shared_ptr<arSpeechVoice::State>> voices;
  size_t next = 0;

  ~Service() { stop(); }

  arSpeechSynthesizer* synth() { return synthesizer ? synthesizer : ar_speechEspeak(); }

  // Caller holds m.
  bool ensure(std::unique_lock<std::mutex>& g, std::string& error) {
    // Only the first caller starts the thread; the wait releases m so that loop() can publish its
    // result. A failed start leaves started set, so later callers get the same error until stop()
    // resets it.
    if (!started) {
      started = true;
      startDone = false;
      stopping = false;
      thread = std::thread([this] { loop(); });
    }
    cv.wait(g, [this] { return startDone; });
    error = startError;
    return startOk;
  }

  void stop() {
    {
      // Set under m so that a thread between testing its wait condition and sleeping cannot miss
      // it. The lock is dropped before the join because loop() needs it to finish.
      std::lock_guard<std::mutex> g(m);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> g(m);
    started = false;
    startDone = false;
  }

  void loop() {
    arSpeechSynthesizer* s = synth();
    std::string error;
    const bool ok = s->start(error);
    {
      std::lock_guard<std::mutex> g(m);
      startDone = true;
      startOk = ok;
      startError = error;
      if (ok) rate = s->rate();
    }
    cv.notify_all();
    if (!ok) return;
    for (;;) {
      std::shared_ptr<arSpeechVoice::State> v;
      std::pair<std::string, bool> text;
      uint64_t generation = 0;
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] {
          if (stopping) return true;
          for (auto& x : voices)
            if (!x->texts.empty()) return true;
          return false;
        });
        if (stopping) return;
        // Round robin from next, so one voice with a long queue cannot starve the others. With 3
        // voices, next = 2 and texts in voice 0 only, i = 1 selects index 0 and next becomes 1.
        // The remainder also keeps next in range after voices were removed.
        for (size_t i = 0; i < voices.size() && !v; ++i) {
          auto& x = voices[(next + i) % voices.size()];
          if (x->texts.empty()) continue;
          v = x;
          next = (next + i + 1) % voices.size();
        }
        text = std::move(v->texts.front());
        v->texts.pop_front();
        v->speaking = true;
        // Read under the same lock as the removal from the queue: a purge from here on raises the
        // number, and the sink then refuses this text's sound.
        generation = v->generation;
      }
      // Compared with the channel's pending count: 5 s at 22050 Hz is 110250. A chunk is queued
      // whole at or below that, so the channel can exceed it by one chunk.
      const unsigned int most = unsigned(pacingSeconds * rate);
      auto sink = [&](const short* samples, int n) -> bool {
        for (;;) {
          {
            // The check and the queueing share one hold of the voice's mutex, so a purge either
            // cuts this chunk or makes it refused. The hold ends before the sleep, letting a purge
            // in while the channel is full.
            std::lock_guard<std::mutex> g(v->m);
            if (stopping || v->generation != generation || !v->channel) return false;
            unsigned int pending = 0;
            if (ar_audioSpeechPending(v->channel, &pending) != FMOD_OK) return false;
            if (pending <= most)
              return ar_audioSpeechQueue(v->channel, samples, unsigned(n)) == FMOD_OK;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      };
      // Neither mutex is held during synthesis, so queueing and purging need not wait for a text
      // to end.
      s->speak(text.first, text.second, sink);
      {
        std::lock_guard<std::mutex> g(m);
        v->speaking = false;
      }
      cv.notify_all();
    }
  }
};

Service& service() {
  static Service s;
  return s;
}

}  // namespace

// loop() takes its synthesiser once, at its start, so the thread must have ended before the
// pointer changes.
void ar_speechSetSynthesizer(arSpeechSynthesizer* synthesizer) {
  Service& s = service();
  s.stop();
  std::lock_guard<std::mutex> g(s.m);
  s.synthesizer = synthesizer;
}

arSpeechSynthesizer* ar_speechEspeak() {
  static Espeak espeak;
  return &espeak;
}

// The service is started first because the channel needs the synthesiser's rate.
std::unique_ptr<arSpeechVoice> arSpeechVoice::create(FMOD_SYSTEM* system, std::string& error) {
  Service& s = service();
  auto state = std::make_shared<State>();
  int rate = 0;
  {
    std::unique_lock<std::mutex> g(s.m);
    if (!s.ensure(g, error)) return nullptr;
    rate = s.rate;
  }
  if (system) {
    arAudioSpeechChannel* channel = nullptr;
    if (ar_audioSpeechCreate(system, rate, &channel) == FMOD_OK) state->channel = channel;
  }
  std::lock_guard<std::mutex> g(s.m);
  s.voices.push_back(state);
  return std::unique_ptr<arSpeechVoice>(new arSpeechVoice(state));
}

// The purge makes a running text stale. Releasing the channel under the voice's mutex keeps it
// from vanishing while the sink uses it, and the null tells a later sink call to stop.
arSpeechVoice::~arSpeechVoice() {
  purge();
  Service& s = service();
  {
    std::lock_guard<std::mutex> g(s.m);
    for (auto it = s.voices.begin(); it != s.voices.end(); ++it)
      if (*it == _state) {
        s.voices.erase(it);
        break;
      }
  }
  std::lock_guard<std::mutex> g(_state->m);
  if (_state->channel) (void)ar_audioSpeechRelease(_state->channel);
  _state->channel = nullptr;
}

int arSpeechVoice::speak(const std::string& text, bool markup) {
  Service& s = service();
  int dropped = 0;
  {
    std::lock_guard<std::mutex> g(s.m);
    _state->texts.emplace_back(text, markup);
    // A 257th text pushes out the front one and gives 1; the text being spoken has already left
    // the queue and is not counted.
    while (_state->texts.size() > size_t(maxTexts)) {
      _state->texts.pop_front();
      ++dropped;
    }
  }
  s.cv.notify_all();
  return dropped;
}

void arSpeechVoice::purge() {
  Service& s = service();
  std::lock_guard<std::mutex> g(s.m);
  _state->texts.clear();
  // Both locks are held, so the speech thread cannot take a text between the clearing and the new
  // generation.
  std::lock_guard<std::mutex> vg(_state->m);
  ++_state->generation;
  if (_state->channel) (void)ar_audioSpeechCut(_state->channel);
}

int arSpeechVoice::busy() const {
  Service& s = service();
  std::lock_guard<std::mutex> g(s.m);
  // Two queued and one in synthesis give 3. Sound still unheard in the channel does not count.
  return int(_state->texts.size()) + (_state->speaking ? 1 : 0);
}
