// The core's own geometry on Point, Matrix and Quat. Degenerate inputs give
// identities or zeros; only the quaternion conversions complain, on stderr.
#include "geometry.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Does vector, matrix and rotation arithmetic for row vectors: m[4 * row + col] holds an element,
// the translation sits in m[12..14], and in a product the left matrix acts first. Rotations
// convert between matrices, full quaternions (real part first), three-component quaternions whose
// real part is implied, and azimuth/elevation/roll angles. vunit, vproj and mmmul carry much of
// the rest, and they finish computing before they overwrite an input, which callers here rely on
// when they pass the same object as source and result.
const Matrix Tidentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

namespace {

const double kDeg = 0.017453292519943295;

void print_rows(const Matrix* M) {
  for (int i = 0; i < 4; i++)
    fprintf(stderr, "%12.8g %12.8g %12.8g %12.8g\n", M->m[4 * i], M->m[4 * i + 1], M->m[4 * i + 2],
            M->m[4 * i + 3]);
}

}  // namespace

void vadd(Point* dst, const Point* a, const Point* b) {
  for (int i = 0; i < 3; i++) dst->x[i] = a->x[i] + b->x[i];
}

void vsub(Point* dst, const Point* a, const Point* b) {
  for (int i = 0; i < 3; i++) dst->x[i] = a->x[i] - b->x[i];
}

// Built in r first because each component needs two others of the inputs, and dst may be a or b.
void vcross(Point* dst, const Point* a, const Point* b) {
  Point r;
  r.x[0] = a->x[1] * b->x[2] - a->x[2] * b->x[1];
  r.x[1] = a->x[2] * b->x[0] - a->x[0] * b->x[2];
  r.x[2] = a->x[0] * b->x[1] - a->x[1] * b->x[0];
  *dst = r;
}

float vdot(const Point* a, const Point* b) {
  return a->x[0] * b->x[0] + a->x[1] * b->x[1] + a->x[2] * b->x[2];
}

void vscale(Point* dst, float s, const Point* a) {
  for (int i = 0; i < 3; i++) dst->x[i] = s * a->x[i];
}

void vsadd(Point* dst, const Point* a, float s, const Point* b) {
  for (int i = 0; i < 3; i++) dst->x[i] = a->x[i] + s * b->x[i];
}

void vcomb(Point* dst, float s, const Point* a, float t, const Point* b) {
  for (int i = 0; i < 3; i++) dst->x[i] = s * a->x[i] + t * b->x[i];
}

// t = 0 gives a and t = 1 gives b; quat_lerp runs the other way.
void vlerp(Point* dst, float t, const Point* a, const Point* b) {
  for (int i = 0; i < 3; i++) dst->x[i] = (1 - t) * a->x[i] + t * b->x[i];
}

float vlength(const Point* a) {
  return sqrtf(vdot(a, a));
}

float vdist(const Point* a, const Point* b) {
  Point d;
  vsub(&d, a, b);
  return vlength(&d);
}

// Returns the length before scaling. Callers test it for 0, which marks a vector without direction
// and a zeroed dst.
float vunit(Point* dst, const Point* a) {
  float len = vlength(a);
  if (len == 0) {
    memset(dst, 0, sizeof(*dst));
    return 0;
  }
  vscale(dst, 1 / len, a);
  return len;
}

// Splits v into a part along onto and the rest. If onto is zero, all of v counts as perpendicular.
// Either output may be null.
void vproj(Point* along, Point* perp, const Point* v, const Point* onto) {
  float oo = vdot(onto, onto);
  Point a = {{0, 0, 0}};
  if (oo != 0) vscale(&a, vdot(v, onto) / oo, onto);
  Point p;
  vsub(&p, v, &a);
  if (along != nullptr) *along = a;
  if (perp != nullptr) *perp = p;
}

// cs holds cosine and sine, and the turn goes from x towards y: (1, 0) becomes (cs[0], cs[1]).
void vrotxy(Point* dst, const Point* a, const float cs[2]) {
  Point r;
  r.x[0] = cs[0] * a->x[0] - cs[1] * a->x[1];
  r.x[1] = cs[1] * a->x[0] + cs[0] * a->x[1];
  r.x[2] = a->x[2];
  *dst = r;
}

