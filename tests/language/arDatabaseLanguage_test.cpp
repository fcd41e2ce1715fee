// The base record language of the node databases: fixed template and field
// IDs, and how a derived language continues the numbering.
#include "arDatabaseLanguage.h"

#include <gtest/gtest.h>

#include "arStructuredData.h"

namespace {

// Adds two templates of its own behind the base ones. The second is named "cut", a name the base
// language already uses, to check that lookups still lead to the base template.
class DerivedLanguage : public arDatabaseLanguage {
 public:
  DerivedLanguage() : _extra("transform"), _clash("cut") {
    _extra.add("ID", AR_INT);
    _extra.add("matrix", AR_FLOAT);
    EXTRA = _dictionary.add(&_extra);
    CLASH = _dictionary.add(&_clash);
  }
  int EXTRA, CLASH;

 private:
  arDataTemplate _extra;
  arDataTemplate _clash;
};

TEST(arDatabaseLanguage, BaseTemplatesHoldTheFirstSixIDs) {
  arDatabaseLanguage lang;
  const struct {
    const char* name;
    int member;
    int expected;
  } cases[] = {{"erase", lang.AR_ERASE, 0},    {"make node", lang.AR_MAKE_NODE, 1},
               {"name_node", lang.AR_NAME, 2}, {"insert_node", lang.AR_INSERT, 3},
               {"cut", lang.AR_CUT, 4},        {"permute", lang.AR_PERMUTE, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.member, c.expected);
    ASSERT_NE(lang.find(c.name), nullptr);
    EXPECT_EQ(lang.find(c.name)->getID(), c.expected);
  }
  // Field IDs count from 0 within each template, so the type is field 3 of "make node" but field 4
  // of "insert_node", which also has a child ID.
  EXPECT_EQ(lang.AR_MAKE_NODE_TYPE, 3);
  EXPECT_EQ(lang.AR_INSERT_TYPE, 4);
  EXPECT_EQ(lang.AR_INSERT_CHILD_ID, 1);
  EXPECT_EQ(lang.AR_PERMUTE_CHILD_IDS, 1);
  EXPECT_EQ(lang.AR_NAME_INFO, 2);
  EXPECT_EQ(lang.find("make node")->getAttributeID("name"), lang.AR_MAKE_NODE_NAME);
}

TEST(arDatabaseLanguage, DerivedTemplatesFollowAndBaseKeepsItsIDs) {
  // Whatever the constructor prints is captured and dropped; the test makes no claim about it.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  DerivedLanguage lang;
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The base templates hold 0 to 5, so the first added one gets 6.
  EXPECT_EQ(lang.EXTRA, 6);
  EXPECT_EQ(lang.find("transform")->getID(), 6);
  EXPECT_EQ(lang.find(4)->getName(), "cut");
  EXPECT_EQ(lang.AR_CUT, 4);
}

TEST(arDatabaseLanguage, EmptyPermuteIsAValidRecord) {
  arDatabaseLanguage lang;
  arStructuredData* r = lang.makeDataRecord(lang.AR_PERMUTE);
  ASSERT_NE(r, nullptr);
  const int parent = 3;
  EXPECT_TRUE(r->dataIn(lang.AR_PERMUTE_PARENT_ID, &parent, AR_INT, 1));
  // The count is 0, so the address only fills the pointer argument and the field stays empty.
  EXPECT_TRUE(r->dataIn(lang.AR_PERMUTE_CHILD_IDS, &parent, AR_INT, 0));
  // The size is asked for after the fields are set, and the same length is passed to unpack as the
  // limit. The empty field must survive with dimension 0.
  std::vector<char> buf(r->size());
  ASSERT_TRUE(r->pack(buf.data()));
  arStructuredData back(lang.find(lang.AR_PERMUTE));
  EXPECT_TRUE(back.unpack(buf.data(), static_cast<int>(buf.size())));
  EXPECT_EQ(back.getDataDimension(lang.AR_PERMUTE_CHILD_IDS), 0);
  delete r;
}

}  // namespace
