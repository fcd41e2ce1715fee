// Start-up of the cluster client and the launch handshake with the launcher daemon: which
// settings win (files < -kvh < KVHCONTEXT < KVHUSER), connected or standalone, and the launch,
// init and start responses to the message that asked for this process.
#include <sys/stat.h>

#include <iostream>

#include "arFileUtilities.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

namespace {

// How a character a user name may not hold is shown in a message.
std::string describeCharacter(unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  if (c == ' ') return "a blank";
  if (c == '\t') return "a tab";
  if (c > ' ' && c < 0x7f) return std::string("'") + char(c) + "'";
  return std::string("the byte 0x") + hex[c >> 4] + hex[c & 15];
}

}  // namespace

std::string ar_userNameFault(const std::string& name) {
  if (name.empty()) return "an empty user name";
  for (unsigned char c : name) {
    if (c == '/' || c == ';' || c == '=' || c <= ' ' || c == 0x7f)
      return "user name '" + ar_escapeForLog(name) + "' holds " + describeCharacter(c) +
             "; a user name may not hold '/', ';', '=', white space or control characters";
  }
  return "";
}

bool arKVHClient::init(int& argc, char** argv, const std::string& forcedName) {
  if (argc > 0 && argv && argv[0]) _exeName = ar_stripExeName(argv[0]);
  _forcedName = forcedName;
  ar_setLogLabel(forcedName != "NULL" ? forcedName : _exeName);
  _pipeHandshake();
  // Only a launcher reads the responses. A process nobody launched has every log line on its
  // standard output already, so its log stops writing into them and the responses printed there
  // hold only what the log did not print.
  if (!_qulHandshaking) _logOnlyToStandardOutput();
  _takeConfig();
  std::string notes;  // lines of our own in the response, apart from the log's copies
  if (!_parseKorvalArgs(argc, argv)) notes += _exeName + " error: invalid -kvh args.\n";
  if (!_parseContext()) notes += _exeName + " warning: invalid Ambrel context.\n";
  _initResponseStream << notes;
  const std::string envUser = ar_getenv("KVHUSER");
  if (envUser != "NULL") _userName = envUser;
  if (_userName != "NULL" && !ar_userNameFault(_userName).empty()) {
    ar_log_error() << "ignoring a user name holding '/', ';', '=', white space or a control "
                      "character; no user is known.\n";
    _userName = "NULL";
  }

  if (_IPaddress != "NULL" && _port != -1 && _userName != "NULL") {
    if (!_connect()) return false;
    ar_log_debug() << "Ambrel version: " << ar_versionString() << ".\n";
    const std::string expected = _serverName;
    std::string label = _exeName;
    if (forcedName != "NULL") {
      if (forcedName != _exeName) {
        ar_log_warning() << "Using supplied label '" << forcedName << "' instead of exe name '"
                         << _exeName << "'\n";
      }
      label = forcedName;
    }
    _setLabel(label);
    if (expected != "NULL" && expected != _serverName) {
      ar_log_critical() << "expected kvhserver named '" << expected << "', not '"
                        << ar_escapeForLog(_serverName) << "', at " << _IPaddress << ":" << _port
                        << ".\n";
    }
    _initResponseStream << _generateLaunchInfoHeader();
    _initialInitLength = static_cast<int>(_initResponseStream.str().size());
    _startResponseStream << _generateLaunchInfoHeader();
    _initialStartLength = static_cast<int>(_startResponseStream.str().size());
    if (_qulHandshaking) _claimLaunchMessage();
    // The notes stand before the header, so they never make a printed response: when no launcher
    // gets them, they go to standard output here, as in standalone mode.
    if (!_simpleHandshaking && !_responsesReachLauncher()) std::cout << notes;
    return true;
  }

  // The log has put its own lines on the standard output already.
  std::cout << (_logIntoResponses ? notes : _initResponseStream.str());
  if (_logIntoResponses) ar_log().setStream(std::cout);
  ar_log_critical() << "standalone.\n";
  bool loaded = false;
  if (_parameterFileName == "USE_DEFAULT") {
    loaded = parseParameterFile("kvh_parameters.xml", false) ||
             parseParameterFile("kvh_parameters.txt", false);
  } else {
    loaded = parseParameterFile(_parameterFileName, false);
  }
  const std::string fallback = ar_getenv("KVH_PARAM");
  if (!loaded && fallback != "NULL") (void)parseParameterFile(fallback, false);
  ar_log_debug() << "Ambrel version: " << ar_versionString() << ".\n";
  return true;
}

