// The framework's navigation: the KVH_NAV parameters and their reload rule, the setters an
// application uses to change or take over a parameter, the parser of the condition strings, and
// the per-frame navigation update. Main thread only; the two input-matrix switches are also set
// by the control-message thread and are read once per update.
#include <vector>

#include "arEffector.h"
#include "arInputState.h"
#include "arKVHAppFramework.h"
#include "arLogStream.h"
#include "arNavigationUtilities.h"
#include "arStringUtilities.h"

// True until the first load of the navigation parameters has finished: that load reads every
// parameter, later ones skip those the application owns.
bool ___firstNavLoad = true;

namespace {

// The largest button or axis count an effector may be given from a parameter: the effector
// allocates its input state by these counts, as a device does by its signature.
const int maxEffectorCount = 254;

}  // namespace

// Unlike the speed and effector setters, this one is accepted before init. The first parameter
// load still binds x and z afresh, even when the application owns them.
bool arKVHAppFramework::setNavTransCondition(char axis, arInputEventType type, unsigned index,
                                             float threshold) {
  return _navManager.setTransCondition(axis, type, index, threshold);
}

bool arKVHAppFramework::setNavRotCondition(char axis, arInputEventType type, unsigned index,
                                           float threshold) {
  return _navManager.setRotCondition(axis, type, index, threshold);
}

// The speed is used exactly as given, whereas a speed from the database is first multiplied by the
// head's unit conversion. Calling this does not claim the parameter; without
// ownNavParam("translation_speed") the next load replaces the value.
void arKVHAppFramework::setNavTransSpeed(float speed) {
  if (!_initCalled) {
    ar_log_error() << "ignoring setNavTransSpeed before init.\n";
    return;
  }
  _setNavTransSpeed(speed);
}

// Does the work for both the public setter and _loadNavParameters, without the init check, so that
// loading does not depend on _initCalled.
void arKVHAppFramework::_setNavTransSpeed(float speed) {
  _navManager.setTransSpeed(speed);
  ar_log_remark() << "translation speed is " << speed << ".\n";
}

void arKVHAppFramework::setNavRotSpeed(float speed) {
  if (!_initCalled) {
    ar_log_error() << "ignoring setNavRotSpeed before init.\n";
    return;
  }
  _setNavRotSpeed(speed);
}

void arKVHAppFramework::_setNavRotSpeed(float speed) {
  _navManager.setRotSpeed(speed);
  ar_log_remark() << "rotation speed is " << speed << ".\n";
}

// As with the speeds, the effector set here lasts through a reload only if "effector" has been
// claimed with ownNavParam.
void arKVHAppFramework::setNavEffector(const arEffector& effector) {
  if (!_initCalled) {
    ar_log_error() << "ignoring setNavEffector before init.\n";
    return;
  }
  _setNavEffector(effector);
}

void arKVHAppFramework::_setNavEffector(const arEffector& effector) {
  _navManager.setEffector(effector);
}

// The name must be spelled as in KVH_NAV, for example "y_rotation", because it is compared as a
// plain string and an unknown name is accepted silently. Claiming a name twice changes nothing.
void arKVHAppFramework::ownNavParam(const std::string& paramName) {
  _ownedNavParams.insert(paramName);
}

bool arKVHAppFramework::_paramNotOwned(const std::string& paramName) const {
  return _ownedNavParams.find(paramName) == _ownedNavParams.end();
}

// Splits a condition such as "axis/1/0.2" into AR_EVENT_AXIS, index 1 and threshold 0.2. The
// outputs are meaningful only when it returns true: "axis/-1/0.5" fails at the index, after the
// type and threshold have already been written.
bool arKVHAppFramework::_parseNavParamString(const std::string& text, arInputEventType& type,
                                             unsigned& index, float& threshold) {
  std::vector<std::string> fields;
  if (!ar_getTokenList(text, fields, '/')) {
    ar_log_error() << "failed to parse KVH_NAV string '" << text << "'.\n";
    return false;
  }
  if (fields.size() != 3) {
    ar_log_error() << "KVH_NAV string without 3 items,\n"
                   << "event_type(string)/index(unsigned int)/threshold(float).\n";
    return false;
  }
  int i = 0;
  if (!ar_stringToIntValid(fields[1], i) || !ar_stringToFloatValid(fields[2], threshold)) {
    ar_log_error() << "failed to convert KVH_NAV string '" << text << "'.\n";
    return false;
  }
  if (fields[0] == "axis") {
    type = AR_EVENT_AXIS;
  } else if (fields[0] == "button") {
    type = AR_EVENT_BUTTON;
  } else {
    ar_log_error() << "KVH_NAV string has invalid event type " << fields[0] << ".\n";
    return false;
  }
  // Checked before the cast, since -1 would otherwise turn into a huge unsigned index.
  if (i < 0) {
    ar_log_error() << "negative KVH_NAV index field " << i << ".\n";
    return false;
  }
  index = unsigned(i);
  return true;
}

