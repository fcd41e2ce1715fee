// Record instances: field storage with owned and borrowed arrays, the binary
// codec and the tagged-text writer.
// [SECTION] helpers  [SECTION] construction  [SECTION] field access
// [SECTION] by name  [SECTION] binary codec  [SECTION] listings

#include "arStructuredData.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include "arLogStream.h"
#include "arTemplateDictionary.h"
#include "arThread.h"

// [SECTION] helpers

namespace {

// A template that reports more fields than this gets a record of a single field from _construct,
// which keeps the per-field arrays bounded.
const int kMaxDataItems = 100000;

// Offers the line to the calling thread's innermost arRecordErrorHold and writes it to stderr only
// when that thread has none. Messages carry their own line end, because fputs adds none.
void warn(const std::string& msg) {
  if (!arRecordErrorHold::take(msg)) fputs(msg.c_str(), stderr);
}

// Innermost hold of this thread, null when there is none. Being thread local it needs no lock, and
// a hold collects messages only from the thread that built it.
thread_local arRecordErrorHold* tHold = nullptr;

std::string num(int64_t v) {
  return std::to_string(v);
}

// A function-local static is built on first use, so the lock exists however early a listing is
// asked for. dump() and both print() forms share it, which keeps the listings of different records
// from mixing their lines.
arLock& dumpLock() {
  static arLock l("DATA_DUMP");
  return l;
}

// Local copies of the layout rules: the exported helpers are interposable
// calls in a shared library, too slow for the per-field loops.
const int kElementSize[7] = {0, 1, 4, 4, 4, 8, 8};

// The cast turns negative codes into huge unsigned values, so one comparison covers both ends: -1
// becomes 4294967295 and is refused, 0 to 6 pass. This must hold before a code may index
// kElementSize.
inline bool validCode(int t) {
  return static_cast<unsigned>(t) <= 6u;
}
inline int elementSize(arDataType t) {
  return validCode(t) ? kElementSize[t] : 0;
}
// Offsets count from the start of the record and are multiples of 4, so a misplaced double lacks
// exactly 4 bytes: data due at offset 20 moves to 24. No other type is padded, and the packing and
// reading code must agree on that.
inline int alignPad(arDataType t, int p) {
  return (t == AR_DOUBLE && (p & 7)) ? 4 : 0;
}
// Character data is rounded up to whole 4-byte words, so 5 characters take (5 + 3) & ~3 = 8 bytes.
// The other types are multiples of 4 already, which is why every field header starts on a 4-byte
// offset.
inline int dataBytes(arDataType t, int d) {
  const int b = d * elementSize(t);
  return t == AR_CHAR ? (b + 3) & ~3 : b;
}

// glibc's memmove moves blocks of a few KiB and more with `rep movsb`, which some x86 processors
// run more than ten times slower when the destination lies less than 64 bytes past the source
// within a page (here 64 KiB at 2.9 GB/s against 45 GB/s); and the heap puts a fresh block just
// past one of a power-of-two size, 16 bytes on, so that copying a large field from one record to
// the next hits it every time. Such blocks go in pieces of 2 KiB, which memmove copies with its
// vector loop, at full speed at any distance.
const size_t kMovePiece = 2048;

// The distance is taken modulo the 4096-byte page: a destination 16 bytes past the source gives 16
// and counts as slow, one 48 bytes before it gives 4048 and does not. Blocks below 4096 bytes are
// moved whole whatever their distance.
inline bool slowToMoveAtOnce(const char* dst, const char* src, size_t n) {
  const uintptr_t distance =
      (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095;
  return n >= 2 * kMovePiece && distance != 0 && distance < 64;
}

// memmove, overlapping blocks included.
void moveBytes(void* to, const void* from, size_t n) {
  char* dst = static_cast<char*>(to);
  const char* src = static_cast<const char*>(from);
  if (!slowToMoveAtOnce(dst, src, n)) {
    memmove(dst, src, n);
  } else if (dst < src || dst >= src + n) {
    // Front to back is right for a destination below the source: a piece can overwrite only source
    // bytes that were copied before or belong to the piece itself, and memmove copes with the
    // latter.
    for (size_t at = 0; at < n; at += kMovePiece) {
      memmove(dst + at, src + at, std::min(kMovePiece, n - at));
    }
  } else {
    // The destination overlaps the source from behind: the end goes first.
    for (size_t end = n; end > 0;) {
      // The short piece comes last, at the front. For 5000 bytes the pieces start at 2952, 904 and
      // 0, the final one being 904 bytes long; going forward would overwrite source bytes not yet
      // read.
      const size_t piece = std::min(kMovePiece, end);
      end -= piece;
      memmove(dst + end, src + end, piece);
    }
  }
}

// Zero-filled tail so that growing a field never exposes old heap contents; not cleared at all for
// a caller that writes every element at once.
void* allocElements(arDataType t, int n, const void* old, int keep, bool cleared = true) {
  const size_t es = elementSize(t);
  size_t bytes = es * static_cast<size_t>(n > 0 ? n : 0);
  // At least one byte is requested, so a field of no elements still gets a block of its own and
  // null can only mean that memory ran out. The nothrow form leaves it to the callers to report
  // that.
  void* p = ::operator new(bytes ? bytes : 1, std::nothrow);
  if (!p) return nullptr;
  size_t kept = 0;
  if (old && keep > 0) {
    // When the block shrinks, the copy is limited to the n elements that fit; when it grows, the
    // rest is cleared below. Growing 4 floats to 10 copies 16 bytes and clears 24.
    kept = es * static_cast<size_t>(keep < n ? keep : n);
    moveBytes(p, old, kept);
  }
  if (cleared && bytes > kept) memset(static_cast<char*>(p) + kept, 0, bytes - kept);
  return p;
}

// Must be paired with the plain operator new in allocElements. Null is allowed, and callers such
// as unpack() and _letGo() rely on it.
void freeElements(void* p) {
  ::operator delete(p);
}

// Field arrays in small records are mostly short (an ID, a time, a matrix): up to 64 bytes are
// copied inline in overlapping moves of 1 to 16 bytes, longer arrays by memcpy.
typedef char Bytes16 __attribute__((vector_size(16)));

// Going through a local with memcpy makes the move legal at any alignment, which record offsets
// and caller arrays do not guarantee for a 16-byte type.
template <class T>
inline void moveOne(char* dst, const char* src) {
  T v;
  memcpy(&v, src, sizeof v);
  memcpy(dst, &v, sizeof v);
}

// Covers n bytes with two moves that may overlap in the middle, for n from sizeof(T) to twice
// that. With 8-byte moves and n = 10 they cover bytes 0 to 7 and 2 to 9. Both ends are read before
// either is written.
template <class T>
inline void moveEnds(char* dst, const char* src, size_t n) {
  T a, b;
  memcpy(&a, src, sizeof a);
  memcpy(&b, src + n - sizeof b, sizeof b);
  memcpy(dst, &a, sizeof a);
  memcpy(dst + n - sizeof b, &b, sizeof b);
}

// Each size class picks moves that just cover n: 40 bytes take blocks at 0, 16, 8 and 24, and 1 to
// 3 bytes take the first, middle and last byte, which may coincide. Nothing outside the n bytes is
// touched. Unlike moveBytes, it needs ranges that do not overlap, since the 33 to 64 byte case
// writes before it has read everything.
inline void copyBytes(char* dst, const char* src, size_t n) {
  if (n > 64) {
    moveBytes(dst, src, n);
  } else if (n > 32) {
    moveOne<Bytes16>(dst, src);
    moveOne<Bytes16>(dst + 16, src + 16);
    moveOne<Bytes16>(dst + n - 32, src + n - 32);
    moveOne<Bytes16>(dst + n - 16, src + n - 16);
  } else if (n >= 16) {
    moveEnds<Bytes16>(dst, src, n);
  } else if (n >= 8) {
    moveEnds<uint64_t>(dst, src, n);
  } else if (n >= 4) {
    moveEnds<uint32_t>(dst, src, n);
  } else if (n) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// memcpy keeps the read legal at any address. The word is taken in the byte order of this machine;
// nothing here converts it.
int readWord(const char* p) {
  int v;
  memcpy(&v, p, 4);
  return v;
}

void writeWord(char* p, int v) {
  memcpy(p, &v, 4);
}

// Used for messages, where the code may be out of range; the number is then shown instead of
// asking for the name of an unknown type.
std::string longTypeText(int t) {
  return arDataTypeValid(t) ? arDataTypeLongName(static_cast<arDataType>(t))
                            : "[unknown: " + num(t) + "]";
}

}  // namespace

// [SECTION] construction

arStructuredData::arStructuredData(arDataTemplate* t)
    : _fValid(false), _dataID(-1), _numberDataItems(0) {
  if (!t) {
    // The record stays usable as an empty one: with no fields, the accessors that take an index
    // refuse every call with a message or a default value.
    warn("arStructuredData warning: constructor got NULL template.\n");
    return;
  }
  _construct(t);
}

// A null name is looked up as the empty text, and a null dictionary behaves like one without the
// template. Either way the record ends up empty and not valid, as after a null template.
arStructuredData::arStructuredData(arTemplateDictionary* dictionary, const char* name)
    : _fValid(false), _dataID(-1), _numberDataItems(0) {
  const std::string n = name ? name : "";
  arDataTemplate* t = dictionary ? dictionary->find(n) : nullptr;
  if (!t) {
    ar_log_error() << "arStructuredData: dictionary has no '" << n << "'.\n";
    return;
  }
  _construct(t);
}

// Sizes the parallel per-field arrays, all indexed by the field number, and fills them from the
// template's attributes. The template pointer is not kept: ID, name, types and field names are
// copied. Fields begin without storage and with dimension 0.
void arStructuredData::_construct(arDataTemplate* t) {
  _fValid = true;
  _dataID = t->getID();
  _name = t->getName();
  int n = t->getNumberAttributes();
  if (n > kMaxDataItems) {
    ar_log_error() << "arStructuredData template " << _name << " has " << n
                   << " data items;  overriding to 1.\n";
    n = 1;
  }
  if (n < 0) n = 0;
  _numberDataItems = n;
  if (n == 0) return;
  _dataPtr.assign(n, nullptr);
  _owned.assign(n, 0);
  _dataDimension.assign(n, 0);
  _storageDimension.assign(n, 0);
  _dataType.assign(n, AR_GARBAGE);
  _dataName.assign(n, std::string());
  for (auto a = t->attributeConstBegin(); a != t->attributeConstEnd(); ++a) {
    const int i = a->second.second;
    // Attributes whose slot lies outside the arrays are skipped; this matters when the count was
    // overridden to 1, where only slot 0 is filled. A slot that no attribute names stays
    // AR_GARBAGE, and the setters refuse it.
    if (i < 0 || i >= n) continue;
    _dataType[i] = a->second.first;
    _dataName[i] = a->first;
    _dataNameMap[a->first] = i;
    if (a->second.first == AR_GARBAGE) {
      ar_log_error() << "arStructuredData template " << _name << " has not-yet-typed attribute (# "
                     << i << ", name " << a->first << ").\n";
    }
  }
}

// Frees what the record owns and drops borrowed pointers untouched. Clearing pointer and flag
// makes a second call harmless. The dimensions keep their old values, so the record must be
// destroyed or refilled by _copyFrom afterwards.
void arStructuredData::_release() {
  for (int i = 0; i < _numberDataItems; ++i) {
    if (_owned[i]) freeElements(_dataPtr[i]);
    _dataPtr[i] = nullptr;
    _owned[i] = 0;
  }
  for (void* p : _spare) freeElements(p);
  _spare.clear();
  _spareDimension.clear();
}

// Takes an owned array out of use and may keep it as the field's spare, which dataIn() picks up
// again; parse() calls this before it borrows. The block is now freed or belongs to _spare, so the
// caller must replace _dataPtr[i] and _owned[i] at once.
void arStructuredData::_letGo(int i) {
  // Kept only when small, so that a record never sits on a large block it no longer uses.
  const int kSpareBytes = 64;
  const int bytes = _storageDimension[i] * elementSize(_dataType[i]);
  // A matrix of 16 floats takes exactly 64 bytes and is kept, 17 floats are freed. Storage of 0
  // elements is freed too, as it could serve no later value.
  if (bytes <= 0 || bytes > kSpareBytes) {
    freeElements(_dataPtr[i]);
    return;
  }
  // The spare arrays are set up on first need, so records that are never parsed into do not pay
  // for them. Their size may therefore be 0, which dataIn() checks before indexing.
  if (static_cast<int>(_spare.size()) < _numberDataItems) {
    _spare.resize(_numberDataItems, nullptr);
    _spareDimension.resize(_numberDataItems, 0);
  }
  // At most one spare per field: an older one is freed before its slot is reused.
  freeElements(_spare[i]);
  _spare[i] = _dataPtr[i];
  _spareDimension[i] = _storageDimension[i];
}

// Owned arrays are duplicated with their full storage, borrowed ones are shared, so a borrowed
// array has to outlive the copy as well. Spares are not copied. The target must hold no storage of
// its own, since its pointers are simply overwritten.
void arStructuredData::_copyFrom(const arStructuredData& rhs) {
  _fValid = rhs._fValid;
  _dataID = rhs._dataID;
  _numberDataItems = rhs._numberDataItems;
  _dataPtr = rhs._dataPtr;
  _owned = rhs._owned;
  _dataDimension = rhs._dataDimension;
  _storageDimension = rhs._storageDimension;
  _dataType = rhs._dataType;
  _dataName = rhs._dataName;
  _dataNameMap = rhs._dataNameMap;
  _name = rhs._name;
  for (int i = 0; i < _numberDataItems; ++i) {
    if (!_owned[i]) continue;
    // Until this line _dataPtr[i] still points at the array of rhs. Only the elements in use are
    // copied; the unused rest of the storage is zeroed.
    void* p = allocElements(_dataType[i], _storageDimension[i], rhs._dataPtr[i], _dataDimension[i]);
    if (!p) {
      warn("arStructuredData error: out of memory copying field " + num(i) + " of \"" + _name +
           "\".\n");
      // The field becomes an empty, unowned one, so that the null pointer never goes with a
      // positive dimension. The other fields are still copied.
      _owned[i] = 0;
      _dataDimension[i] = _storageDimension[i] = 0;
    }
    _dataPtr[i] = p;
  }
}

arStructuredData::arStructuredData(const arStructuredData& rhs)
    : _fValid(false), _dataID(-1), _numberDataItems(0) {
  _copyFrom(rhs);
}

arStructuredData& arStructuredData::operator=(const arStructuredData& rhs) {
  // Without this test a self-assignment would free the arrays it is about to copy from.
  if (this != &rhs) {
    _release();
    _copyFrom(rhs);
  }
  return *this;
}

arStructuredData::~arStructuredData() {
  _release();
}

// [SECTION] field access

arDataType arStructuredData::getDataType(int i) const {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring getDataType() for empty \"" + _name + "\".\n");
    return AR_GARBAGE;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: getDataType() failed with field " + num(i) +
         " out of range [0," + num(_numberDataItems - 1) + "] for \"" + _name + "\".\n");
    return AR_GARBAGE;
  }
  return _dataType[i];
}

