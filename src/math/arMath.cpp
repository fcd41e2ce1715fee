// Out-of-line parts of the math value types: matrix inverse and product, quaternion conversions,
// the matrix builders and the stream forms used in logs and files.
#include "arMath.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "arLogStream.h"

arVector3 arVector3::normalize() const {
  const float m = magnitude();
  // Written as a negation so that a NaN length also takes this path. Components so small that
  // their squares underflow to 0 count as zero too.
  if (!(m > 0)) {
    std::fputs("arVector3 error: cannot normalize zero.\n", stderr);
    return arVector3();
  }
  return arVector3(v[0] / m, v[1] / m, v[2] / m);
}

arMatrix4 arVector4::outerProduct(const arVector4& other) const {
  arMatrix4 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.v[4 * c + r] = v[r] * other.v[c];
  return m;
}

// The identity is symmetric, so this list reads the same by rows and by columns.
arMatrix4::arMatrix4() : v{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

arMatrix4::arMatrix4(const float* p) {
  for (int i = 0; i < 16; ++i) v[i] = p[i];
}

// Reorders the row-wise arguments into columns: a03, the x translation of an affine matrix, is the
// fourth argument but lands in v[12].
arMatrix4::arMatrix4(float a00, float a01, float a02, float a03, float a10, float a11, float a12,
                     float a13, float a20, float a21, float a22, float a23, float a30, float a31,
                     float a32, float a33)
    : v{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33} {}

// Exact comparison without tolerance: 0 equals -0, and a matrix holding a NaN is not equal even to
// itself.
bool arMatrix4::operator==(const arMatrix4& a) const {
  for (int i = 0; i < 16; ++i)
    if (v[i] != a.v[i]) return false;
  return true;
}

// Row operations turn the left half of the working array into the identity, and the same
// operations turn the right half into the inverse. For ar_scaleMatrix(2, 4, 5) the rows are
// divided by 2, 4, 5 and 1, leaving 0.5, 0.25, 0.2 and 1 on the diagonal.
arMatrix4 arMatrix4::inverse() const {
  // Row r of the working array: row r of this matrix, then row r of the identity.
  float w[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      w[r][c] = v[4 * c + r];
      w[r][4 + c] = r == c ? 1.0f : 0.0f;
    }
  }
  for (int p = 0; p < 4; ++p) {
    // Rows are swapped only at an exact zero pivot: callers depend on the results this gives,
    // small pivots included.
    if (std::fabs(w[p][p]) == 0) {
      int q = p + 1;
      while (q < 4 && w[q][p] == 0) ++q;
      // No row from p down has a nonzero entry in this column, so the matrix is singular.
      if (q == 4) {
        arMatrix4 zero;
        for (float& e : zero.v) e = 0;
        return zero;
      }
      // All eight entries move, so the right half records the swap as well.
      for (int c = 0; c < 8; ++c) {
        const float t = w[p][c];
        w[p][c] = w[q][c];
        w[q][c] = t;
      }
    }
    // Copied first, since the loop overwrites w[p][p] on its way through the row. The factor f
    // below is kept for the same reason.
    const float pivot = w[p][p];
    for (int c = 0; c < 8; ++c) w[p][c] /= pivot;
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed.
    for (int i = 0; i < 4; ++i) {
      if (i == p) continue;
      const float f = w[i][p];
      for (int c = 0; c < 8; ++c) w[i][c] -= f * w[p][c];
    }
  }
  arMatrix4 result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) result.v[4 * c + r] = w[r][4 + c];
  return result;
}

arMatrix4 arMatrix4::transpose() const {
  arMatrix4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.v[4 * c + r] = v[4 * r + c];
  return t;
}

