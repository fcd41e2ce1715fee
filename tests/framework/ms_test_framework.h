// The master/slave framework with its members open to tests, and helpers to wire a master and a
// slave object to each other over a loopback state server and client without the cluster.
#pragma once

#include <random>
#include <thread>

#include "arDataServer.h"
#include "arInputState.h"
#include "arMasterSlaveFramework.h"
#include "arStructuredData.h"

class MSTestFramework : public arMasterSlaveFramework {
 public:
  // Frees what the wiring below made; the framework itself keeps its role objects for the
  // life of the process.
  ~MSTestFramework() override {
    _stateClient.closeConnection();
    delete _stateServer;
    _stateServer = nullptr;
    delete _transferData;
    _transferData = nullptr;
    delete[] _inBuffer;
    _inBuffer = nullptr;
  }

  // Builds the frame record from the template as the start does, and ends registration.
  void buildRecord() {
    _transferLanguage.add(&_transferTemplate);
    _transferData = new arStructuredData(&_transferTemplate);
    _dataRouter.start();
    _startCalled = true;
  }
  // Master: a state server on a free loopback port; returns the port or -1.
  int listen() {
    _stateServer = new arDataServer(1000);
    _stateServer->setInterface("127.0.0.1");
    // A random port, retried while taken: tests run in parallel.
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 50000);
    for (int tries = 0; tries < 200; ++tries) {
      const int port = pick(rng);
      _stateServer->setPort(port);
      if (_stateServer->beginListening(&_transferLanguage)) return port;
    }
    return -1;
  }
  // Slave: makes this object a slave with the receive buffer and input state init gives it.
  void becomeSlave() {
    _setMaster(false);
    _inBufferSize = 1000;
    _inBuffer = new char[_inBufferSize];
    _inputState = new arInputState;
  }
  // Slave: connects to a master's state server as the connection task does, the master
  // accepting on a thread of its own. Active at once: no barrier here.
  bool connectTo(MSTestFramework& master, int port) {
    std::thread accept([&] { master._stateServer->acceptConnection(); });
    const bool ok = _stateClient.dialUpFallThrough("127.0.0.1", port);
    accept.join();
    _stateClientConnected = ok;
    return ok;
  }

  using arMasterSlaveFramework::_activeSimulator;
  using arMasterSlaveFramework::_addTransferField;
  using arMasterSlaveFramework::_arGUIKeyboardCallback;
  using arMasterSlaveFramework::_callbackFilter;
  using arMasterSlaveFramework::_dataRouter;
  using arMasterSlaveFramework::_disconnectDrawCallback;
  using arMasterSlaveFramework::_drawCallback;
  using arMasterSlaveFramework::_eventQueueCallback;
  using arMasterSlaveFramework::_exitCallback;
  using arMasterSlaveFramework::_firstTransfer;
  using arMasterSlaveFramework::_getData;
  using arMasterSlaveFramework::_harmonyReady;
  using arMasterSlaveFramework::_head;
  using arMasterSlaveFramework::_inBuffer;
  using arMasterSlaveFramework::_inBufferSize;
  using arMasterSlaveFramework::_inputEventQueue;
  using arMasterSlaveFramework::_inputState;
  using arMasterSlaveFramework::_internalTransferFieldData;
  using arMasterSlaveFramework::_keyboardCallback;
  using arMasterSlaveFramework::_lastFrameTime;
  using arMasterSlaveFramework::_lastRandVal;
  using arMasterSlaveFramework::_master;
  using arMasterSlaveFramework::_mouseCallback;
  using arMasterSlaveFramework::_newSeed;
  using arMasterSlaveFramework::_numRandCalls;
  using arMasterSlaveFramework::_numSlavesConnected;
  using arMasterSlaveFramework::_oldDrawCallback;
  using arMasterSlaveFramework::_oldUserMessageCallback;
  using arMasterSlaveFramework::_overlayCallback;
  using arMasterSlaveFramework::_packInputData;
  using arMasterSlaveFramework::_playCallback;
  using arMasterSlaveFramework::_postExchangeCallback;
  using arMasterSlaveFramework::_preExchangeCallback;
  using arMasterSlaveFramework::_randomSeed;
  using arMasterSlaveFramework::_randSeedSet;
  using arMasterSlaveFramework::_randSynchError;
  using arMasterSlaveFramework::_sendData;
  using arMasterSlaveFramework::_setMaster;
  using arMasterSlaveFramework::_showPerformance;
  using arMasterSlaveFramework::_showSimulator;
  using arMasterSlaveFramework::_standalone;
  using arMasterSlaveFramework::_standaloneInputConfig;
  using arMasterSlaveFramework::_startCallback;
  using arMasterSlaveFramework::_startCalled;
  using arMasterSlaveFramework::_stateClient;
  using arMasterSlaveFramework::_stateClientConnected;
  using arMasterSlaveFramework::_stateServer;
  using arMasterSlaveFramework::_stopRequested;
  using arMasterSlaveFramework::_time;
  using arMasterSlaveFramework::_transferData;
  using arMasterSlaveFramework::_transferFieldData;
  using arMasterSlaveFramework::_transferLanguage;
  using arMasterSlaveFramework::_transferTemplate;
  using arMasterSlaveFramework::_unpackInputData;
  using arMasterSlaveFramework::_userMessageCallback;
  using arMasterSlaveFramework::_windowCallback;
  using arMasterSlaveFramework::_windowEventCallback;
  using arMasterSlaveFramework::_windowManager;
  using arMasterSlaveFramework::_windowStartGLCallback;
};
