// Selection and threshold commands: the data threshold with its bounds and
// destination, "only" ranges on selection 32, the visibility and emphasis
// tests, and assignments between named selections.
#include <gtest/gtest.h>

#include <string>

#include "tovka_cmd_fixture.h"
#include "tovka_select.h"

namespace {

// Drives the selection and threshold commands on the set that load_ten() puts in place before each
// test, then reads the outcome in three ways: the selection bits of the batch, the wanted/wanton
// test that decides visibility, and the reply lines. members() and visible() both turn bits into
// the same text, "1 2 3 " with its trailing space, so a table row can check both with one string.
// Rows of a table run on one set in sequence, so each row starts from the state the previous one
// left.
class SelectCmd : public CmdFixture {
 protected:
  void SetUp() override {
    CmdFixture::SetUp();
    load_ten();
  }
  // Particles (masses, since mass = index + 1) that have selection n.
  std::string members(int n) const {
    std::string s;
    // Selection n is bit n - 1, so selection 32 is the top bit; the unsigned 1u keeps that shift
    // well defined.
    for (int i = 0; i < st->sl->ndazure; i++)
      if (st->sl->sel[i] & (1u << (n - 1))) s += std::to_string(i + 1) + " ";
    return s;
  }
  // Masses that pass the "see" test.
  std::string visible() const {
    std::string s;
    for (int i = 0; i < st->sl->ndazure; i++) {
      unsigned m = st->sl->sel[i];
      // A particle passes when its mask agrees with wanton in the bits that wanted names. With
      // both at 0x10, mask 0x11 gives 0x01 & 0x10 = 0 and passes, while 0x01 gives 0x10 and fails.
      // A wanted of 0 lets everybody through.
      if (((m ^ st->seesel.wanton) & st->seesel.wanted) == 0) s += std::to_string(i + 1) + " ";
    }
    return s;
  }
};

TEST_F(SelectCmd, ThresholdBounds) {
  struct Case {
    const char* line;
    // Bit 1 stands for a lower bound, bit 2 for an upper one, and 4 is set while the threshold is
    // on: "- 5" has only the upper bound, so 4 + 2 = 6.
    int usethresh;
    const char* members;  // of selection 32
    const char* reply;
  } cases[] = {
      {"thresh mass 1 5", 7, "1 2 3 4 5 ", "thresh 0(mass) min 1 max 5 (5 of 10 selected)"},
      {"thresh mass - 5", 6, "1 2 3 4 5 ", "thresh 0(mass) min - max 5 (5 of 10 selected)"},
      {"thresh mass =3", 7, "3 ", "thresh 0(mass) min 3 max 3 (1 of 10 selected)"},
      {"thresh temp > 800", 5, "8 9 10 ", "thresh 1(temp) min 800 max - (3 of 10 selected)"},
      {"thresh mass <2", 6, "1 2 ", "thresh 0(mass) min - max 2 (2 of 10 selected)"},  // inclusive
      {"thresh mass max 4", 6, "1 2 3 4 ", "thresh 0(mass) min - max 4 (4 of 10 selected)"},
  };
  for (const Case& c : cases) {
    // Read afresh for each row, so the check below demands exactly one step of threshseq per
    // command.
    int seq = st->threshseq;
    EXPECT_EQ(run(tovka_cmd_thresh, c.line), 1);
    EXPECT_EQ(st->usethresh, c.usethresh) << c.line;
    EXPECT_EQ(members(SEL_THRESH), c.members) << c.line;
    EXPECT_EQ(visible(), c.members) << c.line;  // "see" was unfiltered, so it follows
    EXPECT_EQ(last(), c.reply) << c.line;
    EXPECT_EQ(st->threshseq, seq + 1) << c.line;
  }
  // Switching off reopens the view but keeps the bounds and the count, so the reply still shows
  // the max 4 of the last row.
  run(tovka_cmd_thresh, "thresh off");
  EXPECT_EQ(visible(), "1 2 3 4 5 6 7 8 9 10 ");
  EXPECT_EQ(last(), "thresh 0(mass) min - max 4 (4 of 10 selected)");

  // Clearing the whole word drops the bound bits too, which leaves "on" nothing to switch on.
  st->usethresh = 0;
  run(tovka_cmd_thresh, "thresh on");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0], "thresh on -- but no threshold active?");
  EXPECT_EQ(out()[1], "thresh off");
}

