/*
 * Checks the application framework's constructed values, input accessors, init and start guards,
 * head settings, simulator choice, speech and data bundle path. Each test builds its own
 * TestFramework and looks at the result through return values, exposed fields and captured log
 * text. Input tests lend the framework a local arInputState by pointer and clear that pointer
 * before the state is destroyed. Whether initAs has run decides much of the behaviour: some
 * setters warn before it, some after it, and the simulator can be changed only before it. The
 * speech test redirects the current sound database and the bundle path test changes the working
 * directory, so these two reach beyond their own framework object.
 */
#include "arKVHAppFramework.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arInputState.h"
#include "arSoundAPI.h"
#include "arSpeechNode.h"
#include "framework_test_support.h"

namespace {

// Holds 1 to 16, all different, so a swapped or wrongly scaled element cannot go unnoticed. The
// translation elements 12 to 14 are 13, 14 and 15.
arMatrix4 sampleMatrix() {
  arMatrix4 m;
  for (int i = 0; i < 16; ++i) m.v[i] = float(i + 1);
  return m;
}

}  // namespace

// Pins the state that later calls build on, before init or any setter has run.
TEST(arKVHAppFramework, ConstructsWithTheBaseValues) {
  TestFramework f;
  EXPECT_EQ(f._inputNode, nullptr);
  EXPECT_EQ(f._inputState, nullptr);
  EXPECT_EQ(f.getLabel(), "arKVHAppFramework");
  // Until init supplies a program name, label and launcher both use the class name.
  EXPECT_EQ(f._launcher.getExeName(), "arKVHAppFramework");
  EXPECT_EQ(f._launcher.getKVHClient(), nullptr);
  EXPECT_FALSE(f._triggerMode);
  EXPECT_FALSE(f._standalone);
  EXPECT_EQ(f._standaloneInputConfig, "simulator");
  // The active simulator is never null at this point: it refers to the framework's own member,
  // which is also what setInputSimulator(nullptr) goes back to.
  EXPECT_EQ(f._activeSimulator, &f._simulator);
  EXPECT_TRUE(f._showSimulator);
  EXPECT_FALSE(f._showPerformance);
  EXPECT_EQ(f._framerateGraph.getNumberElements(), 0);
  EXPECT_EQ(f._callbackFilter.getFramework(), &f);
  EXPECT_EQ(f._callbackFilter.getCallback(), nullptr);
  EXPECT_FALSE(f._callbackFilter.getSaveEvents());
  EXPECT_EQ(f._eventQueueCallback, nullptr);
  EXPECT_EQ(f._defaultEventFilter.getFramework(), &f);
  EXPECT_FALSE(f._defaultEventFilter.getSaveEvents());
  EXPECT_EQ(f._installedEventFilter, nullptr);
  EXPECT_TRUE(f._userMessageQueue.empty());
  EXPECT_EQ(f._dataPath, "");
  EXPECT_FALSE(f._dataBundlePathSet);
  EXPECT_FLOAT_EQ(f._head._eyeSpacing, 0.2f);
  EXPECT_FLOAT_EQ(f._head._nearClip, 0.1f);
  EXPECT_FLOAT_EQ(f._head._farClip, 100.0f);
  EXPECT_FLOAT_EQ(f.getUnitConversion(), 1.0f);
  EXPECT_FALSE(f._head._fixedHeadMode);
  // -1 means that no speech node exists yet; speak() replaces it with a real ID of 0 or more.
  EXPECT_EQ(f._speechNodeID, -1);
  EXPECT_TRUE(f._ownedNavParams.empty());
  EXPECT_FALSE(f._useNavInputMatrix);
  EXPECT_EQ(f._navInputMatrixIndex, 2);
  EXPECT_TRUE(f._unitConvertNavInputMatrix);
  EXPECT_EQ(f._windowManager, nullptr);
  EXPECT_EQ(f._displayParser, nullptr);
  EXPECT_FALSE(f._initCalled);
  EXPECT_FALSE(f._startCalled);
  EXPECT_FALSE(f._stopWaitsForDisplay);
  EXPECT_FALSE(f._stopRequested);
  EXPECT_FALSE(f._displayRunning);
  EXPECT_FALSE(f._stopDone);
  EXPECT_FALSE(f._clusterClient.connected());
}

// Accessors can be called before any input is attached. They then give resting values and log a
// warning each time instead of following the null pointer.
TEST(arKVHAppFramework, InputAccessorsWithoutInputStateWarnAndGiveRestingValues) {
  TestFramework f;
  LogCapture log;
  EXPECT_EQ(f.getButton(0), 0);
  EXPECT_EQ(f.getAxis(1), 0.0f);
  EXPECT_FALSE(f.getOnButton(0));
  EXPECT_FALSE(f.getOffButton(0));
  // Asking for unit conversion makes no difference without input: the result is still the
  // identity.
  const arMatrix4 m = f.getMatrix(0, true);
  const arMatrix4 identity;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.v[i], identity.v[i]);
  EXPECT_EQ(f.getNumberButtons(), 0u);
  EXPECT_EQ(f.getNumberAxes(), 0u);
  EXPECT_EQ(f.getNumberMatrices(), 0u);
  // Every call warns.
  size_t warnings = 0;
  for (size_t p = log.text().find("no input state."); p != std::string::npos;
       p = log.text().find("no input state.", p + 1))
    ++warnings;
  // One for each call above: button, axis, on-button, off-button, matrix and the three counts. The
  // warning is thus repeated per call, not given once.
  EXPECT_EQ(warnings, 8u);
}

