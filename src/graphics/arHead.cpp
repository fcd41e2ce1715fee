// Eye positions and the mid-eye frame of the tracked viewer, and its seven-line dump.
#include "arHead.h"

#include <cstring>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arMathUtilities.h"

// Places the viewer's eyes in the scene: an offset in head coordinates goes through the head
// matrix, or the one passed in, and the result is scaled by the unit factor. configure() fills
// fields these calculations read, and both stream operators print the head through one template.
arVector3 arHead::getEyePosition(float eyeSign, const arMatrix4* matrix) const {
  const arVector3 direction = _eyeDirection.normalize();
  // The normalized direction keeps the length of _eyeDirection out of the result: with spacing 0.2
  // and eye sign -1 the shift is 0.1 against that direction.
  const arVector3 p = _midEyeOffset + (0.5f * eyeSign * _eyeSpacing) * direction;
  const arMatrix4& m = matrix ? *matrix : _matrix;
  return _unitConversion * (m * p);
}

arVector3 arHead::getMidEyePosition(const arMatrix4* matrix) const {
  const arMatrix4& m = matrix ? *matrix : _matrix;
  return _unitConversion * (m * _midEyeOffset);
}

arMatrix4 arHead::getMidEyeMatrix() const {
  arMatrix4 r = _matrix * ar_translationMatrix(_midEyeOffset);
  const arVector3 xAxis(1, 0, 0);
  // Nearly parallel vectors need no turn, so it is left out. Multiplying on the right turns the
  // axes without moving the origin, which stays at the mid eye.
  if (ar_angleBetween(xAxis, _eyeDirection) > 0.01f)
    r = r * ar_rotateVectorToVector(xAxis, _eyeDirection);
  for (int i = 12; i < 15; ++i) r.v[i] *= _unitConversion;
  return r;
}

// The parameter readers write what they parsed before they fail, so every list is read into
// scratch storage and copied only on success.
bool arHead::configure(arKVHClient& client) {
  float spacing = 0;
  _eyeSpacing = client.getAttributeFloats("KVH_HEAD", "eye_spacing", &spacing, 1) ? spacing : 0.2f;
  arVector3 v;
  _eyeDirection =
      client.getAttributeVector3("KVH_HEAD", "eye_direction", v) ? v : arVector3(1, 0, 0);
  // getEyePosition() normalizes this vector, which needs a usable length.
  if (_eyeDirection.magnitude2() < 1e-6f) {
    ar_log_error() << "arHead overriding zero KVH_HEAD/eye_direction.\n";
    _eyeDirection = arVector3(1, 0, 0);
  }
  _midEyeOffset =
      client.getAttributeVector3("KVH_HEAD", "mid_eye_offset", v) ? v : arVector3(0, 0, 0);
  _fixedHeadMode =
      client.getAttribute("NULL", "KVH_HEAD", "fixed_head_mode", "|false|true|") == "true";
  ar_log_remark() << "Head:\n" << *this;
  return true;
}

namespace {

// Compares bytes, so a matrix holding -0 counts as different and is printed in full.
bool isIdentity(const arMatrix4& m) {
  const arMatrix4 identity;
  return std::memcmp(m.v, identity.v, sizeof m.v) == 0;
}

// The end argument carries the one difference between the two streams, how a line is finished.
template <class Stream, class End>
Stream& dump(Stream& os, const arHead& head, End end) {
  os << "  Matrix         ";
  const arMatrix4 m = head.getMatrix();
  if (isIdentity(m))
    os << "identity\n";
  else
    os << m;
  os << "  MidEyeOffset   " << head._midEyeOffset;
  end(os);
  os << "  EyeDirection   " << head._eyeDirection;
  end(os);
  os << "  EyeSpacing     " << head._eyeSpacing;
  end(os);
  os << "  ClipPlanes     " << head._nearClip << " " << head._farClip;
  end(os);
  os << "  UnitConversion " << head._unitConversion;
  end(os);
  os << "  FixedHeadMode  " << (head._fixedHeadMode ? 1 : 0);
  end(os);
  return os;
}

}  // namespace

arLogStream& operator<<(arLogStream& os, const arHead& head) {
  return dump(os, head, [](arLogStream& s) { s << ar_endl; });
}

std::ostream& operator<<(std::ostream& os, const arHead& head) {
  return dump(os, head, [](std::ostream& s) { s << "\n"; });
}
