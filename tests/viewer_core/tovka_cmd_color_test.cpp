// Colour, data-variable and data-report commands: variable choice and ranges,
// colour maps and their entries, datasets, rescaling, bounds, the raw dump
// read back column by column, and the histogram's buckets.
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tovka_cmd_fixture.h"

namespace {

// Every test here starts from the ten particles of load_ten, so each expected number can be worked
// out by hand: mass runs 1 to 10 with mean 55 / 10 = 5.5, and temp is 100 times that, 100 to 1000
// with mean 550.
class ColorCmd : public CmdFixture {
 protected:
  // The base SetUp has to run first, because load_ten writes its data file into dir and reads it
  // into st.
  void SetUp() override {
    CmdFixture::SetUp();
    load_ten();
  }
  // The text is an entry count followed by one RGB triple per line, so entries 0, 1 and 2 are red,
  // green and blue. The path is returned even if the file could not be written.
  std::string cmapfile() const { return write("rgb.cmap", "3\n1 0 0\n0 1 0\n0 0 1\n"); }
};

TEST_F(ColorCmd, ColorRanges) {
  struct Case {
    const char* line;
    const char* reply;
    int call;
  } cases[] = {
      {"color mass", "coloring-by 0(mass) 1.. 10 mean 5.5]", 1},
      {"color mass 2 5", "coloring-by 0(mass) 2.. 5 (data 1..10 mean 5.5)", 0},
      {"color mass -", "coloring-by 0(mass) 1.. 10 mean 5.5]", 1},
      // Only the minimum is given; the maximum is what it was.
      {"color temp 200", "coloring-by 1(temp) 200.. 0 (data 100..1000 mean 550)", 0},
      {"color temp all", "coloring-by 1(temp) 100.. 1000 mean 550]", 1},
      {"color const 1 0.5 0", "coloring-by rgb 1.000 0.500 0.000", 0},
  };
  // The rows share one set and their order matters. "color temp 200" reports a maximum of 0
  // because nothing has given temp a range yet, and "all" then takes 100..1000 from the data. The
  // call flag is 1 while the range follows the data and 0 once a number is typed. Each command,
  // constant colour included, must raise colorseq by exactly one.
  for (const Case& c : cases) {
    int seq = st->colorseq;
    EXPECT_EQ(run(tovka_cmd_color, c.line), 1);
    EXPECT_EQ(last(), c.reply) << c.line;
    EXPECT_EQ(st->vdesc[0][st->coloredby].call, c.call) << c.line;
    EXPECT_EQ(st->colorseq, seq + 1) << c.line;
  }
  EXPECT_EQ(st->coloredby, CONSTVAL);

  // A variable the set doesn't have changes nothing and says which ones it has.
  struct Unknown {
    tovka_cmdfunc cmd;
    const char* line;
    int* by;
    int* seq;
    const char* reply;
  } unknown[] = {
      {tovka_cmd_color, "color nosuch", &st->coloredby, &st->colorseq,
       "color nosuch: no such variable (this set's variables: 0 mass, 1 temp); colouring "
       "unchanged"},
      {tovka_cmd_lum, "lum 99", &st->sizedby, &st->sizeseq,
       "lum 99: no such variable (this set's variables: 0 mass, 1 temp); brightness unchanged"},
      {tovka_cmd_polylum, "polylum nosuch", &st->polysizevar, &st->sizeseq,
       "polylum nosuch: no such variable (this set's variables: 0 mass, 1 temp); polygon sizing "
       "unchanged"},
  };
  // Each selector is first set to 1, a valid index, so that a handler which reset it to 0 or to
  // some "none" value would be caught. The sequence counter is compared too, since a refused
  // command must not announce a change.
  for (const Unknown& u : unknown) {
    *u.by = 1;
    int seq = *u.seq;
    EXPECT_EQ(run(u.cmd, u.line), 1);
    EXPECT_TRUE(testhost_saw(u.reply)) << u.line << ": " << last();
    EXPECT_EQ(*u.by, 1) << u.line;
    EXPECT_EQ(*u.seq, seq) << u.line;
  }
  // The loop left variable 1 selected, so this puts back the constant colouring that the table of
  // good commands ended with.
  st->coloredby = CONSTVAL;

  // In exact mode the data value itself is the colour index, with offset 0 here, so the reply
  // names the map's index range, 0 to ncmap - 1, in place of a minimum and maximum.
  run(tovka_cmd_color, "color mass exact");
  EXPECT_EQ(last(), "coloring-by 0(mass) exactly (cindex=data+0; data 1..10, cmap 0.." +
                        std::to_string(st->ncmap - 1) + ")");
  // One line both switches exact mode off and sets a new range, so the words after the option are
  // still read as minimum and maximum.
  run(tovka_cmd_color, "color mass -exact 1 5");
  EXPECT_EQ(st->vdesc[0][0].cexact, 0);
  EXPECT_EQ(last(), "coloring-by 0(mass) 1.. 5 (data 1..10 mean 5.5)");

  int seq = st->colorseq;
  run(tovka_cmd_color, "color");  // a bare report bumps nothing
  EXPECT_EQ(st->colorseq, seq);
}

TEST_F(ColorCmd, LumRanges) {
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"lum mass 2 8", "lum-by 0(mass) 2 8 [1..10 mean 5.5 over 10]"},
      {"lum mass all", "lum-by 0(mass) all [1..10 mean 5.5 over 10]"},
      {"lum mass abs 3", "lum-by 0(mass) all abs 3 [1..10 mean 5.5 over 10]"},
      {"lum mass lin 4 [ignored 7]", "lum-by 0(mass) all [1..10 mean 5.5 over 10]"},
      {"lum const 0.5", "lum-by constant 0.5"},
  };
  // "[ignored 7]" reaches the handler as two words, and neither may become a range limit: the
  // reply still says "all".
  for (const Case& c : cases) {
    run(tovka_cmd_lum, c.line);
    EXPECT_EQ(last(), c.reply) << c.line;
  }
  // The "lin" reply does not print its base, so the stored 4 can only be seen in the field. The
  // later "lum const" row must leave it alone.
  EXPECT_EQ(st->vdesc[0][0].lop, L_LIN);
  EXPECT_EQ(st->vdesc[0][0].lbase, 4);
  // The surplus word draws a complaint, but the range before it is still applied, so two lines
  // come out.
  run(tovka_cmd_lum, "lum mass 2 8 9");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0], "What's \"9\" in command \"lum mass 2 8 9\"?");
  EXPECT_EQ(out()[1], "lum-by 0(mass) 2 8 [1..10 mean 5.5 over 10]");

  // The slum reply quotes the dataset's name, so a known one is put in place first.
  st->dataname[0][0] = 'g';
  st->dataname[0][1] = '\0';
  // A plain number replaces the size factor and "*2" multiplies the current one, so 3 becomes 6 in
  // the next command. That makes the order of the two calls part of the test.
  run(tovka_cmd_slum, "slum 3 temp");
  EXPECT_EQ(last(), "slum 3 (var 1 temp dataset g (0))");
  run(tovka_cmd_slum, "slum *2 temp 9");  // a dataset outside 0..7 is 0
  EXPECT_EQ(last(), "slum 6 (var 1 temp dataset g (0))");
}

