// One frame of a host: pre-draw (reload, pause, user messages; on the master the input poll and
// the pre-exchange hook), the exchange, play and post-exchange, the drawing of every window with
// its overlays and screenshot, the barrier, the swap and the window events.
//
// Threads: the frame loop runs on the main thread. While the window manager is threaded each
// window is drawn on its own thread (_drawWindow and the drawing hooks), the main thread waiting
// in draw(-1). _pauseFlag is waited on under _pauseLock; the other switches the message thread
// sets are read once per frame.
#include <GL/gl.h>

#include <mutex>
#include <string>

#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arDataServer.h"
#include "arGUIWindowManager.h"
#include "arGUIXMLParser.h"
#include "arGraphicsWindow.h"
#include "arInputNode.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arNavigationUtilities.h"
#include "arScreenshot.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSyncDataClient.h"
#include "arTime.h"

void arMasterSlaveFramework::loopQuantum() {
  preDraw();
  draw(-1);
  postDraw();
  swap(-1);
  // Without windowing there are no native windows, hence no window events to take.
  if (_windowManager && _useWindowing) _windowManager->processWindowEvents();
}

void arMasterSlaveFramework::preDraw() {
  if (_stopRequested) return;
  if (_requestReload) {
    // The windows are re-made only from a description that loaded whole: one that does not
    // parse, or parses only up to a syntax error, would close or replace the running windows.
    if (_loadParameters() && !_displayParser->hasSyntaxError()) {
      createWindows(_useWindowing);
    } else {
      ar_log_error() << "reload failed: the rendering parameters of display '"
                     << _clusterClient.getMode("graphics")
                     << "' did not load; keeping the current windows.\n";
    }
    _requestReload = false;
  }
  const ar_timeval t0 = ar_time();
  _pauseLock.lock("arMasterSlaveFramework::preDraw");
  while (_pauseFlag) _pauseVar.wait(_pauseLock, -1);
  _pauseLock.unlock();
  if (_stopRequested) return;
  _processUserMessages();

  if (getMaster()) {
    if (_harmonyInUse && !_harmonyReady) {
      _harmonyReady = allSlavesReady() ? 1 : 0;
      if (_harmonyReady && !_startInput()) ar_log_error() << "_startInput() failed.\n";
    }
    _pollInputData();
    _inputEventQueue = _callbackFilter.getEventQueue();
    arInputEventQueue queue(_inputEventQueue);
    onProcessEventQueue(queue);
    if (!_harmonyInUse || _harmonyReady) onPreExchange();
  }

  if (!_standalone && !(getMaster() ? _sendData() : _getData())) {
    _lastComputeTime = ar_difftime(ar_time(), t0);
    return;
  }
  onPlay();

  if (getMaster() || _stateClientConnected) {
    if (!_harmonyInUse) {
      onPostExchange();
    } else if (_harmonyReady) {
      if (!getMaster()) {
        arInputEventQueue queue(_inputEventQueue);
        onProcessEventQueue(queue);
      }
      onPostExchange();
    }
  }

  // Also while silent: the in-memory hand-over then drops each frame's records.
  if (_standalone && _soundClientSync && _soundServerStarted) _soundClientSync->consume();

  if (arPerformanceElement* fps = _framerateGraph.getElement("      fps"))
    fps->pushNewValue(float(1000.0 / _lastFrameTime));
  if (arPerformanceElement* cpu = _framerateGraph.getElement(" cpu usec"))
    cpu->pushNewValue(float(_lastComputeTime));
  if (!_standalone) {
    if (arPerformanceElement* sync = _framerateGraph.getElement("sync usec"))
      sync->pushNewValue(float(_lastSyncTime));
  }
  _lastComputeTime = ar_difftime(ar_time(), t0);
}

void arMasterSlaveFramework::postDraw() {
  if (_stopRequested || _standalone) return;
  const ar_timeval t0 = ar_time();
  if (_framerateThrottle) ar_usleep(200000);
  if (!getMaster() && !_stateClientConnected) {
    // Waiting for its master, a slave draws the waiting picture at most as often as a 30 Hz loop.
    _waitingPause.sleep();
  } else {
    _waitingPause.reset();
  }
  if (!_sync()) ar_log_error() << "sync failed in postDraw().\n";
  _lastSyncTime = ar_difftime(ar_time(), t0);
}

void arMasterSlaveFramework::draw(int windowID) {
  if (_stopRequested || !_windowManager) return;
  if (windowID < 0) {
    _windowManager->drawAllWindows(true);
  } else {
    _windowManager->drawWindow(windowID, true);
  }
}

void arMasterSlaveFramework::swap(int windowID) {
  if (_stopRequested || !_windowManager) return;
  if (windowID < 0) {
    _windowManager->swapAllWindowBuffers(true);
  } else {
    _windowManager->swapWindowBuffer(windowID, true);
  }
}

