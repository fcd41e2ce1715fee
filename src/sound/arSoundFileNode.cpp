// The sample node: its record and its pending actions.
#include "arSoundFileNode.h"

#include "arAudioLibrary.h"
#include "arLogStream.h"
#include "arSoundClient.h"
#include "arSoundDatabase.h"
#include "arSoundFile.h"
#include "arSpeakerObject.h"

// Turns changes of the loop value into playback on an FMOD channel. receiveData() only stores
// values and notes a pending action; render() later loads the file, places the channel with
// _adjust() and carries the action out. An action is cleared only after its FMOD calls succeed, so
// a failed one stays pending for a later frame. In a server database, or without an audio system,
// rendering ends after the amplitude checks.
arSoundFileNode::arSoundFileNode()
    : _fLoaded(0),
      _fmodSound(nullptr),
      _channel(nullptr),
      _loop(0),
      _fWarnedNegative(false),
      _fWarnedExcessive(false),
      _fileName("NULL"),
      _loadedFileName("NULL"),
      _action("none"),
      _triggerAmplitude(0.0f),
      _triggerPoint(0, 0, 0) {
  _name = "fileWav";
  _typeString = "fileWav";
  _typeCode = 1;
}

arSoundFileNode::~arSoundFileNode() {
  // The result is ignored because the channel may already have ended or been taken over by another
  // sound.
  if (_channel && !isServer()) (void)FMOD_Channel_Stop(_channel);
}

bool arSoundFileNode::receiveData(arStructuredData* record) {
  const arSoundLanguage& l = _soundLanguage;
  if (!record || record->getID() != l.AR_FILEWAV) {
    ar_log_error() << "arSoundFileNode expected "
                   << _mismatch(l.AR_FILEWAV, record ? record->getID() : -1) << "\n";
    return false;
  }
  // The previous value is needed below, where the change and not the value itself selects the
  // action.
  const int oldLoop = _loop;
  // A record without a loop value counts as -1, the trigger value, and one without an amplitude as
  // silent. A missing position keeps the old one.
  if (!record->dataOut(l.AR_FILEWAV_LOOP, &_loop, AR_INT, 1)) _loop = -1;
  if (!record->dataOut(l.AR_FILEWAV_AMPL, &_amplitude, AR_FLOAT, 1)) _amplitude = 0.0f;
  float xyz[3];
  if (record->dataOut(l.AR_FILEWAV_XYZ, xyz, AR_FLOAT, 3)) _point = arVector3(xyz);
  _fileName = record->getDataString(l.AR_FILEWAV_FILE);

  // A new node starts at loop 0, so a first record with 1 plays. Going from 1 to 0 pauses, and
  // from 0 or 1 to -1 triggers. A repeated -1 sets nothing, so a second trigger needs a record
  // with another loop value in between. There is one pending slot: a later action replaces an
  // earlier one that was not yet rendered.
  if (oldLoop == 0 && _loop == 1) {
    _action = "play";
  } else if (oldLoop == 1 && _loop == 0) {
    _action = "pause";
  } else if (oldLoop != -1 && _loop == -1) {
    _action = "trigger";
    // Copied because another record may arrive before the next render. With loop -1 and then 0 in
    // one frame the trigger stays pending, and it plays with the values it was sent with.
    _triggerAmplitude = _amplitude;
    _triggerPoint = _point;
  }
  return true;
}

