// A texture for bump-mapped geometry: besides its image it keeps the triangles it is laid
// on (points, optional indices, texture coordinates; all the caller's) and one tangent
// frame (tangent, binormal, normal) per triangle corner computed from them. The shader
// steps do nothing here, and activating a bump map binds a texture object without pixels.
#ifndef AR_BUMP_MAP_H
#define AR_BUMP_MAP_H

#include "arTexture.h"

class arBumpMap : public arTexture {
 public:
  arBumpMap();
  arBumpMap(const arBumpMap& rhs);
  arBumpMap& operator=(const arBumpMap&) = delete;
  ~arBumpMap() override;

  void setHeight(float height) { _bumpHeight = height; }
  float getHeight() const { return _bumpHeight; }
  // Kept, not copied; numIndices counts indices (three per triangle), indices may be null.
  void setPIT(int numPoints, int numIndices, float* points, int* indices, float* texCoords);
  // Takes new[] arrays (those handed to setPIT) to be freed with this bump map; copies do not share
  // them.
  void ownArrays(float* points, int* indices, float* texCoords);
  // Each takes ownership of an array of 3 n floats.
  void setTangents(int n, float* tangents);
  void setBinormals(int n, float* binormals);
  void setNormals(int n, float* normals);
  void setTBN(int n, float* tangents, float* binormals, float* normals);
  void generateFrames(int n);
  // Tangents, binormals and normals (9 floats a triangle each); null when one is missing.
  float** TBN();
  int numTBN() const { return _numTBN; }
  // Floats in each frame array.
  int frameFloats() const { return _frameFloats[0]; }

  // A companion texture drawn with the bump map; not owned.
  void setDecalTexture(arTexture* texture) { _decalTexture = texture; }
  arTexture* getDecalTexture() const { return _decalTexture; }

  using arTexture::activate;
  void activate() {}
  void reactivate() {}
  void deactivate() {}
  void _initMainCg() {}
  void _cgInit() { _needsCgInit = false; }

 protected:
  bool _loadIntoOpenGL() override;

 private:
  int _numTBN = 0;
  float _bumpHeight = 0;
  float* _tangents = nullptr;
  float* _binormals = nullptr;
  float* _normals = nullptr;
  float* _tbn[3] = {nullptr, nullptr, nullptr};
  // The real length, in floats, of each frame array (tangents, binormals, normals).
  int _frameFloats[3] = {0, 0, 0};
  int _numPts = 0;
  int _numInd = 0;
  float* _points = nullptr;
  int* _indices = nullptr;
  float* _texCoords = nullptr;
  bool _needsLoad = true;
  bool _needsCgInit = true;
  bool _recomputeTBN = true;
  arTexture* _decalTexture = nullptr;
  float* _ownedPoints = nullptr;
  int* _ownedIndices = nullptr;
  float* _ownedTexCoords = nullptr;

  void _setFrameArray(int which, int n, float* values);
  void _computeFrames();
};

#endif
