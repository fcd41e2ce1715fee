// Records: byte layout of the binary format, decoders against lying buffers,
// storage ownership rules, round trips and big-endian translation.

#include "arStructuredData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arTemplateDictionary.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Copies the bytes out with memcpy, so `at` needs no alignment, and reads them in the host's byte
// order. Nothing checks the range: `at + 4` must not exceed `b.size()`.
int word(const std::vector<char>& b, size_t at) {
  int v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Counterpart of word(): overwrites four bytes in place, without growing the buffer. Tests use it
// to falsify one header word of an otherwise valid record.
void putWord(std::vector<char>& b, size_t at, int v) {
  memcpy(b.data() + at, &v, 4);
}

// Sizes the buffer from d.size() before packing, so the two calls must agree on the record's
// length. A nonzero `fill` exposes bytes that pack() skips, because padding has to be written as
// zeros and not just left alone.
std::vector<char> packed(const arStructuredData& d, char fill = 0) {
  std::vector<char> b(d.size(), fill);
  EXPECT_TRUE(d.pack(b.data()));
  return b;
}

// One template holding a field of every type.
struct AllTypes {
  arDataTemplate t{"all", 9};
  // Field indexes as returned by add(). They run 0 to 5 in the order of the calls below, and the
  // offsets used by the corruption tests (field 0 at 12, field 1 at 24) depend on that order.
  int c, i, l, f, d, q;
  AllTypes() {
    c = t.add("c", AR_CHAR);
    i = t.add("i", AR_INT);
    l = t.add("l", AR_LONG);
    f = t.add("f", AR_FLOAT);
    d = t.add("d", AR_DOUBLE);
    q = t.add("q", AR_INT64);
  }
  // Values sit at the edges of each type's range, so a lost sign, a truncated word or a detour
  // through another type changes the bits. Packed, the record takes 128 bytes: header 12, then the
  // fields end at 24, 44, 60, 80, 104 and 128.
  void fill(arStructuredData& r) const {
    const ARint iv[] = {1, -2, 2147483647};
    // The minimum is written as a subtraction because 2147483648 does not fit a 32-bit int
    // literal.
    const ARlong lv[] = {-2147483647 - 1, 5};
    const ARfloat fv[] = {0.5f, -1e-7f, 3e30f};
    const ARdouble dv[] = {M_PI, -1e-300};
    const ARint64 qv[] = {INT64_MIN, 1234567890123456789LL};
    r.dataInString(c, "abc");
    r.dataIn(i, iv, AR_INT, 3);
    r.dataIn(l, lv, AR_LONG, 2);
    r.dataIn(f, fv, AR_FLOAT, 3);
    r.dataIn(d, dv, AR_DOUBLE, 2);
    r.dataIn(q, qv, AR_INT64, 2);
  }
};

// Compares elements as raw bytes, so floating-point values must match bit for bit. The ASSERTs
// return from this helper only; the calling test carries on after a failure.
void expectSameContents(const arStructuredData& a, const arStructuredData& b) {
  ASSERT_EQ(a.numberDataItems(), b.numberDataItems());
  EXPECT_EQ(a.getID(), b.getID());
  for (int k = 0; k < a.numberDataItems(); ++k) {
    const arDataType t = a.getDataType(k);
    ASSERT_EQ(t, b.getDataType(k));
    const int n = a.getDataDimension(k);
    ASSERT_EQ(n, b.getDataDimension(k)) << "field " << k;
    // An empty field has nothing to compare, so its data pointer is never fetched or handed to
    // memcmp.
    if (n == 0) continue;
    EXPECT_EQ(memcmp(a.getConstDataPtr(k, t), b.getConstDataPtr(k, t),
                     static_cast<size_t>(n) * arDataTypeSize(t)),
              0)
        << "field " << k;
  }
}

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size before they index into the result.
std::vector<char> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// Offsets follow from the format: header 0-11; "s" has its dimension at 12, type at 16, five
// characters at 20 and three zeros up to 28; "i" has its data at 36-43; "d" has its header at 44,
// padding at 52 and data at 56-63. That makes 64 bytes, the 0x40 in the first word.
TEST(arStructuredDataLayout, WorkedExampleByteForByte) {
  arDataTemplate t("ex", 7);
  t.add("s", AR_CHAR);
  t.add("i", AR_INT);
  t.add("d", AR_DOUBLE);
  arStructuredData r(&t);
  const ARint iv[] = {10, 20};
  const ARdouble dv = 2.5;
  r.dataInString(0, "hello");
  r.dataIn(1, iv, AR_INT, 2);
  r.dataIn(2, &dv, AR_DOUBLE, 1);
  ASSERT_EQ(r.size(), 64);
  const std::vector<char> b = packed(r, '\xAA');
  // The three header words as a little-endian host stores them: size 64, template ID 7, field
  // count 3.
  const unsigned char head[] = {0x40, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(memcmp(b.data(), head, 12), 0);
  EXPECT_EQ(word(b, 12), 5);
  EXPECT_EQ(word(b, 16), AR_CHAR);
  EXPECT_EQ(std::string(b.data() + 20, 5), "hello");
  EXPECT_EQ(std::string(b.data() + 25, 3), std::string(3, '\0'));
  EXPECT_EQ(word(b, 28), 2);
  EXPECT_EQ(word(b, 32), AR_INT);
  EXPECT_EQ(word(b, 36), 10);
  EXPECT_EQ(word(b, 40), 20);
  EXPECT_EQ(word(b, 44), 1);
  EXPECT_EQ(word(b, 48), AR_DOUBLE);
  EXPECT_EQ(word(b, 52), 0);  // alignment padding is zeroed
  double d;
  memcpy(&d, b.data() + 56, 8);
  EXPECT_EQ(d, 2.5);
}

// A lone field's data starts at 12 + 8 = 20, or at 24 for AR_DOUBLE, which is padded to a multiple
// of 8. The total is then rounded up to 8: five characters end at 25, are filled to 28, and give
// 32. AR_INT64 gets no such padding and stays at 20.
TEST(arStructuredDataLayout, SingleFieldSizes) {
  struct Case {
    arDataType t;
    int n;
    int size;
    int dataAt;
  } cases[] = {
      {AR_CHAR, 0, 24, 20},   {AR_CHAR, 4, 24, 20},  {AR_CHAR, 5, 32, 20},  {AR_INT, 2, 32, 20},
      {AR_DOUBLE, 1, 32, 24}, {AR_INT64, 1, 32, 20}, {AR_FLOAT, 3, 32, 20}, {AR_LONG, 1, 24, 20},
  };
  for (const Case& c : cases) {
    arDataTemplate t("one", 1);
    t.add("x", c.t);
    arStructuredData r(&t);
    // Eight bytes per element cover the widest type. The extra byte keeps the vector non-empty
    // when n is 0, so data() still points at real storage.
    std::vector<char> src(static_cast<size_t>(c.n) * 8 + 1, 0x5A);
    ASSERT_TRUE(r.dataIn(0, src.data(), c.t, c.n));
    EXPECT_EQ(r.size(), c.size) << arDataTypeName(c.t) << " x" << c.n;
    const std::vector<char> b = packed(r, '\xAA');
    const int bytes = c.n * arDataTypeSize(c.t);
    for (int k = 20; k < c.dataAt; ++k) EXPECT_EQ(b[k], 0) << "pad " << k;
    for (int k = c.dataAt; k < c.dataAt + bytes; ++k) EXPECT_EQ(b[k], 0x5A);
    // Covers both the fill after AR_CHAR data and the zeros that end the record; for five
    // characters that is bytes 25 to 31.
    for (int k = c.dataAt + bytes; k < c.size; ++k) EXPECT_EQ(b[k], 0) << "tail " << k;
  }
}

namespace {

// The record format spelt out byte by byte, as a peer would build it: size, ID and field count;
// per field its dimension and type, 4 zero bytes before AR_DOUBLE data not on a multiple of 8,
// the elements, AR_CHAR data zero-filled to a multiple of 4; zeros to a multiple of 8 at the end.
std::vector<char> referencePack(const arStructuredData& r) {
  // Reserves the three header words, which are filled in last because the total size is known only
  // once every field has been appended.
  std::vector<char> b(12, 0);
  auto put = [&b](int v) {
    // Keeps an offset and not a pointer, since resize() may move the buffer.
    const size_t at = b.size();
    b.resize(at + 4);
    memcpy(b.data() + at, &v, 4);
  };
  for (int k = 0; k < r.numberDataItems(); ++k) {
    const arDataType t = r.getDataType(k);
    // An untyped field is still written, with its dimension forced to 0, so the field count and
    // the positions of later fields stay consistent.
    const int n = t == AR_GARBAGE ? 0 : r.getDataDimension(k);
    put(n);
    put(t);
    // The test comes after the dimension and type are appended, because it is the data that must
    // be aligned. The length is a multiple of 4 here, so one zero word is enough.
    if (t == AR_DOUBLE && b.size() % 8) put(0);
    const size_t bytes = static_cast<size_t>(n) * arDataTypeSize(t);
    const char* p = n ? static_cast<const char*>(r.getConstDataPtr(k, t)) : nullptr;
    b.insert(b.end(), p, p + bytes);
    while (t == AR_CHAR && b.size() % 4) b.push_back(0);
  }
  // Every field ends on a multiple of 4, so at most one word is missing.
  if (b.size() % 8) put(0);
  const int size = static_cast<int>(b.size()), id = r.getID(), count = r.numberDataItems();
  memcpy(b.data(), &size, 4);
  memcpy(b.data() + 4, &id, 4);
  memcpy(b.data() + 8, &count, 4);
  return b;
}

}  // namespace

// Element counts around every copy width pack uses (0-3, 4-7, 8-16, 17-32, 33-64, more), each
// type after fields that leave it on either alignment, borrowed arrays and untyped fields: every
// byte must match the format, padding included, and nothing may be written past the record.
TEST(arStructuredDataLayout, PackedBytesMatchTheFormatForEveryShape) {
  struct Field {
    arDataType t;
    int n;
    // Chooses how the field is filled: ptrIn() on an array the test keeps alive, or dataIn(),
    // which copies.
    bool borrowed;
  };
  struct Case {
    const char* what;
    std::vector<Field> fields;
    // The exact stderr text pack() must produce; an empty string means it must stay silent.
    const char* warning;
  } cases[] = {
      {"frame record",
       {{AR_FLOAT, 16, false}, {AR_CHAR, 1024, false}, {AR_INT, 100, false}, {AR_DOUBLE, 1, false}},
       ""},
      {"all empty", {{AR_CHAR, 0, false}, {AR_DOUBLE, 0, false}, {AR_INT, 0, false}}, ""},
      {"chars of every tail",
       {{AR_CHAR, 1, false},
        {AR_CHAR, 2, false},
        {AR_CHAR, 3, false},
        {AR_CHAR, 5, false},
        {AR_CHAR, 7, false},
        {AR_CHAR, 13, false},
        {AR_CHAR, 31, false},
        {AR_CHAR, 33, false},
        {AR_CHAR, 63, false},
        {AR_CHAR, 65, false},
        {AR_CHAR, 129, false}},
       ""},
      {"doubles on both alignments",
       {{AR_DOUBLE, 1, false},
        {AR_INT, 1, false},
        {AR_DOUBLE, 3, false},
        {AR_CHAR, 1, false},
        {AR_DOUBLE, 2, false},
        {AR_DOUBLE, 9, false}},
       ""},
      {"copy widths",
       {{AR_INT, 1, false},
        {AR_INT, 2, false},
        {AR_INT, 3, false},
        {AR_INT, 4, false},
        {AR_FLOAT, 5, false},
        {AR_INT, 7, false},
        {AR_LONG, 8, false},
        {AR_INT, 9, false},
        {AR_INT64, 4, false},
        {AR_INT64, 5, false},
        {AR_INT64, 8, false},
        {AR_FLOAT, 17, false},
        {AR_INT64, 33, false}},
       ""},
      {"borrowed arrays", {{AR_CHAR, 6, true}, {AR_DOUBLE, 2, true}, {AR_INT, 12, true}}, ""},
      {"untyped field between others",
       {{AR_INT, 2, false}, {AR_GARBAGE, 0, false}, {AR_DOUBLE, 1, false}},
       "arStructuredData::pack warning: type AR_GARBAGE for field 1 (\"shape/f1\").\n"},
  };
  for (const Case& c : cases) {
    arDataTemplate t("shape", 11);
    for (size_t k = 0; k < c.fields.size(); ++k) t.add("f" + std::to_string(k), c.fields[k].t);
    arStructuredData r(&t);
    // Backing storage for the borrowed fields. The record keeps pointers into these arrays, so
    // they have to live until the last check() has packed it.
    std::vector<std::vector<char>> arrays;
    arrays.reserve(c.fields.size());
    for (size_t k = 0; k < c.fields.size(); ++k) {
      const Field& f = c.fields[k];
      if (f.t == AR_GARBAGE) continue;
      std::vector<char> v(static_cast<size_t>(f.n) * arDataTypeSize(f.t) + 1);
      // The pattern depends on both field and position, so swapped fields or shifted bytes show
      // up. Byte 3 of field 2 is 17 + 14 + 3 = 34; long fields wrap around at 256.
      for (size_t b = 0; b < v.size(); ++b) v[b] = static_cast<char>(0x11 + 7 * k + b);
      arrays.push_back(v);
      const int i = static_cast<int>(k);
      ASSERT_TRUE(f.borrowed ? r.ptrIn(i, arrays.back().data(), f.n)
                             : r.dataIn(i, v.data(), f.t, f.n))
          << c.what;
    }
    // Packs the record's present state and compares it with a reference built from that same
    // state, so it can be called again after each change. Its ASSERT leaves only the lambda.
    auto check = [&r, &c](const char* when) {
      const std::vector<char> expected = referencePack(r);
      // Has to come before pack(): the buffer is sized from the reference, and a record that
      // believes itself longer could write beyond even the guard bytes.
      ASSERT_EQ(r.size(), static_cast<int>(expected.size())) << c.what << when;
      const size_t kGuard = 16;
      std::vector<char> b(expected.size() + kGuard, '\xAA');
      CaptureStderr();
      // An untyped field only draws a warning; pack() must still return true and produce a
      // complete record.
      EXPECT_TRUE(r.pack(b.data())) << c.what << when;
      EXPECT_EQ(GetCapturedStderr(), c.warning) << c.what << when;
      EXPECT_EQ(std::vector<char>(b.begin(), b.begin() + expected.size()), expected)
          << c.what << when;
      EXPECT_EQ(std::vector<char>(b.end() - kGuard, b.end()), std::vector<char>(kGuard, '\xAA'))
          << c.what << when << ": written past the record";
    };
    check("");
    // The same record once more after its first field grows, then shrinks back.
    const Field& f = c.fields[0];
    // Three more elements can move every later field to the other alignment. In the frame record
    // the double's data would start at 1532 and needs padding to 1536; with 12 more bytes it
    // starts at 1544 and needs none.
    const std::vector<char> more(static_cast<size_t>(f.n + 3) * arDataTypeSize(f.t), 0x66);
    ASSERT_TRUE(r.dataIn(0, more.data(), f.t, f.n + 3)) << c.what;
    check(" (grown)");
    // Only the dimension goes back while the larger storage stays, so size() and pack() have to
    // follow the dimension and not the capacity.
    ASSERT_TRUE(r.setDataDimension(0, f.n)) << c.what;
    check(" (shrunk)");
  }
}

// With no fields the record is just the 12-byte header, rounded up to 16; the added word must be
// zero even though the buffer held 0xAA.
TEST(arStructuredDataLayout, EmptyTemplate) {
  arDataTemplate t("none", 3);
  arStructuredData r(&t);
  const std::vector<char> b = packed(r, '\xAA');
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(word(b, 0), 16);
  EXPECT_EQ(word(b, 4), 3);
  EXPECT_EQ(word(b, 8), 0);
  EXPECT_EQ(word(b, 12), 0);
  arStructuredData u(&t), p(&t);
  EXPECT_TRUE(u.unpack(b.data()));
  // parse() lets fields borrow from the buffer and takes it as writable, so it gets a copy of the
  // const bytes.
  std::vector<char> c = b;
  EXPECT_TRUE(p.parse(c.data()));
}

// Decodes the same bytes in both ways: unpack() copies into the record's own storage, whereas
// parse() leaves every field pointing into `b`, which must therefore outlive `p`.
TEST(arStructuredDataCodec, RoundTripsEveryType) {
  AllTypes a;
  arStructuredData r(&a.t);
  a.fill(r);
  std::vector<char> b = packed(r);
  arStructuredData u(&a.t);
  ASSERT_TRUE(u.unpack(b.data(), static_cast<int>(b.size())));
  expectSameContents(r, u);
  arStructuredData p(&a.t);
  ASSERT_TRUE(p.parse(b.data(), static_cast<int>(b.size())));
  expectSameContents(r, p);
  for (int k = 0; k < p.numberDataItems(); ++k) {
    EXPECT_FALSE(p.isOwned(k));
    const char* at = static_cast<const char*>(p.getConstDataPtr(k, p.getDataType(k)));
    EXPECT_TRUE(at >= b.data() && at < b.data() + b.size()) << "field " << k << " not borrowed";
  }
  // Owned again on the next dataIn; the buffer is left alone.
  const std::vector<char> before = b;
  const ARint v = 99;
  EXPECT_TRUE(p.dataIn(a.i, &v, AR_INT, 1));
  EXPECT_TRUE(p.isOwned(a.i));
  EXPECT_EQ(b, before);
}

// A large field lands whole wherever its destination lies from its source, before or after it,
// overlapping or not (distances near a page's start are moved in pieces): unpacking into a field
// that borrows the record's own buffer, and copying it out.
TEST(arStructuredDataCodec, LargeFieldsArriveWholeAtAnyDistance) {
  arDataTemplate t("big", 1);
  t.add("x", AR_INT);
  t.add("text", AR_CHAR);
  const int n = 20000;
  std::string text(static_cast<size_t>(n), ' ');
  // Each block of 26 holds every letter once, and the next block is shifted by one, so the text
  // repeats only after 676 characters. None of the distances below is a multiple of that, so
  // misplaced pieces cannot match by chance.
  for (int k = 0; k < n; ++k) text[size_t(k)] = char('a' + (k * 7 + k / 26) % 26);
  arStructuredData source(&t);
  const ARint x = 5;
  ASSERT_TRUE(source.dataIn(0, &x, AR_INT, 1));
  ASSERT_TRUE(source.dataInString(1, text));
  const int size = source.size();
  const int textAt = 32;  // header 12, x 12, the text's own header 8
  const long distances[] = {-4096 - 16, -4096 + 16, -4096, -64,       -16,           -1,   1, 16,
                            31,         63,         64,    4096 + 16, 5 * 4096 + 16, 3 * n};
  for (long distance : distances) {
    SCOPED_TRACE(distance);
    std::vector<char> area(size_t(8 * n), 0);
    // Room on both sides of the record: it starts at 40000 in an area of 160000 bytes. The
    // farthest destination, at distance 60000, covers 100032 to 120031.
    const size_t recordAt = size_t(2 * n);
    ASSERT_TRUE(source.pack(area.data() + recordAt));
    // Small negative distances put the destination over the record's own headers. At -16 it starts
    // at byte 16, the type word of "x", so unpack() must have finished with those words before it
    // moves the text.
    char* into = area.data() + recordAt + textAt + distance;
    arStructuredData r(&t);
    // Gives the field room for exactly n characters, so unpack() can write in place and has no
    // reason to switch to owned storage; the pointer check below confirms that.
    ASSERT_TRUE(r.ptrIn(1, into, n));
    ASSERT_TRUE(r.unpack(area.data() + recordAt, size));
    EXPECT_EQ(r.getConstDataPtr(1, AR_CHAR), into);
    EXPECT_EQ(std::string(into, size_t(n)), text);
    EXPECT_EQ(r.getDataString(1), text);
    std::vector<char> out(size_t(n) + 64);
    // Varies the destination's alignment from case to case. The double modulo keeps the offset
    // within 0 to 63, since % takes the sign of its left operand: distance 1 gives 63, and -16
    // gives 16.
    const size_t outAt = size_t(((-distance) % 64 + 64) % 64);
    ASSERT_TRUE(r.dataOut(1, out.data() + outAt, AR_CHAR, n));
    EXPECT_EQ(std::string(out.data() + outAt, size_t(n)), text);
  }
}

// Each case falsifies one word, or the length handed over, of a valid 128-byte record. Both
// decoders must refuse it and print something.
TEST(arStructuredDataCodec, LyingBuffersAreRejected) {
  AllTypes a;
  arStructuredData r(&a.t);
  a.fill(r);
  const std::vector<char> good = packed(r);
  const int n = static_cast<int>(good.size());
  // Offsets inside `good`: field 0 at 12 (char "abc" -> 4 bytes), field 1 at 24.
  struct Case {
    const char* what;
    size_t at;
    int value;
    int length;       // bytes handed to the decoder
    // With the type changed from AR_INT to AR_FLOAT the layout still holds, as both take four
    // bytes. Only the decoders, which compare with the template, can notice.
    bool translates;  // translation ignores the template, so only layout lies count
  } cases[] = {
      {"size below header", 0, 8, n, false},
      {"size zero", 0, 0, n, false},
      {"size negative", 0, -64, n, false},
      {"size not a multiple of 8", 0, n - 4, n, false},
      {"size beyond buffer", 0, n + 8, n, false},
      {"buffer shorter than size", 0, n, n - 8, false},
      {"buffer shorter than header", 0, n, 11, false},
      {"field count too big", 8, 7, n, false},
      {"char dimension overruns", 12, 1 << 20, n, false},
      {"int dimension overflows 32 bits", 24, 0x40000001, n, false},
      {"negative dimension", 24, -1, n, false},
      {"type code 7", 28, 7, n, false},
      {"type code -1", 28, -1, n, false},
      {"wrong type in second field", 28, AR_FLOAT, n, true},
  };
  for (const Case& c : cases) {
    // Starts from the intact record each time, so exactly one lie is present. The dimension
    // 0x40000001 is chosen because four bytes each come to 0x100000004, which 32 bits would cut
    // down to a harmless-looking 4.
    std::vector<char> b = good;
    putWord(b, c.at, c.value);
    arStructuredData u(&a.t), p(&a.t);
    CaptureStderr();
    EXPECT_FALSE(u.unpack(b.data(), c.length)) << c.what;
    EXPECT_FALSE(p.parse(b.data(), c.length)) << c.what;
    EXPECT_FALSE(GetCapturedStderr().empty()) << c.what;
    std::vector<char> out(n);
    EXPECT_EQ(a.t.translate(out.data(), b.data(), c.length, arStreamConfig()),
              c.translates ? n : -1)
        << c.what;
  }
}

// Fixes what a failed unpack() leaves behind, using the same record for two failures: a wrong
// field count, which stops it after the ID is taken, and then a wrong type in field 1, which stops
// it after field 0 is stored.
TEST(arStructuredDataCodec, FailedUnpackReplacesIdAndKeepsEarlierFields) {
  AllTypes a;
  arStructuredData r(&a.t);
  a.fill(r);
  std::vector<char> b = packed(r);
  putWord(b, 4, 42);
  arStructuredData u(&a.t);
  putWord(b, 8, 2);
  CaptureStderr();
  EXPECT_FALSE(u.unpack(b.data()));
  EXPECT_EQ(GetCapturedStderr(),
            "arStructuredData::unpack error: found 2 instead of 6 data fields.\n"
            "\tfyi, overall size is " +
                std::to_string(b.size()) + " bytes, and dataID is 42.\n");
  EXPECT_EQ(u.getID(), 42);
  // Restores the true count so that decoding gets as far as the fields; the lie is now the type
  // word of field 1 at offset 28.
  putWord(b, 8, 6);
  putWord(b, 28, AR_FLOAT);
  CaptureStderr();
  EXPECT_FALSE(u.unpack(b.data()));
  GetCapturedStderr();
  EXPECT_EQ(u.getDataString(a.c), "abc");
  EXPECT_EQ(u.getDataDimension(a.i), 0);
}

TEST(arStructuredDataStorage, GrowOnlyWhenNeeded) {
  arDataTemplate t("s", 1);
  t.add("x", AR_INT);
  arStructuredData r(&t);
  std::vector<ARint> v(11, 7);
  ASSERT_TRUE(r.setStorageDimension(0, 10));
  // Kept only to compare addresses: an unchanged pointer shows that three elements went into the
  // ten already reserved, without a reallocation.
  const void* before = r.getConstDataPtr(0, AR_INT);
  EXPECT_TRUE(r.dataIn(0, v.data(), AR_INT, 3));
  EXPECT_EQ(r.getConstDataPtr(0, AR_INT), before);
  EXPECT_EQ(r.getStorageDimension(0), 10);
  // One element more than the reserved ten forces growth, and to exactly 11. The later shrink to 2
  // must not give storage back.
  EXPECT_TRUE(r.dataIn(0, v.data(), AR_INT, 11));
  EXPECT_EQ(r.getStorageDimension(0), 11);
  EXPECT_TRUE(r.setDataDimension(0, 2));
  EXPECT_EQ(r.getStorageDimension(0), 11);
  EXPECT_EQ(r.getDataDimension(0), 2);
  CaptureStderr();
  // Two separate refusals: capacity has to be positive, and it may not drop below the two elements
  // currently held. Neither attempt may change the field.
  EXPECT_FALSE(r.setStorageDimension(0, 0));
  EXPECT_FALSE(r.setStorageDimension(0, 1));
  EXPECT_EQ(GetCapturedStderr(),
            "arStructuredData warning: setStorageDimension() failed with negative dimension 0 "
            "for \"s\".\n"
            "arStructuredData warning: setStorageDimension() failed with dimension 1 less than "
            "field size 2 for \"s\".\n");
  // Growing keeps the old elements.
  EXPECT_TRUE(r.setDataDimension(0, 40));
  EXPECT_EQ(static_cast<const ARint*>(r.getConstDataPtr(0, AR_INT))[1], 7);
}

// A value written back into a parsed record (an assigned ID) owns its storage, and what that
// storage held for an earlier value is never read back, not even when the field grows.
TEST(arStructuredDataStorage, WritingIntoAParsedRecordShowsNoOlderValues) {
  arDataTemplate t("s", 1);
  t.add("x", AR_INT);
  arStructuredData source(&t);
  const ARint one = -1;
  ASSERT_TRUE(source.dataIn(0, &one, AR_INT, 1));
  // This local hides the packed() helper inside the test, hence the direct call to pack().
  std::vector<char> packed(static_cast<size_t>(source.size()));
  ASSERT_TRUE(source.pack(packed.data()));
  arStructuredData r(&t);
  // The 9 in the second place is the value that must never reappear once the field has been parsed
  // over and grown again.
  const ARint old[2] = {8, 9};
  ASSERT_TRUE(r.dataIn(0, old, AR_INT, 2));
  // Repeats the switch from borrowed to owned, so that storage left over from one round is present
  // when the next one parses and assigns.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(r.parse(packed.data(), static_cast<int>(packed.size())));
    EXPECT_FALSE(r.isOwned(0));
    EXPECT_EQ(r.getDataInt(0), -1);
    const ARint assigned = 40 + round;
    ASSERT_TRUE(r.dataIn(0, &assigned, AR_INT, 1));
    EXPECT_TRUE(r.isOwned(0));
    EXPECT_EQ(r.getDataInt(0), assigned);
    // Capacity counts from the new value, not from the two elements stored before parsing.
    // Otherwise the growth after the loop could take the old 9 as already valid.
    EXPECT_EQ(r.getStorageDimension(0), 1);
    // The element sits at 12 + 8 = 20. Had dataIn() written through the borrowed pointer, 40 would
    // be here.
    ARint byte0 = 0;
    memcpy(&byte0, packed.data() + 20, 4);
    EXPECT_EQ(byte0, -1);  // the parsed bytes stay as they were
  }
  ASSERT_TRUE(r.setDataDimension(0, 2));
  EXPECT_EQ(static_cast<const ARint*>(r.getConstDataPtr(0, AR_INT))[1], 0);
}

TEST(arStructuredDataStorage, BorrowedFields) {
  arDataTemplate t("s", 1);
  t.add("x", AR_INT);
  arStructuredData r(&t);
  ARint mine[4] = {1, 2, 3, 4};
  EXPECT_TRUE(r.ptrIn(0, mine, 4));
  EXPECT_FALSE(r.isOwned(0));
  // Copying a record shares a borrowed array and does not duplicate it, so `mine` must outlive
  // both records.
  arStructuredData copy(r);
  EXPECT_EQ(copy.getConstDataPtr(0, AR_INT), mine);
  EXPECT_TRUE(static_cast<bool>(copy));
  EXPECT_TRUE(r.setDataDimension(0, 2));  // fits: stays borrowed
  EXPECT_EQ(r.getConstDataPtr(0, AR_INT), mine);
  // The borrowed array holds four elements, so a fifth cannot fit in it. The field moves to
  // storage of its own and takes the four values along.
  EXPECT_TRUE(r.setDataDimension(0, 5));  // grows: owned copy
  EXPECT_TRUE(r.isOwned(0));
  EXPECT_EQ(static_cast<const ARint*>(r.getConstDataPtr(0, AR_INT))[3], 4);
  CaptureStderr();
  EXPECT_FALSE(r.ptrIn(0, nullptr, 3));
  EXPECT_FALSE(r.ptrIn(0, mine, -1));
  GetCapturedStderr();
}

// Errors are reported through return values and stderr: getters give 0, AR_GARBAGE, -1, a null
// pointer or the text "NULL", and transfers give false.
TEST(arStructuredDataAccess, MisuseReturnsFailureValues) {
  arDataTemplate t("r", 1);
  t.add("i", AR_INT);
  t.add("f", AR_FLOAT);
  arStructuredData r(&t);
  ARint out = 5;
  CaptureStderr();
  EXPECT_EQ(r.getDataInt(0), 0);  // no elements
  EXPECT_EQ(r.getDataInt(1), 0);  // another type
  EXPECT_EQ(r.getDataFloat(0), 0.0f);
  EXPECT_EQ(r.getDataInt("nope"), 0);
  EXPECT_EQ(r.getDataType(5), AR_GARBAGE);
  EXPECT_EQ(r.getStorageDimension(-1), -1);
  EXPECT_EQ(r.getDataPtr(0, AR_FLOAT), nullptr);
  EXPECT_FALSE(r.dataIn(0, &out, AR_FLOAT, 1));
  EXPECT_FALSE(r.dataIn(0, &out, AR_INT, -1));
  EXPECT_FALSE(r.dataIn(0, nullptr, AR_INT, 1));
  // The type is checked even when no elements are requested; the same call with the right type
  // succeeds further down, even without an array.
  EXPECT_FALSE(r.dataOut(0, &out, AR_FLOAT, 0));
  EXPECT_EQ(r.getDataString("nope"), "NULL");
  EXPECT_EQ(r.getDataFieldIndex("nope"), -1);
  const std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("arStructuredData error: \"r\", dataOut field 0 (i) has type "
                             "AR_FLOAT;  expected AR_INT instead.\n"));
  EXPECT_THAT(err, HasSubstr("arStructuredData warning: no field \"nope\".\n"));
  EXPECT_TRUE(r.dataOut(0, nullptr, AR_INT, 0));      // nothing to copy, no array needed
  // Differs from the access by index above, which refuses a null source. Here the mismatched type
  // and the count of 3 do not matter either.
  EXPECT_TRUE(r.dataIn("i", nullptr, AR_DOUBLE, 3));  // by name: NULL source clears
  EXPECT_EQ(r.getDataDimension(0), 0);
  const ARint v[] = {8, 9};
  r.dataIn(0, v, AR_INT, 2);
  CaptureStderr();
  // The field holds two elements and `out` has room for one, so the request for three must be
  // refused before anything is copied.
  EXPECT_FALSE(r.dataOut(0, &out, AR_INT, 3));
  GetCapturedStderr();
  EXPECT_EQ(r.getDataInt("i"), 8);
}

