// The graphics state node: name and value conversions, the record, the setters.
#include "arGraphicsStateNode.h"

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"
#include "arLogStream.h"
#include "arStructuredDataParser.h"

namespace {

// Holds one named drawing state and converts it between text, enumerators and records. The state's
// ID decides whether its float or its pair of enumerated values is meaningful, and the getters
// refuse the other kind. On a node owned by a database the setters leave the members alone: they
// build a record with _dumpData() and pass it to _applyRecord(). A node without a database is
// written directly under the node lock. receiveData() stores what a record carries and works out
// the ID again from the name.
const char* const stateNames[] = {"garbage_state", "point_size", "line_width", "shade_model",
                                  "lighting",      "blend",      "depth_test", "blend_func"};
// Taken from the table, so the loops and range checks follow when a name is added.
const int numStates = int(sizeof(stateNames) / sizeof(stateNames[0]));

// A name's position is its arGraphicsStateValue: "src_alpha" is entry 10, equal to AR_G_SRC_ALPHA.
// Table and enum must change together, and a name inserted in the middle would change the meaning
// of numbers already written to records.
const char* const valueNames[] = {"false",
                                  "true",
                                  "smooth",
                                  "flat",
                                  "zero",
                                  "one",
                                  "dst_color",
                                  "src_color",
                                  "one_minus_dst_color",
                                  "one_minus_src_color",
                                  "src_alpha",
                                  "one_minus_src_alpha",
                                  "dst_alpha",
                                  "one_minus_dst_alpha",
                                  "src_alpha_saturate"};
const int numValues = int(sizeof(valueNames) / sizeof(valueNames[0]));

}  // namespace

// Starts as an int state with both values false, so the int getters have defined answers before a
// record or setter arrives.
arGraphicsStateNode::arGraphicsStateNode()
    : _stateName("garbage_state"),
      _stateID(AR_G_GARBAGE_STATE),
      _stateValueInt{AR_G_FALSE, AR_G_FALSE},
      _stateValueFloat(0.0f) {
  _name = "graphics_state";
  _typeCode = 17;
  _typeString = "graphics state";
}

arGraphicsStateNode::~arGraphicsStateNode() {}

// [SECTION] conversions

arGraphicsStateID arGraphicsStateNode::_convertStringToStateID(const std::string& name) {
  // Entry 0 is skipped because it is also the answer for no match. "blend" matches at 5 and gives
  // AR_G_BLEND; an unknown name and "garbage_state" both give AR_G_GARBAGE_STATE. The comparison
  // is exact, including case.
  for (int i = 1; i < numStates; ++i)
    if (name == stateNames[i]) return arGraphicsStateID(i);
  return AR_G_GARBAGE_STATE;
}

std::string arGraphicsStateNode::_convertStateIDToString(arGraphicsStateID ID) {
  const int i = int(ID);
  // The range check guards the table, since an enum variable can hold a number outside the listed
  // ones. An ID of 8 gives "garbage_state".
  return i >= 1 && i < numStates ? stateNames[i] : stateNames[0];
}

arGraphicsStateValue arGraphicsStateNode::_convertStringToStateValue(const std::string& name) {
  // An unknown word ends as AR_G_FALSE, so the result cannot tell a misspelling from "false".
  for (int i = 1; i < numValues; ++i)
    if (name == valueNames[i]) return arGraphicsStateValue(i);
  return AR_G_FALSE;
}

std::string arGraphicsStateNode::_convertStateValueToString(arGraphicsStateValue value) {
  const int i = int(value);
  // Numbers outside the table, which receiveData() may have stored, are named "false" here without
  // reading past the end.
  return i >= 1 && i < numValues ? valueNames[i] : valueNames[0];
}

// The one place that separates the two kinds of state. Everything except these two IDs counts as
// an int state, AR_G_GARBAGE_STATE included.
bool arGraphicsStateNode::_checkFloatState(arGraphicsStateID ID) {
  return ID == AR_G_POINT_SIZE || ID == AR_G_LINE_WIDTH;
}