// Leaves out the translation row, as fits directions and differences; vtfmpoint adds it.
void vtfmvector(Point* dst, const Point* v, const Matrix* M) {
  Point r;
  for (int j = 0; j < 3; j++)
    r.x[j] = v->x[0] * M->m[j] + v->x[1] * M->m[4 + j] + v->x[2] * M->m[8 + j];
  *dst = r;
}

void vtfmpoint(Point* dst, const Point* p, const Matrix* M) {
  Point r;
  for (int j = 0; j < 3; j++)
    r.x[j] = p->x[0] * M->m[j] + p->x[1] * M->m[4 + j] + p->x[2] * M->m[8 + j] + M->m[12 + j];
  *dst = r;
}

// Multiplies by the transpose, which undoes vtfmvector only for a pure rotation: with a uniform
// scale of 2 the round trip comes back 4 times as long.
void vuntfmvector(Point* dst, const Point* v, const Matrix* M) {
  Point r;
  for (int i = 0; i < 3; i++)
    r.x[i] = M->m[4 * i] * v->x[0] + M->m[4 * i + 1] * v->x[1] + M->m[4 * i + 2] * v->x[2];
  *dst = r;
}

void vgettranslation(Point* dst, const Matrix* M) {
  for (int i = 0; i < 3; i++) dst->x[i] = M->m[12 + i];
}

void vsettranslation(Matrix* M, const Point* p) {
  for (int i = 0; i < 3; i++) M->m[12 + i] = p->x[i];
}

void mcopy(Matrix* dst, const Matrix* src) {
  memmove(dst, src, sizeof(Matrix));
}

// The temporary lets dst be A or B, as in mmmul(&r, &r, Tf2w) in mconjugate.
void mmmul(Matrix* dst, const Matrix* A, const Matrix* B) {
  Matrix r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += A->m[4 * i + k] * B->m[4 * k + j];
      r.m[4 * i + j] = s;
    }
  *dst = r;
}

void mscaling(Matrix* dst, float sx, float sy, float sz) {
  *dst = Tidentity;
  dst->m[0] = sx;
  dst->m[5] = sy;
  dst->m[10] = sz;
}

void mtranslation(Matrix* dst, float x, float y, float z) {
  *dst = Tidentity;
  dst->m[12] = x;
  dst->m[13] = y;
  dst->m[14] = z;
}

void mrotation(Matrix* dst, float degrees, char axis) {
  *dst = Tidentity;
  if (axis != 'x' && axis != 'y' && axis != 'z') return;
  double a = degrees * kDeg;
  float s = (float)sin(a), c = (float)cos(a);
  // f and g are the two axes that turn, f towards g: x gives 1 and 2, y gives 2 and 0, z gives 0
  // and 1. Other axis letters have already returned the identity.
  int f = (axis - 'w') % 3;
  int g = (axis - 'v') % 3;
  dst->m[5 * f] = c;
  dst->m[4 * f + g] = s;
  dst->m[4 * g + f] = -s;
  dst->m[5 * g] = c;
}

void rot2tfm(Matrix* dst, float degrees, const Point* axis) {
  *dst = Tidentity;
  if (degrees == 0 || axis == nullptr) return;
  Point u;
  if (vunit(&u, axis) == 0) return;
  double a = degrees * kDeg;
  float s = (float)sin(a), c = (float)cos(a);
  // The symmetric part of the axis-angle formula; the six lines below add the sine terms. Their
  // signs suit row vectors: 90 degrees about z gives m[1] = 1 and takes x to y.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) dst->m[4 * i + j] = (1 - c) * u.x[i] * u.x[j] + (i == j ? c : 0);
  dst->m[1] += s * u.x[2];
  dst->m[4] -= s * u.x[2];
  dst->m[8] += s * u.x[1];
  dst->m[2] -= s * u.x[1];
  dst->m[6] += s * u.x[0];
  dst->m[9] -= s * u.x[0];
}