void arKVHClient::_pipeHandshake() {
  const std::string pipeText = ar_getenv("KVHPIPEID");
  if (pipeText == "NULL") return;
  _qulHandshaking = true;
  int pipe = -1;
  if (!ar_stringToIntValid(pipeText, pipe) || pipe < 0) return;
  // Only a pipe: a stale or inherited number may name an unrelated socket or file.
  struct stat st;
  const char one = 1;
  if (fstat(pipe, &st) != 0 || !S_ISFIFO(st.st_mode) || !ar_safePipeWrite(pipe, &one, 1))
    ar_log_error() << "unterminated pipe-based handshake.\n";
}

bool arKVHClient::_responsesReachLauncher() const {
  return !_ignoreMessageResponses && _qulHandshaking && !_simpleHandshaking;
}

void arKVHClient::_logOnlyToStandardOutput() {
  if (!_logIntoResponses) return;
  ar_log().setStream(std::cout);
  _logIntoResponses = false;
}

void arKVHClient::_claimLaunchMessage() {
  const std::string key = _computerName + "/" + ar_getenv("KVHTRADINGNUM") + "/" + _exeName;
  _launchingMessageID = requestMessageOwnership(key);
  if (_launchingMessageID == 0) {
    _logOnlyToStandardOutput();
    ar_log_error() << "failed to own message, despite apparent launch by kvhd.\n";
    _ignoreMessageResponses = true;
    return;
  }
  const std::string launch = _generateLaunchInfoHeader() + "qul launched pid " +
                             ar_intToString(getProcessID()) + ", " + _exeName + ".\n";
  if (!messageResponse(_launchingMessageID, launch, !_simpleHandshaking))
    ar_log_error() << "response failed during launch.\n";
}

bool arKVHClient::_sendResponse(std::stringstream& text, const std::string& name,
                                size_t initialLength, bool ok, bool partial, std::ostream& next) {
  // Other threads may be logging into the response, so it is measured only while the log
  // writes elsewhere: into a parked text, whose lines (this phase's own line among them) join
  // the response once the log has moved on. Measured before this phase's line, which alone
  // does not make a text worth printing.
  std::stringstream parked;
  ar_log().setStream(parked);
  const bool more = text.str().size() > initialLength;
  if (ok)
    ar_log_remark() << name << "ed.\n";
  else
    ar_log_error() << name << " failed.\n";
  const bool toLauncher = _responsesReachLauncher();
  ar_log().setStream(toLauncher ? next : std::cout);
  text << parked.str();
  const std::string body = text.str();
  if (toLauncher) {
    if (!messageResponse(_launchingMessageID, body, partial)) {
      std::cout << _exeName << ": response failed during " << name << ".\n";
      return false;
    }
    return true;
  }
  if (more) std::cout << body;
  return true;
}

bool arKVHClient::sendInitResponse(bool ok) {
  const bool result =
      _sendResponse(_initResponseStream, "init", _initialInitLength, ok, ok, _startResponseStream);
  if (!result) ar_log().setStream(std::cout);
  return result;
}

bool arKVHClient::sendStartResponse(bool ok) {
  return _sendResponse(_startResponseStream, "start", _initialStartLength, ok, false, std::cout);
}
