// The base of every cluster application: the process's cluster client, the master's input
// pipeline with the framework's two event filters, the sound server, the launcher, the input
// simulator, the frame-rate graph, the queue of user messages, the viewer's head and the
// framework navigation. Start-up, the frame loop, stopping and the loading of rendering
// parameters belong to the derived framework.
//
// Threads: everything here runs on the main thread, except that the event filters (and with them
// onInputEvent and the event callback) run on the thread that delivers input, under the input
// node's lock, and user messages are appended by the control-message thread under
// _userMessageLock. The flags that other threads read or set are atomic; _stopRequested only
// goes from false to true.
#pragma once

#include <atomic>
#include <deque>
#include <set>
#include <string>

#include "arAppLauncher.h"
#include "arFramerateGraph.h"
#include "arFrameworkEventFilter.h"
#include "arHead.h"
#include "arInputEvent.h"
#include "arInputFactory.h"
#include "arInputSimulator.h"
#include "arKVHClient.h"
#include "arMath.h"
#include "arNavManager.h"
#include "arNetInputSource.h"
#include "arSoundServer.h"
#include "arThread.h"

class arEffector;
class arGUIWindowManager;
class arGUIXMLParser;
class arInputEvent;
class arInputEventQueue;
class arInputNode;
class arInputState;
class arKVHAppFramework;

// One queued "user" control message.
struct arUserMessageInfo {
  arUserMessageInfo(int id = 0, const std::string& body = "") : messageID(id), messageBody(body) {}
  int messageID;
  std::string messageBody;
};

typedef bool (*arFrameworkEventQueueCallback)(arKVHAppFramework& framework,
                                              arInputEventQueue& queue);

class arKVHAppFramework {
 public:
  arKVHAppFramework();
  virtual ~arKVHAppFramework();
  arKVHAppFramework(const arKVHAppFramework&) = delete;
  arKVHAppFramework& operator=(const arKVHAppFramework&) = delete;

  // Virtual operations, in slot order.
  virtual bool init(int& argc, char** argv) = 0;
  virtual bool start() = 0;
  virtual void stop(bool blockUntilDisplayExit) = 0;
  virtual bool createWindows(bool useWindowing) = 0;
  virtual void loopQuantum() = 0;
  virtual void exitFunction() = 0;
  virtual void setDataBundlePath(const std::string& bundlePathName,
                                 const std::string& bundleSubDirectory);
  virtual void loadNavMatrix() {}
  virtual void setFixedHeadMode(bool isOn);
  virtual arMatrix4 getMidEyeMatrix() const;
  virtual arVector3 getMidEyePosition() const;
  virtual void setUnitConversion(float unitConv);
  virtual float getUnitConversion() const;
  virtual void setEventQueueCallback(arFrameworkEventQueueCallback callback);
  virtual bool onProcessEventQueue(arInputEventQueue& queue);
  virtual bool onInputEvent(arInputEvent& event, arFrameworkEventFilter& filter);
  virtual void onUserMessage(int messageID, const std::string& messageBody);
  virtual void addDataBundlePathMap(const std::string& bundlePathName,
                                    const std::string& bundlePath);

 protected:
  virtual bool _loadParameters() = 0;

 public:
  // Head and units.
  void setEyeSpacing(float feet);
  void setClipPlanes(float nearClip, float farClip);

  // Input, read from the input state; without one each logs a warning and gives 0, 0.0, false
  // or the identity.
  int getButton(unsigned index) const;
  float getAxis(unsigned index) const;
  bool getOnButton(unsigned index) const;
  bool getOffButton(unsigned index) const;
  // With doUnitConversion the translation is scaled by the head's unit conversion.
  arMatrix4 getMatrix(unsigned index, bool doUnitConversion = true) const;
  unsigned getNumberButtons() const;
  unsigned getNumberAxes() const;
  unsigned getNumberMatrices() const;

  // NULL selects the built-in simulator. Not owned. Refused after init.
  bool setInputSimulator(arInputSimulator* simulator);
  arInputSimulator* getInputSimulator() const { return _activeSimulator; }

  // Spoken framework messages, through the sound database.
  void speak(const std::string& text);
  // Chooses the data bundle from the label: KVH_PYTHON for a script, KVH_EXEC otherwise.
  void autoDataBundlePath();

