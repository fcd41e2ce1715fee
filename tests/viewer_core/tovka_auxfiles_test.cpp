// Side files: colour maps and their edits, AMR box files, quad meshes, Wavefront
// models (including the Stanford bunny when installed), ellipsoids and whereis.
#include "tovka_auxfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "scratch_dir.h"
#include "tovka_reader.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Drives the side-file readers through small input files and checks both what they leave in the
// scene state and what they report. The fixture gives a test a fresh stuff object and a scratch
// directory; a test writes or picks a file, calls a reader, then inspects st. Messages gather in
// the test host, so the tables of bad input clear them before a row and then look for that row's
// text. Mesh, model and ellipsoid cases go through dazure_read, because their commands are lines
// of a data file.
const std::string kData = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/";
// Raw value expected in entries that the map has room for but the file does not set.
const int kFiller = (int)0x80808080u;

// Packs red into the low byte, green into bits 8 to 15 and blue into bits 16 to 23, with the top
// byte zero. Comparing whole ints therefore also catches a component that spills into its
// neighbour: rgb(0, 0, 255) is 0xFF0000. Nothing is masked here, so arguments must lie in 0..255.
int rgb(int r, int g, int b) {
  return r | (g << 8) | (b << 16);
}

// Messages are cleared before st is built, so testhost_saw cannot match text left by an earlier
// test. The fatal assertions in SetUp keep a test body from running without a state or a
// directory, though gtest still calls TearDown after such a failure.
class AuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost_echo(false);
    testhost_clear();
    st = dazure_init(0, nullptr);
    ASSERT_NE(st, nullptr);
    ASSERT_TRUE(scratch.ok());
    dir = scratch.path();
  }
  void TearDown() override { testhost_freeset(st); }
  std::string write(const std::string& name, const std::string& text) {
    return scratch.write(name, text);
  }
  // Passes the addresses of the count and the array because a successful read replaces both, while
  // a failed one has to leave both as they were.
  void cmap(const std::string& path) { dazure_read_cmap(st, path.c_str(), &st->ncmap, &st->cmap); }
  stuff* st = nullptr;
  std::string dir;
  ScratchDir scratch{"tovka_aux"};
};

TEST_F(AuxTest, ColourMapOfPurePrimaries) {
  cmap(kData + "primaries.cmap");
  ASSERT_EQ(st->ncmap, 3);
  EXPECT_EQ(st->cmap[0].raw, rgb(255, 0, 0));
  EXPECT_EQ(st->cmap[1].raw, rgb(0, 255, 0));
  EXPECT_EQ(st->cmap[2].raw, rgb(0, 0, 255));
  EXPECT_EQ(st->cmap[2].cooked, dazure_cookcment(st, st->cmap[2].raw));
}

TEST_F(AuxTest, ColourMapSwitchesToByteComponents) {
  cmap(kData + "switch.cmap");
  ASSERT_EQ(st->ncmap, 4);
  EXPECT_EQ(st->cmap[0].raw, rgb(127, 127, 127));
  EXPECT_EQ(st->cmap[1].raw, rgb(200, 0, 0));
  // The map has four entries but only the first two received a colour, so the rest must still hold
  // the filler.
  EXPECT_EQ(st->cmap[2].raw, kFiller);
  EXPECT_EQ(st->cmap[3].raw, kFiller);
}

TEST_F(AuxTest, ColourMapIndexCopyAndClamp) {
  cmap(kData + "indexed.cmap");
  ASSERT_EQ(st->ncmap, 6);
  EXPECT_EQ(st->cmap[0].raw, rgb(255, 255, 255));
  EXPECT_EQ(st->cmap[1].raw,
            rgb(255, 0, 0));  // 300 and -5 clamped, nothing spills into green or alpha
  EXPECT_EQ(st->cmap[2].raw, rgb(0, 0, 255));
  EXPECT_EQ(st->cmap[3].raw, rgb(0, 0, 255));
  EXPECT_EQ(st->cmap[4].raw, kFiller);
}

