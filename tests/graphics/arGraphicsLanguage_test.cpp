// The graphics record language: its templates, IDs and field indices as peers
// and files rely on them, the names in messages, and the node-ID check.
#include "arGraphicsLanguage.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../language/log_capture.h"

namespace {

// A field has no index of its own: its place in Template::fields is the index expected of it.
struct Field {
  const char* name;
  arDataType type;
};

// The ID is the number under which the dictionary must hand out the template. It is written out
// for each entry, so moving an entry within kFormat changes nothing, whereas moving a field within
// its entry does.
struct Template {
  int ID;
  const char* name;
  std::vector<Field> fields;
};

// The record format as files and peers know it, written out independently of
// the language's constructor.
const std::vector<Template> kFormat = {
    {6, "transform", {{"ID", AR_INT}, {"matrix", AR_FLOAT}}},
    {7, "points", {{"ID", AR_INT}, {"point IDs", AR_INT}, {"positions", AR_FLOAT}}},
    {8,
     "texture",
     {{"ID", AR_INT},
      {"file", AR_CHAR},
      {"alpha", AR_INT},
      {"width", AR_INT},
      {"height", AR_INT},
      {"pixels", AR_CHAR}}},
    {9,
     "bounding sphere",
     {{"ID", AR_INT}, {"visibility", AR_INT}, {"radius", AR_FLOAT}, {"position", AR_FLOAT}}},
    {10, "billboard", {{"ID", AR_INT}, {"visibility", AR_INT}, {"text", AR_CHAR}}},
    {11, "visibility", {{"ID", AR_INT}, {"visibility", AR_INT}}},
    {12,
     "viewer",
     {{"ID", AR_INT},
      {"matrix", AR_FLOAT},
      {"mid eye offset", AR_FLOAT},
      {"eye direction", AR_FLOAT},
      {"eye spacing", AR_FLOAT},
      {"near clip", AR_FLOAT},
      {"far clip", AR_FLOAT},
      {"unit conversion", AR_FLOAT},
      {"fixed head mode", AR_INT}}},
    {13, "blend", {{"ID", AR_INT}, {"factor", AR_FLOAT}}},
    {14, "normal3", {{"ID", AR_INT}, {"normal IDs", AR_INT}, {"normals", AR_FLOAT}}},
    {15, "color4", {{"ID", AR_INT}, {"color IDs", AR_INT}, {"colors", AR_FLOAT}}},
    {16, "tex2", {{"ID", AR_INT}, {"tex IDs", AR_INT}, {"coords", AR_FLOAT}}},
    {17, "index", {{"ID", AR_INT}, {"index IDs", AR_INT}, {"indices", AR_INT}}},
    {18, "drawable", {{"ID", AR_INT}, {"type", AR_INT}, {"number", AR_INT}}},
    {19,
     "material",
     {{"ID", AR_INT},
      {"diffuse", AR_FLOAT},
      {"ambient", AR_FLOAT},
      {"specular", AR_FLOAT},
      {"emissive", AR_FLOAT},
      {"exponent", AR_FLOAT},
      {"alpha", AR_FLOAT}}},
    {20,
     "light",
     {{"ID", AR_INT},
      {"light ID", AR_INT},
      {"position", AR_FLOAT},
      {"diffuse", AR_FLOAT},
      {"ambient", AR_FLOAT},
      {"specular", AR_FLOAT},
      {"attenuate", AR_FLOAT},
      {"spot", AR_FLOAT}}},
    {21,
     "persp camera",
     {{"ID", AR_INT}, {"camera ID", AR_INT}, {"frustum", AR_FLOAT}, {"lookat", AR_FLOAT}}},
    {22,
     "bump map",
     {{"ID", AR_INT},
      {"tangents", AR_FLOAT},
      {"binormals", AR_FLOAT},
      {"normals", AR_FLOAT},
      {"file", AR_CHAR},
      {"height", AR_FLOAT}}},
    {23, "graphics admin", {{"action", AR_CHAR}, {"node_ID", AR_INT}, {"name", AR_CHAR}}},
    {24,
     "graphics state",
     {{"ID", AR_INT}, {"string", AR_CHAR}, {"int", AR_INT}, {"float", AR_FLOAT}}},
    {25,
     "graphics plugin",
     {{"ID", AR_INT},
      {"name", AR_CHAR},
      {"int", AR_INT},
      {"long", AR_LONG},
      {"float", AR_FLOAT},
      {"double", AR_DOUBLE},
      {"string", AR_CHAR},
      {"numstrings", AR_INT}}},
};

// The position is the ID: "erase" must be template 0 and "permute" template 5. The graphics
// templates follow from 6 on.
const char* const kBaseTemplates[] = {"erase",       "make node", "name_node",
                                      "insert_node", "cut",       "permute"};

// Every graphics template with its ID and every field at its index and type.
void expectFormat(arTemplateDictionary& d, const std::string& where) {
  // Counting all entries catches templates that nobody listed: 6 base templates and the 20 of
  // kFormat, with IDs 6 to 25, make 26. The lookups by ID below would not notice an extra one.
  int count = 0;
  for (auto i = d.begin(); i != d.end(); ++i) ++count;
  EXPECT_EQ(count, 26) << where;
  for (int i = 0; i < 6; ++i) {
    arDataTemplate* t = d.find(i);
    // In a helper, ASSERT leaves only the helper and not the calling test. The text in where tells
    // which dictionary failed.
    ASSERT_NE(t, nullptr) << where << " ID " << i;
    EXPECT_EQ(t->getName(), kBaseTemplates[i]) << where;
  }
  for (const Template& want : kFormat) {
    arDataTemplate* t = d.find(want.ID);
    ASSERT_NE(t, nullptr) << where << " ID " << want.ID;
    EXPECT_EQ(t->getName(), want.name) << where;
    // The number of fields is checked first, because the loop looks up only the wanted names and
    // would miss a surplus field.
    ASSERT_EQ(t->getNumberAttributes(), static_cast<int>(want.fields.size()))
        << where << " " << want.name;
    for (size_t i = 0; i < want.fields.size(); ++i) {
      // Order is part of the format. For "viewer", for example, "matrix" must be field 1 and
      // "fixed head mode" field 8.
      EXPECT_EQ(t->getAttributeID(want.fields[i].name), static_cast<int>(i))
          << where << " " << want.name << "/" << want.fields[i].name;
      EXPECT_EQ(t->getAttributeType(want.fields[i].name), want.fields[i].type)
          << where << " " << want.name << "/" << want.fields[i].name;
    }
  }
}

// The dictionary tells its packed size first, and the buffer is made exactly that long, since
// pack() is given only a pointer and no limit.
std::vector<char> packed(arGraphicsLanguage& l) {
  arTemplateDictionary* d = l.getDictionary();
  std::vector<char> bytes(static_cast<size_t>(d->size()));
  d->pack(bytes.data());
  return bytes;
}

const std::string kGolden = std::string(AMBREL_TEST_DATA_DIR) + "/graphics/graphics_dictionary.bin";

// Reads the raw bytes: binary mode prevents newline translation, and stream buffer iterators do
// not skip white space. A file that cannot be opened gives an empty vector and no error, so the
// caller has to check for that.
std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(GraphicsLanguageTest, DictionaryHoldsEveryTemplateAtItsIDWithItsFields) {
  arGraphicsLanguage l;
  expectFormat(*l.getDictionary(), "language");
}

// The constants are members of the language object, so they are compared at run time. The sample
// includes last fields, such as index 8 of the nine in "viewer" and 7 of the eight in "light",
// where a field left out or added earlier would show up as a shift.
TEST(GraphicsLanguageTest, ConstantsNameTheTemplateAndFieldIndices) {
  arGraphicsLanguage l;
  const struct {
    const char* what;
    int value, want;
  } cases[] = {
      {"AR_TRANSFORM", l.AR_TRANSFORM, 6},
      {"AR_INDEX", l.AR_INDEX, 17},
      {"AR_GRAPHICS_PLUGIN", l.AR_GRAPHICS_PLUGIN, 25},
      {"AR_VIEWER_ID", l.AR_VIEWER_ID, 0},
      {"AR_VIEWER_MID_EYE_OFFSET", l.AR_VIEWER_MID_EYE_OFFSET, 2},
      {"AR_VIEWER_FIXED_HEAD_MODE", l.AR_VIEWER_FIXED_HEAD_MODE, 8},
      {"AR_BUMPMAP_FILE", l.AR_BUMPMAP_FILE, 4},
      {"AR_BUMPMAP_HEIGHT", l.AR_BUMPMAP_HEIGHT, 5},
      {"AR_GRAPHICS_ADMIN_ACTION", l.AR_GRAPHICS_ADMIN_ACTION, 0},
      {"AR_GRAPHICS_ADMIN_NAME", l.AR_GRAPHICS_ADMIN_NAME, 2},
      {"AR_GRAPHICS_PLUGIN_NUMSTRINGS", l.AR_GRAPHICS_PLUGIN_NUMSTRINGS, 7},
      {"AR_LIGHT_SPOT", l.AR_LIGHT_SPOT, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.want) << c.what;
}

// The two lookups do not cover the same IDs. Template 3 has a type name, "insert_node", but no
// constant name, so its number string says unknown. -1 and 26 lie just outside the range 0 to 25
// and fall back to "NULL".
TEST(GraphicsLanguageTest, NamesIDsForMessages) {
  arGraphicsLanguage l;
  const struct {
    int ID;
    const char* numstring;
    const char* type;
  } cases[] = {
      {6, "6 (AR_TRANSFORM)", "transform"},
      {1, "1 (AR_MAKE_NODE)", "make node"},
      {0, "0 (AR_ERASE)", "erase"},
      {3, "3 (unknown!)", "insert_node"},
      {-1, "-1 (unknown!)", "NULL"},
      {21, "21 (AR_PERSP_CAMERA)", "persp camera"},
      {23, "23 (AR_GRAPHICS_ADMIN)", "graphics admin"},
      {25, "25 (AR_GRAPHICS_PLUGIN)", "graphics plugin"},
      {26, "26 (unknown!)", "NULL"},
  };
  LogCapture log(AR_LOG_DEBUG);
  for (const auto& c : cases) {
    EXPECT_EQ(l.numstringFromID(c.ID), c.numstring);
    EXPECT_EQ(l.typeFromID(c.ID), c.type) << c.ID;
  }
  // Unknown IDs must not log anything themselves, not even at debug level; these names are meant
  // to be put into the messages of others.
  EXPECT_EQ(log.text(), "");
}

TEST(GraphicsLanguageTest, CheckNodeIDLogsOnlyAMismatch) {
  arGraphicsLanguage l;
  {
    // The inner block ends this capture before the next one starts, so the two never overlap.
    LogCapture log(AR_LOG_DEBUG);
    EXPECT_TRUE(l.checkNodeID(17, 17, "arGraphicsArrayNode"));
    EXPECT_EQ(log.text(), "");
  }
  LogCapture log(AR_LOG_DEBUG);
  // The expected ID comes first and the received one second. Swapping them would still return
  // false but would turn the message around, which is why the whole text is compared.
  EXPECT_FALSE(l.checkNodeID(17, 14, "arGraphicsArrayNode"));
  EXPECT_EQ(log.text(),
            "kvh ERROR: arGraphicsArrayNode expected 17 (AR_INDEX), not 14 (AR_NORMAL3).\n");
}

TEST(GraphicsLanguageTest, PackedDictionaryMatchesTheCheckedInOne) {
  arGraphicsLanguage l;
  const std::vector<char> golden = readFile(kGolden);
  // A missing fixture reads as an empty vector; this check reports the path instead of a long byte
  // difference.
  ASSERT_FALSE(golden.empty()) << kGolden;
  // Equal bytes ask for more than equal content: the order of templates and fields and their
  // layout must agree too. A change of format therefore fails here even if kFormat was changed
  // along with it.
  EXPECT_EQ(packed(l), golden);
  // The fixture itself, read back as a peer would, still holds the format.
  arTemplateDictionary fromFile;
  // The round trip matters because a byte match alone would not show that the packed form can be
  // read back.
  ASSERT_TRUE(fromFile.unpack(golden.data(), static_cast<int>(golden.size()), arStreamConfig()));
  expectFormat(fromFile, "fixture");
}

// A helper program builds and packs its own dictionary. Bytes that depended on the state of one
// process, such as addresses or leftover memory, would differ between the two.
TEST(GraphicsLanguageTest, AnotherProcessPacksTheSameBytes) {
  const std::string helper = std::string(AMBREL_TEST_BIN_DIR) + "/graphics_dictionary_helper";
  FILE* p = popen(helper.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<char> theirs;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) theirs.insert(theirs.end(), chunk, chunk + n);
  // Checked before the comparison, so that a helper that could not run or failed is reported as
  // such. pclose() also waits for it to end.
  ASSERT_EQ(pclose(p), 0);
  arGraphicsLanguage l;
  EXPECT_EQ(packed(l), theirs);
}
