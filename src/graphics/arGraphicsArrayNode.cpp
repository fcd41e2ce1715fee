// The storage, merge, dump and receipt shared by the vertex-array nodes.
#include "arGraphicsArrayNode.h"

#include <algorithm>
#include <cstring>

#include "arGraphicsLanguage.h"
#include "arLogStream.h"

// Moves vertex elements between callers, records and one float buffer guarded by the node lock. A
// setter on an active node packs its elements into a record with _dumpData and hands it to
// _applyRecord; on an inactive node it writes straight into the buffer. receiveData unpacks a
// record, and both write paths go through _mergeElements, which has the IDs checked before the
// buffer grows. _initializeArray must run before records can be built or read, since the template
// ID and field numbers start at -1.
arGraphicsArrayNode::arGraphicsArrayNode(arDataType arrayType, unsigned int arrayStride)
    : _arrayType(arrayType),
      _arrayStride(arrayStride),
      _recordTemplateID(-1),
      _idField(-1),
      _elementIDsField(-1),
      _valuesField(-1) {
  _floatBuffer.grow(1);
  // A fresh node's one slot is cleared, so element 0 never reads undefined.
  _floatBuffer.v[0] = 0.0f;
}

arGraphicsArrayNode::~arGraphicsArrayNode() {}

void arGraphicsArrayNode::_initializeArray(int templateID, int idField, int elementIDsField,
                                           int valuesField) {
  _recordTemplateID = templateID;
  _idField = idField;
  _elementIDsField = elementIDsField;
  _valuesField = valuesField;
  _floatBuffer.setType(templateID);
}