// Depends on the argument alone and not on the node's own state, so it needs no lock.
bool arGraphicsStateNode::isFloatState(const std::string& name) {
  return _checkFloatState(_convertStringToStateID(name));
}

// [SECTION] getters

std::string arGraphicsStateNode::getStateName() {
  arGuard g(_nodeLock, "arGraphicsStateNode::getStateName");
  return _stateName;
}

arGraphicsStateID arGraphicsStateNode::getStateID() {
  arGuard g(_nodeLock, "arGraphicsStateNode::getStateID");
  return _stateID;
}

bool arGraphicsStateNode::isFloatState() {
  arGuard g(_nodeLock, "arGraphicsStateNode::isFloatState");
  return _checkFloatState(_stateID);
}

// Both values are copied under one lock, so they belong to the same update; two calls to
// getStateValueInt() do not promise that.
bool arGraphicsStateNode::getStateValuesInt(arGraphicsStateValue& first,
                                            arGraphicsStateValue& second) {
  arGuard g(_nodeLock, "arGraphicsStateNode::getStateValuesInt");
  if (_checkFloatState(_stateID)) return false;
  first = _stateValueInt[0];
  second = _stateValueInt[1];
  return true;
}

arGraphicsStateValue arGraphicsStateNode::getStateValueInt(int which) {
  arGraphicsStateValue v[2];
  // The index is checked first, and v is read only after getStateValuesInt() has filled it. That
  // call takes the lock, so none is taken here.
  if ((which != 0 && which != 1) || !getStateValuesInt(v[0], v[1])) return AR_G_FALSE;
  return v[which];
}

std::string arGraphicsStateNode::getStateValueString(int which) {
  return _convertStateValueToString(getStateValueInt(which));
}

bool arGraphicsStateNode::getStateValueFloat(float& value) {
  arGuard g(_nodeLock, "arGraphicsStateNode::getStateValueFloat");
  if (!_checkFloatState(_stateID)) return false;
  value = _stateValueFloat;
  return true;
}

// An int state also gives 0, so a caller that must tell it from a stored 0 should use the overload
// with an output argument.
float arGraphicsStateNode::getStateValueFloat() {
  float v = 0.0f;
  return getStateValueFloat(v) ? v : 0.0f;
}

// [SECTION] setters

