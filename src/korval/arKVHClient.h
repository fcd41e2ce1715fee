// The one client of the central server in a process: per-host files, process context, and the
// record connection whose receive thread files every reply under its request's match tag.
// Threads: the receive thread is the only reader of the connection; any thread may send a
// request and wait for its reply; _connected and _keepRunning are atomics read without locks.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "arDataClient.h"
#include "arKorvalConfig.h"
#include "arKorvalOSLanguage.h"
#include "arMath.h"
#include "arStringUtilities.h"
#include "arStructuredDataParser.h"
#include "arThread.h"

class arUDPSocket;

// Where a service is found: consumers dial address at portIDs[0].
struct arKorvalAddress {
  bool valid = false;
  std::string address = "NULL";  // "standalone" without a server connection
  int numberPorts = 0;
  int portIDs[10] = {0};
};

class arKVHClient {
 public:
  arKVHClient();
  ~arKVHClient();
  arKVHClient(const arKVHClient&) = delete;
  arKVHClient& operator=(const arKVHClient&) = delete;

  // Start-up: per-host files, -kvh words, KVHCONTEXT and KVHUSER, then the server or a local
  // parameter file. False only when a known server cannot be reached.
  bool init(int& argc, char** argv, const std::string& forcedName = "NULL");
  // The launch handshake's phases; each ends with a response to the launch message (or, without
  // one, the text on standard output when it holds more than its header).
  bool sendInitResponse(bool ok);
  bool sendStartResponse(bool ok);

  void simpleHandshaking(bool flag);
  void parseSpecialKorvalArgs(bool flag) { _parseSpecialKorvalArgs = flag; }
  int failStandalone(bool fInit) const;
  void closeConnection();
  void setServerLocation(const std::string& IPaddress, int port);
  const std::string& getMode(const std::string& channel);
  bool writeLogin(const std::string& userName);
  bool logout();

  bool connected() const { return _connected; }
  explicit operator bool() const { return _connected; }
  bool running() const { return _keepRunning; }
  std::string getComputerName() const { return _computerName; }
  std::string getUserName() const { return _userName; }
  std::string getLabel() const { return _exeName; }
  int getLogLevel() const { return _logLevel; }
  int getLaunchingMessageID() const { return _launchingMessageID; }
  std::ostream& initResponse() { return _initResponseStream; }
  std::ostream& startResponse() { return _startResponseStream; }
  std::string initResponseText() const { return _initResponseStream.str(); }
  std::string startResponseText() const { return _startResponseStream.str(); }
  std::string getServerIP() const { return _IPaddress; }
  int getServerPort() const { return _port; }
  std::string getVirtualComputer() const { return _virtualComputer; }
  std::string getParameterFileName() const { return _parameterFileName; }
  int getReceiveBufferSize() const { return _receiveBufferSize; }
  int getMatchCounter() { return _match; }

  // Process context (command line, KVHCONTEXT) and the contexts of launched processes.
  std::string createContext();
  std::string createContext(const std::string& virtualComputer, const std::string& modeChannel,
                            const std::string& mode, const std::string& networksChannel,
                            const arSlashString& networks);
  std::string launchinfo(const std::string& user, const std::string& context);
  arSlashString getNetworks(const std::string& channel);
  arSlashString getAddresses(const std::string& channel);

  // Steps of start-up, callable on their own.
  void _takeConfig();
  bool _parsePair(const std::string& pair, arSlashString& key, std::string& value,
                  std::string& type);
  bool _parseContextPair(const std::string& pair);
  bool _parseContext();
  bool _parseKorvalArgs(int& argc, char** argv);
  bool _checkAndSetNetworks(const std::string& channel, const arSlashString& networks);
  std::string _generateLaunchInfoHeader();

