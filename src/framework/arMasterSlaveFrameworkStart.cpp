// Start-up of the master/slave framework: init chooses the role and makes its objects, start
// runs the application's start hook, creates the windows of the display description, starts the
// role's services and, when asked, runs the frame loop until stop. Main thread only. A process
// without a cluster server runs standalone: its input node, local sound client and sound scene
// live in this process, with the sound records handed to the client in memory.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "arCamera.h"
#include "arFileUtilities.h"
#include "arFrameworkInternal.h"
#include "arGUIWindowManager.h"
#include "arGUIXMLParser.h"
#include "arGraphicsAPI.h"
#include "arGraphicsWindow.h"
#include "arInputNode.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSpeakerObject.h"
#include "arStringUtilities.h"
#include "arSyncDataClient.h"
#include "arX11Window.h"

namespace {

bool hasWord(int argc, char** argv, const char* word) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], word) == 0) return true;
  return false;
}

}  // namespace

// [SECTION] init

bool arMasterSlaveFramework::init(int& argc, char** argv) {
  if (!_okToInit(argc > 0 && argv ? argv[0] : "")) return false;

  _clusterClient.simpleHandshaking(false);
  // A type query answers with the type alone: the client's start-up lines would come first.
  const bool typeQuery = hasWord(argc, argv, "-kvhtype");
  const std::string logLevel = ar_log().logLevel();
  if (typeQuery) ar_log().setLogLevel(AR_LOG_SILENT);
  const bool clientOK = _clusterClient.init(argc, argv, "NULL");
  if (typeQuery) ar_log().setLogLevel(ar_stringToLogLevel(logLevel));
  if (!clientOK) return false;
  autoDataBundlePath();
  ar_log_debug() << "Ambrel version: " << ar_versionString() << ar_endl;
  _framerateGraph.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  _framerateGraph.addElement(" cpu usec", 250, 10000, arVector3(1, 1, 0));

  if (!_clusterClient.connected()) {
    if (typeQuery) {
      std::cout << "distapp" << std::endl;
      ar_frameworkExit(0);
    }
    _standalone = true;
    _setMaster(true);
    dgSetGraphicsDatabase(&_graphicsDatabase);
    dsSetSoundDatabase(&_soundServer);
    if (!_initStandaloneObjects()) return false;
    if (!_loadParameters()) ar_log_error() << "failed to load parameters while standalone.\n";
    _initCalled = true;
    return true;
  }

  auto fail = [this]() {
    if (!_clusterClient.sendInitResponse(false)) std::cerr << _label << ": maybe kvhserver died.\n";
    return false;
  };

  if (typeQuery) {
    _clusterClient.initResponse() << "distapp"
                                  << "1";
    _clusterClient.sendInitResponse(true);
    ar_frameworkExit(0);
  }
  std::string workingDirectory;
  if (ar_getWorkingDirectory(workingDirectory)) {
    ar_log_critical() << "Directory: " << workingDirectory << ar_endl;
  } else {
    ar_log_critical() << "Failed to get working directory.\n";
  }
  // The ID a control message (ambrel-message --id N) reaches this process by.
  ar_log_remark() << "component ID " << _clusterClient.getProcessID() << ".\n";
  _framerateGraph.addElement("sync usec", 250, 10000, arVector3(0, 1, 1));
  dgSetGraphicsDatabase(&_graphicsDatabase);
  dsSetSoundDatabase(&_soundServer);
  if (!_loadParameters()) return fail();
  _launcher.setKVHClient(&_clusterClient);

  if (_clusterClient.getMode("default") == "trigger") {
    _triggerMode = true;
    const std::string computer = _clusterClient.getVirtualComputer();
    ar_log_remark() << "virtual computer '" << computer << "', default mode '"
                    << _clusterClient.getMode("default") << "'.\n";
    _launcher.setAppType("distapp");
    std::vector<std::string> words(argv, argv + argc);
    if (!words.empty()) words[0] = _label;
    if (!ar_log().logLevelDefault()) {
      words.push_back("-kvh");
      words.push_back("log=" + ar_log().logLevel());
    }
    // Packed so that a word with blanks or quotes reaches every screen as one word.
    _launcher.setRenderProgram(ar_packCommandLine(words));
    if (!_launcher.launchApp()) {
      ar_log_error() << "failed to launch on virtual computer " << computer << ".\n";
      return fail();
    }
    if (!_clusterClient.sendInitResponse(true)) std::cerr << _label << ": maybe kvhserver died.\n";
    ar_log_debug() << "trigger launched components.\n";
    if (!_clusterClient.sendStartResponse(true)) std::cerr << _label << ": maybe kvhserver died.\n";
    _initCalled = true;
    // Ended by "quit", or by a lost server: then a failure.
    ar_frameworkExit(_launcher.waitForKill() ? 0 : 1);
  }

  if (_clusterClient.getVirtualComputer() != "NULL" && !_launcher.setParameters())
    ar_log_error() << "invalid virtual computer definition.\n";
  if (!_messageThread.beginThread(ar_masterSlaveFrameworkMessageTask, this)) {
    ar_log_error() << "failed to start message thread.\n";
    return fail();
  }
  if (!_determineMaster()) return fail();
  if (!(getMaster() ? _initMasterObjects() : _initSlaveObjects())) return fail();
  _initCalled = true;
  if (!_clusterClient.sendInitResponse(true)) std::cerr << _label << ": maybe kvhserver died.\n";
  return true;
}