// The caller owns the returned record. If a field cannot be stored the record is freed and null is
// returned, so no half-filled record gets out.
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
    // Re-arms the message, so the amplitude is reported again if it goes negative after
    // recovering.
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
  // A server keeps state only; without an audio system there is nothing to drive.
  if (isServer() || !ar_fmod()) return true;

  // Both names start as "NULL", so nothing loads until a record names a file. _fLoaded is set
  // before the attempt and not cleared in this class, so a node makes one attempt in its life.
  if (_fileName != _loadedFileName && _fLoaded == 0) {
    _fLoaded = 1;
    _soundFile = _owningDatabase ? _owningDatabase->addFile(_fileName, _loop > 0) : nullptr;
    _loadedFileName = _fileName;
    _fmodSound = _soundFile ? _soundFile->psamp() : nullptr;
    if (!_fmodSound) {
      ar_log_error() << "arSoundFileNode: no sound to play.\n";
      return false;
    }
    // Started paused so that a channel exists to be placed before anything is heard.
    if (!_start(true)) return false;
  } else if (_fLoaded == 0) {
    return true;
  }

  // Runs before the action, so on a first frame with loop 1 the channel is started paused, placed
  // here and only then released by "play". In later frames it follows the moving transform.
  if (_loop == 1 && !_adjust(false)) return false;

  if (_action == "play") {
    if (!_channel && !_start(false)) return false;
    if (!ar_fmodcheck3(FMOD_Channel_SetPaused(_channel, false), __FILE__, __LINE__)) return false;
    _action = "none";
    return true;
  }
  if (_action == "pause") {
    if (!_channel && !_start(true)) return false;
    if (!ar_fmodcheck3(FMOD_Channel_SetPaused(_channel, true), __FILE__, __LINE__)) return false;
    _action = "none";
    return true;
  }
  if (_action == "trigger") {
    if (_channel) {
      const FMOD_RESULT stopped = FMOD_Channel_Stop(_channel);
      // A stolen channel or an invalid handle means that the earlier sound is already gone, which
      // is as good as stopped.
      if (stopped != FMOD_OK && stopped != FMOD_ERR_CHANNEL_STOLEN &&
          stopped != FMOD_ERR_INVALID_HANDLE) {
        ar_fmodcheck3(stopped, __FILE__, __LINE__);
        _channel = nullptr;
        return false;
      }
      _channel = nullptr;
    }
    // Starting paused keeps the sound from being heard at a default position or volume before the
    // trigger's values are applied.
    if (!_start(true) || !_adjust(true)) return false;
    if (!ar_fmodcheck3(FMOD_Channel_SetPaused(_channel, false), __FILE__, __LINE__)) return false;
    _action = "none";
    return true;
  }
  if (_action != "none") {
    ar_log_error() << "ignoring unexpected sound action " << _action << " for file '" << _fileName
                   << "'.\n";
  }
  return true;
}

// Overwrites _channel with a newly chosen channel, so a caller that wants the old one silenced
// must stop it first.
bool arSoundFileNode::_start(bool paused) {
  return ar_fmodcheck3(
      FMOD_System_PlaySound(ar_fmod(), FMOD_CHANNEL_FREE, _fmodSound, paused, &_channel), __FILE__,
      __LINE__);
}

bool arSoundFileNode::_adjust(bool useTrigger) {
  if (isServer()) return true;
  if (!_channel) return false;
  FMOD_MODE mode = 0;
  if (!ar_fmodcheck3(FMOD_Channel_GetMode(_channel, &mode), __FILE__, __LINE__)) {
    (void)FMOD_Channel_Stop(_channel);
    _channel = nullptr;
    return false;
  }
  const float volume = useTrigger ? _triggerAmplitude : _amplitude;
  if (!ar_fmodcheck3(FMOD_Channel_SetVolume(_channel, volume), __FILE__, __LINE__)) return false;
  const arMatrix4 m = ar_transformStack.empty() ? arMatrix4() : ar_transformStack.top();
  // Reads from right to left: the point goes through the transform collected on the way down the
  // tree and then through the listener matrix.
  const arVector3 v = (__globalSoundListener * m) * (useTrigger ? _triggerPoint : _point);
  // The substitute tone is a 2-D sound, which FMOD does not position, so pan and distance are
  // worked out by hand.
  if (mode & FMOD_2D) {
    arSoundClient* client = __globalSoundClient.load();
    const int renderMode = client            ? client->_soundDatabase._renderMode
                           : _owningDatabase ? _owningDatabase->_renderMode
                                             : 0;
    if (renderMode != 0) return false;
    const float d = v.magnitude();
    float pan = v[0] / 1.5f;
    if (pan < -1.0f) pan = -1.0f;
    if (pan > 1.0f) pan = 1.0f;
    // Full volume within 1.5 units, then falling off as 1.5 / d. For v = (3, 0, 4), d is 5, the
    // pan of 2 is clamped to 1 and the gain is 0.3. At d = 0 the first branch is taken, so there
    // is no division by zero.
    const float gain = d / 1.5f < 1.0f ? 1.0f : 1.5f / d;
    ar_log_debug() << "2D sound from " << v << ", pan " << pan << ", ampl " << gain << ".\n";
    if (!ar_fmodcheck3(FMOD_Channel_SetVolume(_channel, volume * gain), __FILE__, __LINE__))
      return false;
    return ar_fmodcheck3(FMOD_Channel_SetPan(_channel, pan), __FILE__, __LINE__);
  }
  if (mode & FMOD_3D) {
    const FMOD_VECTOR p{v[0], v[1], v[2]};
    // Zero velocity means that a moving node causes no Doppler shift.
    const FMOD_VECTOR velocity{0, 0, 0};
    return ar_fmodcheck3(FMOD_Channel_Set3DAttributes(_channel, &p, &velocity), __FILE__, __LINE__);
  }
  ar_log_error() << "internal FMOD mode error.\n";
  return true;
}