TEST_F(AuxTest, SingleEntryMapHasTwoEntries) {
  // A header count of 1 still gives two entries, and the lone colour fills both.
  cmap(write("one.cmap", "1\n0 1 0\n"));
  ASSERT_EQ(st->ncmap, 2);
  EXPECT_EQ(st->cmap[0].raw, rgb(0, 255, 0));
  EXPECT_EQ(st->cmap[1].raw, rgb(0, 255, 0));
}

struct BadMap {
  const char* text;
  const char* expect;
};

TEST_F(AuxTest, AnyErrorLeavesTheOldMapWhole) {
  // The first row fails on its third line, after a good entry, so a reader that stored colours
  // straight into the live map would be caught. Line numbers count from 1 and include the header.
  // In the "=7" row the copy source lies outside 0..2 for a map of size 3.
  const BadMap rows[] = {
      {"3\n1 0 0\n0 1\n", "bad line 3: 0 1"},
      {"1000000\n1 0 0\n", "Unreasonable number of colormap entries claimed in header"},
      {"3\n5: 1 0 0\n", "Colormap index 5 exceeds size 3 given in header"},
      {"3\n=7\n", "Colormap index out of range: 0 or 7 isn't in 0..2"},
      {"3\n-1: 1 1 1\n", "bad line 2: -1: 1 1 1"},
      {"1 0 0\n", "bad line 1: 1 0 0"},
      {"3\nred\n", "bad line 2: red"},
      {"0\n", "bad line 1: 0"},
  };
  // A good map is loaded first, so that there is something for the failing reads to damage.
  cmap(kData + "primaries.cmap");
  for (const BadMap& r : rows) {
    testhost_clear();
    // The pointer itself is compared later: a failed read must keep the same array, not install an
    // equal copy.
    cment* before = st->cmap;
    cmap(write("bad.cmap", r.text));
    EXPECT_TRUE(testhost_saw(r.expect)) << r.text << " -> " << testhost_last();
    EXPECT_TRUE(testhost_saw("Trouble reading colormap file ")) << r.text;
    EXPECT_EQ(st->cmap, before);
    ASSERT_EQ(st->ncmap, 3);
    EXPECT_EQ(st->cmap[1].raw, rgb(0, 255, 0));
  }
  testhost_clear();
  cmap(dir + "/none.cmap");
  EXPECT_TRUE(testhost_saw("Can't open colormap file "));
  EXPECT_EQ(st->ncmap, 3);
}

TEST_F(AuxTest, EditRanges) {
  cment map[10];
  for (cment& c : map) c = {1, 1};
  // Ranges include both ends and may be joined by commas, so "0-2,5" touches 0, 1, 2 and 5. The
  // other entries keep the starting value 1, which no colour used here packs to.
  editcmap(st, 10, map, "0-2,5", "cment", "1 1 1");
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(map[i].raw, (i <= 2 || i == 5) ? rgb(255, 255, 255) : 1) << i;
  // The bound is inclusive: ">8" in a map of 10 changes 8 and 9 but not 7.
  editcmap(st, 10, map, ">8", "cment", "0 0 1");
  EXPECT_EQ(map[7].raw, 1);
  EXPECT_EQ(map[8].raw, rgb(0, 0, 255));
  EXPECT_EQ(map[9].raw, rgb(0, 0, 255));
  // "<1" likewise includes 1, and a space separates ranges as a comma does. The entries 0, 1 and 7
  // take the colour of entry 9, which the step above made blue, so the order of these edits
  // matters.
  editcmap(st, 10, map, "<1 7", "cment", ":= 9");
  EXPECT_EQ(map[0].raw, rgb(0, 0, 255));
  EXPECT_EQ(map[1].raw, rgb(0, 0, 255));
  EXPECT_EQ(map[7].raw, rgb(0, 0, 255));
  // The range runs past the ten entries, and the source index 42 is clamped to 9, so entry 6 also
  // turns blue.
  editcmap(st, 10, map, "6-99", "cment", "=42");
  EXPECT_TRUE(testhost_saw("cment: clamping index 42 to 0..9"));
  EXPECT_EQ(map[6].raw, rgb(0, 0, 255));
  testhost_clear();
  editcmap(st, 10, map, "3", "cment", ":x");
  EXPECT_TRUE(testhost_saw("cment: expected entrynumber(s) := oldindex, not :x"));
  editcmap(st, 10, map, "3", "cment", "1 1");
  EXPECT_TRUE(testhost_saw("cment: expected entrynumber(s) r g b, not 1 1"));
  // Entry 3 was in none of the earlier ranges, so its 1 shows that both rejected edits changed
  // nothing.
  EXPECT_EQ(map[3].raw, 1);
}