bool arMasterSlaveFramework::_initStandaloneObjects() {
  _inputActive = true;
  _inputNode = new arInputNode(true);
  _inputState = &_inputNode->_inputState;
  _handleStandaloneInput();
  (void)_inputNode->init(_clusterClient);
  (void)_inputNode->start();
  _installFilters();

  arSpeakerObject* listener = new arSpeakerObject;
  _soundClient = new arSoundClient;
  _soundClient->_speakerObject = listener;
  // KVH_SOUND (path, render mode, rolloff, output) must be read before the audio system starts.
  _soundClient->configure(&_clusterClient);
  _soundClientSync = &_soundClient->_cliSync;
  _soundClientSync->registerLocalConnection(_soundServer.getSyncServer());

  _soundClient->_fSilent = !_soundClient->_initSound();
  if (_soundClient->_fSilent) {
    ar_log_error() << "silent.\n";
    // A silent client still takes every frame's records, so the in-memory hand-over never holds
    // more than one frame; only the rendering and the audio update need the audio system.
    _soundClientSync->setActionCallback(nullptr);
    _soundClientSync->setPostSyncCallback(nullptr);
  }
  _soundActive = false;

  if (_soundNavMatrixID == -1)
    _soundNavMatrixID = dsTransform("KVH_NAV_MATRIX", "root", arMatrix4());
  return true;
}

// [SECTION] start

bool arMasterSlaveFramework::start() {
  return start(true, true);
}

bool arMasterSlaveFramework::start(bool useWindowing, bool useEventLoop) {
  if (!_okToStart()) return false;
  _useWindowing = useWindowing;

  if (!_standalone) {
    const std::string screen =
        _clusterClient.getComputerName() + "/" + _clusterClient.getMode("graphics");
    int owner = -1;
    if (!_clusterClient.getLock(screen, owner)) {
      return _startrespond("failed to get screen resource held by component " +
                           ar_intToString(owner) +
                           ".\n(End that component to proceed: ambrel-message --id " +
                           ar_intToString(owner) + " quit)");
    }
    if (getMaster() && _soundNavMatrixID == -1)
      _soundNavMatrixID = dsTransform("KVH_NAV_MATRIX", "root", arMatrix4());
  }

  if (!onStart(_clusterClient)) {
    if (_standalone) return false;
    return _startrespond("arMasterSlaveFramework start callback failed.");
  }
  if (!createWindows(_useWindowing)) return false;

  if (_standalone) {
    _graphicsDatabase.loadAlphabet(_textPath);
    _graphicsDatabase.setTexturePath(_texturePath);
    _startStandaloneObjects();
  } else if (!_startObjects()) {
    return _startrespond("Objects failed to start.");
  }
  _startCalled = true;

  // Only a standalone process prints its text: a connected one's log still writes into the
  // response text on other threads, also after its server went away.
  if (_standalone) {
    std::cout << _clusterClient.startResponseText() << std::endl;
  } else if (!_clusterClient.sendStartResponse(true)) {
    std::cerr << _label << ": maybe kvhserver died.\n";
  }
  if (!_standalone) _windowManager->findFramelock();
  if (useEventLoop || useWindowing) _displayRunning = true;
  if (!useEventLoop) return true;

  while (!_stopRequested) loopQuantum();
  exitFunction();
  ar_frameworkExit(0);
}

bool arMasterSlaveFramework::createWindows(bool useWindowing) {
  arGUIWindowingConstruct* construct = _displayParser->getWindowingConstruct();
  std::vector<arGUIXMLWindowConstruct*>* windows = ar_windowConstructs(_displayParser);
  if (!windows) return false;

  for (arGUIXMLWindowConstruct* w : *windows) {
    if (!w) continue;
    if (arGraphicsWindow* graphicsWindow = w->getGraphicsWindow()) {
      graphicsWindow->setInitCallback(new arMasterSlaveWindowInitCallback(this));
      graphicsWindow->setDrawCallback(new arMasterSlaveRenderCallback(this));
      arCamera* camera = graphicsWindow->getCamera();
      if (camera && camera->type() == "arVRCamera")
        static_cast<arVRCamera*>(camera)->_head = &_head;
      for (arViewport& viewport : *graphicsWindow->getViewports()) {
        camera = viewport.getCamera();
        if (camera && camera->type() == "arVRCamera")
          static_cast<arVRCamera*>(camera)->_head = &_head;
      }
    }
    w->setGUIDrawCallback(new arMasterSlaveRenderCallback(this));
  }

  // freeglut's shapes and fonts need glutInit once before the first window draws.
  if (useWindowing) (void)ar_glutInitOnce();
  const int created = _windowManager->createWindows(construct, useWindowing);
  // Also after a failure: a graphics window leaks rather than being freed twice.
  ar_windowConstructsHandedOver(_displayParser);
  if (created < 0) {
    ar_log_error() << "failed to create windows.\n";
    return false;
  }
  _windowManager->setAllTitles(_label, false);
  return true;
}

bool arMasterSlaveFramework::_startStandaloneObjects() {
  _soundServerStarted = _soundServer.start();
  _soundActive = true;
  return true;
}

bool arMasterSlaveFramework::_startInput() {
  if (!_inputNode) {
    ar_log_error() << "no input device to start.\n";
    return false;
  }
  if (_inputNode->start()) {
    _inputActive = true;
    return true;
  }
  ar_log_error() << "failed to start input device.\n";
  delete _inputNode;
  _inputNode = nullptr;
  _inputState = nullptr;
  return false;
}

bool arMasterSlaveFramework::_startrespond(const std::string& text) {
  ar_log_error() << text << ar_endl;
  if (!_clusterClient.sendStartResponse(false)) std::cerr << _label << ": maybe kvhserver died.\n";
  return false;
}
