// Selection names, the expression language and its text form, counting, and
// decoding of GL selection-mode hit buffers.
#include "tovka_select.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "set_fixture.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Gives each test a fresh set, so selection numbers start again at 1.
class Select : public ::testing::Test {
 protected:
  void SetUp() override {
    st = fresh_set();
    ASSERT_NE(st, nullptr);
  }
  void TearDown() override {
    // The batches belong to the tests' own Batch objects, so they are unhooked before the set is
    // freed; otherwise they could be released twice.
    st->sl = st->frame_sl = nullptr;
    testhost_freeset(st);
  }
  // Names in order, so that "a" is selection 1, "b" 2 and so on.
  void name(std::initializer_list<const char*> names) {
    // The last argument 1 lets selname create a name it does not know; with 0 it just looks it up.
    for (const char* n : names) selname(st, n, 1);
  }
  stuff* st = nullptr;
};

TEST_F(Select, Names) {
  struct Case {
    const char* name;
    int number;
  } words[] = {{"all", 33},    {"on", 33},   {"none", 34}, {"off", 34},
               {"thresh", 32}, {"pick", 31}, {"", 0}};
  // Reserved words have fixed numbers and take no user slot even when creation is allowed, which
  // is why "big" below still gets number 1.
  for (const Case& c : words) EXPECT_EQ(selname(st, c.name, 1), c.number) << c.name;
  EXPECT_EQ(selname(st, nullptr, 1), 0);

  EXPECT_EQ(selname(st, "big", 0), 0);
  EXPECT_EQ(selname(st, "big", 1), 1);
  EXPECT_EQ(selname(st, "small", 1), 2);
  EXPECT_EQ(selname(st, "big", 0), 1);
  EXPECT_EQ(selname(st, "Big", 0), 0);

  // A freed slot is the next one taken.
  st->selitems[0].name[0] = '\0';
  // An empty name marks a slot as free. "small" in slot 2 is untouched.
  EXPECT_EQ(selname(st, "third", 1), 1);

  // 20 characters: stored and found by the first 15.
  EXPECT_EQ(selname(st, "abcdefghijklmnopqrst", 1), 3);
  EXPECT_STREQ(st->selitems[2].name, "abcdefghijklmno");
  EXPECT_EQ(selname(st, "abcdefghijklmnopqrst", 0), 3);
  // Differs from the stored name only after the 15th character, so it counts as the same
  // selection.
  EXPECT_EQ(selname(st, "abcdefghijklmnoXYZ", 0), 3);
}

// There are 30 user slots because 31 and 32 are pick and thresh. When all are taken, slot 1 is
// overwritten and its old name is no longer found.
TEST_F(Select, ThirtyFirstNameReusesSlotOne) {
  for (int i = 1; i <= 30; i++) EXPECT_EQ(selname(st, ("n" + std::to_string(i)).c_str(), 1), i);
  EXPECT_EQ(selname(st, "extra", 1), 1);
  EXPECT_STREQ(st->selitems[0].name, "extra");
  EXPECT_EQ(selname(st, "n1", 0), 0);
  EXPECT_EQ(selname(st, "n30", 0), 30);
}

TEST_F(Select, Tokens) {
  const char* text = "  -big+=^x_1 =$";
  // seltoken moves the cursor past what it reads, so each call continues where the last one
  // stopped.
  const char* cur = text;
  char word[SELNAMELEN];
  int op;
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_WORD);
  EXPECT_EQ(op, '-');
  EXPECT_STREQ(word, "big");
  // An operator directly before the equals sign belongs to it: "+=" is one token with op '+'.
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_EQUALS);
  EXPECT_EQ(op, '+');
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_WORD);
  EXPECT_EQ(op, '^');
  EXPECT_STREQ(word, "x_1");
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_EQUALS);
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_ERR);
  // On an error the cursor stays at the offending character.
  EXPECT_EQ(*cur, '$');

  cur = "abcdefghijklmnopqrstuvwxyz   ";
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_WORD);
  EXPECT_STREQ(word, "abcdefghijklmno");
  // The rest of the overlong word was consumed along with its first 15 characters, so just blanks
  // remain; otherwise "pqrst..." would come back as a second word.
  EXPECT_EQ(seltoken(&cur, &op, word), SEL_EOF);
}

