// Template dictionary: ID assignment, lookup, the wire form (worked example,
// empty form, big-endian peer) and rejection of malformed dictionary records.

#include "arTemplateDictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "arLanguage.h"
#include "arStructuredData.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Reads a word in the machine's own byte order. Copying avoids an int access at an address that
// may not be aligned.
int word(const std::vector<char>& b, size_t at) {
  int v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

void putWord(std::vector<char>& b, size_t at, int v) {
  memcpy(b.data() + at, &v, 4);
}

// The buffer is filled with 0xAA first, so a padding byte that pack() fails to clear shows up as
// nonzero in the byte comparisons below.
std::vector<char> packed(const arTemplateDictionary& d) {
  std::vector<char> b(d.size(), '\xAA');
  d.pack(b.data());
  return b;
}

}  // namespace

TEST(arTemplateDictionary, IdsInAddOrder) {
  // The names are deliberately out of alphabetical order: IDs must follow the order of add(), not
  // the sorting of names.
  arDataTemplate z("z"), a("a"), m("m");
  arTemplateDictionary d;
  EXPECT_EQ(d.add(&z), 0);
  EXPECT_EQ(d.add(&a), 1);
  EXPECT_EQ(d.add(&m), 2);
  EXPECT_EQ(d.find(1), &a);
  EXPECT_EQ(d.find(7), nullptr);
  EXPECT_EQ(d.find("m"), &m);
  EXPECT_EQ(d.numberTemplates(), 3);

  arDataTemplate other("a");
  // A second template of a known name gets -1, while adding the same object again returns the ID
  // it already has. Both print the same warning, and neither changes the stored template or the
  // count.
  CaptureStdout();
  EXPECT_EQ(d.add(&other), -1);
  EXPECT_EQ(d.add(&a), 1);
  EXPECT_EQ(GetCapturedStdout(),
            "arTemplateDictionary::add warning: ignoring duplicate template name \"a\".\n"
            "arTemplateDictionary::add warning: ignoring duplicate template name \"a\".\n");
  EXPECT_EQ(d.find("a"), &a);
  EXPECT_EQ(d.numberTemplates(), 3);
}

TEST(arTemplateDictionary, RenumberFollowsSetID) {
  arDataTemplate a("a"), b("b");
  arTemplateDictionary d;
  d.add(&a);
  d.add(&b);
  // After setID() the numeric lookup is rebuilt by renumber(). Then a answers to 10 and no longer
  // to 0, while b keeps its ID 1.
  a.setID(10);
  d.renumber();
  EXPECT_EQ(d.find(10), &a);
  EXPECT_EQ(d.find(0), nullptr);
  EXPECT_EQ(d.find(1), &b);
}

TEST(arTemplateDictionary, EmptyFormIs16Bytes) {
  arTemplateDictionary d;
  const std::vector<char> b = packed(d);
  // The header is three words, with the total size at offset 0 and the field count at 8. Its 12
  // bytes are rounded up to a multiple of eight, so the word at 12 is zero padding.
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(word(b, 0), 16);
  EXPECT_EQ(word(b, 4), 0);
  EXPECT_EQ(word(b, 8), 0);
  EXPECT_EQ(word(b, 12), 0);
  arTemplateDictionary r;
  EXPECT_TRUE(r.unpack(b.data(), 16, arStreamConfig()));
  EXPECT_EQ(r.begin(), r.end());
}

TEST(arTemplateDictionary, EraseExampleByteForByte) {
  arDataTemplate erase("erase");
  erase.add("ID", AR_INT);
  arTemplateDictionary d(&erase);
  const std::vector<char> b = packed(d);
  ASSERT_EQ(b.size(), 80u);
  // Pairs of byte offset and value. After the 12-byte header come five fields, each a length, a
  // type and data padded to four bytes: template name at 12, a zero marker at 28, the template ID
  // at 40, attribute name at 52 and its type at 64. They end at 76, and padding brings the record
  // to 80.
  const int words[][2] = {{0, 80}, {4, 0},  {8, 5},  {12, 5}, {16, 1}, {28, 1},
                          {32, 2}, {36, 0}, {40, 1}, {44, 2}, {48, 0}, {52, 2},
                          {56, 1}, {64, 1}, {68, 2}, {72, 2}, {76, 0}};
  for (const auto& w : words) EXPECT_EQ(word(b, w[0]), w[1]) << "offset " << w[0];
  // The explicit length keeps the zero padding in the comparison; a plain literal would end at its
  // first zero. The five letters of the name occupy eight bytes.
  EXPECT_EQ(std::string(b.data() + 20, 8), std::string("erase\0\0\0", 8));
  EXPECT_EQ(std::string(b.data() + 60, 4), std::string("ID\0\0", 4));

  arTemplateDictionary r;
  ASSERT_TRUE(r.unpack(b.data(), static_cast<int>(b.size()), arStreamConfig()));
  arDataTemplate* t = r.find("erase");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getID(), 0);
  EXPECT_EQ(t->getAttributeID("ID"), 0);
  EXPECT_EQ(t->getAttributeType("ID"), AR_INT);
  EXPECT_EQ(r.find(0), t);
}

