// The connected halves of start-up: the master election, the role's objects made by init and
// started by start, the connection task that accepts the slaves (master) or finds and re-finds
// the master (slave), and the slave accounting.
//
// Threads: everything runs on the main thread except _connectionTask, which runs on
// _connectionThread; it writes _stateClientConnected and _connectionThreadRunning (atomic) and
// dials and closes _stateClient, which the frame loop reads only while _stateClientConnected.
#include <list>
#include <mutex>
#include <sstream>
#include <string>

#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arDataServer.h"
#include "arInputNode.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTime.h"

bool arMasterSlaveFramework::_determineMaster() {
  _serviceName = _clusterClient.createComplexServiceName("KVH_MASTER_" + _label);
  _serviceNameBarrier =
      _clusterClient.createComplexServiceName("KVH_MASTER_" + _label + "_BARRIER");
  // Without a network no role works: a master nobody finds, or a slave that never finds one.
  if (_clusterClient._refuseNoNetworks("arMasterSlaveFramework", _serviceName,
                                       _clusterClient.getNetworks("graphics")))
    return false;
  if (_clusterClient.getVirtualComputer() == "NULL" || _launcher.getMasterName() == "NULL") {
    // First come: the process that registers the state service is the master.
    _setMaster(_clusterClient.registerService(_serviceName, "graphics", 1, _masterPort));
    return true;
  }
  if (_launcher.isMaster() || _clusterClient.getMode("default") == "master") {
    _setMaster(true);
    if (!_clusterClient.registerService(_serviceName, "graphics", 1, _masterPort)) {
      ar_log_error() << "component failed to be master.\n";
      return false;
    }
    // The virtual computer tells its master how many slaves to wait for: logged once here.
    (void)getNumberSlavesExpected();
    return true;
  }
  _setMaster(false);
  return true;
}

bool arMasterSlaveFramework::_initMasterObjects() {
  _barrierServer = new arBarrierServer;
  if (!_barrierServer->init(_serviceNameBarrier, "graphics", _clusterClient))
    ar_log_error() << "master failed to init barrier server.\n";
  _barrierServer->registerLocal();
  _barrierServer->setSignalObject(&_barrierSignal);

  _inputActive = false;
  _inputNode = new arInputNode(true);
  _inputState = &_inputNode->_inputState;
  _inputNode->addInputSource(&_netInputSource, false);
  bool ok = true;
  if (!_netInputSource.setSlot(0)) {
    ar_log_error() << "master failed to set slot 0.\n";
    ok = false;
  } else if (!_inputNode->init(_clusterClient)) {
    ar_log_error() << "master failed to init input device.\n";
    ok = false;
  }
  if (!ok) {
    delete _inputNode;
    _inputNode = nullptr;
    _inputState = nullptr;
    return false;
  }
  _soundActive = false;
  if (!_soundServer.init(_clusterClient)) {
    ar_log_error() << "master failed to init audio.\n";
    return false;
  }
  ar_log_debug() << "master's objects inited.\n";
  return true;
}

bool arMasterSlaveFramework::_initSlaveObjects() {
  _networks = _clusterClient.getNetworks("graphics");
  delete[] _inBuffer;
  _inBufferSize = 1000;
  _inBuffer = new char[_inBufferSize];
  _barrierClient = new arBarrierClient;
  _barrierClient->setNetworks(_networks);
  _barrierClient->setServiceName(_serviceNameBarrier);
  if (!_barrierClient->init(_clusterClient)) {
    ar_log_error() << "slave failed to init barrier client.\n";
    return false;
  }
  _inputState = new arInputState;
  _stateClient.smallPacketOptimize(true);
  ar_log_debug() << "slave's objects inited.\n";
  return true;
}

// [SECTION] start: the role's objects

bool arMasterSlaveFramework::_startObjects() {
  _transferLanguage.add(&_transferTemplate);
  _transferData = new arStructuredData(&_transferTemplate);
  if (!*_transferData) {
    ar_log_error() << "failed to construct _transferData.\n";
    return false;
  }
  (void)_dataRouter.start();
  if (!(getMaster() ? _startMasterObjects() : _startSlaveObjects())) return false;
  if (!_connectionThread.beginThread(ar_masterSlaveFrameworkConnectionTask, this)) {
    ar_log_error() << "failed to start connection thread.\n";
    return false;
  }
  _graphicsDatabase.loadAlphabet(_textPath);
  _graphicsDatabase.setTexturePath(_texturePath);
  return true;
}

