// A speech node: the last text that a "speech" record carried. An empty text
// silences the voice.
#ifndef AR_SPEECH_NODE_H
#define AR_SPEECH_NODE_H

#include <string>

#include "arSoundNode.h"

class arSpeechNode : public arSoundNode {
 public:
  arSpeechNode();

  // "text" holds the last text and one zero character.
  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  // Speaking happens when a record arrives, not during the traversal.
  bool render() override { return true; }

  std::string getText() const;
};

#endif
