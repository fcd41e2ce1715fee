// Transcript tests: every NAME.cmd under tests/data/viewer/transcripts runs
// through the interpreter on a fresh scene, and the lines it printed must equal
// NAME.golden. Adding a case is adding that pair of files; see the README there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"
#include "tovka_host.h"
#include "tovka_parse.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovka_timectl.h"
#include "tovkabrains.h"

namespace {

// Runs recorded command scripts and compares what they print with a stored transcript. scripts()
// finds the names, gtest makes one test for each, and runscript() feeds the lines to the
// interpreter, or to directive() when the first word starts with %. Both paths report through msg,
// whose captured lines are cleared before a command and collected after it. The clock, scene, host
// time and search directories are state outside the script, so runscript() sets them up before the
// first line, and it drops its own clock and directories at the end.
std::string transcriptdir() {
  return std::string(AMBREL_TEST_DATA_DIR) + "/viewer/transcripts";
}

// Script names without ".cmd", sorted; read when the tests are listed, so a new pair needs no
// rebuild.
std::vector<std::string> scripts() {
  std::vector<std::string> names;
  DIR* d = opendir(transcriptdir().c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cmd") == 0)
      names.push_back(n.substr(0, n.size() - 4));
  }
  closedir(d);
  // readdir gives no fixed order; sorting keeps the test list stable.
  std::sort(names.begin(), names.end());
  return names;
}

// The set fields a script can print with "%show NAME...".
enum Kind { INT, FLOAT, DOUBLE };
struct Field {
  const char* name;
  Kind kind;
  size_t offset;
};
// One argument supplies both the printed name and the offset. The macro must match the field's
// real type, because show() reads the raw bytes with no check: FI on a double would print part of
// it as an int.
#define FI(f) \
  { #f, INT, offsetof(stuff, f) }
#define FF(f) \
  { #f, FLOAT, offsetof(stuff, f) }
#define FD(f) \
  { #f, DOUBLE, offsetof(stuff, f) }
const Field kFields[] = {
    FI(ntimes),
    FI(ndata),
    FI(curtime),
    FI(curdata),
    FI(datatime),
    FI(frame_time),
    FI(frame_data),
    FI(useme),
    FI(usepoly),
    FI(usepoint),
    FI(usetext),
    FI(usetextaxes),
    FI(usetextures),
    FI(useblobs),
    FI(coloredby),
    FI(sizedby),
    FI(colorseq),
    FI(sizeseq),
    FI(threshseq),
    FI(selseq),
    FI(skipblanktimes),
    FI(timeplay),
    FI(timefwd),
    FI(timestepping),
    FI(usertrange),
    FI(fast),
    FI(fog),
    FI(subsample),
    FI(everycomp),
    FI(depthsort),
    FI(useboxes),
    FI(boxtimes),
    FI(boxlevels),
    FI(boxlevelmask),
    FI(boxlabels),
    FI(boxaxes),
    FI(usemeshes),
    FI(useellipsoids),
    FI(usethresh),
    FI(threshvar),
    FI(useemph),
    FI(usesee),
    FI(texturevar),
    FI(polyorivar0),
    FI(polysizevar),
    FI(polyarea),
    FI(npolygon),
    FI(fade),
    FI(use_chromadepth),
    FI(hidemenu),
    FI(ncmap),
    FI(boxncmap),
    FI(textncmap),
    FI(trueradius),
    FI(maxcomment),
    FI(used),
    FI(dazureeq),
    FI(inpick),
    FF(speed),
    FF(fspeed),
    FF(alpha),
    FF(gamma),
    FF(pfaint),
    FF(plarge),
    FF(polymin),
    FF(polymax),
    FF(polyfademax),
    FF(psize),
    FF(polysize),
    FF(textmin),
    FF(textsize),
    FF(txscale),
    FF(fogscale),
    FF(fadeknee1),
    FF(fadeknee2),
    FF(knee2steep),
    FF(emphfactor),
    FF(gscale),
    FF(boxlabelscale),
    FF(boxlinewidth),
    FF(goboxscale),
    FF(mullions),
    FF(playnext),
    FF(menudemandfps),
    FF(spacescale),
    FF(chromaslidestart),
    FF(chromaslidelength),
    FD(currealtime),
    FD(time0),
    FD(timedelta),
    FD(utmin),
    FD(utmax),
    FD(utwrap),
};
#undef FI
#undef FF
#undef FD

void show(stuff* st, const char* name) {
  for (const Field& f : kFields) {
    if (strcmp(f.name, name) != 0) continue;
    const char* p = (const char*)st + f.offset;
    if (f.kind == INT) msg("%s = %d", name, *(const int*)p);
    if (f.kind == FLOAT) msg("%s = %g", name, *(const float*)p);
    if (f.kind == DOUBLE) msg("%s = %g", name, *(const double*)p);
    return;
  }
  // Values that are not plain fields of the set.
  if (strcmp(name, "annotation") == 0)
    msg("annotation = %s", st->annotation != nullptr ? st->annotation : "(null)");
  else if (strcmp(name, "count") == 0)
    msg("count = %d", dazure_count(st->sl));
  else if (strcmp(name, "object") == 0)
    msg("object = %d", tovka_idof(st));
  else
    msg("%%show: no field %s", name);
}

// The shell's per-frame work for every object, in number order.
void frame() {
  for (int i = 0; i < tovka_scene_count(); i++) {
    stuff* st = tovka_scene_set(i);
    // Numbers can have gaps, as when g3 is made without g2.
    if (st == nullptr) continue;
    // The step has to be chosen first, since that sets st->sl, which the next call captures.
    dazure_set_timestep(st);
    dazure_current_frame(st, st->sl);
  }
}

// Optional repeat count: an absent argument gives dflt, and a word that is no number gives 0, so
// nothing runs.
int count(char** argv, int argc, int i, int dflt) {
  return i < argc ? atoi(argv[i]) : dflt;
}

// Runs one harness line ("%" and a directive); false when the directive is unknown.
bool directive(stuff*& st, SClock* clk, int argc, char** argv) {
  // Missing arguments also end in false where a branch tests argc, so %time alone is reported as
  // unknown.
  const char* d = argv[0] + 1;
  if (strcmp(d, "frame") == 0) {
    for (int n = count(argv, argc, 1, 1); n > 0; n--) frame();
  } else if (strcmp(d, "tick") == 0) {
    for (int n = count(argv, argc, 1, 1); n > 0; n--) clock_tick(clk);
  } else if (strcmp(d, "time") == 0 && argc > 1) {
    testhost_settime(atof(argv[1]));
  } else if (strcmp(d, "clocktime") == 0 && argc > 1) {
    clock_set_time(clk, atof(argv[1]));
  } else if (strcmp(d, "continuous") == 0 && argc > 1) {
    clk->continuous = atoi(argv[1]);
  } else if (strcmp(d, "clock") == 0) {
    msg("clock time %g range %g %g band %g speed %g running %d fwd %d walltimed %d",
        clock_time(clk), clk->tmin, clk->tmax, clk->wrapband, clk->speed, clk->running, clk->fwd,
        clk->walltimed);
  } else if (strcmp(d, "show") == 0) {
    for (int i = 1; i < argc; i++) show(st, argv[i]);
  } else if (strcmp(d, "c2w") == 0 && argc == 17) {
    Matrix m;
    for (int i = 0; i < 16; i++) m.m[i] = (float)atof(argv[i + 1]);
    testhost_setc2w(m);
  } else {
    return false;
  }
  return true;
}

std::string slurp(const std::string& path, bool* ok) {
  std::ifstream f(path, std::ios::binary);
  *ok = (bool)f;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the script and returns the transcript: each command line after "> ", then what it printed,
// then "= N" when its result was not 1.
std::string runscript(const std::string& text) {
  plugin_init();
  // A local clock for the objects of this script, installed before object 0 is created so that its
  // set can take it.
  SClock clk;
  clock_init(&clk);
  clock_set_running(&clk, 1);
  tovka_scene_setclock(&clk);
  testhost_resetscene();
  // Host time and matrix outlive a script, so without a reset the result would depend on which
  // test ran earlier.
  testhost_settime(0);
  testhost_setc2w(Tidentity);
  std::string dir = transcriptdir();
  std::vector<char> dirbuf(dir.begin(), dir.end());
  dirbuf.push_back('\0');
  char* dirs[] = {dirbuf.data(), nullptr};
  filedirs(dirs);

  stuff* st = tovka_scene_create(0);
  tovka_scene_setcurrent(0);
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Lets scripts with CRLF line ends give the same transcript.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and # lines leave no trace in the transcript, so they can be edited without
    // touching the golden file.
    if (first == std::string::npos || line[first] == '#') continue;
    out += "> " + line + "\n";
    std::vector<char> words(line.begin(), line.end());
    words.push_back('\0');
    std::vector<char> tbuf(2 * line.size() + 8);
    std::vector<char*> argv(256);
    char* comment = nullptr;
    int argc = tokenize(words.data(), tbuf.data(), (int)argv.size(), argv.data(), &comment);
    testhost_clear();
    int result = 1;
    if (argc > 0 && argv[0][0] == '%') {
      if (!directive(st, &clk, argc, argv.data())) msg("unknown directive %s", argv[0]);
    } else {
      // Passed by address: the parser can switch st to another object, and later lines, %show
      // included, then act on that one.
      result = dazure_parse_args(&st, argc, argv.data());
    }
    for (const std::string& l : testhost_lines()) out += l + "\n";
    if (result != 1) out += "= " + std::to_string(result) + "\n";
  }
  testhost_clear();
  // The scene goes first, while clk is still alive, then the clock and the directory list, whose
  // storage ends with this function.
  testhost_resetscene();
  tovka_scene_setclock(nullptr);
  filedirs(nullptr);
  return out;
}

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, MatchesGolden) {
  testhost_echo(false);
  std::string base = transcriptdir() + "/" + GetParam();
  bool ok = false;
  std::string script = slurp(base + ".cmd", &ok);
  ASSERT_TRUE(ok) << base << ".cmd";
  std::string got = runscript(script);

  // A developer regenerates goldens on purpose; tests never write into the tree otherwise.
  const char* update = getenv("TRANSCRIPT_UPDATE");
  // Only the exact value 1 writes. The test then passes without comparing, so the new file has to
  // be read by hand.
  if (update != nullptr && strcmp(update, "1") == 0) {
    std::ofstream(base + ".golden", std::ios::binary) << got;
    return;
  }
  std::string want = slurp(base + ".golden", &ok);
  ASSERT_TRUE(ok) << "no " << base << ".golden; run once with TRANSCRIPT_UPDATE=1 and check it";
  if (got == want) return;

  std::istringstream g(got), w(want);
  std::string gl, wl;
  int n = 1;
  for (;; n++) {
    // Both reads happen on each turn, so the two texts stay on the same line number until one has
    // ended.
    bool hg = (bool)std::getline(g, gl), hw = (bool)std::getline(w, wl);
    // Reached when only the final newline differs, as getline drops it; the failure below is still
    // raised.
    if (!hg && !hw) break;
    if (!hg) gl = "(end of transcript)";
    if (!hw) wl = "(end of golden)";
    if (gl != wl) break;
  }
  ADD_FAILURE() << GetParam() << ": line " << n << " differs\n  golden: " << wl
                << "\n  got:    " << gl << "\nwhole transcript:\n"
                << got;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Transcript, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // gtest names allow only letters, digits and underscores, so a-b
                           // becomes a_b. Two scripts that turn into the same name would clash, so
                           // keep them distinct beyond punctuation. The cast is needed because
                           // isalnum is undefined for most negative values.
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum((unsigned char)c)) c = '_';
                           return n;
                         });
// With no scripts found the suite has no tests, which gtest would otherwise count as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Transcript);

}  // namespace