  // The server connection.
  bool _connect();
  bool reconnect();
  bool _dialUpFallThrough();
  void _dataThread();
  int _fillMatchField(arStructuredData* record);
  arStructuredData* _getTaggedData(int tag, int recordID, int timeout = -1);
  int _getTaggedData(arStructuredData*& record, std::list<int> tags, int recordID,
                     int timeout = -1);
  arStructuredData* _getDataByID(int recordID);
  bool _setLabel(const std::string& label);
  const std::string& getServerName();
  int getProcessID();

  // Per-computer parameters: computer "NULL" is this computer; a read falls back to the
  // environment variable group_parameter and passes the valid-values step.
  std::string getAttribute(const std::string& user, const std::string& computer,
                           const std::string& group, const std::string& parameter,
                           const std::string& validValues);
  std::string getAttribute(const std::string& computer, const std::string& group,
                           const std::string& parameter, const std::string& validValues);
  int getAttributeInt(const std::string& computer, const std::string& group,
                      const std::string& parameter, const std::string& validValues);
  int getAttributeInt(const std::string& group, const std::string& parameter);
  bool getAttributeLongs(const std::string& group, const std::string& parameter, long* values,
                         int n);
  bool getAttributeInts(const std::string& group, const std::string& parameter, int* values, int n);
  bool getAttributeFloats(const std::string& group, const std::string& parameter, float* values,
                          int n);
  bool getAttributeVector3(const std::string& group, const std::string& parameter, arVector3& v);
  bool setAttribute(const std::string& user, const std::string& computer, const std::string& group,
                    const std::string& parameter, const std::string& value);
  bool setAttribute(const std::string& computer, const std::string& group,
                    const std::string& parameter, const std::string& value);
  std::string testSetAttribute(const std::string& user, const std::string& computer,
                               const std::string& group, const std::string& parameter,
                               const std::string& value);
  std::string testSetAttribute(const std::string& computer, const std::string& group,
                               const std::string& parameter, const std::string& value);
  std::string getAllAttributes(const std::string& pattern);
  std::string _getAttributeResponse(int match);

  // The standalone store.
  std::string _getAttributeLocal(const std::string& computer, const std::string& group,
                                 const std::string& parameter, const std::string& validValues);
  bool _setAttributeLocal(const std::string& computer, const std::string& group,
                          const std::string& parameter, const std::string& value);
  std::string _getGlobalAttributeLocal(const std::string& name);
  bool _setGlobalAttributeLocal(const std::string& name, const std::string& value);
  std::string _changeToValidValue(const std::string& group, const std::string& parameter,
                                  const std::string& value, const std::string& validValues);
  std::map<std::string, std::string> localParameters();

  // Global parameters (a name alone, usually an XML document) and paths into their documents.
  std::string getGlobalAttribute(const std::string& user, const std::string& name);
  std::string getGlobalAttribute(const std::string& name);
  bool setGlobalAttribute(const std::string& user, const std::string& name,
                          const std::string& value);
  bool setGlobalAttribute(const std::string& name, const std::string& value);
  // Reads when value is "NULL", writes otherwise.
  std::string getSetGlobalXML(const std::string& user, const arSlashString& path,
                              const std::string& value);
  std::string getDisplayName(const std::string& screen);

  // Parameter files and assignment strings.
  bool parseAssignmentString(const std::string& text);
  bool parseParameterFile(const std::string& fileName, bool report);

  // Messages between components, their responses and the trade of their ownership.
  int sendMessage(const std::string& type, const std::string& body, const std::string& context,
                  int destination, bool responseExpected);
  int sendMessage(const std::string& type, const std::string& body, int destination,
                  bool responseExpected);
  int receiveMessage(std::string* user, std::string* type, std::string* body, std::string* context);
  // Obeys "quit" and ends the process (status 0); also ends it once the connection is gone
  // (status 1).
  void messageTask();
  bool messageResponse(int messageID, const std::string& body, bool partial);
  // Ends a message owned here with a failure response (what its sender also gets when the
  // owner dies), carrying body as the reason.
  bool messageFailure(int messageID, const std::string& body);
  int getMessageResponse(std::list<int> handles, std::string& body, int& handle, int timeout);
  int requestMessageOwnership(const std::string& key);
  int startMessageOwnershipTrade(int messageID, const std::string& key);
  bool finishMessageOwnershipTrade(int handle, int timeout);
  bool revokeMessageOwnershipTrade(const std::string& key);
  bool _getMessageAck(int tag, const char* what, int* id = nullptr, int timeout = -1);

