// The cluster client object, its small controls and the process context: "-kvh" words on the
// command line and the pairs of KVHCONTEXT, applied to the client's fields during start-up.
#include "arKVHClient.h"

#include <iostream>

#include "arFileUtilities.h"
#include "arLogStream.h"
#include "arUDPSocket.h"

// The text "NULL" marks a setting as not given; the parsing, the channel lookups and the context
// building below all test for it. The data client is told the size of the receive buffer allocated
// here, so the two must stay equal.
arKVHClient::arKVHClient()
    : _dataClient(""),
      _IPaddress("NULL"),
      _port(-1),
      _serverName("NULL"),
      _computerName("NULL"),
      _userName("NULL"),
      _exeName("Ambrel Client"),
      _networks("NULL"),
      _addresses("NULL"),
      _graphicsNetworks("NULL"),
      _graphicsAddresses("NULL"),
      _soundNetworks("NULL"),
      _soundAddresses("NULL"),
      _inputNetworks("NULL"),
      _inputAddresses("NULL"),
      _mode("component"),
      _graphicsMode("KVH_DISPLAY0"),
      _parameterFileName("USE_DEFAULT"),
      _virtualComputer("NULL"),
      _discoverySocket(nullptr),
      _connected(false),
      _receiveBuffer(new char[15000]),
      _receiveBufferSize(15000),
      _launchingMessageID(0),
      _qulHandshaking(false),
      _simpleHandshaking(true),
      _ignoreMessageResponses(false),
      _parseSpecialKorvalArgs(true),
      _initialInitLength(0),
      _initialStartLength(0),
      _match(-1),
      _logLevel(AR_LOG_WARNING),
      _keepRunning(true) {
  _dataClient.setLabel(_exeName);
  _dataClient.smallPacketOptimize(true);
  _dataClient.setBufferSize(_receiveBufferSize);
  _dataClient.setKeepAlive(true);
}

arKVHClient::~arKVHClient() {
  // The log may be writing into _initResponseStream, a member about to be destroyed, so it goes
  // back to standard output first.
  if (_logIntoResponses) ar_log().setStream(std::cout);
  {
    arGuard g(_connectionLock, "arKVHClient::~arKVHClient");
    // Set before the connection closes, so that the receive thread finds the reason already in
    // place when its read ends.
    _closing = true;
    _dataClient.closeConnection();
    _connected = false;
  }
  // Only after _closing: by it the receive thread, also when this flag stops it between two
  // records, says that the connection was closed on purpose.
  _keepRunning = false;
  // The receive thread may still be inside getData on the buffer or filing into the parser.
  _clientDataThread.join();
  if (_discoveryThreadsLaunched) {
    {
      arGuard d(_lock, "arKVHClient::~arKVHClient discovery");
      // The flag is set under _lock together with the signal, so that a timer thread waiting for a
      // request wakes and can be joined.
      _beginTimer = true;
      _timerCondVar.signal();
    }
    // Shutting the socket down comes before the join, to end a receive the responder may be
    // blocked in. Closing and deleting wait until both threads are gone, since they may still use
    // the socket.
    _discoverySocket->ar_shutdown();
    _responder.join();
    _timer.join();
    _discoverySocket->ar_close();
    delete _discoverySocket;
  }
  // Drops only this client's share of the parser; whoever took one from dataParser() keeps it
  // alive until done.
  std::atomic_store(&_dataParser, std::shared_ptr<arStructuredDataParser>());
  delete[] _receiveBuffer;
}

// Turning simple handshaking off sends the log into the init response text, so that a launcher can
// be shown it. _logIntoResponses records this for the destructor.
void arKVHClient::simpleHandshaking(bool flag) {
  _simpleHandshaking = flag;
  if (!flag) {
    ar_log().setStream(_initResponseStream);
    _logIntoResponses = true;
  }
}

// Returns 1 in every case, connected or not; only the message depends on the connection. fInit
// chooses between advice on naming a server and a plain failure of init.
int arKVHClient::failStandalone(bool fInit) const {
  if (!_connected) {
    if (fInit)
      ar_log_error()
          << "standalone unsupported. Name the server with -kvh server=IP/PORT -kvh user=NAME "
             "or in the login file ~/.kvh.\n";
    else
      ar_log_error() << "failed to init arKVHClient.\n";
  }
  return 1;
}

