// The launcher of a build without virtual computers.
#include "arAppLauncher.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "arKVHClient.h"

TEST(AppLauncher, KnowsNoVirtualComputer) {
  arKVHClient client;
  arAppLauncher launcher("viewer", nullptr);
  EXPECT_EQ(launcher.getExeName(), "viewer");
  EXPECT_EQ(arAppLauncher(nullptr, nullptr).getExeName(), "arAppLauncher");
  LogCapture log;
  EXPECT_FALSE(launcher.setKVHClient(nullptr));
  EXPECT_TRUE(log.has("ignoring setKVHClient(NULL).\n"));
  EXPECT_TRUE(launcher.setKVHClient(&client));
  EXPECT_EQ(launcher.getKVHClient(), &client);
  EXPECT_TRUE(launcher.setAppType("distapp"));
  EXPECT_TRUE(launcher.setAppType("distgraphics"));
  EXPECT_FALSE(launcher.setAppType("distapp "));
  EXPECT_EQ(launcher.getAppType(), "distgraphics");
  EXPECT_TRUE(launcher.setRenderProgram("viewer -c x"));
  EXPECT_EQ(launcher.getRenderProgram(), "viewer -c x");
  EXPECT_EQ(launcher.getMasterName(), "NULL");
  EXPECT_FALSE(launcher.isMaster());
  EXPECT_EQ(launcher.getNumberDisplays(), 0);
  EXPECT_FALSE(launcher.setParameters());
  EXPECT_FALSE(launcher.launchApp());
  EXPECT_TRUE(log.has("virtual computers are not available in this build.\n"));
  launcher.killApp();
}
