// Writes the seed batches of the graphics record fuzz target: one batch per
// group of node types, each making its nodes and sending them sound records,
// records with fields missing and records out of range. Run it with the seed
// directory as its argument (fuzz/corpus/fuzz_graphics_records) after a
// change to the graphics language.
#include <cstdio>
#include <string>
#include <vector>

#include "arGraphicsLanguage.h"
#include "arQueuedData.h"
#include "arStructuredData.h"

namespace {

// Shared by the batches: its dictionary supplies the template for each record, so it must outlive
// them.
arGraphicsLanguage lang;

// Collects records in one queue and writes them as one file. The fill functions add them in the
// order a reader should meet them: a node is made before its children and before records addressed
// to it.
class Batch {
 public:
  arStructuredData record(const char* templ) {
    return arStructuredData(lang.getDictionary(), templ);
  }
  // Starts a record already addressed to a node. Nothing ties the template to the node's type,
  // which lets the fill functions send a node a record of another type on purpose.
  arStructuredData to(const char* templ, int nodeID) {
    arStructuredData r = record(templ);
    r.dataIn("ID", &nodeID, AR_INT, 1);
    return r;
  }
  void make(int parent, int ID, const char* type, const char* name) {
    arStructuredData r = record("make node");
    r.dataIn("parent_ID", &parent, AR_INT, 1);
    r.dataIn("ID", &ID, AR_INT, 1);
    r.dataInString("name", name);
    r.dataInString("type", type);
    add(r);
  }
  void erase(int ID) {
    arStructuredData r = record("erase");
    r.dataIn("ID", &ID, AR_INT, 1);
    add(r);
  }
  // Callers change fields of r and add it again, so one record object can yield several queued
  // variants. A record that can't be queued is reported and left out; the batch goes on.
  void add(arStructuredData& r) {
    if (!_queue.forceQueueData(&r))
      fprintf(stderr, "cannot queue a %s record\n", r.getName().c_str());
  }
  bool write(const std::string& path) {
    // The swap must come first, because the size and bytes below are taken from the front buffer
    // while add fills the queue.
    _queue.swapBuffers();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t n = size_t(_queue.getFrontBufferSize());
    const bool ok = fwrite(_queue.getFrontBufferRaw(), 1, n, f) == n;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the disk until then.
    return fclose(f) == 0 && ok;
  }

