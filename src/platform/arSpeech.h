// Text to speech for the speech nodes: voices whose texts are spoken in order, one at a time per
// voice, on the one speech thread, into a speech channel of the audio interface.
//
// Covers: a synthesiser interface (espeak-ng by default, or one a test installs), voices with a
// queue of at most 256 texts (more drop the oldest), purging (the queue emptied, the text being
// spoken abandoned and the channel's unheard sound cut), and pacing: the speech thread waits while
// a voice's channel holds more than 5 s of unheard sound, so a long text never fills memory.
// Limits: speech is 2-D at the centre; the synthesiser's own rate (22050 Hz for espeak-ng).
// Depends on libespeak-ng in synchronous mode; no URI callback is installed, so the markup's
// references (<audio> and the like) are never fetched.
//
// Threads: the speech thread alone calls the synthesiser (espeak-ng keeps global state). Voices
// are made, fed and purged on any thread; one mutex guards the queues, and each voice's channel
// is fed and cut under the voice's own mutex, so no sound of a purged text is queued after the
// purge returns.
#ifndef AR_SPEECH_H
#define AR_SPEECH_H

#include <functional>
#include <memory>
#include <string>

#include "arAudio.h"

// Turns one text into 16-bit mono PCM. Called on the speech thread only.
class arSpeechSynthesizer {
 public:
  virtual ~arSpeechSynthesizer() {}
  // Once, before the first text; false with the reason in error.
  virtual bool start(std::string& error) = 0;
  virtual int rate() const = 0;
  // Speaks text (markup: the synthesiser's markup mode); hands the sound to sink in chunks and
  // abandons the text when sink returns false.
  virtual void speak(const std::string& text, bool markup,
                     const std::function<bool(const short*, int)>& sink) = 0;
};

// The synthesiser that new voices use: espeak-ng unless set. Setting one waits for the speech
// thread to end (it restarts with the next voice); set it while no voice exists. Null restores
// espeak-ng. A synthesiser set here is not owned and must outlive its use.
void ar_speechSetSynthesizer(arSpeechSynthesizer* synthesizer);
arSpeechSynthesizer* ar_speechEspeak();

class arSpeechVoice {
 public:
  enum { maxTexts = 256 };
  // A voice speaking into a speech channel of system (none when system is null or refuses one:
  // the texts are then passed over); null with the synthesiser's reason when it cannot start.
  static std::unique_ptr<arSpeechVoice> create(FMOD_SYSTEM* system, std::string& error);
  // Purges, then frees the channel.
  ~arSpeechVoice();
  arSpeechVoice(const arSpeechVoice&) = delete;
  arSpeechVoice& operator=(const arSpeechVoice&) = delete;

  // Appends a text after those queued; returns how many of the oldest were dropped to keep
  // maxTexts (0 or 1).
  int speak(const std::string& text, bool markup);
  // Empties the queue, abandons the text being spoken and cuts the sound not yet heard.
  void purge();
  // Texts queued or being spoken.
  int busy() const;

  struct State;

 private:
  explicit arSpeechVoice(std::shared_ptr<State> state) : _state(std::move(state)) {}
  std::shared_ptr<State> _state;
};

#endif
