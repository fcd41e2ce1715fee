// The virtual computer model: the definition read from the cluster parameters into screens and
// services, their contexts, and the questions about it (screens, master, trigger). The
// operations that start and kill components are in arAppLauncherLaunch.cpp.
#include "arAppLauncher.h"

#include <ostream>
#include <sstream>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

namespace {

// Above this a screen count is refused before any screen is read.
constexpr int kMaxScreens = 1024;

// The log stream and std::ostream need the same text, so the format is a template and the four
// operators below only choose the stream type.
template <class Stream>
Stream& writeInfo(Stream& s, const arLaunchInfo& info) {
  s << "arLaunchInfo( " << info.computer << ", " << info.process << ", " << info.context << ", "
    << info.tradingTag << ", " << info.info << " )";
  return s;
}

template <class Stream>
Stream& writePipe(Stream& s, const arPipe& pipe) {
  s << "arPipe( " << pipe.hostname << ", " << pipe.displayname << ", ";
  writeInfo(s, pipe.renderer);
  s << " )";
  return s;
}

}  // namespace

std::ostream& operator<<(std::ostream& s, const arLaunchInfo& info) {
  return writeInfo(s, info);
}
std::ostream& operator<<(std::ostream& s, const arPipe& pipe) {
  return writePipe(s, pipe);
}
arLogStream& operator<<(arLogStream& s, const arLaunchInfo& info) {
  return writeInfo(s, info);
}
arLogStream& operator<<(arLogStream& s, const arPipe& pipe) {
  return writePipe(s, pipe);
}

// The text "NULL" marks a value not yet set; setParameters tests _vircomp for it and launchApp
// tests _appType. A null or empty exeName gets a fixed name, since _exeName goes into messages.
arAppLauncher::arAppLauncher(const char* exeName, arKVHClient* client)
    : _kvhClient(nullptr),
      _ownedClient(false),
      _vircompDefined(false),
      _onlyIncompatibleServices(true),
      _appType("NULL"),
      _renderer("NULL"),
      _vircomp("NULL"),
      _location("NULL"),
      _exeName(exeName && *exeName ? exeName : "arAppLauncher") {
  if (client) setKVHClient(client);
}

// Deletes the client only when connectKVH made it; one given to the constructor or setKVHClient
// stays the caller's and must live as long as the launcher uses it.
arAppLauncher::~arAppLauncher() {
  if (_ownedClient) delete _kvhClient;
}

bool arAppLauncher::setKVHClient(arKVHClient* client) {
  if (!client) {
    ar_log_error() << "ignoring setKVHClient(NULL).\n";
    return false;
  }
  if (_ownedClient) delete _kvhClient;
  _kvhClient = client;
  _ownedClient = false;
  return true;
}

bool arAppLauncher::connectKVH(int& argc, char** argv) {
  // A client of an earlier failed connect is kept until the launcher goes: callers may still
  // hold answers from it.
  arKVHClient* client = new arKVHClient;
  if (_ownedClient) delete _kvhClient;
  _kvhClient = client;
  _ownedClient = true;
  const bool inited = client->init(argc, argv, "NULL");
  // The connection decides the result, not init, whose answer only goes to failStandalone. An
  // unconnected client stays in place, so _kvhClientOK, which tests just the pointer, still
  // returns true.
  if (client->connected()) return true;
  client->failStandalone(inited);
  return false;
}

bool arAppLauncher::_kvhClientOK() const {
  if (_kvhClient) return true;
  ar_log_error() << "no arKVHClient.\n";
  return false;
}

bool arAppLauncher::setAppType(const std::string& type) {
  if (type != "distapp" && type != "distgraphics") {
    ar_log_error() << "ignoring app type '" << type << "', expected distapp or distgraphics.\n";
    return false;
  }
  _appType = type;
  return true;
}

bool arAppLauncher::setRenderProgram(const std::string& commandLine) {
  ar_log_debug() << "renderer is '" << commandLine << "'.\n";
  _renderer = commandLine;
  return true;
}

// Uses _kvhClient unchecked, so callers test the pointer first.
std::string arAppLauncher::_attribute(const std::string& group,
                                      const std::string& parameter) const {
  return _kvhClient->getAttribute(_vircomp, group, parameter, "");
}

