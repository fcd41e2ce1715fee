// Virtual computers, unique service names, and cluster-wide locks.
#include <iostream>

#include "arKVHClient.h"
#include "arLogStream.h"

// Without a virtual computer the name is service/user: "sound" for user "u1" becomes "sound/u1".
// Otherwise the order flips to location/service, so a location of "lab" gives "lab/sound"; when
// the location is "NULL", the virtual computer's own name takes its place.
std::string arKVHClient::createComplexServiceName(const std::string& service) {
  if (_virtualComputer == "NULL") return service + "/" + _userName;
  const std::string location = getAttribute(_virtualComputer, "KVH_CONF", "location", "");
  return (location == "NULL" ? _virtualComputer : location) + "/" + service;
}

std::string arKVHClient::getTrigger(const std::string& virtualComputer) {
  // The comparison is exact, so a value such as "1" or "TRUE" counts as not virtual and gives
  // "NULL".
  if (getAttribute(virtualComputer, "KVH_CONF", "virtual", "") != "true") return "NULL";
  return getAttribute(virtualComputer, "KVH_TRIGGER", "map", "");
}

std::string arKVHClient::getVirtualComputers() {
  std::string text = getAllAttributes("KVH_CONF/virtual");
  // The first line of the listing is dropped and not read as an entry. Text without a newline,
  // such as the "NULL" of an unconnected client, passes both this step and the loop and ends as an
  // empty result.
  const size_t firstLine = text.find('\n');
  if (firstLine != std::string::npos) text.erase(0, firstLine + 1);
  std::string result;
  for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
    // A line that starts with "vc1/" adds "vc1 " to the result; the space after the last name is
    // popped below.
    result += text.substr(0, text.find('/')) + " ";
  }
  if (!result.empty()) result.pop_back();
  return result;
}

namespace {

// A lock_request or lock_release; the tag, or -1 when it could not be sent.
int sendLockRecord(arKVHClient& c, int templateID, int nameField, const std::string& name) {
  const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
  arStructuredData* r = p->getStorage(templateID);
  const int tag = c._fillMatchField(r);
  // A name that could not be stored stops the send. The record is recycled on both outcomes, which
  // is why the tag was copied out first.
  const bool ok = r->dataInString(nameField, name) && c._sendData(r);
  p->recycle(r);
  return ok ? tag : -1;
}

}  // namespace

bool arKVHClient::getLock(const std::string& name, int& owner) {
  if (!_connected) {
    ar_log_debug() << "arKVHClient::getLock(): not connected.\n";
    return false;
  }
  const int tag = sendLockRecord(*this, _l.AR_LOCK_REQUEST, _l.AR_LOCK_REQUEST_NAME, name);
  if (tag < 0) {
    ar_log_error() << "failed to request lock.\n";
    return false;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_LOCK_RESPONSE);
  if (!reply) {
    ar_log_error() << "no response to lock request.\n";
    return false;
  }
  // The owner is read before the status, so a refused request reports one too; -1 means the reply
  // held none. On the earlier returns the caller's variable stays untouched.
  if (!reply->dataOut(_l.AR_LOCK_RESPONSE_OWNER, &owner, AR_INT, 1)) owner = -1;
  const bool ok = reply->getDataString(_l.AR_LOCK_RESPONSE_STATUS) == "KVH_SUCCESS";
  dataParser()->recycle(reply);
  return ok;
}

bool arKVHClient::releaseLock(const std::string& name) {
  if (!_connected) return false;
  const int tag = sendLockRecord(*this, _l.AR_LOCK_RELEASE, _l.AR_LOCK_RELEASE_NAME, name);
  if (tag < 0) {
    ar_log_error() << "failed to request lock.\n";
    return false;
  }
  // A release is answered with the same record type as a request, so the tag is what ties this
  // reply to its call.
  arStructuredData* reply = _getTaggedData(tag, _l.AR_LOCK_RESPONSE);
  if (!reply) {
    ar_log_error() << "no response to lock request.\n";
    return false;
  }
  const bool ok = reply->getDataString(_l.AR_LOCK_RESPONSE_STATUS) == "KVH_SUCCESS";
  dataParser()->recycle(reply);
  return ok;
}

void arKVHClient::printLocks() {
  if (!_connected) return;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_LOCK_LISTING);
  const int tag = _fillMatchField(r);
  const bool sent = _sendData(r);
  p->recycle(r);
  if (!sent) {
    ar_log_error() << "warning: failed to request list of locks.\n";
    return;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_LOCK_LISTING);
  if (!reply) {
    ar_log_error() << "got no list of locks.\n";
    return;
  }
  const arSemicolonString locks(reply->getDataString(_l.AR_LOCK_LISTING_LOCKS));
  const int n = reply->getDataDimension(_l.AR_LOCK_LISTING_COMPONENTS);
  const int* owners =
      static_cast<const int*>(reply->getConstDataPtr(_l.AR_LOCK_LISTING_COMPONENTS, AR_INT));
  // Names and owners are parallel lists: "a;b" with 3 and 7 prints "a;3" and "b;7". The owners
  // pointer leads into the reply, so the reply may be recycled only after this loop.
  for (int i = 0; i < n && owners; ++i) std::cout << locks[i] << ";" << owners[i] << "\n";
  p->recycle(reply);
}

// Returns as soon as the request is sent. The tag is the handle to pass to
// getLockReleaseNotification, and the caller must remember which lock it belongs to.
int arKVHClient::requestLockReleaseNotification(const std::string& name) {
  if (!_connected) return -1;
  const int tag =
      sendLockRecord(*this, _l.AR_LOCK_NOTIFICATION, _l.AR_LOCK_NOTIFICATION_NAME, name);
  if (tag < 0) ar_log_error() << "failed to request lock release notification.\n";
  return tag;
}

int arKVHClient::getLockReleaseNotification(std::list<int> tags, int timeout) {
  if (!_connected) return -1;
  arStructuredData* r = nullptr;
  const int tag = _getTaggedData(r, tags, _l.AR_LOCK_NOTIFICATION, timeout);
  if (!r) {
    ar_log_error() << "failed to get lock release notification.\n";
    return -1;
  }
  dataParser()->recycle(r);
  return tag;
}