bool arMasterSlaveFramework::_startStateServer() {
  _stateServer = new arDataServer(1000);
  _stateServer->smallPacketOptimize(true);
  _stateServer->setDisconnectFunction(ar_masterSlaveFrameworkSlaveGone);
  _stateServer->setDisconnectObject(this);
  _stateServer->setInterface("INADDR_ANY");
  _stateServer->setPort(_masterPort[0]);
  bool listening = false;
  for (int tries = 0; tries < 10 && !listening; ++tries) {
    listening = _stateServer->beginListening(&_transferLanguage);
    if (!listening) {
      ar_log_error() << "master failed to listen on port " << _masterPort[0] << ".\n";
      (void)_clusterClient.requestNewPorts(_serviceName, "graphics", 1, _masterPort);
      _stateServer->setPort(_masterPort[0]);
    }
  }
  if (!listening) return false;
  if (!_clusterClient.confirmPorts(_serviceName, "graphics", 1, _masterPort)) {
    ar_log_error() << "master failed to confirm brokered port.\n";
    return false;
  }
  return true;
}

bool arMasterSlaveFramework::_startMasterObjects() {
  if (!_startStateServer()) return false;
  if (!_barrierServer || !_barrierServer->start()) {
    ar_log_error() << "master failed to start barrier server.\n";
    return false;
  }
  if (!_harmonyInUse && !_startInput()) {
    ar_log_error() << "master failed to start input device.\n";
    return false;
  }
  _installFilters();
  if (!_soundServer.start()) {
    ar_log_error() << "master failed to start audio.\n";
    return false;
  }
  _soundActive = true;
  ar_log_debug() << "master's objects started.\n";
  return true;
}

bool arMasterSlaveFramework::_startSlaveObjects() {
  if (!_barrierClient || !_barrierClient->start()) {
    ar_log_error() << "slave failed to start barrier client.\n";
    return false;
  }
  ar_log_debug() << "slave's objects started.\n";
  return true;
}

// [SECTION] Connection task

void arMasterSlaveFramework::_connectionTask() {
  if (getMaster())
    _connectionTaskMaster();
  else
    _connectionTaskSlave();
  _connectionThreadRunning = false;
  _connectionTaskEnded = true;
}

void arMasterSlaveFramework::_connectionTaskMaster() {
  _connectionThreadRunning = true;
  while (!_stopRequested) {
    _connectionThreadRunning = false;
    arSocket* slave = _stateServer ? _stateServer->acceptConnectionNoSend() : nullptr;
    _connectionThreadRunning = true;
    if (_stopRequested) return;
    if (!slave) {
      // One peer that fails the handshake (a port scanner, another program) costs only its own
      // connection; a listener that no longer accepts ends the application.
      if (!_stateServer || _stateServer->listenerFailed()) {
        _stopRequested = true;
        return;
      }
      continue;
    }
    const int number = _stateServer->getNumberConnected();
    ar_log_remark() << "master got slave #" << number << ".\n";
    _noteSlave(slave, number);
  }
}

void arMasterSlaveFramework::_connectionTaskSlave() {
  _connectionThreadRunning = true;
  while (!_stopRequested) {
    arSleepBackoff backoff(40, 100, 1.1f);
    while (_barrierClient && !_barrierClient->checkConnection() && !_stopRequested) backoff.sleep();
    backoff.reset();
    if (_stopRequested) return;

    _connectionThreadRunning = false;
    const arKorvalAddress result = _clusterClient.discoverService(_serviceName, _networks, true);
    if (_stopRequested) return;
    _connectionThreadRunning = true;
    ar_log_remark() << "slave connecting to " << result.address << ":" << result.portIDs[0]
                    << ".\n";
    if (!result.valid || result.numberPorts < 1 ||
        !_stateClient.dialUpFallThrough(result.address.c_str(), result.portIDs[0])) {
      // A service that is registered but cannot be reached would otherwise make the passes
      // follow each other without a pause.
      ar_log_warning() << "failed to broker; retrying.\n";
      arSleepBackoff pause(40, 100, 1.1f);
      pause.sleep();
      continue;
    }
    if (_barrierClient) _barrierClient->setBondedSocketID(_stateClient.getSocketIDRemote());
    _stateClientConnected = true;
    ar_log_remark() << "slave connected.\n";
    while (_stateClientConnected && !_stopRequested) ar_usleep(200000);
    if (_stopRequested) return;
    ar_log_remark() << "slave disconnected.\n";
    _stateClient.closeConnection();
  }
}

