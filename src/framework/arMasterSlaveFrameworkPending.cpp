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
void notConnected() {
  ar_log_error() << "connected start-up is not in this build.\n";
}
}  // namespace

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
void arMasterSlaveFramework::_connectionTask() {
  notYet("_connectionTask()");
}
void arMasterSlaveFramework::_messageTask() {
  notYet("_messageTask()");
}
bool arMasterSlaveFramework::_determineMaster() {
  notConnected();
  return false;
}
bool arMasterSlaveFramework::_initMasterObjects() {
  notConnected();
  return false;
}
bool arMasterSlaveFramework::_initSlaveObjects() {
  notConnected();
  return false;
}
bool arMasterSlaveFramework::_startObjects() {
  notConnected();
  return false;
}
bool arMasterSlaveFramework::_startMasterObjects() {
  notConnected();
  return false;
}
bool arMasterSlaveFramework::_startSlaveObjects() {
  notConnected();
  return false;
}

void ar_masterSlaveFrameworkConnectionTask(void* framework) {
  if (framework) static_cast<arMasterSlaveFramework*>(framework)->_connectionTask();
}
void ar_masterSlaveFrameworkMessageTask(void* framework) {
  if (framework) static_cast<arMasterSlaveFramework*>(framework)->_messageTask();
}