// Reads each KVH_NAV value, where "NULL" stands for unset, and passes it to the navigation
// manager. It can be run again to pick up changed values; what the application owns is then left
// alone.
void arKVHAppFramework::_loadNavParameters() {
  ar_log_debug() << "loading KVH_NAV parameters.\n";
  auto param = [this](const char* name) {
    return _clusterClient.getAttribute("NULL", "KVH_NAV", name, "");
  };
  // Ownership counts only from the second load on, so the first one gives owned parameters a
  // starting value too.
  auto toRead = [this](const char* name) { return ___firstNavLoad || _paramNotOwned(name); };

  // The three input-matrix settings bypass toRead, so each load sets them again and ownNavParam
  // has no effect on them. Any text other than exactly "true" turns a switch off.
  _useNavInputMatrix = param("use_nav_input_matrix") == "true";
  _unitConvertNavInputMatrix = param("unit_convert_nav_input_matrix") == "true";

  int index = 2;
  const std::string indexText = param("nav_input_matrix_index");
  if (indexText != "NULL") {
    int value = 0;
    // A negative index is refused because navUpdate casts it to unsigned.
    if (ar_stringToIntValid(indexText, value) && value >= 0) {
      index = value;
    } else {
      ar_log_error() << "Invalid value '" << indexText
                     << "' for KVH_NAV/nav_input_matrix_index; defaulting to " << 2 << ar_endl;
    }
  }
  _navInputMatrixIndex = index;

  if (toRead("effector")) {
    int e[5] = {1, 1, 0, 6, 0};
    const std::string text = param("effector");
    if (text != "NULL") {
      // Parsed into a separate array, so that when a value is out of range the defaults in e
      // survive as a whole.
      int parsed[5] = {1, 1, 0, 6, 0};
      const int n = ar_parseIntString(text, parsed, 5);
      bool inRange = true;
      for (int i = 0; i < 5; ++i) inRange = inRange && parsed[i] >= 0;
      // Items 1 and 3 are the counts that size the effector's state. "1/300/0/6/0" is rejected
      // because 300 is above 254, leaving 1/1/0/6/0 in use and an error in the log.
      inRange = inRange && parsed[1] <= maxEffectorCount && parsed[3] <= maxEffectorCount;
      if (inRange) {
        for (int i = 0; i < 5; ++i) e[i] = parsed[i];
      }
      if (n != 5 || !inRange) ar_log_error() << "failed to load KVH_NAV/effector.\n";
    }
    ar_log_remark() << "effector is " << e[0] << "/" << e[1] << "/" << e[2] << "/" << e[3] << "/"
                    << e[4] << ".\n";
    _setNavEffector(arEffector(unsigned(e[0]), unsigned(e[1]), unsigned(e[2]), 0, unsigned(e[3]),
                               unsigned(e[4]), 0));
  }

  if (toRead("translation_speed")) {
    float speed = 5.0f;
    const std::string text = param("translation_speed");
    if (text != "NULL" && !ar_stringToFloatValid(text, speed)) {
      // Set again in case the failed conversion wrote to speed.
      speed = 5.0f;
      ar_log_error() << "failed to convert KVH_NAV/translation_speed.\n";
    }
    // Speed is a length per time, so it follows the head's units: the default 5 with a conversion
    // of 0.5 gives 2.5. The conversion must therefore be set before this load.
    _setNavTransSpeed(speed * _head._unitConversion);
  }

  if (toRead("rotation_speed")) {
    float speed = 30.0f;
    const std::string text = param("rotation_speed");
    if (text != "NULL" && !ar_stringToFloatValid(text, speed)) {
      speed = 30.0f;
      ar_log_error() << "failed to convert KVH_NAV/rotation_speed.\n";
    }
    // An angle per time does not depend on the length unit, so no conversion is applied.
    _setNavRotSpeed(speed);
  }

  // Shared by all the conditions below. Each binding is made only after a successful parse or an
  // explicit default has filled all three, so nothing carries over from the parameter before.
  arInputEventType type = AR_EVENT_AXIS;
  unsigned condIndex = 0;
  float threshold = 0.2f;

  if (toRead("x_translation")) {
    const std::string text = param("x_translation");
    if (text == "NULL") {
      type = AR_EVENT_AXIS, condIndex = 0, threshold = 0.2f;
      ar_log_remark() << "KVH_NAV/x_translation defaulting to axis/0/0.2.\n";
    } else if (_parseNavParamString(text, type, condIndex, threshold)) {
      ar_log_remark() << "x_translation condition is " << text << ".\n";
    } else {
      // All three are set again because the failed parse may have changed some of them.
      type = AR_EVENT_AXIS, condIndex = 0, threshold = 0.2f;
      ar_log_error() << "failed to load KVH_NAV/x_translation, defaulting to axis/0/0.2.\n";
    }
    setNavTransCondition('x', type, condIndex, threshold);
  }

  // Handled like x_translation, except that the default is axis 1, so that the two directions come
  // from different axes.
  if (toRead("z_translation")) {
    const std::string text = param("z_translation");
    if (text == "NULL") {
      type = AR_EVENT_AXIS, condIndex = 1, threshold = 0.2f;
      ar_log_remark() << "KVH_NAV/z_translation defaulting to axis/1/0.2.\n";
    } else if (_parseNavParamString(text, type, condIndex, threshold)) {
      ar_log_remark() << "z_translation condition is " << text << ".\n";
    } else {
      type = AR_EVENT_AXIS, condIndex = 1, threshold = 0.2f;
      ar_log_error() << "failed to load KVH_NAV/z_translation '" << text
                     << "', defaulting to axis/1/0.2.\n";
    }
    setNavTransCondition('z', type, condIndex, threshold);
  }

  // Conditions without a default: unset or unreadable values leave the binding as it is.
  struct Optional {
    const char* name;
    char axis;
    bool rotation;
  };
  // The axis letter alone is ambiguous, as 'x', 'y' and 'z' can each name a rotation or a
  // translation; the flag picks the setter.
  static const Optional optional[] = {{"y_translation", 'y', false},
                                      {"x_rotation", 'x', true},
                                      {"y_rotation", 'y', true},
                                      {"z_rotation", 'z', true}};
  for (const Optional& o : optional) {
    if (!toRead(o.name)) continue;
    const std::string text = param(o.name);
    // Clearing one of these parameters in the database therefore does not undo a binding made by
    // an earlier load.
    if (text == "NULL") continue;
    if (_parseNavParamString(text, type, condIndex, threshold)) {
      ar_log_remark() << o.name << " condition is " << text << ".\n";
      if (o.rotation) {
        setNavRotCondition(o.axis, type, condIndex, threshold);
      } else {
        setNavTransCondition(o.axis, type, condIndex, threshold);
      }
    } else {
      ar_log_error() << "unexpected KVH_NAV/" << o.name << " '" << text << "'.\n";
    }
  }

  // Cleared last because toRead consults it for each parameter above. The flag is global, not a
  // member, so a second framework object in the same process would start with ownership already in
  // force.
  ___firstNavLoad = false;
}

