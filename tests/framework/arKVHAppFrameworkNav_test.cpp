// The KVH_NAV parameters as a standalone process reads them from its local parameter store, the
// condition-string parser, the reload rule for owned parameters and the navigation update.
#include <gtest/gtest.h>

#include <string>

#include "../language/log_capture.h"
#include "arInputState.h"
#include "arNavigationUtilities.h"
#include "framework_test_support.h"

namespace {

// The using-declarations make three inherited members callable from the tests, so the parser, the
// reload and the ownership check can each be driven alone, without going through init.
class NavFramework : public TestFramework {
 public:
  using arKVHAppFramework::_loadNavParameters;
  using arKVHAppFramework::_paramNotOwned;
  using arKVHAppFramework::_parseNavParamString;

  // The first argument is the text "NULL", not a null pointer. Values are picked up when
  // _loadNavParameters runs, so a test has to store them before that call.
  void setNav(const std::string& name, const std::string& value) {
    _clusterClient.setAttribute("NULL", "KVH_NAV", name, value);
  }
};

// Type and index are compared as floats, hence the casts; small whole numbers are exact in a
// float, so plain equality is enough. The threshold gets the tolerant comparison because values
// such as 0.2 have no exact binary form.
void expectCondition(const arGrabCondition& c, arInputEventType type, unsigned index,
                     float threshold) {
  EXPECT_EQ(c.type(), float(type));
  EXPECT_EQ(c.index(), float(index));
  EXPECT_FLOAT_EQ(c.threshold(), threshold);
}

// The search resumes one character after the start of the last hit, not after its end, so
// overlapping hits count too: "aa" occurs twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Elements 12 to 14 hold the x, y and z translation; the other elements keep what the default
// constructor gives them.
arMatrix4 translation(float x, float y, float z) {
  arMatrix4 m;
  m.v[12] = x, m.v[13] = y, m.v[14] = z;
  return m;
}

}  // namespace

// The parser reports through its return value, three output arguments and the log, and each row
// checks all of these routes that matter for its outcome.
TEST(FrameworkNav, ConditionStrings) {
  struct Case {
    const char* text;
    bool ok;
    arInputEventType type;
    unsigned index;
    float threshold;
    const char* error;
  };
  // In "axis//0.2" the empty middle part does not count as an item, so it fails the count check
  // like "axis/1" and never reaches number conversion. The type, index and threshold columns of
  // the failing rows are fillers that the loop does not compare.
  const Case cases[] = {
      {"axis/1/0.2", true, AR_EVENT_AXIS, 1, 0.2f, ""},
      {"button/3/0.5", true, AR_EVENT_BUTTON, 3, 0.5f, ""},
      {"axis/1", false, AR_EVENT_AXIS, 0, 0, "KVH_NAV string without 3 items,"},
      {"axis//0.2", false, AR_EVENT_AXIS, 0, 0, "KVH_NAV string without 3 items,"},
      {"axis/1/0.2/4", false, AR_EVENT_AXIS, 0, 0, "KVH_NAV string without 3 items,"},
      {"axis/x/0.2", false, AR_EVENT_AXIS, 0, 0, "failed to convert KVH_NAV string 'axis/x/0.2'."},
      {"axis/1/big", false, AR_EVENT_AXIS, 0, 0, "failed to convert KVH_NAV string 'axis/1/big'."},
      {"joystick/0/0.2", false, AR_EVENT_AXIS, 0, 0,
       "KVH_NAV string has invalid event type joystick."},
      {"axis/-1/0.2", false, AR_EVENT_AXIS, 0, 0, "negative KVH_NAV index field -1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NavFramework f;
    LogCapture log;
    // The outputs start at values no row expects, so a success has to write them. On failure the
    // index must still be 99, which also holds for "axis/-1/0.2": the negative number is refused
    // before it could be stored in an unsigned.
    arInputEventType type = AR_EVENT_GARBAGE;
    unsigned index = 99;
    float threshold = -1;
    EXPECT_EQ(f._parseNavParamString(c.text, type, index, threshold), c.ok);
    if (c.ok) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(index, c.index);
      EXPECT_FLOAT_EQ(threshold, c.threshold);
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_TRUE(log.has(c.error)) << log.text();
      EXPECT_EQ(index, 99u);
    }
  }
  // The second line of the item-count error.
  NavFramework f;
  LogCapture log;
  arInputEventType type;
  unsigned index;
  float threshold;
  f._parseNavParamString("axis/1", type, index, threshold);
  EXPECT_TRUE(log.has("event_type(string)/index(unsigned int)/threshold(float).")) << log.text();
}

