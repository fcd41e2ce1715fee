// Value types of the framework's 3-D math: float vectors, the column-major 4x4 matrix and the
// scalar-first quaternion, with the builders and extractors of the common matrices. Matrices travel
// in records as their 16 floats in storage order, so the layout here is part of the wire format.
#ifndef AR_MATH_H
#define AR_MATH_H

#include <cmath>
#include <iosfwd>

class arLogStream;
class arMatrix4;
class arQuaternion;

enum arAxisName { AR_X_AXIS = 0, AR_Y_AXIS = 1, AR_Z_AXIS = 2 };

// Vectors are bare float arrays: arrays of them are copied to and from float arrays directly.
class arVector2 {
 public:
  float v[2];

  arVector2() : v{0, 0} {}
  arVector2(float x, float y) : v{x, y} {}
  explicit arVector2(const float* p) : v{p[0], p[1]} {}

  void set(float x, float y) {
    v[0] = x;
    v[1] = y;
  }
  void set(const float* p) { set(p[0], p[1]); }
  void get(float* p) const {
    p[0] = v[0];
    p[1] = v[1];
  }
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }

  arVector2& operator+=(const arVector2& a) {
    v[0] += a.v[0];
    v[1] += a.v[1];
    return *this;
  }
  arVector2& operator-=(const arVector2& a) {
    v[0] -= a.v[0];
    v[1] -= a.v[1];
    return *this;
  }
  arVector2& operator*=(float s) {
    v[0] *= s;
    v[1] *= s;
    return *this;
  }
  arVector2& operator/=(float s) {
    if (s == 0) return *this = arVector2();
    v[0] /= s;
    v[1] /= s;
    return *this;
  }
  bool operator==(const arVector2& a) const { return v[0] == a.v[0] && v[1] == a.v[1]; }
  bool operator!=(const arVector2& a) const { return !(*this == a); }

  float magnitude2() const { return v[0] * v[0] + v[1] * v[1]; }
  float magnitude() const { return std::sqrt(magnitude2()); }
  float dot(const arVector2& a) const { return v[0] * a.v[0] + v[1] * a.v[1]; }
  // A zero vector has no direction; it normalises to zero, silently.
  arVector2 normalize() const {
    const float m = magnitude();
    return m > 0 ? arVector2(v[0] / m, v[1] / m) : arVector2();
  }
};

class arVector3 {
 public:
  float v[3];

  arVector3() : v{0, 0, 0} {}
  arVector3(float x, float y, float z) : v{x, y, z} {}
  explicit arVector3(const float* p) : v{p[0], p[1], p[2]} {}

  void set(float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
  }
  void set(const float* p) { set(p[0], p[1], p[2]); }
  void get(float* p) const {
    p[0] = v[0];
    p[1] = v[1];
    p[2] = v[2];
  }
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }

  arVector3& operator+=(const arVector3& a) {
    v[0] += a.v[0];
    v[1] += a.v[1];
    v[2] += a.v[2];
    return *this;
  }
  arVector3& operator-=(const arVector3& a) {
    v[0] -= a.v[0];
    v[1] -= a.v[1];
    v[2] -= a.v[2];
    return *this;
  }
  arVector3& operator*=(float s) {
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
    return *this;
  }
  arVector3& operator/=(float s) {
    if (s == 0) return *this = arVector3();
    v[0] /= s;
    v[1] /= s;
    v[2] /= s;
    return *this;
  }
  bool operator==(const arVector3& a) const {
    return v[0] == a.v[0] && v[1] == a.v[1] && v[2] == a.v[2];
  }
  bool operator!=(const arVector3& a) const { return !(*this == a); }

  float magnitude2() const { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
  float magnitude() const { return std::sqrt(magnitude2()); }
  float dot(const arVector3& a) const { return v[0] * a.v[0] + v[1] * a.v[1] + v[2] * a.v[2]; }
  // Writes "arVector3 error: cannot normalize zero." to stderr and returns zero for a zero vector.
  arVector3 normalize() const;
  bool zero() const { return v[0] == 0 && v[1] == 0 && v[2] == 0; }
  // Rounds each component to the nearest integer (halves away from zero).
  arVector3& round() {
    for (float& c : v) c = std::round(c);
    return *this;
  }
};

class arVector4 {
 public:
  float v[4];

  arVector4() : v{0, 0, 0, 0} {}
  arVector4(float x, float y, float z, float w) : v{x, y, z, w} {}
  explicit arVector4(const float* p) : v{p[0], p[1], p[2], p[3]} {}
  arVector4(const arVector3& a, float w) : v{a.v[0], a.v[1], a.v[2], w} {}

