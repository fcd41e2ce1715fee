// The command interpreter: which row of the keyword chain every word reaches,
// the order of plug-ins, prefix words and the set's own hook, and the replies
// of the general commands.
#include "tovka_parse.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"
#include "plugins.h"
#include "tovka_host.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Checks the command interpreter at two levels. The KeywordChain tests ask the keyword table
// directly which row and handler a word gets, and a Route is one such expected answer. The
// ParseTest tests send whole command lines through run(), which splits them and calls
// dazure_parse_args() with the address of st, so a command can move st to another object. Together
// they fix the order: registered parsers first, then the set's own hook, which sees the words
// without their prefixes, then the keyword chain.
struct Route {
  const char* word;
  int argc;  // words in the command, the keyword included
  int row;   // 0: no row takes it
  tovka_cmdfunc handler;
};

// Every word of every row, then the words that show where a rule ends.
const Route kRoutes[] = {
    {"?", 1, 1, tovka_cmd_help},
    {"help", 1, 1, tovka_cmd_help},
    {"read", 2, 2, tovka_cmd_read},
    {"include", 2, 3, tovka_cmd_include},
    {"on", 1, 4, tovka_cmd_onoff},
    {"off", 1, 4, tovka_cmd_onoff},
    {"enable", 1, 4, tovka_cmd_onoff},
    {"disable", 1, 4, tovka_cmd_onoff},
    {"echo", 1, 5, tovka_cmd_echo},
    {"add", 2, 6, tovka_cmd_add},
    {"async", 2, 7, tovka_cmd_async},
    {"|", 2, 7, tovka_cmd_async},
    {"update", 1, 8, tovka_cmd_update},
    {"hist", 2, 9, tovka_cmd_hist},
    {"bound", 1, 10, tovka_cmd_bound},
    {"fspeed", 1, 11, tovka_cmd_fspeed},
    {"speed", 1, 12, tovka_cmd_speed},
    {"timealign", 1, 13, tovka_cmd_timealign},
    {"timebase", 1, 14, tovka_cmd_timebase},
    {"skipblanktimes", 1, 15, tovka_cmd_skipblanktimes},
    {"run", 1, 16, tovka_cmd_run},
    {"depthsort", 1, 17, tovka_cmd_depthsort},
    {"fade", 1, 18, tovka_cmd_fade},
    {"clipbox", 1, 19, tovka_cmd_clipbox},
    {"cb", 1, 19, tovka_cmd_clipbox},
    {"object", 1, 20, tovka_cmd_object},
    {"g3", 1, 20, tovka_cmd_object},
    {"g3=foo", 1, 20, tovka_cmd_object},
    {"g-1", 1, 20, tovka_cmd_object},
    {"gall", 1, 21, tovka_cmd_gall},
    {"allobj", 1, 21, tovka_cmd_gall},
    {"allobjects", 1, 21, tovka_cmd_gall},
    {"tfm", 1, 22, tovka_cmd_tfm},
    {"bgcolor", 1, 23, tovka_cmd_bgcolor},
    {"move", 1, 24, tovka_cmd_move},
    {"move-objects", 1, 24, tovka_cmd_move},
    {"step", 1, 25, tovka_cmd_step},
    {"trange", 1, 26, tovka_cmd_trange},
    {"steprange", 1, 26, tovka_cmd_trange},
    {"fwd", 1, 27, tovka_cmd_fwd},
    {"gscale", 1, 28, tovka_cmd_gscale},
    {"clearobj", 1, 29, tovka_cmd_clearobj},
    {"every", 1, 30, tovka_cmd_every},
    {"everycomp", 1, 31, tovka_cmd_everycomp},
    {"everycomponent", 1, 31, tovka_cmd_everycomp},
    {"color", 2, 32, tovka_cmd_color},
    {"colorby", 2, 32, tovka_cmd_color},
    {"datavar", 1, 33, tovka_cmd_datavar},
    {"dv", 1, 33, tovka_cmd_datavar},
    {"datawait", 1, 34, tovka_cmd_datawait},
    {"lum", 1, 35, tovka_cmd_lum},
    {"luminosity", 1, 35, tovka_cmd_lum},
    {"cmap", 2, 36, tovka_cmd_cmap},
    {"boxcmap", 2, 36, tovka_cmd_cmap},
    {"textcmap", 2, 36, tovka_cmd_cmap},
    {"chromacmap", 2, 36, tovka_cmd_cmap},
    {"vcmap", 2, 37, tovka_cmd_vcmap},
    {"cment", 2, 38, tovka_cmd_cment},
    {"boxcment", 2, 38, tovka_cmd_cment},
    {"textcment", 2, 38, tovka_cmd_cment},
    {"textcmfoo", 2, 38, tovka_cmd_cment},
    {"chromaparams", 1, 39, tovka_cmd_chromaparams},
    {"chromadepth", 1, 39, tovka_cmd_chromadepth},
    {"only", 2, 40, tovka_cmd_only},
    {"only+", 2, 40, tovka_cmd_only},
    {"only-", 2, 40, tovka_cmd_only},
    {"only=", 2, 40, tovka_cmd_only},
    {"thresh", 2, 41, tovka_cmd_thresh},
    {"threshold", 2, 41, tovka_cmd_thresh},
    {"rawdump", 2, 42, tovka_cmd_rawdump},
    {"slum", 2, 43, tovka_cmd_slum},
    {"slu", 2, 43, tovka_cmd_slum},
    {"scale-lum", 2, 43, tovka_cmd_slum},
    {"seedata", 2, 44, tovka_cmd_seedata},
    {"seesel", 2, 45, tovka_cmd_see},
    {"see", 2, 45, tovka_cmd_see},
    {"emph", 2, 46, tovka_cmd_emph},
    {"sel", 2, 47, tovka_cmd_sel},
    {"pick", 2, 48, tovka_cmd_pick},
    {"show", 2, 49, tovka_cmd_showhide},
    {"hide", 2, 49, tovka_cmd_showhide},
    {"showbox", 2, 49, tovka_cmd_showhide},
    {"HIDEBOXES", 2, 49, tovka_cmd_showhide},
    {"box", 1, 50, tovka_cmd_boxes},
    {"boxes", 1, 50, tovka_cmd_boxes},
    {"boxlabels", 1, 51, tovka_cmd_boxlabels},
    {"boxlab", 1, 51, tovka_cmd_boxlabels},
    {"boxaxes", 1, 52, tovka_cmd_boxaxes},
    {"boxax", 1, 52, tovka_cmd_boxaxes},
    {"boxscale", 1, 53, tovka_cmd_boxscale},
    {"go", 2, 54, tovka_cmd_gobox},
    {"gobox", 2, 54, tovka_cmd_gobox},
    {"goboxscale", 2, 55, tovka_cmd_goboxscale},
    {"psize", 1, 56, tovka_cmd_psize},
    {"pointsize", 1, 56, tovka_cmd_psize},
    {"polysize", 1, 57, tovka_cmd_polysize},
    {"polylum", 1, 58, tovka_cmd_polylum},
    {"polyminpixels", 1, 59, tovka_cmd_polymin},
    {"polymin", 1, 59, tovka_cmd_polymin},
    {"labelminpixels", 1, 60, tovka_cmd_labelmin},
    {"labelmi", 1, 60, tovka_cmd_labelmin},
    {"labelsize", 1, 61, tovka_cmd_labelsize},
    {"lsize", 1, 61, tovka_cmd_labelsize},
    {"point", 2, 62, tovka_cmd_points},
    {"points", 2, 62, tovka_cmd_points},
    {"poly", 2, 63, tovka_cmd_polygons},
    {"polygon", 2, 63, tovka_cmd_polygons},
    {"polygons", 2, 63, tovka_cmd_polygons},
    {"texture", 2, 64, tovka_cmd_texture},
    {"textures", 2, 64, tovka_cmd_texture},
    {"tx", 2, 64, tovka_cmd_texture},
    {"txscale", 2, 65, tovka_cmd_txscale},
    {"polyorivar", 2, 66, tovka_cmd_polyorivar},
    {"texturevar", 2, 67, tovka_cmd_texturevar},
    {"ellipsoids", 2, 68, tovka_cmd_ellipsoids},
    {"ellip", 2, 68, tovka_cmd_ellipsoids},
    {"meshes", 2, 69, tovka_cmd_meshes},
    {"mesh", 2, 69, tovka_cmd_meshes},
    {"mullions", 2, 70, tovka_cmd_mullions},
    {"mul", 2, 70, tovka_cmd_mullions},
    {"label", 2, 71, tovka_cmd_labels},
    {"labels", 2, 71, tovka_cmd_labels},
    {"laxes", 2, 72, tovka_cmd_laxes},
    {"polyside", 2, 73, tovka_cmd_polysides},
    {"polysides", 2, 73, tovka_cmd_polysides},
    {"gamma", 2, 74, tovka_cmd_gamma},
    {"cgamma", 2, 75, tovka_cmd_setgamma},
    {"cgam", 2, 75, tovka_cmd_setgamma},
    {"setgamma", 2, 75, tovka_cmd_setgamma},
    {"setgam", 2, 75, tovka_cmd_setgamma},
    {"alpha", 2, 76, tovka_cmd_alpha},
    {"fast", 2, 77, tovka_cmd_fast},
    {"ptsize", 2, 78, tovka_cmd_ptsize},
    {"fog", 2, 79, tovka_cmd_fog},
    {"menu", 1, 80, tovka_cmd_menu},
    {"fmenu", 1, 80, tovka_cmd_menu},
    {"datascale", 2, 81, tovka_cmd_datascale},
    {"where", 1, 82, tovka_cmd_where},
    {"w", 1, 82, tovka_cmd_where},
    {"version", 1, 83, tovka_cmd_version},
    // Where the rules stop.
    {"fog", 1, 0, nullptr},
    {"datascale", 1, 0, nullptr},
    {"Help", 1, 0, nullptr},
    {"g", 1, 0, nullptr},
    {"gx", 1, 0, nullptr},
    {"gallery", 1, 0, nullptr},
    {"allob", 1, 0, nullptr},
    {"colo", 1, 0, nullptr},
    {"Show", 1, 0, nullptr},
    {"showbo", 1, 0, nullptr},
    {"se", 1, 0, nullptr},
    {"onn", 1, 0, nullptr},
    {"frobnicate", 1, 0, nullptr},
};

