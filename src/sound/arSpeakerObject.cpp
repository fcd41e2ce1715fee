// The listener object.
#include "arSpeakerObject.h"

#include <cstring>

#include "arAudioLibrary.h"
#include "arLogStream.h"

// Turns head matrices into the position and orientation of FMOD listener 0. loadMatrices drops a
// repeated head, then mode 0 places the listener at the head, while mode 1 publishes the inverse
// head in __globalSoundListener and places the listener just once. The other modes log an error
// and fail. _place makes the FMOD calls and does nothing without a system.
arMatrix4 __globalSoundListener;

arSpeakerObject::arSpeakerObject() : _midEyeOffset(-0.19685039f, 0, 0), _fFmodPluginInited(false) {
  // A head transform has a 1 in its corner, so it differs from all zeros and the first head gets
  // past the comparison in loadMatrices.
  memset(_headPrev.v, 0, sizeof _headPrev.v);
}

bool arSpeakerObject::configure(arKVHClient&) {
  return true;
}

void arSpeakerObject::setUnitConversion(float unitConversion) {
  // Without a system there is nothing to scale, and nothing to log each frame.
  FMOD_SYSTEM* system = ar_fmod();
  if (!system) return;
  // FMOD sets all three values at once, so the current ones are read first and two go back
  // unchanged. A unitConversion of 0.5 gives a distance factor of 1.64.
  float doppler = 1.0f, distance = 3.28f, rolloff = 1.0f;
  if (FMOD_System_Get3DSettings(system, &doppler, &distance, &rolloff) != FMOD_OK) return;
  (void)FMOD_System_Set3DSettings(system, doppler, unitConversion * 3.28f, rolloff);
}

bool arSpeakerObject::loadMatrices(const arMatrix4& head, int mode) {
  if (memcmp(head.v, _headPrev.v, sizeof head.v) == 0) return true;
  _headPrev = head;
  switch (mode) {
    case 0:
      return _place(head);
    case 1:
      __globalSoundListener = head.inverse();
      if (_fFmodPluginInited) return true;
      _fFmodPluginInited = true;
      return _place(arMatrix4());
    case 2:
      ar_log_error() << "mode KVH_SOUND/render qdm NYI.\n";
      return false;
    case 3:
      ar_log_error() << "mode KVH_SOUND/render mmio NYI.\n";
      return false;
    default:
      ar_log_error() << "internal error with KVH_SOUND/render.\n";
      return false;
  }
}

bool arSpeakerObject::_place(const arMatrix4& m) {
  FMOD_SYSTEM* system = ar_fmod();
  if (!system) return true;
  const arMatrix4 r = ar_extractRotationMatrix(m);
  // The head looks down -z with +y up, so the identity gives up (0, 1, 0) and forward (0, 0, -1).
  const arVector3 up = (r * arVector3(0, 1, 0)).normalize();
  const arVector3 forward = (r * arVector3(0, 0, -1)).normalize();
  const arVector3 position = ar_extractTranslation(m);
  const FMOD_VECTOR p{position[0], position[1], position[2]};
  // A zero velocity keeps head movement from adding Doppler shift.
  const FMOD_VECTOR v{0, 0, 0};
  const FMOD_VECTOR f{forward[0], forward[1], forward[2]};
  const FMOD_VECTOR u{up[0], up[1], up[2]};
  if (!ar_fmodcheck3(FMOD_System_Set3DListenerAttributes(system, 0, &p, &v, &f, &u), __FILE__,
                     __LINE__))
    return false;
  return ar_fmodcheck3(FMOD_System_Update(system), __FILE__, __LINE__);
}
