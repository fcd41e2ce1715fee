// Euler angles, reflections, intersections, screen projection and view matrices, and the
// shuffled minimal-standard random generator shared by the whole process.
#include "arMathUtilities.h"

#include <algorithm>
#include <mutex>

#include "arLogStream.h"

namespace {
// Computes rotations, reflections, intersections, projections and view matrices with closed
// formulas on column-major matrices, and answers several kinds of degenerate input with a neutral
// value such as the identity, -1 or the unchanged argument. arEulerAngles holds an axis order that
// decides which axes toMatrix multiplies and extract reads back. Both frustum functions reduce the
// screen to edges on the near plane and share perspective(). Only the random functions keep state:
// a table under a mutex, advanced through a seed that the caller stores between calls. Between two
// vectors, operator * is the cross product.
float clampCosine(float c) {
  return std::max(-1.0f, std::min(1.0f, c));
}

// Element (r, c) of a column-major matrix.
float at(const arMatrix4& m, int r, int c) {
  return m.v[4 * c + r];
}
}  // namespace

arEulerAngles::arEulerAngles(arAxisOrder order, const arVector3& angles)
    : _angles(angles), _initialAxis(AR_X_AXIS), _parityEven(false) {
  setOrder(order);
}

void arEulerAngles::setOrder(arAxisOrder order) {
  const int o = static_cast<int>(order);
  // The higher axis bit is tested first. AR_ZXY is 33: bit 5 selects z and bit 0 makes the order
  // even.
  _initialAxis = (o & 32) ? AR_Z_AXIS : (o & 16) ? AR_Y_AXIS : AR_X_AXIS;
  _parityEven = (o & 1) != 0;
}

arAxisOrder arEulerAngles::getOrder() const {
  const int first = _initialAxis == AR_Y_AXIS ? 16 : _initialAxis == AR_Z_AXIS ? 32 : 0;
  return static_cast<arAxisOrder>(first + (_parityEven ? 1 : 0));
}

void arEulerAngles::angleOrder(arAxisName& first, arAxisName& second, arAxisName& third) const {
  const int i = _initialAxis;
  first = _initialAxis;
  // Even orders step forward cyclically through x, y, z and odd ones backward, adding 2 modulo 3
  // being the same as subtracting 1. For AR_ZXY, z is 2, so (2 + 1) % 3 = 0 gives x and (2 + 2) %
  // 3 = 1 gives y.
  second = static_cast<arAxisName>((i + (_parityEven ? 1 : 2)) % 3);
  third = static_cast<arAxisName>((i + (_parityEven ? 2 : 1)) % 3);
}

arMatrix4 arEulerAngles::toMatrix() const {
  arAxisName f, s, t;
  angleOrder(f, s, t);
  return ar_rotationMatrix(f, _angles.v[0]) * ar_rotationMatrix(s, _angles.v[1]) *
         ar_rotationMatrix(t, _angles.v[2]);
}

// Peels off the factors of toMatrix one by one from the inverse, where they stand in reverse order
// with negated angles. The stored angles are overwritten. The middle angle always lands in -pi/2
// to pi/2, so the angles may differ from those the matrix was built with while the rotation is the
// same.
arVector3 arEulerAngles::extract(const arMatrix4& m) {
  arAxisName f, s, t;
  angleOrder(f, s, t);
  const arMatrix4 v = m.inverse();
  // The third rotation leaves row t of the inverse alone, so these two entries depend on the first
  // two angles only, and their ratio on the first.
  const float a0 = std::atan2(at(v, t, s), at(v, t, t));
  arVector3 axis;
  axis.v[f] = _parityEven ? -1.0f : 1.0f;
  // Cancels the first rotation. With the middle angle at a right angle a0 is arbitrary, but a2 is
  // read from w, after this step, and makes up for it.
  const arMatrix4 w = v * ar_rotationMatrix(axis, a0);
  const float c = std::sqrt(at(w, s, f) * at(w, s, f) + at(w, f, f) * at(w, f, f));
  const float a1 = std::atan2(-at(w, t, f), c);
  const float a2 = std::atan2(-at(w, f, s), at(w, s, s));
  _angles = _parityEven ? arVector3(-a0, -a1, -a2) : arVector3(a0, a1, a2);
  return _angles;
}

arVector3 ar_extractEulerAngles(const arMatrix4& m, arAxisOrder order) {
  arEulerAngles e(order);
  return e.extract(m);
}

float ar_angleBetween(const arVector3& a, const arVector3& b) {
  const float la = a.magnitude(), lb = b.magnitude();
  // Written as !(x > 0) so that a NaN length ends here too.
  if (!(la > 0) || !(lb > 0)) return 0;
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
  return std::acos(clampCosine((a / la).dot(b / lb)));
}

