// GUI event objects read from event records: values by field name, -1 for unreadable
// fields, and records of the wrong kind.
#include "arGUIInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arDataTemplate.h"
#include "arGUIEventManager.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"

namespace {

// An ASSERT in a helper returns from the helper only, so the calling test goes on after a failed
// put. The copy gives dataIn the address of an ARint.
void put(arStructuredData& d, const char* field, int value) {
  const ARint v = value;
  ASSERT_TRUE(d.dataIn(field, &v, AR_INT, 1)) << field;
}

// The dictionary belongs to the manager, so an object of this type must be declared before the
// records built on its templates and thus outlive them.
struct Templates {
  arGUIEventManager manager{nullptr};
  arDataTemplate* find(const char* name) { return manager.getDictionary()->find(name); }
};

}  // namespace

TEST(arGUIInfo, CommonPartFromGUIInfoRecord) {
  Templates t;
  arStructuredData d(t.find("GUIInfo"));
  put(d, "eventType", 3);
  put(d, "state", 9);
  put(d, "windowID", 2);
  put(d, "flag", 0);
  // The record holds plain integers, so this also pins the enum values: 3 must be AR_WINDOW_EVENT
  // and 9 must be AR_WINDOW_RESIZE.
  const arGUIInfo info(d);
  EXPECT_EQ(info.getEventType(), AR_WINDOW_EVENT);
  EXPECT_EQ(info.getState(), AR_WINDOW_RESIZE);
  EXPECT_EQ(info.getWindowID(), 2);
  EXPECT_EQ(info.getFlag(), 0);
  EXPECT_EQ(info.getUserData(), nullptr);
  EXPECT_EQ(info.getWindowManager(), nullptr);
}

TEST(arGUIInfo, MissingOrEmptyFieldsReadAsMinusOne) {
  arDataTemplate noWindowID("partial", -1);
  noWindowID.add("eventType", AR_INT);
  noWindowID.add("state", AR_INT);
  noWindowID.add("flag", AR_INT);
  noWindowID.add("prevPosY", AR_FLOAT);  // of the wrong type
  arStructuredData d(&noWindowID);
  put(d, "eventType", 2);
  put(d, "state", 4);
  // "flag" stays empty.
  testing::internal::CaptureStderr();
  const arGUIInfo info(d);
  const std::string err = testing::internal::GetCapturedStderr();
  // A field the template lacks and a field that was never filled both read as -1, while the
  // readable state next to them keeps its value.
  EXPECT_EQ(info.getWindowID(), -1);
  EXPECT_EQ(info.getFlag(), -1);
  EXPECT_EQ(info.getState(), AR_MOUSE_DOWN);
  EXPECT_NE(err.find("windowID"), std::string::npos) << err;
}

TEST(arGUIInfo, MouseRecordWithoutPrevPosY) {
  // The template has the name of the real mouse record but lacks prevPosY. One unreadable field
  // must not stop the others from being read.
  arDataTemplate t("mouseInfo", -1);
  for (const char* f :
       {"eventType", "state", "windowID", "flag", "button", "posX", "posY", "prevPosX"})
    t.add(f, AR_INT);
  arStructuredData d(&t);
  const std::vector<std::pair<const char*, int>> values = {
      {"eventType", 2}, {"state", 7}, {"windowID", 1}, {"flag", 0},
      {"button", 257},  {"posX", 10}, {"posY", 20},    {"prevPosX", 9}};
  for (auto& v : values) put(d, v.first, v.second);
  testing::internal::CaptureStderr();
  const arGUIMouseInfo m(d);
  // The text is not checked, but the capture has to be ended, because gtest allows just one stderr
  // capture at a time.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.getState(), AR_MOUSE_DRAG);
  // 257 is 1 + 256, two buttons held together, so the value must come through as a mask and not as
  // a single button.
  EXPECT_EQ(m.getButton(), 257u);
  EXPECT_EQ(m.getPosX(), 10);
  EXPECT_EQ(m.getPosY(), 20);
  EXPECT_EQ(m.getPrevPosX(), 9);
  EXPECT_EQ(m.getPrevPosY(), -1);
}