// Parsed text, what was stored, and the text form; the text form must parse
// back to the same operands.
TEST_F(Select, ExpressionsRoundTrip) {
  // The order matters for the expected text: the highest number is shown first, so "a = b c" (1, 2
  // and 3) comes back as "a = c b".
  name({"a", "b", "c", "x", "y"});
  struct Case {
    const char* text;
    bool wantDest;
    int result;
    const char* shown;
  } cases[] = {
      {"a = b c", true, 3, "a = c b"},
      {"x = none", true, 3, "-x = all"},
      {"-x = y", true, 3, "-x = y"},
      {"x ^= all", true, 3, "^x = all"},
      {"x += y", true, 3, "x = y"},
      {"+x = y", true, 3, "x = y"},
      {"x y", true, 3, "x = y"},
      {"x -y", true, 3, "-x = -y"},
      {"x-=thresh", true, 3, "-x = thresh"},
      {"fresh", true, 1, "fresh"},
      {"big = thresh", true, 3, "big = thresh"},
      {"-thresh", false, 2, "-thresh"},
      {"all", false, 2, "all"},
      {"on", false, 2, "all"},
      {"none", false, 2, "off"},
      {"pick -a thresh", false, 2, "thresh pick -a"},
  };
  // Without an equals sign the first word is the destination and the others form the test, so "x
  // y" equals "x = y". A lone destination gives result 1. Unknown destination names such as
  // "fresh" are created on the way and stay for the second parse.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The sevens are filler that no case should leave behind in an operand reported as stored.
    SelOp d = {7, 7, SEL_USE}, s = {7, 7, SEL_USE};
    // Bit 1 of the result says that the destination was stored and bit 2 that the source was, so 3
    // means both.
    int r = parse_selexpr(st, c.text, c.wantDest ? &d : nullptr, &s, "sel");
    ASSERT_EQ(r, c.result);
    std::string shown = show_selexpr(st, (r & 1) ? &d : nullptr, (r & 2) ? &s : nullptr);
    EXPECT_EQ(shown, c.shown);

    // Starts from different values than the first pair, so equality shows that the second parse
    // really wrote them.
    SelOp d2 = {0, 0, SEL_NONE}, s2 = {0, 0, SEL_NONE};
    ASSERT_EQ(parse_selexpr(st, shown.c_str(), c.wantDest ? &d2 : nullptr, &s2, "sel"), r);
    if (r & 1) {
      EXPECT_TRUE(d.wanted == d2.wanted && d.wanton == d2.wanton && d.use == d2.use);
    }
    if (r & 2) {
      EXPECT_TRUE(s.wanted == s2.wanted && s.wanton == s2.wanton && s.use == s2.use);
    }
  }
  EXPECT_TRUE(testhost_lines().empty());
}

TEST_F(Select, ExpressionErrorsStoreNothing) {
  name({"a", "b"});
  struct Case {
    const char* text;
    bool wantDest;
  } cases[] = {
      {"a = ^b", true},  {"a = b ^a", true},  {"none = a", true}, {"off", true},     {"a =", true},
      {"a = = b", true}, {"a = b = a", true}, {"a = zz", true},   {"a = b $", true}, {"= b", true},
      {"a = b", false},  {"^a", false},       {"$", false},       {"a -", false},
  };
  // Names are created only as destinations: "a = zz" fails because zz is unknown as a source.
  // Operands must keep their sevens even when the error comes after a valid part, as in "a = b $".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testhost_clear();
    SelOp d = {7, 7, SEL_USE}, s = {7, 7, SEL_USE};
    EXPECT_EQ(parse_selexpr(st, c.text, c.wantDest ? &d : nullptr, &s, "sel"), 0);
    EXPECT_EQ(testhost_last(), std::string("sel: um, ") + c.text);
    EXPECT_TRUE(d.wanted == 7 && d.wanton == 7 && d.use == SEL_USE);
    EXPECT_TRUE(s.wanted == 7 && s.wanton == 7 && s.use == SEL_USE);
  }
  testhost_clear();
  SelOp s = {7, 7, SEL_USE};
  // Blank text yields 0 without a complaint, and a null caller name silences the message for an
  // unknown word.
  EXPECT_EQ(parse_selexpr(st, "  ", nullptr, &s, "sel"), 0);
  EXPECT_EQ(parse_selexpr(st, "zz", nullptr, &s, nullptr), 0);
  EXPECT_TRUE(testhost_lines().empty());
}

