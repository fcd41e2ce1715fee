// Colour, size and threshold mapping of batches, on short records (no title,
// few values) and on full records alike.
#include "tovka_mapping.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <vector>

#include "set_fixture.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Checks how recolouring, resizing and thresholding turn a particle's value into its rgba, size
// and selection bits. The Mapping tests run once per record length, because short records hold
// fewer values and the mapping must stay within them. A test builds records with batch(), sets up
// a descriptor in st->vdesc[0], calls the mapping and compares the records with the set's colour
// map or with worked numbers. Each mapping call also stamps the batch with the variable or the
// sequence number it used, and those stamps are checked as well.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Record lengths every mapping must handle: two values and no title, or the full record.
const int kShort = SMALLSPECKLEN(2);
const int kFull = SPECKLEN(DEFAULTMAXCOMMENT);

class Mapping : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    st = fresh_set();
    ASSERT_NE(st, nullptr);
  }
  void TearDown() override { testhost_freeset(st); }

  // One particle per value, the values in val[k]; alpha bytes preset to check they survive.
  Batch batch(const std::vector<float>& values, int k = 1) {
    // The record length is the test parameter, so all the records built here follow it.
    Batch b(dazure_newbatch((int)values.size(), GetParam()));
    for (size_t i = 0; i < values.size(); i++) {
      speck* sp = at(b.get(), (int)i);
      sp->rgba = (int)0x5A000000u;
      sp->size = 1.0f;
      // Here -1 means the size field instead of a value, the same number that the threshold test
      // passes to dazure_rethresh().
      if (k == -1)
        sp->size = values[i];
      else
        sp->val[k] = values[i];
    }
    return b;
  }
  // Records lie bytesperspeck apart, which need not be sizeof(speck), so plain indexing on dazure
  // could land inside the wrong record.
  static speck* at(specklist* sl, int i) { return NthS(sl->dazure, i, sl->bytesperspeck); }
  // The low 24 bits are the colour. The top byte is alpha, which the mapping must leave alone, so
  // it is masked off here and checked separately.
  static unsigned rgb(specklist* sl, int i) { return (unsigned)at(sl, i)->rgba & 0xFFFFFFu; }
  unsigned entry(int k) const { return (unsigned)st->cmap[k].cooked & 0xFFFFFFu; }
  // Expected colour for channels that are looked up directly in the correction tables, with red in
  // the lowest byte, then green, then blue.
  unsigned table(int r, int g, int b) const {
    return st->rgbmap[0][r] | (st->rgbmap[1][g] << 8) | (st->rgbmap[2][b] << 16);
  }

  stuff* st = nullptr;
};

INSTANTIATE_TEST_SUITE_P(RecordLengths, Mapping, ::testing::Values(kShort, kFull));

TEST(ColourCorrection, DefaultAndGammaTables) {
  char name[] = "test";
  char* argv[] = {name, nullptr};
  stuff* st = dazure_init(1, argv);
  ASSERT_NE(st, nullptr);
  // The default tables take 255 to 254 and 1 to 0, while the top byte passes through unchanged.
  EXPECT_EQ(dazure_cookcment(st, 0x00FFFFFF), 0x00FEFEFE);
  EXPECT_EQ(dazure_cookcment(st, 0x7F010101), 0x7F000000);
  st->rgbgamma[0] = 2.0f;
  dazure_rgbremap(st);
  // The numbers fit 255 * (i / 256) ^ (1 / gamma) with the fraction dropped: for 64, gamma 2 gives
  // 127.5 and so 127, and an exponent of 1 gives 63.75 and so 63. Only channel 0 was changed.
  EXPECT_EQ(st->rgbmap[0][64], 127);
  EXPECT_EQ(st->rgbmap[1][64], 63);
  EXPECT_EQ(st->rgbmap[2][64], 63);
  testhost_freeset(st);
}