TEST_F(AuxTest, BoxFileFillsTimestepsAndReportsExcess) {
  st->spacescale = 2;
  // A base of -1 places the file's timesteps from 0 upward, as the checks on boxes[0] and boxes[1]
  // show.
  dazure_read_boxes(st, (kData + "two.amr").c_str(), -1);
  EXPECT_TRUE(testhost_saw("two.amr line 7: Excess box (only expected 2 at timestep 0)"));
  ASSERT_GE(st->boxtimes, 2);
  AMRbox* t0 = st->boxes[0];
  ASSERT_NE(t0, nullptr);
  EXPECT_EQ(t0[0].boxno, 1);
  EXPECT_EQ(t0[1].boxno, 17);
  EXPECT_FLOAT_EQ(t0[1].p1.x[0], 4);  // scaled by spacescale
  // A timestep's array ends with an entry of negative level. With two boxes accepted and the
  // excess one dropped, that end mark sits at index 2.
  EXPECT_LT(t0[2].level, 0);
  EXPECT_EQ(st->boxes[1][0].level, 2);
  // One more than the highest level seen: level 2 gives 3.
  EXPECT_EQ(st->boxlevels, 3);
  EXPECT_GE(st->ntimes, 2);

  // A later file at base 3 with one timestep: the earlier timesteps stay visible.
  testhost_clear();
  dazure_read_boxes(
      st, write("later.amr", "AMRboxes 1 timesteps\ntimestep 0 1 grids\n0 0 0 1 1 1\n").c_str(), 3);
  // Base 3 plus the file's single timestep makes 4. The pointer check that follows shows that
  // enlarging the table kept the existing box arrays.
  EXPECT_EQ(st->boxtimes, 4);
  EXPECT_EQ(st->boxes[0], t0);
  ASSERT_NE(st->boxes[3], nullptr);
  // A file without a level line puts its boxes at level 0.
  EXPECT_EQ(st->boxes[3][0].level, 0);
  // Reading one timestep at base 0 must not shrink the table back to 1, and timestep 0 already
  // holds boxes, hence the message.
  dazure_read_boxes(
      st, write("short.amr", "AMRboxes 1 timesteps\ntimestep 0 1 grids\n0 0 0 1 1 1\n").c_str(), 0);
  EXPECT_EQ(st->boxtimes, 4);
  EXPECT_TRUE(testhost_saw("short.amr line 2: Respecifying timestep 0"));
}

struct BadBox {
  const char* text;
  const char* expect;
};

TEST_F(AuxTest, BoxFileFaults) {
  // Counts are checked before they are used for storage, so the two-billion rows must end in a
  // message and not in a huge allocation. With two timesteps the valid numbers are 0 and 1, which
  // makes 2 bad. A box line before any timestep line is excess, since the current timestep is
  // still -1 with room for 0 boxes.
  const BadBox rows[] = {
      {"timestep 0 1 grids\n", "line 1: ``AMRboxes N timesteps'' must precede ``timestep'' lines!"},
      {"AMRboxes 2 timesteps\ntimestep 2 1 grids\n", "line 2: bad timestep number"},
      {"AMRboxes 2 timesteps\ntimestep 0 -1 grids\n", "line 2: bad timestep number"},
      {"AMRboxes 2 timesteps\ntimestep 0 2000000000 grids\n", "line 2: bad timestep number"},
      {"AMRboxes 2000000000 timesteps\n", "line 1: bad timestep number"},
      {"AMRboxes 1 timesteps\nlevel 1\n", "line 2: Must specify timestep before level"},
      {"AMRboxes 1 timesteps\n0 0 0 1 1 1\n",
       "line 2: Excess box (only expected 0 at timestep -1)"},
  };
  for (const BadBox& r : rows) {
    testhost_clear();
    dazure_read_boxes(st, write("f.amr", r.text).c_str(), 0);
    EXPECT_TRUE(testhost_saw(r.expect)) << r.text << " -> " << testhost_last();
  }
  // The largest acceptable header in the table asks for 2 timesteps, so a refused count must not
  // have raised boxtimes above that.
  EXPECT_LE(st->boxtimes, 2);
  dazure_read_boxes(st, (dir + "/none.amr").c_str(), 0);
  EXPECT_TRUE(testhost_saw("Can't open AMRboxes file "));
}