TEST(arKVHAppFramework, InputAccessorsReadTheInputState) {
  TestFramework f;
  arInputState state;
  // The signature is given as buttons, axes, matrices and is set first, so that index 1 exists in
  // each group when the values are stored.
  state.setSignature(3, 2, 2, false);
  // The button goes from its resting 0 to 1, which counts as a press: getOnButton is true and
  // getOffButton is false.
  state.setButton(1, 1);
  state.setAxis(1, 0.5f);
  state.setMatrix(1, sampleMatrix());
  f._inputState = &state;
  LogCapture log;
  EXPECT_EQ(f.getButton(1), 1);
  EXPECT_TRUE(f.getOnButton(1));
  EXPECT_FALSE(f.getOffButton(1));
  EXPECT_FLOAT_EQ(f.getAxis(1), 0.5f);
  EXPECT_EQ(f.getNumberButtons(), 3u);
  EXPECT_EQ(f.getNumberAxes(), 2u);
  EXPECT_EQ(f.getNumberMatrices(), 2u);
  EXPECT_FALSE(log.has("no input state"));
  // The state is destroyed before the framework, as it was declared later, so the framework must
  // not keep pointing at it.
  f._inputState = nullptr;
}

TEST(arKVHAppFramework, GetMatrixScalesOnlyTheTranslationByTheUnitConversion) {
  TestFramework f;
  arInputState state;
  state.setSignature(0, 0, 1, false);
  state.setMatrix(0, sampleMatrix());
  f._inputState = &state;
  f.setUnitConversion(0.3048f);
  const arMatrix4 in = sampleMatrix();
  const arMatrix4 converted = f.getMatrix(0, true);
  const arMatrix4 plain = f.getMatrix(0, false);
  for (int i = 0; i < 16; ++i) {
    // Only elements 12 to 14 are scaled: element 12 goes from 13 to 13 x 0.3048 = 3.9624, while
    // element 15 stays 16. Scaling the rest would distort the rotation part.
    const float expected = i >= 12 && i <= 14 ? in.v[i] * 0.3048f : in.v[i];
    EXPECT_FLOAT_EQ(converted.v[i], expected) << i;
    EXPECT_EQ(plain.v[i], in.v[i]) << i;
  }
  f._inputState = nullptr;
}

// The order is init once, then start once. A refused call returns false, logs its reason and
// leaves the state as it was, so the start() that comes too early does not block the later one.
TEST(arKVHAppFramework, LifeCycleGuardsLogAndRefuse) {
  TestFramework f;
  LogCapture log;
  EXPECT_FALSE(f.start());
  EXPECT_TRUE(log.has("ignoring start() before init().\n"));
  EXPECT_TRUE(f.initAs("/opt/apps/viewer.exe"));
  // The label is the program name without its directory and without ".exe". The refused second
  // init below must not replace it.
  EXPECT_EQ(f.getLabel(), "viewer");
  EXPECT_FALSE(f.initAs("other"));
  EXPECT_TRUE(log.has("ignoring duplicate init().\n"));
  EXPECT_EQ(f.getLabel(), "viewer");
  EXPECT_TRUE(f.start());
  EXPECT_FALSE(f.start());
  EXPECT_TRUE(log.has("ignoring duplicate start().\n"));

  TestFramework g;
  // Set by hand, because start() refuses to run before init and so cannot bring about this state.
  g._startCalled = true;
  EXPECT_FALSE(g.initAs("x"));
  EXPECT_TRUE(log.has("ignoring init() after start().\n"));
  EXPECT_FALSE(g._initCalled);
}

// The warnings are advice, not refusals: each value is stored even when its setter warns. Eye
// spacing warns before init and unit conversion after it, so both setters are tried on each side
// of initAs, with a separate capture for each side.
TEST(arKVHAppFramework, HeadSettersWarnWhereTheValueMayNotLast) {
  TestFramework f;
  {
    LogCapture log(AR_LOG_REMARK);
    f.setEyeSpacing(0.25f);
    EXPECT_TRUE(log.has("setEyeSpacing ineffective before init: database will overwrite value.\n"));
    EXPECT_TRUE(log.has("eyeSpacing 0.25 feet.\n"));
    f.setUnitConversion(0.5f);
    EXPECT_FALSE(log.has("setUnitConversion ineffective"));
  }
  EXPECT_FLOAT_EQ(f._head._eyeSpacing, 0.25f);
  ASSERT_TRUE(f.initAs("app"));
  {
    LogCapture log;
    f.setEyeSpacing(0.3f);
    EXPECT_FALSE(log.has("setEyeSpacing ineffective"));
    f.setUnitConversion(0.3048f);
    EXPECT_TRUE(log.has(
        "setUnitConversion ineffective after init, if using framework-based navigation.\n"));
  }
  EXPECT_FLOAT_EQ(f.getUnitConversion(), 0.3048f);
  f.setClipPlanes(0.5f, 250.0f);
  EXPECT_FLOAT_EQ(f._head._nearClip, 0.5f);
  EXPECT_FLOAT_EQ(f._head._farClip, 250.0f);
  f.setFixedHeadMode(true);
  EXPECT_TRUE(f._head._fixedHeadMode);
}

