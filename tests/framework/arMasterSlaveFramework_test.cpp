// The master/slave framework as constructed: its role, its frame template and its callbacks.
#include "arMasterSlaveFramework.h"

#include <gtest/gtest.h>

#include <string>

#include "arGUIWindowManager.h"
#include "arGUIXMLParser.h"
#include "ms_test_framework.h"

TEST(arMasterSlaveFramework, ConstructedIsAMasterToBeWithoutRecordOrCallbacks) {
  MSTestFramework fw;
  EXPECT_TRUE(fw.getMaster());
  EXPECT_EQ(fw.getTime(), 0.0);
  EXPECT_EQ(fw.getTransferData(), nullptr);
  EXPECT_FALSE(fw.getConnected());
  EXPECT_FALSE(fw.stopping());
  // The callbacks have different function types; casting them to void* lets one loop check them.
  // The list is kept by hand, so a callback added to the framework has to be added here and to the
  // count below.
  const void* callbacks[] = {
      (void*)fw._startCallback,          (void*)fw._preExchangeCallback,
      (void*)fw._postExchangeCallback,   (void*)fw._windowCallback,
      (void*)fw._drawCallback,           (void*)fw._oldDrawCallback,
      (void*)fw._disconnectDrawCallback, (void*)fw._playCallback,
      (void*)fw._windowEventCallback,    (void*)fw._windowStartGLCallback,
      (void*)fw._exitCallback,           (void*)fw._userMessageCallback,
      (void*)fw._oldUserMessageCallback, (void*)fw._overlayCallback,
      (void*)fw._keyboardCallback,       (void*)fw._arGUIKeyboardCallback,
      (void*)fw._mouseCallback,
  };
  EXPECT_EQ(sizeof(callbacks) / sizeof(callbacks[0]), 17u);
  for (const void* c : callbacks) EXPECT_EQ(c, nullptr);
  // The window manager starts unthreaded and tags its events with the framework.
  ASSERT_NE(fw.getWindowManager(), nullptr);
  EXPECT_FALSE(fw.getWindowManager()->isThreaded());
  // The user data is the way back from a window event to its framework, so it has to be this very
  // object.
  EXPECT_EQ(fw.getWindowManager()->getUserData(), static_cast<void*>(&fw));
  EXPECT_NE(fw.getDisplayParser(), nullptr);
  EXPECT_TRUE(fw._callbackFilter.getSaveEvents());
  EXPECT_FALSE(fw._showPerformance);
  // Components of -1 lie outside the colour range of 0 to 1, so this default cannot be mistaken
  // for a real fill colour.
  EXPECT_EQ(fw.getNoDrawFillColor(), arVector3(-1, -1, -1));
}

TEST(arMasterSlaveFramework, FrameTemplateHoldsTheTwentyThreeFieldsInOrder) {
  MSTestFramework fw;
  const arDataTemplate& t = *fw.getTransferTemplate();
  EXPECT_EQ(t.getName(), "data");
  EXPECT_EQ(t.getID(), -1);
  // The position in this table is the expected attribute ID. New built-in fields change the IDs of
  // application fields, which are numbered after these: the first one registered gets 23.
  const struct {
    const char* name;
    arDataType type;
  } expected[] = {
      {"harmony_ready", AR_INT},    {"time", AR_DOUBLE},           {"lastFrameTime", AR_DOUBLE},
      {"navMatrix", AR_FLOAT},      {"signature", AR_INT},         {"types", AR_INT},
      {"indices", AR_INT},          {"matrices", AR_FLOAT},        {"buttons", AR_INT},
      {"axes", AR_FLOAT},           {"eye_spacing", AR_FLOAT},     {"mid_eye_offset", AR_FLOAT},
      {"eye_direction", AR_FLOAT},  {"head_matrix", AR_FLOAT},     {"near_clip", AR_FLOAT},
      {"far_clip", AR_FLOAT},       {"unit_conversion", AR_FLOAT}, {"fixed_head_mode", AR_INT},
      {"kvh_data_router", AR_CHAR}, {"randSeedSet", AR_INT},       {"randSeed", AR_LONG},
      {"numRandCalls", AR_LONG},    {"randVal", AR_FLOAT},
  };
  // Checked first and fatally, so that a field added to or dropped from the template is reported
  // as a wrong count and not as a series of shifted IDs.
  ASSERT_EQ(t.getNumberAttributes(), 23);
  // Comparing the ID with the index catches two fields that changed places, which a check by name
  // and type alone would let through.
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(t.getAttributeID(expected[i].name), i) << expected[i].name;
    EXPECT_EQ(t.getAttributeType(expected[i].name), expected[i].type) << expected[i].name;
  }
}