arMatrix4::operator arQuaternion() const {
  auto m = [this](int r, int c) { return v[4 * c + r]; };
  // For a rotation matrix t is four times the squared real part. A quarter turn about z has
  // diagonal 0, 0, 1, so t = 2, s is about 0.354, and both real and z come out near 0.707.
  float t = m(0, 0) + m(1, 1) + m(2, 2) + 1;
  if (t > 1e-8f) {
    const float s = static_cast<float>(0.5 / std::sqrt(t));
    return arQuaternion(0.25f / s, (m(2, 1) - m(1, 2)) * s, (m(0, 2) - m(2, 0)) * s,
                        (m(1, 0) - m(0, 1)) * s);
  }
  // Near a half turn the real part is close to 0 and cannot serve as divisor, so the largest
  // diagonal element picks the component to solve first. A half turn about x has diagonal 1, -1,
  // -1: t is 0 above and 4 here, giving (0, 1, 0, 0).
  if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    t = 1 + m(0, 0) - m(1, 1) - m(2, 2);
    if (!(t > 0)) return arQuaternion(0, 0, 0, 1);
    const float s = static_cast<float>(0.5 / std::sqrt(t));
    return arQuaternion((m(2, 1) - m(1, 2)) * s, 0.25f / s, (m(0, 1) + m(1, 0)) * s,
                        (m(0, 2) + m(2, 0)) * s);
  }
  if (m(1, 1) > m(2, 2)) {
    t = 1 + m(1, 1) - m(0, 0) - m(2, 2);
    if (!(t > 0)) return arQuaternion(0, 0, 0, 1);
    const float s = static_cast<float>(0.5 / std::sqrt(t));
    return arQuaternion((m(0, 2) - m(2, 0)) * s, (m(0, 1) + m(1, 0)) * s, 0.25f / s,
                        (m(1, 2) + m(2, 1)) * s);
  }
  t = 1 + m(2, 2) - m(0, 0) - m(1, 1);
  // Also true for NaN, so a matrix with a NaN on its diagonal ends here with a fixed half turn
  // about z instead of spreading NaN.
  if (!(t > 0)) return arQuaternion(0, 0, 0, 1);
  const float s = static_cast<float>(0.5 / std::sqrt(t));
  return arQuaternion((m(1, 0) - m(0, 1)) * s, (m(0, 2) + m(2, 0)) * s, (m(1, 2) + m(2, 1)) * s,
                      0.25f / s);
}

arQuaternion arQuaternion::normalize() const {
  const float m = magnitude();
  if (m == 0) return arQuaternion(0, 0, 0, 0);
  return arQuaternion(real / m, pure.v[0] / m, pure.v[1] / m, pure.v[2] / m);
}

// Conjugate over squared length; for a unit quaternion that is just the conjugate. The limit
// applies to the square, so it means a length below about 0.001.
arQuaternion arQuaternion::inverse() const {
  const float m2 = magnitude2();
  if (m2 < 1e-6f) return arQuaternion(0, 0, 0, 0);
  return conjugate() / m2;
}

// Without normalising, a quaternion of length k scales the 3x3 part by k squared: (2, 0, 0, 0)
// gives 4 on the first three diagonal elements. Pass a unit quaternion for a pure rotation.
arQuaternion::operator arMatrix4() const {
  const float w = real, x = pure.v[0], y = pure.v[1], z = pure.v[2];
  return arMatrix4(w * w + x * x - y * y - z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y, 0,
                   2 * x * y + 2 * w * z, w * w - x * x + y * y - z * z, 2 * y * z - 2 * w * x, 0,
                   2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, w * w - x * x - y * y + z * z, 0,
                   0, 0, 0, 1);
}

// Points are multiplied as columns on the right, so a * b applies b first and then a.
arMatrix4 operator*(const arMatrix4& a, const arMatrix4& b) {
  arMatrix4 m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int j = 0; j < 4; ++j) sum += a.v[4 * j + r] * b.v[4 * c + j];
      m.v[4 * c + r] = sum;
    }
  }
  return m;
}

