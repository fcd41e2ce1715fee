// The database words on a standalone cluster client: parameters into the string and data
// spaces, the calibration table read from generated files, and the smoothing filter.
#include "arPForthDatabaseVocabulary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "../viewer_core/scratch_dir.h"
#include "arKVHClient.h"
#include "drivers_test_support.h"
#include "pfilter_test_support.h"

namespace {

// A standalone client handed to the vocabulary for the life of the object.
struct ClientScope {
  arKVHClient client;
  // The vocabulary keeps only a pointer to the client, so it is cleared before the client is
  // destroyed. Scopes should not overlap, as the first one to end would clear the pointer for the
  // other.
  ClientScope() { ar_PForthSetKVHClient(&client); }
  ~ClientScope() { ar_PForthSetKVHClient(nullptr); }
  void set(const std::string& group, const std::string& parameter, const std::string& value) {
    // A failed ASSERT here records a fatal failure but returns only from this function; the
    // calling test goes on.
    ASSERT_TRUE(client.setAttribute("NULL", group, parameter, value));
  }
};

// Runs text on a fresh filter's machine; gives whether it compiled and ran.
struct MachineRun {
  bool ok;
  std::string error;  // what PForth reported
  std::vector<float> stack;
};

MachineRun runText(const std::string& text, arPForthFilter& f) {
  StreamCapture err(std::cerr);
  arPForth& m = f.machine();
  MachineRun r;
  // The program is run only if it compiled. Nothing is reset first, so words, data and stack from
  // earlier texts on the same filter are still there, which the step limit test below relies on.
  r.ok = m.compileProgram(text) && m.runProgram();
  r.error = err.firstLine();
  r.stack = stackOf(m);
  return r;
}

TEST(PForthDatabaseWords, WithoutAClient) {
  ar_PForthSetKVHClient(nullptr);
  // The run may be refused while compiling or while running; runText reports both as not ok.
  for (const char* text : {"string g a endstring g g g getStringParameter",
                           "string g a endstring g g 1 0 getFloatParameters",
                           "initTrackerCalibration", "initIIRFilter"}) {
    SCOPED_TRACE(text);
    arPForthFilter f;
    const MachineRun r = runText(text, f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "arPForth error: NULL arKVHClient pointer.");
  }
}

TEST(PForthDatabaseWords, Parameters) {
  ClientScope scope;
  scope.set("KVH_TEST", "name", "tracker one");
  scope.set("KVH_TEST", "floats", "1.5/-2/3e2");
  scope.set("KVH_TEST", "short", "1/2");
  // Most of these words push a string that equals their own name. Strings take no data cells, so
  // the array is the first allocation: its length is at address 0 and its elements are at 1 to 3.
  const std::string names =
      "string g KVH_TEST endstring string name name endstring string floats floats endstring "
      "string short short endstring string unset unset endstring string d x endstring array 3 a ";
  struct Case {
    const char* program;
    const char* error;  // null: the run succeeds
    std::vector<float> stack;
  };
  // getFloatParameters takes group, parameter, count and destination, and getStringParameter takes
  // group, parameter and destination. An unset parameter is stored as "NULL" when read as a string
  // but is an error when read as floats. Three floats from "a 1 +" would fill addresses 2 to 4,
  // one past the array, and are refused.
  const Case cases[] = {
      {"g name d getStringParameter d", nullptr, {}},
      {"g unset d getStringParameter d", nullptr, {}},
      {"g floats 3 a getFloatParameters a fetch a 1 + fetch a 2 + fetch", nullptr, {1.5f, -2, 300}},
      {"g floats 2 a 1 + getFloatParameters a fetch a 1 + fetch a 2 + fetch",
       nullptr,
       {0, 1.5f, -2}},
      {"g short 3 a getFloatParameters", "getAttributeFloats() failed.", {}},
      {"g unset 1 a getFloatParameters", "getAttributeFloats() failed.", {}},
      {"g floats 0 a getFloatParameters", "getAttributeFloats() failed.", {}},
      {"g floats -3 a getFloatParameters", "getAttributeFloats() failed.", {}},
      {"g floats 1000000000 a getFloatParameters", "invalid address.", {}},
      {"g floats 3 a 1 + getFloatParameters", "invalid address.", {}},
      {"g 99 d getStringParameter", "invalid string address.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    arPForthFilter f;
    LogCapture log(AR_LOG_DEBUG);
    const MachineRun r = runText(names + c.program, f);
    EXPECT_EQ(r.ok, c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(r.error, std::string("arPForth error: ") + c.error);
      // A refused read leaves the data space alone.
      for (long i = 0; i < 3; ++i) EXPECT_EQ(f.machine().getDataValue(i + 1), 0.f);
    }
    // Matches only the two rows that push d again after the read; the row with string address 99
    // ends at the word itself. For these rows the stack holds a string address, so the string
    // behind it is compared and not the stack.
    if (std::string(c.program).find("getStringParameter d") != std::string::npos) {
      ASSERT_EQ(r.stack.size(), 1u);
      const bool set = std::string(c.program).find("name") != std::string::npos;
      EXPECT_EQ(f.machine().getString(long(r.stack[0])), set ? "tracker one" : "NULL");
      EXPECT_TRUE(log.has(set ? "getStringParameter KVH_TEST, name, tracker one\n"
                              : "getStringParameter KVH_TEST, unset, NULL\n"))
          << log.text();
    } else if (!c.error) {
      EXPECT_EQ(r.stack, c.stack);
    }
  }
}

// The parameter words count what they copy against the step limit, before they copy it: the
// names (a cell for every four characters), the floats read and the string stored. At its cost a
// word goes through; one step less fails at the limit and leaves both spaces as they were.
TEST(PForthDatabaseWords, ParameterWordsCountTheirCells) {
  ClientScope scope;
  scope.set("KVH_TEST", "floats", "1.5/-2/3e2");
  scope.set("KVH_TEST", "name", "tracker one");
  struct Case {
    const char* program;
    unsigned long cost;  // its actions, then the cells of what it copies
  };
  // The first row has five actions, two cells for the eight characters of "KVH_TEST", two for
  // "floats", as a part of four counts as a cell, and three for the values: 12 steps. In the
  // second row "tracker one" has 11 characters and so costs three cells.
  const Case cases[] = {
      {"g floats 3 a getFloatParameters", 5 + 2 + 2 + 3},
      {"g name d getStringParameter", 4 + 1 + 2 + 3},
      {"g unset d getStringParameter", 4 + 2 + 2 + 1},  // "NULL"
  };
  for (const Case& c : cases) {
    for (const unsigned long limit : {c.cost, c.cost - 1}) {
      SCOPED_TRACE(std::string(c.program) + ", limit " + std::to_string(limit));
      arPForthFilter f;
      arPForth& m = f.machine();
      ASSERT_TRUE(
          m.compileProgram("string g KVH_TEST endstring string floats floats endstring "
                           "string name name endstring string unset unset endstring "
                           "string d x endstring array 3 a"));
      // The definitions are made and run before the limit is set, so the limit applies only to the
      // short program.
      ASSERT_TRUE(m.runProgram());
      // Copies both spaces, so that a later call can be compared with the state before the run.
      auto spaces = [&m] {
        std::vector<std::string> strings;
        for (unsigned long i = 0; i < m.stringspaceSize(); ++i)
          strings.push_back(m.getString(long(i)));
        return std::make_pair(cellsOf(m), strings);
      };
      const auto before = spaces();
      m.setStepLimit(limit);
      const MachineRun r = runText(c.program, f);
      EXPECT_EQ(r.ok, limit == c.cost) << r.error;
      EXPECT_EQ(m.stepLimitReached(), limit != c.cost);
      // At full cost something must have changed, and one step below nothing may have. The
      // destination string starts as "x", so even storing "NULL" is a visible change.
      EXPECT_EQ(spaces() == before, limit != c.cost);
    }
  }
}

// [SECTION] Calibration

// A table over an n x n x n grid, origin 0 and spacing 1; value(axis, i, j, k) gives each entry.
std::string table(int n, const std::function<float(int, int, int, int)>& value) {
  std::ostringstream os;
  os << n << " 0 1 " << n << " 0 1 " << n << " 0 1\n";
  // All x results come first, then all y, then all z, with i running fastest in each block. Entry
  // (i, j, k) is thus at i + n*j + n*n*k within its block, and a table with n = 2 has 24 values.
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) os << value(axis, i, j, k) << " ";
    os << "\n";
  }
  return os.str();
}

