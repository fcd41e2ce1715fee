// The data-file reader: batching of particle lines, every data command's row,
// nesting, object switching, and the argument readers shared with the interpreter.
#include "tovka_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "findfile.h"
#include "textures.h"
#include "tovka_host.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Each test here reads small data files through dazure_read and then inspects the set the reader
// filled and the lines the test host recorded. SetUp makes scene 0 and a private directory. read()
// writes its text there and passes the address of st, so a line that switches objects also changes
// which set later read() and chain() calls use. Reads in one test add to the same set until st
// changes, and TearDown drops the scene and the directory.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost_echo(false);
    testhost_resetscene();
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tovka_reader_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    st = tovka_scene_create(0);
    ASSERT_NE(st, nullptr);
    tovka_scene_setcurrent(0);
    // Cleared last, so that whatever the scene setup printed cannot satisfy or spoil a test's
    // check on the recorded lines.
    testhost_clear();
  }
  void TearDown() override {
    testhost_resetscene();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  // Binary mode keeps NUL, CR and high bytes exactly as the test gave them. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before the path is
  // returned. A name with a directory in it needs that directory made first.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Reads text as a data file into the current set.
  void read(const std::string& text, const std::string& name = "in.dat") {
    std::string path = write(name, text);
    dazure_read(&st, path.c_str());
  }
  // Collects the batches of dataset d at timestep t in list order, which puts the most recently
  // filed batch at index 0.
  std::vector<specklist*> chain(int d, int t) {
    std::vector<specklist*> v;
    for (specklist* sl = dazure_timedazure(st, d, t); sl != nullptr; sl = sl->next) v.push_back(sl);
    return v;
  }
  std::string dir;
  stuff* st = nullptr;
};

std::string particles(int n, int nvals) {
  std::string s;
  for (int i = 0; i < n; i++) {
    s += std::to_string(i) + " 1 2";
    for (int k = 0; k < nvals; k++) s += " " + std::to_string(k + i);
    s += "\n";
  }
  return s;
}

TEST_F(ReaderTest, BatchesFillTheBufferWithShortRecords) {
  read(particles(2500, 5));
  auto c = chain(0, 0);
  // A full buffer is filed at 1001 records, so 2500 particles split as 1001 + 1001 + 498.
  ASSERT_EQ(c.size(), 3u);
  // Newest batch first.
  EXPECT_EQ(c[0]->ndazure, 498);
  EXPECT_EQ(c[1]->ndazure, 1001);
  EXPECT_EQ(c[2]->ndazure, 1001);
  // Without comments the records are short: 20 bytes with no values, as the label test shows, plus
  // five 4-byte values make 40.
  for (specklist* sl : c) EXPECT_EQ(sl->bytesperspeck, 40);
  // Index 497 of the newest batch is particle 1001 + 1001 + 497 = 2499, whose fifth value is 4 +
  // 2499 = 2503.
  speck* last = NthS(c[0]->dazure, 497, 40);
  EXPECT_FLOAT_EQ(last->p.x[0], 2499);
  EXPECT_FLOAT_EQ(last->val[4], 2503);
  EXPECT_FLOAT_EQ(last->size, 1.0f);
  // The statistics run over the three batches together: field 0 takes 0 to 2499, with mean 2499 /
  // 2 = 1249.5. Lines carry fields 0 to 4, so field 5 has no samples.
  valdesc& v0 = st->vdesc[0][0];
  EXPECT_EQ(v0.nsamples, 2500);
  EXPECT_FLOAT_EQ(v0.min, 0);
  EXPECT_FLOAT_EQ(v0.max, 2499);
  EXPECT_FLOAT_EQ(v0.mean, 1249.5f);
  EXPECT_EQ(st->vdesc[0][5].nsamples, 0);
}

