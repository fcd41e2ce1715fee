// Reading and writing the per-host configuration and the per-user login file. Only writers create
// folders; readers refuse a login file that someone else could have planted.
#include "arKorvalConfig.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "arFileUtilities.h"
#include "arLogStream.h"
#include "arSocketAddress.h"
#include "arTextStream.h"

// Holds a host's name, interfaces and port block together with a user's login, and moves them
// between memory and two text files. Both files are parsed and printed as records through one
// shared parser. The reading calls find the paths without creating folders, while the writing
// calls create what is missing. Interfaces and ports read from the file go through addInterface
// and setPortBlock, so the same rules apply to them as to values set by a caller.
arKorvalConfigLanguage::arKorvalConfigLanguage()
    : _computer("computer"), _interface("interface"), _ports("ports"), _login("login") {
  // The add calls return the IDs by which the code below reaches a field or recognises a record.
  // Each template gets its fields before it joins the dictionary.
  AR_COMPUTER_NAME = _computer.add("name", AR_CHAR);
  AR_COMPUTER = _dictionary.add(&_computer);
  AR_INTERFACE_TYPE = _interface.add("type", AR_CHAR);
  AR_INTERFACE_NAME = _interface.add("name", AR_CHAR);
  AR_INTERFACE_ADDRESS = _interface.add("address", AR_CHAR);
  AR_INTERFACE_MASK = _interface.add("mask", AR_CHAR);
  AR_INTERFACE = _dictionary.add(&_interface);
  AR_PORTS_FIRST = _ports.add("first", AR_INT);
  AR_PORTS_SIZE = _ports.add("size", AR_INT);
  AR_PORTS = _dictionary.add(&_ports);
  AR_LOGIN_USER = _login.add("user", AR_CHAR);
  AR_LOGIN_SERVER_NAME = _login.add("server_name", AR_CHAR);
  AR_LOGIN_SERVER_IP = _login.add("server_IP", AR_CHAR);
  AR_LOGIN_SERVER_PORT = _login.add("server_port", AR_INT);
  AR_LOGIN = _dictionary.add(&_login);
}

namespace {

// Everyone may read the host configuration, but the login folder and file are for their owner
// alone. Mode 0600 also meets fetchLogin's demand that neither group nor others can write.
const mode_t configDirMode = 0755;
const mode_t configFileMode = 0644;
const mode_t loginDirMode = 0700;
const mode_t loginFileMode = 0600;

// HOME wins, then the password database entry of the effective user. The text "NULL" means neither
// gave a folder, and _locate tests for it.
std::string homeDirectory() {
  const std::string home = ar_getenv("HOME");
  if (home != "NULL" && !home.empty()) return home;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the 4096 to fall back on.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry;
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry, and then only found is null, so both
  // must be tested. The folder name lies in buffer and is copied into the returned string before
  // buffer goes.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "NULL";
}

// Opens for writing with exactly `mode`, whatever the umask and the file's earlier bits.
FILE* openForWriting(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  // open applies the mode only to a file it creates, and takes the umask off it: 0644 under umask
  // 077 would come out as 0600. Setting it here, before any data is written, also corrects a file
  // that was there already.
  if (fchmod(fd, mode) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "w");
  // Once fdopen succeeds, fclose on the stream closes the descriptor too. On failure it still has
  // to be closed here.
  if (!f) ::close(fd);
  return f;
}

std::string fieldText(arStructuredData* r, int field) {
  return r->getDataString(field);
}

// A field that can't be read gives -1, which setPortBlock refuses both as a first port and as a
// size.
int fieldInt(arStructuredData* r, int field) {
  int value = -1;
  if (!r->dataOut(field, &value, AR_INT, 1)) return -1;
  return value;
}

}  // namespace

// Until a valid ports record is read, the block is 4700 to 4899. "NULL" and port 0 mark values not
// known yet.
arKorvalConfig::arKorvalConfig()
    : _computerName("NULL"),
      _numNetworks(0),
      _firstPort(4700),
      _blockSize(200),
      _userName("NULL"),
      _serverIP("NULL"),
      _serverPort(0),
      _serverName("NULL"),
      _fileParser(_l.getDictionary()) {}

// A path that already exists is accepted as it is, with its mode unchanged. mkdir makes only the
// last folder of the path, so the parent must exist, and chmod restores the bits the umask took
// away.
bool arKorvalConfig::_createIfDoesNotExist(const std::string& dir, const char* what, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return true;
  if (mkdir(dir.c_str(), mode) != 0 || chmod(dir.c_str(), mode) != 0) {
    ar_log_error() << "failed to create " << what << " directory '" << dir << "'.\n";
    return false;
  }
  return true;
}