TEST_F(AuxTest, StaticBoxesAndGobox) {
  // The last two fields are the level and the box number. Box a is number 5 at level 1; b carries
  // -1, and repeated boxes with that number are appended, not merged.
  AMRbox a{{{0, 0, 0}}, {{2, 4, 6}}, 1, 5};
  AMRbox b{{{1, 1, 1}}, {{3, 3, 3}}, 0, -1};
  EXPECT_EQ(dazure_add_box(st, &a, -1), 0);
  EXPECT_EQ(dazure_add_box(st, &b, -1), 1);
  for (int i = 0; i < 12; i++) dazure_add_box(st, &b, -1);  // grows past the first room of 12
  a.p1.x[0] = 4;
  // Number 5 is already in slot 0, so the box is replaced in place and the result is ~0, the
  // complement of the slot, where an added box returns the slot itself.
  EXPECT_EQ(dazure_add_box(st, &a, -1), ~0);
  EXPECT_FLOAT_EQ(st->staticboxes[0].p1.x[0], 4);
  EXPECT_EQ(st->boxlevels, 2);
  // One a and thirteen copies of b fill slots 0 to 13, so the end mark is at 14. The replacement
  // above added none.
  EXPECT_LT(st->staticboxes[14].level, 0);
  // A negative level is the end mark, so a box that carries one has to be refused.
  AMRbox neg{{{0, 0, 0}}, {{1, 1, 1}}, -2, 9};
  EXPECT_EQ(dazure_add_box(st, &neg, -1), -1);
  EXPECT_LT(st->staticboxes[14].level, 0);

  // Box 5 now spans 0..4, 0..4 and 0..6, so the view centre becomes 2, 2, 3. Without the
  // replacement above, the first coordinate would be 1.
  EXPECT_EQ(dazure_gobox(st, 5), 1);
  const Point* c = tovka_scene_center();
  EXPECT_FLOAT_EQ(c->x[0], 2);
  EXPECT_FLOAT_EQ(c->x[1], 2);
  EXPECT_FLOAT_EQ(c->x[2], 3);
  testhost_clear();
  EXPECT_EQ(dazure_gobox(st, 77), 0);
  EXPECT_TRUE(testhost_saw("14 AMR boxes (numbered -1..5) for timestep 0, but no box number 77"));
  stuff* empty = dazure_init(0, nullptr);
  EXPECT_EQ(dazure_gobox(empty, 1), 0);
  EXPECT_TRUE(testhost_saw("No AMR boxes for timestep 0"));
  testhost_freeset(empty);
}

TEST_F(AuxTest, QuadMeshFromADataFile) {
  // The reader takes the address of a pointer and could change it, so it gets a copy and st stays
  // valid for the checks and TearDown.
  stuff* cur = st;
  dazure_read(&cur, (kData + "quad.dat").c_str());
  ASSERT_NE(st->meshes[0], nullptr);
  // The second index is the timestep; a mesh with no time option lands at 0.
  mesh* m = st->meshes[0][0];
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, QUADMESH);
  EXPECT_EQ(m->style, S_LINE);
  EXPECT_EQ(m->cindex, 3);
  EXPECT_EQ(m->nu, 2);
  EXPECT_EQ(m->nverts, 4);
  EXPECT_FLOAT_EQ(m->pts[3].x[1], 1);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 1);  // the particle after the mesh
}

struct MeshRow {
  const char* text;
  const char* expect;
};