TEST_F(ReaderTest, OneCommentGivesFullRecordsWithTitles) {
  read("1 2 3 7\n4 5 6 8 #  a star named x\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 1u);
  // A batch has one record size, so a single commented line widens the record of its uncommented
  // neighbour too, which then has an empty title.
  EXPECT_EQ(c[0]->bytesperspeck, 164);
  EXPECT_STREQ(SPECKTITLE(NthS(c[0]->dazure, 0, 164)), "");
  // Two blanks follow the "#" in the input and one is left in the title: a single blank after the
  // mark is dropped and the rest is kept.
  EXPECT_STREQ(SPECKTITLE(NthS(c[0]->dazure, 1, 164)), " a star named x");
}

TEST_F(ReaderTest, CommentIsCutToMaxcomment) {
  // The limit counts title characters after the dropped blank, so " abcdefgh" becomes "abcd", and
  // the record shrinks to match.
  read("maxcomment 4\n1 2 3 # abcdefgh\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->bytesperspeck, SPECKLEN(4));
  EXPECT_STREQ(SPECKTITLE(c[0]->dazure), "abcd");
}

TEST_F(ReaderTest, LongLineIsReportedOnceAndCut) {
  // This line is 5 + 2100 = 2105 characters. The cut at 2046 leaves 2046 - 5 = 2041 letters for
  // echo to print, which is why 2041 must be seen and 2042 must not.
  std::string line = "echo " + std::string(2100, 'a') + "\n1 2 3\n";
  read(line);
  int reports = 0;
  for (auto& l : testhost_lines())
    if (l.find("truncated (>2046 chars long!)") != std::string::npos) reports++;
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(testhost_saw("line 1: truncated"));
  EXPECT_TRUE(testhost_saw(std::string(2041, 'a')));
  EXPECT_FALSE(testhost_saw(std::string(2042, 'a')));
  EXPECT_EQ(chain(0, 0).size(), 1u);  // the rest of the long line did not become a line of its own
}

// The file is read in large pieces: lines (some of them long, blank-padded ones) cross the
// piece ends, a NUL ends its line's text, and the last line needs no newline.
TEST_F(ReaderTest, LinesCrossTheReadsAndEndAtANul) {
  std::string text;
  // The long gap falls on multiples of 997, from 0 to 11964, so 13 of the 12000 lines are over
  // 1500 characters. They stay below the line limit and must not be reported as truncated.
  for (int i = 0; i < 12000; i++) {
    std::string gap = i % 997 == 0 ? std::string(1500, ' ') : " ";
    text += "1 2" + gap + "3 " + std::to_string(i) + "\n";
  }
  // The explicit length of 11 keeps the bytes after the NUL, which a plain literal would lose. The
  // text of this line is then "7 8 9", and the " 5 5" must not turn into values.
  text += std::string("7 8 9\0 5 5\n", 11);
  text += "1 2 3 -42";
  // Guards the test itself: if the text were made shorter, lines might no longer cross a read
  // boundary. It comes to about 152000 bytes.
  ASSERT_GT(text.size(), 128u * 1024);
  read(text);
  EXPECT_TRUE(testhost_lines().empty());
  // 12000 generated lines, the NUL line and the unterminated last line make 12002 particles. The
  // NUL line has a position but no value, so field 0 has one sample fewer.
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 12002);
  valdesc& v0 = st->vdesc[0][0];
  EXPECT_EQ(v0.nsamples, 12001);
  EXPECT_FLOAT_EQ(v0.min, -42);
  EXPECT_FLOAT_EQ(v0.max, 11999);
  auto c = chain(0, 0);
  ASSERT_FALSE(c.empty());
  // Records within a batch are in reading order, so the unterminated line is the last one and the
  // NUL line is just before it.
  speck* last = NthS(c[0]->dazure, c[0]->ndazure - 1, c[0]->bytesperspeck);
  EXPECT_FLOAT_EQ(last->val[0], -42);
  speck* nul = NthS(c[0]->dazure, c[0]->ndazure - 2, c[0]->bytesperspeck);
  EXPECT_FLOAT_EQ(nul->p.x[2], 9);
}

TEST_F(ReaderTest, TwoNumbersAreAnUnrecognizedDatacmd) {
  // A particle needs at least three numbers. With two, the line is looked up as a command and
  // reported in full, and no batch is filed.
  read("1 2\n");
  EXPECT_TRUE(testhost_saw("Unrecognized datacmd: 1 2\n"));
  EXPECT_EQ(chain(0, 0).size(), 0u);
}

TEST_F(ReaderTest, UnrecognizedLinesSayWhereTheyAre) {
  std::string path = write("where.dat", "1 2 3\nfrobnicate 4\n");
  dazure_read(&st, path.c_str());
  // Lines are counted from 1, so the bad second line is reported as ":2:" after the path.
  EXPECT_TRUE(testhost_saw(path + ":2: Unrecognized datacmd: frobnicate 4")) << testhost_last();
}

// What is not text is refused whole, with one line; text in any encoding is read.
TEST_F(ReaderTest, OnlyTextIsReadAsData) {
  // In the first case the literal is split after \x7f because the E that follows is a hex digit
  // and would be taken into the escape. The valid "1 2 3" lines in the refused cases show that
  // nothing is salvaged from such a file. Among the accepted ones are CR, tab and form feed, three
  // stray control bytes, UTF-8, and a lone high byte that is not valid UTF-8.
  struct Case {
    std::string bytes;
    bool text;
  } cases[] = {
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(3, '\0') + "\n1 2 3\n",
       false},
      {"1 2 3\n\x01\x02\x03\x04 4 5 6\n", false},
      {"1 2 3\n\xff\xfe\xfd\xfc\n", false},
      {"1 2 3\r\n4 5 6\t7\f\n\x01\x02\x03 x\n", true},
      {"1 2 3 4 # caf\xc3\xa9 \xe2\x98\x85\n4 5 6 7 # caf\xe9\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The scene is rebuilt for every case so that counts start at zero, and st has to be fetched
    // again because the reset did away with the previous set.
    testhost_resetscene();
    st = tovka_scene_create(0);
    tovka_scene_setcurrent(0);
    testhost_clear();
    std::string path = write("bytes.dat", c.bytes);
    dazure_read(&st, path.c_str());
    if (c.text) {
      // Only the refusal message is ruled out here: the line of control bytes followed by x is not
      // a particle, so it may be reported in its own right. Both accepted cases hold two valid
      // particles.
      EXPECT_EQ(testhost_last().find("not a text data file"), std::string::npos);
      EXPECT_GE(dazure_count(dazure_timedazure(st, 0, 0)), 2);
    } else {
      // Comparing the whole list, not searching it, checks that a refusal prints this one line and
      // nothing else.
      EXPECT_EQ(testhost_lines(), std::vector<std::string>{path + ": not a text data file"});
      EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 0);
    }
  }
}

// A pipe can't be read twice: the bytes looked at first are still read as data.
TEST_F(ReaderTest, APipeIsReadWholeAfterTheLook) {
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text = particles(2000, 1);
  // Opening a pipe blocks until the other end is open too, so writing from this thread would hang
  // before the reader ever started. The join comes after the read, when the writer has had its
  // data taken.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  dazure_read(&st, fifo.c_str());
  writer.join();
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 2000);
  EXPECT_TRUE(testhost_lines().empty()) << testhost_last();
}

// A colour map named by a data file is found beside it, wherever the reader runs.
TEST_F(ReaderTest, ColourMapsBesideTheDataFile) {
  ASSERT_EQ(mkdir((dir + "/side").c_str(), 0700), 0);
  write("side/own.cmap", "3\n1 0 0\n0 1 0\n0 0 1\n");
  std::string path = write("side/data.dat", "eval cmap own.cmap\n1 2 3 4\n");
  dazure_read(&st, path.c_str());
  // The first line of the colour map gives its entry count, so 3 shows that the file was found and
  // read.
  EXPECT_EQ(st->ncmap, 3) << testhost_last();
  // The name of the file being read must be gone once the reader returns, or later lookups would
  // still search beside it.
  EXPECT_EQ(tovka_reading_file(), nullptr);
}