// The environment variable goes before the fallback, and a fallback of "NULL" means there is none.
// On success dir ends in a slash, so the caller can append a file name directly.
bool arKorvalConfig::_findDir(const char* variable, const std::string& fallback, const char* what,
                              mode_t mode, bool create, std::string& dir) {
  dir = ar_getenv(variable);
  if (dir == "NULL") dir = fallback;
  if (dir == "NULL") {
    if (create) ar_log_error() << "failed to create " << what << " directory '" << dir << "'.\n";
    return false;
  }
  if (create && !_createIfDoesNotExist(dir, what, mode)) return false;
  ar_pathAddSlash(dir);
  ar_fixPathDelimiter(dir);
  return true;
}

// Both folders must be found, even for a caller that needs only one of the files. With no home
// folder and no KVH_LOGIN, reading the host configuration fails as well. configPath is set before
// the login folder is looked up, so it may have changed even when the result is false.
bool arKorvalConfig::_locate(std::string& configPath, std::string& loginPath, bool create) {
  std::string dir;
  if (!_findDir("KVH_CONF", "/etc/kvh", "config file", configDirMode, create, dir)) return false;
  configPath = dir + "kvh.conf";
  const std::string home = homeDirectory();
  // "NULL" is passed on unchanged. With "/.kvh" added, _findDir would no longer see it as missing
  // and would take it for a relative folder.
  const std::string loginDefault = home == "NULL" ? home : home + "/.kvh";
  if (!_findDir("KVH_LOGIN", loginDefault, "login", loginDirMode, create, dir)) return false;
  loginPath = dir + "kvh_" + ar_getUser() + ".conf";
  return true;
}

bool arKorvalConfig::determineFileLocations(std::string& configPath, std::string& loginPath) {
  return _locate(configPath, loginPath, false);
}

// Returns true once the file has been opened, whatever records it holds. A computer name or port
// block that the file doesn't give keeps its earlier value, while the interfaces start afresh.
bool arKorvalConfig::read() {
  if (!_locate(_configFileLocation, _loginFileLocation, false)) return false;
  FILE* f = fopen(_configFileLocation.c_str(), "r");
  if (!f) return false;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && (st.st_mode & S_IWOTH)) {
    ar_log_warning() << "config file '" << _configFileLocation
                     << "' is writable by every user; reading it anyway.\n";
  }
  arFileTextStream stream;
  stream.setSource(f);
  // List and count are reset together, so a second read drops interfaces that have left the file.
  _networkList.clear();
  _numNetworks = 0;
  while (arStructuredData* r = _fileParser.parse(&stream)) {
    const int id = r->getID();
    if (id == _l.AR_COMPUTER) {
      _processComputerRecord(r);
    } else if (id == _l.AR_INTERFACE) {
      _processInterfaceRecord(r);
    } else if (id == _l.AR_PORTS) {
      _processPortsRecord(r);
    } else {
      ar_log_error() << "arKorvalConfig ignoring unexpected ID " << id << " in config file '"
                     << _configFileLocation << "'.\n";
    }
    _fileParser.recycle(r);
  }
  stream.ar_close();
  return true;
}

void arKorvalConfig::_processComputerRecord(arStructuredData* r) {
  _computerName = fieldText(r, _l.AR_COMPUTER_NAME);
}

void arKorvalConfig::_processInterfaceRecord(arStructuredData* r) {
  std::string mask = fieldText(r, _l.AR_INTERFACE_MASK);
  // A record without a mask gets one with 24 network bits.
  if (mask.empty()) mask = "255.255.255.0";
  addInterface(fieldText(r, _l.AR_INTERFACE_NAME), fieldText(r, _l.AR_INTERFACE_ADDRESS), mask);
}

// If the numbers are refused, setPortBlock logs the reason, the earlier block stays in force and
// reading goes on.
void arKorvalConfig::_processPortsRecord(arStructuredData* r) {
  setPortBlock(fieldInt(r, _l.AR_PORTS_FIRST), fieldInt(r, _l.AR_PORTS_SIZE));
}

