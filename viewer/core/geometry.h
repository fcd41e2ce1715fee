// Small-vector, 4x4 matrix and quaternion arithmetic of the viewer core.
// Row-vector convention: p' = p M, translation in m[12..14]; the memory layout
// is OpenGL's, so a Matrix goes to and from GL unchanged. Angles are degrees.
#ifndef TOVKA_GEOMETRY_H
#define TOVKA_GEOMETRY_H

struct Point {
  float x[3];
};

struct Matrix {
  float m[16];
};

// (w, x, y, z): scalar part first.
struct Quat {
  float q[4];
};

extern const Matrix Tidentity;

// Vectors; dst may alias an input.
void vadd(Point* dst, const Point* a, const Point* b);
void vsub(Point* dst, const Point* a, const Point* b);
void vcross(Point* dst, const Point* a, const Point* b);
float vdot(const Point* a, const Point* b);
void vscale(Point* dst, float s, const Point* a);
void vsadd(Point* dst, const Point* a, float s, const Point* b);
void vcomb(Point* dst, float s, const Point* a, float t, const Point* b);
void vlerp(Point* dst, float t, const Point* a, const Point* b);
float vlength(const Point* a);
float vdist(const Point* a, const Point* b);
float vunit(Point* dst, const Point* a);
void vproj(Point* along, Point* perp, const Point* v, const Point* onto);
void vrotxy(Point* dst, const Point* a, const float cs[2]);
void vtfmvector(Point* dst, const Point* v, const Matrix* M);
void vtfmpoint(Point* dst, const Point* p, const Matrix* M);
void vuntfmvector(Point* dst, const Point* v, const Matrix* M);
void vgettranslation(Point* dst, const Matrix* M);
void vsettranslation(Matrix* M, const Point* p);

// Matrices; a product A B applies A first.
void mcopy(Matrix* dst, const Matrix* src);
void mmmul(Matrix* dst, const Matrix* A, const Matrix* B);
void mscaling(Matrix* dst, float sx, float sy, float sz);
void mtranslation(Matrix* dst, float x, float y, float z);
void mrotation(Matrix* dst, float degrees, char axis);
void rot2tfm(Matrix* dst, float degrees, const Point* axis);
void grotation(Matrix* dst, const Point* a, const Point* b);
void eucinv(Matrix* dst, const Matrix* src);
void mconjugate(Matrix* out, const Matrix* To2w, const Matrix* Tincr, const Matrix* Tf2w,
                const Matrix* Tw2f, const Point* cenw, const Point* cenf);
void mfrustum(Matrix* dst, float l, float r, float b, float t, float n, float f);
float tdist(const Matrix* A, const Matrix* B);

// Quaternions and position-plus-angles.
void quat2tfm(Matrix* dst, const Quat* q);
void tfm2quat(Quat* q, const Matrix* M);
float tfm2iquat(Point* v, const Matrix* M);
void iquat2tfm(Matrix* dst, const Point* v);
void rot2quat(Quat* q, float degrees, const Point* axis);
void rot2iquat(Point* v, float degrees, const Point* axis);
float qdot(const Quat* p, const Quat* q);
float qdist(const Quat* p, const Quat* q);
float iqdist(const Point* a, const Point* b);
void qcomb(Quat* dst, float s, const Quat* p, float t, const Quat* q);
void qnorm(Quat* dst, const Quat* q);
void quat_lerp(Quat* dst, float t, const Quat* p, const Quat* q);
void iquat_lerp(Point* dst, float t, const Point* a, const Point* b);
float tfm2xyzaer(Point* xyz, float aer[3], const Matrix* M);
void xyzaer2tfm(Matrix* dst, const Point* xyz, const float aer[3]);

#endif
