// The speech node: the text is kept in the float buffer, one element per character, ended by a
// zero element. The voice is made and fed on the thread that applies records.
#include "arSpeechNode.h"

#include <iostream>
#include <vector>

#include "arAudioLibrary.h"
#include "arLogStream.h"
#include "arSpeech.h"

// Stores the text of the latest speech record as floats and, on a client, passes it to a voice
// that the node owns. initialize makes the voice; receiveData stores the text and then calls
// _speak, which cuts it and queues it. A server makes no voice and only stores. dumpData rebuilds
// the text through getText, so the stored floats are the one source for later dumps.
arSpeechNode::arSpeechNode() : _dropping(false) {
  _name = "speech";
  _typeString = "speech";
  _typeCode = 3;
  // Ends the empty text, so getText and dumpData work before any record has come.
  _floatBuffer.v[0] = 0.0f;
}

arSpeechNode::~arSpeechNode() {
  _deleteVoice();
}

void arSpeechNode::initialize(arDatabase* owner) {
  arSoundNode::initialize(owner);
  _initVoice();
}

void arSpeechNode::_initVoice() {
  // The old voice goes before a new one is made, so a repeated initialize does not hold two at
  // once.
  _voice.reset();
  if (isServer()) return;
  std::string error;
  _voice = arSpeechVoice::create(ar_fmod(), error);
  if (!_voice) ar_log_error() << "arSpeechNode failed to start speech: " << error << ".\n";
}

void arSpeechNode::_deleteVoice() {
  _voice.reset();
}

int arSpeechNode::busy() const {
  return _voice ? _voice->busy() : 0;
}

void arSpeechNode::_speak(const std::string& text) {
  if (!_voice) return;
  if (text.empty()) {
    _voice->purge();
    return;
  }
  // A dumped text ends with a zero character; what follows one is not spoken.
  std::string spoken = text.substr(0, text.find('\0'));
  if (spoken.size() > size_t(maxSpokenText)) {
    ar_log_warning() << "arSpeechNode cutting a text of " << spoken.size() << " bytes to "
                     << int(maxSpokenText) << ".\n";
    spoken.resize(size_t(maxSpokenText));
  }
  // A text of just the zero character that dumpData appends has size 1, so it passes the purge
  // test above, is cut to nothing and ends here with the queue untouched.
  if (spoken.empty()) return;
  ar_log_remark() << "arSpeechNode saying '" << spoken << "'.\n";
  const int dropped = _voice->speak(spoken, true);
  // Warns only when dropping begins: drop counts of 0, 1, 1, 0, 1 warn at the second and the fifth
  // text.
  if (dropped > 0 && !_dropping)
    ar_log_warning() << "arSpeechNode dropping the oldest unspoken text: more than "
                     << int(arSpeechVoice::maxTexts) << " queued.\n";
  _dropping = dropped > 0;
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
  // Going through signed char gives the same floats whether plain char is signed or not: byte 0xE9
  // is stored as -23, and getText turns it back into the same byte.
  for (size_t i = 0; i < text.size(); ++i)
    _floatBuffer.v[i] = static_cast<float>(static_cast<signed char>(text[i]));
  // getText stops at this zero, so elements left from a longer earlier text are not read.
  _floatBuffer.v[text.size()] = 0.0f;
  if (!isServer()) _speak(text);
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