 private:
  arQueuedData _queue;
};

// Takes the field's element count from the vector, so a short or empty field is made simply by
// passing fewer values. T is not checked against t; the caller must pair them.
template <class T>
void put(arStructuredData& r, const char* field, std::vector<T> v, arDataType t) {
  r.dataIn(field, v.data(), t, int(v.size()));
}

void arrays(Batch& b) {
  // Each row holds the node type, which is also the template name, then the ID field, the data
  // field and the floats per element as a digit.
  const char* types[][4] = {{"points", "point IDs", "positions", "3"},
                            {"normal3", "normal IDs", "normals", "3"},
                            {"color4", "color IDs", "colors", "4"},
                            {"tex2", "tex IDs", "coords", "2"}};
  int ID = 10;
  for (auto& t : types) {
    b.make(0, ID, t[0], t[0]);
    const int stride = t[3][0] - '0';
    arStructuredData r = b.to(t[0], ID);
    put(r, t[1], std::vector<int>{-1}, AR_INT);
    // Data for three elements: 9 floats at stride 3, 12 for colours, 6 for texture coordinates.
    // The later records replace the IDs alone, so their ID counts of 3, 2 and 0 are set against
    // these same three elements.
    put(r, t[2], std::vector<float>(size_t(stride * 3), 0.5f), AR_FLOAT);
    b.add(r);
    // Three IDs for three elements, but out of order and with 4 given twice.
    put(r, t[1], std::vector<int>{4, 1, 4}, AR_INT);
    b.add(r);
    put(r, t[1], std::vector<int>{0, -3}, AR_INT);
    b.add(r);
    put(r, t[1], std::vector<int>{}, AR_INT);
    b.add(r);
    ++ID;
  }
  b.make(0, ID, "index", "index");
  arStructuredData r = b.to("index", ID);
  put(r, "index IDs", std::vector<int>{2, 0}, AR_INT);
  // Two IDs against three indices. The next record keeps the indices and gives the largest int as
  // its single ID.
  put(r, "indices", std::vector<int>{7, 8, 9}, AR_INT);
  b.add(r);
  put(r, "index IDs", std::vector<int>{0x7fffffff}, AR_INT);
  b.add(r);
}

void state(Batch& b) {
  b.make(0, 10, "state", "lighting");
  b.make(0, 11, "graphics state", "size");
  // Node 10 was made with type "state" and node 11 with "graphics state", yet both are sent
  // records of the one "graphics state" template.
  arStructuredData r = b.to("graphics state", 10);
  r.dataInString("string", "blend_func");
  put(r, "int", std::vector<int>{10, 11}, AR_INT);
  put(r, "float", std::vector<float>{1}, AR_FLOAT);
  b.add(r);
  arStructuredData f = b.to("graphics state", 11);
  f.dataInString("string", "point_size");
  put(f, "float", std::vector<float>{4}, AR_FLOAT);
  b.add(f);
  arStructuredData bad = b.to("graphics state", 11);
  bad.dataInString("string", "shade_model");
  put(bad, "int", std::vector<int>{99, -5}, AR_INT);
  b.add(bad);
  arStructuredData rename = b.to("name_node", 10);
  rename.dataInString("name", "renamed");
  b.add(rename);
}

void values(Batch& b) {
  b.make(0, 10, "transform", "xf");
  b.make(10, 11, "visibility", "vis");
  b.make(11, 12, "blend", "blend");
  b.make(12, 13, "bounding sphere", "sphere");
  b.make(0, 14, "viewer", "kvh_viewer");
  arStructuredData t = b.to("transform", 10);
  // A full matrix of 16 floats, with 1, 2, 3 in the 13th to 15th places. The record after it has
  // just three floats.
  put(t, "matrix", std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}, AR_FLOAT);
  b.add(t);
  put(t, "matrix", std::vector<float>{1, 2, 3}, AR_FLOAT);
  b.add(t);
  arStructuredData v = b.to("visibility", 11);
  put(v, "visibility", std::vector<int>{1}, AR_INT);
  b.add(v);
  arStructuredData bl = b.to("blend", 12);
  put(bl, "factor", std::vector<float>{0.5f}, AR_FLOAT);
  b.add(bl);
  arStructuredData s = b.to("bounding sphere", 13);
  put(s, "visibility", std::vector<int>{1}, AR_INT);
  put(s, "radius", std::vector<float>{2}, AR_FLOAT);
  put(s, "position", std::vector<float>{1, 0, 0}, AR_FLOAT);
  b.add(s);
  arStructuredData h = b.to("viewer", 14);
  put(h, "matrix", std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.7f, 0, 1}, AR_FLOAT);
  put(h, "mid eye offset", std::vector<float>{0, 0, 0}, AR_FLOAT);
  put(h, "eye direction", std::vector<float>{1, 0, 0}, AR_FLOAT);
  put(h, "eye spacing", std::vector<float>{0.065f}, AR_FLOAT);
  put(h, "near clip", std::vector<float>{0.1f}, AR_FLOAT);
  put(h, "far clip", std::vector<float>{100}, AR_FLOAT);
  put(h, "unit conversion", std::vector<float>{1}, AR_FLOAT);
  put(h, "fixed head mode", std::vector<int>{0}, AR_INT);
  b.add(h);
  // Names node 14, the viewer made and filled above, so it has to follow those records.
  arStructuredData admin = b.record("graphics admin");
  admin.dataInString("action", "camera_node");
  put(admin, "node_ID", std::vector<int>{14}, AR_INT);
  b.add(admin);
  // A blend record with no factor, addressed to the bounding sphere.
  arStructuredData wrong = b.to("blend", 13);
  b.add(wrong);
  // Erases the top of the chain 10, 11, 12, 13. It comes last so that the records above are sent
  // while those nodes still exist; the viewer hangs from 0, outside the chain.
  b.erase(10);
}