// With use_nav_input_matrix on, a tracked matrix becomes the navigation matrix directly, and the
// conditions and speeds play no part. If there is no input state, getMatrix returns the identity,
// and that is what gets set.
void arKVHAppFramework::navUpdate() {
  if (_useNavInputMatrix) {
    ar_setNavMatrix(getMatrix(unsigned(_navInputMatrixIndex), _unitConvertNavInputMatrix));
    return;
  }
  _navManager.update(_inputState);
}

// Updates from a single event instead of the whole input state. In matrix mode the event is
// ignored and the matrix is read from the input state as in the version without arguments.
void arKVHAppFramework::navUpdate(const arInputEvent& event) {
  if (_useNavInputMatrix) {
    ar_setNavMatrix(getMatrix(unsigned(_navInputMatrixIndex), _unitConvertNavInputMatrix));
    return;
  }
  _navManager.update(event);
}

// The input matrix takes precedence here too: the caller's matrix is used only while
// use_nav_input_matrix is off.
void arKVHAppFramework::navUpdate(const arMatrix4& navMatrix) {
  if (_useNavInputMatrix) {
    ar_setNavMatrix(getMatrix(unsigned(_navInputMatrixIndex), _unitConvertNavInputMatrix));
    return;
  }
  ar_setNavMatrix(navMatrix);
}