// A name is accepted only if its KVH_CONF/virtual attribute is "true"; otherwise the earlier
// _vircomp and _location stay as they were.
bool arAppLauncher::setVircomp(const std::string& name) {
  if (!_kvhClientOK()) return false;
  if (_kvhClient->getAttribute(name, "KVH_CONF", "virtual", "") != "true") {
    ar_log_error() << "no virtual computer '" << name
                   << "', expected one of: " << _kvhClient->getVirtualComputers() << ".\n";
    return false;
  }
  _vircomp = name;
  // Lock and service names are built on the location, so virtual computers with the same location
  // share one demo lock and one set of service names. When the attribute is "NULL" the name serves
  // instead: "cave" then locks "cave/KVH_DEMO/lock".
  const std::string location = _kvhClient->getAttribute(name, "KVH_CONF", "location", "");
  _location = location == "NULL" ? name : location;
  return true;
}

bool arAppLauncher::setVircomp() {
  if (!_kvhClientOK()) return false;
  const std::string name = _kvhClient->getVirtualComputer();
  ar_log_debug() << "virtual computer is " << name << ".\n";
  return setVircomp(name);
}

// After one success, later calls return at once. _vircompDefined is set only at the very end, so a
// failed read is repeated from the start by the next call, and until then _trylock refuses and
// getMasterName answers "NULL".
bool arAppLauncher::setParameters() {
  if (!_kvhClientOK()) return false;
  if (_vircompDefined) return true;
  if (_vircomp == "NULL" && !setVircomp()) {
    ar_log_error() << "no virtual computer '" << _vircomp << "'.\n";
    const std::string known = _kvhClient->getVirtualComputers();
    if (!known.empty())
      ar_log_error() << "  (Known virtual computers are: " << known << ").\n";
    else
      ar_log_error() << "  (No virtual computers are defined.  Load a cluster parameter file "
                        "with kvhserver --parameters FILE.)\n";
    return false;
  }
  _onlyIncompatibleServices = _attribute("KVH_CONF", "relaunch_all") != "true";

  const int n = _kvhClient->getAttributeInt(_vircomp, "KVH_DISPLAY", "number_screens", "");
  if (n < 1) {
    ar_log_error() << "no screens for virtual computer '" << _vircomp << "'.\n";
    return false;
  }
  if (n > kMaxScreens) {
    ar_log_error() << "too many screens for virtual computer '" << _vircomp << "': " << n
                   << ", at most " << kMaxScreens << ".\n";
    return false;
  }
  if (n > 100)
    ar_log_remark() << "excessive screens for virtual computer " << _vircomp << ", " << n << ".\n";
  _pipes.resize(static_cast<size_t>(n));

  for (int i = 0; i < n; ++i) {
    const arSlashString map(_attribute(_displayName(i), "map"));
    // A valid map looks like "hostA/KVH_DISPLAY0": exactly two parts, the second starting with the
    // 11 characters of KVH_DISPLAY. What follows them is not checked.
    if (map.size() != 2 || map[1].compare(0, 11, "KVH_DISPLAY") != 0) {
      ar_log_error() << "screen " << i << " of " << _vircomp
                     << " maps to no (computer, KVH_DISPLAYn) pair.\n";
      return false;
    }
    arPipe& pipe = _pipes[static_cast<size_t>(i)];
    // The display name must be stored before _getRenderContext(i) runs, because that reads it back
    // from _pipes[i]. The resize above is what lets i pass its range check.
    pipe.hostname = map[0];
    pipe.displayname = map[1];
    pipe.renderer = {map[0], _renderer, _getRenderContext(i), "", ""};
    ar_log_debug() << "renderer: " << pipe << "\n";
  }

  const std::string inputMap = _attribute("KVH_INPUT0", "map");
  const arSlashString items(inputMap);
  // Hosts and devices alternate, so an odd count means a broken pair. "a/x/b/y" gives two pairs: x
  // on host a in slot 0, y on host b in slot 1.
  if (items.size() % 2 != 0) {
    ar_log_error() << "input devices misformatted for virtual computer '" << _vircomp
                   << "'.  Expected computer/inputDevice/.../computer/inputDevice.\n";
    return false;
  }
  const int pairs = items.size() / 2;
  for (int p = 1; p < pairs; ++p) {
    if (_isSpecialDeviceName(items[2 * p + 1])) continue;
    for (int q = 0; q < p; ++q) {
      if (items[2 * q] == items[2 * p]) {
        ar_log_error()
            << "input device for virtual computer '" << _vircomp << "' has duplicate computer '"
            << items[2 * p] << "', in definition \n  '" << inputMap
            << "'.\n  (Instead, put a compound device in your cluster parameter file.)\n";
        return false;
      }
    }
  }

  _serviceList.clear();
  const std::string inputContext = _getInputContext();
  for (int p = 0; p < pairs; ++p) {
    const std::string host = items[2 * p], device = items[2 * p + 1];
    const std::string slot = ar_intToString(p);
    // A special device is run as a program itself, while another becomes an argument of Tarnhost.
    // With three pairs, slots 0 and 1 also get -netinput and slot 2, the last, does not. The slot
    // returns in the service name, so pair 1 registers as "<location>/KVH_INPUT1", and the device
    // name is the info that a running service is later compared with.
    std::string command =
        _isSpecialDeviceName(device) ? device + " " + slot : "Tarnhost " + device + " " + slot;
    if (p + 1 < pairs) command += " -netinput";
    _addService(host, command, inputContext, "KVH_INPUT" + slot, device);
  }
  const std::string sound = _attribute("KVH_SOUND", "map");
  if (sound != "NULL") _addService(sound, "Belmuse", _getSoundContext(), "KVH_WAVEFORM", "");

  _vircompDefined = true;
  return true;
}