void lights(Batch& b) {
  b.make(0, 10, "transform", "xf");
  b.make(10, 11, "light", "lamp");
  b.make(0, 12, "material", "paint");
  b.make(10, 13, "persp camera", "camera");
  arStructuredData l = b.to("light", 11);
  put(l, "light ID", std::vector<int>{2}, AR_INT);
  put(l, "position", std::vector<float>{1, 0, 0, 1}, AR_FLOAT);
  put(l, "diffuse", std::vector<float>{1, 1, 1}, AR_FLOAT);
  put(l, "ambient", std::vector<float>{0, 0, 0}, AR_FLOAT);
  put(l, "specular", std::vector<float>{1, 1, 1}, AR_FLOAT);
  put(l, "attenuate", std::vector<float>{1, 0.5f, 0.25f}, AR_FLOAT);
  put(l, "spot", std::vector<float>{0, 0, -1, 180, 0}, AR_FLOAT);
  b.add(l);
  // Sends the same lamp with ID 9, beyond the eight lights, 0 to 7, that OpenGL guarantees.
  put(l, "light ID", std::vector<int>{9}, AR_INT);
  b.add(l);
  arStructuredData m = b.to("material", 12);
  put(m, "diffuse", std::vector<float>{1, 0, 0}, AR_FLOAT);
  put(m, "alpha", std::vector<float>{0.5f}, AR_FLOAT);
  b.add(m);
  arStructuredData c = b.to("persp camera", 13);
  put(c, "camera ID", std::vector<int>{3}, AR_INT);
  put(c, "frustum", std::vector<float>{-1, 1, -1, 1, 1, 100}, AR_FLOAT);
  put(c, "lookat", std::vector<float>{0, 0, 5, 0, 0, 0, 0, 1, 0}, AR_FLOAT);
  b.add(c);
  // A material record without fields, addressed to the camera node.
  arStructuredData wrong = b.to("material", 13);
  b.add(wrong);
  b.erase(10);
}

