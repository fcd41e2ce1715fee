/*
 * Holds the state and input handling that a derived framework builds on. Polls of buttons, axes
 * and matrices are answered from the input state, while events pass through two filters on the
 * input node, and processEventQueue hands the events collected there to onProcessEventQueue. The
 * input node has to exist before _installFilters or _handleStandaloneInput can do useful work. A
 * standalone process takes its input from configured drivers or, failing that, from a simulator
 * registered with the same node. The life-cycle guards only read _initCalled and _startCalled;
 * setting those flags is left to the derived init and start.
 */
#include "arKVHAppFramework.h"

#include <iostream>
#include <vector>

#include "arFileUtilities.h"
#include "arInputNode.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arSoundAPI.h"
#include "arStringUtilities.h"

arKVHAppFramework::arKVHAppFramework()
    : _inputNode(nullptr),
      _inputState(nullptr),
      _label("arKVHAppFramework"),
      _launcher("arKVHAppFramework", nullptr),
      _triggerMode(false),
      _standalone(false),
      _standaloneInputConfig("simulator"),
      _activeSimulator(&_simulator),
      _showSimulator(true),
      _showPerformance(false),
      _callbackFilter(this, nullptr),
      _eventQueueCallback(nullptr),
      _defaultEventFilter(this),
      _installedEventFilter(nullptr),
      _dataPath(""),
      _dataBundlePathSet(false),
      _speechNodeID(-1),
      _useNavInputMatrix(false),
      _navInputMatrixIndex(2),
      _unitConvertNavInputMatrix(true),
      _windowManager(nullptr),
      _displayParser(nullptr),
      _initCalled(false),
      _startCalled(false),
      _stopWaitsForDisplay(false),
      _stopRequested(false),
      _displayRunning(false),
      _stopDone(false),
      _factorySimulator(nullptr) {
  // Called here, not through a derived override: leaves the base's saving off.
  arKVHAppFramework::setEventQueueCallback(nullptr);
}

// The input node goes first, while the filters and simulators held as members still exist: members
// are destroyed only after this body has run.
arKVHAppFramework::~arKVHAppFramework() {
  delete _inputNode;
  _inputNode = nullptr;
  // Step off the factory's simulator before it is freed, so that the active pointer never dangles.
  // A simulator given to setInputSimulator is not owned and is not deleted here.
  if (_activeSimulator == _factorySimulator) _activeSimulator = &_simulator;
  delete _factorySimulator;
}

void arKVHAppFramework::setDataBundlePath(const std::string&, const std::string&) {}

void arKVHAppFramework::addDataBundlePathMap(const std::string&, const std::string&) {}

void arKVHAppFramework::onUserMessage(int, const std::string&) {}

void arKVHAppFramework::setFixedHeadMode(bool isOn) {
  _head._fixedHeadMode = isOn;
}

arMatrix4 arKVHAppFramework::getMidEyeMatrix() const {
  return _head.getMidEyeMatrix();
}

arVector3 arKVHAppFramework::getMidEyePosition() const {
  return _head.getMidEyePosition(nullptr);
}

// After init the value is still stored, with a warning: _loadNavParameters multiplies the
// translation speed by the conversion when it loads it, so a later change does not rescale a speed
// already set.
void arKVHAppFramework::setUnitConversion(float unitConv) {
  if (_initCalled) {
    ar_log_warning()
        << "setUnitConversion ineffective after init, if using framework-based navigation.\n";
  }
  _head._unitConversion = unitConv;
}

float arKVHAppFramework::getUnitConversion() const {
  return _head._unitConversion;
}

// The reverse of setUnitConversion: here the early call draws the warning. The value is stored
// either way.
void arKVHAppFramework::setEyeSpacing(float feet) {
  if (!_initCalled) {
    ar_log_warning() << "setEyeSpacing ineffective before init: database will overwrite value.\n";
  }
  _head._eyeSpacing = feet;
  ar_log_remark() << "eyeSpacing " << feet << " feet.\n";
}

void arKVHAppFramework::setClipPlanes(float nearClip, float farClip) {
  _head._nearClip = nearClip;
  _head._farClip = farClip;
}

// Refuses a second init and an init that follows start. On success it also takes the label, which
// autoDataBundlePath later uses to choose a bundle; a null name gives ar_stripExeName an empty
// string.
bool arKVHAppFramework::_okToInit(const char* exeName) {
  if (_initCalled) {
    ar_log_error() << "ignoring duplicate init().\n";
    return false;
  }
  if (_startCalled) {
    ar_log_error() << "ignoring init() after start().\n";
    return false;
  }
  _label = ar_stripExeName(exeName ? exeName : "");
  return true;
}

bool arKVHAppFramework::_okToStart() const {
  if (!_initCalled) {
    ar_log_error() << "ignoring start() before init().\n";
    return false;
  }
  if (_startCalled) {
    ar_log_error() << "ignoring duplicate start().\n";
    return false;
  }
  return true;
}