arVector3 operator*(const arMatrix4& m, const arVector3& p) {
  float s[4];
  for (int r = 0; r < 4; ++r)
    s[r] = m.v[r] * p.v[0] + m.v[4 + r] * p.v[1] + m.v[8 + r] * p.v[2] + m.v[12 + r];
  // For an affine matrix s[3] is 1 and the division changes nothing; it matters for projections.
  if (s[3] == 0) return arVector3();
  return arVector3(s[0] / s[3], s[1] / s[3], s[2] / s[3]);
}

arMatrix4 ar_identityMatrix() {
  return arMatrix4();
}

arMatrix4 ar_translationMatrix(float x, float y, float z) {
  arMatrix4 m;
  m.v[12] = x;
  m.v[13] = y;
  m.v[14] = z;
  return m;
}

arMatrix4 ar_translationMatrix(const arVector3& t) {
  return ar_translationMatrix(t.v[0], t.v[1], t.v[2]);
}

arMatrix4 ar_scaleMatrix(float x, float y, float z) {
  arMatrix4 m;
  m.v[0] = x;
  m.v[5] = y;
  m.v[10] = z;
  return m;
}

arMatrix4 ar_scaleMatrix(const arVector3& s) {
  return ar_scaleMatrix(s.v[0], s.v[1], s.v[2]);
}

arMatrix4 ar_scaleMatrix(float s) {
  return ar_scaleMatrix(s, s, s);
}

// The axis need not have unit length, since its magnitude is divided out. One shorter than about
// 0.001 has no usable direction and is replaced by the x axis.
arMatrix4 ar_rotationMatrix(const arVector3& axis, float angle) {
  const arVector3 a = axis.magnitude2() < 1e-6f ? arVector3(1, 0, 0) : axis;
  const arQuaternion q(std::cos(angle / 2), a * (std::sin(angle / 2) / a.magnitude()));
  const arQuaternion qi = q.inverse();
  arMatrix4 m;
  // Column c of a rotation is the image of basis vector c, found as q * e * inverse(q). For a
  // quarter turn about z, e = (1, 0, 0) becomes (0, 1, 0) in column 0. The fourth row and column
  // stay as the identity set them.
  for (int c = 0; c < 3; ++c) {
    arVector3 e;
    e.v[c] = 1;
    const arVector3 image = (q * arQuaternion(0, e) * qi).pure;
    for (int r = 0; r < 3; ++r) m.v[4 * c + r] = image.v[r];
  }
  return m;
}