// Textures with sound and short pixel fields, bump maps, and drawables of every
// kind whose counts and indices go past their arrays.
void scene(Batch& b) {
  // Nodes 10 to 17 form a single chain, so a drawable under 17 has the textures, the bump map and
  // the whole set of arrays above it.
  b.make(0, 10, "texture", "local");
  b.make(10, 11, "texture", "file");
  b.make(11, 12, "bump map", "bumps");
  b.make(12, 13, "points", "points");
  b.make(13, 14, "normal3", "normals");
  b.make(14, 15, "color4", "colors");
  b.make(15, 16, "tex2", "coords");
  b.make(16, 17, "index", "indices");
  arStructuredData t = b.to("texture", 10);
  t.dataInString("file", "");
  put(t, "alpha", std::vector<int>{1}, AR_INT);
  put(t, "width", std::vector<int>{2}, AR_INT);
  put(t, "height", std::vector<int>{2}, AR_INT);
  // 2 x 2 pixels of 4 bytes make 16. Without alpha, the next record needs 2 * 2 * 3 = 12 bytes but
  // brings 11.
  put(t, "pixels", std::vector<char>(16, char(200)), AR_CHAR);
  b.add(t);
  put(t, "alpha", std::vector<int>{0}, AR_INT);
  put(t, "pixels", std::vector<char>(11, char(100)), AR_CHAR);
  b.add(t);
  // 65536 * 65536 is 2^32, which does not fit in 32 bits, while the pixel field still has its 11
  // bytes.
  put(t, "width", std::vector<int>{65536}, AR_INT);
  put(t, "height", std::vector<int>{65536}, AR_INT);
  b.add(t);
  arStructuredData f = b.to("texture", 11);
  f.dataInString("file", "no-such-image.jpg");
  put(f, "alpha", std::vector<int>{-1}, AR_INT);
  b.add(f);
  arStructuredData bump = b.to("bump map", 12);
  bump.dataInString("file", "bumps.ppm");
  b.add(bump);
  arStructuredData p = b.to("points", 13);
  put(p, "point IDs", std::vector<int>{-1}, AR_INT);
  put(p, "positions", std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 2, 0}, AR_FLOAT);
  b.add(p);
  arStructuredData n = b.to("normal3", 14);
  put(n, "normal IDs", std::vector<int>{-1}, AR_INT);
  // Four normals against the five points above. The colours (20 / 4) and texture coordinates (10 /
  // 2) come to five each.
  put(n, "normals", std::vector<float>(12, 1.0f), AR_FLOAT);
  b.add(n);
  arStructuredData c = b.to("color4", 15);
  put(c, "color IDs", std::vector<int>{-1}, AR_INT);
  put(c, "colors", std::vector<float>(20, 0.5f), AR_FLOAT);
  b.add(c);
  arStructuredData x = b.to("tex2", 16);
  put(x, "tex IDs", std::vector<int>{-1}, AR_INT);
  put(x, "coords", std::vector<float>(10, 0.25f), AR_FLOAT);
  b.add(x);
  arStructuredData i = b.to("index", 17);
  put(i, "index IDs", std::vector<int>{-1}, AR_INT);
  // Of these, 9, -1 and 0x7fffffff lie outside the five points, whose indices run from 0 to 4.
  put(i, "indices", std::vector<int>{0, 1, 9, -1, 2, 3, 4, 0x7fffffff}, AR_INT);
  b.add(i);
  // Types -1 to 8 give node IDs 19 to 28, clear of the chain and of node 40. Type 4 gets a
  // negative number; the others ask for 1000.
  for (int type = -1; type <= 8; ++type) {
    const int ID = 20 + type;
    b.make(17, ID, "drawable", "shape");
    arStructuredData d = b.to("drawable", ID);
    put(d, "type", std::vector<int>{type}, AR_INT);
    put(d, "number", std::vector<int>{type == 4 ? -1 : 1000}, AR_INT);
    b.add(d);
  }
  // Hangs from the points node itself, so the normals, colours, texture coordinates and indices
  // are not among its ancestors. Its number is the largest int, so multiplying it by a vertex
  // count would overflow.
  b.make(13, 40, "drawable", "no normals");
  arStructuredData d = b.to("drawable", 40);
  put(d, "type", std::vector<int>{3}, AR_INT);
  put(d, "number", std::vector<int>{0x7fffffff}, AR_INT);
  b.add(d);
  arStructuredData wrong = b.to("texture", 40);
  b.add(wrong);
}