TEST_F(ColorCmd, DatavarListsNamedVariables) {
  // Brightness and colour are put on different variables so that the [lum] and [color] tags must
  // land on separate lines.
  st->sizedby = 0;
  st->coloredby = 1;
  run(tovka_cmd_datavar, "datavar");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0], "datavar 0 mass  1.. 10 mean 5.5[lum]");
  EXPECT_EQ(out()[1], "datavar 1 temp  100.. 1000 mean 550[color]");
  // Variable 5 has no name, so the bare listing skips it, yet asking for it by number still prints
  // a line with an empty name and zero range.
  run(tovka_cmd_datavar, "dv 5");
  EXPECT_EQ(last(), "datavar 5 \"\"  0.. 0 mean 0");
}

TEST_F(ColorCmd, ColourMapsAndEntries) {
  std::string file = cmapfile();
  // Cutting the five characters of ".cmap" leaves a name that does not exist as typed, which
  // forces the handler to try the suffix.
  std::string stem = file.substr(0, file.size() - 5);
  int seq = st->colorseq;
  run(tovka_cmd_cmap, ("cmap " + stem).c_str());  // found with ".cmap" added
  EXPECT_TRUE(out().empty());
  EXPECT_EQ(st->ncmap, 3);
  EXPECT_EQ(st->colorseq, seq + 1);

  run(tovka_cmd_cmap, "cmap");
  EXPECT_EQ(last(), "Usage: cmap <ascii-file-of-RGB-triples>");
  // One handler serves all the map commands and picks the table to fill from the command word, so
  // each call checks a different count.
  run(tovka_cmd_cmap, ("boxcmap " + file).c_str());
  EXPECT_EQ(st->boxncmap, 3);
  run(tovka_cmd_cmap, ("chromacmap " + file).c_str());
  EXPECT_EQ(st->nchromacm, 3);
  run(tovka_cmd_cmap, "textcmap /no/such/map");
  EXPECT_EQ(last(), "textcmap: can't find \"/no/such/map\" nor ....cmap");

  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"cment 0", "cment 0  1.000 0.000 0.000  (of cmap 0..2"},
      {"cment 3", "cment: 3 out of range (must be 0..2)"},
      {"cment -1", "cment: -1 out of range (must be 0..2)"},
      {"cment 1 0 0 1", "cment 1  0.000 0.000 1.000  (of cmap 0..2"},
      {"boxcment 2", "boxcment 2  0.000 0.000 1.000  (of cmap 0..2"},
      {"cment ?", " (no blanks around commas for color ranges)"},
  };
  // With three entries the valid indices are 0..2, which makes 3 the first bad one. "cment 1 0 0
  // 1" turns entry 1 from green to blue, while "boxcment 2" reads the separate box map, still as
  // loaded from the file.
  for (const Case& c : cases) {
    run(tovka_cmd_cment, c.line);
    EXPECT_EQ(last(), c.reply) << c.line;
  }

  // The size of the text map is not fixed by this test, so the first invalid index is taken from
  // the set: the count itself.
  run(tovka_cmd_cment, ("textcm " + std::to_string(st->textncmap)).c_str());
  EXPECT_EQ(last(), "cment: " + std::to_string(st->textncmap) + " out of range (must be 0.." +
                        std::to_string(st->textncmap - 1) + ")");

  // With -v the map belongs to the named variable only, here index 1. An unknown name returns -1.
  EXPECT_EQ(run(tovka_cmd_vcmap, ("vcmap -v temp " + file).c_str()), 1);
  EXPECT_EQ(st->vdesc[0][1].vncmap, 3);
  EXPECT_EQ(run(tovka_cmd_vcmap, ("vcmap -v nosuch " + file).c_str()), -1);
  EXPECT_EQ(last(), "vcmap -v nosuch: unknown colorby-variable");
  run(tovka_cmd_vcmap, "vcmap");
  EXPECT_EQ(last(), "Usage: vcmap [-v varname] <ascii-file-of-RGB-triples>");
  // Without -v the map goes to the variable that colours the set. The constant pseudo-variable
  // cannot own one, so the command fails and quotes its index, 29.
  st->coloredby = CONSTVAL;
  EXPECT_EQ(run(tovka_cmd_vcmap, ("vcmap " + file).c_str()), -1);
  EXPECT_EQ(last(), "vcmap: bad colorby-variable 29");
}