TEST_F(ReaderTest, AddPrefixesAndBlankLinesAreSkipped) {
  // Repeated "add" words are all stripped before the particle is parsed, and the three empty lines
  // yield neither a batch nor a message.
  read("\n   \n# only a comment\nadd add 1 2 3\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->ndazure, 1);
  EXPECT_TRUE(testhost_lines().empty());
}

TEST_F(ReaderTest, NestedIncludeRestoresScale) {
  write("inner.dat", "scale 5\n0 0 0\n");
  // The scale is stored per batch, so each change and the include file what is pending first,
  // giving three batches. The "scale 5" inside the include ends with it, and the last "scale 1"
  // changes the set's scale without touching batches already filed.
  read("scale 2\n1 1 1\ninclude inner.dat\n2 2 2\nscale 1\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_FLOAT_EQ(c[0]->scaledby, 2);  // after the include
  EXPECT_FLOAT_EQ(c[1]->scaledby, 5);  // inside it
  EXPECT_FLOAT_EQ(c[2]->scaledby, 2);
  EXPECT_FLOAT_EQ(st->spacescale, 1);
}

TEST_F(ReaderTest, SelfIncludeStopsAtTheDepthLimit) {
  read("1 2 3\ninclude self.dat\n", "self.dat");
  // Each level files its own particle before it includes the file again, so the batch count equals
  // the number of levels that were opened. The include that would go one deeper is reported and
  // not read.
  EXPECT_EQ(chain(0, 0).size(), (size_t)TOVKA_READ_MAXDEPTH);
  EXPECT_TRUE(testhost_saw("self.dat: include files nested more than 32 deep"));
}

TEST_F(ReaderTest, MissingFilesAreReported) {
  // The two failures read differently: a file given directly to dazure_read cannot be opened,
  // while an include is searched for and not found.
  std::string missing = dir + "/nothing.dat";
  dazure_read(&st, missing.c_str());
  EXPECT_TRUE(testhost_saw(missing + ": can't open: "));
  read("include nosuch.dat\n");
  EXPECT_TRUE(testhost_saw(": Can't find include-file nosuch.dat"));
}

TEST_F(ReaderTest, ObjectLineSwitchesTheCallersSet) {
  stuff* first = st;
  // The pending particle "1 1 1" must be filed in the old set before the switch. The new set gets
  // number 2 from "g2" and its alias from the text after "=".
  read("1 1 1\nobject g2=stars\n2 2 2\n");
  EXPECT_NE(st, first);
  EXPECT_EQ(tovka_idof(st), 2);
  EXPECT_STREQ(tovka_get_alias(st), "stars");
  EXPECT_EQ(dazure_count(dazure_timedazure(first, 0, 0)), 1);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 1);
  stuff* g2 = st;
  // Blanks around "=" are accepted, and the alias must come out without them.
  read("object g3 = gas\n3 3 3\n");
  EXPECT_EQ(tovka_idof(st), 3);
  EXPECT_STREQ(tovka_get_alias(st), "gas");
  // A bare alias goes back to the existing set; making a new one would fail the pointer comparison
  // below.
  read("object stars\n");
  EXPECT_EQ(st, g2);
}

TEST_F(ReaderTest, DatatimeChangeFilesUnderTheOldTimestep) {
  // The first two particles are pending when the time changes, and they must land in timestep 0,
  // where they were read. Repeating "datatime 1" must neither lose nor duplicate the third.
  read("1 2 3\n4 5 6\ndatatime 1\n7 8 9\ndatatime 1\n");
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 2);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 1)), 1);
  EXPECT_EQ(st->datatime, 1);
}

TEST_F(ReaderTest, MaxcommentChangeFilesTheBatchFirst) {
  // The title length sets the record size, and a batch has just one, so the pending 164-byte
  // record is filed before the new size applies. The older batch is therefore c[1].
  read("1 2 3 # a\nmaxcomment 40\n4 5 6 # b\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1]->bytesperspeck, 164);
  EXPECT_EQ(c[0]->bytesperspeck, SPECKLEN(40));
  EXPECT_EQ(st->maxcomment, 40);
}

TEST_F(ReaderTest, DatasetLineSelectsTheDataset) {
  // The line both selects and names the dataset, so the particle after it goes to dataset 1 and
  // dataset 0 stays empty.
  read("dataset 1 gas\n1 2 3\n");
  EXPECT_EQ(st->curdata, 1);
  EXPECT_STREQ(st->dataname[1], "gas");
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 1, 0)), 1);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 0);
}

