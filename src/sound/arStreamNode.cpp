// The stream node: its record and its state.
#include "arStreamNode.h"

#include <iostream>

#include "arFileUtilities.h"

arStreamNode::arStreamNode()
    : _fileName("NULL"),
      _fileNamePrev("NULL"),
      _paused(1),
      _msecRequested(0),
      _msecNow(0),
      _msecDuration(0) {
  _name = "stream";
  _typeString = "stream";
  _typeCode = 4;
}

bool arStreamNode::receiveData(arStructuredData* record) {
  const arSoundLanguage& l = _soundLanguage;
  if (!record || record->getID() != l.AR_STREAM) {
    std::cerr << "arStreamNode error: expected "
              << _mismatch(l.AR_STREAM, record ? record->getID() : -1) << "\n";
    return false;
  }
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
  if (!r->dataInString(l.AR_STREAM_FILE, _fileName) ||
      !r->dataIn(l.AR_STREAM_PAUSED, &_paused, AR_INT, 1) ||
      !r->dataIn(l.AR_STREAM_AMPLITUDE, &_amplitude, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_STREAM_TIME, &_msecNow, AR_INT, 1)) {
    delete r;
    return nullptr;
  }
  return r;
}

bool arStreamNode::render() {
  _fileNamePrev = _fileName;
  return true;
}