// With an empty parameter store a load still writes every setting checked here, so stale values
// from before the load do not survive it.
TEST(FrameworkNav, NoParametersGiveTheDefaults) {
  NavFramework f;
  // Set to the opposite of the expected result, so the false below can come only from the load.
  f._useNavInputMatrix = true;
  f.setUnitConversion(0.5f);
  LogCapture log(AR_LOG_REMARK);
  f._loadNavParameters();
  EXPECT_FALSE(f._useNavInputMatrix);
  EXPECT_FALSE(f._unitConvertNavInputMatrix);  // unset means off, though on at construction
  EXPECT_EQ(f._navInputMatrixIndex, 2);
  EXPECT_TRUE(log.has("effector is 1/1/0/6/0.")) << log.text();
  // The default translation speed of 5 is multiplied by the unit conversion: 5 x 0.5 = 2.5. The
  // rotation speed of 30 is not scaled.
  EXPECT_TRUE(log.has("translation speed is 2.5.")) << log.text();
  EXPECT_TRUE(log.has("rotation speed is 30.")) << log.text();
  EXPECT_TRUE(log.has("KVH_NAV/x_translation defaulting to axis/0/0.2."));
  EXPECT_TRUE(log.has("KVH_NAV/z_translation defaulting to axis/1/0.2."));
  // Only x and z translation have a default condition. The other four stay unbound and log no such
  // line.
  EXPECT_EQ(count(log.text(), "defaulting"), 2);
  EXPECT_FALSE(log.has("ERROR"));
  const arNavManager& nav = *f.getNavManager();
  expectCondition(nav.transCondition(0), AR_EVENT_AXIS, 0, 0.2f);
  expectCondition(nav.transCondition(2), AR_EVENT_AXIS, 1, 0.2f);
  // A type of -1 marks an axis with no condition bound to it.
  EXPECT_EQ(nav.transCondition(1).type(), -1.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nav.rotCondition(i).type(), -1.0f);
}

