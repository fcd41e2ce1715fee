// The speech node: the text is kept in the float buffer, one element per
// character, ended by a zero element. This build has no speech voice.
#include "arSpeechNode.h"

#include <iostream>
#include <vector>

arSpeechNode::arSpeechNode() {
  _name = "speech";
  _typeString = "speech";
  _typeCode = 3;
  _floatBuffer.v[0] = 0.0f;
}

std::string arSpeechNode::getText() const {
  std::string text;
  for (int i = 0; i < _floatBuffer.size() && _floatBuffer.v[i] != 0.0f; ++i)
    text += static_cast<char>(static_cast<signed char>(_floatBuffer.v[i]));
  return text;
}

bool arSpeechNode::receiveData(arStructuredData* record) {
  const arSoundLanguage& l = _soundLanguage;
  if (!record || record->getID() != l.AR_SPEECH) {
    std::cout << "arSpeechNode error: expected "
              << _mismatch(l.AR_SPEECH, record ? record->getID() : -1) << "\n";
    return false;
  }
  const std::string text = record->getDataString(l.AR_SPEECH_TEXT);
  _floatBuffer.grow(static_cast<int>(text.size()) + 1);
  for (size_t i = 0; i < text.size(); ++i)
    _floatBuffer.v[i] = static_cast<float>(static_cast<signed char>(text[i]));
  _floatBuffer.v[text.size()] = 0.0f;
  return true;
}

arStructuredData* arSpeechNode::dumpData() {
  const arSoundLanguage& l = _soundLanguage;
  arStructuredData* r = _soundLanguage.makeDataRecord(l.AR_SPEECH);
  if (!r) return nullptr;
  _dumpGenericNode(r, l.AR_SPEECH_ID);
  const std::string text = getText();
  std::vector<char> chars(text.begin(), text.end());
  chars.push_back('\0');
  if (!r->dataIn(l.AR_SPEECH_TEXT, chars.data(), AR_CHAR, static_cast<int>(chars.size()))) {
    delete r;
    return nullptr;
  }
  return r;
}