void arKVHClient::setServerLocation(const std::string& IPaddress, int port) {
  _IPaddress = IPaddress;
  _port = port;
}

// An unknown channel is logged and answered with the default mode, so the caller always gets a
// reference to a member of this client.
const std::string& arKVHClient::getMode(const std::string& channel) {
  if (channel == "default") return _mode;
  if (channel == "graphics") return _graphicsMode;
  ar_log_error() << "unknown channel for getMode().\n";
  return _mode;
}

// Saves the client's present server fields with the given name. _userName itself stays as it was;
// only the configuration and the login file change.
bool arKVHClient::writeLogin(const std::string& userName) {
  _config.setUserName(userName);
  _config.setServerName(_serverName);
  _config.setServerIP(_IPaddress);
  _config.setServerPort(_port);
  return _config.writeLogin();
}

// Overwrites the login with "NULL" and port 0 instead of removing it. The running client's own
// fields and its connection are untouched.
bool arKVHClient::logout() {
  _config.setUserName("NULL");
  _config.setServerName("NULL");
  _config.setServerIP("NULL");
  _config.setServerPort(0);
  return _config.writeLogin();
}

// A missing config or login file is only a debug message, since a process may run without either.
// The fields are overwritten unconditionally, so this has to run before command-line words and
// KVHCONTEXT, or it would undo them.
void arKVHClient::_takeConfig() {
  if (!_config.read()) ar_log_debug() << "no explicit config file.\n";
  if (!_config.fetchLogin(true)) ar_log_debug() << "no login file (~/.kvh).\n";
  _networks = _config.getNetworks();
  _addresses = _config.getAddresses();
  _computerName = _config.getComputerName();
  _serverName = _config.getServerName();
  _IPaddress = _config.getServerIP();
  _port = _config.getServerPort();
  _userName = _config.getUserName();
}

bool arKVHClient::_parsePair(const std::string& pair, arSlashString& key, std::string& value,
                             std::string& type) {
  // Splits at the first '=', so a value may contain more of them. "networks/graphics=lan" gives
  // the key networks/graphics, the value lan and the type networks.
  const size_t eq = pair.find('=');
  if (eq == std::string::npos) {
    ar_log_error() << "no '=' in context pair '" << pair << "'.\n";
    return false;
  }
  if (eq + 1 == pair.length()) {
    ar_log_error() << "nothing after '=' in context pair '" << pair << "'.\n";
    return false;
  }
  key = arSlashString(pair.substr(0, eq));
  value = pair.substr(eq + 1);
  type = key[0];
  return true;
}

bool arKVHClient::_parseContextPair(const std::string& pair) {
  arSlashString key;
  std::string value, type;
  if (!_parsePair(pair, key, value, type)) return false;
  // "NULL" means not given: the pair is accepted and changes nothing, and its type is not even
  // checked.
  if (value == "NULL") return true;
  if (type == "virtual") {
    _virtualComputer = value;
    return true;
  }
  if (type == "mode") {
    // The channel is the second part of the key: "mode/graphics=..." has two parts and passes, a
    // bare "mode=..." has one and is refused.
    if (key.size() != 2) {
      ar_log_error() << "no channel in parseContextPair()'s mode data.\n";
      return false;
    }
    if (key[1] == "default") {
      _mode = value;
      return true;
    }
    if (key[1] == "graphics") {
      _graphicsMode = value;
      return true;
    }
    ar_log_error() << "parseContextPair() got invalid mode channel.\n";
    return false;
  }
  if (type == "networks") {
    if (key.size() != 2) {
      ar_log_error() << "no channel in parseContextPair()'s networks data.\n";
      return false;
    }
    return _checkAndSetNetworks(key[1], arSlashString(value));
  }
  if (type == "parameter_file") {
    _parameterFileName = value;
    return true;
  }
  if (type == "server") {
    const arSlashString location(value);
    if (location.size() != 2) {
      ar_log_error() << "no ipaddress/port after 'server'.\n";
      return false;
    }
    _IPaddress = location[0];
    // Leading digits only; a port beyond the int range stops at the last digit that fits.
    const std::string digits = location[1];
    // "47x1" gives 47, and a text that starts with no digit gives 0.
    long port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') break;
      const long next = port * 10 + (c - '0');
      if (next > 2147483647L) break;
      port = next;
    }
    _port = static_cast<int>(port);
    return true;
  }
  if (type == "user") {
    _userName = value;
    return true;
  }
  if (type == "log") {
    const int level = ar_stringToLogLevel(value);
    // The process log judges the level first, so _logLevel, which is also passed on to launched
    // processes, never takes a rejected value.
    if (!ar_log().setLogLevel(level)) {
      ar_log_critical() << "bad log level '" << value
                        << "', expected one of: " << ar_logLevelsExpected() << ".\n";
      return false;
    }
    _logLevel = level;
    return true;
  }
  ar_log_error() << "bad type in context pair '" << type
                 << "', expected one of: virtual, mode, networks, parameter_file, server, user, "
                    "log.\n";
  return false;
}