TEST_F(ReaderTest, TextLabelsAreBatchesOfTheirOwn) {
  // The label does not break up the pending batch: the particles before and after it share one
  // batch, filed at the end and so first in the chain. The label's words are rejoined with single
  // blanks, which turns the double blank into one.
  read("1 2 3\n4 5 6 text -size 2 Hello  there\n7 8 9\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 2u);
  specklist* label = c[1];  // filed at once, before the pending batch
  ASSERT_NE(label->text, nullptr);
  EXPECT_STREQ(label->text, "Hello there");
  EXPECT_EQ(label->ndazure, 1);
  EXPECT_EQ(label->bytesperspeck, 20);
  EXPECT_FLOAT_EQ(label->dazure->size, 2);
  EXPECT_FLOAT_EQ(label->dazure->p.x[0], 4);
  EXPECT_EQ(c[0]->ndazure, 2);
  EXPECT_EQ(dazure_count(c[0]), 2);                                      // labels are not counted
  EXPECT_FLOAT_EQ(NthS(c[0]->dazure, 1, c[0]->bytesperspeck)->size, 2);  // the template size stays
}

TEST_F(ReaderTest, TemplateCommandsApplyToLaterParticles) {
  read("size 3\ntextcolor 255\n1 2 3\n");
  auto c = chain(0, 0);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_FLOAT_EQ(c[0]->dazure->size, 3);
  EXPECT_EQ(c[0]->dazure->rgba, 255);
}

TEST_F(ReaderTest, AnnotationPrefixAndIncludesIsNot) {
  // The command is accepted both as "annot" and as the longer "annotation", but "includes" must
  // not pass for "include". The words of the text are joined again with single blanks.
  read("annotation hello  world\nincludes x\n");
  ASSERT_NE(st->annot[0], nullptr);
  ASSERT_NE(st->annot[0][0], nullptr);
  EXPECT_STREQ(st->annot[0][0]->text, "hello world");
  EXPECT_TRUE(testhost_saw("Unrecognized datacmd: includes x"));
  // An annotation at timestep 2 needs steps 0 to 2 to exist, so ntimes must have grown to at least
  // 3.
  read("annot -t 2 later\n");
  ASSERT_GE(st->ntimes, 3);
  EXPECT_STREQ(st->annot[0][2]->text, "later");
}

TEST_F(ReaderTest, TfmForms) {
  // The letter picks the parent: "w" gives parent 0 and "c" gives -1.
  read("tfm w\n");
  EXPECT_EQ(tovka_scene_parent(0), 0);
  EXPECT_EQ(memcmp(tovka_scene_o2w(0), &Tidentity, sizeof(Matrix)), 0);
  read("tfm c\n");
  EXPECT_EQ(tovka_scene_parent(0), -1);

  read("tfm 2\n");
  // One number is a uniform scale: it goes on the diagonal, and element 15 stays 1.
  Matrix m = *tovka_scene_o2w(0);
  EXPECT_FLOAT_EQ(m.m[0], 2);
  EXPECT_FLOAT_EQ(m.m[5], 2);
  EXPECT_FLOAT_EQ(m.m[10], 2);
  EXPECT_FLOAT_EQ(m.m[15], 1);

  Point xyz = {{1, 2, 3}};
  float aer[3] = {20, 10, 30};  // default order: (angle 2, angle 1, angle 3)
  Matrix want;
  // The expected matrix comes from the same conversion the program offers, so this checks which
  // argument goes to which angle and not the rotation arithmetic itself.
  xyzaer2tfm(&want, &xyz, aer);
  read("tfm 1 2 3 10 20 30\n");
  m = *tovka_scene_o2w(0);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(m.m[i], want.m[i], 1e-6) << i;

  // A seventh number scales elements 0 to 11 and leaves the translation in 12 to 14 alone, so the
  // object grows in place and stays at 1 2 3.
  for (int i = 0; i < 12; i++) want.m[i] *= 2;
  read("tfm 1 2 3 10 20 30 2\n");
  m = *tovka_scene_o2w(0);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(m.m[i], want.m[i], 1e-6) << i;

  read("tfm 1 2 3 4 5 6 7 8 9\n");
  m = *tovka_scene_o2w(0);
  // Nine numbers fill the upper-left 3 by 3 block in row order, and the last row and column come
  // from the identity.
  const float nine[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(m.m, nine, sizeof(nine)), 0);

  read("tfm 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1\n");
  m = *tovka_scene_o2w(0);
  EXPECT_FLOAT_EQ(m.m[12], 5);
  EXPECT_FLOAT_EQ(m.m[14], 7);

  // "*" combines with the current transform (new first), "/" inverts the new one first.
  read("tfm *w 2\n");
  // The order shows in element 12: scaling first and then translating leaves 5, while the opposite
  // order would give 10.
  m = *tovka_scene_o2w(0);
  EXPECT_FLOAT_EQ(m.m[0], 2);
  EXPECT_FLOAT_EQ(m.m[12], 5);
  read("tfm /w 2\n");
  m = *tovka_scene_o2w(0);
  // The inverse of a scale by 2 is 0.5. The translation of 5 is gone, so this form replaces the
  // current transform and does not combine with it.
  EXPECT_FLOAT_EQ(m.m[0], 0.5f);
  EXPECT_FLOAT_EQ(m.m[12], 0);

  testhost_clear();
  read("tfm 1 2\n");
  EXPECT_TRUE(testhost_saw("Usage: tfm: expected 1 or 6 or 9 or 16 numbers not tfm 1 2"));
}

TEST_F(ReaderTest, TextureOptionBits) {
  // The entry is made at once; the image itself loads on first use.
  struct Row {
    // Each row gives a command and the entry it should leave in slot txno. Option letters may be
    // bundled in one word and may start with "+" as well as "-".
    const char* line;
    int txno, apply;
    unsigned flags;
    int qual;
    const char* file;
  };
  const Row rows[] = {
      {"texture 3 -m +a img.sgi\n", 3, 2, 0xa3, 3, "img.sgi"},
      {"texture -lnO +B 5 t.sgi\n", 5, 1, 0x103, 4, "t.sgi"},
      {"texture -M -D 2 t.sgi\n", 2, 2, 0x83, 7, "t.sgi"},
  };
  write("img.sgi", "image bytes are not read yet");
  write("t.sgi", "image bytes are not read yet");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    read(row.line);
    // Slots are indexed by texture number, so number 3 needs at least four of them; the assertion
    // also protects the indexing on the next line.
    ASSERT_GT(st->ntextures, row.txno);
    Texture* tx = st->textures[row.txno];
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->apply, row.apply);
    EXPECT_EQ(tx->flags, row.flags);
    EXPECT_EQ(tx->qualflags, row.qual);
    ASSERT_NE(tx->filename, nullptr);
    EXPECT_NE(strstr(tx->filename, row.file), nullptr);
    EXPECT_EQ(tx->loaded, 0);
  }
  testhost_clear();
  // A number without a file name is incomplete, and the usage text must quote the line as it was
  // given.
  read("texture 4\n");
  EXPECT_TRUE(testhost_saw("Expected ``texture [-lmnaMDB] txno file.sgi'', got texture 4"));
  EXPECT_TRUE(testhost_saw(" opts: -l(inear) -m(ipmap)"));
}