TEST(arStructuredDataAccess, NullTextByNameStoresAnEmptyField) {
  arDataTemplate t("r", 1);
  t.add("s", AR_CHAR);
  arStructuredData r(&t);
  ASSERT_TRUE(r.dataInString("s", "ab"));
  EXPECT_EQ(r.getDataString("s"), "ab");
  // A typed variable makes the call pass a const char* and not a bare nullptr.
  const char* none = nullptr;
  EXPECT_TRUE(r.dataInString("s", none));
  EXPECT_EQ(r.getDataDimension("s"), 0);
}

TEST(arStructuredDataAccess, InvalidAndHugeTemplates) {
  CaptureStderr();
  // The cast states which pointer type the null stands for. The result tests false and has no
  // fields, yet can still be queried.
  arStructuredData none(static_cast<arDataTemplate*>(nullptr));
  EXPECT_EQ(GetCapturedStderr(), "arStructuredData warning: constructor got NULL template.\n");
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.numberDataItems(), 0);
  arDataTemplate big("big", 2);
  // With 100001 fields the template is not taken over as it is: the record ends up with a single
  // field, and its 12 + 8 bytes round up to 24.
  for (int k = 0; k < 100001; ++k) big.add("a" + std::to_string(k), AR_INT);
  arStructuredData r(&big);
  EXPECT_EQ(r.numberDataItems(), 1);
  EXPECT_EQ(r.size(), 24);
}

