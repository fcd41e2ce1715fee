// Element types of record fields and the byte layout helpers of the binary
// record format: field sizes, alignment padding, and byte-order translation of
// words and fields received from a peer of the other byte order.
#ifndef AR_DATA_TYPE_H
#define AR_DATA_TYPE_H

#include <cstdint>

#include "arStreamConfig.h"

// The numeric value is written into every field header: never renumber. The
// fixed underlying type keeps any code read from a buffer a valid value.
enum arDataType : int {
  AR_GARBAGE = 0,
  AR_CHAR = 1,
  AR_INT = 2,
  AR_LONG = 3,
  AR_FLOAT = 4,
  AR_DOUBLE = 5,
  AR_INT64 = 6
};

typedef char ARchar;
typedef int32_t ARint;
// 32 bits on the wire and in memory, whatever the platform's long is.
typedef int32_t ARlong;
typedef float ARfloat;
typedef double ARdouble;
typedef int64_t ARint64;

// Element size in bytes; -1 (with a warning on stderr) for a code outside 0..6.
int arDataTypeSize(arDataType type);
// Short name ("ARint"); "[unknown]" for a code outside 0..6.
const char* arDataTypeName(arDataType type);
// Long name ("AR_INT"); "[unknown]" for a code outside 0..6.
const char* arDataTypeLongName(arDataType type);
// Type whose short name equals the text exactly; AR_GARBAGE otherwise.
arDataType arDataNameType(const char* name);
// True for the codes 0..6.
bool arDataTypeValid(int code);

// Plain copies of n elements, no byte swapping.
void ar_packData(char* dest, const void* src, arDataType type, int n);
void ar_unpackData(const char* src, void* dest, arDataType type, int n);

// Header words of a packed record in local byte order (unaligned reads are fine).
int ar_rawDataGetSize(const char* record);
int ar_rawDataGetID(const char* record);
int ar_rawDataGetFields(const char* record);

// n x element size, AR_CHAR rounded up to a multiple of 4.
int ar_fieldSize(arDataType type, int n);
// 4 when type is AR_DOUBLE and offset is not a multiple of 8, else 0.
int ar_fieldOffset(arDataType type, int offset);
// Writes one field (dimension, type, zeroed padding, data) at buf + p and
// advances p past it, AR_CHAR padding included.
void ar_packDataField(char* buf, int& p, arDataType type, int n, const void* data);

// The 32-bit integer at src, byte-reversed when config.endian is nonzero.
int ar_translateInt(const char* src, const arStreamConfig& config);
// Copies the integer at src + sp to dest + dp in local order, advances both by 4.
int ar_translateInt(char* dest, int& dp, const char* src, int& sp, const arStreamConfig& config);
// Copies one field's data (alignment padding skipped in both buffers, elements
// byte-reversed for a peer of the other order) and advances both offsets.
void ar_translateField(char* dest, int& dp, const char* src, int& sp, arDataType type, int n,
                       const arStreamConfig& config);

#endif