  // Event filters and the events they collect.
  bool setEventFilter(arFrameworkEventFilter* filter);
  void setEventCallback(arFrameworkEventCallback callback);
  // Hands the collected events to onProcessEventQueue.
  void processEventQueue();

  // Navigation settings and update.
  bool setNavTransCondition(char axis, arInputEventType type, unsigned index, float threshold);
  bool setNavRotCondition(char axis, arInputEventType type, unsigned index, float threshold);
  void setNavTransSpeed(float speed);
  void setNavRotSpeed(float speed);
  void setNavEffector(const arEffector& effector);
  void ownNavParam(const std::string& paramName);
  void navUpdate();
  void navUpdate(const arInputEvent& event);
  void navUpdate(const arMatrix4& navMatrix);

  // What the framework holds, for derived frameworks, tools and tests.
  const std::string& getLabel() const { return _label; }
  bool getStandalone() const { return _standalone; }
  const std::string& getStandaloneInputConfig() const { return _standaloneInputConfig; }
  arKVHClient& getKVHClient() { return _clusterClient; }
  arInputNode* getInputNode() const { return _inputNode; }
  arInputState* getInputState() const { return _inputState; }
  arHead* getHead() { return &_head; }
  arNavManager* getNavManager() { return &_navManager; }
  arFramerateGraph* getFramerateGraph() { return &_framerateGraph; }
  arSoundServer* getSoundServer() { return &_soundServer; }
  arAppLauncher* getAppLauncher() { return &_launcher; }
  arFrameworkEventFilter* getDefaultEventFilter() { return &_defaultEventFilter; }
  arFrameworkEventFilter* getInstalledEventFilter() const { return _installedEventFilter; }
  arCallbackEventFilter* getCallbackEventFilter() { return &_callbackFilter; }
  const std::string& getDataPath() const { return _dataPath; }
  bool getInitCalled() const { return _initCalled; }
  bool getStartCalled() const { return _startCalled; }
  bool stopping() const { return _stopRequested; }

  // Called by the control-message task for a "user" message.
  void _appendUserMessage(int messageID, const std::string& messageBody);

 protected:
  // Life-cycle guards of the derived init and start; each logs its refusal.
  bool _okToInit(const char* exeName);
  bool _okToStart() const;
  bool _checkInput() const;

  // Input set-up of the master and of a standalone process.
  void _installFilters();
  void _handleStandaloneInput();
  bool _loadInputDrivers();

  // Navigation parameters.
  void _setNavTransSpeed(float speed);
  void _setNavRotSpeed(float speed);
  void _setNavEffector(const arEffector& effector);
  bool _paramNotOwned(const std::string& paramName) const;
  void _loadNavParameters();
  bool _parseNavParamString(const std::string& text, arInputEventType& type, unsigned& index,
                            float& threshold);

  arKVHClient _clusterClient;
  arInputNode* _inputNode;
  arInputState* _inputState;
  std::string _label;
  arNetInputSource _netInputSource;
  arSoundServer _soundServer;
  arAppLauncher _launcher;
  bool _triggerMode;
  arThread _messageThread;
  bool _standalone;
  std::string _standaloneInputConfig;
  arInputSimulator _simulator;
  arInputSimulator* _activeSimulator;
  bool _showSimulator;
  arFramerateGraph _framerateGraph;
  std::atomic<bool> _showPerformance;
  arInputFactory _inputFactory;
  arCallbackEventFilter _callbackFilter;
  arFrameworkEventQueueCallback _eventQueueCallback;
  arFrameworkEventFilter _defaultEventFilter;
  arFrameworkEventFilter* _installedEventFilter;
  std::deque<arUserMessageInfo> _userMessageQueue;
  arLock _userMessageLock;
  std::string _dataPath;
  bool _dataBundlePathSet;
  arHead _head;
  int _speechNodeID;
  arNavManager _navManager;
  std::set<std::string> _ownedNavParams;
  std::atomic<bool> _useNavInputMatrix;
  int _navInputMatrixIndex;
  std::atomic<bool> _unitConvertNavInputMatrix;
  arGUIWindowManager* _windowManager;
  arGUIXMLParser* _displayParser;
  bool _initCalled;
  bool _startCalled;
  std::atomic<bool> _stopWaitsForDisplay;
  std::atomic<bool> _stopRequested;
  std::atomic<bool> _displayRunning;
  std::atomic<bool> _stopDone;
  // A simulator the plug-in factory made for this framework; deleted with it.
  arInputSimulator* _factorySimulator;
};
