// The parameter database as the client sees it: per-computer parameters through the server or
// the standalone store, with the environment fallback and the valid-values step.
#include "arFileUtilities.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

// Builds the key under which the server and the standalone store both hold a parameter. "NULL"
// stands for this computer: on "pc1", group "SCREEN0" and parameter "name" give
// "pc1/SCREEN0/name". Other names, "localhost" included, are used as they are.
std::string arKVHClient::_attributeKey(const std::string& computer, const std::string& group,
                                       const std::string& parameter) const {
  return (computer == "NULL" ? _computerName : computer) + "/" + group + "/" + parameter;
}

// [SECTION] the standalone store

std::string arKVHClient::_getAttributeLocal(const std::string& computer, const std::string& group,
                                            const std::string& parameter,
                                            const std::string& validValues) {
  std::string value;
  {
    // The inner block frees the lock before the valid-values step, which may write to the log and
    // needs no shared state.
    std::lock_guard<std::mutex> g(_localLock);
    auto it = _localParameters.find(_attributeKey(computer, group, parameter));
    // A missing entry falls back to the environment variable group_parameter, for example
    // SCREEN0_name. The computer is not part of that name, so the variable applies to whichever
    // computer was asked about.
    value = it == _localParameters.end() ? ar_getenv(group + "_" + parameter) : it->second;
  }
  return _changeToValidValue(group, parameter, value, validValues);
}

bool arKVHClient::_setAttributeLocal(const std::string& computer, const std::string& group,
                                     const std::string& parameter, const std::string& value) {
  std::lock_guard<std::mutex> g(_localLock);
  const std::string key = _attributeKey(computer, group, parameter);
  // The old entry goes first in either case, so the value "NULL" amounts to a deletion; a later
  // read then falls back to the environment.
  _localParameters.erase(key);
  if (value != "NULL") _localParameters[key] = value;
  return true;
}

std::string arKVHClient::_getGlobalAttributeLocal(const std::string& name) {
  // Global parameters live in the same map as the others, under their bare name without computer
  // and group. A missing one gives "NULL", with no look at the environment.
  std::lock_guard<std::mutex> g(_localLock);
  auto it = _localParameters.find(name);
  return it == _localParameters.end() ? "NULL" : it->second;
}

bool arKVHClient::_setGlobalAttributeLocal(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(_localLock);
  _localParameters[name] = value;
  return true;
}

// Returns a copy made under the lock, so the caller can walk through it while other threads change
// the store.
std::map<std::string, std::string> arKVHClient::localParameters() {
  std::lock_guard<std::mutex> g(_localLock);
  return _localParameters;
}

// Checks a value against a list such as "|true|false|", whose first entry is also the default.
// With that list "false" is kept and "maybe" becomes "true". An empty list allows everything, and
// a list without a bar at both ends is logged and ignored.
std::string arKVHClient::_changeToValidValue(const std::string& group, const std::string& parameter,
                                             const std::string& value,
                                             const std::string& validValues) {
  if (validValues.empty()) return value;
  if (validValues.front() != '|' || validValues.back() != '|') {
    ar_log_error() << "getAttribute ignoring malformed validValues '" << validValues << "'.\n";
    return value;
  }
  // The bars around the value force a match of a whole entry, so "tru" is not found in
  // "|true|false|".
  if (validValues.find("|" + value + "|") != std::string::npos) return value;
  // In "|true|false|" the second bar is at index 5, so 4 characters from index 1 give "true".
  const size_t second = validValues.find('|', 1);
  const std::string fallback = validValues.substr(1, second - 1);
  // An unset parameter takes the default silently; only a value that was set but is not in the
  // list is logged.
  if (value != "NULL") {
    ar_log_error() << "expected " << group << "/" << parameter << " to be one of " << validValues
                   << ", not '" << ar_escapeForLog(value) << "'.  Defaulting to " << fallback
                   << ".\n";
  }
  return fallback;
}

// [SECTION] through the server

std::string arKVHClient::_getAttributeResponse(int match) {
  // A lost reply also gives "NULL", the text that callers treat as unset. In getAttribute it thus
  // leads on to the environment fallback instead of a separate error path.
  arStructuredData* reply = _getTaggedData(match, _l.AR_ATTRIBUTE_GET_RESPONSE);
  if (!reply) {
    ar_log_error() << "no ack from kvhserver.\n";
    return "NULL";
  }
  const std::string value = reply->getDataString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE);
  dataParser()->recycle(reply);
  return value;
}

namespace {

// Sends one get request; the tag, or -1 when it could not be sent.
int sendGetRequest(arKVHClient& c, const std::string& user, const std::string& attribute,
                   const std::string& type) {
  arKorvalOSLanguage& l = c.language();
  const std::shared_ptr<arStructuredDataParser> parser = c.dataParser();
  // Without a parser there is no record to fill; -1 sends the caller down the same path as a
  // failed send.
  if (!parser) return -1;
  arStructuredData* r = parser->getStorage(l.AR_ATTRIBUTE_GET_REQUEST);
  const int tag = c._fillMatchField(r);
  // The type selects the kind of lookup: the callers pass "value" for one exact key, "substring"
  // for a pattern and "ALL" for everything.
  const bool ok = r->dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, attribute) &&
                  r->dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, type) &&
                  r->dataInString(l.AR_KORVAL_USER, user) && c._sendData(r);
  parser->recycle(r);
  return ok ? tag : -1;
}