TEST_F(ColorCmd, Datasets) {
  snprintf(st->dataname[0], DATANAMELEN, "stars");
  snprintf(st->dataname[1], DATANAMELEN, "Gas");
  st->ndata = 2;
  struct Case {
    const char* line;
    int curdata;
    const char* reply;
  } cases[] = {
      {"seedata 1", 1, "showing dataset 1 (Gas)"},
      {"seedata ST", 0, "showing dataset 0 (stars)"},
      {"seedata g", 1, "showing dataset 1 (Gas)"},
      {"seedata 5", 1, "showing dataset 1 (Gas)"},
      {"seedata gassy", 1, "showing dataset 1 (Gas)"},
  };
  // Names match by prefix whatever their case: "ST" finds "stars" and "g" finds "Gas". The "ST"
  // row moves away from dataset 1 so that "g" has to move back, and index 5, beyond the two
  // datasets, leaves 1 showing.
  for (const Case& c : cases) {
    run(tovka_cmd_seedata, c.line);
    EXPECT_EQ(st->curdata, c.curdata) << c.line;
    EXPECT_EQ(last(), c.reply) << c.line;
  }
  run(tovka_cmd_seedata, "seedata dust");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0],
            "Never heard of dataset \"dust\"; we have these 2: \"stars\"(0)  \"Gas\"(1) ");
}

