// A standalone framework in the test's own process, without native windows: the life-cycle
// guards, what init makes, the rendering parameters, the frame clock and the stop.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arInputNode.h"
#include "arMasterSlaveFramework.h"
#include "arNavigationUtilities.h"
#include "arSoundClient.h"
#include "arSoundTransformNode.h"
#include "tovka_glctx.h"

namespace {

// The local sound client plays to OpenAL's null device: no sound card, and no sound server's
// threads, in a test.
const int nullAudio = setenv("ALSOFT_DRIVERS", "null", 1);

// Opens the framework's inner state to the tests: the using-declarations make inherited members
// public, so a test can plant a value such as _time or _pauseFlag and read back what the framework
// did with it. The two overrides count callbacks, which is how the tests tell whether a call to
// loopQuantum() or draw() did any work.
class Standalone : public arMasterSlaveFramework {
 public:
  bool initAs(const char* name) {
    char* argv[] = {const_cast<char*>(name), nullptr};
    int argc = 1;
    return init(argc, argv);
  }
  void onDraw(arGraphicsWindow&, arViewport&) override { ++draws; }
  void onPreExchange() override { ++frames; }

  int frames = 0;
  int draws = 0;

  using arMasterSlaveFramework::_dataPath;
  using arMasterSlaveFramework::_displayRunning;
  using arMasterSlaveFramework::_inputNode;
  using arMasterSlaveFramework::_lastFrameTime;
  using arMasterSlaveFramework::_pauseFlag;
  using arMasterSlaveFramework::_pauseLock;
  using arMasterSlaveFramework::_pollInputData;
  using arMasterSlaveFramework::_soundClient;
  using arMasterSlaveFramework::_soundNavMatrixID;
  using arMasterSlaveFramework::_soundServer;
  using arMasterSlaveFramework::_standalone;
  using arMasterSlaveFramework::_startCalled;
  using arMasterSlaveFramework::_stopDone;
  using arMasterSlaveFramework::_stopRequested;
  using arMasterSlaveFramework::_textPath;
  using arMasterSlaveFramework::_time;
};

// Parameters for the standalone client, from a parameter file named by KVH_PARAM.
class Parameters {
 public:
  // The environment variable has to be set before initAs() for the framework to find the file, so
  // each test creates its Parameters ahead of its Standalone. The globals go in front of the
  // assign block, whose lines refer to them by name.
  explicit Parameters(const std::string& assignments, const std::string& globals = "")
      : _dir("a4_params") {
    const std::string file =
        _dir.write("params.xml", "<kvh_config>\n" + globals + "<assign>\n" + assignments +
                                     "</assign>\n" + "</kvh_config>\n");
    setenv("KVH_PARAM", file.c_str(), 1);
  }
  ~Parameters() { unsetenv("KVH_PARAM"); }

 private:
  ScratchDir _dir;
};

// Used as a pair with kNoWindowsDisplay: this line points the display at the name "nowin", and the
// other string defines the description under that name. The closing newline lets it follow other
// assignments.
const char* kNoWindows = "NULL KVH_DISPLAY0 name nowin\n";
const char* kNoWindowsDisplay =
    "<param><name>nowin</name><value><kvh_display><kvh_window><size width=\"64\" "
    "height=\"48\"/></kvh_window></kvh_display></value></param>\n";

}  // namespace

TEST(StandaloneFramework, GuardsRefuseOutOfOrderCalls) {
  Standalone f;
  {
    // Confined to this block so that it has ended before init changes where the log goes; a second
    // capture starts after init.
    LogCapture log;
    EXPECT_FALSE(f.start(false, false));
    EXPECT_TRUE(log.has("ignoring start() before init()."));
    // The refused call leaves no mark, so the start() that follows init is still accepted as the
    // first one.
    EXPECT_FALSE(f._startCalled);
  }
  ASSERT_TRUE(f.initAs("guardapp"));
  // The cluster client points the log at standard output during init.
  LogCapture log;
  EXPECT_FALSE(f.initAs("guardapp"));
  EXPECT_TRUE(log.has("ignoring duplicate init()."));
  ASSERT_TRUE(f.start(false, false));
  EXPECT_FALSE(f.start(false, false));
  EXPECT_TRUE(log.has("ignoring duplicate start()."));
  f.stop(false);
}

