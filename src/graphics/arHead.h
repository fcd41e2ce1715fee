// The tracked viewer: the head matrix, where the eyes sit in head coordinates, their spacing,
// the clip distances and the tracker-to-scene unit factor. Head-tracked cameras compute their
// eye positions and projections from one of these.
#ifndef AR_HEAD_H
#define AR_HEAD_H

#include <ostream>

#include "arMath.h"

class arKVHClient;
class arLogStream;

class arHead {
 public:
  arHead() = default;
  virtual ~arHead() = default;

  // Eye sign +1 puts the eye half the spacing along the eye direction from the mid eye, -1
  // against it, 0 on it. A non-null matrix replaces the head matrix for this call.
  arVector3 getEyePosition(float eyeSign, const arMatrix4* matrix = nullptr) const;
  arVector3 getMidEyePosition(const arMatrix4* matrix = nullptr) const;
  // The mid-eye frame: translation in scene units, rotation kept at unit length.
  arMatrix4 getMidEyeMatrix() const;
  virtual arMatrix4 getMatrix() const { return _matrix; }
  // Reads KVH_HEAD's eye spacing, eye direction, mid-eye offset and fixed-head mode for this
  // computer; what is unset or malformed takes its default. Always true.
  virtual bool configure(arKVHClient& client);

  // The owner and the head-tracked camera read and write these directly.
  arMatrix4 _matrix;
  arVector3 _midEyeOffset{0, 0, 0};
  arVector3 _eyeDirection{1, 0, 0};
  float _eyeSpacing = 0.2f;
  float _nearClip = 0.1f;
  float _farClip = 100.0f;
  float _unitConversion = 1.0f;
  bool _fixedHeadMode = false;
};

arLogStream& operator<<(arLogStream& os, const arHead& head);
std::ostream& operator<<(std::ostream& os, const arHead& head);

#endif