// A default arStreamConfig leaves the byte order alone, so the output equals the input. The count
// of 7 then claims a field beyond the sixth, which ends exactly at byte 128.
TEST(arStructuredDataTranslate, LocalOrderIsACopyAndOvercountFails) {
  AllTypes a;
  arStructuredData r(&a.t);
  a.fill(r);
  std::vector<char> b = packed(r);
  std::vector<char> out(b.size());
  EXPECT_EQ(a.t.translate(out.data(), b.data(), arStreamConfig()), static_cast<int>(b.size()));
  EXPECT_EQ(out, b);
  putWord(b, 8, 7);
  EXPECT_EQ(a.t.translate(out.data(), b.data(), arStreamConfig()), -1);
}

// Fixtures written by tests/language/records_bigendian.py (the same values as here).
class arStructuredDataBigEndian : public testing::Test {
 protected:
  arDataTemplate t{"be", 7};
  arStreamConfig big;
  // The order and types must match the fixture files, and field "e" stays empty there. The
  // resulting record is 112 bytes, with its last field header at 104.
  void SetUp() override {
    big.endian = 1;
    t.add("c", AR_CHAR);
    t.add("i", AR_INT);
    t.add("l", AR_LONG);
    t.add("f", AR_FLOAT);
    t.add("d", AR_DOUBLE);
    t.add("q", AR_INT64);
    t.add("e", AR_INT);
  }
  static std::string fixture(const char* name) {
    return std::string(AMBREL_TEST_DATA_DIR) + "/records/" + name;
  }
};