int arStructuredData::getDataDimension(int i) const {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring getDataDimension() on\n  empty arDataTemplate for \"" +
         _name + "\".\n");
    return 0;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: getDataDimension() failed with field " + num(i) +
         " out of range [0," + num(_numberDataItems - 1) + "]. for \"" + _name + "\".\n");
    return 0;
  }
  if (_dataType[i] == AR_GARBAGE) {
    warn("arStructuredData warning: getDataDimension() failed on\n  not-yet-typed field " + num(i) +
         " in \"" + _name + "\".\n");
    return 0;
  }
  const int d = _dataDimension[i];
  if (d < 0) {
    warn("arStructuredData warning: negative dimension " + num(d) + " for field " + num(i) +
         " (\"" + _name + "/" + _dataName[i] + "\").\n");
    return 0;
  }
  return d;
}

// Changes the number of elements in use and reallocates only to grow. From storage 4, asking for
// 10 copies the 4 old elements and zeroes 6; going back to 3 keeps the storage of 10, and the
// elements beyond the third reappear if the field grows again.
bool arStructuredData::setDataDimension(int i, int n) {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring setDataDimension() on empty arDataTemplate. for \"" +
         _name + "\".\n");
    return false;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: setDataDimension() failed with field " + num(i) +
         " out of range [0," + num(_numberDataItems - 1) + "]. for \"" + _name + "\".\n");
    return false;
  }
  if (_dataType[i] == AR_GARBAGE || !arDataTypeValid(_dataType[i])) {
    warn("arStructuredData warning: setDataDimension() failed on not-yet-typed field " + num(i) +
         ".\n");
    return false;
  }
  if (n < 0) {
    warn("arStructuredData warning: setDataDimension() failed with negative dimension " + num(n) +
         " for \"" + _name + "\".\n");
    return false;
  }
  // Growing a borrowed array copies it into an owned one and leaves the original alone. Earlier
  // data pointers of this field no longer refer to its contents after that.
  if (_storageDimension[i] < n) {
    void* p = allocElements(_dataType[i], n, _dataPtr[i], _storageDimension[i]);
    if (!p) {
      warn("arStructuredData error: out of memory for " + num(n) + " elements in field " + num(i) +
           " of \"" + _name + "\".\n");
      return false;
    }
    if (_owned[i]) freeElements(_dataPtr[i]);
    _dataPtr[i] = p;
    _owned[i] = 1;
    _storageDimension[i] = n;
  }
  _dataDimension[i] = n;
  return true;
}

