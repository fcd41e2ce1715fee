// Tangent frames per triangle corner. Triangles whose indices fall outside the points, and
// triangles whose texture coordinates are collinear, get zero frames.
#include "arBumpMap.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Must stay exactly three floats in x, y, z order: _computeFrames copies it into the float arrays
// with memcpy.
struct V3 {
  float x = 0, y = 0, z = 0;
};

// A zero, infinite or NaN length yields the zero vector, so degenerate input ends as a zero frame
// and not as NaNs.
V3 normalised(const V3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0 || !std::isfinite(length)) return V3();
  return V3{v.x / length, v.y / length, v.z / length};
}

V3 cross(const V3& a, const V3& b) {
  return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The caller owns the result and frees it with delete[]; null or empty input gives null.
float* copyOf(const float* values, int n) {
  if (!values || n <= 0) return nullptr;
  float* out = new float[size_t(n)];
  memcpy(out, values, sizeof(float) * size_t(n));
  return out;
}

}  // namespace

arBumpMap::arBumpMap() = default;

// Frame arrays are copied in depth, so each object frees its own. The point, index and texture
// coordinate pointers are not taken from rhs.
arBumpMap::arBumpMap(const arBumpMap& rhs)
    : arTexture(rhs), _numTBN(rhs._numTBN), _bumpHeight(rhs._bumpHeight) {
  if (_numTBN != 0) {
    // The arrays' own lengths, whatever _numTBN says.
    _tangents = copyOf(rhs._tangents, rhs._frameFloats[0]);
    _binormals = copyOf(rhs._binormals, rhs._frameFloats[1]);
    _normals = copyOf(rhs._normals, rhs._frameFloats[2]);
    _frameFloats[0] = _tangents ? rhs._frameFloats[0] : 0;
    _frameFloats[1] = _binormals ? rhs._frameFloats[1] : 0;
    _frameFloats[2] = _normals ? rhs._frameFloats[2] : 0;
  }
  _tbn[0] = _tangents;
  _tbn[1] = _binormals;
  _tbn[2] = _normals;
}

// Frees the frame arrays and whatever ownArrays handed over. Pointers given only to setPIT stay
// with the caller.
arBumpMap::~arBumpMap() {
  delete[] _tangents;
  delete[] _binormals;
  delete[] _normals;
  delete[] _ownedPoints;
  delete[] _ownedIndices;
  delete[] _ownedTexCoords;
}

// Hands over lifetime only; setPIT decides which arrays are read. The arrays must come from new[],
// and null is accepted.
void arBumpMap::ownArrays(float* points, int* indices, float* texCoords) {
  delete[] _ownedPoints;
  delete[] _ownedIndices;
  delete[] _ownedTexCoords;
  _ownedPoints = points;
  _ownedIndices = indices;
  _ownedTexCoords = texCoords;
}

// The arrays are kept by pointer, not copied, so they must outlive every later frame computation.
// An existing _numTBN is left as it is.
void arBumpMap::setPIT(int numPoints, int numIndices, float* points, int* indices,
                       float* texCoords) {
  _numPts = numPoints;
  _numInd = numIndices;
  _points = points;
  _indices = indices;
  _texCoords = texCoords;
  if (_numTBN == 0) _numTBN = indices ? numIndices : numPoints;
  _recomputeTBN = true;
}

// Takes ownership of values, which must come from new[]; setting the same pointer again does not
// free it. n counts vectors, so n = 12 records 36 floats. The array is marked for recomputation,
// so a later TBN() replaces it if points and texture coordinates are set.
void arBumpMap::_setFrameArray(int which, int n, float* values) {
  float** slot = which == 0 ? &_tangents : which == 1 ? &_binormals : &_normals;
  _numTBN = n;
  if (*slot != values) delete[] * slot;
  *slot = values;
  _frameFloats[which] = values && n > 0 ? 3 * n : 0;
  _tbn[which] = values;
  _recomputeTBN = true;
}

void arBumpMap::setTangents(int n, float* tangents) {
  _setFrameArray(0, n, tangents);
}
void arBumpMap::setBinormals(int n, float* binormals) {
  _setFrameArray(1, n, binormals);
}
void arBumpMap::setNormals(int n, float* normals) {
  _setFrameArray(2, n, normals);
}

void arBumpMap::setTBN(int n, float* tangents, float* binormals, float* normals) {
  setTangents(n, tangents);
  setBinormals(n, binormals);
  setNormals(n, normals);
  _computeFrames();
}

