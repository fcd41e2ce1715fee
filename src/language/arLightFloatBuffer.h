// A small growable float array with a type tag, used by node classes for their
// per-node arrays (points, normals, colours). Sizes never drop below one float.
#ifndef AR_LIGHT_FLOAT_BUFFER_H
#define AR_LIGHT_FLOAT_BUFFER_H

class arLightFloatBuffer {
 public:
  // The values are not cleared.
  explicit arLightFloatBuffer(int numFloats = 1);
  ~arLightFloatBuffer();
  arLightFloatBuffer(const arLightFloatBuffer&) = delete;
  arLightFloatBuffer& operator=(const arLightFloatBuffer&) = delete;

  // Keeps the leading min(old, new) values and zero-fills the rest; returns the new size.
  int resize(int numFloats);
  // Only ever enlarges.
  void grow(int numFloats);
  int size() const { return _numFloats; }
  int getType() const { return _type; }
  void setType(int type) { _type = type; }

  float* v;

 private:
  int _numFloats;
  int _type;
};

#endif