// Finds the rotation that takes the direction of a to that of b by turning in the plane they span;
// the lengths don't matter.
void grotation(Matrix* dst, const Point* a, const Point* b) {
  *dst = Tidentity;
  Point A, B;
  if (vunit(&A, a) == 0 || vunit(&B, b) == 0) return;
  float c1 = vdot(&A, &B) - 1;
  Point perp, P;
  vproj(nullptr, &perp, &B, &A);
  if (vunit(&P, &perp) == 0) {
    // c1 is the cosine minus 1: near 0 for equal directions, where the identity stands, and near
    // -2 for opposite ones.
    if (c1 >= -1) return;  // parallel
    Point axis = {{0, 0, 0}};
    // Opposite directions fix no plane, so any perpendicular will do. x serves unless A lies close
    // to it, then y, which keeps the projection well away from zero.
    axis.x[fabsf(A.x[0]) < 0.7f ? 0 : 1] = 1;
    vproj(nullptr, &perp, &axis, &A);
    vunit(&P, &perp);
  }
  float s = vdot(&B, &P);
  // Applied to A this gives A + c1 * A + s * P, that is cosine * A + sine * P, which is B; vectors
  // perpendicular to both stay put.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      dst->m[4 * i + j] +=
          P.x[j] * (P.x[i] * c1 + A.x[i] * s) + A.x[j] * (A.x[i] * c1 - P.x[i] * s);
}

// Holds for a rotation with uniform scale and translation only: the inverse is then the transpose
// over the squared scale, read off the first row. Scale 2 with translation (4, 0, 0) gives scale
// 2/4 = 0.5 and translation -2.
void eucinv(Matrix* dst, const Matrix* src) {
  Matrix s = *src;
  float s2 = s.m[0] * s.m[0] + s.m[1] * s.m[1] + s.m[2] * s.m[2];
  if (s2 == 0)
    s2 = 1;  // a singular matrix has no inverse; give the transpose rather than infinities
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) dst->m[4 * i + j] = s.m[4 * j + i] / s2;
  dst->m[3] = dst->m[7] = dst->m[11] = 0;
  Point t, nt;
  vgettranslation(&t, &s);
  // The translation goes through the inverted linear part, so this has to come after the loop
  // above.
  vtfmvector(&nt, &t, dst);
  for (int i = 0; i < 3; i++) dst->m[12 + i] = -nt.x[i];
  dst->m[15] = 1;
}

// Applies Tincr, given in frame f, to an object: out = To2w * Tw2f * Tincr * Tf2w. One of the two
// frame matrices is enough, the other is derived; with neither, the increment acts in world space.
// A center given as cenf takes precedence over cenw.
void mconjugate(Matrix* out, const Matrix* To2w, const Matrix* Tincr, const Matrix* Tf2w,
                const Matrix* Tw2f, const Point* cenw, const Point* cenf) {
  Matrix f2w, w2f, incr = *Tincr;
  if (Tf2w != nullptr && Tw2f == nullptr) {
    f2w = *Tf2w;
    eucinv(&w2f, Tf2w);
    Tw2f = &w2f;
    Tf2w = &f2w;
  } else if (Tw2f != nullptr && Tf2w == nullptr) {
    w2f = *Tw2f;
    eucinv(&f2w, Tw2f);
    Tf2w = &f2w;
    Tw2f = &w2f;
  }
  Point cf;
  if (cenw != nullptr && cenf == nullptr) {
    if (Tw2f != nullptr)
      vtfmpoint(&cf, cenw, Tw2f);
    else
      cf = *cenw;
    cenf = &cf;
  }
  if (cenf != nullptr) {
    // Shifts the increment so that it turns about the center: c * R + (c - c * R) = c, so only
    // Tincr's own translation moves that point.
    Point moved;
    vtfmvector(&moved, cenf, &incr);
    for (int i = 0; i < 3; i++) incr.m[12 + i] += cenf->x[i] - moved.x[i];
  }
  Matrix r;
  if (Tf2w != nullptr) {
    mmmul(&r, Tw2f, &incr);
    mmmul(&r, &r, Tf2w);
    mmmul(out, To2w, &r);
  } else {
    mmmul(out, To2w, &incr);
  }
}

// The view looks down -z, and m[11] = -1 makes w equal to -z. After the division z = -n lands on
// -1 and z = -f on 1. Bounds that would divide by zero, or a zero n or f, give the identity.
void mfrustum(Matrix* dst, float l, float r, float b, float t, float n, float f) {
  if (r == l || t == b || f == n || n == 0 || f == 0) {
    *dst = Tidentity;
    return;
  }
  memset(dst, 0, sizeof(*dst));
  dst->m[0] = 2 * n / (r - l);
  dst->m[8] = (r + l) / (r - l);
  dst->m[5] = 2 * n / (t - b);
  dst->m[9] = (t + b) / (t - b);
  dst->m[10] = -(f + n) / (f - n);
  dst->m[11] = -1;
  dst->m[14] = -2 * f * n / (f - n);
}