TEST_P(Mapping, ValuesFallOnMapEntries) {
  // Entry 0 is kept for values below the range and for NaN; values inside start at entry 1, and
  // the top of the range and everything above it end on entry 30. The huge, infinite and NaN rows
  // matter because converting such a float to int is undefined, so they need handling before the
  // conversion.
  struct Case {
    float value;
    int entry;
  } cases[] = {{0, 1},      {10, 30},    {-1, 0},    {11, 30},   {5, 15},  {0.01f, 1},
               {1e12f, 30}, {-1e12f, 0}, {kInf, 30}, {-kInf, 0}, {kNaN, 0}};
  std::vector<float> values;
  for (const Case& c : cases) values.push_back(c.value);
  Batch b = batch(values);
  st->vdesc[0][1].cmin = 0;
  st->vdesc[0][1].cmax = 10;
  dazure_recolor(st, b.get(), 1);
  for (size_t i = 0; i < values.size(); i++) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(rgb(b.get(), (int)i), entry(cases[i].entry));
    EXPECT_EQ((unsigned)at(b.get(), (int)i)->rgba >> 24, 0x5Au);
  }
  EXPECT_EQ(b->coloredby, 1);
  EXPECT_EQ(b->colorseq, st->colorseq);
}

TEST_P(Mapping, ExactModeAddsCmin) {
  Batch b = batch({3.9f, -5.0f, 100.0f, kNaN});
  // In exact mode the value is itself the index, moved by cmin: 3.9 with cmin 2 gives entry 5 once
  // the fraction is dropped. -5 + 2 = -3 is held at 0 and 100 is held at 30.
  st->vdesc[0][1].cexact = 1;
  st->vdesc[0][1].cmin = 2;
  dazure_recolor(st, b.get(), 1);
  EXPECT_EQ(rgb(b.get(), 0), entry(5));
  EXPECT_EQ(rgb(b.get(), 1), entry(0));
  EXPECT_EQ(rgb(b.get(), 2), entry(30));
  EXPECT_EQ(rgb(b.get(), 3), entry(0));
}

TEST_P(Mapping, ZeroColourRangeTakesDataRange) {
  Batch b = batch({10});
  valdesc& d = st->vdesc[0][1];
  d.min = 0;
  d.max = 10;
  // A colour range of 0 to 0 counts as not set, so the call fills it from the data range and
  // writes it back to the descriptor.
  dazure_recolor(st, b.get(), 1);
  EXPECT_EQ(d.cmin, 0);
  EXPECT_EQ(d.cmax, 10);
  EXPECT_EQ(rgb(b.get(), 0), entry(30));

  // "call" overrides a set range unless colours are exact.
  d.cmin = 4;
  d.cmax = 6;
  d.call = 1;
  dazure_recolor(st, b.get(), 1);
  EXPECT_EQ(d.cmax, 10);
  d.cmin = 4;
  // With exact colours cmin is an offset and not the end of a range, so replacing it by the data
  // minimum would shift every index.
  d.cexact = 1;
  dazure_recolor(st, b.get(), 1);
  EXPECT_EQ(d.cmin, 4);
}

TEST_P(Mapping, ShortAndTinyMaps) {
  // n entries: 1 -> everything on entry 0, 2 -> everything on entry 1, 0 -> black without reading a
  // map.
  cment map[2] = {{0x000000FF, 0x000000FF}, {0x0000FF00, 0x0000FF00}};
  Batch b = batch({-100, 5, 100});
  valdesc& d = st->vdesc[0][1];
  d.cmin = 0;
  d.cmax = 10;
  // The map is a local array only lent to the descriptor. It is detached again below, since the
  // set lives on until TearDown().
  d.vcmap = map;
  d.vncmap = 1;
  dazure_recolor(st, b.get(), 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rgb(b.get(), i), 0xFFu);
  d.vncmap = 2;
  dazure_recolor(st, b.get(), 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rgb(b.get(), i), 0xFF00u);
  d.vncmap = 0;
  d.vcmap = nullptr;
  // With no map on the variable the set's own map would be used, so its count has to be 0 too
  // before there is no map at all.
  st->ncmap = 0;
  dazure_recolor(st, b.get(), 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rgb(b.get(), i), 0u);
  st->ncmap = NCMAPDEFAULT;
}