int arStructuredData::getStorageDimension(int i) const {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring getStorageDimension() for empty \"" + _name + "\".\n");
    return -1;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: getStorageDimension() failed with field " + num(i) +
         " out of range [0," + num(_numberDataItems - 1) + "] for \"" + _name + "\".\n");
    return -1;
  }
  return _storageDimension[i];
}

// Sets the capacity and leaves the number of elements in use as it is. It reallocates even when
// the size does not change, so pointers from getDataPtr() must be fetched again, and a borrowed
// field always becomes an owned one.
bool arStructuredData::setStorageDimension(int i, int n) {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring setStorageDimension() on empty arDataTemplate for \"" +
         _name + "\".\n");
    return false;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: setStorageDimension() failed with field " + num(i) +
         " out of range [0," + num(_numberDataItems - 1) + "] for \"" + _name + "\".\n");
    return false;
  }
  if (_dataType[i] == AR_GARBAGE || !arDataTypeValid(_dataType[i])) {
    warn("arStructuredData warning: setStorageDimension() failed on not-yet-typed field " + num(i) +
         ".\n");
    return false;
  }
  if (n <= 0) {
    warn("arStructuredData warning: setStorageDimension() failed with negative dimension " +
         num(n) + " for \"" + _name + "\".\n");
    return false;
  }
  if (n < _dataDimension[i]) {
    warn("arStructuredData warning: setStorageDimension() failed with dimension " + num(n) +
         " less than field size " + num(_dataDimension[i]) + " for \"" + _name + "\".\n");
    return false;
  }
  // A field without an array has nothing to keep, so its dimension is set to 0 rather than have
  // zeroed storage pass for data.
  if (!_dataPtr[i]) _dataDimension[i] = 0;
  void* p = allocElements(_dataType[i], n, _dataPtr[i], _dataDimension[i]);
  if (!p) {
    warn("arStructuredData error: out of memory for " + num(n) + " elements in field " + num(i) +
         " of \"" + _name + "\".\n");
    return false;
  }
  // The old array goes only after the new one exists and holds the data; when allocation fails,
  // the contents and storage stay as they were.
  if (_owned[i]) freeElements(_dataPtr[i]);
  _dataPtr[i] = p;
  _owned[i] = 1;
  _storageDimension[i] = n;
  return true;
}

// The type must match exactly, as nothing is converted. Null also comes back, without a message,
// for a field that has no array yet. The pointer stays good until the field is resized, refilled
// with larger data, borrowed anew or released.
const void* arStructuredData::getConstDataPtr(int i, arDataType t) const {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring getDataPtr() on empty arDataTemplate for \"" + _name +
         "\".\n");
    return nullptr;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: getDataPtr() failed with field " + num(i) +
         " out of range [0," + num(_numberDataItems - 1) + "] for \"" + _name + "\".\n");
    return nullptr;
  }
  if (_dataType[i] == AR_GARBAGE) {
    warn("arStructuredData warning: ignoring getDataPtr() on not-yet-typed field " + num(i) +
         " (name is \"" + _name + "/" + _dataName[i] + "\").\n");
    return nullptr;
  }
  if (t != _dataType[i]) {
    warn(std::string("arStructuredData warning: getDataPtr() failed with type mismatch(\n") +
         arDataTypeName(t) + ", expected " + arDataTypeName(_dataType[i]) + ") for \"" + _name +
         "\".\n");
    return nullptr;
  }
  return _dataPtr[i];
}

// Casting const away is fine because the record itself is not const here. For a borrowed field,
// writes through the pointer land in the foreign array or parsed buffer.
void* arStructuredData::getDataPtr(int i, arDataType t) {
  return const_cast<void*>(getConstDataPtr(i, t));
}