// A record of another kind keeps its common part and reads none of the subclass's fields,
// even when the record carries them.
TEST(arGUIInfo, WrongKindLogsAndSkipsOwnFields) {
  // This template has the fields of all three subclasses, so a value that is not taken over was
  // skipped because of the event type, not because it was missing.
  arDataTemplate all("everything", -1);
  for (const char* f : {"eventType", "state", "windowID", "flag", "key", "alt", "ctrl", "button",
                        "posX", "posY", "prevPosX", "prevPosY", "sizeX", "sizeY"})
    all.add(f, AR_INT);
  enum Kind { key, mouse, window };
  struct Case {
    Kind kind;
    int eventType;  // -1: field left empty
    const char* message;
  };
  const Case cases[] = {
      {window, 1, "arGUIWindowInfo: not an AR_WINDOW_EVENT.\n"},
      {mouse, 3, "arGUIMouseInfo: not an AR_MOUSE_EVENT.\n"},
      {key, 2, "arGUIKeyInfo: not an AR_KEY_EVENT.\n"},
      {window, -1, "arGUIWindowInfo: not an AR_WINDOW_EVENT.\n"},
      {mouse, -1, "arGUIMouseInfo: not an AR_MOUSE_EVENT.\n"},
      {key, -1, "arGUIKeyInfo: not an AR_KEY_EVENT.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    arStructuredData d(&all);
    for (const char* f :
         {"key", "alt", "ctrl", "button", "posX", "posY", "prevPosX", "prevPosY", "sizeX", "sizeY"})
      put(d, f, 77);
    // With -1 the field stays empty and reads back as -1, so the same comparison with c.eventType
    // below fits both sorts of case.
    if (c.eventType >= 0) put(d, "eventType", c.eventType);
    put(d, "state", 2);
    put(d, "windowID", 5);
    put(d, "flag", 0);
    LogCapture log(AR_LOG_DEBUG);
    testing::internal::CaptureStderr();
    // The base pointer lets the three classes share the checks and the delete at the end.
    arGUIInfo* info = nullptr;
    if (c.kind == window) {
      auto* w = new arGUIWindowInfo(d);
      // 77 is the value put into each subclass field. The check only says that it was not taken
      // over; it does not fix what the member holds instead.
      EXPECT_NE(w->getPosX(), 77);
      EXPECT_NE(w->getSizeY(), 77);
      info = w;
    } else if (c.kind == mouse) {
      auto* m = new arGUIMouseInfo(d);
      EXPECT_NE(m->getPosX(), 77);
      EXPECT_NE(m->getButton(), 77u);
      info = m;
    } else {
      auto* k = new arGUIKeyInfo(d);
      EXPECT_NE(k->getKey(), 77u);
      EXPECT_NE(k->getCtrl(), 77);
      info = k;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.has(c.message)) << log.text();
    EXPECT_EQ(info->getEventType(), c.eventType);
    EXPECT_EQ(info->getState(), 2);
    EXPECT_EQ(info->getWindowID(), 5);
    delete info;  // through the base
  }
}

TEST(arGUIInfo, TemplatesKeepTheirFieldOrderAndIDs) {
  Templates t;
  const std::vector<std::pair<const char*, std::vector<std::string>>> expected = {
      {"GUIInfo", {"eventType", "state", "windowID", "flag"}},
      {"keyInfo", {"eventType", "state", "windowID", "flag", "key", "alt", "ctrl"}},
      {"mouseInfo",
       {"eventType", "state", "windowID", "flag", "button", "posX", "posY", "prevPosX",
        "prevPosY"}},
      {"windowInfo", {"eventType", "state", "windowID", "flag", "sizeX", "sizeY", "posX", "posY"}},
  };
  int id = 0;
  for (auto& e : expected) {
    SCOPED_TRACE(e.first);
    arDataTemplate* tpl = t.find(e.first);
    ASSERT_NE(tpl, nullptr);
    // IDs follow the order of the list above: GUIInfo is 0, keyInfo 1, mouseInfo 2 and windowInfo
    // 3. A template inserted before another would shift the later IDs.
    EXPECT_EQ(tpl->getID(), id++);
    arStructuredData d(tpl);
    std::vector<std::string> names;
    // The fields are walked by index, so a changed order fails even when the names are the same.
    // In windowInfo the size comes before the position.
    for (int i = 0; i < d.numberDataItems(); ++i) {
      std::string n;
      ASSERT_TRUE(d.getDataFieldName(i, n));
      names.push_back(n);
      EXPECT_EQ(d.getDataType(i), AR_INT);
    }
    EXPECT_EQ(names, e.second);
  }
  EXPECT_EQ(t.manager.getGUIInfoID(), 0);
  EXPECT_EQ(t.manager.getWindowInfoID(), 3);
}

TEST(arGUIInfo, KeyRecordReadsCtrlAndAltByName) {
  Templates t;
  // The template stores alt before ctrl. The two get different values, 0 and 1, so reading them by
  // position in the wrong order would show.
  arStructuredData d(t.find("keyInfo"));
  for (auto& v : std::vector<std::pair<const char*, int>>{{"eventType", 1},
                                                          {"state", 1},
                                                          {"windowID", 0},
                                                          {"flag", 0},
                                                          {"key", 97},
                                                          {"alt", 0},
                                                          {"ctrl", 1}})
    put(d, v.first, v.second);
  const arGUIKeyInfo k(d);
  EXPECT_EQ(k.getKey(), 97u);
  EXPECT_EQ(k.getCtrl(), 1);
  EXPECT_EQ(k.getAlt(), 0);
}