// The shared gate of the input getters. It is tested before each use of _inputState, so polling
// without an input state gives a neutral value and a warning per call.
bool arKVHAppFramework::_checkInput() const {
  if (_inputState) return true;
  ar_log_warning() << "no input state.\n";
  return false;
}

int arKVHAppFramework::getButton(unsigned index) const {
  return _checkInput() ? _inputState->getButton(index) : 0;
}

float arKVHAppFramework::getAxis(unsigned index) const {
  return _checkInput() ? _inputState->getAxis(index) : 0.0f;
}

bool arKVHAppFramework::getOnButton(unsigned index) const {
  return _checkInput() && _inputState->getOnButton(index);
}

bool arKVHAppFramework::getOffButton(unsigned index) const {
  return _checkInput() && _inputState->getOffButton(index);
}

arMatrix4 arKVHAppFramework::getMatrix(unsigned index, bool doUnitConversion) const {
  if (!_checkInput()) return arMatrix4();
  arMatrix4 m = _inputState->getMatrix(index);
  if (doUnitConversion) {
    // Elements 12 to 14 are the translation of this column-major matrix, so the rotation part
    // stays unscaled. With a conversion of 0.5, a translation of (2, 4, 6) becomes (1, 2, 3).
    for (int i = 12; i < 15; ++i) m.v[i] *= _head._unitConversion;
  }
  return m;
}

unsigned arKVHAppFramework::getNumberButtons() const {
  return _checkInput() ? _inputState->getNumberButtons() : 0;
}

unsigned arKVHAppFramework::getNumberAxes() const {
  return _checkInput() ? _inputState->getNumberAxes() : 0;
}

unsigned arKVHAppFramework::getNumberMatrices() const {
  return _checkInput() ? _inputState->getNumberMatrices() : 0;
}

// Only the pointer changes here; _handleStandaloneInput does the registering with the input node.
// The caller must keep its simulator alive for as long as the framework may use it.
bool arKVHAppFramework::setInputSimulator(arInputSimulator* simulator) {
  if (_initCalled) {
    ar_log_error() << "ignoring input-simulator change after init.\n";
    return false;
  }
  // Going back to the built-in simulator also lets _handleStandaloneInput ask the factory for one
  // again.
  if (!simulator) {
    ar_log_remark() << "default input simulator.\n";
    simulator = &_simulator;
  }
  _activeSimulator = simulator;
  return true;
}

void arKVHAppFramework::speak(const std::string& text) {
  // -1 means that no speech node exists yet. The first call creates one and keeps its ID; later
  // calls change the text of that node instead of adding another.
  if (_speechNodeID == -1) {
    _speechNodeID = dsSpeak("framework_messages", "root", text);
  } else {
    dsSpeak(_speechNodeID, text);
  }
}

// A script is known by a label ending in ".py" and is given the last component of the working
// directory as its bundle: running demo.py in /home/user/atlantis selects KVH_PYTHON with
// "atlantis". Any other label is itself the bundle name under KVH_EXEC.
void arKVHAppFramework::autoDataBundlePath() {
  if (_dataBundlePathSet) return;
  const std::string suffix(".py");
  // The strict size test keeps the subtraction from wrapping on a short label, and means that a
  // bare ".py" does not count as a script.
  if (_label.size() > suffix.size() &&
      _label.compare(_label.size() - suffix.size(), suffix.size(), suffix) == 0) {
    std::string cwd;
    std::vector<std::string> parts;
    if (ar_getWorkingDirectory(cwd)) ar_getTokenList(cwd, parts, ar_pathDelimiter());
    // Also reached when the working directory could not be read, since parts is then still empty;
    // back() on an empty vector would be undefined.
    if (parts.empty()) {
      const char* message = "autoDataBundlePath(): empty working directory?\n";
      ar_log_error() << message;
      std::cout << message;
      return;
    }
    setDataBundlePath("KVH_PYTHON", parts.back());
    return;
  }
  setDataBundlePath("KVH_EXEC", _label);
}

// Event filters and user messages.

bool arKVHAppFramework::setEventFilter(arFrameworkEventFilter* filter) {
  if (!_inputNode) {
    ar_log_error() << "failed to install event filter in NULL input device.\n";
    return false;
  }
  // Null puts the default filter back, so the node keeps a filter that leads to onInputEvent.
  arFrameworkEventFilter* newFilter = filter ? filter : &_defaultEventFilter;
  bool ok;
  // The first filter is added; later ones take the place of the one before, found by its ID, so
  // filters set here do not pile up on the node.
  if (_installedEventFilter) {
    ok = _inputNode->replaceFilter(_installedEventFilter->getID(), newFilter, false);
  } else {
    ok = _inputNode->addFilter(newFilter, false) != -1;
  }
  // Recorded only on success, so the next replacement still looks for the filter that is really
  // installed.
  if (ok) _installedEventFilter = newFilter;
  return ok;
}

