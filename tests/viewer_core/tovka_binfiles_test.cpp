// .pb and .sdb particle files: both byte orders, names and statistics, header
// faults refused before anything is read, and the star pattern letters.
#include "tovka_binfiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Feeds binary particle files, stored or built in memory, to the .pb and .sdb readers and checks
// the resulting particle lists, variable names and statistics. The fixture supplies a fresh state
// and a scratch directory, and pb_image builds .pb bytes that a test can then patch to make a
// header lie. Lists are fetched by timestep with dazure_timedazure, where null means nothing was
// loaded. The last test also runs the text reader, to hold the readers to the same rule for
// statistics.
const std::string kData = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/";

class BinTest : public ::testing::Test {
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
  std::string write(const std::string& name, const std::vector<char>& bytes) {
    return scratch.write(name, bytes);
  }
  stuff* st = nullptr;
  std::string dir;
  ScratchDir scratch{"tovka_bin"};
};

// A .pb image in host (little-endian) order.
std::vector<char> pb_image(int dataoff, int nattr, const std::vector<std::string>& names,
                           int nrec) {
  // The header is three ints: magic, offset of the data, attribute count. Names follow, each ended
  // by a zero byte, then records of an int id, three position floats and one float per attribute,
  // 16 + 4 * nattr bytes in all.
  std::vector<char> b(12);
  int hdr[3] = {PBH_MAGIC, dataoff, nattr};
  memcpy(b.data(), hdr, 12);
  for (const auto& n : names) b.insert(b.end(), n.c_str(), n.c_str() + n.size() + 1);
  // Pads up to the wanted offset but does not cut. An offset smaller than the header and names
  // leaves the records right after them, and the caller has to patch the field.
  if (dataoff >= 0 && (size_t)dataoff > b.size()) b.resize((size_t)dataoff);
  // A negative count still goes into the header as given, but the records then carry no
  // attributes.
  int na = nattr > 0 ? nattr : 0;
  for (int r = 0; r < nrec; r++) {
    int id = 100 + r;
    float rec[3] = {(float)r, 2.0f * r, 3.0f * r};
    b.insert(b.end(), (char*)&id, (char*)&id + 4);
    b.insert(b.end(), (char*)rec, (char*)rec + 12);
    for (int a = 0; a < na; a++) {
      float v = (float)(a * 10 + r);
      b.insert(b.end(), (char*)&v, (char*)&v + 4);
    }
  }
  return b;
}

TEST_F(BinTest, BigEndianPbEqualsItsLittleEndianTwin) {
  dazure_read_pb(st, (kData + "twin_le.pb").c_str(), 0);
  // The twins load into different timesteps of one state, so both lists exist for comparison while
  // their statistics add up in the same vdesc.
  dazure_read_pb(st, (kData + "twin_be.pb").c_str(), 1);
  specklist* le = dazure_timedazure(st, 0, 0);
  specklist* be = dazure_timedazure(st, 0, 1);
  ASSERT_NE(le, nullptr);
  ASSERT_NE(be, nullptr);
  ASSERT_EQ(le->ndazure, 3);
  ASSERT_EQ(be->ndazure, 3);
  EXPECT_EQ(le->bytesperspeck, SMALLSPECKLEN(4));
  EXPECT_EQ(memcmp(le->dazure, be->dazure, (size_t)3 * le->bytesperspeck), 0);
  speck* s1 = NthS(le->dazure, 1, le->bytesperspeck);
  EXPECT_FLOAT_EQ(s1->p.x[0], -1);
  EXPECT_FLOAT_EQ(s1->val[0], 8);     // the id
  EXPECT_FLOAT_EQ(s1->val[3], 2.5f);  // "age"
  EXPECT_STREQ(st->vdesc[0][0].name, "id");
  EXPECT_STREQ(st->vdesc[0][1].name, "mass");
  EXPECT_STREQ(st->vdesc[0][3].name, "age");
  valdesc& mass = st->vdesc[0][1];
  // Three particles from each twin. Both batches hold the same values, so the mean stays that of
  // one file, 35 / 3.
  EXPECT_EQ(mass.nsamples, 6);
  EXPECT_FLOAT_EQ(mass.min, 5);  // a first batch sets the range; it does not widen it from 0
  EXPECT_FLOAT_EQ(mass.max, 20);
  EXPECT_FLOAT_EQ(mass.mean, 35.0f / 3);
  // No colours have been computed for this list yet; the .sdb reader below differs in this.
  EXPECT_EQ(le->colorseq, -1);
  EXPECT_EQ(le->dazureeq + 1, be->dazureeq);
}

