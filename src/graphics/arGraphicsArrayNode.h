// What the five vertex-array nodes (points, normals, colours, texture
// coordinates, indices) share: elements of a fixed number of 4-byte
// components kept back to back in the float buffer, merged from records
// either whole (from element 0) or element by element at given positions.
// Storage only grows. Array nodes draw nothing: drawables read them.
#ifndef AR_GRAPHICS_ARRAY_NODE_H
#define AR_GRAPHICS_ARRAY_NODE_H

#include <cstdint>
#include <vector>

#include "arGraphicsNode.h"

class arGraphicsArrayNode : public arGraphicsNode {
 public:
  ~arGraphicsArrayNode() override;

  // Records may address at most this many components (256 MiB of floats):
  // larger ones are refused before anything grows.
  static constexpr int64_t maxComponents = int64_t(1) << 26;

  // The whole array as a record with IDs 0..n-1; the caller deletes it.
  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

 protected:
  arGraphicsArrayNode(arDataType arrayType, unsigned int arrayStride);

  // Called from the subclass's initialize() with the constants of its template.
  void _initializeArray(int templateID, int idField, int elementIDsField, int valuesField);
  int _numElements() const { return _floatBuffer.size() / int(_arrayStride); }
  // NULL IDs: the whole-array form.
  arStructuredData* _dumpData(int n, const void* components, const int* IDs, bool fromPool);
  // Checks the IDs first and changes nothing when one is out of range.
  bool _mergeElements(int n, const void* components, const int* IDs);
  // The raw setter of every array class: the common setter pattern.
  void _setElements(int n, const void* components, const int* IDs, const char* activeLabel,
                    const char* inactiveLabel);

  template <class V>
  std::vector<V> _getVectors(const char* label) {
    arGuard g(_nodeLock, label);
    const int n = _numElements();
    std::vector<V> out(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
      for (unsigned int j = 0; j < _arrayStride; ++j)
        out[size_t(i)][j] = _floatBuffer.v[i * _arrayStride + j];
    return out;
  }
  template <class V>
  void _setVectors(const std::vector<V>& elements, const std::vector<int>* IDs,
                   const char* activeLabel, const char* inactiveLabel) {
    size_t n = elements.size();
    if (IDs && IDs->size() < n) n = IDs->size();
    std::vector<float> components(n * _arrayStride);
    for (size_t i = 0; i < n; ++i)
      for (unsigned int j = 0; j < _arrayStride; ++j)
        components[i * _arrayStride + j] = elements[i][j];
    _setElements(int(n), components.data(), IDs ? IDs->data() : nullptr, activeLabel,
                 inactiveLabel);
  }

  arDataType _arrayType;
  unsigned int _arrayStride;
  int _recordTemplateID;
  int _idField;
  int _elementIDsField;
  int _valuesField;

 private:
  // largest: the largest element position addressed, or the first negative ID.
  bool _checkElements(int n, const int* IDs, int64_t& largest);
};

#endif