arVector3 ar_reflect(const arVector3& v, const arVector3& n) {
  const float nn = n.dot(n);
  if (nn < 1e-6f) return v;
  // Dividing by nn admits normals of any length: v = (1, -1, 0) and n = (0, 2, 0) give a factor of
  // 2 * -2 / 4 = -1 and the result (1, 1, 0).
  return v - (2 * v.dot(n) / nn) * n;
}

arMatrix4 ar_mirrorMatrix(const arVector3& planePoint, const arVector3& planeNormal) {
  const arVector4 n(planeNormal, 0);
  const arVector4 p(2 * planeNormal, -2 * planeNormal.dot(planePoint));
  const arMatrix4 np = n.outerProduct(p);
  arMatrix4 m;
  // Identity minus n times p transposed, so m must start as the identity. For the plane y = 1 with
  // normal (0, 1, 0), y becomes y - (2y - 2), and 3 maps to -1.
  for (int i = 0; i < 16; ++i) m.v[i] -= np.v[i];
  return m;
}

arMatrix4 ar_castShadowMatrix(const arMatrix4& objectMatrix, const arVector4& light,
                              const arVector3& planePoint, const arVector3& planeNormal) {
  const arMatrix4 v = objectMatrix.inverse();
  const arVector4 l(v * arVector3(light.v), light.v[3]);
  const arVector3 p = v * planePoint;
  const arVector3 n = ar_extractRotationMatrix(v) * planeNormal;
  // Plane equation in object space: e.dot(x) is 0 for points x on the plane. The matrix below is d
  // * I - l * e^T, which only scales such points by d. With the plane y = 0 and a light at (0, 10,
  // 0, 1), the point (1, 5, 0) becomes (10, 0, 0, 5), that is (2, 0, 0).
  const arVector4 e(n, -n.dot(p));
  const float d = e.dot(l);
  const arMatrix4 le = l.outerProduct(e);
  arMatrix4 m;
  for (int i = 0; i < 16; ++i) m.v[i] = -le.v[i];
  for (int i = 0; i < 4; ++i) m.v[5 * i] += d;
  return m;
}

float ar_intersectRayTriangle(const arVector3& rayOrigin, const arVector3& rayDirection,
                              const arVector3& corner1, const arVector3& corner2,
                              const arVector3& corner3) {
  const arVector3 e1 = corner2 - corner1, e2 = corner3 - corner1;
  const arVector3 n = e1 * e2;
  // The length of n is twice the triangle's area, so slivers and very small triangles count as
  // misses too.
  if (n.magnitude2() < 1e-6f) return -1;
  const arVector3 d = rayDirection.normalize();
  const float den = d.dot(n);
  if (std::fabs(den) < 1e-6f) return -1;
  // d has unit length, so r is the distance itself. The sign of n cancels, so both faces can be
  // hit.
  const float r = -n.dot(rayOrigin - corner1) / den;
  if (r < 0) return -1;
  const arVector3 w = rayOrigin + r * d - corner1;
  const float uu = e1.dot(e1), uv = e1.dot(e2), vv = e2.dot(e2);
  const float wu = w.dot(e1), wv = w.dot(e2);
  const float D = uv * uv - uu * vv;
  if (std::fabs(D) < 1e-6f) return -1;
  // Solves w = s * e1 + q * e2; the hit is inside when s and q are not negative and their sum is
  // at most 1, edges included. With unit legs along x and y and w = (0.25, 0.5, 0), D is -1, s
  // 0.25 and q 0.5.
  const float s = (uv * wv - vv * wu) / D;
  if (s < 0 || s > 1) return -1;
  const float q = (uv * wu - uu * wv) / D;
  if (q < 0 || s + q > 1) return -1;
  return (r * d).magnitude();
}

bool ar_intersectLinePlane(const arVector3& linePoint, const arVector3& lineDirection,
                           const arVector3& planePoint, const arVector3& planeNormal, float& t) {
  const float den = planeNormal.dot(lineDirection);
  if (std::fabs(den) < 1e-10f) return false;
  // t counts lengths of lineDirection and may be negative. From the origin along (0, 0, 2), the
  // plane z = 6 is at t = 3.
  t = planeNormal.dot(planePoint - linePoint) / den;
  return true;
}

arVector3 ar_projectPointToLine(const arVector3& linePoint, const arVector3& lineDirection,
                                const arVector3& p, float threshold) {
  const arVector3 w = p - linePoint;
  const arVector3 n = w * lineDirection;
  if (n.magnitude2() < threshold * threshold) return p;
  // m is the unit perpendicular from the line towards or away from p; removing that part of w
  // leaves p's foot on the line.
  const arVector3 m = (lineDirection * n.normalize()).normalize();
  return p - w.dot(m) * m;
}

