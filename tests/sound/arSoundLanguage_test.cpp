// The sound record language: templates, IDs and field indices as peers rely
// on them, and the names in messages.
#include "arSoundLanguage.h"

#include <gtest/gtest.h>

#include <vector>

#include "arStructuredData.h"

namespace {

// A field's place in its template's list is the index it must have in the record.
struct Field {
  const char* name;
  arDataType type;
};

// One expected record type, written out by hand so that a change to the language shows up as a
// difference.
struct Template {
  int ID;
  const char* name;
  std::vector<Field> fields;
};

// The record format, written out independently of the constructor.
const std::vector<Template> kFormat = {
    {6, "transform", {{"ID", AR_INT}, {"matrix", AR_FLOAT}}},
    {7,
     "fileWav",
     {{"ID", AR_INT},
      {"file", AR_CHAR},
      {"loop", AR_INT},
      {"amplitude", AR_FLOAT},
      {"xyz", AR_FLOAT}}},
    {8,
     "player",
     {{"ID", AR_INT},
      {"matrix", AR_FLOAT},
      {"mid eye offset", AR_FLOAT},
      {"unit conversion", AR_FLOAT}}},
    {9, "speech", {{"ID", AR_INT}, {"text", AR_CHAR}}},
    {10,
     "stream",
     {{"ID", AR_INT},
      {"file", AR_CHAR},
      {"paused", AR_INT},
      {"amplitude", AR_FLOAT},
      {"time", AR_INT}}},
    {11, "sound_admin", {{"action", AR_CHAR}, {"node_ID", AR_INT}, {"name", AR_CHAR}}},
};

// Flattens the whole dictionary into the byte form it is packed in, so that two languages can be
// compared byte for byte.
std::vector<char> packed(arSoundLanguage& l) {
  std::vector<char> bytes(static_cast<size_t>(l.getDictionary()->size()));
  l.getDictionary()->pack(bytes.data());
  return bytes;
}

}  // namespace

TEST(SoundLanguageTest, DictionaryHoldsEveryTemplateAtItsIDWithItsFields) {
  arSoundLanguage l;
  arTemplateDictionary* d = l.getDictionary();
  int count = 0;
  for (auto i = d->begin(); i != d->end(); ++i) ++count;
  // kFormat covers the six IDs 6 to 11; the other six templates are counted here but not checked
  // field by field.
  EXPECT_EQ(count, 12);
  for (const Template& want : kFormat) {
    arDataTemplate* t = d->find(want.ID);
    ASSERT_NE(t, nullptr) << want.ID;
    EXPECT_EQ(t->getName(), want.name);
    ASSERT_EQ(t->getNumberAttributes(), static_cast<int>(want.fields.size())) << want.name;
    for (size_t i = 0; i < want.fields.size(); ++i) {
      // Fields are addressed by index, so inserting one in the middle would shift those behind it:
      // "xyz" must stay at 4, the fifth in "fileWav".
      EXPECT_EQ(t->getAttributeID(want.fields[i].name), static_cast<int>(i)) << want.name;
      EXPECT_EQ(t->getAttributeType(want.fields[i].name), want.fields[i].type) << want.name;
    }
  }
  // The members that callers use are held against literal numbers, so a template and its constant
  // cannot move together unnoticed.
  const struct {
    const char* what;
    int value, want;
  } constants[] = {
      {"AR_TRANSFORM", l.AR_TRANSFORM, 6},
      {"AR_FILEWAV", l.AR_FILEWAV, 7},
      {"AR_PLAYER", l.AR_PLAYER, 8},
      {"AR_SPEECH", l.AR_SPEECH, 9},
      {"AR_STREAM", l.AR_STREAM, 10},
      {"AR_SOUND_ADMIN", l.AR_SOUND_ADMIN, 11},
      {"AR_FILEWAV_XYZ", l.AR_FILEWAV_XYZ, 4},
      {"AR_FILEWAV_AMPL", l.AR_FILEWAV_AMPL, 3},
      {"AR_STREAM_TIME", l.AR_STREAM_TIME, 4},
      {"AR_PLAYER_UNIT_CONVERSION", l.AR_PLAYER_UNIT_CONVERSION, 3},
      {"AR_SOUND_ADMIN_NAME", l.AR_SOUND_ADMIN_NAME, 2},
  };
  for (const auto& c : constants) EXPECT_EQ(c.value, c.want) << c.what;
}

TEST(SoundLanguageTest, InstancesAgree) {
  arSoundLanguage a, b;
  // Equal bytes mean that IDs and field order do not depend on how many languages were built
  // before.
  EXPECT_EQ(packed(a), packed(b));
}

TEST(SoundLanguageTest, NamesIDsForMessages) {
  arSoundLanguage l;
  // An ID can have a template and still no name here: 0, 2 and 5 give "(unknown!)", just as -1 and
  // 12 do, which lie outside the range.
  const struct {
    int ID;
    const char* name;
  } cases[] = {
      {1, "AR_MAKE_NODE"}, {11, "AR_SOUND_ADMIN"}, {6, "AR_TRANSFORM"},
      {7, "AR_FILEWAV"},   {0, "(unknown!)"},      {2, "(unknown!)"},
      {5, "(unknown!)"},   {-1, "(unknown!)"},     {12, "(unknown!)"},
  };
  for (const auto& c : cases) EXPECT_STREQ(l._stringFromID(c.ID), c.name) << c.ID;
}

TEST(SoundLanguageTest, RecordsWithEmptyFieldsTravel) {
  arSoundLanguage l;
  struct Case {
    const char* what;
    int ID;
    int emptyField;
  } cases[] = {
      {"speech without text", l.AR_SPEECH, l.AR_SPEECH_TEXT},
      {"sound_admin without node_ID", l.AR_SOUND_ADMIN, l.AR_SOUND_ADMIN_NODE_ID},
  };
  for (const Case& c : cases) {
    arStructuredData r(l.find(c.ID));
    const int one = 1;
    // Fills one field and leaves the one under test unset.
    if (c.ID == l.AR_SPEECH)
      r.dataIn(l.AR_SPEECH_ID, &one, AR_INT, 1);
    else
      r.dataInString(l.AR_SOUND_ADMIN_ACTION, "remote_path");
    std::vector<char> bytes(static_cast<size_t>(r.size()));
    ASSERT_TRUE(r.pack(bytes.data())) << c.what;
    arStructuredData back(l.find(c.ID));
    ASSERT_TRUE(back.unpack(bytes.data(), static_cast<int>(bytes.size()))) << c.what;
    // The empty field must survive packing and unpacking as a field of dimension 0, not make the
    // record unreadable.
    EXPECT_EQ(back.getDataDimension(c.emptyField), 0) << c.what;
  }
}