TEST_F(arStructuredDataBigEndian, TranslatesToTheSameContents) {
  std::vector<char> src = readFile(fixture("be_record.bin"));
  // Stops here when the fixture is missing, since readFile() would have returned an empty vector
  // and the accesses below would run outside it.
  ASSERT_EQ(src.size(), 112u);
  // 112 is 0x70, and big-endian order puts it in the last byte. This proves that the input really
  // is in foreign order before the translation is judged.
  const unsigned char sizeWord[] = {0, 0, 0, 0x70};
  ASSERT_EQ(memcmp(src.data(), sizeWord, 4), 0);
  EXPECT_EQ(ar_translateInt(src.data(), big), 112);
  const char sixtyFour[] = {0, 0, 0, 0x40};
  EXPECT_EQ(ar_translateInt(sixtyFour, big), 64);
  std::vector<char> dest(src.size());
  ASSERT_EQ(t.translate(dest.data(), src.data(), static_cast<int>(src.size()), big), 112);
  // Byte level: characters in order, each 4- and 8-byte element reversed.
  EXPECT_EQ(std::string(dest.data() + 20, 5), std::string(src.data() + 20, 5));
  // Data offsets come from the layout: "i" has its header at 28 and data at 36, "d" at 72 and 80,
  // "q" at 88 and 96. Elements are reversed one by one and never as a whole array.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dest[36 + k], src[36 + 3 - k]);  // first AR_INT
  for (int k = 0; k < 8; ++k) EXPECT_EQ(dest[80 + k], src[80 + 7 - k]);  // the AR_DOUBLE
  for (int k = 0; k < 8; ++k) EXPECT_EQ(dest[96 + k], src[96 + 7 - k]);  // the AR_INT64
  arStructuredData r(&t);
  // The translated bytes are an ordinary local record, so the normal decoder must accept them with
  // the full length check.
  ASSERT_TRUE(r.unpack(dest.data(), static_cast<int>(dest.size())));
  EXPECT_EQ(r.getID(), 7);
  EXPECT_EQ(r.getDataString(0), "hello");
  const ARint* i = static_cast<const ARint*>(r.getConstDataPtr(1, AR_INT));
  ASSERT_EQ(r.getDataDimension(1), 2);
  EXPECT_EQ(i[0], 1);
  EXPECT_EQ(i[1], -2);
  EXPECT_EQ(*static_cast<const ARlong*>(r.getConstDataPtr(2, AR_LONG)), 2147483647);
  const ARfloat* f = static_cast<const ARfloat*>(r.getConstDataPtr(3, AR_FLOAT));
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -0.25f);
  EXPECT_EQ(*static_cast<const ARdouble*>(r.getConstDataPtr(4, AR_DOUBLE)), 3.141592653589793);
  EXPECT_EQ(*static_cast<const ARint64*>(r.getConstDataPtr(5, AR_INT64)), -1234567890123LL);
  EXPECT_EQ(r.getDataDimension(6), 0);
}