// Meant to run once per input node: a second call would replace the event filter but add the
// callback filter again.
void arKVHAppFramework::_installFilters() {
  setEventFilter(&_defaultEventFilter);
  if (_inputNode) _inputNode->addFilter(&_callbackFilter, false);
}

void arKVHAppFramework::setEventCallback(arFrameworkEventCallback callback) {
  _callbackFilter.setCallback(callback);
}

void arKVHAppFramework::setEventQueueCallback(arFrameworkEventQueueCallback callback) {
  _eventQueueCallback = callback;
  // Saving is tied to the callback, so events are not stored up while there is no callback to take
  // them.
  _callbackFilter.setSaveEvents(callback != nullptr);
}

bool arKVHAppFramework::onInputEvent(arInputEvent&, arFrameworkEventFilter&) {
  return true;
}

void arKVHAppFramework::processEventQueue() {
  arInputEventQueue queue = _callbackFilter.getEventQueue();
  // Goes through the virtual method, so a derived class can handle the queue itself; the base
  // version passes it to the callback, if one is set.
  onProcessEventQueue(queue);
}

bool arKVHAppFramework::onProcessEventQueue(arInputEventQueue& queue) {
  if (_eventQueueCallback) return _eventQueueCallback(*this, queue);
  return true;
}

void arKVHAppFramework::_appendUserMessage(int messageID, const std::string& messageBody) {
  // The control-message thread appends here, so whoever drains the queue must hold the same lock.
  arGuard guard(_userMessageLock, "arKVHAppFramework::_appendUserMessage");
  _userMessageQueue.emplace_back(messageID, messageBody);
}

// Settles on one input source for a process without a master. Any setting other than "simulator"
// names a global parameter describing devices, and a failure to load it falls back to the
// simulator.
void arKVHAppFramework::_handleStandaloneInput() {
  _standaloneInputConfig =
      _clusterClient.getAttribute("NULL", "KVH_STANDALONE", "input_config", "");
  ar_log_debug() << "KVH_STANDALONE/input_config = " << _standaloneInputConfig << ar_endl;
  if (_standaloneInputConfig == "NULL") _standaloneInputConfig = "simulator";
  if (_standaloneInputConfig != "simulator" && !_loadInputDrivers()) {
    _standaloneInputConfig = "simulator";
    ar_log_warning() << "Failed to load input devices; reverting to " << _standaloneInputConfig
                     << ".\n";
  }
  // The drivers are loaded and feed the node, so no simulator is registered beside them.
  if (_standaloneInputConfig != "simulator") return;

  // Ask the factory only if the application has not chosen a simulator of its own. If the factory
  // gives none, the built-in one stays active.
  if (_activeSimulator == &_simulator) {
    arInputSimulatorFactory factory("");
    arInputSimulator* simulator = factory.createSimulator(_clusterClient);
    if (simulator) {
      // An earlier factory simulator can be freed here because this branch runs only while the
      // built-in one is active.
      delete _factorySimulator;
      _factorySimulator = simulator;
      _activeSimulator = simulator;
    }
  }
  _activeSimulator->registerInputNode(_inputNode);
}

// Runs in stages, each needing the one before: fetch the record, parse it, configure the factory,
// load the sources, then the filters. The first failure stops the sequence and makes the caller
// revert to the simulator.
bool arKVHAppFramework::_loadInputDrivers() {
  const std::string record = _clusterClient.getGlobalAttribute(_standaloneInputConfig);
  if (!_inputNode) {
    ar_log_error() << "failed to load input drivers: NULL input node.\n";
    return false;
  }
  if (record == "NULL") {
    ar_log_error() << "expected 'simulator' or a global input device parameter (<param> in "
                      "a cluster parameter file) for KVH_STANDALONE/input_config, not '"
                   << _standaloneInputConfig << "'.\n";
    return false;
  }
  arInputNodeConfig config;
  if (!config.parseXMLRecord(record)) {
    ar_log_error() << "bad global input device parameter (<param> in a cluster parameter file) '"
                   << _standaloneInputConfig << "'\n";
    return false;
  }
  _inputFactory.setConfig(config);
  if (!_inputFactory.configure(_clusterClient)) {
    ar_log_error() << "failed to configure arInputFactory.\n";
    return false;
  }
  unsigned slot = 0;
  if (!_inputFactory.loadInputSources(*_inputNode, slot, false)) {
    ar_log_error() << "failed to load input sources.\n";
    return false;
  }
  ar_log_debug() << "Loaded input sources from '" << _standaloneInputConfig << "'.\n";
  if (!_inputFactory.loadFilters(*_inputNode, "")) {
    ar_log_error() << "failed to load filters.\n";
    return false;
  }
  ar_log_debug() << "Loaded input filters.\n";
  return true;
}
