// The object that turns a process into one host of a master/slave cluster application: the
// network objects of its role, the frame record with its transfer fields, the scene-graph
// database of the procedural graphics API, the sound listener, the window manager and display
// parser, the frame's input events, the random-number state all hosts share, the display
// switches set by control messages, and the table of application callbacks.
//
// Threads: construction, init, start, the frame loop and the application hooks run on the main
// thread; the drawing hooks and onWindowStartGL run on a window's own thread while the window
// manager is threaded (the main thread waits meanwhile). The connection thread writes
// _stateClientConnected, _connectionThreadRunning and _stateClient; the control-message thread
// writes the display switches (throttle, reload request, screenshot request and region, fill
// colour) and, under _pauseLock, _pauseFlag. The flags are atomic; the screenshot request and
// the fill colour are handed over under _displaySwitchLock, so the frame loop never reads a
// half-written region or colour.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "arDataClient.h"
#include "arDataTemplate.h"
#include "arDataType.h"
#include "arGUIInfo.h"
#include "arGUIRenderCallback.h"
#include "arGraphicsDatabase.h"
#include "arGraphicsWindow.h"
#include "arInputEventQueue.h"
#include "arKVHAppFramework.h"
#include "arMasterSlaveDataRouter.h"
#include "arMath.h"
#include "arSpeakerObject.h"
#include "arTemplateDictionary.h"
#include "arThread.h"
#include "arTime.h"

class arBarrierClient;
class arBarrierServer;
class arDataServer;
class arGraphicsWindow;
class arMasterSlaveFramework;
class arSoundClient;
class arStructuredData;
class arSyncDataClient;
class arViewport;

// One registered transfer field of the frame record.
struct arTransferFieldDescriptor {
  arDataType type;
  void* data;  // first element
  int size;    // element count
};

// Thrown by an application callback to stop the framework in order.
class arCallbackException {
 public:
  explicit arCallbackException(const std::string& msg = "") : message(msg) {}
  std::string message;
};

// The init callback of every graphics window: runs the framework's onWindowInit.
class arMasterSlaveWindowInitCallback : public arWindowInitCallback {
 public:
  explicit arMasterSlaveWindowInitCallback(arMasterSlaveFramework* framework = nullptr)
      : _framework(framework) {}
  ~arMasterSlaveWindowInitCallback() override = default;
  void operator()(arGraphicsWindow&) override;

 private:
  arMasterSlaveFramework* _framework;
};

// The viewport draw callback of every graphics window (onDraw) and the drawing callback of its
// native window (_drawWindow).
class arMasterSlaveRenderCallback : public arGUIRenderCallback {
 public:
  explicit arMasterSlaveRenderCallback(arMasterSlaveFramework* framework = nullptr)
      : _framework(framework) {}
  ~arMasterSlaveRenderCallback() override = default;
  void operator()(arGraphicsWindow& window, arViewport& viewport) override;
  void operator()(arGUIWindowInfo* windowInfo, arGraphicsWindow* graphicsWindow) override;
  void operator()(arGUIWindowInfo*) override {}

 private:
  arMasterSlaveFramework* _framework;
};

// The window-system functions the framework gives its window manager. Each finds the framework
// in the event's user data and does nothing for a null event or pointer.
void ar_masterSlaveFrameworkWindowEventFunction(arGUIWindowInfo* windowInfo);
void ar_masterSlaveFrameworkWindowInitGLFunction(arGUIWindowInfo* windowInfo);
void ar_masterSlaveFrameworkKeyboardFunction(arGUIKeyInfo* keyInfo);
void ar_masterSlaveFrameworkMouseFunction(arGUIMouseInfo* mouseInfo);
// Thread entries of the connection task and the control-message task; the argument is the
// framework.
void ar_masterSlaveFrameworkConnectionTask(void* framework);
void ar_masterSlaveFrameworkMessageTask(void* framework);
// The state server's disconnect function: logs the lost slave.
void ar_masterSlaveFrameworkSlaveGone(void* framework, arSocket* socket);

class arMasterSlaveFramework : public arKVHAppFramework {
 public:
  typedef bool (*StartCallback)(arMasterSlaveFramework&, arKVHClient&);
  typedef void (*FrameworkCallback)(arMasterSlaveFramework&);
  typedef void (*DrawCallback)(arMasterSlaveFramework&, arGraphicsWindow&, arViewport&);
  typedef void (*WindowInfoCallback)(arMasterSlaveFramework&, arGUIWindowInfo*);
  typedef void (*UserMessageCallback)(arMasterSlaveFramework&, int, const std::string&);
  typedef void (*OldUserMessageCallback)(arMasterSlaveFramework&, const std::string&);
  typedef void (*KeyboardCallback)(arMasterSlaveFramework&, unsigned char, int, int);
  typedef void (*GUIKeyboardCallback)(arMasterSlaveFramework&, arGUIKeyInfo*);
  typedef void (*MouseCallback)(arMasterSlaveFramework&, arGUIMouseInfo*);

