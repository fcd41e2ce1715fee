// Display commands: the settings each stores on the set and the reply it
// prints, including the malformed forms that must leave settings alone.
#include <gtest/gtest.h>

#include <string>

#include "tovka_cmd_fixture.h"

namespace {

using DisplayCmd = CmdFixture;

// The handler is named next to the line because several lines use an alias, such as "poly", "tx"
// or "lsize", from which it could not be told.
struct Reply {
  tovka_cmdfunc f;
  const char* line;
  const char* reply;
};

TEST_F(DisplayCmd, SettingsAndReplies) {
  // The "every" replies quote the particle count, so the set needs its ten particles.
  load_ten();
  const Reply cases[] = {
      {tovka_cmd_depthsort, "depthsort on", "depthsort on"},
      {tovka_cmd_every, "every 0", "display every 1th particle (of 10)"},
      {tovka_cmd_every, "every 4", "display every 4th particle (of 10)"},
      {tovka_cmd_every, "every x", "display every 4th particle (of 10)"},
      {tovka_cmd_everycomp, "everycomp 0",
       "everycomp 0 (don't compensate for \"every\" subsampling)"},
      {tovka_cmd_chromaparams, "chromaparams 3 30",
       "chromaparams 3 30 # (chromadepth Z-start and Z-range for Chromatek display; chromadepth "
       "off)"},
      {tovka_cmd_chromadepth, "chromadepth on 4",
       "chromadepth on # Chromatek chromostereo display; chromaparams 4 30"},
      {tovka_cmd_boxlabels, "boxlabels", "boxlabels on"},
      {tovka_cmd_boxlabels, "boxlabels", "boxlabels off"},
      {tovka_cmd_boxaxes, "boxaxes on", "boxaxes on"},
      {tovka_cmd_goboxscale, "goboxscale 3",
       "goboxscale 3  (\"gobox\" sets scale to 3 * box diagonal; 0 => leave scale intact)"},
      {tovka_cmd_gobox, "gobox",
       "Usage: gobox <boxnumber> -- sets POI and jumps to view that AMR box"},
      {tovka_cmd_gobox, "gobox all",
       "Usage: gobox <boxnumber> -- sets POI and jumps to view that AMR box"},
      {tovka_cmd_psize, "psize *4", "pointsize 4 pixels (times scale-lum value)"},
      {tovka_cmd_polysize, "polysize 3 area", "polysize 3 area"},
      {tovka_cmd_polysize, "polysize 2 radius", "polysize 2"},
      {tovka_cmd_polylum, "polylum pointsize", "polylumvar point-size"},
      {tovka_cmd_polylum, "polylum temp 5 area", "polylumvar 1(temp) area"},
      {tovka_cmd_polylum, "polylum const", "polylumvar point-size area"},  // "c" is no mode
      {tovka_cmd_polymin, "polymin 1 50", "polyminpixels 1 50 (minpixels maxpixels)"},
      {tovka_cmd_labelmin, "labelmin 4", "labelminpixels 4"},
      {tovka_cmd_labelsize, "lsize 0.5", "labelsize 0.5"},
      {tovka_cmd_points, "points", "points off"},
      {tovka_cmd_points, "points on", "points on"},
      {tovka_cmd_polygons, "poly", "polygons on"},
      {tovka_cmd_texture, "textures off", "textures off"},
      {tovka_cmd_texture, "tx", "textures on"},
      {tovka_cmd_txscale, "txscale 0.25", "txscale 0.250"},
      {tovka_cmd_polyorivar, "polyorivar 3", "polyorivar 3 : polygon orientations from var 3..8"},
      {tovka_cmd_polyorivar, "polyorivar off", "polyorivar 0 : polygon orientations from var 0..5"},
      {tovka_cmd_polyorivar, "polyorivar x",
       "polyorivar -1 : polygon orientations parallel to screen"},
      {tovka_cmd_texturevar, "texturevar 2", "texturevar 2"},
      {tovka_cmd_ellipsoids, "ellipsoids", "ellipsoids off"},
      {tovka_cmd_meshes, "meshes off", "meshes off"},
      {tovka_cmd_mullions, "mullions 0.1", "mullions 0.1"},
      {tovka_cmd_labels, "labels", "labels off"},
      {tovka_cmd_laxes, "laxes off", "laxes off  (axes on each label)"},
      {tovka_cmd_polysides, "polysides 6", "polysides 6 (polygons drawn with 6 sides)"},
      {tovka_cmd_gamma, "gamma 1.5", "gamma 1.5"},
      {tovka_cmd_gamma, "gamma x", "gamma 1.5"},
      {tovka_cmd_alpha, "alpha 0.25", "alpha 0.25"},
      // Out-of-table limits are stored as given; the renderer clamps them.
      {tovka_cmd_fast, "fast on 2 -3", "fast on  (ptsize 2 -3 (faintest largest))"},
      {tovka_cmd_fast, "fast", "fast off (better rendering)  (ptsize 2 -3 (faintest largest))"},
      {tovka_cmd_ptsize, "ptsize 0.1 20", "ptsize  0.1 20  (faintest largest)"},
      {tovka_cmd_bgcolor, "bgcolor 1 0.5 0", "bgcolor 1.000 0.500 0.000"},
      {tovka_cmd_bgcolor, "bgcolor", "bgcolor 1.000 0.500 0.000"},
      {tovka_cmd_bgcolor, "bgcolor 0.25", "bgcolor 0.250 0.250 0.250"},
  };
  // The rows run in order on one set, and many depend on what came before. "every x" keeps the 4
  // just stored, "chromadepth on 4" changes the start but keeps the range of 30, a bare on/off
  // command flips the current state, and "gamma x" leaves 1.5. Moving a row can therefore change
  // the replies after it.
  for (const Reply& c : cases) {
    EXPECT_EQ(run(c.f, c.line), 1) << c.line;
    EXPECT_EQ(last(), c.reply) << c.line;
  }
  // These fields hold what the last row touching each one left: 4 from "every 4", -1 for sizing by
  // point size from "polylum const", fast off from the bare toggle, and 20 from "ptsize 0.1 20".
  EXPECT_EQ(st->subsample, 4);
  EXPECT_EQ(st->polysizevar, -1);
  EXPECT_EQ(st->fast, 0);
  EXPECT_EQ(st->plarge, 20);
  // A bare "fog" returns 0, unlike the table's commands, so it is checked apart from them.
  EXPECT_EQ(run(tovka_cmd_fog, "fog"), 0);
  EXPECT_EQ(run(tovka_cmd_fog, "fog on"), 1);
  EXPECT_EQ(run(tovka_cmd_menu, "menu"), 1);
  EXPECT_TRUE(out().empty());
}

TEST_F(DisplayCmd, BoxesCycleAndLevels) {
  // The cycle is off, on, only, and off again. Starting from a known 0 makes the first reply
  // "boxes ON".
  st->useboxes = 0;
  for (const char* want : {"boxes ON", "boxes ONLY", "boxes off", "boxes ON"}) {
    run(tovka_cmd_boxes, "boxes");
    EXPECT_EQ(last(), want);
  }
  run(tovka_cmd_boxes, "boxes on");
  EXPECT_EQ(st->useboxes, 1);
  // Numbers past the modes are refused and the mode stays, so a bare "boxes" still steps on.
  struct Row {
    const char* line;
    const char* reply;
  } rows[] = {
      {"boxes 2222222223", "boxes: 2222222223: expected on, off, or 0 (off), 1 (on), 2 (only)"},
      {"boxes 2147483647", "boxes: 2147483647: expected on, off"},
      {"boxes -2147483648", "boxes: -2147483648: expected on, off"},
      {"boxes -9223372036854775809", "boxes: -9223372036854775809: expected on, off"},
      {"boxes 3", "boxes: 3: expected on, off"},
      {"boxes 1e30", "boxes ON"},   // read as far as it is an integer
      {"boxes nan", "boxes ONLY"},  // not a number: the bare step
  };
  for (const Row& r : rows) {
    // Every row starts from mode 1, so a refused number and a step can be told apart: "nan" steps
    // from 1 to 2 and prints ONLY, while "1e30" is read as the integer 1 and prints ON.
    st->useboxes = 1;
    run(tovka_cmd_boxes, r.line);
    // Finding the text at position 0 is a prefix match, which lets the table shorten the long
    // replies.
    EXPECT_EQ(last().rfind(r.reply, 0), 0u) << r.line << ": " << last();
    // The bare step after each row shows that no stray number was stored, since the mode must
    // still be within 0..2.
    run(tovka_cmd_boxes, "boxes");
    EXPECT_GE(st->useboxes, 0) << r.line;
    EXPECT_LE(st->useboxes, 2) << r.line;
  }

  st->useboxes = 0;
  st->boxlevelmask = 0;
  // Each number sets one bit of the level mask, 8 + 32 = 40 here, and showing a level also turns
  // the boxes on from off.
  run(tovka_cmd_showhide, "show 3 5");
  EXPECT_EQ(st->useboxes, 1);
  EXPECT_EQ(st->boxlevelmask, (1 << 3) | (1 << 5));
  EXPECT_TRUE(out().empty());
  run(tovka_cmd_showhide, "hide all");
  EXPECT_EQ(st->boxlevelmask, 0);
  // Level numbers wrap at the 32 bits of the mask, so 33 sets bit 1. The word that is not a number
  // adds no bit.
  run(tovka_cmd_showhide, "showbox 33 junk");
  EXPECT_EQ(st->boxlevelmask, 1 << 1);
  // The command word is read without regard to case, so this must hide and not show.
  run(tovka_cmd_showhide, "HIDEBOX 1");
  EXPECT_EQ(st->boxlevelmask, 0);

  // All scales are set to 1 first so that the printed list depends only on the commands below.
  for (float& s : st->boxscale) s = 1;
  // The first number is the scale and the next two are the first and last level, both included:
  // levels 3, 4 and 5 become 2 and their neighbours stay 1.
  run(tovka_cmd_boxscale, "boxscale 2 3 5");
  EXPECT_EQ(last(), "boxscales: 1 1 1 2 2 2 1");
  run(tovka_cmd_boxscale, "boxscale 1");
  EXPECT_EQ(last(), "boxscales: 1 1");
}

// Variable numbers at the int bounds are stored and shown without arithmetic past INT_MAX.
TEST_F(DisplayCmd, PolyorivarAtTheIntBounds) {
  struct Row {
    const char* line;
    const char* reply;
  } rows[] = {
      {"polyorivar 2147483647",
       "polyorivar 2147483647 : polygon orientations from var 2147483647..2147483652"},
      {"polyorivar 2222222223",
       "polyorivar 2147483647 : polygon orientations from var 2147483647..2147483652"},
      {"polyorivar -2147483648", "polyorivar -2147483648 : polygon orientations parallel"},
      {"polyorivar -9223372036854775809", "polyorivar -2147483648 : polygon orientations parallel"},
      {"polyorivar 1e30", "polyorivar 1 : polygon orientations from var 1..6"},
      {"polyorivar nan", "polyorivar -1 : polygon orientations parallel"},
  };
  // The reply spans six variables, n to n + 5. At 2147483647 the end is 2147483652, which does not
  // fit in an int. Larger input is held at the int limits, "1e30" is read as 1 and "nan" as -1.
  for (const Row& r : rows) {
    run(tovka_cmd_polyorivar, r.line);
    EXPECT_EQ(last().rfind(r.reply, 0), 0u) << r.line << ": " << last();
  }
}

TEST_F(DisplayCmd, Clipbox) {
  // Each report gives the box twice, as a minimum and maximum per axis and then as centre and
  // radius. For "0 0 0 4 2 2" the x range 0,4 has centre (0 + 4) / 2 = 2 and radius (4 - 0) / 2 =
  // 2.
  struct Case {
    const char* line;
    const char* message;  // null: only the report
    const char* report;
  } cases[] = {
      {"clipbox 0,0,0 2", nullptr, "clipbox on  (-2,2  -2,2  -2,2  or  0,0,0 2,2,2)"},
      {"clipbox hide", nullptr, "clipbox hide  (-2,2  -2,2  -2,2  or  0,0,0 2,2,2)"},
      {"clipbox 0 0 0 4 2 2", nullptr, "clipbox hide  (0,4  0,2  0,2  or  2,1,1 2,1,1)"},
      {"clipbox off", nullptr, "clipbox off  (0,4  0,2  0,2  or  2,1,1 2,1,1)"},
      {"clipbox -1,1 -2,2 -3,3", nullptr, "clipbox on  (-1,1  -2,2  -3,3  or  0,0,0 1,2,3)"},
      {"clipbox 0,0 2", "clipbox: xmin,xmax ymin,ymax zmin,zmax  or cenx,y,z radiusx,y,z",
       "clipbox on  (-1,1  -2,2  -3,3  or  0,0,0 1,2,3)"},
      {"clipbox 1,2 3 5,6", "clipbox: xmin,xmax ymin,ymax zmin,zmax  or cenx,y,z radiusx,y,z",
       "clipbox on  (-1,1  -2,2  -3,3  or  0,0,0 1,2,3)"},
      // The six-number form stops at the first bad word; what it read stays.
      {"clipbox 5 0 0 x 1 1", "clipbox: xmin ymin zmin  xmax ymax zmax",
       "clipbox on  (5,1  -2,2  -3,3  or  3,0,0 -2,2,3)"},
      {"clipbox 1 2 3 4",
       "clipbox: on|off|hide | x0,x1 y0,y1 z0,z1 | Cenx,y,z Rx,y,z | x0 y0 z0 x1 y1 z1",
       "clipbox on  (5,1  -2,2  -3,3  or  3,0,0 -2,2,3)"},
  };
  // The rows build on each other. Six plain numbers keep the current mode, so "hide" survives
  // them, while the comma form turns an "off" box on. In "5 0 0 x 1 1" the numbers are taken axis
  // by axis: 5 is stored as the x minimum, then "x" in the place of its maximum stops the reading,
  // so y and z stay as they were. That leaves x as 5,1 with centre 3 and radius -2.
  for (const Case& c : cases) {
    run(tovka_cmd_clipbox, c.line);
    // The line count must be right before out()[0] is read, so this ends the test on a mismatch.
    ASSERT_EQ(out().size(), c.message ? 2u : 1u) << c.line;
    if (c.message) {
      EXPECT_EQ(out()[0], c.message) << c.line;
    }
    EXPECT_EQ(last(), c.report) << c.line;
  }
}

TEST_F(DisplayCmd, Fade) {
  EXPECT_EQ(run(tovka_cmd_fade, "fade linear 100"), 1);
  EXPECT_EQ(st->fade, F_LINEAR);
  EXPECT_EQ(st->fadeknee2, 100);
  EXPECT_EQ(last(), "fade linear 100  (1/r, scaled to match planar at dist)");

  // An unknown mode is refused as a whole: the 7 after it must not reach fadeknee2, which the next
  // checks confirm.
  EXPECT_EQ(run(tovka_cmd_fade, "fade sideways 7"), -1);
  EXPECT_EQ(last(), "fade {sph|planar|const|linear|knees}");
  EXPECT_EQ(st->fade, F_LINEAR);
  EXPECT_EQ(st->fadeknee2, 100);

  // After the three knee numbers, each further word starts one component later. "1,2,3" fills all
  // of fadecen, then 8 starts at the second component and replaces the 2, giving 1, 8, 3.
  run(tovka_cmd_fade, "fade knees 50 2 5 1,2,3 8");
  EXPECT_EQ(last(), "fade knees 50 2  5 (fardist, steepness, neardist)");
  EXPECT_EQ(st->fadecen.x[0], 1);
  EXPECT_EQ(st->fadecen.x[1], 8);
  EXPECT_EQ(st->fadecen.x[2], 3);

  struct Case {
    const char* line;
    const char* reply;
  } modes[] = {{"fade sph", "fade spherical  (1/r^2 from eyepoint)"},
               {"fade radial", "fade spherical  (1/r^2 from eyepoint)"},
               {"fade planar", "fade planar     (1/r^2 from eye plane)"},
               {"fade ortho 20", "fade const 20   (as if seen at given dist)"},
               {"fade", "fade const 20   (as if seen at given dist)"}};
  // "radial" and "ortho" are other words for the spherical and const modes. The bare "fade" at the
  // end only reports, so it repeats the line before it.
  for (const Case& c : modes) {
    run(tovka_cmd_fade, c.line);
    EXPECT_EQ(last(), c.reply) << c.line;
  }
  // This mode has no reply text of its own, so it is stored directly to reach the fallback answer.
  st->fade = F_KNEE2;
  run(tovka_cmd_fade, "fade");
  EXPECT_EQ(last(), "fade what?");
}

TEST_F(DisplayCmd, SetgammaRebuildsTheLookup) {
  // An entry in the middle of the table is watched because a gamma curve leaves the two ends, 0
  // and full, where they are.
  unsigned char before = st->rgbmap[0][128];
  run(tovka_cmd_setgamma, "setgamma 0.8");
  EXPECT_EQ(last(), "setgamma -b 1,1,1  -g 0.8,0.8,0.8");
  EXPECT_NE(st->rgbmap[0][128], before);

  // Only the brightness is given here, so the gamma of 0.8 set before must be kept.
  run(tovka_cmd_setgamma, "cgamma -b 1,1.2,1");
  EXPECT_EQ(last(), "setgamma -b 1,1.2,1  -g 0.8,0.8,0.8");

  // A flag as the last word has no value to read.
  unsigned char now = st->rgbmap[1][200];
  // The -g value ahead of the dangling -b still takes effect, and the green table, whose gamma
  // goes from 0.8 to 1, must be rebuilt.
  run(tovka_cmd_setgamma, "setgamma -g 1 -b");
  EXPECT_EQ(last(), "setgamma -b 1,1.2,1  -g 1,1,1");
  EXPECT_NE(st->rgbmap[1][200], now);

  // Numbers without a flag are taken as gamma. Two of them draw the complaint, yet both are stored
  // and the third component keeps its 1, so the message does not mean that nothing changed.
  run(tovka_cmd_setgamma, "setgamma 2,3");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0], "setgamma [-b BRIGHT] [-g GAMMA]: want 1 or 3 floats not 2,3");
  EXPECT_EQ(out()[1], "setgamma -b 1,1.2,1  -g 2,3,1");
}

TEST_F(DisplayCmd, TexturesWithoutTable) {
  run(tovka_cmd_texture, "texture preload");
  EXPECT_EQ(last(), "Preloading textures...");
  // No texture has been added, so an ordinary index, a negative one and a very large one must all
  // pass without a reply or a read outside the table.
  run(tovka_cmd_texture, "texture report 3 -1 99999");
  EXPECT_TRUE(out().empty());
}

}  // namespace