TEST_F(BinTest, FortyAttributesGiveTwentyNineValuesAndDatavarNamesStay) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; i++) names.push_back("attr" + std::to_string(i));
  std::vector<char> img = pb_image(0, 40, names, 2);
  // The data starts after the 12 header bytes and the names with their zero bytes: 10 names of 6
  // bytes and 30 of 7 give 282. It is written over the 0 at byte 4 of the header.
  int off = 12;
  for (auto& n : names) off += (int)n.size() + 1;
  memcpy(img.data() + 4, &off, 4);
  // Names set beforehand decide what the file may change: "mine" survives, while "-placeholder"
  // gives way to the file's name. Variable 0 is the id, so variable n takes attribute n - 1.
  strcpy(st->vdesc[0][3].name, "mine");
  strcpy(st->vdesc[0][4].name, "-placeholder");
  dazure_read_pb(st, write("forty.pb", img).c_str(), 0);
  specklist* sl = dazure_timedazure(st, 0, 0);
  ASSERT_NE(sl, nullptr);
  EXPECT_EQ(sl->bytesperspeck, SMALLSPECKLEN(MAXVAL));
  EXPECT_EQ(sl->ndazure, 2);
  // The builder stores a * 10 + r, so attribute 27 of record 1 is 270 + 1. It is the last one
  // kept, as the id takes the first of the 29 places.
  EXPECT_FLOAT_EQ(NthS(sl->dazure, 1, sl->bytesperspeck)->val[28],
                  271);  // attribute 27 of record 1
  EXPECT_STREQ(st->vdesc[0][1].name, "attr0");
  EXPECT_STREQ(st->vdesc[0][3].name, "mine");
  EXPECT_STREQ(st->vdesc[0][4].name, "attr3");
  EXPECT_STREQ(st->vdesc[0][28].name, "attr27");
  EXPECT_EQ(st->vdesc[0][29].nsamples, 0);
}

struct BadPb {
  const char* what;
  int dataoff;
  int nattr;
  int nrec;
  int extra;  // stray bytes after the records
  const char* expect;
};

TEST_F(BinTest, BadHeadersAreRefusedBeforeReading) {
  // With the huge count, a record size worked out in 32 bits would wrap: 16 + 4 * 1073741823 is
  // 2^32 + 12. In the ragged row a record is 20 bytes, and two of them plus 3 stray bytes make 43.
  const BadPb rows[] = {
      {"negative attribute count", 12, -5, 2, 0, "bad header: -5 attributes"},
      {"huge attribute count", 12, 0x3fffffff, 0, 0, "bad header: 1073741823 attributes"},
      {"offset past the end", 4000, 1, 0, 0, "data at byte 4000"},
      {"offset inside the header", 4, 0, 0, 0, "data at byte 4,"},
      {"ragged records", 12, 1, 2, 3, "not a multiple of 20!?"},
  };
  for (const BadPb& r : rows) {
    testhost_clear();
    std::vector<char> img = pb_image(r.dataoff < 12 ? 12 : r.dataoff, r.nattr, {}, r.nrec);
    // Restores the offset under test, because the image was built with at least 12 to keep its
    // layout well formed.
    memcpy(img.data() + 4, &r.dataoff, 4);
    // Cuts the padded image to 100 bytes, so that the offset 4000 really points past the end of
    // the file.
    if (r.dataoff > 12) img.resize(100);
    img.insert(img.end(), (size_t)r.extra, 'x');
    int before = st->dazureeq;
    dazure_read_pb(st, write("bad.pb", img).c_str(), 0);
    EXPECT_TRUE(testhost_saw(r.expect)) << r.what << ": " << testhost_last();
    // The counter goes up by one for a loaded list, so an unchanged value shows that none was
    // made.
    EXPECT_EQ(st->dazureeq, before) << r.what;
    EXPECT_EQ(dazure_timedazure(st, 0, 0), nullptr) << r.what;
  }
}

