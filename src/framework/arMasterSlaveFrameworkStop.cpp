// The orderly stop of the framework, the end of its event loop, the delivery of queued "user"
// messages and the destructor.
//
// Threads: stop(false) runs on the main thread (Escape, a closed window, a failing callback);
// stop(true) on the control-message thread, which then waits until the main thread has deleted
// the windows and run onCleanup. _stopRequested is set under _pauseLock, so a pause that comes
// after a stop never pauses. The user-message queue is drained on the main thread with its lock
// held.
#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arFrameworkInternal.h"
#include "arGUIWindowManager.h"
#include "arGUIXMLParser.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arSoundClient.h"
#include "arSpeakerObject.h"
#include "arStringUtilities.h"
#include "arSyncDataClient.h"
#include "arTime.h"

void arMasterSlaveFramework::stop(bool blockUntilDisplayExit) {
  _stopWaitsForDisplay = blockUntilDisplayExit;
  if (_triggerMode) _launcher.killApp();

  _pauseLock.lock("arMasterSlaveFramework::stop");
  _stopRequested = true;
  _pauseFlag = false;
  _pauseVar.signal();
  _pauseLock.unlock();

  if (!_standalone) {
    if (getMaster()) {
      if (_barrierServer) _barrierServer->stop();
      _soundServer.stop();
    } else if (_barrierClient) {
      _barrierClient->stop();
    }
  }

  arSleepBackoff backoff(50, 100, 1.1f);
  while (_connectionThreadRunning || (_useWindowing && _displayRunning && blockUntilDisplayExit)) {
    backoff.sleep();
  }
  ar_log_remark() << "stopped.\n";
  _stopDone = true;
}

void arMasterSlaveFramework::exitFunction() {
  if (_windowManager) {
    _windowManager->deactivateFramelock();
    _windowManager->deleteAllWindows();
  }
  onCleanup();
  _displayRunning = false;
  // After stop(true) the stopping thread ends the process; this thread must not.
  arSleepBackoff backoff(70, 120, 1.1f);
  while (_stopWaitsForDisplay) backoff.sleep();
}

void arMasterSlaveFramework::_processUserMessages() {
  arGuard guard(_userMessageLock, "arMasterSlaveFramework::_processUserMessages");
  struct Clear {
    std::deque<arUserMessageInfo>& queue;
    ~Clear() { queue.clear(); }
  } clearAtEnd{_userMessageQueue};
  // By index and by copy: a hook may queue a message of its own meanwhile.
  for (size_t i = 0; i < _userMessageQueue.size(); ++i) {
    const arUserMessageInfo m = _userMessageQueue[i];
    onUserMessage(m.messageID, m.messageBody);
  }
}

arMasterSlaveFramework::~arMasterSlaveFramework() {
  for (auto& f : _internalTransferFieldData) ar_deallocateBuffer(f.second.data);
  _internalTransferFieldData.clear();
  if (!_master) delete _inputState;
  _inputState = nullptr;
  // The windows hold callbacks that point at this framework.
  delete _windowManager;
  _windowManager = nullptr;
  ar_releaseWindowConstructs(_displayParser);
  delete _displayParser;
  _displayParser = nullptr;
  // The standalone sound path: the sound server's hand-over thread stops before the client that
  // takes its records goes, and the client releases the audio system.
  if (_soundClientSync) {
    _soundServer.stop();
    _soundClientSync = nullptr;
    arSpeakerObject* listener = _soundClient ? _soundClient->_speakerObject : nullptr;
    if (_soundClient) _soundClient->terminateSound();
    delete _soundClient;
    _soundClient = nullptr;
    delete listener;
  }
}
