// The scene-building calls: the records each one sends (captured as the
// database applies them), their failures, and a scene built with them alone
// against the same scene built from raw records.
#include "arGraphicsAPI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arBillboardNode.h"
#include "arHead.h"
#include "draw_scene.h"
#include "gl_pixels.h"

namespace {

// Keeps a copy of every record as it is applied.
class CaptureDb : public SceneDb {
 public:
  // The dg functions take no database argument and work on the one set here, so building a
  // `CaptureDb` is enough to redirect them to it.
  CaptureDb() {
    setServer(true);
    dgSetGraphicsDatabase(this);
  }
  // Unsets the global pointer, which would otherwise still name this object after its test has
  // ended.
  ~CaptureDb() override { dgSetGraphicsDatabase(nullptr); }
  // Stores the record before applying it, so one that its node then refuses is still in `sent`.
  // Calls that fail while packing their values never get here, and the tests use the size of
  // `sent` to tell the two apart.
  arDatabaseNode* alter(arStructuredData* record, bool refNode = false) override {
    // A copy keeps pointing at borrowed arrays: give it its own.
    sent.push_back(*record);
    arStructuredData& copy = sent.back();
    for (int i = 0; i < copy.numberDataItems(); ++i) {
      const arDataType t = copy.getDataType(i);
      const int n = copy.getDataDimension(i);
      // Reads from `record`, whose lent arrays are still alive during the call. Without this step,
      // reading a stored dgPoints record after the caller has freed its arrays would touch freed
      // memory.
      if (!copy.isOwned(i) && n > 0) copy.dataIn(i, record->getConstDataPtr(i, t), t, n);
    }
    return SceneDb::alter(record, refNode);
  }
  // Needs at least one record in `sent`. The reference goes stale when the next record is
  // appended, so the tests turn it into values at once.
  const arStructuredData& last() const { return sent.back(); }
  std::vector<arStructuredData> sent;
};

// A field as numbers (or, for chars, as one number per character); "NULL" for no field.
std::vector<double> numbers(const arStructuredData& r, const std::string& field) {
  // Every type widens to double so that one comparison serves them all. A float keeps its rounded
  // value, which is why expectations are written as double(0.3f) and not 0.3. An empty field gives
  // an empty vector, because `p` stays null and the loop does not run.
  std::vector<double> out;
  const int n = r.getDataDimension(field);
  const arDataType t = r.getDataType(field);
  const void* p = n > 0 ? r.getConstDataPtr(field, t) : nullptr;
  for (int i = 0; p && i < n; ++i) {
    switch (t) {
      case AR_INT:
        out.push_back(static_cast<const ARint*>(p)[i]);
        break;
      case AR_LONG:
        out.push_back(static_cast<const ARlong*>(p)[i]);
        break;
      case AR_FLOAT:
        out.push_back(static_cast<const ARfloat*>(p)[i]);
        break;
      case AR_DOUBLE:
        out.push_back(static_cast<const ARdouble*>(p)[i]);
        break;
      case AR_CHAR:
        out.push_back(static_cast<const char*>(p)[i]);
        break;
      default:
        break;
    }
  }
  return out;
}

using Fields = std::map<std::string, std::vector<double>>;

std::vector<double> chars(const std::string& s) {
  // Uses the string's full length, so zero characters inside it are kept; the plugin test depends
  // on that.
  return std::vector<double>(s.begin(), s.end());
}

// The fields that hold values, with those values.
Fields filled(const arStructuredData& r) {
  // Empty fields are left out. Comparing the whole map therefore also catches a field that was
  // filled but not expected, and `count(name) == 0` means that the field held nothing.
  std::vector<std::string> names;
  r.getFieldNames(names);
  Fields out;
  for (const std::string& n : names)
    if (r.getDataDimension(n) > 0) out[n] = numbers(r, n);
  return out;
}

}  // namespace