// Replaces the whole contents of a field by n elements from src. A null src is refused even for n
// = 0; the form by name treats that case as emptying the field.
bool arStructuredData::dataIn(int i, const void* src, arDataType t, int n) {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring dataIn() on empty arDataTemplate for \"" + _name +
         "\".\n");
    return false;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: ignoring dataIn() with field " + num(i) + " out of range [0," +
         num(_numberDataItems - 1) + "].\n");
    return false;
  }
  if (_dataType[i] == AR_GARBAGE || !arDataTypeValid(_dataType[i])) {
    warn("arStructuredData warning: ignoring dataIn() on not-yet-typed field " + num(i) +
         " for \"" + _name + "\".\n");
    return false;
  }
  if (t != _dataType[i]) {
    warn(std::string("arStructuredData warning: ignoring dataIn() with type mismatch (") +
         arDataTypeName(t) + ", expected " + arDataTypeName(_dataType[i]) + ") for \"" + _name +
         "\".\n");
    return false;
  }
  if (n < 0) {
    warn("arStructuredData warning: ignoring dataIn() with negative dimension " + num(n) +
         " for data type \"" + _name + "\" on field " + _dataName[i] + ".\n");
    return false;
  }
  if (!src) {
    warn("arStructuredData warning: ignoring dataIn() with null data source  for \"" + _name +
         "\".\n");
    return false;
  }
  // New storage is needed when the old is too small or when the array is borrowed: dataIn() never
  // writes into memory the record does not own. A large enough owned array is reused, and its
  // pointer stays the same.
  if (_storageDimension[i] < n || (!_owned[i] && _dataPtr[i])) {
    void* p = nullptr;
    if (i < static_cast<int>(_spare.size()) && _spare[i] && _spareDimension[i] >= n) {
      // All n elements are written below, and the storage is counted as n only, so nothing
      // the spare held before can be read back.
      p = _spare[i];
      _spare[i] = nullptr;
    } else {
      p = allocElements(t, n, nullptr, 0, false);
    }
    if (!p) {
      warn("arStructuredData error: out of memory for " + num(n) + " elements in field " + num(i) +
           " of \"" + _name + "\".\n");
      return false;
    }
    if (_owned[i]) freeElements(_dataPtr[i]);
    _dataPtr[i] = p;
    _owned[i] = 1;
    _storageDimension[i] = n;
  }
  _dataDimension[i] = n;
  if (n > 0) moveBytes(_dataPtr[i], src, static_cast<size_t>(n) * elementSize(t));
  return true;
}

// Copies the first n elements to dst; n may be less than the field's dimension, while asking for
// more fails without a partial copy.
bool arStructuredData::dataOut(int i, void* dst, arDataType t, int n) const {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ignoring dataOut() on empty arDataTemplate for \"" + _name +
         "\".\n");
    return false;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData error: \"" + _name + "\", dataOut field " + num(i) +
         " is out of range [0, " + num(_numberDataItems - 1) + "]\n");
    return false;
  }
  if (_dataType[i] == AR_GARBAGE) {
    warn("arStructuredData warning: ignoring dataOut() on not-yet-typed field " + num(i) +
         " for \"" + _name + "\".\n");
    return false;
  }
  if (t != _dataType[i]) {
    warn("arStructuredData error: \"" + _name + "\", dataOut field " + num(i) + " (" +
         _dataName[i] + ") has type " + longTypeText(t) + ";  expected " +
         longTypeText(_dataType[i]) + " instead.\n");
    return false;
  }
  // Built only when a message is due: reads are per record and must not format text.
  auto head = [&] {
    return "arStructuredData error: \"" + _name + "\", dataOut field " + num(i) + " (\"" + _name +
           "/" + _dataName[i] + "\")";
  };
  if (n < 0) {
    warn(head() + " has negative dimension " + num(n) + ".\n");
    return false;
  }
  const int d = _dataDimension[i];
  if (d < 0) {
    warn(head() + " initialized with negative dimension " + num(d) + ".\n");
    return false;
  }
  if (n > d) {
    warn("arStructuredData error: \"" + _name + "\", dataOut request for field " + num(i) + " (\"" +
         _name + "/" + _dataName[i] + "\") has dimension " + num(n) + " which exceeds " + num(d) +
         ".\n");
    return false;
  }
  // Asking for nothing succeeds before the pointers are looked at, so an empty field and a null
  // destination are both fine here.
  if (n == 0) return true;
  if (!_dataPtr[i]) {
    warn(head() + " has a NULL data pointer.\n");
    return false;
  }
  if (!dst) {
    warn(head() + " has a NULL destination.\n");
    return false;
  }
  moveBytes(dst, _dataPtr[i], static_cast<size_t>(n) * elementSize(t));
  return true;
}

// Makes the field borrow p: the caller keeps ownership and must keep the array alive until the
// field is given other data or the record and its copies are gone. No type is passed, so p has to
// hold n elements of the field's own type.
bool arStructuredData::ptrIn(int i, void* p, int n) {
  if (_numberDataItems <= 0) {
    warn("arStructuredData warning: ptrIn failed on empty \"" + _name + "\".\n");
    return false;
  }
  if (i < 0 || i >= _numberDataItems) {
    warn("arStructuredData warning: ptrIn failed because field " + num(i) + " in \"" + _name +
         "\" is out of range [0, " + num(_numberDataItems) + "].\n");
    return false;
  }
  if (n < 0) {
    warn("arStructuredData warning: ptrIn failed on field " + num(i) + " in \"" + _name +
         "\" because dimension " + num(n) + " is negative.\n");
    return false;
  }
  if (!p && n > 0) {
    warn("arStructuredData warning: ptrIn failed on field " + num(i) + " in \"" + _name +
         "\" because the array is NULL.\n");
    return false;
  }
  if (_owned[i]) freeElements(_dataPtr[i]);
  _dataPtr[i] = p;
  _owned[i] = 0;
  _dataDimension[i] = n;
  // Storage equals the dimension, so setDataDimension() beyond n moves the field to an owned copy
  // instead of running past the foreign array.
  _storageDimension[i] = n;
  return true;
}

std::string arStructuredData::getDataString(int i) const {
  // getConstDataPtr() is called just for its message: with a bad index or another type it warns
  // and returns null. Past this test the arrays may be indexed directly.
  if (i < 0 || i >= _numberDataItems || _dataType[i] != AR_CHAR) {
    (void)getConstDataPtr(i, AR_CHAR);
    return std::string();
  }
  const char* p = static_cast<const char*>(_dataPtr[i]);
  const int d = _dataDimension[i];
  if (!p || d <= 0) return std::string();
  std::string s;
  s.reserve(static_cast<size_t>(d));
  // The string's buffer is reserved first so that its real address can be tested. In the slow case
  // resize() fills it and moveBytes() writes over that in pieces; otherwise assign() copies once
  // with no fill before it.
  if (slowToMoveAtOnce(&s[0], p, static_cast<size_t>(d))) {
    s.resize(static_cast<size_t>(d));
    moveBytes(&s[0], p, static_cast<size_t>(d));
  } else {
    s.assign(p, static_cast<size_t>(d));
  }
  return s;
}