TEST_F(arStructuredDataBigEndian, OvercountAndTruncationFail) {
  std::vector<char> src = readFile(fixture("be_overcount.bin"));
  // Without this check, a missing file would make translate() fail for the wrong reason and the
  // test would still pass.
  ASSERT_FALSE(src.empty());
  std::vector<char> dest(src.size());
  EXPECT_EQ(t.translate(dest.data(), src.data(), static_cast<int>(src.size()), big), -1);
  std::vector<char> good = readFile(fixture("be_record.bin"));
  // 104 is a multiple of 8 and ends exactly where the header of "e" begins, so only the comparison
  // with the stated size of 112 gives the cut away.
  EXPECT_EQ(t.translate(dest.data(), good.data(), 104, big), -1);
}

// Runs the generator again in a fresh directory and compares byte for byte, so script and stored
// fixtures cannot drift apart unnoticed.
TEST_F(arStructuredDataBigEndian, ScriptReproducesFixtures) {
  if (std::system("python3 -c 0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // Must be a writable array, because mkdtemp() replaces the X characters in place with the name
  // it created.
  char dir[] = "/tmp/records_be_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cmd =
      std::string("python3 ") + AMBREL_SOURCE_DIR + "/tests/language/records_bigendian.py " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"be_record.bin", "be_dictionary.bin", "be_overcount.bin"}) {
    const std::string made = std::string(dir) + "/" + name;
    // EXPECT and not ASSERT, so the loop goes on to delete every file after a mismatch; rmdir()
    // removes only an empty directory.
    EXPECT_EQ(readFile(made), readFile(fixture(name))) << name;
    std::remove(made.c_str());
  }
  rmdir(dir);
}
