// The virtual computer model: definitions read from an in-process central server into screens and
// services, the faults each malformed definition is refused with, contexts, and the master rule.
#include "arAppLauncher.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "../korval/korval_cluster.h"
#include "../language/log_capture.h"
#include "arKVHClient.h"

namespace {

using Params = std::map<std::string, std::string>;

// A two-screen virtual computer "wall" at location "loc", one input device, no sound.
Params wall() {
  // Every test starts from this valid definition and overrides a few keys. Screen 0 sits on node1,
  // the test client's own computer, so that the master rule can come out true, while screen 1 sits
  // on h1. Just screen 1 has a networks entry, which lets one read show a render context with that
  // part and one without it.
  return {{"wall/KVH_CONF/virtual", "true"},
          {"wall/KVH_CONF/location", "loc"},
          {"wall/KVH_DISPLAY/number_screens", "2"},
          {"wall/KVH_DISPLAY0/map", "node1/KVH_DISPLAY0"},
          {"wall/KVH_DISPLAY1/map", "h1/KVH_DISPLAY1"},
          {"wall/KVH_DISPLAY1/networks", "fast"},
          {"wall/KVH_INPUT0/map", "h0/pad"},
          {"wall/KVH_MASTER/map", "KVH_DISPLAY0"},
          {"wall/KVH_TRIGGER/map", "h0"}};
}

// googletest builds a new fixture for each TEST_F, so definitions never leak between tests. Within
// one test the server is shared by every make() call.
struct Launcher : ::testing::Test {
  LocalCluster cluster;
  // Declared after cluster so that it is destroyed first, while the server still exists. Launchers
  // hold this client as a raw pointer and are locals of the test body, so they are gone before it.
  std::unique_ptr<arKVHClient> client = cluster.client("launcher");
  // A launcher on the test's client, reading the given definition of "wall".
  std::unique_ptr<arAppLauncher> make(const Params& params) {
    // Tests that call make() repeatedly write the full wall() again. The keys their cases change
    // are all present in wall(), so each call also undoes the previous case.
    cluster.server.setParameters(params);
    auto l = std::make_unique<arAppLauncher>("tester", client.get());
    l->setRenderProgram("tovkalens -c x");
    return l;
  }
};

// Each line of a multi-line message, as the log heads every line with its own label.
bool hasLines(LogCapture& log, const std::string& message) {
  // getline drops the newline and yields no extra line after a final one, so "a\nb\n" checks "a"
  // and "b". A message may also be just the beginning of a logged line.
  std::istringstream lines(message);
  for (std::string line; std::getline(lines, line);)
    if (!log.has(line)) return false;
  // Neither the order of the lines nor their being adjacent is checked.
  return true;
}

// The base is taken by value, so the caller's map stays as it was. Changes win over existing keys
// and add new ones, but cannot remove a key; a test that needs one absent must erase it.
Params with(Params p, const Params& changes) {
  for (const auto& c : changes) p[c.first] = c.second;
  return p;
}

}  // namespace

TEST(AppLauncher, ConstructionAndSetters) {
  // Declared before the launcher, which keeps its address, so it outlives the launcher.
  arKVHClient client;
  arAppLauncher launcher("viewer", nullptr);
  EXPECT_EQ(launcher.getExeName(), "viewer");
  EXPECT_EQ(arAppLauncher(nullptr, nullptr).getExeName(), "arAppLauncher");
  EXPECT_EQ(arAppLauncher("", nullptr).getExeName(), "arAppLauncher");
  LogCapture log;
  // Must come before setKVHClient: it covers the launcher that was built with a null client.
  EXPECT_FALSE(launcher.setParameters());
  EXPECT_TRUE(log.has("no arKVHClient.\n"));
  EXPECT_EQ(launcher.getTriggerName(), "NULL");
  EXPECT_FALSE(launcher.setKVHClient(nullptr));
  EXPECT_TRUE(log.has("ignoring setKVHClient(NULL).\n"));
  EXPECT_TRUE(launcher.setKVHClient(&client));
  EXPECT_EQ(launcher.getKVHClient(), &client);
  EXPECT_TRUE(launcher.setAppType("distapp"));
  EXPECT_TRUE(launcher.setAppType("distgraphics"));
  // The trailing space makes this an unknown type. A refused type leaves the last accepted one in
  // place, as the getAppType check below shows.
  EXPECT_FALSE(launcher.setAppType("distapp "));
  EXPECT_TRUE(log.has("ignoring app type 'distapp ', expected distapp or distgraphics.\n"));
  EXPECT_EQ(launcher.getAppType(), "distgraphics");
  EXPECT_TRUE(launcher.setRenderProgram("viewer -c x"));
  EXPECT_EQ(launcher.getRenderProgram(), "viewer -c x");
  EXPECT_EQ(launcher.getMasterName(), "NULL");
  EXPECT_FALSE(launcher.isMaster());
  EXPECT_EQ(launcher.getNumberDisplays(), 0);
  EXPECT_EQ(launcher.getDisplayName(0), "NULL");
  // With no definition read the count is 0, so the upper bound prints as 0 - 1 = -1 and even index
  // 0 is out of range.
  EXPECT_TRUE(log.has("screen 0 out of bounds [0,-1] for NULL.\n"));
  launcher.killApp();  // nothing to kill before a definition
}