std::string arAppLauncher::_displayName(int i) const {
  return "KVH_DISPLAY" + ar_intToString(i);
}

// Only spaces separate tokens: "  render -x" gives "render", and an empty or blank text gives "".
// launchApp uses it to get from a command line to the program name found in process labels.
std::string arAppLauncher::_firstToken(const std::string& text) const {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  const size_t end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool arAppLauncher::_isSpecialDeviceName(const std::string& name) const {
  // Without this test, size() - 3 would wrap round for a shorter name and compare would throw.
  if (name.size() < 3) return false;
  return name == "wexpad" || name.compare(name.size() - 3, 3, ".py") == 0;
}

void arAppLauncher::_addService(const std::string& computer, const std::string& process,
                                const std::string& context, const std::string& service,
                                const std::string& info) {
  _serviceList.push_back({computer, process, context, _location + "/" + service, info});
}

// The range check uses _pipes, so the answer is "NULL" as long as no screens have been read.
std::string arAppLauncher::_getRenderContext(int screen) const {
  if (!_kvhClient || screen < 0 || screen >= getNumberDisplays()) return "NULL";
  return _kvhClient->createContext(_vircomp, "graphics",
                                   _pipes[static_cast<size_t>(screen)].displayname, "graphics",
                                   arSlashString(_attribute(_displayName(screen), "networks")));
}

// The networks come from KVH_INPUT0 alone, and setParameters gives this one context to every input
// service.
std::string arAppLauncher::_getInputContext() const {
  if (!_kvhClient) return "NULL";
  return _kvhClient->createContext(_vircomp, "default", "component", "input",
                                   arSlashString(_attribute("KVH_INPUT0", "networks")));
}

std::string arAppLauncher::_getSoundContext() const {
  if (!_kvhClient) return "NULL";
  return _kvhClient->createContext(_vircomp, "default", "component", "sound",
                                   arSlashString(_attribute("KVH_SOUND", "networks")));
}

std::string arAppLauncher::getDisplayName(int screen) const {
  const int n = getNumberDisplays();
  if (screen < 0 || screen >= n) {
    ar_log_error() << "screen " << screen << " out of bounds [0," << n - 1 << "] for " << _vircomp
                   << ".\n";
    return "NULL";
  }
  const arPipe& pipe = _pipes[static_cast<size_t>(screen)];
  return pipe.hostname + "/" + pipe.displayname;
}

// Takes two lookups: KVH_MASTER/map names a screen of the virtual computer, such as KVH_DISPLAY0,
// and that screen's own map gives "<host>/KVH_DISPLAY<k>". The two display numbers can differ.
std::string arAppLauncher::getMasterName() const {
  if (!_kvhClient || !_vircompDefined) return "NULL";
  const std::string screen = _attribute("KVH_MASTER", "map");
  if (screen == "NULL") return "NULL";
  return _attribute(screen, "map");
}

// This process is the master when its host and graphics mode, joined by a slash, equal the master
// screen's map. An unset master is ruled out first.
bool arAppLauncher::isMaster() const {
  if (!_kvhClient) return false;
  const std::string master = getMasterName();
  return master != "NULL" &&
         master == _kvhClient->getComputerName() + "/" + _kvhClient->getMode("graphics");
}

// Answers "NULL" until setParameters has succeeded, even if setVircomp has already chosen a name.
std::string arAppLauncher::getTriggerName() const {
  if (!_kvhClient) {
    ar_log_debug() << "getTriggerName(): kvhClient not OK.\n";
    return "NULL";
  }
  if (!_vircompDefined) {
    ar_log_debug() << "getTriggerName(): no virtual computer defined.\n";
    return "NULL";
  }
  ar_log_debug() << "getting trigger map " << _vircomp << "/KVH_TRIGGER/map.\n";
  return _attribute("KVH_TRIGGER", "map");
}