  arMasterSlaveFramework();
  arMasterSlaveFramework(const arMasterSlaveFramework&) = delete;
  arMasterSlaveFramework& operator=(const arMasterSlaveFramework&) = delete;

  // Virtual operations of the base, in slot order.
  ~arMasterSlaveFramework() override;
  bool init(int& argc, char** argv) override;
  bool start() override;
  void stop(bool blockUntilDisplayExit) override;
  bool createWindows(bool useWindowing) override;
  void loopQuantum() override;
  void exitFunction() override;
  void setDataBundlePath(const std::string& bundlePathName,
                         const std::string& bundleSubDirectory) override;
  void loadNavMatrix() override;
  void setEventQueueCallback(arFrameworkEventQueueCallback callback) override;
  void onUserMessage(int messageID, const std::string& messageBody) override;
  void addDataBundlePathMap(const std::string& bundlePathName,
                            const std::string& bundlePath) override;

 protected:
  bool _loadParameters() override;

 public:
  // Virtual operations this class adds, in slot order.
  virtual void preDraw();
  virtual void postDraw();
  virtual bool onStart(arKVHClient& client);
  virtual void onWindowStartGL(arGUIWindowInfo* windowInfo);
  virtual void onPreExchange();
  virtual void onPostExchange();
  virtual void onWindowInit();
  virtual void onDraw(arGraphicsWindow& window, arViewport& viewport);
  virtual void onDisconnectDraw();
  virtual void onPlay();
  virtual void onWindowEvent(arGUIWindowInfo* windowInfo);
  virtual void onCleanup();
  virtual void onOverlay();
  virtual void onKey(unsigned char key, int x, int y);
  virtual void onKey(arGUIKeyInfo* keyInfo);
  virtual void onMouse(arGUIMouseInfo* mouseInfo);

  bool getMaster() const { return _master; }
  // Milliseconds since the first input poll (the master's clock on every host).
  double getTime() const { return _time; }
  // Milliseconds the last frame took.
  double getLastFrameTime() const { return _lastFrameTime; }
  bool getConnected() const { return _stateClientConnected; }

  // Start of services and windows: start() is start(true, true). With useEventLoop the frame
  // loop runs until stop and the process ends; without it start returns and the application
  // calls loopQuantum itself.
  bool start(bool useWindowing, bool useEventLoop);

  // Slave accounting.
  int getNumberSlavesExpected();
  int getNumberSlavesConnected() const;
  bool allSlavesReady();
  // Master: the application tells that this frame's record carries commands a user typed. A
  // slave that joins later gets the frames from its first one on, not those commands, and the
  // master says so when it joins.
  void commandsTyped();

  // Sends a "user" message to the master of the virtual computer.
  bool sendMasterMessage(const std::string& messageBody);

  // Transfer fields: register identically on every host before the start (in onStart or
  // earlier). The master writes its buffers up to onPreExchange, every host reads them from
  // onPostExchange on. An internal field's pointer holds until the next
  // setInternalTransferFieldSize (master) or received frame (slave).
  bool addTransferField(const std::string& fieldName, void* data, arDataType type,
                        unsigned int size);
  bool addInternalTransferField(const std::string& fieldName, arDataType type, unsigned int size);
  void* getTransferField(const std::string& fieldName, arDataType type, int& numElements);
  bool setInternalTransferFieldSize(const std::string& fieldName, arDataType type,
                                    unsigned int newSize);

  // The random numbers all hosts share: the same draws between two exchanges on every host.
  void setRandomSeed(long newSeed);
  // False when the last exchange found the hosts' generators apart (each cause logged once).
  bool randUniformFloat(float& value);
  void usePredeterminedHarmony();
  bool getHarmonyInUse() const { return _harmonyInUse; }
  int getHarmonyReady() const { return _harmonyReady; }

  // The frame loop's pieces.
  void draw(int windowID = -1);
  void swap(int windowID = -1);
  void setPlayTransform();
  void drawGraphicsDatabase();
  arGraphicsDatabase* getDatabase() { return &_graphicsDatabase; }
  arGUIWindowManager* getWindowManager() { return _windowManager; }
  arGUIXMLParser* getDisplayParser() { return _displayParser; }
  arMasterSlaveDataRouter* getDataRouter() { return &_dataRouter; }
  // Ready after the start on connected hosts; NULL before and in standalone mode.
  arStructuredData* getTransferData() { return _transferData; }
  arDataTemplate* getTransferTemplate() { return &_transferTemplate; }