// A pipe prints its renderer in the launch info's own form, nested inside. The same form must also
// work on the log streams.
TEST(AppLauncher, StreamForms) {
  const arPipe pipe{"h1", "KVH_DISPLAY0", {"h1", "viewer", "virtual=wall", "", ""}};
  std::ostringstream s;
  s << pipe;
  EXPECT_EQ(s.str(), "arPipe( h1, KVH_DISPLAY0, arLaunchInfo( h1, viewer, virtual=wall, ,  ) )");
  LogCapture log(AR_LOG_DEBUG);
  ar_log_remark() << pipe.renderer << "\n";
  EXPECT_TRUE(log.has("arLaunchInfo( h1, viewer, virtual=wall, ,  )\n"));
}

TEST_F(Launcher, ReadsScreensServicesAndContexts) {
  auto l = make(with(wall(), {{"wall/KVH_SOUND/map", "h2/odd"}, {"wall/KVH_SOUND/networks", "s"}}));
  ASSERT_TRUE(l->setVircomp("wall"));
  EXPECT_EQ(l->getLocation(), "loc");
  ASSERT_TRUE(l->setParameters());
  ASSERT_EQ(l->getNumberDisplays(), 2);
  EXPECT_EQ(l->getDisplayName(1), "h1/KVH_DISPLAY1");
  const arPipe& p1 = l->getPipes()[1];
  EXPECT_EQ(p1.renderer.computer, "h1");
  EXPECT_EQ(p1.renderer.process, "tovkalens -c x");
  // The context joins the virtual computer, the screen part of the map "h1/KVH_DISPLAY1" and, when
  // the screen has a networks entry, that network.
  EXPECT_EQ(p1.renderer.context, "virtual=wall;mode/graphics=KVH_DISPLAY1;networks/graphics=fast");
  EXPECT_EQ(l->getPipes()[0].renderer.context, "virtual=wall;mode/graphics=KVH_DISPLAY0");
  // With two screens, index 2 is the first one out of range and gives "NULL" instead of reading
  // past the end.
  EXPECT_EQ(l->getRenderContext(2), "NULL");
  ASSERT_EQ(l->getServices().size(), 2u);
  const arLaunchInfo& input = l->getServices().front();
  // Input devices come first in the services and sound last. The final 0 is the device's slot, and
  // there is no -netinput because no further device follows.
  EXPECT_EQ(input.process, "Tarnhost pad 0");
  // The tag starts with the location, not with the name of the virtual computer.
  EXPECT_EQ(input.tradingTag, "loc/KVH_INPUT0");
  EXPECT_EQ(input.info, "pad");
  EXPECT_EQ(input.context, "virtual=wall;mode/default=component");
  const arLaunchInfo& sound = l->getServices().back();
  EXPECT_EQ(sound.computer, "h2/odd");  // the whole value, '/' and all
  EXPECT_EQ(sound.process, "Belmuse");
  EXPECT_EQ(sound.tradingTag, "loc/KVH_WAVEFORM");
  EXPECT_EQ(sound.context, "virtual=wall;mode/default=component;networks/sound=s");
  EXPECT_TRUE(l->onlyIncompatibleServices());
  EXPECT_EQ(l->getTriggerName(), "h0");

  // Read once: later changes to the definition do not reach it, and nothing is asked.
  cluster.server.setParameters({{"wall/KVH_DISPLAY/number_screens", "0"}});
  // The counter is sampled after the first read, so an unchanged value proves that the second
  // setParameters() succeeded from what the launcher already held.
  const int asked = client->getMatchCounter();
  EXPECT_TRUE(l->setParameters());
  EXPECT_EQ(client->getMatchCounter(), asked);
  EXPECT_EQ(l->getNumberDisplays(), 2);
}