TEST_F(ReaderTest, SettingCommandsChangeTheSet) {
  // Order matters in this script: "polyorivar mass" can be resolved to 2 only after datavar has
  // named field 2. The particle lies between two scale lines, so its batch keeps 4 although the
  // set ends at 1.
  read(
      "datavar 2 mass 1 9\ndatavar 3 temperature\npolyorivar mass\ntexturevar 3\n"
      "sdbvars xyzS\nscale 4\n1 1 1\nscale 1\n"
      "coord eq2000 1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1\nsetenv TOVKA_READER_TEST hello\n");
  EXPECT_STREQ(st->vdesc[0][2].name, "mass");
  EXPECT_FLOAT_EQ(st->vdesc[0][2].min, 1);
  EXPECT_FLOAT_EQ(st->vdesc[0][2].max, 9);
  EXPECT_STREQ(st->vdesc[0][3].name, "temperature");
  EXPECT_EQ(st->polyorivar0, 2);
  EXPECT_EQ(st->texturevar, 3);
  EXPECT_STREQ(st->sdbvars, "xyzS");
  EXPECT_FLOAT_EQ(chain(0, 0)[0]->scaledby, 4);
  EXPECT_STREQ(st->altcoord.name, "eq2000");
  // The sixteen numbers are stored in the order given, so element 13 is the fourteenth, 8.
  EXPECT_FLOAT_EQ(st->altcoord.w2coord.m[13], 8);
  ASSERT_NE(getenv("TOVKA_READER_TEST"), nullptr);
  EXPECT_STREQ(getenv("TOVKA_READER_TEST"), "hello");
  testhost_clear();
  // Without arguments these commands print the current values, which must have survived from the
  // previous read.
  read("coord\nsdbvars\n");
  EXPECT_TRUE(testhost_saw("coord eq2000  1 0 0 0  0 1 0 0  0 0 1 0  7 8 9 1"));
  EXPECT_TRUE(testhost_saw("sdbvars xyzS"));
}

TEST_F(ReaderTest, FilepathFindsIncludes) {
  std::string sub = dir + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  write("sub/found_reader_test.dat", "5 5 5\n");
  // The reader tries its own directory first, so the include is named from elsewhere.
  std::string outer = "/tmp/tovka_reader_fp_" + std::to_string(getpid()) + ".dat";
  // The first directory on the list does not exist, so the include can be found only if the search
  // goes on to the second.
  std::ofstream(outer) << "filepath /nonexistent:" << sub << "\ninclude found_reader_test.dat\n";
  dazure_read(&st, outer.c_str());
  unlink(outer.c_str());
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 1);
  char** dirs = getfiledirs();
  ASSERT_NE(dirs, nullptr);
  EXPECT_STREQ(dirs[0], "/nonexistent");
  // "+" stands for the list as it was, so /extra goes in front of the two earlier entries.
  read("filepath /extra:+\n");
  dirs = getfiledirs();
  EXPECT_STREQ(dirs[0], "/extra");
  EXPECT_STREQ(dirs[1], "/nonexistent");
  EXPECT_EQ(dirs[2], sub);
  // The search list belongs to the process and not to the set, so it is put back to "." for the
  // tests that follow.
  read("filepath .\n");
}

// One row per data command whose answer is a message.
struct MsgRow {
  const char* line;
  const char* expect;
};

TEST_F(ReaderTest, DataCommandMessages) {
  // The expected texts are fragments, since many messages start with the file name and line. Rows
  // with newlines carry their own data block: "2 1" in the tstrip row promises 2*1 = 2 vertices,
  // and one arrives before the "}". Limits are met from outside, as with field 29 where 28 is the
  // highest. The rows share one set, so the first, which prints the default pattern, relies on no
  // earlier row having changed it.
  const MsgRow rows[] = {
      {"sdbvars", "sdbvars mcr"},
      {"sdbvars mcq", "sdbvars: pattern must contain only chars from: mMcrogtxyzSn, not mcq"},
      {"sdbvars mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm", "sdbvars: pattern must contain only chars from"},
      {"pb nofile.pb", ": pb: can't find file nofile.pb"},
      {"pb -t -3 x.pb", "pb -t: expected timestepnumber(0-based), not -3"},
      {"sdb nofile.sdb", ": sdb: can't find file nofile.sdb"},
      {"sdb -t -1 x.sdb", "sdb -t: expected timestepnumber(0-based), not -1"},
      {"box a b", "usage: box [-t timestep] AMRboxfile  -or-"},
      {"box 1 2 3 4 5", "\t\t\tor (for animated AMRboxfile) start time 0"},
      {"box 1 2 3 4 5 x", "box: expected xmin ymin zmin  xmax ymax zmax  -or- xmin,xmax"},
      {"boxes nofile.boxes", ": boxes: can't find file nofile.boxes"},
      {"annot", "Usage: annot [-t timestep]  string..."},
      {"annot -t -1 x", "Usage: annot [-t timestep]  string..."},
      {"echo hello   world", "hello world"},
      {"tfm", "Unrecognized datacmd: tfm"},
      {"polyorivar nosuch", "polyorivar: unknown field nosuch"},
      {"texturevar nosuch", "texturevar: unknown field nosuch"},
      {"coord eq 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 x", "coord: expected 16 numbers; what's x"},
      {"altcoord a b", "expected \"coord\" name  ... 16 world-to-coord tfm floats (GL order) ..."},
      {"dataset 9 foo", ": expected ``dataset <indexno> <datasetname>'' with 0<=indexno<=7"},
      {"dataset 1", "Unrecognized datacmd: dataset 1"},
      {"datavar 29 foo",
       "datavar 29 foo: expected ``datavar <indexno> <variablename> [minval maxval]'' with "
       "0<=indexno<=28"},
      {"datatime -1", ": datatime -1: timestep must be >= 0 and below 10000000"},
      {"datatime 99999999999", ": datatime 99999999999: timestep must be >= 0 and below 10000000"},
      {"waveobj", "Usage: waveobj [-time T | -static]"},
      {"waveobj -bogus x.obj", "Usage: waveobj [-time T | -static]"},
      {"waveobj nofile.obj", "waveobj: can't find .obj file nofile.obj"},
      {"object", "Unrecognized datacmd: object"},
      {"read nosuch.dat", ": Can't find include-file nosuch.dat"},
      {"tstrip\n2 1\n0 0 0\n}", "Expected 2*1 = 2 vertices, only got 1"},
      {"tfan\n1 1\n0 0\n}", "Expected 3 numbers per line; what's 0 0"},
      {"size", "Unrecognized datacmd: size"},
      {"frobnicate 1 2 3", "Unrecognized datacmd: frobnicate 1 2 3"},
      {"1 2 3 ellipsoid -r 1,2",
       "ellipsoid -r: expected 1 or 3 comma-separated semimajor axes not 1,2"},
  };
  for (const MsgRow& row : rows) {
    testhost_clear();
    read(std::string(row.line) + "\n");
    EXPECT_TRUE(testhost_saw(row.expect)) << row.line << " -> " << testhost_last();
  }
}