TEST(StandaloneFramework, InitMakesTheStandaloneObjectsOnce) {
  Standalone f;
  ASSERT_TRUE(f.initAs("objapp"));
  EXPECT_TRUE(f._standalone);
  EXPECT_TRUE(f.getMaster());
  EXPECT_EQ(f.getLabel(), "objapp");
  EXPECT_NE(f._inputNode, nullptr);
  // Compares addresses: the input state handed out is the node's own, not a copy.
  EXPECT_EQ(f.getInputState(), &f._inputNode->_inputState);
  EXPECT_EQ(f.getStandaloneInputConfig(), "simulator");
  ASSERT_NE(f._soundClient, nullptr);
  EXPECT_NE(f._soundClient->_speakerObject, nullptr);
  // Kept for comparison after start(), which must go on using this node instead of making another.
  const int navID = f._soundNavMatrixID;
  EXPECT_GE(navID, 0);
  EXPECT_EQ(f._soundServer.getNodeID("KVH_NAV_MATRIX"), navID);
  ASSERT_TRUE(f.start(false, false));
  EXPECT_EQ(f._soundNavMatrixID, navID);
  EXPECT_FALSE(f._displayRunning);  // neither native windows nor the event loop
  f.loopQuantum();
  EXPECT_EQ(f.frames, 1);
  f.stop(true);  // returns: there is no display to wait for
  EXPECT_TRUE(f._stopDone);
  f.loopQuantum();  // nothing once stopping
  EXPECT_EQ(f.frames, 1);
}

// The audio system is the process's: a framework that goes releases it, or the next framework in
// the process found it still running and stayed silent.
TEST(StandaloneFramework, EachFrameworkInTurnGetsTheAudioSystem) {
  // The framework lives inside the loop body, so the first is destroyed before the second one
  // initialises.
  for (const char* name : {"firstsound", "secondsound"}) {
    SCOPED_TRACE(name);
    Standalone f;
    ASSERT_TRUE(f.initAs(name));
    ASSERT_NE(f._soundClient, nullptr);
    EXPECT_FALSE(f._soundClient->_fSilent);
  }
}

TEST(StandaloneFramework, MalformedDisplayDescriptionFailsOnlyTheStart) {
  Parameters p("NULL KVH_DISPLAY0 name broken\n",
               "<param><name>broken</name><value>no description here</value></param>\n");
  Standalone f;
  // During init the log goes to standard output, so the message is looked for there and not
  // through a LogCapture.
  testing::internal::CaptureStdout();
  const bool ok = f.initAs("badapp");
  const std::string out = testing::internal::GetCapturedStdout();
  // Checked only once the capture is over: a failing ASSERT leaves the test at once and would
  // leave standard output captured.
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("failed to load parameters while standalone."), std::string::npos) << out;
  EXPECT_FALSE(f.start(false, false));
  EXPECT_FALSE(f._startCalled);
}

