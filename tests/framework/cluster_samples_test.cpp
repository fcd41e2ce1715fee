// The shipped one-machine cluster files (data/cluster/): the loopback host configuration, the
// virtual computer read as the server reads its parameter files, and the wall's three display
// descriptions it names for the screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../language/log_capture.h"
#include "arAppLauncher.h"
#include "arGUIXMLParser.h"
#include "arKorvalConfig.h"
#include "arStringUtilities.h"
#include "launch_cluster.h"

namespace {

// Points into the source tree, so the tests read the files as shipped.
const std::string kDir = std::string(AMBREL_SOURCE_DIR) + "/data/cluster";

}  // namespace

TEST(ClusterSamples, TheHostConfigurationNamesLoopbackAndAPortBlock) {
  const char* old = getenv("KVH_CONF");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("KVH_CONF", kDir.c_str(), 1);
  arKorvalConfig c;
  LogCapture log(AR_LOG_WARNING);
  const bool read = c.read();
  // The environment is put back before the first ASSERT, which would leave the function and let
  // later tests in this process see the changed variable. Unset and empty are kept apart through
  // the null pointer.
  if (old) {
    setenv("KVH_CONF", saved.c_str(), 1);
  } else {
    unsetenv("KVH_CONF");
  }
  ASSERT_TRUE(read) << log.text();
  // A read can succeed and still warn, so the log must be empty as well.
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(c.getComputerName(), "local");
  EXPECT_EQ(c.getNumNetworks(), 1);
  EXPECT_EQ(std::string(c.getAddresses()), "127.0.0.1");
  EXPECT_EQ(c.getFirstPort(), 20000);
  EXPECT_EQ(c.getPortBlockSize(), 200);
}

TEST(ClusterSamples, TheVirtualComputerAndItsWallLoadAsTheServerLoadsThem) {
  arKVHClient reader;
  LogCapture log(AR_LOG_WARNING);
  ASSERT_TRUE(reader.parseParameterFile(kDir + "/vircomp.xml", true)) << log.text();
  ASSERT_TRUE(reader.parseParameterFile(kDir + "/wall_display.xml", true)) << log.text();
  EXPECT_EQ(log.text(), "");

  LaunchCluster lc;
  // The parsed parameters go to the server before the launcher exists, so everything below is
  // looked up through the cluster's client and not in the files.
  lc.cluster.server.setParameters(reader.localParameters());
  arAppLauncher l("tester", lc.client.get());
  ASSERT_TRUE(l.setVircomp("wall"));
  ASSERT_TRUE(l.setParameters());
  ASSERT_EQ(l.getNumberDisplays(), 3);
  EXPECT_EQ(l.getMasterName(), "local/KVH_DISPLAY0");
  EXPECT_EQ(l.getLocation(), "lab");
  // ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(l.getServices().size(), 1u);
  EXPECT_EQ(l.getServices().front().computer, "local");

  const char* tiles[] = {"wall_left", "wall_middle", "wall_right"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.getDisplayName(i), "local/KVH_DISPLAY" + std::to_string(i));
    // Two lookups lead to the description: the screen's "name" attribute gives, say, "wall_middle"
    // for screen 1, and the global attribute of that name holds the XML.
    const std::string name =
        lc.client->getAttribute("local", "KVH_DISPLAY" + std::to_string(i), "name", "");
    EXPECT_EQ(name, tiles[i]);
    const std::string xml = lc.client->getGlobalAttribute(name);
    // A plain text match: the two attributes must stand side by side in this order, as in
    // tilex="1" numtilesx="3" for the middle tile.
    EXPECT_NE(xml.find("tilex=\"" + std::to_string(i) + "\" numtilesx=\"3\""), std::string::npos);
    // Nothing is loaded into this client, so the description has to parse from its own text.
    arKVHClient standalone;
    arGUIXMLParser parser(&standalone, xml);
    LogCapture parsed(AR_LOG_WARNING);
    EXPECT_TRUE(parser.parse()) << parsed.text();
    EXPECT_EQ(parsed.text(), "");
    ASSERT_NE(parser.getWindowingConstruct(), nullptr);
    auto* windows = parser.getWindowingConstruct()->getWindowConstructs();
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->size(), 1u);
    // The caller owns what the parser built.
    for (arGUIXMLWindowConstruct* w : *windows) delete w;
    // The list still belongs to the parser, so the deleted pointers must not stay in it.
    windows->clear();
  }
}