TEST_F(BinTest, PbOpenAndMagicFailures) {
  dazure_read_pb(st, (dir + "/none.pb").c_str(), 0);
  EXPECT_TRUE(testhost_saw("none.pb: cannot open: "));
  // Two bytes cannot fill the 12-byte header, while the next file has the full length and fails on
  // the magic number alone.
  dazure_read_pb(st, write("short.pb", {'a', 'b'}).c_str(), 0);
  EXPECT_TRUE(testhost_saw("short.pb: dud .pb file"));
  dazure_read_pb(st, write("magic.pb", std::vector<char>(12, 'z')).c_str(), 0);
  EXPECT_TRUE(testhost_saw("magic.pb lacks PBH_MAGIC header"));
  EXPECT_EQ(dazure_timedazure(st, 0, 0), nullptr);
}

TEST_F(BinTest, SdbOfHundredBytesHoldsTwoStars) {
  dazure_read_sdb(st, (kData + "stars.sdb").c_str(), 0);
  specklist* sl = dazure_timedazure(st, 0, 0);
  ASSERT_NE(sl, nullptr);
  // A star takes more than 43 bytes, as the 43-byte file below counts as empty, so 100 bytes hold
  // two and the remainder is ignored.
  EXPECT_EQ(sl->ndazure, 2);
  EXPECT_EQ(sl->bytesperspeck, SMALLSPECKLEN(3));
  speck* s0 = sl->dazure;
  EXPECT_FLOAT_EQ(s0->p.x[2], 3);
  EXPECT_FLOAT_EQ(s0->val[0], 1.0f);  // magnitude -18
  EXPECT_FLOAT_EQ(s0->val[1], 300);
  EXPECT_FLOAT_EQ(s0->val[2], 2.5f);
  // Luminosity falls by a factor of exp(0.921) per magnitude, about 2.512, and is 1 at -18. Two
  // magnitudes fainter gives about 0.158.
  EXPECT_NEAR(NthS(sl->dazure, 1, sl->bytesperspeck)->val[0], std::exp(0.921 * -2), 1e-6);
  EXPECT_STREQ(st->vdesc[0][0].name, "lumsdb");
  EXPECT_STREQ(st->vdesc[0][1].name, "rgb565");  // the second star's colour exceeds 16384
  EXPECT_STREQ(st->vdesc[0][2].name, "radius");
  EXPECT_EQ(st->vdesc[0][1].nsamples, 2);
  EXPECT_FLOAT_EQ(st->vdesc[0][1].max, 20000);
  EXPECT_EQ(sl->colorseq, st->colorseq);  // colours computed at once
}

TEST_F(BinTest, SdbPatternLetters) {
  // The state owns sdbvars as heap memory, so the old string is freed and the new one comes from
  // strdup.
  free(st->sdbvars);
  st->sdbvars = strdup("xyzSMogtnq");
  st->spacescale = 2;
  dazure_read_sdb(st, (kData + "stars.sdb").c_str(), 0);
  specklist* sl = dazure_timedazure(st, 0, 0);
  ASSERT_NE(sl, nullptr);
  // One value per pattern letter, in order. S is the length of the vector that x, y and z give,
  // here 5 from 3, 4 and 0. The unknown letter q still takes up a value, 1, under the name "unk".
  const float want[] = {3, 4, 0, 5, -18, 0.75f, 1, 2, 42, 1};
  for (int i = 0; i < 10; i++) EXPECT_FLOAT_EQ(sl->dazure->val[i], want[i]) << i;
  EXPECT_FLOAT_EQ(sl->dazure->p.x[0], 2);  // scaled by spacescale
  EXPECT_STREQ(st->vdesc[0][3].name, "speed");
  EXPECT_STREQ(st->vdesc[0][9].name, "unk");
}