TEST_F(ReaderTest, BinaryAndBoxFilesLoadAtTheirTimesteps) {
  const std::string data = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/";
  // Two files name their step with -t. The others use the current datatime, so stars.sdb lands in
  // step 0 and the second pb file, after "datatime 3", in step 3.
  read("pb -t 1 " + data + "twin_le.pb\nsdb " + data + "stars.sdb\nboxes -t 2 " + data +
       "two.amr\n" + "datatime 3\npb " + data + "twin_be.pb\n");
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 1)), 3);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 2);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 3)), 3);
  // The boxes were given for step 2, yet the count is 4 because the set has gone on to step 3.
  // Steps without boxes hold a null pointer.
  EXPECT_EQ(st->boxtimes, 4);
  ASSERT_NE(st->boxes[2], nullptr);
  EXPECT_EQ(st->boxes[0], nullptr);
}

// Its address is also the private pointer handed to tovka_add_reader, which lets the callback
// check that it gets back what was registered.
int g_plugin_calls = 0;
stuff* g_plugin_target = nullptr;

// Takes only its own keyword, and switches the reader to another set.
int plugin_reader(stuff** stp, int argc, char** argv, char* fname, void* etc) {
  // Returning 0 leaves the line to the reader. The callback stays registered for the other tests
  // in this process, so it must turn down every line but its own.
  if (argc < 1 || strcmp(argv[0], "vcore3-plugin-line") != 0) return 0;
  EXPECT_NE(fname, nullptr);
  EXPECT_EQ(etc, &g_plugin_calls);
  g_plugin_calls++;
  *stp = g_plugin_target;
  // Nonzero marks the line as handled, which keeps it from being reported as unrecognized.
  return 1;
}

TEST_F(ReaderTest, PluginReadersSeeLinesAndMaySwitchTheSet) {
  // Nothing here removes the callback again, so the static flag keeps a repeated run of the test
  // in the same process from registering it twice.
  static bool registered = false;
  if (!registered) tovka_add_reader(plugin_reader, "vcore3 test", &g_plugin_calls);
  registered = true;
  g_plugin_calls = 0;
  g_plugin_target = tovka_scene_create(5);
  // The second line is an ordinary particle, and it must go to the set the callback chose, not the
  // one the read began with.
  read("vcore3-plugin-line 1 2\n7 8 9\n");
  EXPECT_EQ(g_plugin_calls, 1);
  EXPECT_EQ(st, g_plugin_target);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 1);
  EXPECT_TRUE(testhost_lines().empty());
}

TEST_F(ReaderTest, InterpreterLinesAreNotUnrecognized) {
  // The first three lines reach the interpreter through a prefix word and the last three directly.
  // Other messages are allowed; what must not appear is the reader's complaint about an unknown
  // command.
  read("eval help\nfeed help\nhalmek help\ncment 3 1 0 0\ntextcment 1 1 1 1\nboxcment 1 1 1 1\n");
  for (const auto& l : testhost_lines()) EXPECT_EQ(l.find("Unrecognized"), std::string::npos) << l;
}

TEST_F(ReaderTest, BoxesByNumbers) {
  // Three ways to give a box: centre and half-size, min,max pairs per axis, and two corners. The
  // last line is centre 5 with half-size 1, hence 4 to 6. It reuses number 4, so it takes over the
  // first box's slot and three boxes remain.
  read("box -n 4 -l 2 0,0,0 1,2\nbox 0,1 0,2 0,3\nbox 1 1 1 2 2 2\nbox -n 4 5,5,5 1\n");
  ASSERT_NE(st->staticboxes, nullptr);
  AMRbox* b = st->staticboxes;
  EXPECT_EQ(b[0].boxno, 4);
  EXPECT_EQ(b[0].level, 0);  // replaced by the last line's box
  EXPECT_FLOAT_EQ(b[0].p0.x[0], 4);
  EXPECT_FLOAT_EQ(b[0].p1.x[2], 6);
  EXPECT_FLOAT_EQ(b[1].p1.x[2], 3);
  EXPECT_FLOAT_EQ(b[2].p0.x[1], 1);
  // A negative level marks the end of the array.
  EXPECT_LT(b[3].level, 0);
  // The first box was on level 2, which makes three levels, and replacing it does not lower the
  // count.
  EXPECT_EQ(st->boxlevels, 3);
}