TEST_P(Mapping, ConstantColour) {
  Batch b = batch({1, 2});
  // For the constant variable cmin, cmax and mean serve as red, green and blue on a scale of 0 to
  // 1, held to that range: 1.5 gives 255, 0.5 gives 127 and -1 gives 0. A NaN channel further down
  // counts as 0.
  valdesc& c = st->vdesc[0][CONSTVAL];
  c.cmin = 1.5f;
  c.cmax = 0.5f;
  c.mean = -1;
  dazure_recolor(st, b.get(), CONSTVAL);
  EXPECT_EQ(rgb(b.get(), 0), table(255, 127, 0));
  EXPECT_EQ(rgb(b.get(), 1), table(255, 127, 0));
  EXPECT_EQ((unsigned)at(b.get(), 1)->rgba >> 24, 0x5Au);
  c.cmin = kNaN;
  dazure_recolor(st, b.get(), CONSTVAL);
  EXPECT_EQ(rgb(b.get(), 0), table(0, 127, 0));
}

TEST_P(Mapping, Packed565Colours) {
  // 63488 is 0xF800, the five red bits. Fields are widened by a shift that leaves the low bits 0:
  // 31 << 3 = 248 for red and blue, 63 << 2 = 252 for green. The last two values fit no 16-bit
  // colour, and no result is fixed for them.
  Batch b = batch({63488, 0x07E0, 0x001F, 1e12f, kNaN});
  // The variable's name is what turns on the packed decoding; "colors565" below has to act the
  // same way.
  strcpy(st->vdesc[0][1].name, "rgb565");
  dazure_recolor(st, b.get(), 1);
  EXPECT_EQ(rgb(b.get(), 0), table(248, 0, 0));
  EXPECT_EQ(rgb(b.get(), 1), table(0, 252, 0));
  EXPECT_EQ(rgb(b.get(), 2), table(0, 0, 248));
  strcpy(st->vdesc[0][1].name, "colors565");
  dazure_recolor(st, b.get(), 1);
  EXPECT_EQ(rgb(b.get(), 0), table(248, 0, 0));
}

TEST_P(Mapping, UnheldVariableFallsBackToVariableZero) {
  // Variable 0 holds 10 (last entry), variable 1 holds 0 (entry 1); range 0..10 for both.
  Batch b = batch({0});
  at(b.get(), 0)->val[0] = 10;
  for (int k : {0, 1, 5, 28}) {
    st->vdesc[0][k].cmin = 0;
    st->vdesc[0][k].cmax = 10;
  }
  // A short record holds only variables 0 and 1, so 5 and 28 fall back to variable 0, whose value
  // 10 gives entry 30. A full record does hold them, as 0, which gives entry 1. Numbers 30, -1 and
  // -7 fall back in both lengths.
  struct Case {
    int by;
    int shortEntry, fullEntry;
  } cases[] = {{1, 1, 1}, {5, 30, 1}, {28, 30, 1}, {30, 30, 30}, {-1, 30, 30}, {-7, 30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by);
    dazure_recolor(st, b.get(), c.by);
    EXPECT_EQ(rgb(b.get(), 0), entry(GetParam() == kShort ? c.shortEntry : c.fullEntry));
    // The stamp is the variable asked for, even when variable 0 supplied the values.
    EXPECT_EQ(b->coloredby, c.by);
  }
}