TEST(KeywordChain, EveryWordReachesItsRow) {
  for (const Route& r : kRoutes) {
    // The word count is part of the rule: "fog" with an argument reaches row 79, and alone it
    // reaches none.
    const tovka_keyword* k = tovka_keyword_for(r.word, r.argc);
    if (r.row == 0) {
      EXPECT_EQ(k, nullptr) << r.word;
      continue;
    }
    // Has to be an assertion that ends the test, because the next lines read through k.
    ASSERT_NE(k, nullptr) << r.word;
    EXPECT_EQ(k->row, r.row) << r.word;
    EXPECT_EQ(k->handler, r.handler) << r.word;
  }
}

TEST(KeywordChain, RowsRunInOrderAndCoverTheChain) {
  int n = 0;
  const tovka_keyword* table = tovka_keywords(&n);
  ASSERT_GT(n, 0);
  int last = 0;
  for (int i = 0; i < n; i++) {
    // Several words may share a row, so a number can repeat, but it may not go back or jump.
    // Starting from 0 in steps of at most 1 and ending at 83, the table must contain every row
    // from 1 to 83.
    EXPECT_GE(table[i].row, last) << table[i].word;
    EXPECT_LE(table[i].row, last + 1) << table[i].word;
    EXPECT_NE(table[i].handler, nullptr) << table[i].word;
    last = table[i].row;
  }
  EXPECT_EQ(last, 83);
}