TEST_F(Select, TextForm) {
  EXPECT_STREQ(show_selexpr(st, nullptr, nullptr), "null");
  // All bits are set on purpose: SEL_NONE alone decides the text and the masks are ignored.
  SelOp none = {~0u, ~0u, SEL_NONE};
  EXPECT_STREQ(show_selexpr(st, nullptr, &none), "off");
  // Unnamed user selections show as their numbers.
  SelOp src = {(1u << 4) | kBit32, 1u << 4, SEL_USE};
  EXPECT_STREQ(show_selexpr(st, nullptr, &src), "-thresh 5");

  // The longest line: every selection named with 15 characters on both sides.
  for (int i = 1; i <= 30; i++) selname(st, ("selection_" + std::to_string(10000 + i)).c_str(), 1);
  // In a destination a bit outside wanted but in wanton is set, and one in both is toggled. Bit 31
  // is thus plain "thresh" and bit 30 "^pick", alternating downwards.
  SelOp dest = {0x55555555u, ~0u, SEL_DEST};
  // In a test a bit in wanted but not in wanton must be clear, shown with '-'; one in wanton alone
  // is shown with '^'.
  SelOp test = {0xAAAAAAAAu, 0x55555555u, SEL_USE};
  std::string line = show_selexpr(st, &dest, &test);
  // The names on one side take 6 + 4 + 30 x 15 = 460 characters, plus 31 spaces. The left side
  // adds 16 signs (507), the right side 32 (523), and " = " the last 3.
  EXPECT_EQ(line.size(), 1033u);
  EXPECT_EQ(line.substr(0, 45), "thresh ^pick selection_10030 ^selection_10029");
  EXPECT_NE(line.find(" = -thresh ^pick -selection_10030 ^selection_10029 "), std::string::npos);
}

TEST_F(Select, OperandConversions) {
  // An assignment's result passes the test derived from it, and a test's
  // requirements become an assignment whose result passes the test.
  const unsigned masks[] = {0, 1, 0x80000001u, 0xFFFFFFFFu, 0x12345678u, 0xF0F0F0F0u};
  const SelOp dests[] = {{~1u, 1u, SEL_DEST}, {~0x30u, 0x10u, SEL_DEST}, {0, kBit32, SEL_DEST}};
  for (const SelOp& d : dests) {
    SelOp t;
    seldest2src(st, &d, &t);
    EXPECT_EQ(t.use, SEL_USE);
    for (unsigned m : masks) {
      // This is how an assignment acts on a mask: keep the bits in wanted, then flip those in
      // wanton. With ~0x30 and 0x10, 0x12345678 becomes 0x12345648 and then 0x12345658: bit 4 set,
      // bit 5 clear.
      unsigned r = (m & d.wanted) ^ d.wanton;
      // The test passes when no bit under wanted differs from wanton.
      EXPECT_EQ(((r ^ t.wanton) & t.wanted), 0u) << std::hex << m;
    }
  }
  const SelOp tests[] = {{1u, 1u, SEL_USE}, {0x30u, 0x10u, SEL_USE}, {kBit32, 0, SEL_USE}};
  for (const SelOp& t : tests) {
    SelOp d;
    selsrc2dest(st, &t, &d);
    EXPECT_EQ(d.use, SEL_DEST);
    for (unsigned m : masks) {
      unsigned r = (m & d.wanted) ^ d.wanton;
      EXPECT_EQ(((r ^ t.wanton) & t.wanted), 0u) << std::hex << m;
      EXPECT_EQ(r & ~t.wanted, m & ~t.wanted);  // other bits kept
    }
  }
  // A SEL_NONE operand must come out fully zeroed, whatever masks it carried and whatever the
  // target held before.
  SelOp none = {5, 5, SEL_NONE}, out = {1, 1, SEL_USE};
  seldest2src(st, &none, &out);
  EXPECT_TRUE(out.wanted == 0 && out.wanton == 0 && out.use == SEL_NONE);

  // Inverting swaps set and clear, leaves kept and toggled bits.
  SelOp d = {0xFFFFFFF0u | 0x8u, 0x1u | 0x8u, SEL_DEST};  // bit0 set, bit1..2 clear, bit3 toggle
  seldestinvert(st, &d);
  EXPECT_EQ(d.wanted, 0xFFFFFFF8u);
  // Bit 0 goes from set to clear and bits 1 and 2 from clear to set, hence 0x6; the toggle in bit
  // 3 stays.
  EXPECT_EQ(d.wanton, 0x6u | 0x8u);
}