  void set(float x, float y, float z, float w) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
  }
  void set(const float* p) { set(p[0], p[1], p[2], p[3]); }
  void get(float* p) const {
    p[0] = v[0];
    p[1] = v[1];
    p[2] = v[2];
    p[3] = v[3];
  }
  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }

  bool operator==(const arVector4& a) const {
    return v[0] == a.v[0] && v[1] == a.v[1] && v[2] == a.v[2] && v[3] == a.v[3];
  }
  bool operator!=(const arVector4& a) const { return !(*this == a); }

  float magnitude2() const { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]; }
  float magnitude() const { return std::sqrt(magnitude2()); }
  float dot(const arVector4& a) const {
    return v[0] * a.v[0] + v[1] * a.v[1] + v[2] * a.v[2] + v[3] * a.v[3];
  }
  // A zero vector normalises to zero, silently.
  arVector4 normalize() const {
    const float m = magnitude();
    return m > 0 ? arVector4(v[0] / m, v[1] / m, v[2] / m, v[3] / m) : arVector4();
  }
  arVector4& round() {
    for (float& c : v) c = std::round(c);
    return *this;
  }
  // Element (r, c) of the result is this[r] * other[c].
  arMatrix4 outerProduct(const arVector4& other) const;
};

// Column-major: row r, column c is v[4c + r]; an affine matrix keeps its translation in v[12..14].
class arMatrix4 {
 public:
  float v[16];

  arMatrix4();                         // identity
  explicit arMatrix4(const float* p);  // 16 floats in storage order
  // Arguments in reading order: the first four are row 0.
  arMatrix4(float a00, float a01, float a02, float a03, float a10, float a11, float a12, float a13,
            float a20, float a21, float a22, float a23, float a30, float a31, float a32, float a33);

  float& operator[](int i) { return v[i]; }
  const float& operator[](int i) const { return v[i]; }
  bool operator==(const arMatrix4& a) const;
  bool operator!=(const arMatrix4& a) const { return !(*this == a); }

  // Gauss-Jordan without partial pivoting; a singular matrix gives the all-zero matrix.
  arMatrix4 inverse() const;
  arMatrix4 operator!() const { return inverse(); }
  arMatrix4 transpose() const;
  // Rotation quaternion of the upper-left 3x3 part.
  operator arQuaternion() const;
};

class arQuaternion {
 public:
  float real;
  arVector3 pure;

  arQuaternion() : real(1), pure() {}
  arQuaternion(float r, float x, float y, float z) : real(r), pure(x, y, z) {}
  arQuaternion(float r, const arVector3& p) : real(r), pure(p) {}
  explicit arQuaternion(const float* p) : real(p[0]), pure(p + 1) {}

  float magnitude2() const { return real * real + pure.magnitude2(); }
  float magnitude() const { return std::sqrt(magnitude2()); }
  float dot(const arQuaternion& q) const { return real * q.real + pure.dot(q.pure); }
  arQuaternion conjugate() const { return arQuaternion(real, -pure.v[0], -pure.v[1], -pure.v[2]); }
  arQuaternion normalize() const;  // zero stays zero
  arQuaternion inverse() const;    // (0, (0, 0, 0)) when magnitude2 is below 1e-6
  // Rotation matrix, without normalising first.
  operator arMatrix4() const;
};

// Free vector operators. A quotient by exactly 0 gives the zero vector, silently.
inline arVector2 operator+(const arVector2& a, const arVector2& b) {
  return arVector2(a.v[0] + b.v[0], a.v[1] + b.v[1]);
}
inline arVector2 operator-(const arVector2& a, const arVector2& b) {
  return arVector2(a.v[0] - b.v[0], a.v[1] - b.v[1]);
}
inline arVector2 operator-(const arVector2& a) {
  return arVector2(-a.v[0], -a.v[1]);
}
inline arVector2 operator*(const arVector2& a, float s) {
  return arVector2(a.v[0] * s, a.v[1] * s);
}
inline arVector2 operator*(float s, const arVector2& a) {
  return a * s;
}
inline arVector2 operator/(const arVector2& a, float s) {
  return s == 0 ? arVector2() : arVector2(a.v[0] / s, a.v[1] / s);
}
// Dot product.
inline float operator%(const arVector2& a, const arVector2& b) {
  return a.dot(b);
}