// Stores the characters without a terminating zero, so the dimension equals the text length; zero
// bytes inside the text are kept. Readers must use the dimension and not strlen.
bool arStructuredData::dataInString(int i, const std::string& s) {
  return dataIn(i, s.data(), AR_CHAR, static_cast<int>(s.size()));
}

// A null text empties the field; the "" stands in because dataIn() refuses a null source.
bool arStructuredData::dataInString(int i, const char* s) {
  return dataIn(i, s ? s : "", AR_CHAR, s ? static_cast<int>(strlen(s)) : 0);
}

int arStructuredData::getDataInt(int i) const {
  const ARint* p = static_cast<const ARint*>(getConstDataPtr(i, AR_INT));
  // A null pointer was either reported by getConstDataPtr() or belongs to a field without an
  // array, which quietly gives 0. The extra message is for a field that has an array but no
  // elements in it.
  if (!p || _dataDimension[i] <= 0) {
    if (p)
      warn("arStructuredData warning: getDataInt() on empty field " + num(i) + " of \"" + _name +
           "\".\n");
    return 0;
  }
  return p[0];
}

float arStructuredData::getDataFloat(int i) const {
  const ARfloat* p = static_cast<const ARfloat*>(getConstDataPtr(i, AR_FLOAT));
  if (!p || _dataDimension[i] <= 0) {
    if (p)
      warn("arStructuredData warning: getDataFloat() on empty field " + num(i) + " of \"" + _name +
           "\".\n");
    return 0.0f;
  }
  return p[0];
}

bool arStructuredData::getDataFieldName(int i, std::string& out) const {
  if (i < 0 || i >= _numberDataItems) return false;
  out = _dataName[i];
  return true;
}

// Appends to out without clearing it, in the order of the name map, which need not be the order of
// the field numbers.
void arStructuredData::getFieldNames(std::vector<std::string>& out) const {
  for (const auto& n : _dataNameMap) out.push_back(n.first);
}

bool arStructuredData::isOwned(int i) const {
  return i >= 0 && i < _numberDataItems && _owned[i];
}

// [SECTION] by name

int arStructuredData::_lookup(const std::string& name) const {
  // Every accessor by name goes through here, so an unknown name is reported once and the caller
  // just returns its own default. Code that reads the same field often can keep the index.
  const auto i = _dataNameMap.find(name);
  if (i == _dataNameMap.end()) {
    warn("arStructuredData warning: no field \"" + name + "\".\n");
    return -1;
  }
  return i->second;
}

int arStructuredData::getDataFieldIndex(const std::string& name) const {
  return _lookup(name);
}

arDataType arStructuredData::getDataType(const std::string& name) const {
  const int i = _lookup(name);
  return i < 0 ? AR_GARBAGE : getDataType(i);
}

int arStructuredData::getDataDimension(const std::string& name) const {
  const int i = _lookup(name);
  return i < 0 ? 0 : getDataDimension(i);
}

bool arStructuredData::setDataDimension(const std::string& name, int n) {
  const int i = _lookup(name);
  return i < 0 ? false : setDataDimension(i, n);
}

int arStructuredData::getStorageDimension(const std::string& name) const {
  const int i = _lookup(name);
  return i < 0 ? -1 : getStorageDimension(i);
}

bool arStructuredData::setStorageDimension(const std::string& name, int n) {
  const int i = _lookup(name);
  return i < 0 ? false : setStorageDimension(i, n);
}

const void* arStructuredData::getConstDataPtr(const std::string& name, arDataType t) const {
  const int i = _lookup(name);
  return i < 0 ? nullptr : getConstDataPtr(i, t);
}

void* arStructuredData::getDataPtr(const std::string& name, arDataType t) {
  const int i = _lookup(name);
  return i < 0 ? nullptr : getDataPtr(i, t);
}

bool arStructuredData::dataIn(const std::string& name, const void* src, arDataType t, int n) {
  // Here a null source or n <= 0 means "make it empty": the dimension becomes 0, the storage
  // stays, and the type argument is not compared. The form by index refuses a null source or a
  // negative n.
  if (!src || n <= 0) return setDataDimension(name, 0);
  const int i = _lookup(name);
  return i < 0 ? false : dataIn(i, src, t, n);
}

bool arStructuredData::dataOut(const std::string& name, void* dst, arDataType t, int n) const {
  const int i = _lookup(name);
  return i < 0 ? false : dataOut(i, dst, t, n);
}

std::string arStructuredData::getDataString(const std::string& name) const {
  const int i = _lookup(name);
  // An unknown name gives the text "NULL", while a field that exists but is empty gives an empty
  // string, so a caller can tell the two apart.
  return i < 0 ? std::string("NULL") : getDataString(i);
}

bool arStructuredData::dataInString(const std::string& name, const std::string& s) {
  const int i = _lookup(name);
  return i < 0 ? false : dataInString(i, s);
}

bool arStructuredData::dataInString(const std::string& name, const char* s) {
  const int i = _lookup(name);
  return i < 0 ? false : dataInString(i, s);
}

int arStructuredData::getDataInt(const std::string& name) const {
  const int i = _lookup(name);
  return i < 0 ? 0 : getDataInt(i);
}

float arStructuredData::getDataFloat(const std::string& name) const {
  const int i = _lookup(name);
  return i < 0 ? 0.0f : getDataFloat(i);
}

bool ar_getStructuredDataStringField(arStructuredData* d, const std::string& name,
                                     std::string& out) {
  // A null record and an unknown name share the index -1, and the short-circuit below keeps d from
  // being used when null. On each failure out keeps its old value.
  const int i = d ? d->getDataFieldIndex(name) : -1;
  if (i < 0 || d->getDataType(i) != AR_CHAR) {
    warn("ar_getStringField error: no pointer to field '" + name + "'.\n");
    return false;
  }
  const int n = d->getDataDimension(i);
  const char* p = static_cast<const char*>(d->getConstDataPtr(i, AR_CHAR));
  if (n <= 0 || !p) {
    warn("ar_getStringField error: empty field '" + name + "'.\n");
    return false;
  }
  out.assign(p, n);
  return true;
}

// [SECTION] binary codec

int arStructuredData::size() const {
  // Follows the layout pack() writes: 12 bytes of header, then for each field 8 bytes of dimension
  // and type, padding and data. One AR_DOUBLE element gives 12 + 8 + 4 + 8 = 32, five characters
  // give 12 + 8 + 8 = 28, rounded to 32.
  int64_t total = 12;
  for (int i = 0; i < _numberDataItems; ++i) {
    const arDataType t = _dataType[i];
    total += 8;
    if (t == AR_DOUBLE && (total & 7)) total += 4;
    const int64_t d = _dataDimension[i] > 0 ? _dataDimension[i] : 0;
    int64_t bytes = d * elementSize(t);
    if (t == AR_CHAR) bytes = (bytes + 3) & ~int64_t(3);
    total += bytes;
    // Leaving at once keeps the 64-bit sum far from overflow, whatever the number of fields. The
    // result -1 means that the record has no valid packed size.
    if (total > INT_MAX) return -1;
  }
  // The total is a multiple of 4 here, so one extra word brings it to a multiple of 8, as
  // _checkHeader() demands.
  if (total & 7) total += 4;
  return total > INT_MAX ? -1 : static_cast<int>(total);
}

