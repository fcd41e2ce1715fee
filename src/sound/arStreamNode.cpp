// The stream node: its record and its state.
#include "arStreamNode.h"

#include <iostream>

#include "arAudioLibrary.h"
#include "arFileUtilities.h"
#include "arLogStream.h"
#include "arSoundDatabase.h"

// Plays one file as an FMOD stream, steered by records. receiveData only stores the wanted state;
// render makes the FMOD calls that open the file and apply that state, so a new name takes effect
// at the next frame. A difference between _fileName and _fileNamePrev is the signal to reopen.
// render also publishes position and duration through atomics, and the destructor releases the
// stream.
arStreamNode::arStreamNode()
    : _channel(nullptr),
      _stream(nullptr),
      _fileName("NULL"),
      _fileNamePrev("NULL"),
      _paused(1),
      _msecRequested(0),
      _msecNow(0),
      _msecDuration(0),
      _complained(false) {
  _name = "stream";
  _typeString = "stream";
  _typeCode = 4;
}

arStreamNode::~arStreamNode() {
  if (!isServer() && _stream) ar_fmodcheck3(FMOD_Sound_Release(_stream), __FILE__, __LINE__);
}

bool arStreamNode::receiveData(arStructuredData* record) {
  const arSoundLanguage& l = _soundLanguage;
  if (!record || record->getID() != l.AR_STREAM) {
    std::cerr << "arStreamNode error: expected "
              << _mismatch(l.AR_STREAM, record ? record->getID() : -1) << "\n";
    return false;
  }
  // render reopens while these two names differ, and makes them equal once the new file has
  // started or was not found.
  _fileNamePrev = _fileName;
  _fileName = record->getDataString(l.AR_STREAM_FILE);
  ar_fixPathDelimiter(_fileName);
  return record->dataOut(l.AR_STREAM_PAUSED, &_paused, AR_INT, 1) &&
         record->dataOut(l.AR_STREAM_AMPLITUDE, &_amplitude, AR_FLOAT, 1) &&
         record->dataOut(l.AR_STREAM_TIME, &_msecRequested, AR_INT, 1);
}

arStructuredData* arStreamNode::dumpData() {
  const arSoundLanguage& l = _soundLanguage;
  arStructuredData* r = _soundLanguage.makeDataRecord(l.AR_STREAM);
  if (!r) return nullptr;
  _dumpGenericNode(r, l.AR_STREAM_ID);
  // dataIn needs the address of a plain int, so the atomic position is copied first.
  const int now = _msecNow;
  if (!r->dataInString(l.AR_STREAM_FILE, _fileName) ||
      !r->dataIn(l.AR_STREAM_PAUSED, &_paused, AR_INT, 1) ||
      !r->dataIn(l.AR_STREAM_AMPLITUDE, &_amplitude, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_STREAM_TIME, &now, AR_INT, 1)) {
    delete r;
    return nullptr;
  }
  return r;
}

bool arStreamNode::render() {
  FMOD_SYSTEM* system = isServer() ? nullptr : ar_fmod();
  if (!system) {
    _fileNamePrev = _fileName;
    return true;
  }
  if (_fileName != _fileNamePrev) {
    // Each change of name allows one new error line if the stream cannot be had.
    _complained = false;
    if (_stream) {
      ar_fmodcheck3(FMOD_Sound_Release(_stream), __FILE__, __LINE__);
      _stream = nullptr;
      // The channel was playing the released sound, so its handle must go too.
      _channel = nullptr;
    }
    const std::string path =
        ar_fileFind(_fileName, "", _owningDatabase ? _owningDatabase->getPath() : "");
    // A file that is not found is no render failure: _stream stays null, the names are made equal
    // below, and the end of the method logs it once.
    if (path != "NULL") {
      if (!ar_fmodcheck3(FMOD_System_CreateStream(system, path.c_str(), FMOD_SOFTWARE | FMOD_3D,
                                                  nullptr, &_stream),
                         __FILE__, __LINE__)) {
        // Returning before the names are made equal means the next frame tries to open the file
        // again.
        _stream = nullptr;
        return false;
      }
    }
    if (_stream) {
      unsigned int length = 0;
      if (!ar_fmodcheck3(FMOD_Sound_GetLength(_stream, &length, FMOD_TIMEUNIT_MS), __FILE__,
                         __LINE__))
        return false;
      _msecDuration = static_cast<int>(length);
      if (!ar_fmodcheck3(
              FMOD_System_PlaySound(system, FMOD_CHANNEL_FREE, _stream, false, &_channel), __FILE__,
              __LINE__))
        return false;
    }
    _fileNamePrev = _fileName;
  }
  if (_stream) {
    if (!ar_fmodcheck3(FMOD_Channel_SetVolume(_channel, _amplitude), __FILE__, __LINE__))
      return false;
    // A seek is held back while the node is paused, and a negative time asks for none. After a
    // seek to 5000 the request becomes -1; otherwise every later frame would jump back to 5000.
    if (_msecRequested >= 0 && _paused == 0) {
      if (!ar_fmodcheck3(FMOD_Channel_SetPosition(
                             _channel, static_cast<unsigned int>(_msecRequested), FMOD_TIMEUNIT_MS),
                         __FILE__, __LINE__))
        return false;
      _msecRequested = -1;
    }
    // PlaySound started the channel unpaused, so a node that should be paused is halted here in
    // the same frame.
    if (!ar_fmodcheck3(FMOD_Channel_SetPaused(_channel, _paused != 0), __FILE__, __LINE__))
      return false;
    unsigned int now = 0;
    if (!ar_fmodcheck3(FMOD_Channel_GetPosition(_channel, &now, FMOD_TIMEUNIT_MS), __FILE__,
                       __LINE__))
      return false;
    _msecNow = static_cast<int>(now);
    return true;
  }
  // Without this flag a missing file would log an error every frame.
  if (!_complained) {
    ar_log_error() << "arStreamNode failed to create stream '" << _fileName << "'\n";
    _complained = true;
  }
  return true;
}