float tdist(const Matrix* A, const Matrix* B) {
  float s = 0;
  // Stops before the last row, so translations do not count in the distance.
  for (int i = 0; i < 12; i++) {
    float d = A->m[i] - B->m[i];
    s += d * d;
  }
  return sqrtf(s);
}

void quat2tfm(Matrix* dst, const Quat* q) {
  *dst = Tidentity;
  float w = q->q[0], x = q->q[1], y = q->q[2], z = q->q[3];
  // Dividing by the squared length makes the quaternion's scale irrelevant: q, 2q and -q give the
  // same matrix.
  float e = w * w + x * x + y * y + z * z;
  if (e == 0) return;
  dst->m[0] = 1 - 2 * (y * y + z * z) / e;
  dst->m[5] = 1 - 2 * (x * x + z * z) / e;
  dst->m[10] = 1 - 2 * (x * x + y * y) / e;
  dst->m[1] = 2 * (x * y + w * z) / e;
  dst->m[4] = 2 * (x * y - w * z) / e;
  dst->m[2] = 2 * (x * z - w * y) / e;
  dst->m[8] = 2 * (x * z + w * y) / e;
  dst->m[6] = 2 * (y * z + w * x) / e;
  dst->m[9] = 2 * (y * z - w * x) / e;
}