TEST_P(Mapping, SizesFromRange) {
  valdesc& d = st->vdesc[0][1];
  // The size is lbase + (value - lmin) / (lmax - lmin): with 0, 4, base 1 and value 2 that is 1 +
  // 0.5 = 1.5. Equal bounds would divide by zero, so the divisor becomes 1 and the first row gives
  // 0.5 + (5 - 3) = 2.5.
  struct Case {
    float lmin, lmax, lbase;
    LumOp lop;
    float value, size;
  } cases[] = {
      {3, 3, 0.5f, L_LIN, 5, 2.5f},  // equal bounds: scale 1
      {0, 2, 0, L_ABS, -2, 1},      {0, 2, 0, L_LIN, -2, -1}, {0, 4, 1, L_LIN, 2, 1.5f},
      {0, 4, 1, L_LOG, 2, 1.5f},  // transfers other than L_ABS act as linear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Batch b = batch({c.value});
    d.lmin = c.lmin;
    d.lmax = c.lmax;
    d.lbase = c.lbase;
    d.lop = c.lop;
    dazure_resize(st, b.get(), 1);
    EXPECT_FLOAT_EQ(at(b.get(), 0)->size, c.size);
  }

  // Both bounds 0: the data range is written back.
  Batch b = batch({7});
  d = valdesc{};
  d.min = 5;
  d.max = 9;
  dazure_resize(st, b.get(), 1);
  EXPECT_EQ(d.lmin, 5);
  EXPECT_EQ(d.lmax, 9);
  // Uses the range just written back: (7 - 5) / (9 - 5) = 0.5.
  EXPECT_FLOAT_EQ(at(b.get(), 0)->size, 0.5f);
  EXPECT_EQ(b->sizedby, 1);
  EXPECT_EQ(b->sizeseq, st->sizeseq);
}

TEST_P(Mapping, EmphasisOnThenOff) {
  Batch b = batch({1, 2, 3});
  b->sel[1] = 1u << 4;
  st->vdesc[0][1].lmin = 0;
  st->vdesc[0][1].lmax = 1;
  st->vdesc[0][CONSTVAL].lmin = 2;
  st->useemph = 1;
  st->emphsel = SelOp{1u << 4, 1u << 4, SEL_USE};
  for (int by : {1, (int)CONSTVAL}) {
    SCOPED_TRACE(by);
    st->useemph = 1;
    dazure_resize(st, b.get(), by);
    const float plain1 = 2.0f;  // value 2 on range 0..1, or the constant 2
    // Nothing in this test sets the factor, so the 10 is the one a fresh set starts with.
    EXPECT_FLOAT_EQ(at(b.get(), 1)->size, 10 * plain1);
    EXPECT_FLOAT_EQ(at(b.get(), 0)->size, by == 1 ? 1.0f : 2.0f);
    st->useemph = 0;
    dazure_resize(st, b.get(), by);
    // Getting the plain size back requires that a resize starts from the value each time; scaling
    // the stored size would leave it at 20.
    EXPECT_FLOAT_EQ(at(b.get(), 1)->size, plain1);
  }
  // A test that passes nobody emphasises nobody.
  st->useemph = 1;
  st->emphsel.use = SEL_NONE;
  dazure_resize(st, b.get(), 1);
  EXPECT_FLOAT_EQ(at(b.get(), 1)->size, 2.0f);
}

TEST_P(Mapping, ThresholdBounds) {
  // Default threshold destination: bit 32 set inside the bounds, cleared outside.
  st->threshsel = SelOp{~kBit32, kBit32, SEL_DEST};
  st->thresh[0] = 1;
  st->thresh[1] = 5;
  std::vector<float> values = {0.5f, 1, 3, 5, 6, kNaN, -kInf, 1e30f};
  // NaN is inside in each row. A value is put outside for being below the minimum or above the
  // maximum, and both comparisons are false for NaN; testing for value >= minimum instead would
  // turn those results round.
  struct Case {
    int usethresh;
    const char* inside;  // per value: '1' inside
  } cases[] = {{4 | 1, "01111101"}, {4 | 2, "11110110"}, {4 | 1 | 2, "01110100"}, {4, "11111111"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usethresh);
    Batch b = batch(values);
    // Two other selections are set beforehand to show that the threshold touches only its own bit.
    for (size_t i = 0; i < values.size(); i++) b->sel[i] = 0x3;
    st->usethresh = c.usethresh;
    st->threshseq++;
    dazure_rethresh(st, b.get(), 1);
    for (size_t i = 0; i < values.size(); i++) {
      SCOPED_TRACE(values[i]);
      unsigned want = 0x3 | (c.inside[i] == '1' ? kBit32 : 0);
      EXPECT_EQ(b->sel[i], want);
    }
    EXPECT_EQ(b->threshseq, st->threshseq);
  }
}