TEST_F(ReaderTest, ShippedSampleLoads) {
  // Users run it from the top of the tree, where its search list finds the colour map.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(AMBREL_SOURCE_DIR), 0);
  std::string sample = "data/sample/sample.dat";
  dazure_read(&st, sample.c_str());
  // The working directory is shared by the whole process, so it is restored before the checks
  // begin, where a failed assertion could leave the test early.
  ASSERT_EQ(chdir(cwd), 0);
  for (const auto& l : testhost_lines()) {
    EXPECT_EQ(l.find("Unrecognized"), std::string::npos) << l;
    EXPECT_EQ(l.find("can't"), std::string::npos) << l;
  }
  EXPECT_EQ(tovka_idof(st), 1);
  EXPECT_STREQ(tovka_get_alias(st), "galaxy");
  EXPECT_EQ(st->ntimes, 2);
  for (int t = 0; t < 2; t++) {
    EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, t)), 6000) << t;
    ASSERT_NE(st->annot[0][t], nullptr);
    // A label is a batch whose text pointer is set. It is missing from dazure_count but does add
    // to the field statistics below.
    int labels = 0;
    for (specklist* sl = dazure_timedazure(st, 0, t); sl != nullptr; sl = sl->next)
      labels += sl->text != nullptr;
    EXPECT_EQ(labels, 2);
  }
  const char* names[] = {"mass", "temperature", "age", "metallicity", "speed"};
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(st->vdesc[0][i].name, names[i]);
    EXPECT_EQ(st->vdesc[0][i].nsamples, 12004) << i;  // 12000 stars and the four labels
  }
  EXPECT_EQ(st->boxtimes, 2);
  EXPECT_EQ(st->boxlevels, 2);
  ASSERT_NE(st->staticmeshes, nullptr);
  EXPECT_EQ(st->staticmeshes->nfaces, 5);
  // Restores the process-wide search list for the tests that follow.
  read("filepath .\n");
}

// tovka_scannum reads the common decimal forms itself and leaves the rest to std::from_chars:
// on every string it must end where std::from_chars ends and give the same double, bit for
// bit, NUL-terminated and bounded alike (a bound inside a number cuts it there). Hex, a "+"
// and out-of-range values take other paths and are not drawn here.
TEST(ScanNum, ReadsDecimalsExactlyAsTheLibraryDoes) {
  // Chosen around the places where a fast path can go wrong. 1e22 is the largest power of ten a
  // double holds exactly, and 1e23 is not exact. 9007199254740993 is 2^53 + 1, which no double can
  // represent. Others have too many digits for 64 bits, lie at the ends of the double range, or
  // break off in the exponent, where "1e+" must end after the 1.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.0e5",
                                    "7",
                                    "1.5",
                                    "-633.1304",
                                    "193.700317",
                                    "1e22",
                                    "1e23",
                                    "1e-22",
                                    "1e-23",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "-9007199254740993e-5",
                                    "123456789012345678e-22",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.0000000000000000000001",
                                    "00000000000000000000001",
                                    "4.9e-324",
                                    "2.2250738585072014e-308",
                                    "1.7976931348623157e308",
                                    "1e",
                                    "1e+",
                                    "1e-",
                                    "1.",
                                    ".5",
                                    "-.5",
                                    ".",
                                    "-",
                                    "e5",
                                    "1.5.3",
                                    "1e5x",
                                    "1.5junk",
                                    "1E+05",
                                    "1e-00005",
                                    "1e000005",
                                    "1e99999",
                                    "1e100000",
                                    "2.5e-3 x",
                                    "inf",
                                    "-infinity",
                                    "nan",
                                    "NaN(1)",
                                    "0.1",
                                    "0.3",
                                    "3.0000000000000004",
                                    "0.30000000000000004",
                                    "1.0000000000000002",
                                    "4503599627370497.5",
                                    "8.589973e9",
                                    "1448997445238699",
                                    "9.4e-15",
                                    "1e-5 junk",
                                    "99999999999999999999999e-3"};
  // The fixed seed gives the same draws on every run, so a failure can be repeated.
  std::mt19937_64 rng(61);
  // Large enough for the longest case: below 1e29 with %f and 20 decimals there are 29 digits, a
  // point, a sign and 20 more digits, 51 characters and the NUL.
  char buf[64];
  const char* const formats[] = {"%.*f", "%.*e", "%.*g", "%.*E"};
  for (int i = 0; i < 20000; i++) {
    double mag = std::pow(10.0, (double)(int)(rng() % 60) - 30);
    // The shift leaves 53 random bits, a full double mantissa, and ldexp brings them into 0 to 1
    // without rounding. The magnitude then runs from 1e-30 to 1e29.
    double v = std::ldexp((double)(rng() >> 11), -53) * mag * (rng() % 2 ? 1 : -1);
    int prec = (int)(rng() % 21);
    snprintf(buf, sizeof buf, formats[rng() % 4], prec, v);
    texts.push_back(buf);
  }
  const char alphabet[] = "0123456789.eE-+";
  for (int i = 0; i < 20000; i++) {
    std::string t;
    // Odd rounds draw from all 15 characters and give mostly malformed numbers; even rounds draw
    // from the first 10, giving plain digit strings of up to 24 digits.
    for (int n = 1 + (int)(rng() % 24); n > 0; n--) t += alphabet[rng() % (i % 2 ? 15 : 10)];
    if (t[0] == '+') t[0] = '1';
    texts.push_back(t);
  }
  // Checks the first len characters of text. The NUL-terminated form can be compared only when len
  // covers the whole text, since it would read on past a shorter bound.
  auto same = [](const std::string& text, size_t len) {
    const char* s = text.c_str();
    // Both start at the same odd value, so a result that was never written shows up as a
    // difference.
    double want = -7, got = -7;
    auto r = std::from_chars(s, s + len, want, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) return;
    const char* e = len == text.size() ? tovka_scannum(s, nullptr, &got) : nullptr;
    const char* b = tovka_scannum(s, s + len, &got);
    // Where the library finds no number, tovka_scannum must return null, including for the empty
    // range that halving a one-character text produces.
    if (r.ec != std::errc()) {
      EXPECT_EQ(b, nullptr) << text.substr(0, len);
      if (len == text.size()) {
        EXPECT_EQ(e, nullptr) << text;
      }
      return;
    }
    EXPECT_EQ(b, r.ptr) << text.substr(0, len);
    // Comparing bytes tells -0 from 0 and lets a NaN match itself, neither of which == would do.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text.substr(0, len) << ": " << got;
    if (len == text.size()) {
      // The bounded call has already overwritten got, so the NUL-terminated result is read again
      // into a variable of its own.
      double nul = -7;
      EXPECT_EQ(tovka_scannum(s, nullptr, &nul), r.ptr) << text;
      EXPECT_EQ(std::memcmp(&nul, &want, sizeof nul), 0) << text;
    }
  };
  for (const std::string& t : texts) {
    same(t, t.size());
    // Half the length puts the bound inside the text: "-633.1304" has nine characters, so four are
    // read and the result must be -633.
    same(t, t.size() / 2);
  }
}

