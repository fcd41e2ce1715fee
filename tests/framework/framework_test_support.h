// A framework with its pure operations stubbed, exposing the base's protected parts to tests and
// recording the data-bundle choices it is asked to make.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "arKVHAppFramework.h"

// The life cycle is reduced to the base's checks and flags: no window opens, no loop runs, and a
// test sets or reads the protected state directly through the using declarations.
class TestFramework : public arKVHAppFramework {
 public:
  bool init(int&, char** argv) override {
    // The base's check decides first, and a refusal leaves _initCalled untouched. A null argv
    // counts as an empty program name.
    if (!_okToInit(argv ? argv[0] : "")) return false;
    _initCalled = true;
    return true;
  }
  bool start() override {
    // Same pattern as init: _startCalled is set only once the base agrees, so a test can tell a
    // refused start from an accepted one.
    if (!_okToStart()) return false;
    _startCalled = true;
    return true;
  }
  void stop(bool block) override {
    // The choice is stored before the request, so it is already in place when _stopRequested turns
    // true. Nothing waits here and _stopDone is not set; a test that needs it sets it itself.
    _stopWaitsForDisplay = block;
    _stopRequested = true;
  }
  // Reports success without creating anything, so code that depends on windows can go on.
  bool createWindows(bool) override { return true; }
  void loopQuantum() override {}
  void exitFunction() override {}
  void setDataBundlePath(const std::string& name, const std::string& subDirectory) override {
    // Calls are kept in order with duplicates, so a test can check how often and in what sequence
    // paths were chosen. No base state changes, _dataBundlePathSet included.
    bundlePaths.emplace_back(name, subDirectory);
  }

  // init and start on a made-up program name.
  bool initAs(const char* name) {
    // Built like main's argv, with a closing null. The const_cast only satisfies the char**
    // signature, and init here just reads the name. argc is a variable because init takes it by
    // reference.
    char* argv[] = {const_cast<char*>(name), nullptr};
    int argc = 1;
    return init(argc, argv);
  }

  // Pairs of bundle name and subdirectory, filled by setDataBundlePath and never cleared here.
  std::vector<std::pair<std::string, std::string>> bundlePaths;

  using arKVHAppFramework::_activeSimulator;
  using arKVHAppFramework::_appendUserMessage;
  using arKVHAppFramework::_callbackFilter;
  using arKVHAppFramework::_checkInput;
  using arKVHAppFramework::_clusterClient;
  using arKVHAppFramework::_dataBundlePathSet;
  using arKVHAppFramework::_dataPath;
  using arKVHAppFramework::_defaultEventFilter;
  using arKVHAppFramework::_displayParser;
  using arKVHAppFramework::_displayRunning;
  using arKVHAppFramework::_eventQueueCallback;
  using arKVHAppFramework::_factorySimulator;
  using arKVHAppFramework::_framerateGraph;
  using arKVHAppFramework::_handleStandaloneInput;
  using arKVHAppFramework::_head;
  using arKVHAppFramework::_initCalled;
  using arKVHAppFramework::_inputFactory;
  using arKVHAppFramework::_inputNode;
  using arKVHAppFramework::_inputState;
  using arKVHAppFramework::_installedEventFilter;
  using arKVHAppFramework::_installFilters;
  using arKVHAppFramework::_label;
  using arKVHAppFramework::_launcher;
  using arKVHAppFramework::_loadInputDrivers;
  using arKVHAppFramework::_navInputMatrixIndex;
  using arKVHAppFramework::_okToInit;
  using arKVHAppFramework::_okToStart;
  using arKVHAppFramework::_ownedNavParams;
  using arKVHAppFramework::_showPerformance;
  using arKVHAppFramework::_showSimulator;
  using arKVHAppFramework::_simulator;
  using arKVHAppFramework::_soundServer;
  using arKVHAppFramework::_speechNodeID;
  using arKVHAppFramework::_standalone;
  using arKVHAppFramework::_standaloneInputConfig;
  using arKVHAppFramework::_startCalled;
  using arKVHAppFramework::_stopDone;
  using arKVHAppFramework::_stopRequested;
  using arKVHAppFramework::_stopWaitsForDisplay;
  using arKVHAppFramework::_triggerMode;
  using arKVHAppFramework::_unitConvertNavInputMatrix;
  using arKVHAppFramework::_useNavInputMatrix;
  using arKVHAppFramework::_userMessageLock;
  using arKVHAppFramework::_userMessageQueue;
  using arKVHAppFramework::_windowManager;

 protected:
  // Succeeds without reading any parameters, so members keep the values a test gave them.
  bool _loadParameters() override { return true; }
};