TEST_F(AuxTest, BadMeshesAreDiscarded) {
  // The rows cover too few vertices, too many, a wrong count of numbers on a vertex line, bad
  // dimensions and a bad option. With -t a vertex needs texture coordinates too, so four numbers
  // are refused where five or six are wanted.
  const MeshRow rows[] = {
      {"mesh\n2 2\n0 0 0\n1 0 0\n0 1 0\n}\n", "Expected 2*2 = 4 vertices, only got 3"},
      {"mesh\n1 1\n0 0 0\n1 1 1\n}\n", "Only expected 1*1=1 vertices; what's 1 1 1"},
      {"mesh\n1 1\n0 0\n}\n", "Expected 3 numbers per line; what's 0 0"},
      {"mesh -t 2\n1 1\n0 0 0 1\n}\n", "Expected 5 or 6 numbers per line; what's 0 0 0 1"},
      {"mesh\nx y\n", "quadmesh: expected nu nv, got x y"},
      {"mesh\n0 3\n", "quadmesh: expected nu nv, got 0 3"},
      {"mesh -s bogus\n", "Unknown surface style \"bogus\": want solid|line|plane|point|off"},
  };
  for (const MeshRow& r : rows) {
    testhost_clear();
    stuff* cur = st;
    dazure_read(&cur, write("m.dat", r.text).c_str());
    EXPECT_TRUE(testhost_saw(r.expect)) << r.text << " -> " << testhost_last();
    // Both forms are accepted because the table of timesteps may not exist at all while no mesh
    // has been stored.
    EXPECT_TRUE(st->meshes[0] == nullptr || st->meshes[0][0] == nullptr) << r.text;
  }
  stuff* cur = st;
  // Five numbers are x y z u v, so tx[0].x[1] is the 1 at the end. The mesh is complete after its
  // 1*1 vertex and needs no closing brace.
  dazure_read(&cur, write("tex.dat", "mesh -static -t 2\n1 1\n0 0 0 0.5 1\n").c_str());
  ASSERT_NE(st->staticmeshes, nullptr);
  EXPECT_EQ(st->staticmeshes->txno, 2);
  EXPECT_FLOAT_EQ(st->staticmeshes->tx[0].x[1], 1);
}

TEST_F(AuxTest, WaveobjBuildsThePolygonMesh) {
  stuff* cur = st;
  dazure_read(&cur, write("w.dat", "waveobj -static -c 4 " + kData + "tiny.obj\n").c_str());
  mesh* m = st->staticmeshes;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, POLYMESH);
  EXPECT_EQ(m->cindex, 4);
  EXPECT_EQ(m->nverts, 4);
  EXPECT_EQ(m->ntx, 3);
  EXPECT_EQ(m->nvnorms, 1);
  ASSERT_EQ(m->nfaces, 3);
  EXPECT_EQ(m->fvn[0], 4);
  // fv0 gives the first corner of a face and fvn its corner count. Face 0 has 4 corners, so face 1
  // starts at corner 4.
  EXPECT_EQ(m->fv0[1], 4);
  EXPECT_EQ(m->nfv, 10);
  // A corner is three ints in fvs: vertex, texture and normal index, counted from 0 although the
  // file counts from 1. Corner k therefore starts at fvs[3 * k].
  const int face0[12] = {0, 0, 0, 1, 1, 0,
                         2, 2, 0, 3, 2, 0};  // missing t and n repeat the previous corner
  EXPECT_EQ(memcmp(m->fvs, face0, sizeof(face0)), 0);
  EXPECT_EQ(m->fvs[3 * 4 + 1], -1);
  EXPECT_EQ(m->fvs[3 * 7 + 1], -1);  // texture index 9 is out of range
  EXPECT_FLOAT_EQ(m->fnorms[0].x[2], 1);
  EXPECT_FLOAT_EQ(m->tx[2].x[2], 0);
}