TEST_F(Launcher, LocationDefaultsToTheNameAndTheContextNamesTheComputer) {
  Params p = wall();
  // wall() sets a location, so it has to be removed for the name to take its place in the tags.
  p.erase("wall/KVH_CONF/location");
  p["wall/KVH_CONF/relaunch_all"] = "true";
  auto l = make(p);
  ASSERT_TRUE(l->setVircomp("wall"));
  ASSERT_TRUE(l->setParameters());
  EXPECT_EQ(l->getServices().front().tradingTag, "wall/KVH_INPUT0");
  EXPECT_FALSE(l->onlyIncompatibleServices());
}

TEST_F(Launcher, RefusesMalformedDefinitions) {
  struct Case {
    Params changes;
    std::string message;
  };
  // 1025 is the first count over the limit of 1024. A screen map needs exactly two parts, the
  // second starting with KVH_DISPLAY. An input map needs pairs, so the three parts of "h1/a/h2"
  // fail. For one computer named twice the order counts: "h1/wexpad/h1/joy" is refused here, while
  // InputMaps accepts "h1/joy/h1/wexpad".
  const Case cases[] = {
      {{{"wall/KVH_DISPLAY/number_screens", "NULL"}}, "no screens for virtual computer 'wall'.\n"},
      {{{"wall/KVH_DISPLAY/number_screens", "0"}}, "no screens for virtual computer 'wall'.\n"},
      {{{"wall/KVH_DISPLAY/number_screens", "abc"}}, "no screens for virtual computer 'wall'.\n"},
      {{{"wall/KVH_DISPLAY/number_screens", "1025"}},
       "too many screens for virtual computer 'wall': 1025, at most 1024.\n"},
      {{{"wall/KVH_DISPLAY1/map", "h1/display1"}},
       "screen 1 of wall maps to no (computer, KVH_DISPLAYn) pair.\n"},
      {{{"wall/KVH_DISPLAY1/map", "h1"}},
       "screen 1 of wall maps to no (computer, KVH_DISPLAYn) pair.\n"},
      {{{"wall/KVH_DISPLAY1/map", "h1/KVH_DISPLAY1/x"}},
       "screen 1 of wall maps to no (computer, KVH_DISPLAYn) pair.\n"},
      {{{"wall/KVH_INPUT0/map", "NULL"}},
       "input devices misformatted for virtual computer 'wall'.  Expected "
       "computer/inputDevice/.../computer/inputDevice.\n"},
      {{{"wall/KVH_INPUT0/map", "h1/a/h2"}},
       "input devices misformatted for virtual computer 'wall'."},
      {{{"wall/KVH_INPUT0/map", "h1/wexpad/h1/joy"}},
       "input device for virtual computer 'wall' has duplicate computer 'h1', in definition \n  "
       "'h1/wexpad/h1/joy'.\n  (Instead, put a compound device in your cluster parameter file.)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto l = make(with(wall(), c.changes));
    // A new capture for each case keeps a message logged by an earlier one from satisfying this
    // check.
    LogCapture log;
    // Naming the virtual computer succeeds even when its definition is malformed; the faults
    // surface in setParameters().
    ASSERT_TRUE(l->setVircomp("wall"));
    EXPECT_FALSE(l->setParameters());
    EXPECT_TRUE(hasLines(log, c.message)) << log.text();
  }
}

TEST_F(Launcher, TooManyScreensAsksForNoScreen) {
  // The refused count stops as early as a count of zero: no screen map is asked for.
  auto count = [&](const char* n) {
    auto l = make(with(wall(), {{"wall/KVH_DISPLAY/number_screens", n}}));
    LogCapture log;
    l->setVircomp("wall");
    // Sampled after setVircomp(), so the difference covers the requests of setParameters() alone.
    const int before = client->getMatchCounter();
    EXPECT_FALSE(l->setParameters());
    return client->getMatchCounter() - before;
  };
  EXPECT_EQ(count("1025"), count("0"));
}

TEST_F(Launcher, ManyScreensAreRemarkedAndRead) {
  Params p = with(wall(), {{"wall/KVH_DISPLAY/number_screens", "101"}});
  // This also replaces the maps wall() gave screens 0 and 1, so screen i is always on computer "h"
  // + i.
  for (int i = 0; i < 101; ++i)
    p["wall/KVH_DISPLAY" + std::to_string(i) + "/map"] = "h" + std::to_string(i) + "/KVH_DISPLAY0";
  auto l = make(p);
  // Captured at remark level because a count of 101 is merely remarked on; the definition is still
  // read in full.
  LogCapture log(AR_LOG_REMARK);
  ASSERT_TRUE(l->setVircomp("wall"));
  ASSERT_TRUE(l->setParameters());
  EXPECT_TRUE(log.has("excessive screens for virtual computer wall, 101.\n"));
  EXPECT_EQ(l->getNumberDisplays(), 101);
  EXPECT_EQ(l->getDisplayName(100), "h100/KVH_DISPLAY0");
  EXPECT_EQ(l->getDisplayName(101), "NULL");
  EXPECT_TRUE(log.has("screen 101 out of bounds [0,100] for wall.\n"));
  EXPECT_EQ(l->getDisplayName(-1), "NULL");
}

TEST_F(Launcher, InputMaps) {
  struct Case {
    std::string map;
    std::vector<std::string> commands;  // "host: command line"
  };
  // Slots count from 0 in map order, and each device but the last gets -netinput: "h1/a/h2/b/h3/c"
  // gives slots 0, 1 and 2, with the flag on the first two. wexpad and names ending in ".py" run
  // as their own program instead of under Tarnhost. A device called just "py" lacks the dot and
  // stays with Tarnhost.
  const Case cases[] = {
      {"h1/a/h2/b/h3/c",
       {"h1: Tarnhost a 0 -netinput", "h2: Tarnhost b 1 -netinput", "h3: Tarnhost c 2"}},
      {"h1/joy/h1/wexpad", {"h1: Tarnhost joy 0 -netinput", "h1: wexpad 1"}},
      {"h1/a/h2/b/h3/tracker.py",
       {"h1: Tarnhost a 0 -netinput", "h2: Tarnhost b 1 -netinput", "h3: tracker.py 2"}},
      {"h1/ab", {"h1: Tarnhost ab 0"}},
      {"h1/py", {"h1: Tarnhost py 0"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    auto l = make(with(wall(), {{"wall/KVH_INPUT0/map", c.map}}));
    ASSERT_TRUE(l->setVircomp("wall"));
    ASSERT_TRUE(l->setParameters());
    std::vector<std::string> got;
    int slot = 0;
    // wall() defines no sound, so the services are input devices alone and their position equals
    // their slot.
    for (const arLaunchInfo& s : l->getServices()) {
      got.push_back(s.computer + ": " + s.process);
      EXPECT_EQ(s.tradingTag, "loc/KVH_INPUT" + std::to_string(slot++));
    }
    // Comparing the whole vectors also catches a missing or surplus service, which the tag check
    // in the loop would let through.
    EXPECT_EQ(got, c.commands);
  }
}

TEST_F(Launcher, UnknownVirtualComputer) {
  auto l = make(wall());
  LogCapture log;
  // The refused name is not kept: the next message speaks of 'NULL', not 'roof'.
  EXPECT_FALSE(l->setVircomp("roof"));
  EXPECT_TRUE(log.has("no virtual computer 'roof', expected one of: wall.\n")) << log.text();
  // Without a name the process context decides; this client names none.
  EXPECT_FALSE(l->setParameters());
  EXPECT_TRUE(
      hasLines(log, "no virtual computer 'NULL'.\n  (Known virtual computers are: wall).\n"));
}

// With none defined the advice names this system's own way to define one.
TEST_F(Launcher, NoVirtualComputerDefined) {
  auto l = make({});
  LogCapture log;
  EXPECT_FALSE(l->setParameters());
  EXPECT_TRUE(hasLines(log,
                       "no virtual computer 'NULL'.\n  (No virtual computers are defined.  Load a "
                       "cluster parameter file with kvhserver --parameters FILE.)\n"))
      << log.text();
}

// The master entry names a screen of the virtual computer, and the launcher resolves it through
// that screen's map. Each block makes its own launcher because a definition, once read, is not
// read again.
TEST_F(Launcher, MasterRule) {
  {
    auto l = make(wall());
    ASSERT_TRUE(l->setVircomp("wall") && l->setParameters());
    EXPECT_EQ(l->getMasterName(), "node1/KVH_DISPLAY0");
    EXPECT_TRUE(l->isMaster());  // this client is node1, graphics mode KVH_DISPLAY0
  }
  {
    auto l = make(with(wall(), {{"wall/KVH_MASTER/map", "KVH_DISPLAY1"}}));
    ASSERT_TRUE(l->setVircomp("wall") && l->setParameters());
    // KVH_DISPLAY1 resolves through its map to computer h1, while this client is node1, so it is
    // not the master.
    EXPECT_EQ(l->getMasterName(), "h1/KVH_DISPLAY1");
    EXPECT_FALSE(l->isMaster());
  }
  {
    // Having no master screen is a valid definition: setParameters() still succeeds, and
    // isMaster() is then false.
    auto l = make(with(wall(), {{"wall/KVH_MASTER/map", "NULL"}}));
    ASSERT_TRUE(l->setVircomp("wall") && l->setParameters());
    EXPECT_EQ(l->getMasterName(), "NULL");
    EXPECT_FALSE(l->isMaster());
  }
}
