// The control messages of a connected process: the message task that receives them from the
// cluster server, the table that handles each type and words its response, and
// sendMasterMessage.
//
// Threads: the task runs on _messageThread beside the frame loop. What it changes for the frame
// loop is atomic (flags) or handed over under _displaySwitchLock (screenshot request and region,
// fill colour, data path) or _pauseLock (_pauseFlag); user messages go through the base's
// queue under _userMessageLock. "key" calls onKey on this thread.
#include "arFrameworkInternal.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arScreenshot.h"
#include "arStringUtilities.h"

namespace {

// Largest screenshot side accepted from a message, as the screenshot reader allows.
const int kMaxScreenshotSide = 16384;

}  // namespace

void arMasterSlaveFramework::_messageTask() {
  while (!_stopRequested) {
    std::string type, body;
    const int id = _clusterClient.receiveMessage(nullptr, &type, &body, nullptr);
    if (id == 0) {
      // The cluster server is gone: the same end as "quit", without a response, and a failure.
      stop(true);
      ar_frameworkExit(1);
    }
    _handleControlMessage(id, type, body, [this, id](const std::string& text) {
      _clusterClient.messageResponse(id, text, false);
    });
  }
}

void arMasterSlaveFramework::_handleControlMessage(
    int messageID, const std::string& type, const std::string& body,
    const std::function<void(const std::string&)>& respond) {
  typedef std::function<void(const std::string&)> Respond;
  typedef void (*Handler)(arMasterSlaveFramework & f, int id, const std::string& body,
                          const Respond& respond);
  struct Row {
    const char* type;
    Handler handle;
  };
  // Compared exactly, in this order; the first match handles the message.
  static const Row rows[] = {
      {"quit",
       [](arMasterSlaveFramework& f, int, const std::string&, const Respond& respond) {
         respond(f._label + " quitting");
         f.stop(true);
         ar_frameworkExit(0);
       }},
      {"log",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         if (ar_setLogLevel(b, true))
           respond(f._label + " set loglevel to " + b);
         else
           respond("ERROR: " + f._label + " ignoring unrecognized loglevel '" + b + "'.");
       }},
      {"performance",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         f._showPerformance = b == "on";
         respond(f._label + (f._showPerformance ? " showing" : " hiding") + " performance graph");
       }},
      {"reload",
       [](arMasterSlaveFramework& f, int, const std::string&, const Respond& respond) {
         f._requestReload = true;
         respond(f._label + " reloading rendering parameters.");
       }},
      {"display_name",
       [](arMasterSlaveFramework& f, int, const std::string&, const Respond& respond) {
         respond(f._clusterClient.getMode("graphics"));
       }},
      {"user", [](arMasterSlaveFramework& f, int id, const std::string& b,
                  const Respond&) { f._appendUserMessage(id, b); }},
      {"color",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond&) {
         if (b == "NULL" || b == "off") {
           f.setNoDrawFillColor(arVector3(-1, -1, -1));
           return;
         }
         // Components the body leaves out keep their value.
         arVector3 c = f.getNoDrawFillColor();
         (void)ar_parseFloatString(b, c.v, 3);
         f.setNoDrawFillColor(c);
       }},
      {"screenshot",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         const std::string dataPath = f._getDataPath();
         if (dataPath == "NULL" || dataPath.empty()) {
           ar_log_error() << "screenshot failed: no KVH_DATA/path.\n";
           respond("ERROR: " + f._label + " screenshot failed: undefined KVH_DATA/path.");
           return;
         }
         if (b == "NULL") {
           f.requestScreenshot(nullptr);
         } else {
           // Values the body leaves out keep the previous region.
           int region[4];
           f._getScreenshotRegion(region);
           (void)ar_parseIntString(b, region, 4);
           // Pixels outside the window are none of its picture: a region that holds none of
           // the window's own is refused here, any other is cut to the window when taken.
           int windowWidth = 0, windowHeight = 0;
           int inside[4] = {region[0], region[1], region[2], region[3]};
           const bool outside = f._getScreenshotWindowSize(windowWidth, windowHeight) &&
                                !ar_clipScreenshotRegion(inside[0], inside[1], inside[2], inside[3],
                                                         windowWidth, windowHeight);
           if (region[0] < 0 || region[1] < 0 || region[2] < 1 || region[3] < 1 ||
               region[2] > kMaxScreenshotSide || region[3] > kMaxScreenshotSide || outside) {
             ar_log_error() << "ignoring screenshot region '" << b << "'.\n";
             respond("ERROR: " + f._label + " ignoring screenshot region '" + b + "'.");
             return;
           }
           f.requestScreenshot(region);
         }
         respond(f._label + " took screenshot.");
       }},
      {"demo",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         f.setFixedHeadMode(b == "on");
         respond(f._label + (b == "on" ? " enabled" : " disabled") + " fixed-head mode.");
       }},
      {"fixedhead",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         f.setFixedHeadMode(b == "on");
         respond(f._label + (b == "on" ? " enabled" : " disabled") + " fixed-head mode.");
       }},
      {"key",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond&) {
         for (char c : b) f.onKey(static_cast<unsigned char>(c), 0, 0);
       }},
      {"delay",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         f._framerateThrottle = b == "on";
         respond(f._label + (b == "on" ? " enabled" : " disabled") + " frame-rate throttle.");
       }},
      {"pause",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         if (b == "on") {
           respond(f._label + " pausing.");
           arGuard g(f._pauseLock, "arMasterSlaveFramework::_messageTask pause on");
           if (!f._stopRequested) f._pauseFlag = true;
         } else if (b == "off") {
           respond(f._label + " unpausing.");
           arGuard g(f._pauseLock, "arMasterSlaveFramework::_messageTask pause off");
           f._pauseFlag = false;
           f._pauseVar.signal();
         } else {
           ar_log_error() << " ignoring unexpected pause arg '" << b << "'.\n";
           respond("ERROR: " + f._label + " ignoring unexpected pause arg '" + b + "'.");
         }
       }},
      {"use_nav_input_matrix",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         if (b == "on" || b == "off") {
           f._useNavInputMatrix = b == "on";
           respond(f._label + (b == "on" ? " enabling navigation from input matrix"
                                         : " disabling navigation from input matrix."));
         } else {
           ar_log_error() << " ignoring unexpected use_nav_input_matrix arg '" << b << "'.\n";
           respond("ERROR: " + f._label + " ignoring unexpected use_nav_input_matrix arg '" + b +
                   "'.");
         }
       }},
      {"unit_convert_nav_input_matrix",
       [](arMasterSlaveFramework& f, int, const std::string& b, const Respond& respond) {
         if (b == "on" || b == "off") {
           f._unitConvertNavInputMatrix = b == "on";
           respond(f._label + (b == "on" ? " enabling" : " disabling") +
                   " unit-conversion of navigation input matrix");
         } else {
           ar_log_error() << " ignoring unexpected unit_convert_nav_input_matrix arg '" << b
                          << "'.\n";
           respond("ERROR: " + f._label +
                   " ignoring unexpected unit_convert_nav_input_matrix arg '" + b + "'.");
         }
       }},
  };
  for (const Row& r : rows) {
    if (type == r.type) {
      r.handle(*this, messageID, body, respond);
      return;
    }
  }
  respond("ERROR: " + _label + ": unknown message type '" + type + "'");
}

bool arMasterSlaveFramework::sendMasterMessage(const std::string& messageBody) {
  const std::string lockName = _launcher.getMasterName();
  int owner = -1;
  if (_clusterClient.getLock(lockName, owner)) {
    _clusterClient.releaseLock(lockName);
    ar_log_error() << "sendMasterMessage() got no master process ID.\n";
    return false;
  }
  if (_clusterClient.sendMessage("user", messageBody, owner, false) == -1) {
    ar_log_error() << "sendMasterMessage() failed to send message.\n";
    return false;
  }
  return true;
}

// [SECTION] Values the message task shares with the frame loop

void arMasterSlaveFramework::_getScreenshotRegion(int region[4]) const {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  region[0] = _screenshotStartX;
  region[1] = _screenshotStartY;
  region[2] = _screenshotWidth;
  region[3] = _screenshotHeight;
}

bool arMasterSlaveFramework::_getScreenshotWindowSize(int& width, int& height) const {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  width = _screenshotWindowWidth;
  height = _screenshotWindowHeight;
  return width > 0 && height > 0;
}

std::string arMasterSlaveFramework::_getDataPath() const {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  return _dataPath;
}

void arMasterSlaveFramework::_setDataPath(const std::string& path) {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  _dataPath = path;
}