// [SECTION] The master's slaves in the log

namespace {

// "address:port" -> "address".
std::string hostPart(const std::string& peer) {
  const size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

}  // namespace

// The computer the components at this address name in the central server's process list (the
// part of each label before '/'), or the address when none does or they disagree.
std::string arMasterSlaveFramework::_computerAt(const std::string& address) {
  const std::string list = _clusterClient.getProcessList();
  std::istringstream lines(list == "NULL" ? std::string() : list);
  std::string found, line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id, label, peer;
    if (!(words >> id >> label >> peer) || hostPart(peer) != address) continue;
    const size_t slash = label.find('/');
    if (slash == std::string::npos || slash == 0) continue;
    const std::string computer = label.substr(0, slash);
    if (found.empty()) {
      found = computer;
    } else if (found != computer) {
      return address;
    }
  }
  return found.empty() ? address : found;
}

void arMasterSlaveFramework::_noteSlave(arSocket* socket, int number) {
  const int id = socket->getID();
  const std::string computer = _computerAt(hostPart(socket->getPeerName()));
  std::lock_guard<std::mutex> g(_slavesLock);
  _slaves[id] = arSlaveRecord{number, computer, false};
}

void arMasterSlaveFramework::_reportJoinedSlaves(long frame) {
  std::list<arSocket*>* active = _stateServer ? _stateServer->getActiveSockets() : nullptr;
  if (!active) return;
  std::lock_guard<std::mutex> g(_slavesLock);
  for (arSocket* s : *active) {
    auto it = _slaves.find(s->getID());
    if (it == _slaves.end() || it->second.joined) continue;
    it->second.joined = true;
    if (_firstCommandFrame >= 0 && _firstCommandFrame < frame) {
      ar_log_warning() << "slave #" << it->second.number << " joined at frame " << frame
                       << ": commands typed before it joined are not replayed on it.\n";
    } else {
      ar_log_remark() << "slave #" << it->second.number << " joined at frame " << frame << ".\n";
    }
  }
  delete active;
}

void arMasterSlaveFramework::_slaveGone(arSocket* socket) {
  std::lock_guard<std::mutex> g(_slavesLock);
  auto it = _slaves.find(socket->getID());
  // Connections that failed their handshake were never slaves.
  if (it == _slaves.end()) return;
  const int remain = _stateServer ? _stateServer->getNumberConnected() : 0;
  ar_log_warning() << "slave #" << it->second.number << " (" << it->second.computer
                   << ") disconnected; " << remain << " slaves remain.\n";
  _slaves.erase(it);
}

void arMasterSlaveFramework::commandsTyped() {
  if (_firstCommandFrame < 0) _firstCommandFrame = _frameNumber;
}

// [SECTION] Slave accounting

int arMasterSlaveFramework::getNumberSlavesConnected() const {
  if (!getMaster()) {
    ar_log_error() << "slave ignoring getNumberSlavesConnected().\n";
    return -1;
  }
  return _numSlavesConnected;
}

int arMasterSlaveFramework::getNumberSlavesExpected() {
  if (_standalone) return 0;
  if (!getMaster()) {
    ar_log_error() << "slave ignoring getNumberSlavesExpected().\n";
    return 0;
  }
  // Asked once per framework: each one has its own virtual computer.
  if (_numSlavesExpected == -2) {
    _numSlavesExpected = _launcher.getNumberDisplays() - 1;
    ar_log_remark() << "expects " << _numSlavesExpected << " slaves.\n";
  }
  return _numSlavesExpected;
}

bool arMasterSlaveFramework::allSlavesReady() {
  if (_harmonyReady) return true;
  return _numSlavesConnected >= getNumberSlavesExpected();
}

// [SECTION] Thread entries

void ar_masterSlaveFrameworkConnectionTask(void* framework) {
  if (framework) static_cast<arMasterSlaveFramework*>(framework)->_connectionTask();
}
void ar_masterSlaveFrameworkSlaveGone(void* framework, arSocket* socket) {
  if (framework && socket) static_cast<arMasterSlaveFramework*>(framework)->_slaveGone(socket);
}
void ar_masterSlaveFrameworkMessageTask(void* framework) {
  if (framework) static_cast<arMasterSlaveFramework*>(framework)->_messageTask();
}