  // Display switches, set by control messages (any thread) and read by the frame loop.
  // A null region keeps the last one (initially 0, 0, 640, 480).
  void requestScreenshot(const int* region = nullptr);
  // Fills every window with the colour instead of drawing while its first component is not -1.
  void setNoDrawFillColor(const arVector3& color);
  arVector3 getNoDrawFillColor() const;
  void setFramerateThrottle(bool on) { _framerateThrottle = on; }
  void requestReload() { _requestReload = true; }

  // Callback setters; each may be called at any time, a null argument removes the callback.
  void setStartCallback(StartCallback callback);
  void setPreExchangeCallback(FrameworkCallback callback);
  void setPostExchangeCallback(FrameworkCallback callback);
  void setWindowCallback(FrameworkCallback callback);
  void setWindowEventCallback(WindowInfoCallback callback);
  void setWindowStartGLCallback(WindowInfoCallback callback);
  void setDrawCallback(DrawCallback callback);
  void setDrawCallback(FrameworkCallback callback);
  void setDisconnectDrawCallback(FrameworkCallback callback);
  void setPlayCallback(FrameworkCallback callback);
  void setExitCallback(FrameworkCallback callback);
  void setUserMessageCallback(UserMessageCallback callback);
  void setUserMessageCallback(OldUserMessageCallback callback);
  void setOverlayCallback(FrameworkCallback callback);
  void setKeyboardCallback(KeyboardCallback callback);
  void setKeyboardCallback(GUIKeyboardCallback callback);
  void setMouseCallback(MouseCallback callback);

  // Reached from the window-system functions and the render callback.
  void _keyboardFunction(arGUIKeyInfo* keyInfo);
  void _mouseFunction(arGUIMouseInfo* mouseInfo);
  void _drawWindow(arGUIWindowInfo* windowInfo, arGraphicsWindow* graphicsWindow);
  // Logs the failing callback's name and message, then stop(false).
  void _stop(const char* name, const arCallbackException& exception);

  // The tasks of the connection and control-message threads.
  void _connectionTask();
  void _messageTask();
  void _slaveGone(arSocket* socket);
  // One control message: changes the framework and hands each response text to `respond` (the
  // message task sends it to the sender). "quit" ends the process.
  void _handleControlMessage(int messageID, const std::string& type, const std::string& body,
                             const std::function<void(const std::string&)>& respond);
  // Whether the connection task has ended (it is not joined: a task blocked in accept or in the
  // service lookup ends with the process).
  bool connectionTaskEnded() const { return _connectionTaskEnded; }

  // Values the message task shares with the frame loop, under _displaySwitchLock. The data path
  // is "NULL" when no data directory is configured; _loadParameters sets it with _setDataPath.
  std::string _getDataPath() const;
  void _setDataPath(const std::string& path);
  void _getScreenshotRegion(int region[4]) const;
  // The first window's size at its last draw (what a screenshot region is cut to); false before
  // it has drawn.
  bool _getScreenshotWindowSize(int& width, int& height) const;

 protected:
  // Initialisation and master election.
  void _setMaster(bool master) { _master = master; }
  bool _determineMaster();
  bool _initMasterObjects();
  bool _initSlaveObjects();
  bool _initStandaloneObjects();

  // Start of the role's objects.
  bool _startObjects();
  bool _startMasterObjects();
  // The state server on the brokered port (ten tries, asking for a new port after each failure),
  // its port confirmed: from then on slaves find the state service.
  bool _startStateServer();
  bool _startSlaveObjects();
  bool _startStandaloneObjects();
  bool _startInput();
  // Logs the text, reports a failed start to the launcher; always false.
  bool _startrespond(const std::string& text);

  // Control messages and user messages.
  void _processUserMessages();

  // The exchange of one frame.
  bool _addTransferField(const std::string& fieldName, void* data, arDataType type, int size,
                         std::map<std::string, arTransferFieldDescriptor>& fields);
  bool _sendData();
  bool _getData();
  void _packInputData();
  void _unpackInputData();

  // The frame loop.
  void _pollInputData();
  bool _sync();
  void _handleScreenshot(bool stereo);
  void _connectionTaskMaster();
  void _connectionTaskSlave();
  // Master: the slaves' bookkeeping for the log. A slave is noted when its state connection is
  // accepted and reported when the barrier activates it; _slaveGone reports a lost one.
  void _noteSlave(arSocket* socket, int number);
  std::string _computerAt(const std::string& address);
  void _reportJoinedSlaves(long frame);
  // Fills the current viewport with one colour: the picture of a window that draws nothing.
  void _fillWindow(const arVector3& color);
  // Takes a pending screenshot request: true and the region when there was one.
  bool _takeScreenshotRequest(int& startX, int& startY, int& width, int& height);

