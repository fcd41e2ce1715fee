// Element types, template attribute numbering and the attribute-string helper.

#include "arDataTemplate.h"

#include <gtest/gtest.h>

#include <string>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each row goes through both directions, code to name and name back to code, so an entry changed
// in only one lookup fails here.
TEST(arDataType, SizesAndNames) {
  struct Case {
    arDataType t;
    int size;
    const char* name;
  } cases[] = {{AR_GARBAGE, 0, "ARgarbage"}, {AR_CHAR, 1, "ARchar"},   {AR_INT, 4, "ARint"},
               {AR_LONG, 4, "ARlong"},       {AR_FLOAT, 4, "ARfloat"}, {AR_DOUBLE, 8, "ARdouble"},
               {AR_INT64, 8, "ARint64"}};
  for (const Case& c : cases) {
    EXPECT_EQ(arDataTypeSize(c.t), c.size) << c.name;
    EXPECT_STREQ(arDataTypeName(c.t), c.name);
    EXPECT_EQ(arDataNameType(c.name), c.t);
  }
  // The AR_LONG row only checks the reported size. This pins the real type, since a native long is
  // 8 bytes on many 64-bit platforms.
  EXPECT_EQ(sizeof(ARlong), 4u);
}

TEST(arDataType, UnknownCodesAreSafe) {
  CaptureStderr();
  EXPECT_EQ(arDataTypeSize(static_cast<arDataType>(7)), -1);
  EXPECT_EQ(GetCapturedStderr(), "ambrel warning: unknown arDataType 7\n");
  // Codes below and above the valid range must both be caught before any table lookup.
  EXPECT_STREQ(arDataTypeName(static_cast<arDataType>(-3)), "[unknown]");
  EXPECT_STREQ(arDataTypeName(static_cast<arDataType>(1000)), "[unknown]");
  // Matching is exact, including case and trailing spaces. AR_GARBAGE is also the answer for
  // "ARgarbage", so the result alone cannot tell the two cases apart.
  for (const char* s : {"arint", "", "AR_INT", "ARint "}) EXPECT_EQ(arDataNameType(s), AR_GARBAGE);
  EXPECT_EQ(arDataNameType(nullptr), AR_GARBAGE);
}

TEST(arDataTemplate, IdsFollowInsertionAndDumpFollowsNames) {
  arDataTemplate t("rec");
  // Names go in out of alphabetical order so that IDs (b=0, a=1) and the sorted dump (a, b, c)
  // cannot be confused.
  EXPECT_EQ(t.add("b", AR_INT), 0);
  EXPECT_EQ(t.add("a", AR_FLOAT), 1);
  EXPECT_EQ(t.add("c", AR_CHAR), 2);
  EXPECT_EQ(t.getNumberAttributes(), 3);
  EXPECT_EQ(t.getAttributeID("a"), 1);
  EXPECT_EQ(t.getAttributeType("c"), AR_CHAR);
  EXPECT_EQ(t.getAttributeID("zz"), -1);
  EXPECT_EQ(t.getAttributeType("zz"), AR_GARBAGE);
  CaptureStdout();
  t.dump();
  EXPECT_EQ(GetCapturedStdout(),
            "arDataTemplate: \"rec\"\n  \"a\":1:ARfloat\n  \"b\":0:ARint\n  \"c\":2:ARchar\n");
}

TEST(arDataTemplate, DuplicateKeepsFirst) {
  arDataTemplate t("rec");
  EXPECT_EQ(t.add("a", AR_INT), 0);
  CaptureStderr();
  // A duplicate returns the existing ID, not -1, so only stderr reveals the conflict.
  EXPECT_EQ(t.add("a", AR_DOUBLE), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "\n\narDataTemplate internal error while adding a,\npossibly because this attribute "
            "name is duplicated in the language.\n");
  EXPECT_EQ(t.getNumberAttributes(), 1);
  EXPECT_EQ(t.getAttributeType("a"), AR_INT);
  // The rejected add used up no ID, so the next one is 1 rather than 2.
  EXPECT_EQ(t.add("b", AR_INT), 1);
}

TEST(arDataTemplate, DefaultsAndCopies) {
  arDataTemplate d;
  EXPECT_EQ(d.getName(), "NULL");
  EXPECT_EQ(d.getID(), -1);
  EXPECT_EQ(d.getNumberAttributes(), 0);
  arDataTemplate t("x", 4);
  t.add("f", AR_FLOAT);
  arDataTemplate c(t);
  d = t;
  // Self-assignment must keep the contents; an assignment that cleared its target first would fail
  // in the loop below.
  d = d;
  for (const arDataTemplate* u : {&c, &d}) {
    EXPECT_EQ(u->getName(), "x");
    EXPECT_EQ(u->getID(), 4);
    EXPECT_EQ(u->getAttributeType("f"), AR_FLOAT);
  }
}

TEST(arDataTemplate, AttributesFromString) {
  arDataTemplate t("r");
  EXPECT_TRUE(ar_addAttributesFromString(t, "ID|name|info", "ARint|ARchar|ARchar"));
  EXPECT_EQ(t.getAttributeID("info"), 2);
  EXPECT_EQ(t.getAttributeType("name"), AR_CHAR);

  arDataTemplate e("r");
  // The empty field is skipped, leaving two names for two types, so y pairs with ARfloat.
  EXPECT_TRUE(ar_addAttributesFromString(e, "x||y", "ARint|ARfloat"));
  EXPECT_EQ(e.getAttributeType("y"), AR_FLOAT);

  arDataTemplate u("r");
  // An unknown type name still counts as success, and the attribute is added as AR_GARBAGE.
  EXPECT_TRUE(ar_addAttributesFromString(u, "q", "ARnothing"));
  EXPECT_EQ(u.getAttributeType("q"), AR_GARBAGE);
  EXPECT_EQ(u.getNumberAttributes(), 1);

  arDataTemplate m("r");
  CaptureStderr();
  EXPECT_FALSE(ar_addAttributesFromString(m, "a|b", "ARint"));
  EXPECT_EQ(GetCapturedStderr(),
            "ar_addAttributesFromString error: different field count in name string 'a|b'\n"
            "  and type string 'ARint'.\n");
  // With two names and one type, not even "a" is added.
  EXPECT_EQ(m.getNumberAttributes(), 0);
}