// Writes the record into dest, which must have room for size() bytes; the room is not checked. The
// field arrays are read through local pointers in one pass, and whatever that pass cannot handle
// goes to _packFieldByField().
bool arStructuredData::pack(char* dest) const {
  const int n = _numberDataItems;
  const int* dims = _dataDimension.data();
  const arDataType* types = _dataType.data();
  void* const* ptrs = _dataPtr.data();
  // A field takes at most 12 header and pad bytes and 8 bytes an element. When that bound shows
  // the size cannot pass 2 GiB, the record goes in one straight pass; a negative dimension counts
  // as 4 G elements here, so it never passes.
  uint64_t elements = 0;
  for (int i = 0; i < n; ++i) elements += static_cast<uint32_t>(dims[i]);
  // The 16 covers the 12-byte header and the final padding word. A record of one field takes this
  // path up to 268435452 elements; beyond that the exact size decides. The bound also keeps the
  // int offsets and byte counts below from overflowing.
  if (!dest || 16 + 12 * static_cast<uint64_t>(n) + 8 * elements > INT_MAX)
    return _packFieldByField(dest);
  int p = 12;
  for (int i = 0; i < n; ++i) {
    const arDataType t = types[i];
    const char* src = static_cast<const char*>(ptrs[i]);
    // Dimension and type lie side by side as in the record, so one 8-byte copy writes both. In the
    // test below, subtracting 1 as unsigned sends code 0 to the top of the range, so only codes 1
    // to 6 pass.
    const int head[2] = {dims[i], t};
    // An untyped field or an absent array with elements: packed again field by field, with its
    // messages. What this pass wrote so far lies inside the record and is written over.
    if (static_cast<unsigned>(t) - 1u >= 6u || (!src && head[0])) return _packFieldByField(dest);
    memcpy(dest + p, head, 8);
    p += 8;
    // The padding word is written as zero, so that no earlier contents of dest travel with the
    // record.
    if (t == AR_DOUBLE && (p & 7)) {
      writeWord(dest + p, 0);
      p += 4;
    }
    const int bytes = head[0] * kElementSize[t];
    copyBytes(dest + p, src, static_cast<size_t>(bytes));
    p += bytes;
    // The offset was a multiple of 4 before the characters, so testing p itself finds the end of
    // the padding: 5 characters are followed by 3 zero bytes.
    if (t == AR_CHAR) {
      while (p & 3) dest[p++] = 0;
    }
  }
  if (p & 7) {
    writeWord(dest + p, 0);
    p += 4;
  }
  // The header goes last because the total size in its first word is known only now. The loop
  // began at offset 12 to leave room for it.
  const int head[3] = {p, _dataID, n};
  memcpy(dest, head, 12);
  return true;
}

bool arStructuredData::_packFieldByField(char* dest) const {
  // Every field takes at most 12 header and pad bytes and 8 bytes an element: when that bound
  // fits, the size is counted while packing and written last, in one pass over the fields.
  int64_t bound = 16;
  for (int i = 0; i < _numberDataItems; ++i)
    bound += 12 + 8 * static_cast<int64_t>(_dataDimension[i] > 0 ? _dataDimension[i] : 0);
  // The bound charges 8 bytes for each element and so overstates characters: 300000000 of them
  // give 2400000028, above INT_MAX, yet the record takes 300000024 bytes and is packed. size() is
  // therefore asked before giving up.
  if (bound > INT_MAX && size() < 0) {
    warn("arStructuredData::pack error: \"" + _name + "\" does not fit in one record.\n");
    return false;
  }
  if (!dest) return false;
  writeWord(dest + 4, _dataID);
  writeWord(dest + 8, _numberDataItems);
  int p = 12;
  for (int i = 0; i < _numberDataItems; ++i) {
    const arDataType t = _dataType[i];
    int d = _dataDimension[i];
    // The field is still written, with its code and dimension but no data, because the element
    // size of an untyped field is 0. parse() refuses such a field.
    if (t == AR_GARBAGE) {
      warn("arStructuredData::pack warning: type AR_GARBAGE for field " + num(i) + " (\"" + _name +
           "/" + _dataName[i] + "\").\n");
    }
    if (d < 0) {
      warn("arStructuredData::pack warning: negative dimension " + num(d) + " for field " + num(i) +
           " (\"" + _name + "/" + _dataName[i] + "\").\n");
      d = 0;
    }
    writeWord(dest + p, d);
    writeWord(dest + p + 4, t);
    p += 8;
    const int pad = alignPad(t, p);
    if (pad) {
      writeWord(dest + p, 0);
      p += pad;
    }
    const int bytes = d * elementSize(t);
    const int total = dataBytes(t, d);
    // A NULL array with elements only comes from a foreign ptrIn: send zeros.
    if (bytes > 0 && _dataPtr[i]) {
      copyBytes(dest + p, static_cast<const char*>(_dataPtr[i]), static_cast<size_t>(bytes));
    } else if (bytes > 0) {
      memset(dest + p, 0, bytes);
    }
    if (total > bytes) memset(dest + p + bytes, 0, total - bytes);
    p += total;
  }
  if (p & 7) {
    memset(dest + p, 0, 4);
    p += 4;
  }
  // The size word comes last, once the final padding is counted.
  writeWord(dest, p);
  return true;
}

// Shared by unpack() and parse(), with op naming the caller in messages. On success size is the
// record's own length, which may be less than length, so a buffer may hold more data after the
// record.
bool arStructuredData::_checkHeader(const char* src, int length, const char* op, int& size) {
  if (!src || length < 12) {
    warn(std::string("arStructuredData::") + op + " error: buffer of " + num(src ? length : 0) +
         " bytes holds no record header.\n");
    return false;
  }
  // Every later bound check is made against this size, so it has to be proven to lie within the
  // given length before a field is read.
  size = readWord(src);
  if (size <= 0) {
    warn(std::string("arStructuredData::") + op + " error: size is " + num(size) + "\n");
    return false;
  }
  if (size < 12 || (size & 7) || size > length) {
    warn(std::string("arStructuredData::") + op + " error: size " + num(size) +
         " is not a record size within the " + num(length) + " bytes given.\n");
    return false;
  }
  // The ID is taken over before the field count is compared, so it has changed even when that
  // comparison fails. The count must match the template's, because fields are matched by position
  // and carry no names.
  _dataID = readWord(src + 4);
  const int count = readWord(src + 8);
  if (count != _numberDataItems) {
    warn(std::string("arStructuredData::") + op + " error: found " + num(count) + " instead of " +
         num(_numberDataItems) + " data fields.\n" + "\tfyi, overall size is " + num(size) +
         " bytes, and dataID is " + num(_dataID) + ".\n");
    return false;
  }
  return true;
}