TEST(arKVHAppFramework, MidEyeComesFromTheHead) {
  TestFramework f;
  f._head._matrix = ar_translationMatrix(1, 2, 3);
  // A shifted head and a non-zero eye offset keep the comparison from passing merely because
  // everything is zero. The expected values come from the head itself, since the framework has to
  // agree with it.
  f._head._midEyeOffset = arVector3(0, 0.5f, 0);
  const arVector3 p = f.getMidEyePosition();
  const arVector3 q = f._head.getMidEyePosition(nullptr);
  const arMatrix4 m = f.getMidEyeMatrix();
  const arMatrix4 n = f._head.getMidEyeMatrix();
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p.v[i], q.v[i]);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.v[i], n.v[i]);
}

TEST(arKVHAppFramework, InputSimulatorChoice) {
  TestFramework f;
  arInputSimulator other;
  EXPECT_TRUE(f.setInputSimulator(&other));
  EXPECT_EQ(f.getInputSimulator(), &other);
  {
    LogCapture log(AR_LOG_REMARK);
    // Null is a valid argument that selects the built-in simulator. It also makes the framework
    // let go of the local one, which is destroyed before it.
    EXPECT_TRUE(f.setInputSimulator(nullptr));
    EXPECT_TRUE(log.has("default input simulator.\n"));
  }
  EXPECT_EQ(f.getInputSimulator(), &f._simulator);
  ASSERT_TRUE(f.initAs("app"));
  LogCapture log;
  // After init the choice is fixed: the call returns false and the active simulator stays the
  // same.
  EXPECT_FALSE(f.setInputSimulator(&other));
  EXPECT_TRUE(log.has("ignoring input-simulator change after init.\n"));
  EXPECT_EQ(f.getInputSimulator(), &f._simulator);
}

TEST(arKVHAppFramework, SpeakMakesOneSpeechNodeAndChangesItsText) {
  TestFramework f;
  // Speech goes into the current sound database, so the framework's own server is made current for
  // the node to be found there.
  dsSetSoundDatabase(&f._soundServer);
  f.speak("hello");
  const int id = f._speechNodeID;
  ASSERT_GE(id, 0);
  auto* node = dynamic_cast<arSpeechNode*>(f._soundServer.getNode("framework_messages", false));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->getID(), id);
  EXPECT_EQ(node->getText(), "hello");
  // The second message reuses the node, so the ID and the node pointer stay the same and only the
  // text changes.
  f.speak("again");
  EXPECT_EQ(f._speechNodeID, id);
  EXPECT_EQ(node->getText(), "again");
  EXPECT_EQ(f._soundServer.getNode("framework_messages", false), node);
}

// The label decides both parts of the path. A name that ends in ".py" with something before it
// uses KVH_PYTHON and the working directory's last component; other names use KVH_EXEC and the
// label itself.
TEST(arKVHAppFramework, AutoDataBundlePathFollowsTheLabel) {
  struct Case {
    const char* program;
    const char* expectedName;  // empty: the working directory's last component
    const char* expectedSub;
  };
  ScratchDir dir("fw_bundle");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The expected value depends on the working directory, so the test moves to one whose name it
  // knows. The old directory is saved first and restored after the loop, as it is shared by the
  // whole process.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string leaf = dir.path().substr(dir.path().find_last_of('/') + 1);
  const Case cases[] = {
      {"viewer", "KVH_EXEC", "viewer"},
      {".py", "KVH_EXEC", ".py"},  // exactly ".py" is no script name
      {"/usr/bin/demo.py", "KVH_PYTHON", ""},
  };
  for (const Case& c : cases) {
    TestFramework f;
    ASSERT_TRUE(f.initAs(c.program));
    f.autoDataBundlePath();
    ASSERT_EQ(f.bundlePaths.size(), 1u) << c.program;
    EXPECT_EQ(f.bundlePaths[0].first, c.expectedName) << c.program;
    // An empty expectedSub stands for the current directory's last component, held in leaf.
    EXPECT_EQ(f.bundlePaths[0].second, *c.expectedSub ? std::string(c.expectedSub) : leaf)
        << c.program;
  }
  ASSERT_EQ(chdir(saved), 0);

  // A path that was set explicitly takes precedence, so the automatic choice adds nothing.
  TestFramework set;
  set._dataBundlePathSet = true;
  set.autoDataBundlePath();
  EXPECT_TRUE(set.bundlePaths.empty());
}