  // Process control.
  int getProcessID(const std::string& computer, const std::string& label);
  std::string getProcessLabel(int componentID);
  std::string getProcessList();
  bool killProcessID(int componentID);
  bool killProcessID(const std::string& computer, const std::string& label);
  int requestKillNotification(int componentID);
  int getKillNotification(std::list<int> handles, int timeout);
  void killIDs(std::list<int>* IDs);
  bool sendReload(const std::string& computer, const std::string& label);

  // Virtual computers and names of services made unique per user or per location.
  std::string getVirtualComputers();
  std::string getTrigger(const std::string& virtualComputer);
  std::string createComplexServiceName(const std::string& service);

  // Cluster-wide named locks, held by the server for a component.
  bool getLock(const std::string& name, int& owner);
  bool releaseLock(const std::string& name);
  void printLocks();
  int requestLockReleaseNotification(const std::string& name);
  int getLockReleaseNotification(std::list<int> tags, int timeout);

  // The service registry and port broker.
  bool registerService(const std::string& serviceName, const std::string& channel, int numberPorts,
                       int* portIDs);
  bool requestNewPorts(const std::string& serviceName, const std::string& channel, int numberPorts,
                       int* portIDs);
  bool confirmPorts(const std::string& serviceName, const std::string& channel, int numberPorts,
                    int* portIDs);
  // An asynchronous lookup is answered when the service appears. With keepWaiting, the wait
  // asks it every 100 ms and gives up (an invalid address) once it says no, so that a thread
  // waiting here can be stopped while the cluster connection stays.
  arKorvalAddress discoverService(const std::string& serviceName, const std::string& networks,
                                  bool async, const std::function<bool()>& keepWaiting = nullptr);
  // True, with one error line per client, when networks is empty: a service offered or sought
  // on no network could never be reached from another host.
  bool _refuseNoNetworks(const char* operation, const std::string& serviceName,
                         const std::string& networks);
  int getServiceComponentID(const std::string& serviceName);
  bool setServiceInfo(const std::string& serviceName, const std::string& info);
  std::string getServiceInfo(const std::string& serviceName);
  void printServices();
  void printPendingServiceRequests();
  int requestServiceReleaseNotification(const std::string& serviceName);
  int getServiceReleaseNotification(std::list<int> tags, int timeout);

  // Finding central servers by UDP broadcast to port 4620.
  bool launchDiscoveryThreads();
  bool discoverKVHServer(const std::string& name, const std::string& broadcastAddress);
  std::vector<std::string> findKVHServers(const std::string& broadcastAddress);
  void printKVHServers(const std::string& broadcastAddress);
  void _sendDiscoveryPacket(const std::string& name, const std::string& broadcastAddress);
  void _timerThread();
  void _serverResponseThread();

  // The language and the record storage of the current connection (none before the first dial).
  // A holder keeps a parser alive across a redial: each is freed once nothing holds it.
  arKorvalOSLanguage& language() { return _l; }
  std::shared_ptr<arStructuredDataParser> dataParser() const {
    return std::atomic_load(&_dataParser);
  }
  // Sends a request record; false with the caller's message on failure.
  bool _sendData(arStructuredData* record);