// n is only recorded: the array sizes follow from the number of triangles.
void arBumpMap::generateFrames(int n) {
  _numTBN = n;
  _computeFrames();
}

// Returns null until all three arrays exist, so the first frames must come from generateFrames or
// the setters. The pointers returned are invalid once frames are recomputed or an array is
// replaced.
float** arBumpMap::TBN() {
  if (!_tangents || !_binormals || !_normals) return nullptr;
  if (_recomputeTBN) _computeFrames();
  _tbn[0] = _tangents;
  _tbn[1] = _binormals;
  _tbn[2] = _normals;
  return _tbn;
}

bool arBumpMap::_loadIntoOpenGL() {
  _needsLoad = false;
  return true;
}

void arBumpMap::_computeFrames() {
  // Without this input the present arrays and the recompute flag stay as they are.
  if (!_texCoords || !_points) return;
  // An incomplete last triangle is dropped: 8 indices give 2 triangles.
  const int triangles = (_indices ? _numInd : _numPts) / 3;
  const int count = triangles > 0 ? triangles : 0;
  std::vector<V3> tangent(static_cast<size_t>(count)), binormal(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    int corner[3];
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      corner[i] = _indices ? _indices[3 * k + i] : 3 * k + i;
      inside = inside && corner[i] >= 0 && corner[i] < _numPts;
    }
    // Skipped triangles keep the zero vectors the two lists start with.
    if (!inside) continue;
    const float* p0 = _points + 3 * size_t(corner[0]);
    const float* p1 = _points + 3 * size_t(corner[1]);
    const float* p2 = _points + 3 * size_t(corner[2]);
    // Texture coordinates are stored per corner in triangle order, 6 floats a triangle, and are
    // not looked up through the indices.
    const float* t = _texCoords + 6 * size_t(k);
    const float ds1 = t[2] - t[0], dt1 = t[3] - t[1];
    const float ds2 = t[4] - t[0], dt2 = t[5] - t[1];
    // Twice the signed area in texture space; it is 0 for collinear coordinates and is the divisor
    // below.
    const float a = ds1 * dt2 - dt1 * ds2;
    if (a == 0) continue;
    V3 tk, bk;
    float* tc[3] = {&tk.x, &tk.y, &tk.z};
    float* bc[3] = {&bk.x, &bk.y, &bk.z};
    // For each of x, y and z, the cross product of the edges in (position, s, t) gives the change
    // of that coordinate along s (tangent) and t (binormal). With texture corners (0,0), (1,0),
    // (0,1) and points (0,0,0), (2,0,0), (0,3,0), a is 1 and the results (2,0,0) and (0,3,0)
    // normalise to the x and y axes.
    for (int c = 0; c < 3; ++c) {
      const V3 e1{p1[c] - p0[c], ds1, dt1};
      const V3 e2{p2[c] - p0[c], ds2, dt2};
      const V3 n = cross(e1, e2);
      *tc[c] = -n.y / a;
      *bc[c] = -n.z / a;
    }
    tangent[size_t(k)] = normalised(tk);
    binormal[size_t(k)] = normalised(bk);
  }
  delete[] _tangents;
  delete[] _binormals;
  delete[] _normals;
  const size_t floats = 9 * size_t(count);
  // Even without triangles one float is allocated, so TBN() still finds its arrays, while
  // _frameFloats records 0.
  _tangents = new float[floats > 0 ? floats : 1]();
  _binormals = new float[floats > 0 ? floats : 1]();
  _normals = new float[floats > 0 ? floats : 1]();
  for (int i = 0; i < 3; ++i) _frameFloats[i] = int(floats);
  for (int k = 0; k < count; ++k) {
    const V3 t = normalised(tangent[size_t(k)]);
    const V3 b = normalised(binormal[size_t(k)]);
    const V3 n = normalised(cross(t, b));
    // All three corners share the triangle's frame. Triangle 2, corner 1 starts at float 9 * 2 + 3
    // = 21.
    for (int corner = 0; corner < 3; ++corner) {
      const size_t at = 9 * size_t(k) + 3 * size_t(corner);
      memcpy(_tangents + at, &t, sizeof(float) * 3);
      memcpy(_binormals + at, &b, sizeof(float) * 3);
      memcpy(_normals + at, &n, sizeof(float) * 3);
    }
  }
  _recomputeTBN = false;
  _tbn[0] = _tangents;
  _tbn[1] = _binormals;
  _tbn[2] = _normals;
}
