// Stand-ins for the start-up, frame loop, parameters, connection and stop operations that are
// still being written: each logs that it is not available and reports failure, so that the
// framework links and its other parts can run. Each goes as its real body arrives.
#include "arGUIWindowManager.h"
#include "arGUIXMLParser.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arStringUtilities.h"

namespace {
void notYet(const char* what) {
  ar_log_remark() << "arMasterSlaveFramework: " << what << " not available yet.\n";
}
}  // namespace

arMasterSlaveFramework::~arMasterSlaveFramework() {
  for (auto& f : _internalTransferFieldData) ar_deallocateBuffer(f.second.data);
  _internalTransferFieldData.clear();
  if (!_master) delete _inputState;
  _inputState = nullptr;
  delete _windowManager;
  _windowManager = nullptr;
  delete _displayParser;
  _displayParser = nullptr;
}

bool arMasterSlaveFramework::init(int&, char**) {
  notYet("init()");
  return false;
}
bool arMasterSlaveFramework::start() {
  return start(true, true);
}
bool arMasterSlaveFramework::start(bool, bool) {
  notYet("start()");
  return false;
}
void arMasterSlaveFramework::stop(bool blockUntilDisplayExit) {
  _stopWaitsForDisplay = blockUntilDisplayExit;
  _stopRequested = true;
}
bool arMasterSlaveFramework::createWindows(bool) {
  notYet("createWindows()");
  return false;
}
void arMasterSlaveFramework::loopQuantum() {
  notYet("loopQuantum()");
}
void arMasterSlaveFramework::exitFunction() {
  notYet("exitFunction()");
}
void arMasterSlaveFramework::setDataBundlePath(const std::string&, const std::string&) {
  notYet("setDataBundlePath()");
}
void arMasterSlaveFramework::loadNavMatrix() {
  notYet("loadNavMatrix()");
}
void arMasterSlaveFramework::addDataBundlePathMap(const std::string&, const std::string&) {
  notYet("addDataBundlePathMap()");
}
bool arMasterSlaveFramework::_loadParameters() {
  notYet("_loadParameters()");
  return false;
}
void arMasterSlaveFramework::preDraw() {
  notYet("preDraw()");
}
void arMasterSlaveFramework::postDraw() {
  notYet("postDraw()");
}
int arMasterSlaveFramework::getNumberSlavesExpected() {
  notYet("getNumberSlavesExpected()");
  return 0;
}
int arMasterSlaveFramework::getNumberSlavesConnected() const {
  notYet("getNumberSlavesConnected()");
  return -1;
}
bool arMasterSlaveFramework::allSlavesReady() {
  notYet("allSlavesReady()");
  return false;
}
bool arMasterSlaveFramework::sendMasterMessage(const std::string&) {
  notYet("sendMasterMessage()");
  return false;
}
void arMasterSlaveFramework::draw(int) {
  notYet("draw()");
}
void arMasterSlaveFramework::swap(int) {
  notYet("swap()");
}
void arMasterSlaveFramework::setPlayTransform() {
  notYet("setPlayTransform()");
}
void arMasterSlaveFramework::drawGraphicsDatabase() {
  notYet("drawGraphicsDatabase()");
}
void arMasterSlaveFramework::_drawWindow(arGUIWindowInfo*, arGraphicsWindow*) {
  notYet("_drawWindow()");
}
void arMasterSlaveFramework::_connectionTask() {
  notYet("_connectionTask()");
}
void arMasterSlaveFramework::_messageTask() {
  notYet("_messageTask()");
}
bool arMasterSlaveFramework::_determineMaster() {
  notYet("_determineMaster()");
  return false;
}
bool arMasterSlaveFramework::_initMasterObjects() {
  notYet("_initMasterObjects()");
  return false;
}
bool arMasterSlaveFramework::_initSlaveObjects() {
  notYet("_initSlaveObjects()");
  return false;
}
bool arMasterSlaveFramework::_initStandaloneObjects() {
  notYet("_initStandaloneObjects()");
  return false;
}
bool arMasterSlaveFramework::_startObjects() {
  notYet("_startObjects()");
  return false;
}
bool arMasterSlaveFramework::_startMasterObjects() {
  notYet("_startMasterObjects()");
  return false;
}
bool arMasterSlaveFramework::_startSlaveObjects() {
  notYet("_startSlaveObjects()");
  return false;
}
bool arMasterSlaveFramework::_startStandaloneObjects() {
  notYet("_startStandaloneObjects()");
  return false;
}
bool arMasterSlaveFramework::_startInput() {
  notYet("_startInput()");
  return false;
}
bool arMasterSlaveFramework::_startrespond(const std::string&) {
  notYet("_startrespond()");
  return false;
}
void arMasterSlaveFramework::_processUserMessages() {
  notYet("_processUserMessages()");
}
void arMasterSlaveFramework::_pollInputData() {
  notYet("_pollInputData()");
}
bool arMasterSlaveFramework::_sync() {
  notYet("_sync()");
  return false;
}
void arMasterSlaveFramework::_handleScreenshot(bool) {
  notYet("_handleScreenshot()");
}

void ar_masterSlaveFrameworkConnectionTask(void* framework) {
  if (framework) static_cast<arMasterSlaveFramework*>(framework)->_connectionTask();
}
void ar_masterSlaveFrameworkMessageTask(void* framework) {
  if (framework) static_cast<arMasterSlaveFramework*>(framework)->_messageTask();
}