TEST_F(ColorCmd, DatascaleIsRelativeToTheRecordedScale) {
  EXPECT_EQ(run(tovka_cmd_datascale, "datascale"), 0);
  run(tovka_cmd_datascale, "datascale 2");
  // Asking for 2 twice must give a total scale of 2, not 4. The x range 1..10 becomes 2..20, so
  // the midpoint is (2 + 20) / 2 = 11, the half-width (20 - 2) / 2 = 9 and the mean 2 * 5.5 = 11.
  run(tovka_cmd_datascale, "datascale 2");
  run(tovka_cmd_bound, "bound");
  ASSERT_EQ(out().size(), 3u);
  EXPECT_EQ(out()[0], "10 dazure in range 2 0 0 .. 20 0 0 (object)");
  EXPECT_EQ(out()[1], "midbbox 11 0 0  boxradius 9 0 0 (object)");
  EXPECT_EQ(out()[2], "mean 11 0 0 (object)");
  run(tovka_cmd_datascale, "datascale 1");
  run(tovka_cmd_bound, "bound world");
  EXPECT_EQ(out()[0], "10 dazure in range 1 0 0 .. 10 0 0 (world)");

  // A batch with no recorded scale is taken as unscaled rather than divided by zero.
  st->sl->scaledby = 0;
  // The previous command put the positions back to 1..10, so a scale of 3 on top of them gives
  // 3..30.
  run(tovka_cmd_datascale, "datascale 3");
  run(tovka_cmd_bound, "bound");
  EXPECT_EQ(out()[0], "10 dazure in range 3 0 0 .. 30 0 0 (object)");

  st->sl = nullptr;
  run(tovka_cmd_bound, "bound");
  EXPECT_EQ(last(), "No dazure loaded yet");
}

TEST_F(ColorCmd, RawdumpReadsBack) {
  std::string file = path("dump.txt");
  // The -a option adds the position, colour and size columns ahead of the data variables.
  run(tovka_cmd_rawdump, ("rawdump -a " + file).c_str());
  EXPECT_EQ(last(), "Wrote 10 particles (2 fields each) to " + file);
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("# from dataset 0 \"", 0), 0u) << line;
  std::getline(in, line);
  EXPECT_EQ(line, "x y z\txRGB\tSize\tmass\ttemp\t");
  int n = 0;
  // Particle n has x = n, mass = n and temp = 100 n, so the row number alone predicts the row, and
  // a swapped column or a lost particle shows up at once.
  while (std::getline(in, line)) {
    n++;
    std::istringstream cols(line);
    std::string xyz, rgb, size, mass, temp;
    // This has to be an ASSERT: std::stod throws on an empty string, so a short row must end the
    // test before the conversions below.
    ASSERT_TRUE(std::getline(cols, xyz, '\t') && std::getline(cols, rgb, '\t') &&
                std::getline(cols, size, '\t') && std::getline(cols, mass, '\t') &&
                std::getline(cols, temp, '\t'))
        << line;
    EXPECT_EQ(xyz, std::to_string(n) + " 0 0");
    EXPECT_EQ(rgb.size(), 6u);
    EXPECT_EQ(std::stod(mass), n);
    EXPECT_EQ(std::stod(temp), 100 * n);
  }
  // Without this count, a dump with no particle rows would skip the loop and pass.
  EXPECT_EQ(n, 10);

  run(tovka_cmd_rawdump, "rawdump");
  EXPECT_EQ(last(), ": can't create");
  run(tovka_cmd_rawdump, ("rawdump " + dir + "/no/such/dir").c_str());
  EXPECT_EQ(last(), dir + "/no/such/dir: can't create");
}

TEST_F(ColorCmd, RawdumpOfShortRecordsWritesNan) {
  // These records have room for one value, while the set still names two variables from load_ten.
  // The dump must write nan for temp and not read beyond the record.
  specklist* sl = dazure_newbatch(2, SMALLSPECKLEN(1));
  ASSERT_NE(sl, nullptr);
  // Short records are smaller than the full struct, so NthS steps by bytesperspeck where plain
  // indexing would land in the wrong place.
  for (int i = 0; i < 2; i++) NthS(sl->dazure, i, sl->bytesperspeck)->val[0] = 7;
  dazure_cleardazure(st, 0, 0);
  dazure_insertdazure(st, 0, 0, sl);
  st->sl = sl;
  std::string file = path("short.txt");
  run(tovka_cmd_rawdump, ("rawdump " + file).c_str());
  EXPECT_EQ(last(), "Wrote 2 particles (2 fields each) to " + file);
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line, "mass\ttemp\t");
  std::getline(in, line);
  EXPECT_EQ(line, "7\tnan");
}

class HistCmd : public ColorCmd {};