TEST_F(AuxTest, WaveobjLineFaults) {
  // The malformed lines come first and the good vertices after them, so the final counts show that
  // a bad line is skipped without ending the read.
  std::string obj =
      write("bad.obj", "v 1 2\nvt 1\nvn 0 0\nf 1 x\nf 1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n");
  stuff* cur = st;
  dazure_read(&cur, write("w.dat", "waveobj -time 1 bad.obj\n").c_str());
  EXPECT_TRUE(testhost_saw("bad.obj line 1: bad v line v 1 2"));
  EXPECT_TRUE(testhost_saw("bad.obj line 2: bad vt line vt 1"));
  EXPECT_TRUE(testhost_saw("bad.obj line 3: bad vn line vn 0 0"));
  EXPECT_TRUE(testhost_saw("bad.obj line 4: bad f line f 1 x"));
  ASSERT_NE(st->meshes[0], nullptr);
  mesh* m = st->meshes[0][1];
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->nverts, 3);
  ASSERT_EQ(m->nfaces, 1);                // "f 1" has one corner and is dropped
  EXPECT_EQ(m->fvs[6], 0);                // index 7 is out of range and becomes 0
  // After the repair the corners are vertices 0, 1 and 0. Two of them coincide, the face has no
  // area, and its normal must be zero instead of the result of a division by zero.
  EXPECT_FLOAT_EQ(m->fnorms[0].x[2], 0);  // degenerate after the repair
}

// Face indices outside the int range count as missing, in each of the three places; words that
// are not integers make the line bad.
TEST_F(AuxTest, WaveobjIndicesOutsideTheIntRange) {
  struct Row {
    const char* index;
    bool badline;
  } rows[] = {
      {"2147483647", false},
      {"2147483648", false},
      {"-2147483648", false},
      {"-9223372036854775809", false},
      {"99999999999999999999", false},
      {"1e30", true},
      {"nan", true},
  };
  for (const Row& r : rows) {
    for (int place = 0; place < 3; place++) {
      std::string w = r.index, f;
      if (place == 0) f = "f 1/1/1 2/1/1 " + w + "/1/1\n";
      if (place == 1) f = "f 1/1/1 2/1/1 3/" + w + "/1\n";
      if (place == 2) f = "f 1/1/1 2/1/1 3/1/" + w + "\n";
      SCOPED_TRACE(f);
      testhost_clear();
      // The previous round's mesh is freed and the head reset, so m below is this round's mesh and
      // TearDown does not meet a freed pointer.
      free_meshes(st->staticmeshes);
      st->staticmeshes = nullptr;
      write("big.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n" + f);
      stuff* cur = st;
      dazure_read(&cur, write("w.dat", "waveobj -static big.obj\n").c_str());
      mesh* m = st->staticmeshes;
      ASSERT_NE(m, nullptr);
      if (r.badline) {
        EXPECT_TRUE(testhost_saw("bad f line")) << testhost_last();
        // The bad line costs the face but not the mesh, which is still built from the good
        // vertices.
        EXPECT_EQ(m->nfaces, 0);
        continue;
      }
      ASSERT_EQ(m->nfaces, 1);
      const int* c = &m->fvs[6];  // the third corner
      // A missing vertex is repaired to the first; a missing texture coordinate or normal is -1.
      const int want[3] = {place == 0 ? 0 : 2, place == 1 ? -1 : 0, place == 2 ? -1 : 0};
      EXPECT_EQ(c[place], want[place]);
    }
  }
}

TEST_F(AuxTest, WaveobjWithoutVerticesDropsItsFaces) {
  stuff* cur = st;
  // Repairing a bad index to vertex 0 needs a vertex 0. With none, the faces must go, and their
  // corners with them.
  write("nov.obj", "f 1 2 3\nf 2 3 4\n");
  dazure_read(&cur, write("w.dat", "waveobj -static nov.obj\n").c_str());
  ASSERT_NE(st->staticmeshes, nullptr);
  EXPECT_EQ(st->staticmeshes->nfaces, 0);
  EXPECT_EQ(st->staticmeshes->nfv, 0);
}

TEST_F(AuxTest, StanfordBunnyLoads) {
  const char* bunny = "/usr/share/glmark2/models/bunny.obj";
  if (access(bunny, R_OK) != 0) GTEST_SKIP() << "glmark2-data is not installed";
  stuff* cur = st;
  dazure_read(&cur, write("b.dat", std::string("waveobj -static ") + bunny + "\n").c_str());
  mesh* m = st->staticmeshes;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->nverts, 34835);
  EXPECT_EQ(m->nfaces, 69666);
  // The corner total equals three per face, as a model made of triangles gives.
  EXPECT_EQ(m->nfv, 3 * 69666);
  ASSERT_NE(m->fnorms, nullptr);
  EXPECT_NEAR(std::sqrt(m->fnorms[100].x[0] * m->fnorms[100].x[0] +
                        m->fnorms[100].x[1] * m->fnorms[100].x[1] +
                        m->fnorms[100].x[2] * m->fnorms[100].x[2]),
              1.0, 1e-4);
}