// Positive angles are counterclockwise seen from the axis tip: 'z' with a quarter turn takes x to
// y.
arMatrix4 ar_rotationMatrix(char axis, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  switch (axis) {
    case 'x':
      return arMatrix4(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1);
    case 'y':
      return arMatrix4(c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1);
    case 'z':
      return arMatrix4(c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    default:
      ar_log_error() << "ar_rotationMatrix: unknown axis '" << axis << "'.\n";
      return arMatrix4();
  }
}

arMatrix4 ar_rotationMatrix(arAxisName axis, float angle) {
  // Relies on the enum running 0, 1, 2 in step with the letters: AR_Z_AXIS gives 'x' + 2 = 'z'. A
  // value outside the enum reaches the error branch of the char version.
  return ar_rotationMatrix(static_cast<char>('x' + axis), angle);
}

arMatrix4 ar_transrotMatrix(const arVector3& position, const arQuaternion& orientation) {
  // Rotation acts first and translation second, so position ends up unrotated in v[12..14].
  return ar_translationMatrix(position) * arMatrix4(orientation);
}

arQuaternion ar_angleVectorToQuaternion(const arVector3& axis, float angle) {
  // Same replacement of a tiny axis as in ar_rotationMatrix, so both agree on the rotation. The
  // result has unit length, up to rounding.
  const arVector3 a = axis.magnitude2() < 1e-6f ? arVector3(1, 0, 0) : axis;
  return arQuaternion(std::cos(angle / 2), a * (std::sin(angle / 2) / a.magnitude()));
}

arVector3 ar_extractTranslation(const arMatrix4& m) {
  return arVector3(m.v[12], m.v[13], m.v[14]);
}

arMatrix4 ar_extractTranslationMatrix(const arMatrix4& m) {
  return ar_translationMatrix(m.v[12], m.v[13], m.v[14]);
}

static float columnLength(const arMatrix4& m, int c) {
  // Columns start every four floats; only the first three are read, leaving out the bottom row.
  return arVector3(m.v + 4 * c).magnitude();
}

// Lengths are not negative, so a mirroring shows up in ar_extractRotationMatrix instead:
// ar_scaleMatrix(-2, 1, 1) gives scale 2 here and a first column of (-1, 0, 0) there.
arMatrix4 ar_extractScaleMatrix(const arMatrix4& m) {
  return ar_scaleMatrix(columnLength(m, 0), columnLength(m, 1), columnLength(m, 2));
}

arMatrix4 ar_extractRotationMatrix(const arMatrix4& m) {
  arMatrix4 r;
  for (int c = 0; c < 3; ++c) {
    const float len = columnLength(m, c);
    // A column of length 0 stays zero rather than becoming NaN from 0 / 0; the result is then not
    // a rotation.
    for (int i = 0; i < 3; ++i) r.v[4 * c + i] = len == 0 ? 0 : m.v[4 * c + i] / len;
  }
  return r;
}

std::ostream& operator<<(std::ostream& os, const arVector2& a) {
  return os << "( " << a.v[0] << ", " << a.v[1] << " )";
}

std::ostream& operator<<(std::ostream& os, const arVector3& a) {
  return os << "( " << a.v[0] << ", " << a.v[1] << ", " << a.v[2] << " )";
}

std::ostream& operator<<(std::ostream& os, const arVector4& a) {
  return os << "( " << a.v[0] << ", " << a.v[1] << ", " << a.v[2] << ", " << a.v[3] << " )";
}

std::ostream& operator<<(std::ostream& os, const arQuaternion& q) {
  return os << "(" << q.real << " " << q.pure.v[0] << " " << q.pure.v[1] << " " << q.pure.v[2]
            << " )";
}

// Prints one row per line in reading order, not storage order; the translation is the last number
// of the first three lines.
std::ostream& operator<<(std::ostream& os, const arMatrix4& m) {
  for (int r = 0; r < 4; ++r)
    os << m.v[r] << " " << m.v[4 + r] << " " << m.v[8 + r] << " " << m.v[12 + r] << "\n";
  return os;
}

// A short or malformed text leaves the matrix as it was; the stream's state tells the caller.
std::istream& operator>>(std::istream& is, arMatrix4& m) {
  arMatrix4 read;
  // Numbers are taken row by row, the order in which the matrix operator<< writes them.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) is >> read.v[4 * c + r];
  if (is) m = read;
  return is;
}

// The log forms of the vectors separate components by spaces alone, where the std::ostream forms
// use commas.
arLogStream& operator<<(arLogStream& os, const arVector2& a) {
  return os << "( " << a.v[0] << " " << a.v[1] << " )";
}

arLogStream& operator<<(arLogStream& os, const arVector3& a) {
  return os << "( " << a.v[0] << " " << a.v[1] << " " << a.v[2] << " )";
}

arLogStream& operator<<(arLogStream& os, const arVector4& a) {
  return os << "( " << a.v[0] << " " << a.v[1] << " " << a.v[2] << " " << a.v[3] << " )";
}

arLogStream& operator<<(arLogStream& os, const arQuaternion& q) {
  return os << "(" << q.real << " " << q.pure.v[0] << " " << q.pure.v[1] << " " << q.pure.v[2]
            << " )";
}

// Same row-by-row layout as the std::ostream form.
arLogStream& operator<<(arLogStream& os, const arMatrix4& m) {
  for (int r = 0; r < 4; ++r)
    os << m.v[r] << " " << m.v[4 + r] << " " << m.v[8 + r] << " " << m.v[12 + r] << "\n";
  return os;
}