// Calls of the set's command hook, which sees the words after the prefixes.
std::vector<std::string> hookwords;
// The answer recordhook gives: 1 ends the command there, and 0 passes it on to the keyword chain.
int hookresult = 1;
// Copies the words into strings, since argv points into buffers local to run() that are gone by
// the time a test compares them.
int recordhook(dyndata*, stuff*, int argc, char** argv) {
  hookwords.assign(argv, argv + argc);
  return hookresult;
}

// A registered command parser that answers `pluginresult` while `pluginon`.
bool pluginon = false;
int pluginresult = 0;
int plugincalls = 0;
int plugin(stuff**, int, char**, char*, void*) {
  // While switched off it declines every command, because it stays registered during tests that do
  // not want it. Returning before the count keeps plugincalls to the calls that matter.
  if (!pluginon) return 0;
  plugincalls++;
  return pluginresult;
}

// Prints exactly one line, which the help test relies on when it compares the output lengths with
// and without it.
int warphelp(dyndata*, stuff*, int) {
  msg("warp help");
  return 1;
}

class ParseTest : public ::testing::Test {
 protected:
  // Registered once for the whole suite. Doing it in SetUp() would add the parser again for each
  // test, and one command would then count more than one call.
  static void SetUpTestSuite() { tovka_add_commands(plugin, "test", nullptr); }
  void SetUp() override {
    testhost_echo(false);
    testhost_resetscene();
    st = tovka_scene_create(0);
    ASSERT_NE(st, nullptr);
    tovka_scene_setcurrent(0);
    // mkdtemp() writes the final name over the X letters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tovka_parse_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Comes after the scene has been built, so that nothing printed during the setup counts in
    // tests that expect silence.
    testhost_clear();
    hookwords.clear();
    hookresult = 1;
    pluginon = false;
    plugincalls = 0;
  }
  void TearDown() override {
    pluginon = false;
    // The search list is dropped before the directory goes, so that no later test looks for files
    // in a removed place.
    filedirs(nullptr);
    testhost_resetscene();
    // TearDown() runs even when an assertion stopped SetUp(). The name is then still empty, and
    // the quotes keep it as a single empty argument.
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  // Runs a command line the way the host does: split into words, then one call.
  int run(const std::string& line) {
    // Splitting needs a writable, terminated copy of the line and a second buffer. The words in
    // argv live in these locals, so they are valid only until this function returns.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    std::vector<char> tbuf(line.size() + 2);
    char* argv[48];
    char* comment = nullptr;
    int argc = tokenize(text.data(), tbuf.data(), 48, argv, &comment);
    // Passes the address of st because commands such as "read" and "add" may move it to another
    // object, and the tests look at st afterwards.
    return dazure_parse_args(&st, argc, argv);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  stuff* st = nullptr;
  std::string dir;
};

TEST_F(ParseTest, PrefixWordsAreDroppedBeforeTheSetsHook) {
  st->dyn.enabled = 1;
  st->dyn.ctlcmd = recordhook;
  // The last line has two prefixes in a row, so dropping just one would leave "dazure" in front of
  // the hook's words.
  for (const char* line : {"dazure color 3", "spectrum color 3", "eval color 3", "feed color 3",
                           "eval dazure color 3"}) {
    // Cleared for each line, as the expected words are the same every time and leftovers would let
    // a missed call pass.
    hookwords.clear();
    EXPECT_EQ(run(line), 1) << line;
    EXPECT_EQ(hookwords, (std::vector<std::string>{"color", "3"})) << line;
  }
  hookwords.clear();
  // With nothing after the prefixes there is no command: the result is 0 and the hook is not
  // called with an empty list.
  EXPECT_EQ(run("dazure"), 0);
  EXPECT_EQ(run("eval feed"), 0);
  EXPECT_TRUE(hookwords.empty());
}

TEST_F(ParseTest, UnknownOrEmptyCommandsReturnZeroSilently) {
  EXPECT_EQ(run("frobnicate 1 2"), 0);
  EXPECT_EQ(run(""), 0);
  // These two are real keywords, but their rows need an argument, so on their own they are treated
  // like an unknown word.
  EXPECT_EQ(run("fog"), 0);
  EXPECT_EQ(run("datascale"), 0);
  EXPECT_TRUE(testhost_lines().empty());
}

TEST_F(ParseTest, PluginParsersComeFirstAndOnlyAPositiveAnswerStops) {
  pluginon = true;
  // A negative answer is not a stop: the parser has been asked once, and the echo still runs.
  pluginresult = -1;
  EXPECT_EQ(run("echo through"), 1);
  EXPECT_EQ(plugincalls, 1);
  EXPECT_EQ(testhost_last(), "through");

  testhost_clear();
  // The parser's 2 ends the command, yet the caller sees 1, so the plug-in's own number does not
  // get out.
  pluginresult = 2;
  EXPECT_EQ(run("echo swallowed"), 1);
  EXPECT_TRUE(testhost_lines().empty());

  // The set's hook is asked only after the plug-ins, and a zero from it falls through.
  pluginresult = 0;
  st->dyn.enabled = 1;
  st->dyn.ctlcmd = recordhook;
  hookresult = 0;
  EXPECT_EQ(run("echo hooked"), 1);
  EXPECT_EQ(hookwords, (std::vector<std::string>{"echo", "hooked"}));
  EXPECT_EQ(testhost_last(), "hooked");
}

TEST_F(ParseTest, HelpPrintsTheTableThenThePluginsHelp) {
  st->dyn.enabled = 1;
  st->dyn.help = warphelp;
  EXPECT_EQ(run("help"), 1);
  // Kept as a copy because its length is compared with the second run, after the recorded lines
  // have been cleared.
  std::vector<std::string> l = testhost_lines();
  ASSERT_GT(l.size(), 2u);
  EXPECT_EQ(l[0].rfind("Particle-set commands of the viewer", 0), 0u) << l[0];
  EXPECT_EQ(l.back(), "warp help");
  std::string all;
  for (const std::string& line : l) {
    EXPECT_EQ(line.find("dazure"), std::string::npos) << line;
    EXPECT_EQ(line.find("Halmek"), std::string::npos) << line;
    all += line + "\n";
  }
  // Every word of the keyword chain is listed (a prefix word by the letters it needs).
  int n = 0;
  const tovka_keyword* rows = tovka_keywords(&n);
  for (int i = 0; i < n; i++) {
    // This row matches a form such as g3 and not a fixed word, so there is no text to look for.
    if (rows[i].match == TOVKA_GNUMBER) continue;
    std::string w = rows[i].word;
    if (rows[i].match != TOVKA_EXACT && rows[i].match != TOVKA_EXACT_ARGS)
      w = w.substr(0, (size_t)rows[i].n);
    // The space in front makes the match begin at a word; without it "cmap" would already be found
    // inside "vcmap".
    EXPECT_NE(all.find(" " + w), std::string::npos) << w;
  }

  testhost_clear();
  st->dyn.enabled = 0;
  EXPECT_EQ(run("?"), 1);
  // With the plug-in disabled, only the single line from warphelp() may be missing.
  EXPECT_EQ(testhost_lines().size(), l.size() - 1);
}

TEST_F(ParseTest, OnOffFollowTheSwitchWord) {
  // The keyword gives the default and a switch word after it takes over, so "off on" enables and
  // "on 0" disables. A word that is no switch changes nothing: "off junk" leaves the object
  // enabled.
  struct Case {
    const char* line;
    int before, after;
    const char* reply;
  } cases[] = {
      {"off", 1, 0, "disabled"},       {"disable", 1, 0, "disabled"}, {"on", 0, 1, "enabled"},
      {"enable", 0, 1, "enabled"},     {"on 0", 1, 0, "disabled"},    {"off on", 0, 1, "enabled"},
      {"on toggle", 1, 0, "disabled"}, {"off junk", 1, 1, "enabled"},
  };
  for (const Case& c : cases) {
    st->useme = c.before;
    testhost_clear();
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(st->useme, c.after) << c.line;
    EXPECT_EQ(testhost_last(), c.reply) << c.line;
  }
}

TEST_F(ParseTest, EchoAsyncIncludeUpdate) {
  // The words are joined again with single spaces, and "%s" must come out as typed, so the text
  // cannot be used as a format string.
  EXPECT_EQ(run("echo a   b  %s c"), 1);
  EXPECT_EQ(testhost_last(), "a b %s c");
  testhost_clear();
  EXPECT_EQ(run("echo"), 1);
  // A bare echo still prints one empty line, and the count tells that apart from printing nothing.
  ASSERT_EQ(testhost_lines().size(), 1u);
  EXPECT_EQ(testhost_last(), "");
  testhost_clear();
  // The asynchronous-command service refuses every request with its own message.
  EXPECT_EQ(run("async echo hi"), 1);
  // The bar is a word of its own and means the same as "async". The double space shrinks to one
  // because the command is put together again from its words.
  EXPECT_EQ(run("| echo  there"), 1);
  EXPECT_EQ(testhost_lines(), (std::vector<std::string>{
                                  "Sorry, all 8 async-command slots full: can't run echo hi",
                                  "Sorry, all 8 async-command slots full: can't run echo there"}));
  testhost_clear();
  EXPECT_EQ(run("include whatever.dat"), 1);
  EXPECT_EQ(run("update"), 1);
  EXPECT_TRUE(testhost_lines().empty());
}

TEST_F(ParseTest, ReadFindsFilesAlongTheSearchList) {
  write("two.dat", "1 2 3\n4 5 6\n");
  EXPECT_EQ(run("read nosuch.dat"), 1);
  EXPECT_EQ(testhost_last(), "read: can't find file nosuch.dat");
  // Unlike a bare "fog", a bare "read" counts as handled and returns 1.
  EXPECT_EQ(run("read"), 1);

  // The search list is an array of writable strings ended by a null pointer, so the directory name
  // is copied and given its own terminator.
  std::vector<char> d(dir.begin(), dir.end());
  d.push_back('\0');
  char* dirs[] = {d.data(), nullptr};
  filedirs(dirs);
  testhost_clear();
  // The bare name is found now only through the search list, since the file lies in the test
  // directory.
  EXPECT_EQ(run("read two.dat"), 1);
  EXPECT_TRUE(testhost_lines().empty());
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 2);
}

TEST_F(ParseTest, ReadAndAddFollowAnObjectSwitch) {
  // The first line of the file switches to object g4, which does not exist yet: SetUp() created
  // object 0 only. The particle has to land in the new object, and st has to follow.
  write("g4.dat", "object g4\n7 8 9\n");
  stuff* before = st;
  EXPECT_EQ(run("read " + dir + "/g4.dat"), 1);
  EXPECT_NE(st, before);
  EXPECT_EQ(st, tovka_scene_set(4));
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 1);