TEST_F(HistCmd, Buckets) {
  run(tovka_cmd_hist, "hist mass");
  // Three heading lines, the default 11 buckets and one closing line for values above the maximum
  // make 15 lines.
  ASSERT_EQ(out().size(), 3u + 11u + 1u);
  EXPECT_EQ(out()[0], "hist -n 11 0(mass) 1 10 => ");
  EXPECT_EQ(out()[1], "Total 10, 0 < min, 0 > max, 0 undefined, 0 clipped, 0 threshed");
  EXPECT_EQ(out()[2], "0\t< 1");
  // scale 10/9: mass k lands in (k - 1) * 10 / 9 truncated; bucket 9 stays empty.
  const int want[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  // Two characters are enough to check a one-digit count and the tab after it. Mass 9 gives 80 / 9
  // = 8.9, bucket 8, and mass 10 gives 90 / 9 = 10, the last bucket.
  for (int j = 0; j < 11; j++) EXPECT_EQ(out()[3 + j].substr(0, 2), std::to_string(want[j]) + "\t");
  // Buckets are 9 / 10 = 0.9 wide, so bucket 9 starts at 1 + 9 * 0.9 = 9.1.
  EXPECT_EQ(out()[3 + 9], "0\t>= 9.1");
  EXPECT_EQ(out()[14], "0\t> 10");

  run(tovka_cmd_hist, "hist -n 20 mass");
  EXPECT_EQ(out().size(), 3u + 20u + 1u);
  EXPECT_EQ(out()[0], "hist -n 20 0(mass) 1 10 => ");

  // The count may be joined to its option. Masses 1 and 2 lie below 3, and 7 to 10 lie above 6,
  // while the limits themselves count as inside.
  run(tovka_cmd_hist, "hist -n5 mass 3 6");
  EXPECT_EQ(out()[1], "Total 10, 2 < min, 4 > max, 0 undefined, 0 clipped, 0 threshed");

  run(tovka_cmd_hist, "hist -l mass 1 100");
  EXPECT_EQ(out()[0], "hist -n 11 -l 0(mass) 1 100 => ");
}

TEST_F(HistCmd, OptionsAndErrors) {
  // Zero has no logarithm, so the option is dropped with a message and a linear histogram is still
  // printed, its heading without -l.
  run(tovka_cmd_hist, "hist -l mass 0 5");
  EXPECT_EQ(out()[0], "hist: can't take logs (-l) if range includes zero!");
  EXPECT_EQ(out()[1], "hist -n 11 0(mass) 0 5 => ");

  EXPECT_EQ(run(tovka_cmd_hist, "hist -n 0 mass"), -1);
  EXPECT_EQ(last(), "hist -n 0: Incredible number of histogram buckets");
  EXPECT_EQ(run(tovka_cmd_hist, "hist -n 20001 mass"), -1);

  EXPECT_EQ(run(tovka_cmd_hist, "hist"), 1);
  EXPECT_EQ(last(),
            "Usage: hist [-t|+t(threshed)] [-c|+c(clipped)] [-n nbuckets] [-l(logscale)]  datavar "
            "[min max]");
  run(tovka_cmd_hist, "hist nosuch");
  EXPECT_EQ(last(), "hist nosuch: expected name/index of data variable");

  // The constant pseudo-variable lives in no record.
  run(tovka_cmd_hist, "hist const");
  EXPECT_EQ(out()[1], "Total 10, 0 < min, 0 > max, 10 undefined, 0 clipped, 0 threshed");

  // Clipping by the clip box, and particles the "see" test hides.
  st->clipbox.p0 = Point{{0, -1, -1}};
  st->clipbox.p1 = Point{{5.5, 1, 1}};
  st->seesel = SelOp{1u, 1u, SEL_USE};  // shows only selection 1
  st->sl->sel[0] = 1u;
  // The box keeps x up to 5.5, so masses 6 to 10 are clipped. Of the five left only mass 1 carries
  // selection 1, which leaves four threshed. Each particle is counted once, with clipping tested
  // first: 5 + 4 + 1 = 10.
  run(tovka_cmd_hist, "hist -t -c mass");
  EXPECT_EQ(out()[0], "hist -n 11 -c -t 0(mass) 1 10 => ");
  EXPECT_EQ(out()[1], "Total 10, 0 < min, 0 > max, 0 undefined, 5 clipped, 4 threshed");

  // A NaN value has no bucket: it counts as undefined.
  st->clipbox.level = 0;
  selinit(&st->seesel);
  // Record 4 is the particle with mass 5.
  NthS(st->sl->dazure, 4, st->sl->bytesperspeck)->val[0] = NAN;
  run(tovka_cmd_hist, "hist +c mass");
  EXPECT_EQ(out()[1], "Total 10, 0 < min, 0 > max, 1 undefined, 0 clipped, 0 threshed");

  st->sl = nullptr;
  run(tovka_cmd_hist, "hist mass");
  EXPECT_EQ(last(), "No dazure loaded yet");
}

}  // namespace