bool arStructuredData::_checkField(const char* src, int size, int p, int i, const char* op, int& d,
                                   arDataType& t) const {
  // The 8 bytes of dimension and type must lie inside the record before they are read. Writing the
  // test as size - 8 avoids a sum that could overflow.
  if (p > size - 8) {
    warn(std::string("arStructuredData::") + op + " error: field " + num(i) +
         " header lies beyond the record's " + num(size) + " bytes.\n");
    return false;
  }
  d = readWord(src + p);
  const int code = readWord(src + p + 4);
  if (!validCode(code)) {
    warn(std::string("arStructuredData::") + op + " error: unknown type code " + num(code) +
         " in field " + num(i) + ".\n");
    return false;
  }
  t = static_cast<arDataType>(code);
  if (d < 0) return true;  // reported by the caller with its own message
  // The arithmetic is in 64 bits because a dimension read from the buffer can be as large as
  // 2147483647, which at 8 bytes an element would overflow an int.
  int64_t bytes = static_cast<int64_t>(d) * elementSize(t);
  if (t == AR_CHAR) bytes = (bytes + 3) & ~int64_t(3);
  // The end includes the padding after the field header. In a record of 32 bytes with a field at
  // 12, one double ends at 12 + 8 + 4 + 8 = 32 and fits; two would end at 40 and are refused.
  const int64_t end = static_cast<int64_t>(p) + 8 + alignPad(t, p + 8) + bytes;
  if (end > size) {
    warn(std::string("arStructuredData::") + op + " error: field " + num(i) + " of " + num(d) +
         " elements overruns the record's " + num(size) + " bytes.\n");
    return false;
  }
  return true;
}

// Copies the fields out of src, so the buffer may go afterwards except where it is the array a
// field already borrows. Fields are taken over one by one: when a later field fails, the earlier
// ones already hold the new values.
bool arStructuredData::unpack(const char* src, int length) {
  int size = 0;
  if (!_checkHeader(src, length, "unpack", size)) return false;
  int p = 12;
  for (int i = 0; i < _numberDataItems; ++i) {
    int d;
    arDataType t;
    if (p <= size - 8) {  // fast path: a well-formed field of the right type that fits
      d = readWord(src + p);
      const int code = readWord(src + p + 4);
      t = static_cast<arDataType>(code);
      // Type, sign and capacity are tested together, so a stream of like records is read without
      // allocating. Whatever fails here falls through to _checkField() and the slower steps, which
      // produce the messages.
      if (code == _dataType[i] && code != AR_GARBAGE && validCode(code) && d >= 0 &&
          d <= _storageDimension[i]) {
        const int64_t bytes = static_cast<int64_t>(d) * elementSize(t);
        const int64_t padded = t == AR_CHAR ? (bytes + 3) & ~int64_t(3) : bytes;
        const int at = p + 8 + alignPad(t, p + 8);
        if (at + padded <= size) {
          // Storage that is large enough is written in place, borrowed or not, so an array given
          // by ptrIn() receives the values and pointers into the field stay good.
          _dataDimension[i] = d;
          if (bytes > 0) moveBytes(_dataPtr[i], src + at, static_cast<size_t>(bytes));
          p = at + static_cast<int>(padded);
          continue;
        }
      }
    }
    if (!_checkField(src, size, p, i, "unpack", d, t)) return false;
    if (t == AR_GARBAGE) warn("arStructuredData::unpack warning: got an AR_GARBAGE type.\n");
    if (t != _dataType[i]) {
      warn(std::string("arStructuredData::unpack error: field ") + num(i) + " has type " +
           arDataTypeName(t) + ", expected " + arDataTypeName(_dataType[i]) + ".\n");
      return false;
    }
    // Every element is written below, so storage that has to grow is neither filled from the old
    // nor cleared; the old goes once the new holds the field, in case it is what src points into.
    void* old = nullptr;
    if (_storageDimension[i] < d) {
      void* fresh = allocElements(t, d, nullptr, 0, false);
      if (!fresh) {
        warn("arStructuredData error: out of memory for " + num(d) + " elements in field " +
             num(i) + " of \"" + _name + "\".\n");
        warn("arStructuredData error: setDataDimension failed.\n");
        return false;
      }
      // Only an owned array is remembered for freeing; a borrowed one is dropped and stays with
      // its owner.
      if (_owned[i]) old = _dataPtr[i];
      _dataPtr[i] = fresh;
      _owned[i] = 1;
      _storageDimension[i] = d;
    }
    _dataDimension[i] = d;
    p += 8 + alignPad(t, p + 8);
    // memmove: the field may still borrow this very buffer from an earlier parse.
    if (d > 0) moveBytes(_dataPtr[i], src + p, static_cast<size_t>(d) * elementSize(t));
    freeElements(old);
    p += dataBytes(t, d);
  }
  return true;
}

bool arStructuredData::unpack(const char* src) {
  if (!src) return unpack(src, 0);
  // The length comes from the record's own size word, so the caller must know that the buffer
  // really holds that many bytes; the comparison of size with length can then never fail. A null
  // buffer goes on with length 0 to get the usual message.
  return unpack(src, readWord(src));
}

// Makes the fields point into src instead of copying. The buffer must stay alive and unchanged as
// long as the fields are read, and writes through getDataPtr() alter it. If a field fails, the
// ones before it already borrow from src.
bool arStructuredData::parse(char* src, int length) {
  int size = 0;
  if (!_checkHeader(src, length, "parse", size)) return false;
  int p = 12;
  const int n = _numberDataItems;
  for (int i = 0; i < n; ++i) {
    int d;
    arDataType t;
    if (!_checkField(src, size, p, i, "parse", d, t)) return false;
    if (d < 0) {
      warn("arStructuredData::parse error: got a negative dimension " + num(d) + " in " +
           num(i + 1) + " of " + num(n) + " records.\n");
      return false;
    }
    if (t == AR_GARBAGE) {
      warn("arStructuredData::parse error: got an AR_GARBAGE type in " + num(i + 1) + " of " +
           num(n) + " records.  (dim == " + num(d) + ".)\n");
      return false;
    }
    if (t != _dataType[i]) {
      warn(std::string("arStructuredData::parse error: field ") + num(i) + " has type " +
           arDataTypeName(t) + ", expected " + arDataTypeName(_dataType[i]) + ".\n");
      return false;
    }
    p += 8 + alignPad(t, p + 8);
    // Must come before the pointer and the storage dimension are replaced, since _letGo() needs
    // both to decide about the old array. A small array kept here saves dataIn() an allocation
    // when it next fills this field.
    if (_owned[i]) _letGo(i);
    _dataPtr[i] = src + p;
    _owned[i] = 0;
    // Storage equal to the dimension marks the array as full: growing it through
    // setDataDimension() makes an owned copy and never runs into the next field of the buffer.
    _dataDimension[i] = _storageDimension[i] = d;
    p += dataBytes(t, d);
  }
  return true;
}

bool arStructuredData::parse(char* src) {
  if (!src) return parse(src, 0);
  // As with unpack(), the size word is taken for the length, so the whole record must already be
  // in the buffer.
  return parse(src, readWord(src));
}

// [SECTION] listings