TEST_P(Mapping, ThresholdStampsOnlyOnChange) {
  st->threshsel = SelOp{~kBit32, kBit32, SEL_DEST};
  st->usethresh = 4 | 1;
  st->thresh[0] = 2;
  Batch b = batch({1, 3}, -1);  // thresholds on the size field
  // A change raises the batch's selseq by one, 3 to 4, and the set's number follows only when the
  // batch overtakes it. So 7 stays here, while 9 + 1 = 10 further down lifts the set to 10.
  st->selseq = 7;
  b->selseq = 3;
  dazure_rethresh(st, b.get(), -1);
  EXPECT_EQ(b->sel[0], 0u);
  EXPECT_EQ(b->sel[1], kBit32);
  EXPECT_EQ(b->selseq, 4);
  EXPECT_EQ(st->selseq, 7);
  b->selseq = 9;
  dazure_rethresh(st, b.get(), -1);
  EXPECT_EQ(b->selseq, 9);  // nothing changed
  // Clearing the bit by hand gives the next call something to change, which makes it count again.
  b->sel[1] = 0;
  dazure_rethresh(st, b.get(), -1);
  EXPECT_EQ(st->selseq, 10);

  // A variable the records don't hold has no bounds: everything is inside.
  Batch c = batch({0, 0});
  dazure_rethresh(st, c.get(), 29);
  EXPECT_EQ(c->sel[0], kBit32);
}

TEST_P(Mapping, LabelBatchOnlyGetsStamps) {
  Batch b = batch({5});
  // The text pointer makes this a label batch. Its particles keep colour, size and selection, but
  // the stamps still have to move, or the batch would go on looking out of date against the set.
  b->text = strdup("a label");
  b->sel[0] = 0x11;
  at(b.get(), 0)->size = 3;
  st->colorseq = 4;
  st->sizeseq = 5;
  st->threshseq = 6;
  st->usethresh = 4 | 1;
  st->thresh[0] = 100;
  st->threshsel = SelOp{~kBit32, kBit32, SEL_DEST};
  dazure_recolor(st, b.get(), 1);
  dazure_resize(st, b.get(), 1);
  dazure_rethresh(st, b.get(), 1);
  EXPECT_EQ((unsigned)at(b.get(), 0)->rgba, 0x5A000000u);
  EXPECT_EQ(at(b.get(), 0)->size, 3);
  EXPECT_EQ(b->sel[0], 0x11u);
  EXPECT_EQ(b->colorseq, 4);
  EXPECT_EQ(b->sizeseq, 5);
  EXPECT_EQ(b->threshseq, 6);
}

TEST(Strncpyt, CopiesAtMostSizeMinusOne) {
  char buf[8];
  // Filled with a nonzero letter so that a missing terminator cannot be hidden by a zero already
  // in the buffer.
  memset(buf, 'x', sizeof buf);
  // The size counts the terminator: 5 leaves room for four letters, 1 for the terminator alone,
  // and 0 must write nothing at all.
  EXPECT_STREQ(strncpyt(buf, "abcdefghij", 5), "abcd");
  EXPECT_STREQ(strncpyt(buf, "ab", 8), "ab");
  EXPECT_STREQ(strncpyt(buf, "ab", 1), "");
  buf[0] = 'q';
  strncpyt(buf, "ab", 0);
  EXPECT_EQ(buf[0], 'q');
}

}  // namespace
