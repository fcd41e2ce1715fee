// Growable float array of the node classes.
#include "arLightFloatBuffer.h"

#include <algorithm>
#include <cstring>
#include <iostream>

// Owns one heap array that resize() replaces as a whole, so a copy of v taken earlier dangles
// after a resize() or an enlarging grow().
arLightFloatBuffer::arLightFloatBuffer(int numFloats)
    : v(nullptr), _numFloats(numFloats), _type(-1) {
  if (_numFloats <= 0) {
    std::cerr << "warning: arLightFloatBuffer initialized with nonpositive size " << numFloats
              << std::endl;
    _numFloats = 1;
  }
  v = new float[_numFloats];
}

arLightFloatBuffer::~arLightFloatBuffer() {
  delete[] v;
}

int arLightFloatBuffer::resize(int numFloats) {
  if (numFloats <= 0) {
    std::cerr << "warning: arLightFloatBuffer resized with nonpositive size " << numFloats
              << std::endl;
    numFloats = 1;
  }
  float* fresh = new float[numFloats]();
  // The new array is already zeroed, so going from 3 to 5 floats copies three and leaves two at 0.
  memcpy(fresh, v, sizeof(float) * std::min(_numFloats, numFloats));
  delete[] v;
  v = fresh;
  _numFloats = numFloats;
  return _numFloats;
}

void arLightFloatBuffer::grow(int numFloats) {
  if (numFloats > _numFloats) resize(numFloats);
}