bool arGraphicsStateNode::setGraphicsStateFloat(const std::string& name, float value) {
  // The name is checked before anything is locked or changed. An unknown name converts to the
  // garbage ID, which is not a float state, and is refused too.
  const arGraphicsStateID ID = _convertStringToStateID(name);
  if (!_checkFloatState(ID)) {
    ar_log_error() << "arGraphicsStateNode ignoring setGraphicsStateFloat() for int type.\n";
    return false;
  }
  if (_owningDatabase) {
    // The lock covers only the building of the record. It is released before _applyRecord(),
    // because receiveData() takes the same lock when a record reaches the node.
    _nodeLock.lock("arGraphicsStateNode::setGraphicsStateFloat owned");
    arStructuredData* r = _dumpData(name, nullptr, value, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arGraphicsStateNode::setGraphicsStateFloat unowned");
    _stateName = name;
    _stateID = ID;
    // The pair has no meaning for a float state and is reset, so no values of an earlier int state
    // remain.
    _stateValueInt[0] = _stateValueInt[1] = AR_G_FALSE;
    _stateValueFloat = value;
  }
  return true;
}

bool arGraphicsStateNode::setGraphicsStateInt(const std::string& name, arGraphicsStateValue first,
                                              arGraphicsStateValue second) {
  const arGraphicsStateID ID = _convertStringToStateID(name);
  if (_checkFloatState(ID)) {
    ar_log_error() << "arGraphicsStateNode ignoring setGraphicsStateInt() for float type.\n";
    return false;
  }
  if (_owningDatabase) {
    const arGraphicsStateValue values[2] = {first, second};
    _nodeLock.lock("arGraphicsStateNode::setGraphicsStateInt owned");
    // Passes the current float along, which is why the lock is needed while the record is built.
    arStructuredData* r = _dumpData(name, values, _stateValueFloat, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arGraphicsStateNode::setGraphicsStateInt unowned");
    // The float is unused by an int state; the float getters check the ID and do not hand out this
    // -1.
    _stateValueFloat = -1.0f;
    _stateName = name;
    _stateID = ID;
    _stateValueInt[0] = first;
    _stateValueInt[1] = second;
  }
  return true;
}

// Value words not in the table become AR_G_FALSE. The state name is checked by
// setGraphicsStateInt(), which refuses the float states.
bool arGraphicsStateNode::setGraphicsStateString(const std::string& name, const std::string& first,
                                                 const std::string& second) {
  return setGraphicsStateInt(name, _convertStringToStateValue(first),
                             _convertStringToStateValue(second));
}

// [SECTION] records

arStructuredData* arGraphicsStateNode::_dumpData(const std::string& name,
                                                 const arGraphicsStateValue* values, float value,
                                                 bool fromPool) {
  // Works from its arguments, so the setters can describe a state the node does not hold yet; only
  // the ID comes from the node. The callers here hold the node lock.
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_GRAPHICS_STATE);
  if (!r) return nullptr;
  // Copied into plain ints because the record's field is of type AR_INT, and to supply the false
  // pair when values is null.
  const int ints[2] = {values ? int(values[0]) : int(AR_G_FALSE),
                       values ? int(values[1]) : int(AR_G_FALSE)};
  // The first failed write ends the chain, and the partly filled record is discarded instead of
  // being returned.
  if (!r->dataIn(l.AR_GRAPHICS_STATE_ID, &_ID, AR_INT, 1) ||
      !r->dataInString(l.AR_GRAPHICS_STATE_STRING, name) ||
      !r->dataIn(l.AR_GRAPHICS_STATE_INT, ints, AR_INT, 2) ||
      !r->dataIn(l.AR_GRAPHICS_STATE_FLOAT, &value, AR_FLOAT, 1)) {
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}

arStructuredData* arGraphicsStateNode::dumpData() {
  arGuard g(_nodeLock, "arGraphicsStateNode::dumpData");
  return _dumpData(_stateName, _stateValueInt, _stateValueFloat, false);
}

bool arGraphicsStateNode::receiveData(arStructuredData* record) {
  // The base class has first claim on the record. After that, a record for another node or of
  // another type is refused before the lock is taken.
  if (arDatabaseNode::receiveData(record)) return true;
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_GRAPHICS_STATE, record->getID(), "arGraphicsStateNode")) return false;
  arGuard g(_nodeLock, "arGraphicsStateNode::receiveData");
  // Name and ID change together: "line_width" sets the ID to 2. Each of the three fields is
  // optional, and one that is missing or of the wrong type leaves its member unchanged.
  if (record->getDataType(l.AR_GRAPHICS_STATE_STRING) == AR_CHAR) {
    _stateName = record->getDataString(l.AR_GRAPHICS_STATE_STRING);
    _stateID = _convertStringToStateID(_stateName);
  }
  int ints[2];
  // The size is checked before copying, because two elements are asked for.
  if (record->getDataType(l.AR_GRAPHICS_STATE_INT) == AR_INT &&
      record->getDataDimension(l.AR_GRAPHICS_STATE_INT) >= 2 &&
      record->dataOut(l.AR_GRAPHICS_STATE_INT, ints, AR_INT, 2)) {
    // Values outside the table are kept as numbers; the getters name them "false".
    _stateValueInt[0] = arGraphicsStateValue(ints[0]);
    _stateValueInt[1] = arGraphicsStateValue(ints[1]);
  }
  // Read into a local, so the member changes only after a successful read.
  float f;
  if (record->getDataType(l.AR_GRAPHICS_STATE_FLOAT) == AR_FLOAT &&
      record->getDataDimension(l.AR_GRAPHICS_STATE_FLOAT) >= 1 &&
      record->dataOut(l.AR_GRAPHICS_STATE_FLOAT, &f, AR_FLOAT, 1))
    _stateValueFloat = f;
  return true;
}