TEST_F(BinTest, SdbEmptyAndMissing) {
  dazure_read_sdb(st, write("empty.sdb", {}).c_str(), 0);
  EXPECT_TRUE(testhost_saw("empty.sdb: can't measure length of file"));
  // Long enough to be measured but too short for a single star, which gives a different message
  // from the zero-length file.
  dazure_read_sdb(st, write("tiny.sdb", std::vector<char>(43, 0)).c_str(), 0);
  EXPECT_TRUE(testhost_saw("tiny.sdb: ignoring empty sdb file"));
  dazure_read_sdb(st, (dir + "/none.sdb").c_str(), 0);
  EXPECT_TRUE(testhost_saw("none.sdb: cannot open: "));
  EXPECT_EQ(dazure_timedazure(st, 0, 0), nullptr);
}

TEST(Swab, ReversesBytes) {
  // The second word is negative, so a swap that shifts signed ints without masking would smear the
  // sign bit over the other bytes.
  int src[2] = {0x01020304, (int)0xFFFFFF98u};
  int dst[2];
  swab32(2, dst, src);
  EXPECT_EQ(dst[0], 0x04030201);
  EXPECT_EQ(dst[1], (int)0x98FFFFFFu);
}

}  // namespace

// Statistics cover finite values only, in every reader: one nan first or one inf among the
// values must not make the range (and with it every mapped size) useless. The values still
// reach their particles.
TEST_F(BinTest, StatisticsSkipNonFiniteValuesInEveryReader) {
  // The nan comes first because a minimum seeded with it would stay nan: comparisons with nan are
  // false. The finite values 2 and 4 give the expected count 2 and mean 3.
  const float values[] = {NAN, 2, INFINITY, 4, -INFINITY};
  const int n = 5;
  struct Reader {
    const char* name;
    int var;  // the variable the values land in
    void (*read)(stuff* st, const std::string& path);
    std::vector<char> (*bytes)(const float* v, int n);
  } readers[] = {
      {"text", 0, [](stuff* st, const std::string& path) { dazure_read(&st, path.c_str()); },
       [](const float* v, int count) {
         std::string t;
         for (int i = 0; i < count; i++) {
           char line[64];
           snprintf(line, sizeof line, "%d 0 0 %g\n", i, v[i]);
           t += line;
         }
         return std::vector<char>(t.begin(), t.end());
       }},
      {"pb", 1, [](stuff* st, const std::string& path) { dazure_read_pb(st, path.c_str(), 0); },
       [](const float* v, int count) {
         // The offset 14 is the header plus "w" and its zero byte. Records are 20 bytes, and the
         // attribute sits 16 bytes in, after the id and position; it becomes variable 1 because
         // the id is variable 0.
         std::vector<char> b = pb_image(14, 1, {"w"}, count);
         for (int i = 0; i < count; i++) memcpy(&b[14 + i * 20 + 16], &v[i], 4);
         return b;
       }},
      {"sdb", 0,
       [](stuff* st, const std::string& path) {
         free(st->sdbvars);
         st->sdbvars = strdup("r");
         dazure_read_sdb(st, path.c_str(), 0);
       },
       [](const float* v, int count) {
         std::vector<char> b;
         for (int i = 0; i < count; i++) {
           sdbstar s;
           memset(&s, 0, sizeof s);
           s.x = (float)i;
           s.radius = v[i];
           starswap(&s);  // files hold big-endian stars
           b.insert(b.end(), (char*)&s, (char*)&s + sizeof s);
         }
         return b;
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    // A new state per reader, since statistics accumulate in vdesc across loads.
    stuff* set = dazure_init(0, nullptr);
    r.read(set, write(std::string("stats.") + r.name, r.bytes(values, n)));
    const valdesc& vd = set->vdesc[0][r.var];
    EXPECT_EQ(vd.nsamples, 2);
    EXPECT_FLOAT_EQ(vd.min, 2);
    EXPECT_FLOAT_EQ(vd.max, 4);
    EXPECT_FLOAT_EQ(vd.mean, 3);
    specklist* sl = dazure_timedazure(set, 0, 0);
    ASSERT_NE(sl, nullptr);
    // Skipping applies to the statistics alone: all five particles are kept, with their nan and
    // inf values.
    ASSERT_EQ(sl->ndazure, n);
    EXPECT_TRUE(std::isnan(NthS(sl->dazure, 0, sl->bytesperspeck)->val[r.var]));
    EXPECT_TRUE(std::isinf(NthS(sl->dazure, 2, sl->bytesperspeck)->val[r.var]));
    testhost_freeset(set);
  }
}