TEST_F(Select, Counts) {
  name({"a"});
  Batch b1(dazure_newbatch(4, SMALLSPECKLEN(1)));
  Batch b2(dazure_newbatch(3, SMALLSPECKLEN(1)));
  Batch label(dazure_newbatch(1, SMALLSPECKLEN(1)));
  Batch lines(dazure_newbatch(5, SMALLSPECKLEN(1)));
  Batch partial(dazure_newbatch(6, SMALLSPECKLEN(1)));
  label->text = strdup("label");
  // The label, the lines and the batch whose nsel differs from its particle count are all left
  // out, though each has a particle with bit 0 set. That leaves 4 + 3 = 7.
  lines->special = POLYLINES;
  partial->nsel = 2;
  b1->next = b2.get();
  b2->next = label.get();
  label->next = lines.get();
  lines->next = partial.get();
  b1->sel[0] = kBit32 | 1;
  b1->sel[1] = kBit32;
  b2->sel[2] = 1;
  label->sel[0] = lines->sel[0] = partial->sel[0] = 1;

  struct Case {
    const char* expr;
    const char* counts;
  } cases[] = {{"all", "7 of 7"},       {"none", "0 of 7"}, {"thresh", "2 of 7"},
               {"-thresh", "5 of 7"},   {"a", "2 of 7"},    {"a thresh", "1 of 7"},
               {"-a -thresh", "4 of 7"}};
  // "a" holds for b1[0] and b2[2], thresh for b1[0] and b1[1]. They share one particle, so three
  // have either bit and 7 - 3 = 4 have neither.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    SelOp s;
    ASSERT_EQ(parse_selexpr(st, c.expr, nullptr, &s, "sel"), 2);
    EXPECT_STREQ(selcounts(st, b1.get(), &s), c.counts);
  }
  // An assignment counts the particles already in the state it would give.
  SelOp d;
  ASSERT_EQ(parse_selexpr(st, "thresh", &d, nullptr, "thresh"), 1);
  EXPECT_STREQ(selcounts(st, b1.get(), &d), "2 of 7");
  EXPECT_STREQ(selcounts(st, b1.get(), nullptr), "");
  EXPECT_STREQ(selcounts(st, nullptr, &d), "0 of 0");
}

// GL selection-mode hit buffers: per hit (name count, min depth, max depth, names...).
class Pick : public Select {
 protected:
  void SetUp() override {
    Select::SetUp();
    // The two batches use different record lengths, so a particle is found correctly only with its
    // own batch's length.
    b1.reset(dazure_newbatch(3, SMALLSPECKLEN(0)));
    b2.reset(dazure_newbatch(2, SPECKLEN(DEFAULTMAXCOMMENT)));
    b1->next = b2.get();
    for (int i = 0; i < 2; i++) {
      speck* sp = NthS(b2->dazure, i, b2->bytesperspeck);
      sp->p = Point{{10.0f + i, 20.0f, 30.0f}};
    }
    st->frame_sl = b1.get();
  }
  // Clears the batch and index but not best, which is an input too: hits must be nearer than it.
  // Tests reset it themselves. 5 is the object name searched for.
  int decode(std::vector<unsigned> buf, int nhits) {
    sl = nullptr;
    index = -1;
    return dazure_partial_pick_decode(st, 5, nhits, (int)buf.size(), buf.data(), &best, &sl, &index,
                                      &pos);
  }
  Batch b1, b2;
  // The largest depth, so that the first matching hit is taken.
  unsigned best = ~0u;
  specklist* sl = nullptr;
  int index = -1;
  Point pos{};
};