// Each row stores one parameter, loads, and looks at the condition of that single axis; a
// translation that cannot be parsed ends up with its default instead.
TEST(FrameworkNav, ParametersBindConditionsAndFallBack) {
  struct Case {
    const char* name;
    const char* value;
    bool rotation;
    int axis;
    arInputEventType type;
    unsigned index;
    float threshold;
    const char* error;
  };
  // The wording depends on where parsing failed. A string without three items is left out of the
  // message, while "axis/-1/0.2" has three items and is quoted in it.
  const Case cases[] = {
      {"y_translation", "button/3/0.5", false, 1, AR_EVENT_BUTTON, 3, 0.5f, ""},
      {"x_translation", "axis/2/0.7", false, 0, AR_EVENT_AXIS, 2, 0.7f, ""},
      {"x_translation", "axis/1", false, 0, AR_EVENT_AXIS, 0, 0.2f,
       "failed to load KVH_NAV/x_translation, defaulting to axis/0/0.2."},
      {"x_translation", "axis//0.2", false, 0, AR_EVENT_AXIS, 0, 0.2f,
       "failed to load KVH_NAV/x_translation, defaulting to axis/0/0.2."},
      {"z_translation", "axis/-1/0.2", false, 2, AR_EVENT_AXIS, 1, 0.2f,
       "failed to load KVH_NAV/z_translation 'axis/-1/0.2', defaulting to axis/1/0.2."},
      {"z_rotation", "button/4/0.1", true, 2, AR_EVENT_BUTTON, 4, 0.1f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    NavFramework f;
    f.setNav(c.name, c.value);
    LogCapture log(AR_LOG_REMARK);
    f._loadNavParameters();
    const arNavManager& nav = *f.getNavManager();
    // The axis number selects x, y or z as 0, 1 or 2, and the rotation flag selects which of the
    // two condition sets is read.
    expectCondition(c.rotation ? nav.rotCondition(c.axis) : nav.transCondition(c.axis), c.type,
                    c.index, c.threshold);
    // An empty error text marks a row that must load without an error and report its condition in
    // the same form as it was stored.
    if (*c.error) {
      EXPECT_TRUE(log.has(c.error)) << log.text();
    } else {
      EXPECT_TRUE(log.has(std::string(c.name) + " condition is " + c.value + "."));
      EXPECT_FALSE(log.has("ERROR")) << log.text();
    }
  }
}

// Rotations have no default to fall back on, so a bad string leaves the existing condition in
// place, unlike x and z translation, which are reset to theirs.
TEST(FrameworkNav, UnreadableRotationKeepsItsBinding) {
  NavFramework f;
  // Bound before the load, so that finding button 5 afterwards shows the load did not touch it.
  f.setNavRotCondition('x', AR_EVENT_BUTTON, 5, 0.5f);
  f.setNav("x_rotation", "joystick/0/0.2");
  LogCapture log;
  f._loadNavParameters();
  EXPECT_TRUE(log.has("KVH_NAV string has invalid event type joystick."));
  EXPECT_TRUE(log.has("unexpected KVH_NAV/x_rotation 'joystick/0/0.2'."));
  expectCondition(f.getNavManager()->rotCondition(0), AR_EVENT_BUTTON, 5, 0.5f);
}

TEST(FrameworkNav, NumericParameters) {
  struct Case {
    const char* name;
    const char* value;
    const char* expect;
  };
  // Effector fields missing at the end are filled from the defaults, so "2/3" becomes 2/3/0/6/0. A
  // count out of range discards the whole string and gives 1/1/0/6/0. The unit conversion is still
  // 1 here, so the fallback translation speed shows as 5.
  const Case cases[] = {
      {"effector", "2/3", "effector is 2/3/0/6/0."},
      {"effector", "0/4/1/2/3", "effector is 0/4/1/2/3."},
      // Negative or huge counts would size the effector's input state from outside input.
      {"effector", "-1/1/0/6/0", "effector is 1/1/0/6/0."},
      {"effector", "1/100000000/0/6/0", "effector is 1/1/0/6/0."},
      {"translation_speed", "2", "translation speed is 2."},
      {"translation_speed", "fast", "translation speed is 5."},
      {"rotation_speed", "45", "rotation speed is 45."},
      {"rotation_speed", "slow", "rotation speed is 30."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    NavFramework f;
    f.setNav(c.name, c.value);
    LogCapture log(AR_LOG_REMARK);
    f._loadNavParameters();
    EXPECT_TRUE(log.has(c.expect)) << log.text();
  }
  // The second half looks at the error lines, with four unsuitable values in one load to show that
  // one failure does not stop the next parameter from being read. The short effector "2/3" is
  // reported as failed even though its two fields are used, as the first half shows.
  NavFramework f;
  f.setNav("effector", "2/3");
  f.setNav("translation_speed", "fast");
  f.setNav("rotation_speed", "slow");
  f.setNav("nav_input_matrix_index", "-3");
  LogCapture log;
  f._loadNavParameters();
  EXPECT_TRUE(log.has("failed to load KVH_NAV/effector."));
  EXPECT_TRUE(log.has("failed to convert KVH_NAV/translation_speed."));
  EXPECT_TRUE(log.has("failed to convert KVH_NAV/rotation_speed."));
  EXPECT_TRUE(log.has("Invalid value '-3' for KVH_NAV/nav_input_matrix_index; defaulting to 2"));
  EXPECT_EQ(f._navInputMatrixIndex, 2);
}

// Ownership lets a program's own setting win over the parameter store: a name that is owned is
// skipped by later loads, while the others are read again.
TEST(FrameworkNav, OwnedParametersSurviveAReload) {
  NavFramework f;
  // Needed because setNavTransSpeed is ignored before init.
  ASSERT_TRUE(f.initAs("navapp"));
  f.setNav("translation_speed", "7");
  f.setNav("rotation_speed", "40");
  f._loadNavParameters();
  f.ownNavParam("translation_speed");
  // Owning the same name twice must leave one entry.
  f.ownNavParam("translation_speed");
  EXPECT_EQ(f._ownedNavParams.size(), 1u);
  EXPECT_FALSE(f._paramNotOwned("translation_speed"));
  // The store still holds 7, so a reload that ignored ownership would read that value and report a
  // translation speed.
  f.setNavTransSpeed(12.0f);
  f.setNav("use_nav_input_matrix", "true");
  f.setNav("nav_input_matrix_index", "4");
  // Opened after the first load and the setter, so that whatever it holds comes from the second
  // load alone.
  LogCapture log(AR_LOG_REMARK);
  f._loadNavParameters();
  EXPECT_FALSE(log.has("translation speed is")) << log.text();
  EXPECT_TRUE(log.has("rotation speed is 40."));  // not owned: read again
  EXPECT_TRUE(f._useNavInputMatrix);              // the first three are read on every load
  EXPECT_EQ(f._navInputMatrixIndex, 4);
}

// Speeds and effector are refused before init, but conditions are accepted, which other tests rely
// on when they bind one on a fresh framework. An axis letter such as 'w' is turned down through
// the return value.
TEST(FrameworkNav, SettersBeforeInitAreRefused) {
  NavFramework f;
  LogCapture log(AR_LOG_REMARK);
  f.setNavTransSpeed(3);
  f.setNavRotSpeed(3);
  f.setNavEffector(arEffector(1, 1, 0, 6, 0));
  EXPECT_TRUE(log.has("ignoring setNavTransSpeed before init."));
  EXPECT_TRUE(log.has("ignoring setNavRotSpeed before init."));
  EXPECT_TRUE(log.has("ignoring setNavEffector before init."));
  EXPECT_FALSE(log.has("speed is"));
  EXPECT_FALSE(f.setNavTransCondition('w', AR_EVENT_AXIS, 0, 0.2f));
  EXPECT_TRUE(f.setNavTransCondition('y', AR_EVENT_AXIS, 3, 0.2f));
}

// The navigation matrix is reached through free functions and outlives the framework, so the test
// resets it at the start and at the end.
TEST(FrameworkNav, UpdateFromTheInputMatrixOrTheGivenMatrix) {
  NavFramework f;
  arInputState state;
  // Three matrices are needed because the navigation input matrix index is 2 by default.
  state.setSignature(0, 0, 3, false);
  state.setMatrix(2, translation(1, 2, 3));
  f._inputState = &state;
  f.setUnitConversion(0.5f);

  ar_setNavMatrix(arMatrix4());
  // The input matrix is not in use yet, so the argument becomes the navigation matrix and x is 7.
  f.navUpdate(translation(7, 8, 9));
  EXPECT_FLOAT_EQ(ar_getNavMatrix().v[12], 7);

  f._useNavInputMatrix = true;
  f._unitConvertNavInputMatrix = false;
  // Once the input matrix is in use it takes precedence over the argument: x is 1 from matrix 2,
  // not 7. Conversion is off, so z stays 3 despite the 0.5 set above.
  f.navUpdate(translation(7, 8, 9));
  EXPECT_FLOAT_EQ(ar_getNavMatrix().v[12], 1);
  EXPECT_FLOAT_EQ(ar_getNavMatrix().v[14], 3);

  f._unitConvertNavInputMatrix = true;
  f.navUpdate();
  EXPECT_FLOAT_EQ(ar_getNavMatrix().v[13], 1);  // 2 x 0.5

  // Matrix 0 was never set, so a y of 0 shows that the index is looked up at each update. This
  // overload takes an event, whose content does not matter while the input matrix is in use.
  f._navInputMatrixIndex = 0;
  f.navUpdate(arInputEvent());
  EXPECT_FLOAT_EQ(ar_getNavMatrix().v[13], 0);
  // The state is a local declared after the framework and is destroyed first, so the borrowed
  // pointer is dropped here.
  f._inputState = nullptr;
  ar_setNavMatrix(arMatrix4());
}