TEST_F(AuxTest, EllipsoidsFromParticleLines) {
  stuff* cur = st;
  dazure_read(&cur, write("e.dat",
                          "1 2 3 ellipsoid -r 2 -c 5 -s line # Big one\n"
                          "4 5 6 ellipsoid -n 5000 -l 3 -r 1,2,3 0 90 0\n"
                          "7 8 9 ellipsoid -n 8 1 2\n"
                          "1 1 1 ellipsoid -n 0\n")
                        .c_str());
  EXPECT_TRUE(testhost_saw("ellipsoid -n: 5000 clamped to 1024,1024"));
  EXPECT_TRUE(testhost_saw(
      "ellipsoid: expected 0 or 3 (RxRyRz) or 9 or 16 numbers after options, not 1 2"));
  // The third line is refused for its two trailing numbers, so the list holds the fourth, second
  // and first lines in that order.
  ellipsoid* e = st->staticellipsoids;  // newest first
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nu, 0);
  EXPECT_EQ(e->nv, 0);
  e = e->next;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nu, 1024);
  EXPECT_EQ(e->level, 3);
  EXPECT_FLOAT_EQ(e->size.x[2], 3);
  EXPECT_EQ(e->hasori, 1);
  Matrix want;
  // The 90 about y from the file goes into the first slot of the aer array, so the file's order
  // RxRyRz differs from the order used here.
  float aer[3] = {90, 0, 0};
  xyzaer2tfm(&want, nullptr, aer);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(e->ori.m[i], want.m[i], 1e-6);
  e = e->next;
  ASSERT_NE(e, nullptr);
  EXPECT_FLOAT_EQ(e->pos.x[0], 1);
  EXPECT_FLOAT_EQ(e->size.x[1], 2);
  EXPECT_EQ(e->cindex, 5);
  EXPECT_EQ(e->style, S_LINE);
  EXPECT_EQ(e->hasori, 0);
  EXPECT_STREQ(e->title, "Big one");
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(dazure_timedazure(st, 0, 0), nullptr);  // ellipsoid lines add no particles
}

TEST(GetStyle, Table) {
  testhost_echo(false);
  const struct {
    const char* word;
    // Several words share a style. "offx" must not match "off" by its prefix, and both an unknown
    // word and null fall back to S_SOLID.
    SurfStyle want;
  } rows[] = {{"solid", S_SOLID}, {"fill", S_SOLID},   {"polygon", S_SOLID}, {"wireframe", S_LINE},
              {"lines", S_LINE},  {"planes", S_PLANE}, {"axes", S_PLANE},    {"points", S_POINT},
              {"off", S_OFF},     {"offx", S_SOLID},   {nullptr, S_SOLID}};
  for (const auto& r : rows) EXPECT_EQ(getstyle(r.word), r.want) << (r.word ? r.word : "null");
}

TEST_F(AuxTest, WhereisInTheAlternateSystem) {
  char buf[200];
  Point p = {{0, 1, 1}};
  EXPECT_STREQ(whereis(st, buf, &p, 0), "0 1 1");
  strcpy(st->altcoord.name, "eq2000");
  // With an identity transform the alternate coordinates equal the world ones, so the expected
  // angles follow directly from p: atan2(1, 0) is 90 degrees, the elevation is 45, and the
  // distance is the square root of 2.
  st->altcoord.w2coord = Tidentity;
  // Longitude 90 degrees is 6 hours; latitude 45 degrees.
  EXPECT_STREQ(whereis(st, buf, &p, 0), "0 1 1; eq2000: 06:00 +45:00 1.41421");
  // The system's name selects the format: "eq2000" prints hours and minutes, "gal" prints decimal
  // degrees.
  strcpy(st->altcoord.name, "gal");
  EXPECT_STREQ(whereis(st, buf, &p, 0), "0 1 1; gal: 90.0000 45.0000 1.41421");
}

}  // namespace