// Takes no lock itself: callers hold _nodeLock. A record that cannot be filled is discarded with
// the same fromPool flag it was obtained with, so the caller gets either a complete record or
// null.
arStructuredData* arGraphicsArrayNode::_dumpData(int n, const void* components, const int* IDs,
                                                 bool fromPool) {
  if (_recordTemplateID < 0 || n < 0) return nullptr;
  arStructuredData* r = _getRecord(fromPool, _recordTemplateID);
  if (!r) return nullptr;
  // The value field is sized in components, not elements: 5 elements of stride 3 need 15 values,
  // which is 60 bytes in the copy below.
  const int values = n * int(_arrayStride);
  if (!r->dataIn(_idField, &_ID, AR_INT, 1) || !r->setDataDimension(_elementIDsField, n) ||
      !r->setDataDimension(_valuesField, values)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  // With no elements both fields stay at dimension 0 and components is not read, so it may be
  // null.
  if (n > 0) {
    int* ids = static_cast<int*>(r->getDataPtr(_elementIDsField, AR_INT));
    void* dst = r->getDataPtr(_valuesField, _arrayType);
    if (!ids || !dst) {
      _discardRecord(r, fromPool);
      return nullptr;
    }
    if (IDs) {
      memcpy(ids, IDs, sizeof(int) * size_t(n));
    } else {
      // A first ID of 0 instead of -1 makes the receiver merge by position rather than take the
      // whole-array path.
      for (int i = 0; i < n; ++i) ids[i] = i;
    }
    memcpy(dst, components, 4 * size_t(values));
  }
  return r;
}

arStructuredData* arGraphicsArrayNode::dumpData() {
  arGuard g(_nodeLock, "arGraphicsArrayNode::dumpData");
  return _dumpData(_numElements(), _floatBuffer.v, nullptr, false);
}

// Needs n > 0, because IDs[0] is read. Without IDs, or with -1 as the first one, the elements fill
// positions 0 to n - 1.
bool arGraphicsArrayNode::_checkElements(int n, const int* IDs, int64_t& largest) {
  largest = int64_t(n) - 1;
  if (IDs && IDs[0] != -1) {
    int m = -1;
    bool negative = false;
    for (int i = 0; i < n; ++i) {
      m = std::max(m, IDs[i]);
      // The maximum alone would hide a negative ID, which would write before the buffer: IDs 5,
      // -2, 7 give m = 7, yet -2 must refuse the record.
      negative |= IDs[i] < 0;
    }
    largest = m;
    if (negative) {
      // Reports the first negative ID.
      for (int i = 0; i < n; ++i) {
        if (IDs[i] < 0) {
          largest = IDs[i];
          break;
        }
      }
    }
  }
  // Computed in 64 bits so the product cannot wrap. At stride 3, position 22369620 ends at
  // component 67108863 and passes; position 22369621 would need 67108866, over the limit of
  // 67108864.
  if (largest >= 0 && (largest + 1) * int64_t(_arrayStride) <= maxComponents) return true;
  ar_log_error() << "arGraphicsArrayNode " << _typeString << ": element ID " << largest
                 << " out of range.\n";
  return false;
}

namespace {

// A copy of constant size per element, which compilers turn into plain moves;
// the bits of index components pass unchanged.
template <int S>
void scatter(float* dst, const float* src, const int* IDs, int n) {
  for (int i = 0; i < n; ++i) memcpy(dst + size_t(IDs[i]) * S, src + size_t(i) * S, 4 * S);
}

}  // namespace

// The caller holds _nodeLock. When an ID occurs twice, the later element overwrites the earlier
// one, since the copies run in input order.
bool arGraphicsArrayNode::_mergeElements(int n, const void* components, const int* IDs) {
  if (n <= 0) return true;
  int64_t largest;
  if (!_checkElements(n, IDs, largest)) return false;
  const size_t s = _arrayStride;
  if (!IDs || IDs[0] == -1) {
    _floatBuffer.grow(int(size_t(n) * s));
    memcpy(_floatBuffer.v, components, 4 * size_t(n) * s);
    return true;
  }
  // The highest position sets the size, not n: two elements with IDs 0 and 9 at stride 3 need 30
  // components.
  _floatBuffer.grow(int((size_t(largest) + 1) * s));
  const float* src = static_cast<const float*>(components);
  switch (s) {
    case 1:
      scatter<1>(_floatBuffer.v, src, IDs, n);
      break;
    case 2:
      scatter<2>(_floatBuffer.v, src, IDs, n);
      break;
    case 3:
      scatter<3>(_floatBuffer.v, src, IDs, n);
      break;
    case 4:
      scatter<4>(_floatBuffer.v, src, IDs, n);
      break;
    default:
      for (int i = 0; i < n; ++i)
        memcpy(_floatBuffer.v + size_t(IDs[i]) * s, src + size_t(i) * s, 4 * s);
  }
  return true;
}

// False means the node ID check failed or an element position was refused. A record without IDs is
// logged and still returns true, with the buffer unchanged.
bool arGraphicsArrayNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage ||
      !_graphicsLanguage->checkNodeID(_recordTemplateID, record->getID(), "arGraphicsArrayNode"))
    return false;
  int numIDs = 0;
  const int* IDs = nullptr;
  if (record->getDataType(_elementIDsField) == AR_INT) {
    numIDs = std::max(0, record->getDataDimension(_elementIDsField));
    if (numIDs > 0)
      IDs = static_cast<const int*>(record->getConstDataPtr(_elementIDsField, AR_INT));
    if (!IDs) numIDs = 0;
  }
  int n = 0;
  const void* values = nullptr;
  if (record->getDataType(_valuesField) == _arrayType) {
    // The division drops an incomplete last element: 7 values at stride 3 make 2 elements.
    n = std::max(0, record->getDataDimension(_valuesField)) / int(_arrayStride);
    if (n > 0) values = record->getConstDataPtr(_valuesField, _arrayType);
    if (!values) n = 0;
  }
  if (numIDs == 0) {
    ar_log_error() << "arGraphicsArrayNode " << _typeString << ": no IDs.\n";
    return true;
  }
  arGuard g(_nodeLock, "arGraphicsArrayNode::receiveData");
  // A short ID list addresses only as many elements as it names.
  if (IDs[0] != -1) n = std::min(n, numIDs);
  if (!_mergeElements(n, values, IDs)) return false;
  _floatBuffer.setType(_recordTemplateID);
  return true;
}

void arGraphicsArrayNode::_setElements(int n, const void* components, const int* IDs,
                                       const char* activeLabel, const char* inactiveLabel) {
  if (n < 0 || int64_t(n) * _arrayStride > maxComponents || (n > 0 && !components)) {
    ar_log_error() << "arGraphicsArrayNode " << _typeString << ": cannot set " << n
                   << " elements.\n";
    return;
  }
  if (active()) {
    // The lock covers only the building of the record. It is released before _applyRecord, as
    // receiveData takes the same lock itself.
    _nodeLock.lock(activeLabel);
    arStructuredData* r = _dumpData(n, components, IDs, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, inactiveLabel);
    (void)_mergeElements(n, components, IDs);
  }
}