// Sends one set request and returns its tag, or -1 when it could not be sent. The type also
// decides which reply the caller must wait for: with 0 a connection ack, with 1 an attribute
// response that carries a value.
int sendSetRequest(arKVHClient& c, const std::string& user, const std::string& attribute,
                   const std::string& value, int type) {
  arKorvalOSLanguage& l = c.language();
  const std::shared_ptr<arStructuredDataParser> parser = c.dataParser();
  if (!parser) return -1;
  arStructuredData* r = parser->getStorage(l.AR_ATTRIBUTE_SET_REQUEST);
  const int tag = c._fillMatchField(r);
  const bool ok = r->dataInString(l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, attribute) &&
                  r->dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, value) &&
                  r->dataIn(l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &type, AR_INT, 1) &&
                  r->dataInString(l.AR_KORVAL_USER, user) && c._sendData(r);
  parser->recycle(r);
  return ok ? tag : -1;
}

}  // namespace

// Looks in three places in turn: the server, then the environment, then the default in
// validValues. Without a connection the standalone store replaces the server, and user has no
// effect there.
std::string arKVHClient::getAttribute(const std::string& user, const std::string& computer,
                                      const std::string& group, const std::string& parameter,
                                      const std::string& validValues) {
  if (!_connected) return _getAttributeLocal(computer, group, parameter, validValues);
  std::string value;
  const int tag = sendGetRequest(*this, user, _attributeKey(computer, group, parameter), "value");
  if (tag < 0) {
    ar_log_error() << "failed to send command.\n";
    // A failed send does not end the lookup; the environment can still supply a value, which is
    // then checked like any other.
    value = ar_getenv(group + "_" + parameter);
  } else {
    value = _getAttributeResponse(tag);
    if (value == "NULL") value = ar_getenv(group + "_" + parameter);
  }
  return _changeToValidValue(group, parameter, value, validValues);
}

// Asks as the user this client runs under.
std::string arKVHClient::getAttribute(const std::string& computer, const std::string& group,
                                      const std::string& parameter,
                                      const std::string& validValues) {
  return getAttribute(_userName, computer, group, parameter, validValues);
}

// Returns 0 for an unset parameter and for text that is not an int, so a caller cannot tell either
// from a stored 0. Only the second case is logged.
int arKVHClient::getAttributeInt(const std::string& computer, const std::string& group,
                                 const std::string& parameter, const std::string& validValues) {
  const std::string value = getAttribute(computer, group, parameter, validValues);
  if (value == "NULL") return 0;
  int x = 0;
  if (ar_stringToIntValid(value, x)) return x;
  ar_log_error() << "failed to convert '" << ar_escapeForLog(value) << "' to an int in " << group
                 << "/" << parameter << ar_endl;
  return 0;
}

int arKVHClient::getAttributeInt(const std::string& group, const std::string& parameter) {
  return getAttributeInt("NULL", group, parameter, "");
}

namespace {

// Reads a list of exactly n numbers for this computer; values must have room for n. An unset
// parameter gives false without a log entry and leaves values alone. Too few numbers also give
// false: with n = 3 and 2 parsed, the count is logged, and values should not be relied on.
template <class T, class Parse>
bool readNumbers(arKVHClient& c, const std::string& group, const std::string& parameter, T* values,
                 int n, Parse parse, const char* kind) {
  const std::string value = c.getAttribute("NULL", group, parameter, "");
  if (value == "NULL") return false;
  const int count = parse(value, values, n);
  if (count == n) return true;
  ar_log_error() << "parameter " << group << "/" << parameter << " needed " << n << " " << kind
                 << ", but got only " << count << " from '" << ar_escapeForLog(value) << "'.\n";
  return false;
}

}  // namespace

// This and the next two methods differ in the element type and the parser they hand to
// readNumbers, and share its rules on failure.
bool arKVHClient::getAttributeLongs(const std::string& group, const std::string& parameter,
                                    long* values, int n) {
  return readNumbers(*this, group, parameter, values, n, ar_parseLongString, "longs");
}

bool arKVHClient::getAttributeInts(const std::string& group, const std::string& parameter,
                                   int* values, int n) {
  return readNumbers(*this, group, parameter, values, n, ar_parseIntString, "longs");
}

bool arKVHClient::getAttributeFloats(const std::string& group, const std::string& parameter,
                                     float* values, int n) {
  return readNumbers(*this, group, parameter, values, n, ar_parseFloatString, "floats");
}

