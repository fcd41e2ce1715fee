// A host's cluster configuration (computer name, network interfaces, port block) and its user's
// login (cluster user, central server), held in memory and kept in two tagged-text files:
// "kvh.conf" in the host-wide folder and "kvh_" + user + ".conf" in the user's own folder.
#pragma once

#include <sys/types.h>

#include <list>
#include <string>
#include <utility>

#include "arLanguage.h"
#include "arStringUtilities.h"
#include "arStructuredDataParser.h"

class arKorvalConfigLanguage : public arLanguage {
 public:
  arKorvalConfigLanguage();
  ~arKorvalConfigLanguage() override = default;

 private:
  arDataTemplate _computer;
  arDataTemplate _interface;
  arDataTemplate _ports;
  arDataTemplate _login;

 public:
  int AR_COMPUTER;
  int AR_COMPUTER_NAME;
  int AR_INTERFACE;
  int AR_INTERFACE_TYPE;
  int AR_INTERFACE_NAME;
  int AR_INTERFACE_ADDRESS;
  int AR_INTERFACE_MASK;
  int AR_PORTS;
  int AR_PORTS_FIRST;
  int AR_PORTS_SIZE;
  int AR_LOGIN;
  int AR_LOGIN_USER;
  int AR_LOGIN_SERVER_NAME;
  int AR_LOGIN_SERVER_IP;
  int AR_LOGIN_SERVER_PORT;
};

struct arInterfaceDescription {
  std::string address;
  std::string mask;
};

class arKorvalConfig {
 public:
  arKorvalConfig();
  arKorvalConfig(const arKorvalConfig&) = delete;
  arKorvalConfig& operator=(const arKorvalConfig&) = delete;

  // Finds the two files without creating anything: a missing folder reads as a missing file.
  bool determineFileLocations(std::string& configPath, std::string& loginPath);
  bool read();
  // With checkServer false, also dials the login's server and compares its name.
  bool fetchLogin(bool checkServer);
  bool write();
  bool writeLogin();

  void addInterface(const std::string& name, const std::string& address, const std::string& mask);
  bool deleteInterface(const std::string& name, const std::string& address);
  bool setPortBlock(int first, int size);

  void setComputerName(const std::string& name) { _computerName = name; }
  void setUserName(const std::string& user) { _userName = user; }
  void setServerName(const std::string& name) { _serverName = name; }
  void setServerIP(const std::string& address) { _serverIP = address; }
  void setServerPort(int port) { _serverPort = port; }

  std::string getComputerName() const { return _computerName; }
  std::string getUserName() const { return _userName; }
  std::string getServerName() const { return _serverName; }
  std::string getServerIP() const { return _serverIP; }
  int getServerPort() const { return _serverPort; }
  int getFirstPort() const { return _firstPort; }
  int getPortBlockSize() const { return _blockSize; }
  int getNumNetworks() const { return _numNetworks; }
  std::string getConfigFileLocation() const { return _configFileLocation; }
  std::string getLoginFileLocation() const { return _loginFileLocation; }

  arSlashString getNetworks() const;
  arSlashString getAddresses() const;
  arSlashString getMasks() const;
  // The mask comes first.
  std::string getBroadcast(const std::string& mask, const std::string& address);
  std::string getBroadcast(int index);

  bool print() const;
  bool printLogin() const;

 private:
  bool _locate(std::string& configPath, std::string& loginPath, bool create);
  bool _findDir(const char* variable, const std::string& fallback, const char* what, mode_t mode,
                bool create, std::string& dir);
  bool _createIfDoesNotExist(const std::string& dir, const char* what, mode_t mode);
  void _writeName(FILE* f);
  void _writeInterfaces(FILE* f);
  void _writePorts(FILE* f);
  void _processComputerRecord(arStructuredData* r);
  void _processInterfaceRecord(arStructuredData* r);
  void _processPortsRecord(arStructuredData* r);

  arKorvalConfigLanguage _l;
  std::string _configFileLocation;
  std::string _loginFileLocation;
  std::string _computerName;
  std::list<std::pair<std::string, arInterfaceDescription>> _networkList;
  int _numNetworks;
  int _firstPort;
  int _blockSize;
  std::string _userName;
  std::string _serverIP;
  int _serverPort;
  std::string _serverName;
  arStructuredDataParser _fileParser;
};

// Dials the login file's server and logs when it answers under another name; defined with the
// cluster client, which owns the connection code.
void ar_checkLoginServer(const std::string& expectedName, const std::string& IPaddress, int port);
