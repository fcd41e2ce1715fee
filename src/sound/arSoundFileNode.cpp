// The sample node: its record and its pending actions.
#include "arSoundFileNode.h"

#include "arLogStream.h"

arSoundFileNode::arSoundFileNode()
    : _loop(0),
      _fWarnedNegative(false),
      _fWarnedExcessive(false),
      _fileName("NULL"),
      _action("none"),
      _triggerAmplitude(0.0f),
      _triggerPoint(0, 0, 0) {
  _name = "fileWav";
  _typeString = "fileWav";
  _typeCode = 1;
}

bool arSoundFileNode::receiveData(arStructuredData* record) {
  const arSoundLanguage& l = _soundLanguage;
  if (!record || record->getID() != l.AR_FILEWAV) {
    ar_log_error() << "arSoundFileNode expected "
                   << _mismatch(l.AR_FILEWAV, record ? record->getID() : -1) << "\n";
    return false;
  }
  const int oldLoop = _loop;
  if (!record->dataOut(l.AR_FILEWAV_LOOP, &_loop, AR_INT, 1)) _loop = -1;
  if (!record->dataOut(l.AR_FILEWAV_AMPL, &_amplitude, AR_FLOAT, 1)) _amplitude = 0.0f;
  float xyz[3];
  if (record->dataOut(l.AR_FILEWAV_XYZ, xyz, AR_FLOAT, 3)) _point = arVector3(xyz);
  _fileName = record->getDataString(l.AR_FILEWAV_FILE);

  if (oldLoop == 0 && _loop == 1) {
    _action = "play";
  } else if (oldLoop == 1 && _loop == 0) {
    _action = "pause";
  } else if (oldLoop != -1 && _loop == -1) {
    _action = "trigger";
    _triggerAmplitude = _amplitude;
    _triggerPoint = _point;
  }
  return true;
}

arStructuredData* arSoundFileNode::dumpData() {
  const arSoundLanguage& l = _soundLanguage;
  arStructuredData* r = _soundLanguage.makeDataRecord(l.AR_FILEWAV);
  if (!r) return nullptr;
  _dumpGenericNode(r, l.AR_FILEWAV_ID);
  if (!r->dataIn(l.AR_FILEWAV_LOOP, &_loop, AR_INT, 1) ||
      !r->dataIn(l.AR_FILEWAV_AMPL, &_amplitude, AR_FLOAT, 1) ||
      !r->dataIn(l.AR_FILEWAV_XYZ, _point.v, AR_FLOAT, 3) ||
      !r->dataInString(l.AR_FILEWAV_FILE, _fileName)) {
    delete r;
    return nullptr;
  }
  return r;
}

bool arSoundFileNode::render() {
  if (_amplitude < 0.0f) {
    if (!_fWarnedNegative) {
      _fWarnedNegative = true;
      ar_log_error() << "arSoundFileNode '" << getName() << "' has negative amplitude "
                     << _amplitude << ".\n";
    }
  } else {
    _fWarnedNegative = false;
  }
  if (_amplitude > 100.0f) {
    if (!_fWarnedExcessive) {
      _fWarnedExcessive = true;
      ar_log_error() << "arSoundFileNode '" << getName() << "' has excessive amplitude "
                     << _amplitude << ".\n";
    }
  } else {
    _fWarnedExcessive = false;
  }
  return true;
}