TEST_F(Pick, NearestParticleOfTheObject) {
  std::vector<unsigned> buf = {3, 900, 950, 5, 1, 2,  // object 5, batch 1, particle 2
                               3, 100, 150, 6, 2, 0,  // another object, nearer
                               3, 400, 450, 5, 2, 1,  // nearest of object 5
                               1, 50,  60,  5,        // too few names
                               2, 300, 310, 5, 0};    // batch number 0
  // The names are object, batch counted from 1, and particle counted from 0. Depth 900 is beaten
  // by 400; the nearer hits at 100, 50 and 300 drop out for another object, too few names and
  // batch number 0.
  ASSERT_EQ(decode(buf, 5), 1);
  EXPECT_EQ(best, 400u);
  EXPECT_EQ(sl, b2.get());
  EXPECT_EQ(index, 1);
  EXPECT_EQ(pos.x[0], 11.0f);
  EXPECT_EQ(pos.x[2], 30.0f);

  // The caller's best depth already beats every hit.
  best = 200;
  EXPECT_EQ(decode(buf, 5), 0);
  EXPECT_EQ(best, 200u);
}

TEST_F(Pick, MalformedBuffersEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<unsigned> buf;
    int nhits;
  } cases[] = {
      {"17 names", {17, 100, 100, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {"0 names", {0, 100, 100, 3, 100, 100, 5, 1, 0}, 2},
      {"record past the end", {3, 100, 100, 5, 1}, 1},
      {"hit count 0", {3, 100, 100, 5, 1, 0}, 0},
      {"empty buffer", {}, 3},
  };
  // The 17-name record is complete at 20 words, so it is the count itself that is refused. After
  // the 0-name record comes a valid hit that must not be reached, since the walk ends at the first
  // bad count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    best = ~0u;
    EXPECT_EQ(decode(c.buf, c.nhits), 0);
    EXPECT_EQ(sl, nullptr);
  }
  // A batch number past the chain finds nothing; an index past the batch is reported.
  best = ~0u;
  EXPECT_EQ(decode({3, 100, 100, 5, 3, 0}, 1), 0);
  testhost_clear();
  EXPECT_EQ(decode({3, 100, 100, 5, 2, 7}, 1), 0);
  EXPECT_TRUE(testhost_saw("Bogus pick result: sl ")) << testhost_last();
  EXPECT_TRUE(testhost_saw(" bestspeck 7 of 0..1!"));
  // A rejected hit must not lower the best depth, or it would hide valid hits behind it.
  EXPECT_EQ(best, ~0u);
}

std::vector<std::string> g_calls;
// Number of the call, counted from 1, that answers nonzero; -1 matches none. Both are globals
// because the callback is a plain function.
int g_stopAt = -1;

// Logs calls in order: hit[4] is the batch number after the three header words and the object
// name, and a null hit marks the calls around the walk.
int record_pick(stuff*, unsigned int* hit, specklist* sl, int n) {
  std::string call = hit == nullptr ? "null " + std::to_string(n)
                                    : "hit " + std::to_string(hit[4]) + "/" + std::to_string(n);
  if (hit != nullptr && sl == nullptr) call += " nobatch";
  g_calls.push_back(call);
  return (int)g_calls.size() == g_stopAt;
}

TEST_F(Pick, CallbackSeesEveryParticleHit) {
  int arg = 0;
  // Installing a callback returns the previous one, null at first, and keeps the argument in
  // pickinfo.
  EXPECT_EQ(dazure_all_picks(st, record_pick, &arg), nullptr);
  EXPECT_EQ(st->pickinfo, &arg);
  std::vector<unsigned> buf = {3, 900, 950, 5, 1, 2,  // offered to the callback
                               3, 950, 960, 5, 1, 9,  // index outside batch 1: not offered
                               2, 400, 450, 5, 2};    // no index: best, not offered
  g_calls.clear();
  g_stopAt = -1;
  EXPECT_EQ(decode(buf, 3), 1);
  // The opening null call carries the number of hits and the closing one 0. The hit without an
  // index still wins with depth 400 and reports particle 0.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"null 3", "hit 1/2", "null 0"}));
  EXPECT_EQ(sl, b2.get());
  EXPECT_EQ(index, 0);

  // A nonzero answer ends the decoding without a result.
  for (int stop : {2, 3}) {
    g_calls.clear();
    g_stopAt = stop;
    best = ~0u;
    EXPECT_EQ(decode(buf, 3), 0);
    EXPECT_EQ((int)g_calls.size(), stop);
  }
  EXPECT_EQ(dazure_all_picks(st, nullptr, nullptr), &record_pick);
}

}  // namespace