arMatrix4 ar_rotateVectorToVector(const arVector3& a, const arVector3& b) {
  const float la = a.magnitude(), lb = b.magnitude();
  if (!(la > 0) || !(lb > 0)) {
    ar_log_error() << "ar_rotateVectorToVector: zero input.\n";
    return arMatrix4();
  }
  const arVector3 c = a * b;
  const float lc = c.magnitude();
  if (lc >= 1e-6f) {
    const float angle = std::acos(clampCosine((a / la).dot(b / lb)));
    return ar_rotationMatrix(c / lc, angle);
  }
  // Parallel vectors have no usable cross product as an axis. Opposite ones get a scale by -1,
  // which reverses a but also every other direction.
  return a.dot(b) >= 0 ? arMatrix4() : ar_scaleMatrix(-1);
}

arVector3 ar_tileScreenOffset(const arVector3& screenNormal, const arVector3& screenUp, float width,
                              float height, float xTile, int xTiles, float yTile, int yTiles) {
  if (xTiles == 0 || yTiles == 0 || screenNormal.magnitude2() < 1e-6f ||
      screenUp.magnitude2() < 1e-6f)
    return arVector3();
  const arVector3 n = screenNormal.normalize(), u = screenUp.normalize();
  // right follows from a normal pointing away from the viewer: (0, 0, -1) and up (0, 1, 0) give
  // (1, 0, 0). It is not normalised again, so screenUp must be perpendicular to the normal for
  // full-length offsets.
  const arVector3 right = n * u, up = right * n;
  const float tileWidth = width / xTiles, tileHeight = height / yTiles;
  // Starts at the left edge and goes to the centre of the tile: width 4 in 2 tiles gives -2 + 1 =
  // -1 for tile 0 and 1 for tile 1.
  const float x = -0.5f * width + 0.5f * tileWidth + xTile * tileWidth;
  const float y = -0.5f * height + 0.5f * tileHeight + yTile * tileHeight;
  return x * right + y * up;
}

namespace {
arMatrix4 perspective(float left, float right, float bottom, float top, float nearClip,
                      float farClip) {
  if (right == left || top == bottom || nearClip == farClip) return arMatrix4();
  const float n = nearClip, f = farClip;
  return arMatrix4(2 * n / (right - left), 0, (right + left) / (right - left), 0,  //
                   0, 2 * n / (top - bottom), (top + bottom) / (top - bottom), 0,  //
                   0, 0, (n + f) / (n - f), 2 * f * n / (n - f),                   //
                   0, 0, -1, 0);
}
}  // namespace

arMatrix4 ar_frustumMatrix(const arVector3& screenCenter, const arVector3& screenNormal,
                           const arVector3& screenUp, float halfWidth, float halfHeight,
                           float nearClip, float farClip, const arVector3& eyePosition) {
  if (screenNormal.magnitude2() < 1e-6f || screenUp.magnitude2() < 1e-6f) return arMatrix4();
  const arVector3 n = screenNormal.normalize(), u = screenUp.normalize();
  const arVector3 r = n * u, up = r * n;
  const arVector3 R = screenCenter + halfWidth * r, L = screenCenter - halfWidth * r;
  const arVector3 T = screenCenter + halfHeight * up, B = screenCenter - halfHeight * up;
  const float dist = (screenCenter - eyePosition).dot(n);
  if (dist == 0) return arMatrix4();
  // Similar triangles shrink the screen's edges, measured from the eye, to the near plane. With
  // dist 2, nearClip 0.1 and halfWidth 1, an eye 0.5 right of centre gets -0.075 and 0.025. The
  // view matrix must put the eye at the origin to match.
  const float k = nearClip / dist;
  return perspective((L - eyePosition).dot(r) * k, (R - eyePosition).dot(r) * k,
                     (B - eyePosition).dot(up) * k, (T - eyePosition).dot(up) * k, nearClip,
                     dist + farClip);
}

arMatrix4 ar_frustumMatrix(float screenDist, float halfWidth, float halfHeight, float nearClip,
                           float farClip, const arVector3& eyePosition) {
  const float dist = screenDist + eyePosition.v[2];
  if (dist == 0) return arMatrix4();
  const float k = nearClip / dist;
  return perspective(k * (-halfWidth - eyePosition.v[0]), k * (halfWidth - eyePosition.v[0]),
                     k * (-halfHeight - eyePosition.v[1]), k * (halfHeight - eyePosition.v[1]),
                     nearClip, dist + farClip);
}

