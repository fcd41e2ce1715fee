// Element types and the layout helpers of the binary record format.

#include "arDataType.h"

#include <cstdio>
#include <cstring>

namespace {

// Describes the seven element types in one table and uses it to size, copy and byte-swap the
// fields of binary records. The functions that take a type check its code before they index the
// table. Packing and translating both advance the caller's offsets, so fields are handled one
// after another in record order. Padding depends on those offsets, which must therefore count from
// the start of the record.
struct TypeInfo {
  int size;
  const char* shortName;
  const char* longName;
};

// The position in the table is the type code, so the rows must stay in the order of the enum
// values.
const TypeInfo kTypes[] = {
    {0, "ARgarbage", "AR_GARBAGE"}, {1, "ARchar", "AR_CHAR"},   {4, "ARint", "AR_INT"},
    {4, "ARlong", "AR_LONG"},       {4, "ARfloat", "AR_FLOAT"}, {8, "ARdouble", "AR_DOUBLE"},
    {8, "ARint64", "AR_INT64"},
};

inline uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}
inline uint64_t swap64(uint64_t v) {
  return __builtin_bswap64(v);
}

}  // namespace

// This range guards every index into kTypes made from a caller's type; it has to match the number
// of rows.
bool arDataTypeValid(int code) {
  return code >= 0 && code <= 6;
}

int arDataTypeSize(arDataType type) {
  if (!arDataTypeValid(type)) {
    fprintf(stderr, "ambrel warning: unknown arDataType %d\n", static_cast<int>(type));
    return -1;
  }
  return kTypes[type].size;
}

const char* arDataTypeName(arDataType type) {
  return arDataTypeValid(type) ? kTypes[type].shortName : "[unknown]";
}

const char* arDataTypeLongName(arDataType type) {
  return arDataTypeValid(type) ? kTypes[type].longName : "[unknown]";
}

arDataType arDataNameType(const char* name) {
  if (name) {
    // Starts at 1, so the short name of code 0 gets AR_GARBAGE by falling through, as an unknown
    // or null name does.
    for (int i = 1; i <= 6; ++i) {
      if (!strcmp(name, kTypes[i].shortName)) return static_cast<arDataType>(i);
    }
  }
  return AR_GARBAGE;
}

void ar_packData(char* dest, const void* src, arDataType type, int n) {
  // An invalid type counts as size 0, so nothing is copied for it, nor for a count of zero or
  // less.
  const int size = arDataTypeValid(type) ? kTypes[type].size : 0;
  if (n > 0 && size > 0) memcpy(dest, src, static_cast<size_t>(n) * size);
}

void ar_unpackData(const char* src, void* dest, arDataType type, int n) {
  const int size = arDataTypeValid(type) ? kTypes[type].size : 0;
  if (n > 0 && size > 0) memcpy(dest, src, static_cast<size_t>(n) * size);
}

static int readWord(const char* p) {
  int v;
  memcpy(&v, p, 4);
  return v;
}

int ar_rawDataGetSize(const char* record) {
  return readWord(record);
}
int ar_rawDataGetID(const char* record) {
  return readWord(record + 4);
}
int ar_rawDataGetFields(const char* record) {
  return readWord(record + 8);
}

int ar_fieldSize(arDataType type, int n) {
  if (!arDataTypeValid(type) || n <= 0) return 0;
  // Five chars take (5 + 3) & ~3 = 8 bytes, which keeps the next field header on a multiple of 4.
  if (type == AR_CHAR) return (n + 3) & ~3;
  return n * kTypes[type].size;
}

int ar_fieldOffset(arDataType type, int offset) {
  return (type == AR_DOUBLE && (offset & 7)) ? 4 : 0;
}

// One AR_DOUBLE packed at p = 12 puts its header at 12 to 19, padding at 20 to 23 and the value at
// 24 to 31, and leaves p at 32.
void ar_packDataField(char* buf, int& p, arDataType type, int n, const void* data) {
  memcpy(buf + p, &n, 4);
  const int code = type;
  memcpy(buf + p + 4, &code, 4);
  p += 8;
  const int pad = ar_fieldOffset(type, p);
  if (pad) {
    memset(buf + p, 0, pad);
    p += pad;
  }
  const int bytes = (n > 0 && arDataTypeValid(type)) ? n * kTypes[type].size : 0;
  if (bytes > 0) memcpy(buf + p, data, bytes);
  const int total = ar_fieldSize(type, n);
  // Clears the rounding bytes of an AR_CHAR field, so that no leftover memory contents go out with
  // the record.
  if (total > bytes) memset(buf + p + bytes, 0, total - bytes);
  p += total;
}

int ar_translateInt(const char* src, const arStreamConfig& config) {
  uint32_t v;
  memcpy(&v, src, 4);
  if (config.endian) v = swap32(v);
  return static_cast<int>(v);
}

int ar_translateInt(char* dest, int& dp, const char* src, int& sp, const arStreamConfig& config) {
  const int v = ar_translateInt(src + sp, config);
  memcpy(dest + dp, &v, 4);
  dp += 4;
  sp += 4;
  return v;
}

void ar_translateField(char* dest, int& dp, const char* src, int& sp, arDataType type, int n,
                       const arStreamConfig& config) {
  if (type == AR_DOUBLE) {
    // The two offsets are aligned separately, as they need not be equal. Padding is written as
    // zeros in dest and just stepped over in src.
    if (dp & 7) {
      memset(dest + dp, 0, 4);
      dp += 4;
    }
    if (sp & 7) sp += 4;
  }
  const int bytes = ar_fieldSize(type, n);
  // An empty AR_DOUBLE field has had its padding consumed by now, which matches ar_packDataField:
  // it pads before it looks at the count.
  if (bytes <= 0) return;
  char* __restrict d = dest + dp;
  const char* __restrict s = src + sp;
  if (!config.endian || type == AR_CHAR) {
    memcpy(d, s, bytes);
  } else if (kTypes[type].size == 4) {
    for (int i = 0; i < n; ++i) {
      uint32_t v;
      memcpy(&v, s + 4 * i, 4);
      v = swap32(v);
      memcpy(d + 4 * i, &v, 4);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      uint64_t v;
      memcpy(&v, s + 8 * i, 8);
      v = swap64(v);
      memcpy(d + 8 * i, &v, 8);
    }
  }
  dp += bytes;
  sp += bytes;
}