TEST(arTemplateDictionary, RoundTripKeepsAttributeIds) {
  arDataTemplate p("point"), q("q");
  // Attribute IDs must come from the order of add() on the sending side, so b stays 0 and a stays
  // 1 after unpacking.
  p.add("b", AR_FLOAT);
  p.add("a", AR_INT64);
  p.add("label", AR_CHAR);
  q.add("x", AR_DOUBLE);
  arTemplateDictionary d;
  d.add(&p);
  d.add(&q);
  const std::vector<char> b = packed(d);
  EXPECT_EQ(word(b, 0), d.size());
  arTemplateDictionary r;
  // This overload takes no buffer length, so the caller must pass a complete record whose first
  // word gives its size.
  ASSERT_TRUE(r.unpack(b.data(), arStreamConfig()));
  arDataTemplate* t = r.find("point");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getAttributeID("b"), 0);
  EXPECT_EQ(t->getAttributeID("a"), 1);
  EXPECT_EQ(t->getAttributeType("a"), AR_INT64);
  EXPECT_EQ(t->getAttributeID("label"), 2);
  EXPECT_EQ(r.find(1)->getAttributeType("x"), AR_DOUBLE);
}

TEST(arTemplateDictionary, NameLengthLimit) {
  // These two lengths sit on either side of the limit: 1022 is the longest name accepted, and 1023
  // is refused with a message that quotes the length.
  for (int len : {1022, 1023}) {
    arDataTemplate t(std::string(len, 'n'));
    arTemplateDictionary d(&t);
    const std::vector<char> b = packed(d);
    arTemplateDictionary r;
    CaptureStdout();
    const bool ok = r.unpack(b.data(), static_cast<int>(b.size()), arStreamConfig());
    // The capture is ended before the branch, because it has to be closed whichever way the
    // unpacking went.
    const std::string out = GetCapturedStdout();
    if (len == 1022) {
      EXPECT_TRUE(ok);
      EXPECT_NE(r.find(0), nullptr);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out,
                "arTemplateDictionary unpack error: name type of ARchar or name length of 1023 "
                "are illegal\n");
    }
  }
}

TEST(arTemplateDictionary, MalformedRecordsAreRejected) {
  arDataTemplate erase("erase");
  erase.add("ID", AR_INT);
  arTemplateDictionary d(&erase);
  const std::vector<char> good = packed(d);
  // Each case overwrites one word of the valid 80-byte record and states the buffer length to
  // claim. For example, nine fields need at least 9 * 8 = 72 bytes for their length and type
  // words, but only 80 - 12 = 68 follow the header. The message is compared as well, so a record
  // refused for another reason does not pass.
  struct Case {
    const char* what;
    size_t at;
    int value;
    int length;
    const char* message;
  } cases[] = {
      {"size beyond buffer", 0, 88, 80, "size 88"},
      {"size below header", 0, 8, 80, "size 8"},
      {"buffer shorter than size", 0, 80, 72, "size 80"},
      {"count beyond record", 8, 9, 80, "9 fields cannot fit"},
      {"count negative", 8, -1, 80, "-1 fields"},
      {"name longer than record", 12, 1000, 80, "ends inside a field"},
      {"name of another type", 16, AR_INT, 80, "name type of ARint"},
      {"name type unknown", 16, 42, 80, "name type of [unknown: 42]"},
      {"marker of dimension 2", 28, 2, 80, "field length of 2"},
      {"attribute type 7", 72, 7, 80, "illegal type [unknown: 7]"},
      {"attribute type negative", 72, -2, 80, "illegal type [unknown: -2]"},
      {"template ID field wrong", 44, AR_CHAR, 80, "illegal field type/length"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy and an empty dictionary, so neither damage nor templates
    // carry over.
    std::vector<char> b = good;
    putWord(b, c.at, c.value);
    arTemplateDictionary r;
    CaptureStdout();
    EXPECT_FALSE(r.unpack(b.data(), c.length, arStreamConfig())) << c.what;
    EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.message)) << c.what;
  }
  // An attribute before any template.
  std::vector<char> b(40, 0);
  // Packing starts after the 12-byte header. The name takes 8 + 4 bytes and the number 8 + 4,
  // which ends at 36 and is rounded up to the 40 written as the size. The number is 2, not the
  // zero marker that opens a template, so the pair reads as an attribute with no template to
  // belong to.
  int p = 12;
  const int two = 2;
  ar_packDataField(b.data(), p, AR_CHAR, 1, "x");
  ar_packDataField(b.data(), p, AR_INT, 1, &two);
  putWord(b, 0, 40);
  putWord(b, 8, 2);
  arTemplateDictionary r;
  CaptureStdout();
  EXPECT_FALSE(r.unpack(b.data(), 40, arStreamConfig()));
  EXPECT_EQ(GetCapturedStdout(), "arTemplateDictionary unpack error: field name incorrect.\n");
}

