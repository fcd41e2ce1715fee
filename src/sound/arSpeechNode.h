// A speech node: the last text that a "speech" record carried, spoken by the node's voice on a
// client. Texts queue behind each other; an empty text silences the voice. A server's node keeps
// the text only.
#ifndef AR_SPEECH_NODE_H
#define AR_SPEECH_NODE_H

#include <memory>
#include <string>

#include "arSoundNode.h"

class arSpeechVoice;

class arSpeechNode : public arSoundNode {
 public:
  // Spoken texts are cut at this many bytes.
  enum { maxSpokenText = 64 * 1024 };

  arSpeechNode();
  ~arSpeechNode() override;

  // "text" holds the last text and one zero character.
  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  // Makes the voice, on a client.
  void initialize(arDatabase* owner) override;
  // Speaking happens when a record arrives, not during the traversal.
  bool render() override { return true; }

  std::string getText() const;
  bool hasVoice() const { return _voice != nullptr; }
  // Texts the voice has still to speak or is speaking.
  int busy() const;

 private:
  void _initVoice();
  void _deleteVoice();
  void _speak(const std::string& text);

  std::unique_ptr<arSpeechVoice> _voice;
  bool _dropping;  // the voice's queue is overflowing: warned once
};

#endif