TEST_F(SelectCmd, ThresholdIntoNamedSelection) {
  run(tovka_cmd_thresh, "thresh -s big mass >8");
  EXPECT_EQ(last(), "thresh -s big 0(mass) min 8 max - (3 of 10 selected)");
  int big = selname(st, "big", 0);
  // members() shifts by big - 1, so a number of 0 must stop the test before it becomes a shift by
  // -1.
  ASSERT_GT(big, 0);
  EXPECT_EQ(members(big), "8 9 10 ");
  EXPECT_EQ(members(SEL_THRESH), "");
  EXPECT_EQ(visible(), "1 2 3 4 5 6 7 8 9 10 ");  // a named destination leaves "see" alone

  run(tovka_cmd_thresh, "thresh -s = mass 1");
  EXPECT_EQ(last(), "thresh -s =: expected selection variable name");
}

TEST_F(SelectCmd, OnlyRanges) {
  struct Case {
    const char* line;
    const char* members;
  } cases[] = {
      {"only= mass 1-5", "1 2 3 4 5 "},      {"only+ mass 10", "1 2 3 4 5 10 "},
      {"only- mass <2", "3 4 5 10 "},        {"only- mass > 9", "3 4 5 "},  // bounds are inclusive
      {"only= -s foo temp 300,400", "3 4 "}, {"only none", ""},
      {"only all", "1 2 3 4 5 6 7 8 9 10 "}, {"only mass 6-7", "1 2 3 4 5 6 7 8 9 10 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(tovka_cmd_only, c.line), 1) << c.line;
    EXPECT_EQ(members(SEL_THRESH), c.members) << c.line;
    EXPECT_EQ(visible(), c.members) << c.line;
    // Each listed mass ends in one space, so the spaces count the particles: "3 4 5 10 " gives 4
    // and the empty string gives 0.
    int n = 0;
    for (const char* p = c.members; *p; p++) n += *p == ' ';
    EXPECT_EQ(last(), "only " + std::to_string(n) + " of 10 (selecting \"see thresh\")") << c.line;
  }
  // Plain "only" takes no variable: the usage line, and its ranges select nothing.
  EXPECT_EQ(first(), "only+/only-/only=  \"all\"|\"none\"|varname value minvalue-maxvalue ...");

  EXPECT_EQ(run(tovka_cmd_only, "only= mass abc"), -1);
  EXPECT_EQ(last(), "only=: \"abc\": expected N or <N or >N or N-M");
  EXPECT_EQ(members(SEL_THRESH), "");  // the clearing pass already ran

  // The constant pseudo-variable is in no record: ranges on it change nothing.
  run(tovka_cmd_only, "only all");
  run(tovka_cmd_only, "only- const 0-1e30");
  EXPECT_EQ(members(SEL_THRESH), "1 2 3 4 5 6 7 8 9 10 ");
}

TEST_F(SelectCmd, SeeEmphAndSel) {
  run(tovka_cmd_only, "only= mass 4-6");
  run(tovka_cmd_sel, "sel big = thresh");
  EXPECT_EQ(last(), "sel big = thresh : 3 of 10 selected");
  int big = selname(st, "big", 0);
  ASSERT_GT(big, 0);
  EXPECT_EQ(members(big), "4 5 6 ");
  run(tovka_cmd_sel, "sel big");
  EXPECT_EQ(last(), "sel big : 3 of 10 matched");

  run(tovka_cmd_see, "see -big");
  EXPECT_EQ(visible(), "1 2 3 7 8 9 10 ");
  EXPECT_EQ(last(), "see -big (7 of 10)");
  // A malformed expression is reported and the earlier test stays in force, as the last line
  // shows.
  run(tovka_cmd_see, "see big +");
  EXPECT_EQ(first(), "see: um, big +");
  EXPECT_EQ(last(), "see -big (7 of 10)");

  // Emphasis changes particle sizes, so turning it on has to advance sizeseq; otherwise batches
  // stamped with the old number would still look up to date.
  int seq = st->sizeseq;
  run(tovka_cmd_emph, "emph -f 3 big");
  EXPECT_EQ(st->emphfactor, 3);
  EXPECT_EQ(st->useemph, 1);
  EXPECT_EQ(st->sizeseq, seq + 1);
  EXPECT_EQ(last(), "emph -f 3  big (3 of 10 emphasized)");
  run(tovka_cmd_emph, "emph -f lots");
  EXPECT_EQ(st->emphfactor, 3);
  run(tovka_cmd_emph, "emph off");
  EXPECT_EQ(last(), "emph off");

  // With emphasis on, an assignment resizes the batches it changes at once.
  run(tovka_cmd_emph, "emph on");
  run(tovka_cmd_lum, "lum const 1");
  run(tovka_cmd_sel, "sel big = all");
  EXPECT_EQ(last(), "sel big = all : 10 of 10 selected");
  run(tovka_cmd_sel, "sel = =");
  EXPECT_EQ(last(), "sel: um, = =");

  run(tovka_cmd_pick, "pick");
  EXPECT_EQ(last(), "pick not yet implemented XXX");
}

}  // namespace