// getfloat: operand forms and operators on old = 10.
struct FloatRow {
  const char* text;
  double want;
};

TEST(GetFloat, Table) {
  // A lone minus is a sign, so "-3" is -3, while "--2" subtracts -2 from 10 and gives 12. A plus
  // always adds. Dividing by zero gives 0, trailing junk is ignored, and text with no operand
  // returns the old value.
  const FloatRow rows[] = {
      {"--2", 12}, {"-=2", 8},    {"*=3", 30},      {"*3", 30},   {"+2", 12}, {"+=2", 12},
      {"/4", 2.5}, {"/0", 0},     {"=7", 7},        {"7", 7},     {"x5", 5},  {"0x10", 16},
      {"-3", -3},  {"1.5e1", 15}, {"2.5junk", 2.5}, {"junk", 10}, {"*", 10},  {"", 10},
  };
  for (const FloatRow& r : rows) EXPECT_DOUBLE_EQ(getfloat(r.text, 10), r.want) << r.text;
  EXPECT_DOUBLE_EQ(getfloat(nullptr, 10), 10);
  EXPECT_TRUE(std::isinf(getfloat("inf", 10)));
  EXPECT_TRUE(std::isnan(getfloat("nan", 10)));
}

TEST(GetFloat, IgnoresTheHostLocale) {
  // A locale with a decimal comma must not change how "1.5" reads.
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // Copied because setlocale may reuse the storage behind its result on the next call.
  std::string saved = old != nullptr ? old : "C";
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no decimal-comma locale installed";
  }
  // A conversion that followed the locale would stop at the point and return 1. The next line
  // covers hex input, where 0x1p1 is 1 times 2.
  EXPECT_DOUBLE_EQ(getfloat("1.5", 0), 1.5);
  EXPECT_DOUBLE_EQ(getfloat("0x1p1", 0), 2);
  // The locale is process-wide. The checks above are EXPECTs, so this line is reached even when
  // they fail.
  setlocale(LC_NUMERIC, saved.c_str());
}

TEST(GetFloats, StopsAtTheFirstNonNumber) {
  char a[] = "1.5x", b[] = "-2", c[] = "abc", d[] = "4";
  char* argv[] = {a, b, c, d, nullptr};
  float out[4] = {};
  // "1.5x" counts as a number because it starts with one; "abc" ends the scan, so the valid "4"
  // after it is not reached.
  EXPECT_EQ(getfloats(out, 4, 0, 4, argv), 2);
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  EXPECT_FLOAT_EQ(out[1], -2);
  // The count is also bounded by the room in the output, here 1, and in the next call by the one
  // argument left from index 3.
  EXPECT_EQ(getfloats(out, 1, 0, 4, argv), 1);
  EXPECT_EQ(getfloats(out, 4, 3, 4, argv), 1);
}

struct BoolRow {
  const char* text;
  int old;
  int want;
};

TEST(GetBool, Table) {
  // Words are matched without regard to case. Numbers follow the C prefixes, so "010" is octal 8,
  // and any value is kept, not reduced to 0 or 1. Unknown or empty text returns the old value.
  const BoolRow rows[] = {
      {"on", 0, 1},   {"OFF", 1, 0},   {"toggle", 0, 1}, {"Toggle", 1, 0},
      {"all", 0, -1}, {"7", 0, 7},     {"0x10", 0, 16},  {"010", 0, 8},
      {"-2", 0, -2},  {"maybe", 5, 5}, {"", 3, 3},
  };
  for (const BoolRow& r : rows) EXPECT_EQ(getbool(r.text, r.old), r.want) << r.text;
  EXPECT_EQ(getbool(nullptr, 4), 4);
}

// result is the return value: 1 for a field, -1 for a constant colouring, 0 for no match. want is
// the index stored, or the untouched -7 when there is no match.
struct VarRow {
  const char* name;
  int result;
  int want;
};

TEST(SetByVariable, ExactPrefixNumbersAndConst) {
  stuff* st = dazure_init(0, nullptr);
  ASSERT_NE(st, nullptr);
  strcpy(st->vdesc[0][1].name, "mass");
  strcpy(st->vdesc[0][2].name, "massive");
  strcpy(st->vdesc[0][4].name, "Lum");
  // An exact name wins, so "mass" is 1. Failing that, case is ignored and prefixes count, with the
  // later field winning: "MASS" and "mas" both give 2. A number may be followed by a parenthesised
  // name but not by other text, and 29 is the highest accepted.
  const VarRow rows[] = {
      {"mass", 1, 1},       {"MASS", 1, 2},    {"mas", 1, 2}, {"lum", 1, 4},     {"3(mass)", 1, 3},
      {"0x1c", 1, 28},      {"29", 1, 29},     {"30", 0, -7}, {"const", -1, 29}, {"RGB", -1, 29},
      {"constant", -1, 29}, {"nosuch", 0, -7}, {"", 0, -7},   {"3x", 0, -7},
  };
  for (const VarRow& r : rows) {
    int out = -7;
    EXPECT_EQ(dazure_set_byvariable(st, r.name, &out), r.result) << r.name;
    EXPECT_EQ(out, r.want) << r.name;
  }
  int out = -7;
  EXPECT_EQ(dazure_set_byvariable(st, nullptr, &out), 0);
  // This set was made directly, outside the fixture and its scene reset, so the test frees it
  // itself.
  testhost_freeset(st);
}

}  // namespace