 private:
  arKorvalConfig _config;
  arKorvalOSLanguage _l;
  arDataClient _dataClient;
  std::string _IPaddress;
  int _port;
  std::string _serverName;
  std::string _computerName;
  std::string _userName;
  std::string _exeName;
  std::string _forcedName;
  arSlashString _networks;
  arSlashString _addresses;
  arSlashString _graphicsNetworks;
  arSlashString _graphicsAddresses;
  arSlashString _soundNetworks;
  arSlashString _soundAddresses;
  arSlashString _inputNetworks;
  arSlashString _inputAddresses;
  std::string _mode;
  std::string _graphicsMode;
  std::string _parameterFileName;
  std::string _virtualComputer;
  arUDPSocket* _discoverySocket;
  std::atomic<bool> _connected;
  char* _receiveBuffer;
  int _receiveBufferSize;
  int _launchingMessageID;
  bool _qulHandshaking;
  bool _simpleHandshaking;
  bool _ignoreMessageResponses;
  bool _parseSpecialKorvalArgs;
  std::stringstream _initResponseStream;
  int _initialInitLength;
  std::stringstream _startResponseStream;
  int _initialStartLength;
  arIntAtom _match;
  // Read and replaced only through std::atomic_load and std::atomic_exchange.
  std::shared_ptr<arStructuredDataParser> _dataParser;
  arThread _clientDataThread;
  int _logLevel;
  std::map<std::string, std::string> _localParameters;
  std::atomic<bool> _keepRunning;
  // This process ends the connection itself (closeConnection, reconnect, destruction): its end
  // is then no lost server. Cleared for each new connection.
  std::atomic<bool> _closing{false};
  std::atomic<bool> _toldNoNetworks{false};

  bool _getPortsCore(const char* operation, const std::string& serviceName,
                     const std::string& channel, int numberPorts, int* portIDs, bool retry);
  void _printServices(const std::string& type);
  void _pipeHandshake();
  void _claimLaunchMessage();
  // Launched with the full handshake and the launch message claimed.
  bool _responsesReachLauncher() const;
  // The log's second output back to standard output, when it was one of the response texts.
  void _logOnlyToStandardOutput();
  bool _sendResponse(std::stringstream& text, const std::string& name, size_t initialLength,
                     bool ok, bool partial, std::ostream& next);
  bool _parseParameterFile(const std::string& fileName, bool report, int depth);
  bool _parseLineForm(const std::string& fileName, const std::string& path);
  std::string _attributeKey(const std::string& computer, const std::string& group,
                            const std::string& parameter) const;

  // Guards _localParameters: standalone reads may come from any thread.
  std::mutex _localLock;
  // The parameter files being read, outermost first (includes may not lead back into them).
  std::vector<std::string> _openParameterFiles;

  // Discovery state, guarded by _lock.
  std::vector<std::string> _listen(const std::string& broadcastAddress, bool print);
  bool _discoveryThreadsLaunched = false;
  bool _beginTimer = false;
  std::string _requestedName;
  bool _dataRequested = false;
  arLock _lock{"arKVHClient discovery"};
  arConditionVar _dataCondVar{"arKVHClient data"};
  arConditionVar _timerCondVar{"arKVHClient timer"};
  bool _bufferResponse = false;
  bool _justPrinting = false;
  char _responseBuffer[512] = {0};
  std::vector<std::string> _foundServers;
  arThread _timer;
  arThread _responder;

  // The process log writes into one of this client's response texts: undone at destruction.
  bool _logIntoResponses = false;

  // Serialises dialling, closing and destruction against each other.
  arLock _connectionLock{"arKVHClient connection"};
};

// What is wrong with a cluster user name, or "" for a usable one. A user name stands inside
// service names ("name/user") and listings, so it may not hold their separators '/', ';' and
// '=', nor white space or a control character.
std::string ar_userNameFault(const std::string& name);

// Body of the receive thread; the argument is the client.
void arKVHClientDataThread(void* client);
// Thread entry running the client's messageTask.
void ar_messageTask(void* client);