TEST(GraphicsAPITest, EachOperationSendsItsFields) {
  arHead head;
  head._fixedHeadMode = true;
  head._eyeSpacing = 0.3f;
  const arMatrix4 m = ar_translationMatrix(1, 2, 3);
  // Sixteen bytes serve both texture cases. A 2 by 2 picture takes 2*2*3 = 12 of them without
  // alpha and 2*2*4 = 16 with it.
  const char pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<double> matrix(m.v, m.v + 16);
  std::vector<double> headMatrix(head._matrix.v, head._matrix.v + 16);
  struct Case {
    const char* what;
    const char* type;  // of the node made by name
    std::function<int(const std::string&)> byName;
    const char* templ;
    // Compared as a complete set: a row has to name each non-empty field of the record except
    // "ID", which the loop adds because it is known only after the call.
    Fields fields;  // besides "ID"
  } cases[] = {
      {"dgTransform",
       "transform",
       [&](const std::string& n) { return dgTransform(n, "root", m); },
       "transform",
       {{"matrix", matrix}}},
      {"dgTexture, pixels",
       "texture",
       [&](const std::string& n) { return dgTexture(n, "root", false, 2, 2, pixels); },
       "texture",
       {{"alpha", {0}},
        {"width", {2}},
        {"height", {2}},
        {"pixels", std::vector<double>(pixels, pixels + 12)}}},
      {"dgTexture, pixels with alpha",
       "texture",
       [&](const std::string& n) { return dgTexture(n, "root", true, 2, 2, pixels); },
       "texture",
       {{"alpha", {1}},
        {"width", {2}},
        {"height", {2}},
        {"pixels", std::vector<double>(pixels, pixels + 16)}}},
      {"dgBoundingSphere",
       "bounding sphere",
       [&](const std::string& n) {
         return dgBoundingSphere(n, "root", 1, 2.5f, arVector3(1, 2, 3));
       },
       "bounding sphere",
       {{"visibility", {1}}, {"radius", {2.5}}, {"position", {1, 2, 3}}}},
      {"dgVisibility",
       "visibility",
       [&](const std::string& n) { return dgVisibility(n, "root", 0); },
       "visibility",
       {{"visibility", {0}}}},
      {"dgBlend",
       "blend",
       [&](const std::string& n) { return dgBlend(n, "root", 0.5f); },
       "blend",
       {{"factor", {0.5}}}},
      {"dgDrawable",
       "drawable",
       [&](const std::string& n) { return dgDrawable(n, "root", 3, 7); },
       "drawable",
       {{"type", {3}}, {"number", {7}}}},
      {"dgMaterial",
       "material",
       [&](const std::string& n) {
         // Each colour is different, so two swapped fields would show up in the comparison.
         return dgMaterial(n, "root", arVector3(1, 0, 0), arVector3(0, 1, 0), arVector3(0, 0, 1),
                           arVector3(1, 1, 0), 8, 0.5f);
       },
       "material",
       {{"diffuse", {1, 0, 0}},
        {"ambient", {0, 1, 0}},
        {"specular", {0, 0, 1}},
        {"emissive", {1, 1, 0}},
        {"exponent", {8}},
        {"alpha", {0.5}}}},
      {"dgLight",
       "light",
       [&](const std::string& n) {
         // The spot direction and the two numbers after it travel in one field of five: 0, -1, 0,
         // then 45 and 2.
         return dgLight(n, "root", 2, arVector4(0, 0, 1, 0), arVector3(1, 1, 1),
                        arVector3(0.5, 0.5, 0.5), arVector3(0, 0, 0), arVector3(1, 0.5, 0.25),
                        arVector3(0, -1, 0), 45, 2);
       },
       "light",
       {{"light ID", {2}},
        {"position", {0, 0, 1, 0}},
        {"diffuse", {1, 1, 1}},
        {"ambient", {0.5, 0.5, 0.5}},
        {"specular", {0, 0, 0}},
        {"attenuate", {1, 0.5, 0.25}},
        {"spot", {0, -1, 0, 45, 2}}}},
      {"dgCamera",
       "persp camera",
       [&](const std::string& n) {
         // The six frustum numbers go into one field, and the three vectors into a single field of
         // nine.
         return dgCamera(n, "root", 1, -1, 1, -2, 2, 0.5, 50, arVector3(0, 0, 5),
                         arVector3(0, 0, 0), arVector3(0, 1, 0));
       },
       "persp camera",
       {{"camera ID", {1}},
        {"frustum", {-1, 1, -2, 2, 0.5, 50}},
        {"lookat", {0, 0, 5, 0, 0, 0, 0, 1, 0}}}},
      {"dgBumpMap",
       "bump map",
       [&](const std::string& n) { return dgBumpMap(n, "root", "bumps.ppm", 0.25f); },
       "bump map",
       {{"file", chars("bumps.ppm")}, {"height", {0.25}}}},
      {"dgStateFloat",
       "graphics state",
       [&](const std::string& n) { return dgStateFloat(n, "root", "point_size", 4); },
       "graphics state",
       {{"string", chars("point_size")}, {"int", {0, 0}}, {"float", {4}}}},
      {"dgStateInt",
       "graphics state",
       [&](const std::string& n) {
         // A state record carries both "int" and "float". The integer form fills the float with 0,
         // and the float form fills the two integers with 0.
         return dgStateInt(n, "root", "blend_func", AR_G_SRC_ALPHA, AR_G_ONE_MINUS_SRC_ALPHA);
       },
       "graphics state",
       {{"string", chars("blend_func")},
        {"int", {double(AR_G_SRC_ALPHA), double(AR_G_ONE_MINUS_SRC_ALPHA)}},
        {"float", {0}}}},
      {"dgBillboard",
       "billboard",
       [&](const std::string& n) { return dgBillboard(n, "root", 1, "hi\nthere"); },
       "billboard",
       {{"visibility", {1}}, {"text", chars("hi\nthere")}}},
      {"dgViewer",
       "viewer",
       [&](const std::string&) { return dgViewer("root", head); },
       "viewer",
       {{"matrix", headMatrix},
        {"mid eye offset", {0, 0, 0}},
        {"eye direction", {1, 0, 0}},
        {"eye spacing", {double(0.3f)}},
        {"near clip", {double(0.1f)}},
        {"far clip", {100}},
        {"fixed head mode", {1}},
        {"unit conversion", {1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case, so `sent` starts empty and no node of an earlier case is in
    // the way.
    CaptureDb db;
    QuietStreams streams;
    const int ID = c.byName("made");
    ASSERT_GT(ID, 0);
    // A by-name call sends two records: one to make the node and one with its values. This must be
    // an ASSERT because the lines below index into `sent`.
    ASSERT_EQ(db.sent.size(), 2u);
    const Fields make = filled(db.sent[0]);
    EXPECT_EQ(db.sent[0].getName(), "make node");
    EXPECT_EQ(make.at("parent_ID"), (std::vector<double>{0}));
    // The request carries -1 in place of an ID; the real one comes back as the call's result and
    // has to appear in the second record.
    EXPECT_EQ(make.at("ID"), (std::vector<double>{-1}));
    // The state node is requested as "state", though its type string and its record are both
    // called "graphics state".
    EXPECT_EQ(make.at("type"), chars(c.templ == std::string("graphics state") ? "state" : c.type));
    arDatabaseNode* node = db.getNode(ID);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getTypeString(), c.type);
    // `dgViewer` takes no name and always makes "kvh_viewer", so "made" is not expected in that
    // case.
    EXPECT_EQ(node->getName(), c.templ == std::string("viewer") ? "kvh_viewer" : "made");
    EXPECT_EQ(db.last().getName(), c.templ);
    Fields expected = c.fields;
    expected["ID"] = {double(ID)};
    EXPECT_EQ(filled(db.last()), expected);
    EXPECT_EQ(streams.text(), "");
  }
}

TEST(GraphicsAPITest, ByIDFormsRefuseWhatTheyCannotSend) {
  CaptureDb db;
  // Leaves ID `t` and the identity matrix in the database's transform record, which the refused
  // calls below must not disturb.
  const int t = dgTransform("t", "root", arMatrix4());
  ASSERT_GT(t, 0);
  const size_t sent = db.sent.size();
  {
    // Negative IDs: false, silent, and the lent record keeps what it held.
    QuietStreams streams;
    EXPECT_FALSE(dgTransform(-1, ar_translationMatrix(9, 9, 9)));
    EXPECT_FALSE(dgPoints(-3, 0, nullptr));
    EXPECT_FALSE(dgPlugin(-1, "x", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(streams.text(), "");
  }
  EXPECT_EQ(db.sent.size(), sent);
  EXPECT_EQ(numbers(*db.transformRecord, "ID"), (std::vector<double>{double(t)}));
  // In a column-major matrix entry 12 is the x translation, so a 9 here would mean that the
  // refused call had written into the record.
  EXPECT_EQ(numbers(*db.transformRecord, "matrix")[12], 0);

  // Each of these fails while the values are packed, so `sent` does not grow. In the last row
  // 0x7fffffff colours of four floats would be 8589934588 values, more than a 32-bit int can
  // count.
  const struct {
    const char* what;
    std::function<bool()> call;
    const char* line;
  } cases[] = {
      {"null pixels", [] { return dgTexture(1, false, 2, 2, nullptr); },
       "dgTexture error: dataIn failed.\n"},
      {"sides beyond 16384", [] { return dgTexture(1, false, 16385, 1, ""); },
       "dgTexture error: dataIn failed.\n"},
      {"a negative count", [] { return dgPoints(1, -1, nullptr, nullptr); },
       "dgPoints error: dataIn failed.\n"},
      {"a count whose values overflow", [] { return dgColor4(1, 0x7fffffff, nullptr); },
       "dgColor4 error: dataIn failed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuietStreams streams;
    EXPECT_FALSE(c.call());
    EXPECT_NE(streams.text().find(c.line), std::string::npos) << streams.text();
  }
  EXPECT_EQ(db.sent.size(), sent);

  // A node of another type refuses the record.
  {
    QuietStreams streams;
    LogCapture log;
    // Node `t` is a transform. The record can be packed, but the node does not accept it and the
    // call returns false.
    EXPECT_FALSE(dgBlend(t, 0.5f));
  }
  // A by-name call whose values fail leaves its node.
  {
    QuietStreams streams;
    // The node is made first and the null pixels fail only afterwards. The call returns -1
    // although "broken" now exists, so -1 does not mean that nothing was changed.
    EXPECT_EQ(dgTexture("broken", "root", false, 2, 2, nullptr), -1);
  }
  ASSERT_NE(dgGetNode("broken"), nullptr);
  EXPECT_EQ(dgGetNode("broken")->getTypeString(), "texture");
  {
    QuietStreams streams;
    LogCapture log;
    EXPECT_EQ(dgMakeNode("x", "no such parent", "transform"), nullptr);
    EXPECT_EQ(dgTransform("x", "no such parent", arMatrix4()), -1);
    EXPECT_TRUE(log.has("no node 'no such parent'")) << log.text();
  }
}

TEST(GraphicsAPITest, TextureFromAFileLoadsIt) {
  CaptureDb db;
  const char pixels[12] = {};
  // Fills width, height and pixels first, so the file form below has something to empty.
  const int t = dgTexture("t", "root", false, 2, 2, pixels);
  ASSERT_GT(t, 0);
  EXPECT_TRUE(dgTexture(t, "picture.jpg", -1));
  const Fields f = filled(db.last());
  // The same record serves both calls. A width left over from the pixel form would still be 2 and
  // would be sent along with the file name.
  EXPECT_EQ(f.count("width"), 0u) << "emptied: the node loads the file";
  EXPECT_EQ(f.at("alpha"), (std::vector<double>{-1}));
  EXPECT_EQ(f.at("file"), chars("picture.jpg"));
}

TEST(GraphicsAPITest, ArrayOperationsLendTheirArraysForTheCallOnly) {
  CaptureDb db;
  const int p = dgPoints("p", "root", 0, nullptr);
  ASSERT_GT(p, 0);
  // With no IDs given, the record carries the single ID -1, whether the count is 0 as here or the
  // points come in a vector.
  EXPECT_EQ(numbers(db.last(), "point IDs"), (std::vector<double>{-1}));
  EXPECT_TRUE(numbers(db.last(), "positions").empty());
  std::vector<arVector3> none;
  EXPECT_TRUE(dgPoints(p, none));
  EXPECT_EQ(numbers(db.last(), "point IDs"), (std::vector<double>{-1}));
  // An empty ID vector is not the same as no IDs: the "point IDs" field is then sent empty instead
  // of holding -1.
  std::vector<int> noIDs;
  {
    LogCapture log;  // the node takes no element without an ID
    dgPoints(p, noIDs, none);
  }
  EXPECT_TRUE(numbers(db.last(), "point IDs").empty());
  EXPECT_TRUE(numbers(db.last(), "positions").empty());

  std::unique_ptr<float[]> values(new float[6]{1, 2, 3, 4, 5, 6});
  // IDs place the points: (1, 2, 3) goes to index 4 and (4, 5, 6) to index 1. The order inside the
  // record stays as given.
  std::unique_ptr<int[]> IDs(new int[2]{4, 1});
  EXPECT_TRUE(dgPoints(p, 2, IDs.get(), values.get()));
  EXPECT_EQ(numbers(db.last(), "point IDs"), (std::vector<double>{4, 1}));
  EXPECT_EQ(numbers(db.last(), "positions"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // The arrays are freed before the record is looked at again, as a caller may do once the call
  // has returned.
  values.reset();
  IDs.reset();
  // The lent fields own empty storage again: a copy reads no freed memory.
  EXPECT_EQ(db.pointsRecord->getDataDimension("point IDs"), 0);
  EXPECT_EQ(db.pointsRecord->getDataDimension("positions"), 0);
  // Copying would read through any pointer still left in the record, so this line exercises the
  // release of the lent arrays.
  arStructuredData copy(*db.pointsRecord);
  EXPECT_EQ(copy.getDataDimension("positions"), 0);

  arPointsNode* node = dynamic_cast<arPointsNode*>(db.getNode(p));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getPoints()[4], arVector3(1, 2, 3));

  // The other four in their widths.
  std::vector<int> two = {0, 1};
  // Two elements of each kind give 2*3 = 6 numbers for normals, 2*4 = 8 for colors and 2*2 = 4 for
  // texture coordinates.
  std::vector<arVector3> normals = {{0, 0, 1}, {0, 1, 0}};
  std::vector<arVector4> colors = {{1, 0, 0, 1}, {0, 1, 0, 1}};
  std::vector<arVector2> coords = {{0, 1}, {1, 0}};
  std::vector<int> indices = {2, 0};
  EXPECT_GT(dgNormal3("n", "p", two, normals), 0);
  EXPECT_EQ(numbers(db.last(), "normals").size(), 6u);
  EXPECT_GT(dgColor4("c", "n", two, colors), 0);
  EXPECT_EQ(numbers(db.last(), "colors").size(), 8u);
  EXPECT_GT(dgTex2("t", "c", two, coords), 0);
  EXPECT_EQ(numbers(db.last(), "coords"), (std::vector<double>{0, 1, 1, 0}));
  EXPECT_GT(dgIndex("i", "t", indices), 0);
  EXPECT_EQ(numbers(db.last(), "indices"), (std::vector<double>{2, 0}));
  EXPECT_EQ(numbers(db.last(), "index IDs"), (std::vector<double>{-1}));

  // Different sizes: the line, nothing sent, and by name no node.
  std::vector<int> three = {0, 1, 2};
  // Sizes are compared before anything is sent, so even the by-name forms make no node. That
  // differs from the null pixels above, which leave theirs behind.
  const size_t sent = db.sent.size();
  LogCapture log;
  EXPECT_FALSE(dgPoints(p, three, normals));
  EXPECT_EQ(dgColor4("c2", "root", three, colors), -1);
  EXPECT_EQ(dgTex2("t2", "root", three, coords), -1);
  EXPECT_EQ(dgIndex("i2", "root", three, indices), -1);
  EXPECT_FALSE(dgNormal3(p, three, normals));
  EXPECT_EQ(db.sent.size(), sent);
  EXPECT_EQ(db.getNode("c2", false), nullptr);
  // One capture covers all five calls, and each must have left its own line naming its kind of
  // value.
  for (const char* line : {"dgPoints() different numbers of IDs and positions.\n",
                           "dgNormal3() different numbers of IDs and normals.\n",
                           "dgColor4() different numbers of IDs and colors.\n",
                           "dgTex2() different numbers of IDs and texCoords.\n",
                           "dgIndex() different numbers of IDs and indices.\n"})
    EXPECT_TRUE(log.has(line)) << line;
}

TEST(GraphicsAPITest, NodesByName) {
  CaptureDb db;
  // The root has ID 0 in a new database, before any call has made a node.
  EXPECT_EQ(dgGetNodeName(0), "root");
  {
    QuietStreams streams;
    LogCapture log;
    EXPECT_EQ(dgGetNodeName(999), "NULL");
    EXPECT_NE(streams.text().find("dgGetNodeName error: no node with that ID.\n"),
              std::string::npos);
  }
  arHead head;
  const int v1 = dgViewer("root", head);
  // Both viewers get the same name. Everything below that looks up "kvh_viewer" depends on which
  // one the search meets first.
  const int v2 = dgViewer("root", head);
  EXPECT_GT(v2, v1);
  EXPECT_EQ(dgGetNodeName(v2), "kvh_viewer");
  EXPECT_EQ(dgGetNode("kvh_viewer")->getID(), v1) << "the first in search order";
  EXPECT_NE(dgMakeNode("group", "kvh_viewer", "name"), nullptr);
  // Parents given by name follow the same lookup, so the group goes under the first viewer and not
  // the newer one.
  EXPECT_EQ(dgGetNode("group")->getParent()->getID(), v1);
  // Erases only the first match; the next lookup of the same name then finds the second viewer.
  EXPECT_TRUE(dgErase("kvh_viewer"));
  EXPECT_EQ(dgGetNode("kvh_viewer")->getID(), v2);
  EXPECT_TRUE(dgErase("root"));
  // Erasing the root removes what is below it, but the root itself stays and keeps its name and
  // ID.
  EXPECT_TRUE(db.getRoot()->empty());
  EXPECT_EQ(dgGetNodeName(0), "root");
  LogCapture log;
  EXPECT_FALSE(dgErase("kvh_viewer"));
  EXPECT_EQ(dgMakeNode("x", "root", "no such type"), nullptr);
}

TEST(GraphicsAPITest, PluginOperationsSendTheirValues) {
  CaptureDb db;
  LogCapture log;
  // The counts 3, 2, 1 and 4 come with null arrays and are taken as none. The record then holds
  // just the ID, the name and a string count of 0.
  const int n =
      dgPlugin("p", "root", "somePlugin", nullptr, 3, nullptr, 2, nullptr, 1, nullptr, 4, nullptr);
  ASSERT_EQ(n, -1) << "no library: the node refuses the record";
  // The call returned -1, so the ID has to be fetched by name; the node was made before its record
  // was refused.
  const int ID = dgGetNode("p")->getID();
  Fields f = filled(db.last());
  EXPECT_EQ(f, (Fields{{"ID", {double(ID)}}, {"name", chars("somePlugin")}, {"numstrings", {0}}}));

  std::vector<int> ints;
  std::vector<float> floats = {0.5f};
  std::vector<long> longs = {-7, 2147483647};
  std::vector<double> doubles;
  std::vector<std::string> strings;
  // The node took the record (it tried its library once), whatever it holds.
  EXPECT_TRUE(dgPython(ID, "first", "second", true, ints, floats, longs, doubles, strings));
  f = filled(db.last());
  EXPECT_EQ(f.at("name"), chars("arPythonGraphicsPlugin"));
  // `dgPython` puts its flag after the caller's integers: no integers and true give {1}, while 5,
  // 6 and false give {5, 6, 0} further down.
  EXPECT_EQ(f.at("int"), (std::vector<double>{1}));
  EXPECT_EQ(f.at("long"), (std::vector<double>{-7, 2147483647}));
  EXPECT_EQ(f.at("float"), (std::vector<double>{0.5}));
  EXPECT_EQ(f.count("double"), 0u);
  // Strings are joined, each followed by a zero: 6 characters for "first" and 7 for "second" make
  // 13. The length must be passed because a string built from the literal alone would stop at the
  // first zero.
  EXPECT_EQ(f.at("string"), chars(std::string("first\0second\0", 13)));
  EXPECT_EQ(f.at("numstrings"), (std::vector<double>{2}));

  int some[2] = {5, 6};
  std::vector<std::string> one = {"s"};
  EXPECT_TRUE(dgPython(ID, "a", "b", false, some, 2, nullptr, 0, nullptr, 0, nullptr, 0, &one));
  f = filled(db.last());
  EXPECT_EQ(f.at("int"), (std::vector<double>{5, 6, 0}));
  // The caller's own strings come first and the two named ones after them: "s", "a", "b", with 2
  // characters each.
  EXPECT_EQ(f.at("string"), chars(std::string("s\0a\0b\0", 6)));
  EXPECT_TRUE(
      dgPython(ID, "a", "b", true, nullptr, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(filled(db.last()).at("int"), (std::vector<double>{1})) << "null ints count as none";

  // Nothing is cut: a long beyond 32 bits, or a negative count, fails the call.
  const size_t sent = db.sent.size();
  // Needs a `long` of 64 bits. The value does not fit the 32-bit field and must make the call fail
  // instead of being shortened.
  long wide = 1L << 40;
  EXPECT_FALSE(dgPlugin(ID, "x", nullptr, 0, nullptr, 0, &wide, 1, nullptr, 0, nullptr));
  // The pointer is valid here, so only the negative count can be the cause of the failure.
  EXPECT_FALSE(dgPython(ID, "a", "b", true, some, -2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(db.sent.size(), sent);
  EXPECT_TRUE(log.has("dgPlugin() failed to pack numerical data.\n"));
}

TEST(GraphicsAPITest, CallsWithoutADatabase) {
  dgSetGraphicsDatabase(nullptr);
  QuietStreams streams;
  EXPECT_FALSE(dgTransform(-1, arMatrix4()));
  EXPECT_EQ(streams.text(), "") << "the negative ID is checked first";
  // A second capture keeps the eight calls below apart from the silent one above.
  QuietStreams more;
  EXPECT_FALSE(dgTransform(1, arMatrix4()));
  EXPECT_FALSE(dgPoints(1, 0, nullptr));
  EXPECT_FALSE(dgPlugin(1, "x", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
  // The by-name form stops at its first failure and so adds one line, not one for the node and
  // another for the values.
  EXPECT_EQ(dgTransform("t", "root", arMatrix4()), -1);
  EXPECT_EQ(dgMakeNode("t", "root", "transform"), nullptr);
  EXPECT_EQ(dgGetNode("root"), nullptr);
  EXPECT_EQ(dgGetNodeName(0), "NULL");
  EXPECT_FALSE(dgErase("root"));
  const std::string text = more.text();
  size_t lines = 0;
  // Counts the occurrences of the error line; `++at` steps past the start of each match so that
  // the search does not find it again. Eight calls were made, and each must report exactly once.
  for (size_t at = 0; (at = text.find("ambrel error: dgSetGraphicsDatabase not yet called.\n",
                                      at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 8u) << text;
}

namespace {

const std::string kFonts = std::string(AMBREL_SOURCE_DIR) + "/data/fonts";
// Four RGB texels: red and green in the first row, blue and yellow in the second. OpenGL takes the
// first row as the bottom one, which puts red at the lower left of the quad.
const unsigned char kChecker[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
// Two triangles of a quad, one point per corner of each.
const float kQuad[18] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
const float kNormals[18] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
// Each pair belongs to the corner at the same place in `kQuad`: (-1, -1) gets (0, 0) and (1, 1)
// gets (1, 1).
const float kCoords[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
const int kIndices[6] = {0, 1, 2, 3, 4, 5};

// The scene through the scene-building calls alone.
void buildWithCalls() {
  // Names, parents, order and values must match `RawScene::build` exactly, since the test compares
  // the two databases byte for byte.
  dgLight("light", "root", 0, arVector4(0, 0, 1, 0), arVector3(1, 1, 1), arVector3(0.2, 0.2, 0.2),
          arVector3(0, 0, 0), arVector3(1, 0, 0), arVector3(0, 0, -1), 180, 0);
  dgTransform("world", "root", ar_translationMatrix(0, 0.4f, 0));
  dgStateInt("lit", "world", "lighting", AR_G_TRUE, AR_G_FALSE);
  dgMaterial("mat", "lit", arVector3(1, 1, 1), arVector3(0.2, 0.2, 0.2), arVector3(0, 0, 0),
             arVector3(0, 0, 0), 0, 1);
  // From here each node hangs below the one before it, so the drawable at the end of the chain
  // inherits material, texture, points, normals, coordinates and indices.
  dgTexture("tex", "mat", false, 2, 2, reinterpret_cast<const char*>(kChecker));
  dgPoints("pts", "tex", 6, const_cast<float*>(kQuad));
  dgNormal3("nrm", "pts", 6, const_cast<float*>(kNormals));
  dgTex2("uv", "nrm", 6, const_cast<float*>(kCoords));
  dgIndex("idx", "uv", 6, const_cast<int*>(kIndices));
  // Two triangles use up the six entries of `kIndices`.
  dgDrawable("quad", "idx", DG_TRIANGLES, 2);
  arMatrix4 at = ar_translationMatrix(0, -1.3f, 0.5f) * ar_scaleMatrix(0.3f);
  dgTransform("signAt", "root", at);
  dgBillboard("sign", "signAt", 1, "ab");
}

// The same scene from records written out by hand.
class RawScene {
 public:
  // Keeps only a reference, so the database must outlive the object.
  explicit RawScene(arGraphicsDatabase& db) : _db(db) {}
  int make(const std::string& name, const std::string& parent, const std::string& type) {
    arStructuredData r(_db.getLanguage()->getDictionary(), "make node");
    // The parent is looked up by name and must already exist, so nodes have to be made from the
    // top down. The ID -1 asks for a new node, and the real ID is read from the node that `alter`
    // returns.
    const int parentID = _db.getNode(parent)->getID(), ID = -1;
    r.dataIn("parent_ID", &parentID, AR_INT, 1);
    r.dataIn("ID", &ID, AR_INT, 1);
    r.dataInString("name", name);
    r.dataInString("type", type);
    return _db.alter(&r)->getID();
  }
  // Borrows its data; `n` counts elements of `type`, not bytes.
  struct Field {
    const char* name;
    arDataType type;
    const void* data;
    int n;
  };
  void send(const char* templ, int ID, std::initializer_list<Field> fields) {
    arStructuredData r(_db.getLanguage()->getDictionary(), templ);
    r.dataIn("ID", &ID, AR_INT, 1);
    // A field name or type that the template does not accept fails here under its own name, before
    // the record is applied.
    for (const Field& f : fields) EXPECT_TRUE(r.dataIn(f.name, f.data, f.type, f.n)) << f.name;
    EXPECT_NE(_db.alter(&r), nullptr) << templ;
  }
  void build() {
    // One array of 21 floats, cut up by offset below: position at 0, diffuse at 4, ambient at 7,
    // specular at 10, attenuate at 13 and the five spot numbers at 16.
    const float light[] = {0, 0, 1, 0, 1, 1, 1, 0.2f, 0.2f, 0.2f, 0,
                           0, 0, 1, 0, 0, 0, 0, -1,   180,  0};
    const int lightID = 0;
    // `make` is an argument, so the node exists and its ID is known before `send` starts to build
    // the record.
    send("light", make("light", "root", "light"),
         {{"light ID", AR_INT, &lightID, 1},
          {"position", AR_FLOAT, light, 4},
          {"diffuse", AR_FLOAT, light + 4, 3},
          {"ambient", AR_FLOAT, light + 7, 3},
          {"specular", AR_FLOAT, light + 10, 3},
          {"attenuate", AR_FLOAT, light + 13, 3},
          {"spot", AR_FLOAT, light + 16, 5}});
    const arMatrix4 world = ar_translationMatrix(0, 0.4f, 0);
    send("transform", make("world", "root", "transform"), {{"matrix", AR_FLOAT, world.v, 16}});
    const int lighting[2] = {AR_G_TRUE, AR_G_FALSE};
    // The lighting state uses only integers, but `dgStateInt` sends a zero float too, and the
    // dumps would differ without it.
    const float zero = 0;
    // The 8 characters of "lighting" are sent without the closing zero, as `dgStateInt` sends its
    // name.
    send("graphics state", make("lit", "world", "state"),
         {{"string", AR_CHAR, "lighting", 8},
          {"int", AR_INT, lighting, 2},
          {"float", AR_FLOAT, &zero, 1}});
    // Fourteen floats: four colours of three, then the exponent at 12 and the alpha at 13.
    const float mat[] = {1, 1, 1, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0, 0, 0, 0, 1};
    send("material", make("mat", "lit", "material"),
         {{"diffuse", AR_FLOAT, mat, 3},
          {"ambient", AR_FLOAT, mat + 3, 3},
          {"specular", AR_FLOAT, mat + 6, 3},
          {"emissive", AR_FLOAT, mat + 9, 3},
          {"exponent", AR_FLOAT, mat + 12, 1},
          {"alpha", AR_FLOAT, mat + 13, 1}});
    const int noAlpha = 0, side = 2;
    send("texture", make("tex", "mat", "texture"),
         {{"file", AR_CHAR, "", 0},
          {"alpha", AR_INT, &noAlpha, 1},
          {"width", AR_INT, &side, 1},
          {"height", AR_INT, &side, 1},
          {"pixels", AR_CHAR, kChecker, 12}});
    // The single ID -1 covers the whole array, which is what the calls send when they are given no
    // IDs.
    const int whole = -1;
    send("points", make("pts", "tex", "points"),
         {{"point IDs", AR_INT, &whole, 1}, {"positions", AR_FLOAT, kQuad, 18}});
    send("normal3", make("nrm", "pts", "normal3"),
         {{"normal IDs", AR_INT, &whole, 1}, {"normals", AR_FLOAT, kNormals, 18}});
    send("tex2", make("uv", "nrm", "tex2"),
         {{"tex IDs", AR_INT, &whole, 1}, {"coords", AR_FLOAT, kCoords, 12}});
    send("index", make("idx", "uv", "index"),
         {{"index IDs", AR_INT, &whole, 1}, {"indices", AR_INT, kIndices, 6}});
    const int triangles[2] = {DG_TRIANGLES, 2};
    send("drawable", make("quad", "idx", "drawable"),
         {{"type", AR_INT, triangles, 1}, {"number", AR_INT, triangles + 1, 1}});
    const arMatrix4 at = ar_translationMatrix(0, -1.3f, 0.5f) * ar_scaleMatrix(0.3f);
    send("transform", make("signAt", "root", "transform"), {{"matrix", AR_FLOAT, at.v, 16}});
    const int visible = 1;
    send("billboard", make("sign", "signAt", "billboard"),
         {{"visibility", AR_INT, &visible, 1}, {"text", AR_CHAR, "ab", 2}});
  }

 private:
  arGraphicsDatabase& _db;
};

std::string fileBytes(const std::string& file) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
  // and no error, hence the size check in the test.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Draws the scene into a 96 by 96 view that spans -2 to 2 both ways, or 24 pixels per unit. It
// needs a current GL context.
Pixels picture(SceneDb& db) {
  const int side = 96;
  glViewport(0, 0, side, side);
  glClearColor(0.1f, 0.1f, 0.3f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-2, 2, -2, 2, -2, 2);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // OpenGL transforms a light's position by the modelview matrix in force when it is set, so the
  // identity must be loaded first.
  db.activateLights();
  db.draw(nullptr);
  glFinish();
  // Switches off what the drawing may leave on, so the second picture starts from the same state
  // as the first.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  return readPixels(side);
}

}  // namespace

TEST(GraphicsAPITest, SceneOfCallsEqualsSceneOfRecords) {
  DRAW_REQUIRE_GL(96);
  ScratchDir dir("graphics_api");
  ASSERT_TRUE(dir.ok());
  SceneDb calls, records;
  // Both databases load the same fonts before the scenes are built, so the sign's text can be
  // drawn alike in both.
  calls.loadAlphabet(kFonts);
  records.loadAlphabet(kFonts);
  dgSetGraphicsDatabase(&calls);
  {
    QuietStreams streams;
    buildWithCalls();
    EXPECT_EQ(streams.text(), "");
  }
  // Detaches the calls before the second scene is built, which goes to `records` directly.
  dgSetGraphicsDatabase(nullptr);
  RawScene(records).build();

  ASSERT_TRUE(calls.writeDatabase(dir.path() + "/calls.bin"));
  ASSERT_TRUE(records.writeDatabase(dir.path() + "/records.bin"));
  const std::string a = fileBytes(dir.path() + "/calls.bin");
  // Two unreadable files would compare equal as empty strings; the minimum size rules that out.
  EXPECT_GT(a.size(), 500u);
  EXPECT_TRUE(a == fileBytes(dir.path() + "/records.bin")) << "the two dumps differ";

  const Pixels p = picture(calls);
  const Pixels q = picture(records);
  // Compared inside EXPECT_TRUE so that a failure prints the message and not the whole pixel
  // buffer.
  EXPECT_TRUE(p.rgba == q.rgba) << "the two pictures differ";
  writePng("graphics_api_scene.png", p);
  // The lit, textured quad (red lower left, blue upper left, texels blended
  // between) and below it the sign in its red frame.
  auto mean = [&p](int x0, int y0, int channel) {
    // Averages one channel over a block of 8 by 8 = 64 pixels whose lowest corner is (x0, y0).
    int sum = 0;
    for (int y = y0; y < y0 + 8; ++y)
      for (int x = x0; x < x0 + 8; ++x) sum += p.at(x, y)[channel];
    return sum / 64;
  };
  // The quad spans x from -1 to 1 and y from -0.6 to 1.4, which is columns 24 to 72 and rows 34 to
  // 82. The block at (26, 36) is therefore just inside its lower left corner, and the one at (26,
  // 72) near the upper left.
  EXPECT_GT(mean(26, 36, 0), 2 * mean(26, 36, 2));
  EXPECT_GT(mean(26, 72, 2), 2 * mean(26, 72, 0) / 3) << "bluer than red";
  // Counts strongly red pixels in the lowest 32 rows. These end below the quad, whose lower edge
  // is near row 34, so its red corner cannot add to the count.
  int frame = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 96; ++x) frame += p.at(x, y)[0] > 150 && p.at(x, y)[1] < 60;
  EXPECT_GT(frame, 20);
}