arMatrix4 ar_lookatMatrix(const arVector3& eye, const arVector3& center, const arVector3& up) {
  if ((eye - center).magnitude2() < 1e-6f) {
    ar_log_error() << "ar_lookatMatrix myopically degenerate.\n";
    return arMatrix4();
  }
  const arVector3 z = (eye - center).normalize();
  // Removes the part of up along z, so up need not be perpendicular to the view, but it must not
  // be parallel to it, or nothing is left to normalise.
  const arVector3 u = (up - up.dot(z) * z).normalize();
  const arVector3 x = u * z;
  // The camera axes are the rows, which turns world into eye coordinates; the translation on the
  // right acts first and moves the eye to the origin.
  const arMatrix4 r(x.v[0], x.v[1], x.v[2], 0, u.v[0], u.v[1], u.v[2], 0, z.v[0], z.v[1], z.v[2], 0,
                    0, 0, 0, 1);
  return r * ar_translationMatrix(-eye);
}

namespace {
constexpr long kRandA = 16807;
constexpr long kRandM = 2147483647;
constexpr long kRandQ = 127773;
constexpr long kRandR = 2836;
constexpr int kRandTable = 32;
// Equals 67108864, so dividing a value below kRandM by it gives a table index from 0 to 31.
constexpr long kRandDiv = 1 + (kRandM - 1) / kRandTable;

// The shuffle table is one per process, as every caller expects; the mutex only keeps concurrent
// callers from tearing it.
struct RandomState {
  std::mutex lock;
  long iy = 0;
  long iv[kRandTable] = {};
};

RandomState& randomState() {
  static RandomState state;
  return state;
}

long randStep(long seed) {
  // kRandQ and kRandR are quotient and remainder of kRandM / kRandA, which gives seed * kRandA
  // modulo kRandM without the large product. Seed 127774 gives k = 1 and 16807 - 2836 = 13971.
  // Zero would stay zero.
  const long k = seed / kRandQ;
  seed = kRandA * (seed - k * kRandQ) - kRandR * k;
  return seed < 0 ? seed + kRandM : seed;
}
}  // namespace

float ar_randUniformFloat(long* seed) {
  RandomState& st = randomState();
  std::lock_guard<std::mutex> guard(st.lock);
  long s = *seed;
  // A long here is wider than the generator's 31 bits; seeds beyond them would leave the table's
  // index range, so they are first reduced modulo the generator's modulus. A multiple of the
  // modulus itself, +-2147483647 included, steps to 0 for ever; it reduces to 0 and starts over.
  if (s >= kRandM || s <= -kRandM) s %= kRandM;
  // iy is 0 only before the first fill. A positive seed on that first call is replaced by 1; a
  // negative one is used with its sign dropped.
  if (s <= 0 || st.iy == 0) {
    s = -s < 1 ? 1 : -s;
    // Takes 40 steps: the first 8 only warm up the generator, the other 32 fill the table from the
    // top down.
    for (int j = kRandTable + 7; j >= 0; --j) {
      s = randStep(s);
      if (j < kRandTable) st.iv[j] = s;
    }
    st.iy = st.iv[0];
  }
  s = randStep(s);
  // The previous output picks the slot to hand out, and the new step refills it, which breaks up
  // the order of successive steps.
  const int j = static_cast<int>(st.iy / kRandDiv);
  st.iy = st.iv[j];
  st.iv[j] = s;
  *seed = s;
  // Values of iy near the modulus round to 1.0 as float; the cap keeps the result below 1, which
  // ar_randUniformInt needs to stay within hi.
  return std::min(static_cast<float>(st.iy) * 4.656613e-10f, 0.99999988f);
}

int ar_randUniformInt(long* seed, int lo, int hi) {
  const double u = ar_randUniformFloat(seed);
  // Both ends are included, and double keeps hi - lo from overflowing int. For 1 to 6, u = 0.5
  // gives floor(3) + 1 = 4.
  const double range = static_cast<double>(hi) - static_cast<double>(lo) + 1;
  return static_cast<int>(std::floor(u * range) + lo);
}

bool ar_isPowerOfTwo(int n) {
  // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4.
  return n > 0 && (n & (n - 1)) == 0;
}

namespace {
template <class V>
bool unpackFloats(const std::vector<V>& in, float** out, int width) {
  float* a = new float[in.size() * width];
  // width must equal the number of floats that get() writes, or elements would overlap or leave
  // gaps.
  for (size_t i = 0; i < in.size(); ++i) in[i].get(a + width * i);
  *out = a;
  return true;
}
}  // namespace

bool ar_unpackVector2Vector(const std::vector<arVector2>& in, float** out) {
  return unpackFloats(in, out, 2);
}

bool ar_unpackVector3Vector(const std::vector<arVector3>& in, float** out) {
  return unpackFloats(in, out, 3);
}

bool ar_unpackVector4Vector(const std::vector<arVector4>& in, float** out) {
  return unpackFloats(in, out, 4);
}

bool ar_unpackIntVector(const std::vector<int>& in, int** out) {
  int* a = new int[in.size()];
  std::copy(in.begin(), in.end(), a);
  *out = a;
  return true;
}