// Billboards (hidden, without "visibility", empty lines, a line past 1000
// characters), plug-in records with names the loader must refuse and string
// counts that disagree with their fields, and a pickable soup whose counts
// and indices go past its arrays.
void signs(Batch& b) {
  b.make(0, 10, "billboard", "sign");
  arStructuredData s = b.to("billboard", 10);
  put(s, "visibility", std::vector<int>{1}, AR_INT);
  s.dataInString("text", "one\ntwo\r\nthree\t!");
  b.add(s);
  put(s, "visibility", std::vector<int>{0}, AR_INT);
  b.add(s);
  // A fresh record, because s already has its visibility set.
  arStructuredData bare = b.to("billboard", 10);
  bare.dataInString("text", "\n\r\n");
  b.add(bare);
  bare.dataInString("text", std::string(1500, 'x'));
  b.add(bare);
  b.make(0, 11, "graphics plugin", "plugin");
  b.make(0, 12, "graphics plugin", "plugin");
  const char* names[] = {"../x", "a/b", "a\\b", "somePlugin", ""};
  for (const char* name : names) {
    arStructuredData g = b.to("graphics plugin", 11);
    g.dataInString("name", name);
    put(g, "int", std::vector<int>{1, 2}, AR_INT);
    put(g, "long", std::vector<int>{-5, 7}, AR_LONG);
    put(g, "float", std::vector<float>{0.5f}, AR_FLOAT);
    put(g, "double", std::vector<double>{2.5}, AR_DOUBLE);
    // Four bytes hold "a" with its terminator and then "bc" with none, while numstrings claims
    // five strings.
    put(g, "string", std::vector<char>{'a', 0, 'b', 'c'}, AR_CHAR);
    put(g, "numstrings", std::vector<int>{5}, AR_INT);
    b.add(g);
  }
  arStructuredData g = b.to("graphics plugin", 12);
  g.dataInString("name", "otherPlugin");
  // A negative string count in a record that has no string field set.
  put(g, "numstrings", std::vector<int>{-1}, AR_INT);
  b.add(g);
  b.make(0, 20, "transform", "xf");
  b.make(20, 21, "bounding sphere", "guard");
  b.make(21, 22, "points", "points");
  b.make(22, 23, "drawable", "soup");
  b.make(22, 24, "index", "indices");
  b.make(24, 25, "drawable", "indexed soup");
  arStructuredData t = b.to("transform", 20);
  put(t, "matrix", std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1}, AR_FLOAT);
  b.add(t);
  arStructuredData bs = b.to("bounding sphere", 21);
  put(bs, "visibility", std::vector<int>{0}, AR_INT);
  put(bs, "radius", std::vector<float>{5}, AR_FLOAT);
  put(bs, "position", std::vector<float>{0, 0, 0}, AR_FLOAT);
  b.add(bs);
  arStructuredData p = b.to("points", 22);
  put(p, "point IDs", std::vector<int>{-1}, AR_INT);
  // Nine points: the same triangle at z = 0, 1 and 2.
  put(p, "positions", std::vector<float>{-1, -1, 0, 1, -1, 0,  0, 1, 0,  -1, -1, 1, 1, -1,
                                         1,  0,  1, 1, -1, -1, 2, 1, -1, 2,  0,  1, 2},
      AR_FLOAT);
  b.add(p);
  arStructuredData i = b.to("index", 24);
  put(i, "index IDs", std::vector<int>{-1}, AR_INT);
  // Read in threes: 0 1 2 is sound, 3 9 5 goes past the last point, 8, then -1 7 8 starts below
  // zero, and 6 7 is left incomplete.
  put(i, "indices", std::vector<int>{0, 1, 2, 3, 9, 5, -1, 7, 8, 6, 7}, AR_INT);
  b.add(i);
  // Node 23 draws straight from the points and node 25 through the index node. Both ask for 1000
  // although there are nine points.
  for (int ID : {23, 25}) {
    arStructuredData d = b.to("drawable", ID);
    put(d, "type", std::vector<int>{3}, AR_INT);
    put(d, "number", std::vector<int>{1000}, AR_INT);
    b.add(d);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SEED_DIRECTORY\n", argv[0]);
    return 2;
  }
  const struct {
    const char* file;
    void (*fill)(Batch&);
  } seeds[] = {{"arrays.bin", arrays}, {"state.bin", state}, {"values.bin", values},
               {"lights.bin", lights}, {"scene.bin", scene}, {"signs.bin", signs}};
  for (const auto& s : seeds) {
    // A new batch for each file keeps the queues apart, which is why the fill functions can all
    // number their nodes from 10.
    Batch b;
    s.fill(b);
    // The directory must already exist, as fopen does not create it. The first failure ends the
    // run with status 1 and leaves the files written before it.
    const std::string path = std::string(argv[1]) + "/" + s.file;
    if (!b.write(path)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