void arMasterSlaveFramework::_pollInputData() {
  if (!_startCalled) {
    ar_log_error() << "ignoring _pollInputData() before start().\n";
    return;
  }
  if (!getMaster()) {
    ar_log_error() << "slave ignoring _pollInputData.\n";
    return;
  }
  if (!_inputActive) return;

  const ar_timeval now = ar_time();
  double t = 0.0;
  if (_firstTimePoll) {
    _firstTimePoll = false;
    _startTime = now;
  } else {
    t = ar_difftime(now, _startTime) / 1000.0;
    _lastFrameTime = t - _time;
    // Also a clock that went backwards: frame rates divide by this.
    if (!(_lastFrameTime >= 0.005)) _lastFrameTime = 0.005;
  }
  _time = t;

  if (_standalone && _standaloneInputConfig == "simulator" && _activeSimulator)
    _activeSimulator->advance();
  if (_inputState) _inputState->updateLastButtons();
  if (_inputNode) _inputNode->processBufferedEvents();
  _head._matrix = getMatrix(0, false);
}

bool arMasterSlaveFramework::_sync() {
  if (getMaster()) {
    if (_stateServer && _barrierServer && _stateServer->getNumberConnectedActive() > 0)
      _barrierServer->localSync();
    return true;
  }
  if (!_stateClientConnected) return true;
  return _barrierClient && _barrierClient->sync();
}

void arMasterSlaveFramework::_drawWindow(arGUIWindowInfo* windowInfo,
                                         arGraphicsWindow* graphicsWindow) {
  if (!windowInfo || !graphicsWindow) {
    ar_log_error() << "_drawWindow ignoring NULL pointer.\n";
    return;
  }
  const int windowID = windowInfo->getWindowID();
  if (!_windowManager || !_windowManager->windowExists(windowID)) {
    ar_log_error() << "_drawWindow: no arGraphicsWindow with ID " << windowID << ".\n";
    return;
  }
  const bool firstWindow = windowID == _windowManager->getFirstWindowID();

  if (!_stopRequested) {
    const arVector3 fill = getNoDrawFillColor();
    if (!(fill[0] == -1.0f)) {  // a NaN fills too
      _fillWindow(fill);
    } else if ((!getMaster() && !_stateClientConnected) || (_harmonyInUse && !_harmonyReady)) {
      onDisconnectDraw();
    } else {
      graphicsWindow->draw();
      if (firstWindow) {
        if (_standalone && _standaloneInputConfig == "simulator" && _showSimulator &&
            _activeSimulator)
          _activeSimulator->drawWithComposition();
        if (_showPerformance) _framerateGraph.drawWithComposition();
        if (getMaster()) onOverlay();
      }
    }
  }

  // The window's drawing is complete before the frame goes on to the barrier.
  unsigned char pixel[4];
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glFinish();

  if (firstWindow) {
    // The window's size as its draw found it, for the screenshot region.
    int posX = 0, posY = 0, sizeX = -1, sizeY = -1;
    graphicsWindow->getPixelDimensions(posX, posY, sizeX, sizeY);
    {
      std::lock_guard<std::mutex> g(_displaySwitchLock);
      _screenshotWindowWidth = sizeX;
      _screenshotWindowHeight = sizeY;
    }
    _handleScreenshot(_windowManager->isStereo(windowID));
  }
}

void arMasterSlaveFramework::_handleScreenshot(bool stereo) {
  int x = 0, y = 0, width = 0, height = 0;
  if (!_takeScreenshotRequest(x, y, width, height)) return;
  // Only the window's own pixels: a region reaching past it would read (and allocate for)
  // pixels the window does not have.
  int windowWidth = 0, windowHeight = 0;
  if (!_getScreenshotWindowSize(windowWidth, windowHeight) ||
      !ar_clipScreenshotRegion(x, y, width, height, windowWidth, windowHeight)) {
    ar_log_error() << "ignoring screenshot region outside the window.\n";
    return;
  }
  const std::string name = "screenshot" + std::to_string(_whichScreenshot++) + ".jpg";
  (void)ar_writeScreenshot(name, _getDataPath(), x, y, width, height, stereo);
}

void arMasterSlaveFramework::loadNavMatrix() {
  const arMatrix4 navInverse = ar_getNavInvMatrix();
  glMultMatrixf(navInverse.v);
  if (getMaster() && _soundNavMatrixID != -1) dsTransform(_soundNavMatrixID, navInverse);
}

void arMasterSlaveFramework::setPlayTransform() {
  if (!_soundActive) return;
  // A silent client has no audio system to place a listener in.
  if (_standalone && _soundClient && !_soundClient->_fSilent) {
    _speakerObject.loadMatrices(getMidEyeMatrix(), _soundServer._renderMode);
    _speakerObject.setUnitConversion(getUnitConversion());
  }
  dsPlayer(getMidEyeMatrix(), arVector3(0, 0, 0), getUnitConversion());
}

void arMasterSlaveFramework::drawGraphicsDatabase() {
  _graphicsDatabase.draw(nullptr);
}