inline arVector3 operator+(const arVector3& a, const arVector3& b) {
  return arVector3(a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]);
}
inline arVector3 operator-(const arVector3& a, const arVector3& b) {
  return arVector3(a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]);
}
inline arVector3 operator-(const arVector3& a) {
  return arVector3(-a.v[0], -a.v[1], -a.v[2]);
}
inline arVector3 operator*(const arVector3& a, float s) {
  return arVector3(a.v[0] * s, a.v[1] * s, a.v[2] * s);
}
inline arVector3 operator*(float s, const arVector3& a) {
  return a * s;
}
inline arVector3 operator/(const arVector3& a, float s) {
  return s == 0 ? arVector3() : arVector3(a.v[0] / s, a.v[1] / s, a.v[2] / s);
}
// Dot product.
inline float operator%(const arVector3& a, const arVector3& b) {
  return a.dot(b);
}
// Cross product.
inline arVector3 operator*(const arVector3& a, const arVector3& b) {
  return arVector3(a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
                   a.v[0] * b.v[1] - a.v[1] * b.v[0]);
}

inline arVector4 operator+(const arVector4& a, const arVector4& b) {
  return arVector4(a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]);
}
inline arVector4 operator-(const arVector4& a, const arVector4& b) {
  return arVector4(a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]);
}
inline arVector4 operator-(const arVector4& a) {
  return arVector4(-a.v[0], -a.v[1], -a.v[2], -a.v[3]);
}
inline arVector4 operator*(const arVector4& a, float s) {
  return arVector4(a.v[0] * s, a.v[1] * s, a.v[2] * s, a.v[3] * s);
}
inline arVector4 operator*(float s, const arVector4& a) {
  return a * s;
}
inline arVector4 operator/(const arVector4& a, float s) {
  return s == 0 ? arVector4() : arVector4(a.v[0] / s, a.v[1] / s, a.v[2] / s, a.v[3] / s);
}
// Dot product.
inline float operator%(const arVector4& a, const arVector4& b) {
  return a.dot(b);
}

arMatrix4 operator*(const arMatrix4& a, const arMatrix4& b);
// The vector is a point (w = 1); the result is divided by the fourth sum. A fourth sum of 0 (a
// point on a projection's eye plane) has no finite image and gives the zero vector.
arVector3 operator*(const arMatrix4& m, const arVector3& p);

// Hamilton product.
inline arQuaternion operator*(const arQuaternion& a, const arQuaternion& b) {
  return arQuaternion(a.real * b.real - a.pure.dot(b.pure),
                      a.real * b.pure + b.real * a.pure + a.pure * b.pure);
}
inline arQuaternion operator/(const arQuaternion& q, float s) {
  return s == 0 ? arQuaternion(0, 0, 0, 0)
                : arQuaternion(q.real / s, q.pure.v[0] / s, q.pure.v[1] / s, q.pure.v[2] / s);
}

// Builders and extractors. Angles are in radians.
arMatrix4 ar_identityMatrix();
arMatrix4 ar_translationMatrix(float x, float y, float z);
arMatrix4 ar_translationMatrix(const arVector3& t);
arMatrix4 ar_scaleMatrix(float x, float y, float z);
arMatrix4 ar_scaleMatrix(const arVector3& s);
arMatrix4 ar_scaleMatrix(float s);
arMatrix4 ar_rotationMatrix(const arVector3& axis, float angle);
// 'x', 'y' or 'z' (lower case); any other character logs an error and gives the identity.
arMatrix4 ar_rotationMatrix(char axis, float angle);
arMatrix4 ar_rotationMatrix(arAxisName axis, float angle);
arMatrix4 ar_transrotMatrix(const arVector3& position, const arQuaternion& orientation);
arQuaternion ar_angleVectorToQuaternion(const arVector3& axis, float angle);
arVector3 ar_extractTranslation(const arMatrix4& m);
arMatrix4 ar_extractTranslationMatrix(const arMatrix4& m);
arMatrix4 ar_extractScaleMatrix(const arMatrix4& m);
arMatrix4 ar_extractRotationMatrix(const arMatrix4& m);

// Texts written here appear in log and file output; their exact form is relied on.
std::ostream& operator<<(std::ostream& os, const arVector2& a);
std::ostream& operator<<(std::ostream& os, const arVector3& a);
std::ostream& operator<<(std::ostream& os, const arVector4& a);
std::ostream& operator<<(std::ostream& os, const arQuaternion& q);
std::ostream& operator<<(std::ostream& os, const arMatrix4& m);
std::istream& operator>>(std::istream& is, arMatrix4& m);
arLogStream& operator<<(arLogStream& os, const arVector2& a);
arLogStream& operator<<(arLogStream& os, const arVector3& a);
arLogStream& operator<<(arLogStream& os, const arVector4& a);
arLogStream& operator<<(arLogStream& os, const arQuaternion& q);
arLogStream& operator<<(arLogStream& os, const arMatrix4& m);

#endif