  // The words after "add" are run as one data line, so an object line given this way moves st just
  // as the file did.
  EXPECT_EQ(run("add object g2"), 1);
  EXPECT_EQ(st, tovka_scene_set(2));
}

TEST_F(ParseTest, AddRunsOneDataLineWithoutATempFile) {
  // Points temporary files at the empty test directory, so that one left behind by the command
  // would show up in the entry count below.
  setenv("TMPDIR", dir.c_str(), 1);
  EXPECT_EQ(run("add box 0,0,0 1"), 1);
  // Undone before the first assertion that can leave the test, so later tests do not inherit a
  // path that is about to be removed.
  unsetenv("TMPDIR");
  ASSERT_NE(st->staticboxes, nullptr);
  // The box is given as centre and half size, so centre 0 with 1 runs from -1 to 1.
  EXPECT_FLOAT_EQ(st->staticboxes[0].p0.x[0], -1);
  EXPECT_FLOAT_EQ(st->staticboxes[0].p1.x[2], 1);
  DIR* dp = opendir(dir.c_str());
  ASSERT_NE(dp, nullptr);
  int entries = 0;
  while (struct dirent* e = readdir(dp))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries++;
  closedir(dp);
  EXPECT_EQ(entries, 0);

  EXPECT_EQ(run("add 1 2 3"), 1);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 1);

  // A word holding a line break still makes one data line.
  char w0[] = "add", w1[] = "echo", w2[] = "a\nb";
  // Called directly, with no splitting in between, so that the word arrives with its line break.
  // The break has to become a space; otherwise "b" would start a second data line.
  char* argv[] = {w0, w1, w2, nullptr};
  testhost_clear();
  EXPECT_EQ(dazure_parse_args(&st, 3, argv), 1);
  EXPECT_EQ(testhost_lines(), std::vector<std::string>{"a b"});
}