bool arKVHClient::_parseContext() {
  const std::string context = ar_getenv("KVHCONTEXT");
  // An unset variable reads as "NULL" and counts as success, because a context is optional.
  if (context == "NULL") return true;
  const int length = static_cast<int>(context.length());
  int position = 0;
  // ar_pathToken moves position past the piece it returns. A single leftover character is too
  // short to be a pair and ends the loop. The first bad pair stops the parse, but pairs before it
  // stay applied.
  while (position < length - 1) {
    const std::string pair = ar_pathToken(context, position);
    if (!_parseContextPair(pair)) return false;
  }
  return true;
}

bool arKVHClient::_parseKorvalArgs(int& argc, char** argv) {
  // Every pair examined here leaves argv, valid or not, so the program never reads it (or
  // "-kvh") as an argument of its own; one bad pair is reported once.
  auto drop = [&](int at, int n) {
    // Closes the gap and keeps the list ended by a null pointer: for prog, -kvh, user=ann, file,
    // drop(1, 2) moves file to index 1, sets argc to 2 and argv[2] to null.
    for (int j = at; j + n < argc; ++j) argv[j] = argv[j + n];
    argc -= n;
    argv[argc] = nullptr;
  };
  bool ok = true;
  int i = 0;
  while (i < argc) {
    if (std::string(argv[i]) != "-kvh") {
      ++i;
      continue;
    }
    // A final -kvh has no pair to examine, so the flag alone is removed and the scan ends.
    if (i + 1 >= argc) {
      ar_log_error() << "nothing after -kvh flag.\n";
      drop(i, 1);
      return false;
    }
    arSlashString key;
    std::string value, type;
    const bool wellFormed = _parsePair(argv[i + 1], key, value, type);
    // With special arguments off, only user and server are taken. Other well-formed pairs stay in
    // argv along with their flag, for the program to read, and are stepped over.
    if (wellFormed && !_parseSpecialKorvalArgs && type != "user" && type != "server") {
      i += 2;
      continue;
    }
    if (!wellFormed || !_parseContextPair(argv[i + 1])) ok = false;
    // i stays put, because the next word has just moved into this place. The scan also goes on
    // after a bad pair, so later valid ones still apply.
    drop(i, 2);
  }
  return ok;
}

// Every name is checked before anything is assigned, so a refused list leaves the channel as it
// was. Names are looked up in the default list, which the default channel itself replaces: after
// networks/default=a, a request for networks/graphics=b is refused even if the host has b.
bool arKVHClient::_checkAndSetNetworks(const std::string& channel, const arSlashString& networks) {
  if (channel != "default" && channel != "graphics" && channel != "input" && channel != "sound") {
    ar_log_error() << "_checkAndSetNetworks() got unknown channel '" << channel << "'.\n";
    return false;
  }
  const int wanted = networks.size();
  const int known = _networks.size();
  for (int i = 0; i < wanted; ++i) {
    bool found = false;
    for (int j = 0; j < known && !found; ++j) found = networks[i] == _networks[j];
    if (!found) {
      ar_log_error() << "kvh.conf has no virtual computer's network '" << networks[i] << "'.\n";
      ar_log_error() << "\t(kvh.conf defines these networks: ";
      for (int j = 0; j < known; ++j) ar_log_error() << _networks[j] << " ";
      ar_log_error() << ")\n";
      return false;
    }
  }
  // Addresses pair with networks by position and follow the requested order: with networks a/b/c
  // and addresses 1/2/3, the request c/a gives 3/1.
  arSlashString addresses;
  for (int i = 0; i < wanted; ++i) {
    for (int j = 0; j < known; ++j) {
      if (networks[i] == _networks[j]) addresses /= _addresses[j];
    }
  }
  if (channel == "default") {
    _networks = networks;
    _addresses = addresses;
  } else if (channel == "graphics") {
    _graphicsNetworks = networks;
    _graphicsAddresses = addresses;
  } else if (channel == "sound") {
    _soundNetworks = networks;
    _soundAddresses = addresses;
  } else {
    _inputNetworks = networks;
    _inputAddresses = addresses;
  }
  return true;
}

