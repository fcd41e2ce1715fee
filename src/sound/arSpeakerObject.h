// The listener: places the audio system's 3-D listener at the user's head every frame the head
// moves, and turns the application's unit conversion into the system's distance factor.
#ifndef AR_SPEAKER_OBJECT_H
#define AR_SPEAKER_OBJECT_H

#include "arMath.h"

// The inverse head matrix of render mode 1, which sample nodes read; the identity otherwise.
extern arMatrix4 __globalSoundListener;

class arKVHClient;

class arSpeakerObject {
 public:
  arSpeakerObject();

  // The listener has no settings of its own: reads nothing and accepts every configuration.
  bool configure(arKVHClient& client);

  // Distance factor = unitConversion x 3.28; Doppler and rolloff stay.
  void setUnitConversion(float unitConversion);
  // Does nothing and answers true when head equals the last head taken (bit for bit).
  bool loadMatrices(const arMatrix4& head, int mode);

 private:
  bool _place(const arMatrix4& m);

  arVector3 _midEyeOffset;
  arMatrix4 _headPrev;
  bool _fFmodPluginInited;
};

#endif