TEST(StandaloneFramework, PathsComeFromTheParameters) {
  struct Case {
    const char* assignments;
    const char* dataPath;
    std::string textPath;
  };
  const std::string longPath(300, 'x');
  // The text path gains a closing slash when it has none, so "/fonts" and "/fonts/" both end as
  // "/fonts/", and an unset one becomes "NULL/". The data path is kept as given.
  const Case cases[] = {
      {"", "NULL", "NULL/"},
      {"NULL KVH_DATA path /data/shots\nNULL KVH_RENDER text_path /fonts\n", "/data/shots",
       "/fonts/"},
      {"NULL KVH_RENDER text_path /fonts/\n", "NULL", "/fonts/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignments);
    Parameters p(std::string(c.assignments) + kNoWindows, kNoWindowsDisplay);
    Standalone f;
    ASSERT_TRUE(f.initAs("pathapp"));
    EXPECT_EQ(f._dataPath, c.dataPath);
    EXPECT_EQ(std::string(f._textPath), c.textPath);
  }
  // The environment stands in for an unset parameter.
  setenv("KVH_DATA_path", "/env/data", 1);
  {
    // No Parameters object is alive here, since each one in the loop cleared KVH_PARAM when it
    // went. The variable's name joins the group and the attribute with an underscore.
    Standalone f;
    ASSERT_TRUE(f.initAs("envapp"));
    EXPECT_EQ(f._dataPath, "/env/data");
  }
  unsetenv("KVH_DATA_path");
  Parameters p("NULL KVH_RENDER text_path " + longPath + "\n" + kNoWindows, kNoWindowsDisplay);
  Standalone f;
  testing::internal::CaptureStdout();
  const bool ok = f.initAs("longapp");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  // 300 characters are cut to 255, which leaves no room for the closing slash the shorter paths
  // get.
  EXPECT_EQ(std::string(f._textPath), longPath.substr(0, 255));
  EXPECT_NE(out.find("ar_stringToBuffer truncating"), std::string::npos) << out;
}

TEST(StandaloneFramework, FrameClockAndFrameRateSamples) {
  Standalone f;
  ASSERT_TRUE(f.initAs("clockapp"));
  ASSERT_TRUE(f.start(false, false));
  f.loopQuantum();
  // The leading spaces are part of the element's name, and the lookup needs them.
  arPerformanceElement* fps = f.getFramerateGraph()->getElement("      fps");
  ASSERT_NE(fps, nullptr);
  EXPECT_FLOAT_EQ(fps->getValue(fps->getNumberEntries() - 1), 10000.0f);  // 1000 / 0.1
  EXPECT_EQ(f.getTime(), 0.0);
  // A clock reading that comes before the last one: never below 0.005 ms.
  f._time = 1e9;
  // Called directly, so that the planted _time is what the next reading is measured against,
  // without running a whole frame.
  f._pollInputData();
  EXPECT_DOUBLE_EQ(f._lastFrameTime, 0.005);
  f.stop(false);
}

TEST(StandaloneFramework, StopWakesAPausedLoop) {
  Standalone f;
  ASSERT_TRUE(f.initAs("pauseapp"));
  ASSERT_TRUE(f.start(false, false));
  f._pauseLock.lock();
  f._pauseFlag = true;
  f._pauseLock.unlock();
  std::thread loop([&] { f.loopQuantum(); });
  // Gives the thread time to reach the pause. A slow thread cannot fail the test, because no frame
  // is expected before or after the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(f.frames, 0);
  f.stop(false);
  // The join is a check in itself: if stop() did not wake the loop, the test would hang here.
  loop.join();
  EXPECT_EQ(f.frames, 0);  // woken to stop, not to draw
  EXPECT_TRUE(f._stopDone);
}

TEST(StandaloneFramework, LoadNavMatrixAppliesTheInverseToOpenGLAndSound) {
  if (!glctx_make(16, 16)) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
  // Released at the end: a later test in this process makes its window's context current.
  struct Release {
    ~Release() { glctx_release(); }
  } release;
  // Declared after the release guard and therefore destroyed before it, so the context outlives
  // the framework.
  Standalone f;
  ASSERT_TRUE(f.initAs("navmatrixapp"));
  arMatrix4 nav;
  // Elements 12 to 14 hold the translation, here (1, 2, 3), so the inverse moves by (-1, -2, -3).
  // On top of the 10 already in the modelview matrix, x becomes 10 - 1 = 9.
  nav.v[12] = 1, nav.v[13] = 2, nav.v[14] = 3;
  ar_setNavMatrix(nav);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(10, 0, 0);
  f.loadNavMatrix();
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  EXPECT_FLOAT_EQ(m[12], 9);  // the inverse multiplied onto what was there
  EXPECT_FLOAT_EQ(m[13], -2);
  EXPECT_FLOAT_EQ(m[14], -3);
  auto* node = dynamic_cast<arSoundTransformNode*>(f._soundServer.getNode(f._soundNavMatrixID));
  ASSERT_NE(node, nullptr);
  EXPECT_FLOAT_EQ(node->getMatrix().v[12], -1);
  EXPECT_FLOAT_EQ(node->getMatrix().v[14], -3);
  // The navigation matrix is not held by f, so it is put back for the tests that run later in this
  // process.
  ar_setNavMatrix(arMatrix4());
}

TEST(StandaloneFramework, BundleMapsReachTheServerAndTheLocalClient) {
  Standalone f;
  ASSERT_TRUE(f.initAs("bundleapp"));
  LogCapture log(AR_LOG_DEBUG);
  f.addDataBundlePathMap("KVH_SOUNDS", "NULL");
  // Each database reports the unusable path on its own.
  size_t n = 0;
  for (size_t at = log.text().find("no KVH_SOUNDS/path."); at != std::string::npos;
       at = log.text().find("no KVH_SOUNDS/path.", at + 1))
    ++n;
  // One report comes from the sound server's database and one from the local client's; a count of
  // 1 would mean the map reached only one of them.
  EXPECT_EQ(n, 2u) << log.text();
  f.setDataBundlePath("KVH_DATA", "sounds");
  EXPECT_TRUE(log.has("set bundle path to KVH_DATA/sounds")) << log.text();
}

TEST(StandaloneFramework, DrawingEndsWithTheStopRequest) {
  // A missing display skips the test on a developer's machine but fails it where CI is set, so it
  // cannot go unrun there unnoticed.
  if (!std::getenv("DISPLAY")) {
    if (std::getenv("CI")) FAIL() << "no X display";
    GTEST_SKIP() << "no X display";
  }
  Standalone f;
  ASSERT_TRUE(f.initAs("drawapp"));
  ASSERT_TRUE(f.start(true, false));
  EXPECT_TRUE(f._displayRunning);
  f.draw(0);
  f.draw(-1);
  // Taken before the stop as the baseline: afterwards neither draw(), whatever its argument, nor a
  // pass of the loop may raise the count.
  const int drawn = f.draws;
  EXPECT_EQ(drawn, 2);
  f.stop(false);
  f.draw(0);
  f.draw(3);
  f.draw(-1);
  f.loopQuantum();
  EXPECT_EQ(f.draws, drawn);
  f.exitFunction();
  EXPECT_FALSE(f._displayRunning);
}