TEST(arTemplateDictionary, DuplicateNameInPeerRecordIsSkipped) {
  arDataTemplate a("a");
  a.add("x", AR_INT);
  arTemplateDictionary d(&a);
  std::vector<char> b = packed(d);
  arTemplateDictionary r;
  arDataTemplate mine("a");
  r.add(&mine);
  // A name already present does not make unpacking fail. The existing template stays in place and
  // gains none of the peer's attributes, hence the count of 0 below.
  ASSERT_TRUE(r.unpack(b.data(), arStreamConfig()));
  EXPECT_EQ(r.find("a"), &mine);
  EXPECT_EQ(mine.getNumberAttributes(), 0);
}

TEST(arTemplateDictionary, BigEndianPeer) {
  const std::string path = std::string(AMBREL_TEST_DATA_DIR) + "/records/be_dictionary.bin";
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A missing data file yields an empty vector, which is caught here before the unpacker is given
  // a buffer of no bytes.
  ASSERT_FALSE(b.empty());
  arStreamConfig big;
  // Here 1 selects big-endian byte order; the default configuration used elsewhere reads
  // little-endian.
  big.endian = 1;
  arTemplateDictionary r;
  ASSERT_TRUE(r.unpack(b.data(), static_cast<int>(b.size()), big));
  arDataTemplate* e = r.find("erase");
  arDataTemplate* p = r.find("point");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(e->getID(), 0);
  EXPECT_EQ(p->getID(), 1);
  EXPECT_EQ(e->getAttributeType("ID"), AR_INT);
  EXPECT_EQ(p->getAttributeID("b"), 0);
  EXPECT_EQ(p->getAttributeType("b"), AR_FLOAT);
  EXPECT_EQ(p->getAttributeID("a"), 1);
  EXPECT_EQ(p->getAttributeType("a"), AR_INT64);
  EXPECT_EQ(p->getAttributeID("label"), 2);
  // Read as little-endian it is garbage and must be refused.
  arTemplateDictionary wrong;
  // The capture keeps the expected error out of the test output. Its wording is not checked, since
  // only the refusal matters.
  CaptureStdout();
  EXPECT_FALSE(wrong.unpack(b.data(), static_cast<int>(b.size()), arStreamConfig()));
  GetCapturedStdout();
}

namespace {
class TwoTemplateLanguage : public arLanguage {
 public:
  arDataTemplate first{"first"}, second{"second"};
  // The templates are members of this class, while the base part is built before them. They can
  // therefore be registered only in the constructor body, once they exist.
  TwoTemplateLanguage() {
    first.add("v", AR_FLOAT);
    second.add("w", AR_INT);
    _dictionary.add(&first);
    _dictionary.add(&second);
  }
};
}  // namespace

TEST(arLanguage, FindsAndMakesRecords) {
  TwoTemplateLanguage l;
  EXPECT_EQ(l.find("second"), &l.second);
  EXPECT_EQ(l.find(0), &l.first);
  EXPECT_EQ(l.find(9), nullptr);
  // An unknown ID gives null, for the lookup as for the new record. A record that is made belongs
  // to the caller.
  EXPECT_EQ(l.makeDataRecord(9), nullptr);
  std::unique_ptr<arStructuredData> r(l.makeDataRecord(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getName(), "second");
  EXPECT_EQ(r->getID(), 1);
  arStructuredData byName(l.getDictionary(), "first");
  EXPECT_TRUE(static_cast<bool>(byName));
  // Constructing a record for an unknown name still yields an object, so callers have to test it
  // before use.
  arStructuredData missing(l.getDictionary(), "third");
  EXPECT_FALSE(static_cast<bool>(missing));
}