TEST_F(ParseTest, VersionPrintsTheRevisionOfTheIdentification) {
  // The revision is the word that follows the part with the comma, here 1.122. Text without a
  // comma prints nothing, while "x," has a comma with nothing behind it and still prints both
  // lines, with the revision left empty.
  tovka_print_version("$Id: tovka_parse.cpp,v 1.122 2026/12/21 10:00:00 someone Exp $");
  ASSERT_EQ(testhost_lines().size(), 2u);
  EXPECT_EQ(testhost_lines()[0], "version  (brains 1.122)  ");
  EXPECT_FALSE(testhost_lines()[1].empty());

  testhost_clear();
  tovka_print_version("no revision here");
  EXPECT_TRUE(testhost_lines().empty());
  tovka_print_version("x,");
  ASSERT_EQ(testhost_lines().size(), 2u);
  EXPECT_EQ(testhost_lines()[0], "version  (brains )  ");

  testhost_clear();
  EXPECT_EQ(run("version"), 1);
  ASSERT_EQ(testhost_lines().size(), 2u);
  // Only the start is compared, since the revision that follows may change with the source.
  EXPECT_EQ(testhost_lines()[0].rfind("version  (brains ", 0), 0u);
}

TEST_F(ParseTest, NoCurrentSetIsReportedNotFollowed) {
  // A null set behind a good pointer is reported and counts as handled, so the result is 1. A null
  // pointer in place of the address gives 0.
  stuff* none = nullptr;
  char w0[] = "echo", w1[] = "x";
  char* argv[] = {w0, w1, nullptr};
  EXPECT_EQ(dazure_parse_args(&none, 2, argv), 1);
  EXPECT_EQ(testhost_last(), "echo: no current object");
  EXPECT_EQ(dazure_parse_args(nullptr, 2, argv), 0);
}

}  // namespace