namespace {

// One element of a field array followed by a blank, as the dump and the text form list them.
void putElement(std::ostream& o, arDataType t, const void* p, int j) {
  // An untyped or unknown code prints nothing; dump() and writeTagged() put their own [AR_GARBAGE]
  // mark before they get this far.
  switch (t) {
    case AR_CHAR:
      o << static_cast<const ARchar*>(p)[j] << ' ';
      break;
    case AR_INT:
      o << static_cast<const ARint*>(p)[j] << ' ';
      break;
    case AR_LONG:
      o << static_cast<const ARlong*>(p)[j] << ' ';
      break;
    case AR_FLOAT:
      o << static_cast<const ARfloat*>(p)[j] << ' ';
      break;
    case AR_DOUBLE:
      o << static_cast<const ARdouble*>(p)[j] << ' ';
      break;
    case AR_INT64:
      o << static_cast<const ARint64*>(p)[j] << ' ';
      break;
    default:
      break;
  }
}

}  // namespace

// Lists the fields on standard output under the shared lock; verbose adds the elements. The
// printed size is -1 when the record is too large to pack.
void arStructuredData::dump(bool verbose) const {
  arGuard g(dumpLock(), "arStructuredData::dump");
  std::ostream& o = std::cout;
  o << "----arStructuredData----------------------------\n";
  o << "dataID = " << _dataID << "\n";
  o << "numberDataItems = " << _numberDataItems << "\n";
  o << "name = \"" << _name << "\"\n";
  o << "size = " << size() << "\n";
  for (int i = 0; i < _numberDataItems; ++i) {
    const arDataType t = _dataType[i];
    o << "[" << i << "]: " << (_owned[i] ? "owned " : "      ") << arDataTypeName(t) << " \""
      << _dataName[i] << "\"[" << _dataDimension[i] << " of " << _storageDimension[i] << "]\n";
    if (!verbose) continue;
    o << "  ";
    const int d = _dataDimension[i];
    const void* p = _dataPtr[i];
    for (int j = 0; j < d; ++j) {
      if (t == AR_GARBAGE) {
        o << "[AR_GARBAGE] ";
        continue;
      }
      // A field may have a dimension but no array, for instance after an untyped slot was skipped;
      // there is nothing to list then.
      if (!p) break;
      putElement(o, t, p, j);
    }
    o << "\n";
  }
  o << "----\n";
  o.flush();
}

namespace {

// One writer for both sinks: `put` appends text, `element` one formatted value.
template <class Put, class Element>
void writeTagged(const arStructuredData& d, const std::vector<void*>& ptr,
                 const std::vector<arDataType>& types, const std::vector<std::string>& names,
                 const std::vector<int>& dims, Put put, Element element) {
  // The record name is the outer tag and each field name an inner one. Types are not written, so
  // the reader has to know the template.
  put("<" + d.getName() + ">\n");
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string& f = names[i];
    const int n = dims[i] > 0 ? dims[i] : 0;
    if (types[i] == AR_CHAR) {
      const char* c = static_cast<const char*>(ptr[i]);
      // The array has no terminating zero, so the text is built from pointer and length. A null
      // array or no elements gives an empty tag pair.
      std::string v = (c && n > 0) ? std::string(c, n) : std::string();
      // The text is written as it is, without escaping, so a '<' inside would look like the start
      // of the closing tag. The warning does not stop the output.
      if (v.find('<') != std::string::npos) {
        warn("arStructuredData warning: field \"" + d.getName() + "/" + f +
             "\" holds '<' and will not read back from tagged text.\n");
      }
      put("  <" + f + ">");
      put(v);
      put("</" + f + ">\n");
      continue;
    }
    put("  <" + f + ">\n    ");
    for (int j = 0; j < n; ++j) {
      if (types[i] == AR_GARBAGE) {
        put("[AR_GARBAGE] ");
      } else if (ptr[i]) {
        element(types[i], ptr[i], j);
      }
      // Breaks the line after every eighth element. Ten elements give a line of 8 and a line of 2,
      // which the n % 8 test below ends; after exactly 8 the break is already written, and no
      // second one is added.
      if ((j + 1) % 8 == 0) put("\n    ");
    }
    if (n % 8) put("\n");
    put("  </" + f + ">\n");
  }
  put("</" + d.getName() + ">\n");
}

}  // namespace

void arStructuredData::print(FILE* file) const {
  if (!file) {
    ar_log_error() << "arStructuredData: no file to print to.\n";
    return;
  }
  arGuard g(dumpLock(), "arStructuredData::print");
  // fwrite takes the length from the string, so zero bytes in character fields are written too
  // instead of ending the text.
  auto put = [file](const std::string& s) { fwrite(s.data(), 1, s.size(), file); };
  auto element = [file](arDataType t, const void* p, int j) {
    switch (t) {
      case AR_INT:
        fprintf(file, "%d ", static_cast<int>(static_cast<const ARint*>(p)[j]));
        break;
      case AR_LONG:
        // An AR_LONG element takes 4 bytes in a record, so the cast to int loses nothing and suits
        // %d whatever the width of long.
        fprintf(file, "%d ", static_cast<int>(static_cast<const ARlong*>(p)[j]));
        break;
      case AR_FLOAT:
        fprintf(file, "%f ", static_cast<double>(static_cast<const ARfloat*>(p)[j]));
        break;
      case AR_DOUBLE:
        fprintf(file, "%g ", static_cast<const ARdouble*>(p)[j]);
        break;
      case AR_INT64:
        fprintf(file, "%" PRId64 " ", static_cast<const ARint64*>(p)[j]);
        break;
      default:
        break;
    }
  };
  writeTagged(*this, _dataPtr, _dataType, _dataName, _dataDimension, put, element);
  // This form ends with an extra blank line, which the stream form does not write.
  fputc('\n', file);
}

// Numbers follow the precision and flags set on the stream, so their text can differ from the FILE
// form, which uses fixed formats such as %f and %g.
void arStructuredData::print(std::ostream& s) const {
  arGuard g(dumpLock(), "arStructuredData::print");
  auto put = [&s](const std::string& t) { s << t; };
  // Character fields are written whole by writeTagged, never element by element.
  auto element = [&s](arDataType t, const void* p, int j) {
    if (t != AR_CHAR) putElement(s, t, p, j);
  };
  writeTagged(*this, _dataPtr, _dataType, _dataName, _dataDimension, put, element);
}

std::ostream& operator<<(std::ostream& s, const arStructuredData& d) {
  d.print(s);
  return s;
}

// Puts itself on top of this thread's holds and remembers the one below, so holds can be nested;
// messages go to the innermost.
arRecordErrorHold::arRecordErrorHold() : _outer(tHold) {
  tHold = this;
}

// Restores the hold that was active before. Holds must therefore end in the reverse order of their
// construction and on the same thread, as local variables do.
arRecordErrorHold::~arRecordErrorHold() {
  tHold = _outer;
}

// Tells warn() whether the message was taken; false sends it to stderr. With a hold active, later
// messages are taken as well but dropped, so the first one, usually nearest the cause, is what
// remains.
bool arRecordErrorHold::take(const std::string& line) {
  if (!tHold) return false;
  // An empty _first means that nothing was held yet. The line end is stripped so that the text can
  // be put into another message.
  if (tHold->_first.empty()) {
    tHold->_first = line;
    while (!tHold->_first.empty() && tHold->_first.back() == '\n') tHold->_first.pop_back();
  }
  return true;
}