// A channel without networks of its own uses the default ones. Networks and addresses of a channel
// are set together, so getAddresses falls back in the same cases and the two lists keep matching.
arSlashString arKVHClient::getNetworks(const std::string& channel) {
  if (channel == "default") return _networks;
  if (channel == "graphics") return _graphicsNetworks == "NULL" ? _networks : _graphicsNetworks;
  if (channel == "sound") return _soundNetworks == "NULL" ? _networks : _soundNetworks;
  if (channel == "input") return _inputNetworks == "NULL" ? _networks : _inputNetworks;
  ar_log_error() << "unknown channel for getNetworks().\n";
  return _networks;
}

arSlashString arKVHClient::getAddresses(const std::string& channel) {
  if (channel == "default") return _addresses;
  if (channel == "graphics") return _graphicsAddresses == "NULL" ? _addresses : _graphicsAddresses;
  if (channel == "sound") return _soundAddresses == "NULL" ? _addresses : _soundAddresses;
  if (channel == "input") return _inputAddresses == "NULL" ? _addresses : _inputAddresses;
  ar_log_error() << "unknown channel for getAddresses().\n";
  return _addresses;
}

namespace {

// Each piece added below ends in ';', so a finished context would otherwise end in one too.
std::string withoutTrailingSemicolons(std::string s) {
  while (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

// Settings that are "NULL" are left out, so the receiving process keeps its own value for them.
void addPiece(std::string& context, const std::string& key, const std::string& value) {
  if (value != "NULL") context += key + "=" + value + ";";
}

}  // namespace

// Writes the form that _parseContextPair reads, for example "virtual=vc;mode/default=component".
// The default networks come before the channel ones, because reading them replaces the list that
// the channels are checked against.
std::string arKVHClient::createContext() {
  std::string context;
  addPiece(context, "virtual", _virtualComputer);
  addPiece(context, "mode/default", _mode);
  addPiece(context, "mode/graphics", _graphicsMode);
  addPiece(context, "networks/default", _networks);
  addPiece(context, "networks/graphics", _graphicsNetworks);
  addPiece(context, "networks/sound", _soundNetworks);
  addPiece(context, "networks/input", _inputNetworks);
  addPiece(context, "log", ar_logLevelToString(_logLevel));
  return withoutTrailingSemicolons(context);
}

// Describes a process to be launched from the arguments, with one mode channel and one networks
// channel; only the log level comes from this client.
std::string arKVHClient::createContext(const std::string& virtualComputer,
                                       const std::string& modeChannel, const std::string& mode,
                                       const std::string& networksChannel,
                                       const arSlashString& networks) {
  std::string context;
  addPiece(context, "virtual", virtualComputer);
  addPiece(context, "mode/" + modeChannel, mode);
  addPiece(context, "networks/" + networksChannel, networks);
  const std::string level = ar_logLevelToString(_logLevel);
  // The process log can be set without this client, so the two levels may differ. _logLevel wins,
  // and the log is set back to it before the level is passed on.
  if (ar_log().logLevel() != level) {
    std::cerr << "arKVHClient warning: resynchronizing loglevel.\n";
    ar_log().setLogLevel(_logLevel);
  }
  // Unlike the other overload, this one leaves the level out while the log is at its default.
  if (!ar_log().logLevelDefault()) context += "log=" + level + ";";
  return withoutTrailingSemicolons(context);
}

// Each ';' becomes a line break with the same margin, so every context pair stands on a line of
// its own.
std::string arKVHClient::launchinfo(const std::string& user, const std::string& context) {
  return "  |user=" + user + "\n  |computer=" + _computerName + "\n  |context=\n  |  " +
         ar_replaceAll(context, ";", "\n  |  ") + "\n";
}

std::string arKVHClient::_generateLaunchInfoHeader() {
  return "  |exe=" + _exeName + "\n" + launchinfo(_userName, createContext());
}