// A uniform scale s in M cancels out: each v carries a factor sqrt(s), which the last loop divides
// away.
void tfm2quat(Quat* q, const Matrix* M) {
  const float* m = M->m;
  float s = sqrtf(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  // Written as a negation so that a NaN length also ends in the identity.
  if (!(s > 0)) {
    q->q[0] = 1;
    q->q[1] = q->q[2] = q->q[3] = 0;
    return;
  }
  // The entries are 4 * s times the squares of w, x, y and z. Their sum is 4 * s, so the largest
  // is at least s and r can't come near zero for a rotation.
  float g[4] = {s + m[0] + m[5] + m[10], s + m[0] - m[5] - m[10], s - m[0] + m[5] - m[10],
                s - m[0] - m[5] + m[10]};
  int best = 0;
  if (g[1] > g[0]) best = 1;
  if (g[2] > g[best]) best = 2;
  if (g[3] > g[best]) best = 3;
  float r = 2 * sqrtf(g[best]);
  float k = sqrtf(s);
  float v[4];
  switch (best) {
    case 0:
      // This case yields a negative real part and flips the other three with it, which is the same
      // rotation. Changing one sign alone would invert the rotation.
      v[0] = -(r / 4), v[1] = (m[9] - m[6]) / r, v[2] = (m[2] - m[8]) / r, v[3] = (m[4] - m[1]) / r;
      break;
    case 1:
      v[0] = (m[6] - m[9]) / r, v[1] = r / 4, v[2] = (m[1] + m[4]) / r, v[3] = (m[2] + m[8]) / r;
      break;
    case 2:
      v[0] = (m[8] - m[2]) / r, v[1] = (m[1] + m[4]) / r, v[2] = r / 4, v[3] = (m[6] + m[9]) / r;
      break;
    default:
      v[0] = (m[1] - m[4]) / r, v[1] = (m[2] + m[8]) / r, v[2] = (m[6] + m[9]) / r, v[3] = r / 4;
      break;
  }
  for (int i = 0; i < 4; i++) q->q[i] = v[i] / k;
}

// Stores the axis times the sine of the half angle and returns the cosine of the half angle, which
// is never negative.
float tfm2iquat(Point* v, const Matrix* M) {
  const float* m = M->m;
  float s = sqrtf(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  float tr = s > 0 ? (m[0] + m[5] + m[10]) / s : 3;
  if (tr < -1) tr = -1;
  if (tr > 3) tr = 3;
  // For an angle a the trace is 1 + 2 cos a, so 3 - tr is 4 sin^2(a/2): a trace of 1 means 90
  // degrees and gives 0.707. The clamps above keep rounding from making the root's argument
  // negative.
  float magnitude = sqrtf(3 - tr) / 2;
  Point r = {{m[6] - m[9], m[8] - m[2], m[1] - m[4]}};
  // Towards 180 degrees the differences in r fade to zero, so beyond about 129 degrees the axis
  // comes from the symmetric part, with k the cosine and m[0] = k + d * x^2.
  if (tr < -0.25f) {
    float k = (tr - 1) / 2, lim = 0.5f + k, d = 1 - k;
    // The largest squared component of a unit axis is at least 1/3 and d is above 1.6 here, so for
    // a rotation one of the three tests succeeds and the divisor is not small.
    if (m[0] > lim) {
      // The old r supplies the sign, which keeps the axis on the side that matches the direction
      // of turning.
      r.x[0] = copysignf(sqrtf((m[0] - k) / d), r.x[0]);
      r.x[1] = (m[1] + m[4]) / (2 * d * r.x[0]);
      r.x[2] = (m[2] + m[8]) / (2 * d * r.x[0]);
    } else if (m[5] > lim) {
      r.x[1] = copysignf(sqrtf((m[5] - k) / d), r.x[1]);
      r.x[0] = (m[1] + m[4]) / (2 * d * r.x[1]);
      r.x[2] = (m[6] + m[9]) / (2 * d * r.x[1]);
    } else if (m[10] > lim) {
      r.x[2] = copysignf(sqrtf((m[10] - k) / d), r.x[2]);
      r.x[0] = (m[2] + m[8]) / (2 * d * r.x[2]);
      r.x[1] = (m[6] + m[9]) / (2 * d * r.x[2]);
    } else {
      fprintf(stderr, "Hey, tfm2quat() got a non-rotation matrix!\n");
      fprintf(stderr, "Check this out:\n");
      print_rows(M);
    }
  }
  float L = vlength(&r);
  if (!isfinite(L)) fprintf(stderr, "Yikes, tfm2quat() yields NaN?\n");
  // No usable axis, as for the identity, gives a zero vector, which iquat2tfm turns back into the
  // identity.
  if (L == 0 || !isfinite(L))
    memset(v, 0, sizeof(*v));
  else
    vscale(v, magnitude / L, &r);
  return sqrtf(tr + 1) / 2;
}

void iquat2tfm(Matrix* dst, const Point* v) {
  *dst = Tidentity;
  float s = vlength(v);
  if (s == 0 || !isfinite(s)) return;
  Point u;
  vscale(&u, 1 / s, v);
  if (s > 1) {
    fprintf(stderr, "quat2tfm: Yikes, clamping quat to length 1 (was 1+%g)\n", s - 1);
    s = 1;
  }
  // With s the sine of the half angle, a is 1 minus the cosine of the full angle and b its sine.
  // The root is taken as positive, so v describes turns of up to 180 degrees.
  float w = sqrtf(1 - s * s), a = 2 * s * s, b = 2 * s * w;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) dst->m[4 * i + j] = a * u.x[i] * u.x[j] + (i == j ? 1 - a : 0);
  dst->m[1] += b * u.x[2];
  dst->m[4] -= b * u.x[2];
  dst->m[8] += b * u.x[1];
  dst->m[2] -= b * u.x[1];
  dst->m[6] += b * u.x[0];
  dst->m[9] -= b * u.x[0];
}

void rot2quat(Quat* q, float degrees, const Point* axis) {
  float len = axis != nullptr ? vlength(axis) : 0;
  if (len == 0 || degrees == 0) {
    q->q[0] = 1;
    q->q[1] = q->q[2] = q->q[3] = 0;
    return;
  }
  double h = degrees * 0.008726646259971648;
  // Dividing by len here spares normalizing the axis first. The factor above is pi/360, for half
  // the angle in radians.
  float s = (float)sin(h) / len;
  q->q[0] = (float)cos(h);
  for (int i = 0; i < 3; i++) q->q[1 + i] = s * axis->x[i];
}

// The real part is not returned, and iquat2tfm takes it as nonnegative, so an angle survives the
// round trip only between -180 and 180. A null or zero axis gives zero.
void rot2iquat(Point* v, float degrees, const Point* axis) {
  Point u = {{0, 0, 0}};
  if (axis != nullptr) vunit(&u, axis);
  vscale(v, (float)sin(degrees * 0.008726646259971648), &u);
}

float qdot(const Quat* p, const Quat* q) {
  return p->q[0] * q->q[0] + p->q[1] * q->q[1] + p->q[2] * q->q[2] + p->q[3] * q->q[3];
}

float qdist(const Quat* p, const Quat* q) {
  // q and -q are the same rotation, so the distance goes to whichever of them is nearer to p.
  float sign = qdot(p, q) < 0 ? 1 : -1;
  float s = 0;
  for (int i = 0; i < 4; i++) {
    float d = p->q[i] + sign * q->q[i];
    s += d * d;
  }
  return sqrtf(s);
}

float iqdist(const Point* a, const Point* b) {
  Point d, e;
  vsub(&d, a, b);
  vadd(&e, a, b);
  return fminf(vlength(&d), vlength(&e));
}

void qcomb(Quat* dst, float s, const Quat* p, float t, const Quat* q) {
  for (int i = 0; i < 4; i++) dst->q[i] = s * p->q[i] + t * q->q[i];
}

void qnorm(Quat* dst, const Quat* q) {
  float n = sqrtf(qdot(q, q));
  for (int i = 0; i < 4; i++) dst->q[i] = n > 0 ? q->q[i] / n : 0;
}

// t weighs p: t = 1 gives p and t = 0 gives q, up to sign.
void quat_lerp(Quat* dst, float t, const Quat* p, const Quat* q) {
  // With a negative dot product the weight of q changes sign, so the blend takes the shorter way
  // round.
  float t2 = qdot(p, q) < 0 ? t - 1 : 1 - t;
  Quat r;
  qcomb(&r, t, p, t2, q);
  qnorm(dst, &r);
}

// t = 0 gives a and t = 1 gives b, the reverse of quat_lerp. The real parts are restored from the
// unit length, blended too, and dropped again.
void iquat_lerp(Point* dst, float t, const Point* a, const Point* b) {
  float aa = vdot(a, a), bb = vdot(b, b);
  float wa = aa > 1 ? 0 : sqrtf(1 - aa);
  float wb = bb > 1 ? 0 : sqrtf(1 - bb);
  Point B = *b;
  if (vdot(a, b) < 0) {
    vscale(&B, -1, b);
    // The real part flips along with the vector; flipping only one of them would make it the
    // inverse rotation.
    wb = -wb;
  }
  float w = t * wb + (1 - t) * wa;
  Point V;
  vlerp(&V, t, a, &B);
  float n = 1 / sqrtf(w * w + vdot(&V, &V));
  if (!isfinite(n)) {
    fprintf(stderr, "Yeow!\n");
    memset(dst, 0, sizeof(*dst));
    return;
  }
  // The result must have a nonnegative real part, since that is what its readers assume, so a
  // negative w turns the whole quaternion round.
  vscale(dst, w < 0 ? -n : n, &V);
}

// Undoes xyzaer2tfm and returns the length of the z row, the scale. Angles are azimuth, elevation
// and roll in degrees, and either output may be null.
float tfm2xyzaer(Point* xyz, float aer[3], const Matrix* M) {
  const float* m = M->m;
  if (xyz != nullptr) vgettranslation(xyz, M);
  Point Z = {{m[8], m[9], m[10]}};
  float scale = vunit(&Z, &Z);
  if (aer != nullptr) {
    float y = -Z.x[1];
    // The elevation's sine is -Z.x[1]; its cosine is taken as positive, so elevation stays within
    // -90 to 90. Rounding past 1 gives 0 instead of NaN.
    float c = (y >= -1 && y <= 1) ? sqrtf(1 - y * y) : 0;
    aer[1] = (float)(atan2(y, c) / kDeg);
    if (c >= 0.001f) {
      aer[0] = (float)(atan2(m[8], m[10]) / kDeg);
      aer[2] = (float)(atan2(m[1], m[5]) / kDeg);
    } else {
      // Looking straight up or down, azimuth and roll turn about the same line and only their
      // difference or sum is known. All of it goes to azimuth: elevation 90 with azimuth 50 and
      // roll 20 comes back as 30 and 0.
      aer[0] = (float)(atan2(m[4], m[0]) * 57.29577951308232);
      if (aer[1] < 0) aer[0] = -aer[0];
      aer[2] = 0;
    }
  }
  return scale;
}

// Roll about z acts first, then elevation about x, then azimuth about y; tfm2xyzaer depends on
// this order. The translation is set last because the products overwrite dst.
void xyzaer2tfm(Matrix* dst, const Point* xyz, const float aer[3]) {
  *dst = Tidentity;
  if (aer != nullptr) {
    Matrix rz, rx, ry;
    mrotation(&rz, aer[2], 'z');
    mrotation(&rx, aer[1], 'x');
    mrotation(&ry, aer[0], 'y');
    mmmul(dst, &rz, &rx);
    mmmul(dst, dst, &ry);
  }
  if (xyz != nullptr) vsettranslation(dst, xyz);
}