bool arKorvalConfig::fetchLogin(bool checkServer) {
  if (!_locate(_configFileLocation, _loginFileLocation, false)) return false;
  FILE* f = fopen(_loginFileLocation.c_str(), "r");
  if (!f) return false;
  struct stat st;
  // Tests the opened file and not its path, so the file examined is the very one that is read. A
  // file of this user with mode 0644 passes, and one with 0664 is ignored.
  if (fstat(fileno(f), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ar_log_warning() << "ignoring login file '" << _loginFileLocation
                     << "': it must belong to this user and be writable by nobody else.\n";
    fclose(f);
    return false;
  }
  arFileTextStream stream;
  stream.setSource(f);
  arStructuredData* r = _fileParser.parse(&stream);
  // Only the first record counts. If it is missing or of another kind, the login fields keep their
  // earlier values.
  if (!r || r->getID() != _l.AR_LOGIN) {
    if (r) _fileParser.recycle(r);
    stream.ar_close();
    return false;
  }
  _userName = fieldText(r, _l.AR_LOGIN_USER);
  _serverName = fieldText(r, _l.AR_LOGIN_SERVER_NAME);
  _serverIP = fieldText(r, _l.AR_LOGIN_SERVER_IP);
  _serverPort = fieldInt(r, _l.AR_LOGIN_SERVER_PORT);
  _fileParser.recycle(r);
  stream.ar_close();
  if (!checkServer && _serverName != "NULL" && _serverIP != "NULL" && _serverPort != 0) {
    ar_checkLoginServer(_serverName, _serverIP, _serverPort);
  }
  return true;
}

void arKorvalConfig::_writeName(FILE* f) {
  arStructuredData* r = _fileParser.getStorage(_l.AR_COMPUTER);
  r->dataInString(_l.AR_COMPUTER_NAME, _computerName);
  r->print(f);
  _fileParser.recycle(r);
}

// Writes one record per interface in list order, so a later read builds the list in the same
// order. The type is written, but reading does not look at it.
void arKorvalConfig::_writeInterfaces(FILE* f) {
  for (const auto& entry : _networkList) {
    arStructuredData* r = _fileParser.getStorage(_l.AR_INTERFACE);
    r->dataInString(_l.AR_INTERFACE_TYPE, "IP");
    r->dataInString(_l.AR_INTERFACE_NAME, entry.first);
    r->dataInString(_l.AR_INTERFACE_ADDRESS, entry.second.address);
    r->dataInString(_l.AR_INTERFACE_MASK, entry.second.mask);
    r->print(f);
    _fileParser.recycle(r);
  }
}

void arKorvalConfig::_writePorts(FILE* f) {
  arStructuredData* r = _fileParser.getStorage(_l.AR_PORTS);
  r->dataIn(_l.AR_PORTS_FIRST, &_firstPort, AR_INT, 1);
  r->dataIn(_l.AR_PORTS_SIZE, &_blockSize, AR_INT, 1);
  r->print(f);
  _fileParser.recycle(r);
}

bool arKorvalConfig::write() {
  if (!_locate(_configFileLocation, _loginFileLocation, true)) {
    ar_log_error() << "failed to write config file.\n";
    return false;
  }
  FILE* f = openForWriting(_configFileLocation, configFileMode);
  if (!f) {
    ar_log_error() << "failed to write config file '" << _configFileLocation << "'.\n";
    return false;
  }
  _writeName(f);
  _writeInterfaces(f);
  _writePorts(f);
  // Output is buffered, so a full disk may show up only when fclose flushes it. That is why its
  // result decides success.
  return fclose(f) == 0;
}

// Replaces the whole file with a single login record, the only one fetchLogin reads. An older file
// with wider permissions is narrowed to 0600 on the way.
bool arKorvalConfig::writeLogin() {
  if (!_locate(_configFileLocation, _loginFileLocation, true)) return false;
  FILE* f = openForWriting(_loginFileLocation, loginFileMode);
  if (!f) {
    ar_log_error() << "failed to write login file '" << _loginFileLocation << "'.\n";
    return false;
  }
  arStructuredData* r = _fileParser.getStorage(_l.AR_LOGIN);
  r->dataInString(_l.AR_LOGIN_USER, _userName);
  r->dataInString(_l.AR_LOGIN_SERVER_NAME, _serverName);
  r->dataInString(_l.AR_LOGIN_SERVER_IP, _serverIP);
  r->dataIn(_l.AR_LOGIN_SERVER_PORT, &_serverPort, AR_INT, 1);
  r->print(f);
  _fileParser.recycle(r);
  return fclose(f) == 0;
}

// The name is the key. Adding eth0 twice leaves one entry, in its first position, with the address
// and mask of the second call.
void arKorvalConfig::addInterface(const std::string& name, const std::string& address,
                                  const std::string& mask) {
  for (auto& entry : _networkList) {
    if (entry.first == name) {
      entry.second.address = address;
      entry.second.mask = mask;
      return;
    }
  }
  _networkList.push_back({name, {address, mask}});
  // Must stay equal to the length of the list, because getBroadcast checks its index against this
  // count before stepping through the list.
  ++_numNetworks;
}

// Name and address must both match, so an interface whose address has changed since is not
// removed. The loop returns straight after the erase, which makes the iterator invalid.
bool arKorvalConfig::deleteInterface(const std::string& name, const std::string& address) {
  for (auto it = _networkList.begin(); it != _networkList.end(); ++it) {
    if (it->first == name && it->second.address == address) {
      _networkList.erase(it);
      --_numNetworks;
      return true;
    }
  }
  ar_log_error() << "failed to delete missing interface " << name << "/" << address << ".\n";
  return false;
}

// Nothing is stored until all three checks have passed, so a refused call leaves the earlier block
// whole.
bool arKorvalConfig::setPortBlock(int first, int size) {
  if (first < 1024) {
    ar_log_error() << "arKorvalConfig: port-block starts below 1024.\n";
    return false;
  }
  if (size < 1) {
    ar_log_error() << "arKorvalConfig: less than 1 port in block, " << size << ".\n";
    return false;
  }
  // Every port of the block is handed out (and printed) as an int port number.
  if (static_cast<long long>(first) + size - 1 > 65535) {
    // The last port is first + size - 1: 65336 with 200 ends at 65535 and is accepted, while 65337
    // with 200 is refused. The sum is made in long long, since a huge size could overflow an int
    // and slip past the test.
    ar_log_error() << "arKorvalConfig: port block " << first << " + " << size
                   << " ends past port 65535.\n";
    return false;
  }
  _firstPort = first;
  _blockSize = size;
  return true;
}

// This and the two getters below walk the same list in the same order, so entry i of each result
// describes the same interface.
arSlashString arKorvalConfig::getNetworks() const {
  arSlashString s;
  for (const auto& entry : _networkList) s /= entry.first;
  return s;
}

arSlashString arKorvalConfig::getAddresses() const {
  arSlashString s;
  for (const auto& entry : _networkList) s /= entry.second.address;
  return s;
}

arSlashString arKorvalConfig::getMasks() const {
  arSlashString s;
  for (const auto& entry : _networkList) s /= entry.second.mask;
  return s;
}

// Checks the address first and then the mask, and each failure has its own message. Either one
// gives "NULL".
std::string arKorvalConfig::getBroadcast(const std::string& mask, const std::string& address) {
  arSocketAddress a;
  if (!a.setAddress(address.c_str(), 0)) {
    ar_log_error() << "config file has illegal address '" << address << "'.\n";
    return "NULL";
  }
  const std::string result = a.broadcastAddress(mask.c_str());
  if (result == "NULL") {
    ar_log_error() << "config file has illegal mask '" << mask << "' for address '" << address
                   << "'.\n";
  }
  return result;
}

// The index counts from 0 in list order: with 2 networks, 0 and 1 are accepted and 2 is logged and
// gives "NULL".
std::string arKorvalConfig::getBroadcast(int index) {
  if (index >= 0 && index < _numNetworks) {
    auto it = _networkList.begin();
    std::advance(it, index);
    return getBroadcast(it->second.mask, it->second.address);
  }
  ar_log_error() << "config file specifies only " << _numNetworks << " networks, not " << index
                 << ".\n";
  return "NULL";
}

bool arKorvalConfig::print() const {
  std::cout << "computer = " << _computerName << "\n";
  for (const auto& entry : _networkList) {
    std::cout << "network  = " << entry.first << ", " << entry.second.address << "/"
              << entry.second.mask << "\n";
  }
  // Shows the last port itself, hence the minus one: 4700 with 200 prints as 4700-4899.
  std::cout << "ports    = " << _firstPort << "-" << (_firstPort + _blockSize - 1) << "\n";
  return true;
}

// The OS user is looked up at the time of the call, while the other values are the stored login
// fields, which stay "NULL" and 0 until something sets them.
bool arKorvalConfig::printLogin() const {
  std::cout << "OS user     = " << ar_getUser() << "\n"
            << "ambrel user = " << _userName << "\n"
            << "kvhserver   = " << _serverName << ", " << _serverIP << ":" << _serverPort << "\n";
  return true;
}
