// Growable array in which the tag scanner collects text. The fields are public
// because the scanner and the record readers fill and read them directly.
#pragma once

#include <algorithm>
#include <climits>
#include <iostream>

template <class T>
class arBuffer {
 public:
  explicit arBuffer(int size) : data(nullptr), pushPosition(0), _numElements(0) {
    if (size <= 0) {
      std::cerr << "warning: arBuffer initialized with nonpositive size " << size << std::endl;
      size = 1;
    }
    data = new T[size];
    _numElements = size;
  }
  ~arBuffer() { delete[] data; }
  arBuffer(const arBuffer&) = delete;
  arBuffer& operator=(const arBuffer&) = delete;

  void push(T value) {
    if (pushPosition >= _numElements) {
      // The capacity is an int: past INT_MAX elements the doubled size would wrap negative and
      // the next store would land outside the storage, so the buffer stops growing there.
      if (_numElements == INT_MAX) {
        std::cerr << "warning: arBuffer full at " << _numElements << " elements, dropping.\n";
        return;
      }
      resize(_numElements > (INT_MAX - 1) / 2 ? INT_MAX : 2 * _numElements + 1);
    }
    data[pushPosition++] = value;
  }

  void grow(int n) {
    if (n > _numElements) resize(n);
  }

  void resize(int n) {
    if (n <= 0) {
      std::cerr << "warning: arBuffer resized with nonpositive size " << n << std::endl;
      n = 1;
    }
    T* fresh = new T[n]();
    if (n < _numElements) {
      std::cerr << "warning: arBuffer shrinking from " << _numElements << " to " << n
                << " elements.\n";
    }
    std::copy(data, data + std::min(_numElements, n), fresh);
    delete[] data;
    data = fresh;
    _numElements = n;
    if (pushPosition > n) pushPosition = n;
  }

  int size() const { return _numElements; }

  T* data;
  int pushPosition;  // elements filled; where push() writes next
  int _numElements;  // capacity
};