// Needs three floats, written straight into the vector's own array. After a false result v may be
// partly overwritten, so set a default afterwards, not before.
bool arKVHClient::getAttributeVector3(const std::string& group, const std::string& parameter,
                                      arVector3& v) {
  return getAttributeFloats(group, parameter, v.v, 3);
}

// Stores a value on the server, or in the standalone store when not connected; there user is
// ignored and the value "NULL" deletes the entry.
bool arKVHClient::setAttribute(const std::string& user, const std::string& computer,
                               const std::string& group, const std::string& parameter,
                               const std::string& value) {
  if (!_connected) return _setAttributeLocal(computer, group, parameter, value);
  const int tag = sendSetRequest(*this, user, _attributeKey(computer, group, parameter), value, 0);
  if (tag < 0) {
    ar_log_error() << "send failed while setting " << group << "/" << parameter << " on host '"
                   << computer << "' to '" << value << "'.\n";
    return false;
  }
  // The arrival of the ack is what counts as success; its content is not looked at.
  arStructuredData* ack = _getTaggedData(tag, _l.AR_CONNECTION_ACK);
  if (!ack) {
    ar_log_error() << "ack failed while setting " << group << "/" << parameter << " on host "
                   << computer << " to '" << value << "'.\n";
    return false;
  }
  dataParser()->recycle(ack);
  return true;
}

bool arKVHClient::setAttribute(const std::string& computer, const std::string& group,
                               const std::string& parameter, const std::string& value) {
  return setAttribute(_userName, computer, group, parameter, value);
}

// Sends the set request with type 1, so the answer is a value and not a plain ack. That value is
// returned as it came, without environment fallback or valid-values step. Unlike setAttribute it
// has no standalone form: without a connection nothing is stored and the result is "NULL".
std::string arKVHClient::testSetAttribute(const std::string& user, const std::string& computer,
                                          const std::string& group, const std::string& parameter,
                                          const std::string& value) {
  if (!_connected) return "NULL";
  const int tag = sendSetRequest(*this, user, _attributeKey(computer, group, parameter), value, 1);
  if (tag < 0) {
    ar_log_error() << "failed to send command.\n";
    return "NULL";
  }
  return _getAttributeResponse(tag);
}

std::string arKVHClient::testSetAttribute(const std::string& computer, const std::string& group,
                                          const std::string& parameter, const std::string& value) {
  return testSetAttribute(_userName, computer, group, parameter, value);
}

// Returns the server's listing as one text for the caller to split, as getVirtualComputers does.
// The pattern "ALL" asks for everything and any other is matched as a substring. The standalone
// store is not searched; localParameters gives its content.
std::string arKVHClient::getAllAttributes(const std::string& pattern) {
  if (!_connected) return "NULL";
  const int tag = sendGetRequest(*this, _userName, pattern, pattern == "ALL" ? "ALL" : "substring");
  if (tag < 0) {
    ar_log_error() << "failed to send command.\n";
    return "NULL";
  }
  return _getAttributeResponse(tag);
}

// [SECTION] global parameters

std::string arKVHClient::getGlobalAttribute(const std::string& user, const std::string& name) {
  if (!_connected) return _getGlobalAttributeLocal(name);
  // The name is sent without _attributeKey, so no computer or group is added. The answer is final:
  // neither the environment nor a list of valid values comes into play.
  const int tag = sendGetRequest(*this, user, name, "value");
  if (tag < 0) {
    ar_log_error() << "failed to send command.\n";
    return "NULL";
  }
  return _getAttributeResponse(tag);
}

std::string arKVHClient::getGlobalAttribute(const std::string& name) {
  return getGlobalAttribute(_userName, name);
}

// Works like setAttribute, with type 0 and a connection ack, but under the bare name.
bool arKVHClient::setGlobalAttribute(const std::string& user, const std::string& name,
                                     const std::string& value) {
  if (!_connected) return _setGlobalAttributeLocal(name, value);
  const int tag = sendSetRequest(*this, user, name, value, 0);
  if (tag < 0) {
    ar_log_error() << "send failed while setting " << name << "to " << value << ".\n";
    return false;
  }
  arStructuredData* ack = _getTaggedData(tag, _l.AR_CONNECTION_ACK);
  if (!ack) {
    ar_log_error() << "ack failed while setting " << name << "to " << value << ".\n";
    return false;
  }
  dataParser()->recycle(ack);
  return true;
}

bool arKVHClient::setGlobalAttribute(const std::string& name, const std::string& value) {
  return setGlobalAttribute(_userName, name, value);
}

// Takes two lookups: the parameter "name" in the group screen, read for this computer, gives the
// name of a global parameter, and that parameter's content is returned. If SCREEN0/name is "wall",
// the result is the content of the global "wall", not the word itself.
std::string arKVHClient::getDisplayName(const std::string& screen) {
  const std::string displayName = getAttribute("NULL", screen, "name", "");
  if (displayName != "NULL")
    ar_log_remark() << "displaying on " << screen << "/name = " << displayName << ".\n";
  else
    ar_log_warning() << "default " << screen << "/name.\n";
  return getGlobalAttribute(displayName);
}