float identity(int axis, int i, int j, int k) {
  // Each grid point maps to its own coordinates, so interpolating leaves a position inside the
  // grid where it was.
  return float(axis == 0 ? i : axis == 1 ? j : k);
}
float shiftX(int axis, int i, int j, int k) {
  // Only the x result is raised by one, so a mix-up of axes would show in the output.
  return identity(axis, i, j, k) + (axis == 0 ? 1.f : 0.f);
}

const char* calibrating =
    "initTrackerCalibration matrix m define filter_all_matrices m getCurrentEventMatrix "
    "m m doTrackerCalibration m setCurrentEventMatrix enddef";

struct CalibrationRig {
  ClientScope scope;
  ScratchDir dir{"pfilter_cal"};
  // Must be called before the calibration is initialised, since the table is read then. A second
  // call overwrites the same file.
  void file(const std::string& text) {
    dir.write("cal.txt", text);
    scope.set("KVH_DATA", "path", dir.path());
    scope.set("KVH_MOTIONSTAR", "calib_file", "cal.txt");
  }
};

TEST(PForthDatabaseWords, CalibrationTables) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<arMatrix4> in;
    std::vector<std::string> out;
  };
  // In the 3 x 3 x 3 table, x = -0.5 and y = 1.5 give the cell i = -1, j = 1, k = 0, which is
  // entry -1 + 3 = 2, that is (2, 0, 0), followed by entry 3, (0, 1, 0). Their x values 3 and 1
  // average to 2, and the y values 0, 1, 1 and 2 of the two rows average to 1, hence (2, 1, 0.5).
  // In the smaller table the same x gives entry -1, and the position is left as it is.
  const Case cases[] = {
      {"identity", table(2, identity), {translation(0.5f, 0.25f, 0.75f)}, {"M0=(0.5,0.25,0.75)"}},
      {"x shifted by one inside the one cell, unchanged outside",
       table(2, shiftX),
       {translation(0.5f, 0.25f, 0.75f), translation(1.5f, 0.5f, 0.5f),
        translation(-0.5f, 0.5f, 0.5f), translation(0.5f, 0.5f, -0.5f)},
       {"M0=(1.5,0.25,0.75)", "M0=(1.5,0.5,0.5)", "M0=(-0.5,0.5,0.5)", "M0=(0.5,0.5,-0.5)"}},
      {"below the origin in x, second row in y: interpolated from the entries before the row",
       table(3, shiftX),
       {translation(-0.5f, 1.5f, 0.5f), translation(1.5f, 1.5f, 1.5f)},
       {"M0=(2,1,0.5)", "M0=(2.5,1.5,1.5)"}},
      {"positions that are not numbers or lie far out",
       table(2, shiftX),
       {translation(NAN, 0.5f, 0.5f), translation(0.5f, 1e30f, 0.5f)},
       {"M0=(nan,0.5,0.5)", "M0=(0.5,1e+30,0.5)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationRig rig;
    rig.file(c.file);
    arPForthFilter f;
    LogCapture log(AR_LOG_REMARK);
    ASSERT_TRUE(f.loadProgram(calibrating));
    EXPECT_TRUE(log.has("TrackCalAction loading file cal.txt\n")) << log.text();
    EXPECT_TRUE(log.has("TrackCalAction using calibration.\n"));
    std::vector<arInputEvent> batch;
    // All matrices go in as index 0, so each output line begins with M0 and the order of the lines
    // tells them apart.
    for (const arMatrix4& m : c.in) batch.push_back(arMatrixEvent(0, m));
    arInputState state;
    EXPECT_EQ(runBatch(f, state, batch).out, c.out);
  }
}

TEST(PForthDatabaseWords, RefusedCalibrationFiles) {
  std::string shortByOne = table(2, identity);
  // Trims the trailing blanks and line end first, so that the next cut removes the last number and
  // not just white space. That leaves values 0 to 22 of 24, and the first one missing is #23.
  shortByOne.resize(shortByOne.find_last_not_of(" \n"));
  shortByOne.resize(shortByOne.find_last_of(" ") + 1);
  struct Case {
    const char* name;
    std::string file;  // empty: no file at all
    const char* line;  // the table's own error, if any
  };
  // Values are numbered from 0 after the nine header numbers. In the 1 x 1 x 1 table the values
  // are 0, nan and 0, so the report names #1.
  const Case cases[] = {
      {"missing", "", nullptr},
      {"one value short", shortByOne, "TrackCalAction failed to read lookup table value #23\n"},
      {"a value that is not a number", "1 0 1 1 0 1 1 0 1 0 nan 0",
       "TrackCalAction failed to read lookup table value #1\n"},
      {"short header", "2 0 1 2 0 1 2 0", "TrackCalAction failed to read table header.\n"},
      {"bad header number", "2 0 1 2 x 1 2 0 1", "TrackCalAction failed to read table header.\n"},
      {"zero count", "2 0 1 0 0 1 2 0 1", "TrackCalAction table has nonpositive dimension.\n"},
      {"zero spacing", "2 0 1 2 0 0 2 0 1",
       "TrackCalAction table has zero or non-finite spacing.\n"},
      {"infinite origin", "2 0 1 2 0 1 2 inf 1",
       "TrackCalAction table has zero or non-finite spacing.\n"},
      {"too large", "100000 0 1 100000 0 1 100000 0 1", "TrackCalAction table too large.\n"},
      {"count beyond 64 bits", "99999999999999999999 0 1 1 0 1 1 0 1",
       "TrackCalAction failed to read table header.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationRig rig;
    if (!c.file.empty()) {
      rig.file(c.file);
    } else {
      // Here KVH_DATA/path stays unset, and the calibration file is named by its full path in the
      // empty scratch directory.
      rig.scope.set("KVH_MOTIONSTAR", "calib_file", rig.dir.path() + "/none.txt");
    }
    arPForthFilter f;
    LogCapture log;
    StreamCapture err(std::cerr);
    EXPECT_FALSE(f.loadProgram(calibrating));
    EXPECT_TRUE(err.has("arPForth error: failed to configure TrackCalAction object.\n"))
        << err.text();
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << log.text();
    }
    arInputState state;
    // After the refused load the filter still works and passes the matrix through unchanged.
    EXPECT_EQ(runBatch(f, state, {arMatrixEvent(0, translation(0.5f, 0.5f, 0.5f))}).out,
              std::vector<std::string>{"M0=(0.5,0.5,0.5)"});
  }
}

TEST(PForthDatabaseWords, ARefusedFileKeepsThePreviousTable) {
  CalibrationRig rig;
  rig.file(table(2, shiftX));
  arPForthSpace::TrackCalAction action;
  arMatrix4 m = translation(0.5f, 0.5f, 0.5f);
  // With no table yet the call reports false and leaves the matrix alone; the final check depends
  // on x still being 0.5.
  EXPECT_FALSE(action._interpolate(m));
  ASSERT_TRUE(action.configure(&rig.scope.client));
  // The header is valid and asks for 24 values but only two follow, so the failure comes after the
  // header has been accepted. The old table must not have been touched by then.
  rig.file("2 0 1 2 0 1 2 0 1 0 0");
  LogCapture log;
  EXPECT_FALSE(action.configure(&rig.scope.client));
  EXPECT_EQ(action.tableSize(), 8);
  EXPECT_TRUE(action._interpolate(m));
  // Element 12 is the x translation: 0.5 plus the shift of one from the first table.
  EXPECT_EQ(m.v[12], 1.5f);
}

TEST(PForthDatabaseWords, OneInitOfEachPerMachine) {
  CalibrationRig rig;
  rig.file(table(2, identity));
  for (const char* word : {"initTrackerCalibration", "initIIRFilter"}) {
    SCOPED_TRACE(word);
    arPForthFilter f;
    const std::string w = word;
    // Each init word adds its matching "do" word to the machine's dictionary, so the second one
    // meets the name already there. The filter is new for each word, so the two do not affect each
    // other.
    const MachineRun r = runText(w + " " + w, f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("arPForth error: word ") +
                           (w == "initIIRFilter" ? "doIIRFilter" : "doTrackerCalibration") +
                           " already in dictionary.");
  }
}

// [SECTION] Smoothing

const char* smoothing =
    "initIIRFilter matrix m define filter_all_matrices m getCurrentEventMatrix "
    "m m doIIRFilter m setCurrentEventMatrix enddef";

std::vector<std::string> smoothX(arPForthFilter& f, const std::vector<float>& xs) {
  std::vector<arInputEvent> batch;
  for (float x : xs) batch.push_back(arMatrixEvent(0, translation(x, 1, 2)));
  // The input state is new for each call while the history lives in the filter's machine, so calls
  // on the same filter continue one sequence.
  arInputState state;
  return runBatch(f, state, batch).out;
}

TEST(PForthDatabaseWords, Smoothing) {
  ClientScope scope;
  {
    // The weights are read when the program is loaded, so they are set before that.
    scope.set("KVH_MOTIONSTAR", "IIR_filter_weights", "0.5/0/0");
    arPForthFilter f;
    LogCapture log(AR_LOG_REMARK);
    ASSERT_TRUE(f.loadProgram(smoothing));
    EXPECT_TRUE(log.has("IIRFilterAction: IIR filter weights are ( 0.5, 0, 0 ).\n")) << log.text();
    // The first sample passes as it is; with weight 0.5 each later one lands halfway between the
    // last output and the new sample: (2 + 4) / 2 = 3, then (3 + 4) / 2 = 3.5. The y and z weights
    // are 0, so those pass unsmoothed.
    EXPECT_EQ(smoothX(f, {2, 4, 4}),
              (std::vector<std::string>{"M0=(2,1,2)", "M0=(3,1,2)", "M0=(3.5,1,2)"}));
    // A sample that is not a number passes and is forgotten.
    EXPECT_EQ(smoothX(f, {NAN, 4.5f}), (std::vector<std::string>{"M0=(nan,1,2)", "M0=(4,1,2)"}));
    // Each machine keeps its own history.
    arPForthFilter g;
    ASSERT_TRUE(g.loadProgram(smoothing));
    // Had g shared the history of f, whose last output was 4, this would be 6.
    EXPECT_EQ(smoothX(g, {8}), std::vector<std::string>{"M0=(8,1,2)"});
  }
  {
    scope.set("KVH_MOTIONSTAR", "IIR_filter_weights", "0.5/1.0/-0.1");
    arPForthFilter f;
    LogCapture log(AR_LOG_REMARK);
    ASSERT_TRUE(f.loadProgram(smoothing));
    const std::string bodies = logBodies(log.text());
    // The weights are checked one by one: 1 is already outside the range and becomes 0, as does
    // -0.1, while 0.5 is kept. One search for all three lines also checks that they are adjacent
    // and in order.
    EXPECT_NE(bodies.find("KVH_MOTIONSTAR/IIR_filter_weight 1 out of range [0,1).\n"
                          "KVH_MOTIONSTAR/IIR_filter_weight -0.1 out of range [0,1).\n"
                          "IIRFilterAction: IIR filter weights are ( 0.5, 0, 0 ).\n"),
              std::string::npos)
        << bodies;
  }
  // "NULL" is also what an unset parameter reads as, and "0.5/0.5" has one weight too few. Neither
  // stops the program from loading; no weights are reported and samples pass unsmoothed.
  for (const char* weights : {"NULL", "0.5/0.5"}) {
    SCOPED_TRACE(weights);
    scope.set("KVH_MOTIONSTAR", "IIR_filter_weights", weights);
    arPForthFilter f;
    LogCapture log(AR_LOG_REMARK);
    ASSERT_TRUE(f.loadProgram(smoothing));
    EXPECT_FALSE(log.has("IIRFilterAction:")) << log.text();
    EXPECT_EQ(smoothX(f, {2, 4}), (std::vector<std::string>{"M0=(2,1,2)", "M0=(4,1,2)"}));
  }
}

}  // namespace