  // Role objects.
  arBarrierServer* _barrierServer;
  arDataServer* _stateServer;
  arBarrierClient* _barrierClient;
  arDataClient _stateClient;
  arGraphicsDatabase _graphicsDatabase;
  arSoundClient* _soundClient;
  // Standalone: _soundClient's own sync client (not owned here), which takes the sound server's
  // frame records in memory; whether the sound server (and with it the hand-over) runs.
  arSyncDataClient* _soundClientSync = nullptr;
  bool _soundServerStarted = false;
  arThread _connectionThread;
  arSpeakerObject _speakerObject;
  int _soundNavMatrixID;
  std::string _serviceName;
  std::string _serviceNameBarrier;
  std::string _networks;
  arSignalObject _barrierSignal;
  bool _master;
  std::atomic<bool> _stateClientConnected;
  bool _inputActive;
  bool _soundActive;
  // Slave: the receive buffer of the frame record; its capacity in bytes.
  char* _inBuffer;
  int _inBufferSize;
  // Master: state server connections at the last send; -1 without a state server.
  int _numSlavesConnected;
  int _numSlavesExpected = -2;  // -2: not asked yet (-1 is an answer: no virtual computer)
  // Master: per state connection ID, the slave's number (as "master got slave #N" gave it), its
  // computer (or address) and whether it gets frame records yet. Written by the connection task
  // and by whichever thread drops a connection, under _slavesLock.
  struct arSlaveRecord {
    int number;
    std::string computer;
    bool joined;
  };
  std::map<int, arSlaveRecord> _slaves;
  std::mutex _slavesLock;
  // Master (main thread): the frame being sent, and the first frame whose record carried typed
  // commands (-1: none yet).
  long _frameNumber = 0;
  long _firstCommandFrame = -1;
  // Slave (main thread): the pause between the frames drawn while no master is connected.
  arSleepBackoff _waitingPause{10, 1000.f / 30.f, 1.2f};
  bool _harmonyInUse;
  int _harmonyReady;
  std::string _texturePath;
  char _textPath[256];
  std::atomic<bool> _connectionThreadRunning;
  std::atomic<bool> _connectionTaskEnded{false};
  bool _useWindowing;
  int _masterPort[1];

  // The frame record.
  arTemplateDictionary _transferLanguage;
  arDataTemplate _transferTemplate;
  arStructuredData* _transferData;
  // Keyed "USER_" + name.
  std::map<std::string, arTransferFieldDescriptor> _transferFieldData;
  std::map<std::string, arTransferFieldDescriptor> _internalTransferFieldData;
  arMasterSlaveDataRouter _dataRouter;

  // Application callbacks.
  StartCallback _startCallback;
  FrameworkCallback _preExchangeCallback;
  FrameworkCallback _postExchangeCallback;
  FrameworkCallback _windowCallback;
  DrawCallback _drawCallback;
  FrameworkCallback _oldDrawCallback;
  FrameworkCallback _disconnectDrawCallback;
  FrameworkCallback _playCallback;
  WindowInfoCallback _windowEventCallback;
  WindowInfoCallback _windowStartGLCallback;
  FrameworkCallback _exitCallback;
  UserMessageCallback _userMessageCallback;
  OldUserMessageCallback _oldUserMessageCallback;
  FrameworkCallback _overlayCallback;
  KeyboardCallback _keyboardCallback;
  GUIKeyboardCallback _arGUIKeyboardCallback;
  MouseCallback _mouseCallback;

  // The current frame.
  arInputEventQueue _inputEventQueue;
  ar_timeval _startTime;
  double _time;             // ms since _startTime
  double _lastFrameTime;    // ms, never below 0.005
  double _lastComputeTime;  // us in the last preDraw
  double _lastSyncTime;     // us in the last postDraw wait
  bool _firstTimePoll;

  // Shared random numbers. Seeds are 32-bit on every host: a seed is reduced modulo the
  // generator's modulus before it is packed.
  int _randSeedSet;
  ARlong _randomSeed;
  ARlong _newSeed;
  ARlong _numRandCalls;
  float _lastRandVal;
  int _randSynchError;  // bit 0 call counts, bit 1 seeds, bit 2 values
  int _firstTransfer;

  // Display switches.
  std::atomic<bool> _framerateThrottle;
  bool _screenshotFlag;  // with the region: under _displaySwitchLock
  int _screenshotStartX;
  int _screenshotStartY;
  int _screenshotWidth;
  int _screenshotHeight;
  int _screenshotWindowWidth = -1;  // under _displaySwitchLock
  int _screenshotWindowHeight = -1;
  std::atomic<int> _whichScreenshot;
  bool _pauseFlag;  // under _pauseLock
  arLock _pauseLock;
  arConditionVar _pauseVar;
  arVector3 _noDrawFillColor;  // under _displaySwitchLock
  std::atomic<bool> _requestReload;
  mutable std::mutex _displaySwitchLock;
};
