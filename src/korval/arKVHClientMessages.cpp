// Messages between components through the central server, their partial and final responses,
// the trade of a message's ownership, and process control built on them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arTime.h"

namespace {

// A message_admin request with a fresh tag; the tag, or -1 when it could not be sent.
int sendAdmin(arKVHClient& c, int id, const char* status, const char* type,
              const std::string& body) {
  arKorvalOSLanguage& l = c.language();
  const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
  arStructuredData* r = p->getStorage(l.AR_MESSAGE_ADMIN);
  const int tag = c._fillMatchField(r);
  // The chain stops at the first field that fails, so a half-filled record is not sent. Callers
  // with no message to name pass 0 as the ID, and the ownership calls pass "NULL" as the status
  // and put their key in the body.
  const bool ok = r->dataIn(l.AR_MESSAGE_ADMIN_ID, &id, AR_INT, 1) &&
                  r->dataInString(l.AR_MESSAGE_ADMIN_STATUS, status) &&
                  r->dataInString(l.AR_MESSAGE_ADMIN_TYPE, type) &&
                  r->dataInString(l.AR_MESSAGE_ADMIN_BODY, body) && c._sendData(r);
  p->recycle(r);
  return ok ? tag : -1;
}

}  // namespace

// Sends the message, then waits for the ack that carries the same tag. The return value is that
// tag, not the message's ID, and -1 stands for every failure. Success means the message was
// accepted; a response is a separate record, which getMessageResponse collects by its handle.
int arKVHClient::sendMessage(const std::string& type, const std::string& body,
                             const std::string& context, int destination, bool responseExpected) {
  if (!_connected) return -1;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_MESSAGE);
  const int tag = _fillMatchField(r);
  // The record field is an AR_INT read through a pointer, so the bool needs an int of its own.
  const int response = responseExpected ? 1 : 0;
  const bool ok = r->dataIn(_l.AR_MESSAGE_RESPONSE, &response, AR_INT, 1) &&
                  r->dataInString(_l.AR_MESSAGE_TYPE, type) &&
                  r->dataInString(_l.AR_MESSAGE_BODY, body) &&
                  r->dataIn(_l.AR_MESSAGE_DESTINATION, &destination, AR_INT, 1) &&
                  r->dataInString(_l.AR_KORVAL_USER, _userName) &&
                  r->dataInString(_l.AR_KORVAL_CONTEXT, context) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to send message.\n";
    return -1;
  }
  arStructuredData* ack = _getTaggedData(tag, _l.AR_MESSAGE_ACK);
  if (!ack) {
    ar_log_error() << "got no message ack.\n";
    return -1;
  }
  const bool accepted = ack->getDataString(_l.AR_MESSAGE_ACK_STATUS) == "KVH_SUCCESS";
  p->recycle(ack);
  if (!accepted) {
    ar_log_error() << "failed to send message.\n";
    return -1;
  }
  return tag;
}

// Same call with "NULL" as the context.
int arKVHClient::sendMessage(const std::string& type, const std::string& body, int destination,
                             bool responseExpected) {
  return sendMessage(type, body, "NULL", destination, responseExpected);
}

// Takes the next message by record type, since a message begun elsewhere has no tag known here.
// Returns its ID, -1 if the ID could not be read, or 0 if there was no message. Each output may be
// null, and with a result of 0 none of them is written.
int arKVHClient::receiveMessage(std::string* user, std::string* type, std::string* body,
                                std::string* context) {
  if (!_connected) return 0;
  arStructuredData* r = _getDataByID(_l.AR_MESSAGE);
  if (!r) return 0;
  if (type) *type = r->getDataString(_l.AR_MESSAGE_TYPE);
  if (body) *body = r->getDataString(_l.AR_MESSAGE_BODY);
  if (user) *user = r->getDataString(_l.AR_KORVAL_USER);
  if (context) *context = r->getDataString(_l.AR_KORVAL_CONTEXT);
  int id = -1;
  if (!r->dataOut(_l.AR_MESSAGE_ID, &id, AR_INT, 1)) id = -1;
  dataParser()->recycle(r);
  return id;
}

// Receives messages until one has the type "quit", the connection is gone or _keepRunning is
// cleared, then ends the whole process, so it does not return to its caller. Messages of other
// types are consumed here and dropped.
void arKVHClient::messageTask() {
  // Declared outside the loop because the loop condition and the exit status both look at the last
  // type received. A receive that returns 0 leaves it as it was.
  std::string type, body;
  while (_keepRunning && type != "quit") {
    // Without a connection every receive returns 0 at once: end as after a lost server.
    if (receiveMessage(nullptr, &type, &body, nullptr) == 0 && !_connected) break;
  }
  // Asked to end, or cut off from the server, which is a failure.
  const int status = type == "quit" ? 0 : 1;
  closeConnection();
  _keepRunning = false;
  // Waits 75 ms (75000 microseconds) after the flag is cleared; no thread is joined before the
  // exit.
  ar_usleep(75000);
  // Detached threads still use static objects, so their destructors must not run.
  std::cout.flush();
  // std::_Exit runs no destructors or atexit handlers and need not write out buffered output, so
  // the C++ streams and then all C output streams are flushed by hand first.
  std::cerr.flush();
  fflush(nullptr);
  std::_Exit(status);
}

// Has the void* signature of a thread entry point. The pointer must have been made from an
// arKVHClient*, as the cast back is unchecked. With a null client it logs and returns; otherwise
// messageTask ends the process.
void ar_messageTask(void* client) {
  if (!client) {
    ar_log_error()
        << "ar_messageTask: no Ambrel client, so 'ambrel-message --id N quit' cannot end "
           "this process.\n";
    return;
  }
  static_cast<arKVHClient*>(client)->messageTask();
}

// The common second half of the admin calls: waits for the ack with this tag and reports whether
// its status is KVH_SUCCESS. A missing ack is logged here, a refusal is not. The text in what
// serves the log alone.
bool arKVHClient::_getMessageAck(int tag, const char* what, int* id, int timeout) {
  arStructuredData* ack = _getTaggedData(tag, _l.AR_MESSAGE_ACK, timeout);
  if (!ack) {
    ar_log_error() << "no ack of " << what << ".\n";
    return false;
  }
  const bool ok = ack->getDataString(_l.AR_MESSAGE_ACK_STATUS) == "KVH_SUCCESS";
  // The ID is written only on success, so after a refusal the caller's value stands. A successful
  // ack without a readable ID gives -1.
  if (ok && id && !ack->dataOut(_l.AR_MESSAGE_ACK_ID, id, AR_INT, 1)) *id = -1;
  dataParser()->recycle(ack);
  return ok;
}

// A partial response goes out as KVH_CONTINUE and a final one as KVH_SUCCESS, which
// getMessageResponse turns into -1 and 1 at the other end. The result here tells whether the
// response was accepted.
bool arKVHClient::messageResponse(int messageID, const std::string& body, bool partial) {
  if (!_connected) return false;
  const int tag =
      sendAdmin(*this, messageID, partial ? "KVH_CONTINUE" : "KVH_SUCCESS", "KVH Response", body);
  if (tag < 0) {
    ar_log_error() << "failed to send message response.\n";
    return false;
  }
  return _getMessageAck(tag, "message response");
}

// Answers a message with KVH_FAILURE and the reason as the body. A true result means that this
// answer was accepted; the sender of the message gets 0 from getMessageResponse.
bool arKVHClient::messageFailure(int messageID, const std::string& body) {
  if (!_connected) return false;
  const int tag = sendAdmin(*this, messageID, "KVH_FAILURE", "KVH Response", body);
  if (tag < 0) {
    ar_log_error() << "failed to send message failure.\n";
    return false;
  }
  return _getMessageAck(tag, "message failure");
}

// Waits for a response to one of several messages. Returns 1 for a final response, -1 for a
// partial one, after which more may follow under the same handle, and 0 for a failure or no
// response. When the wait runs out, handle is negative and body is unchanged, which tells that
// case from a failure answer.
int arKVHClient::getMessageResponse(std::list<int> handles, std::string& body, int& handle,
                                    int timeout) {
  if (!_connected) return 0;
  arStructuredData* r = nullptr;
  handle = _getTaggedData(r, handles, _l.AR_MESSAGE_ADMIN, timeout);
  if (!r) {
    // Keeps the rule that a call without a record does not name a handle; values already negative
    // pass through.
    if (handle >= 0) handle = -1;
    // A wait that runs out is the caller's to judge; a lost server is an error.
    if (_connected)
      ar_log_debug() << "no message response within " << timeout << " ms.\n";
    else
      ar_log_error() << "no message response.\n";
    return 0;
  }
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  // Other admin records share this record type, so the type text must match the one that
  // messageResponse and messageFailure send.
  if (r->getDataString(_l.AR_MESSAGE_ADMIN_TYPE) != "KVH Response") {
    ar_log_error() << "no message response.\n";
    p->recycle(r);
    body = "arKVHClient internal error: failed to get proper response";
    return 0;
  }
  body = r->getDataString(_l.AR_MESSAGE_ADMIN_BODY);
  const std::string status = r->getDataString(_l.AR_MESSAGE_ADMIN_STATUS);
  p->recycle(r);
  if (status == "KVH_SUCCESS") return 1;
  if (status == "KVH_CONTINUE") return -1;
  if (status == "KVH_FAILURE") {
    // The server's own failure, for an owner that died, carries no reason.
    if (body.empty()) body = "failure response (remote component died).\n";
    return 0;
  }
  body = "arKVHClient internal error: response with unknown status " + status + ".\n";
  return 0;
}

// Asks for the message offered under this key, the one startMessageOwnershipTrade was given. The
// ack carries the message's ID, which is the result; 0 means failure.
int arKVHClient::requestMessageOwnership(const std::string& key) {
  if (!_connected) return 0;
  const int tag = sendAdmin(*this, 0, "NULL", "KVH Message Request", key);
  if (tag < 0) {
    ar_log_error() << "failed to request message ownership.\n";
    return 0;
  }
  int id = 0;
  return _getMessageAck(tag, "message ownership request", &id) ? id : 0;
}

// Offers a message under a key. The ack awaited here confirms the offer alone. The tag is returned
// because a second ack with the same tag reports the completed trade, and
// finishMessageOwnershipTrade waits for that one.
int arKVHClient::startMessageOwnershipTrade(int messageID, const std::string& key) {
  if (!_connected) return -1;
  const int tag = sendAdmin(*this, messageID, "NULL", "KVH Trade Message", key);
  if (tag < 0) {
    ar_log_error() << "failed to send message ownership trade.\n";
    return -1;
  }
  return _getMessageAck(tag, "message trade") ? tag : -1;
}

// The handle must come from startMessageOwnershipTrade, which has already consumed the first ack
// with this tag. False covers a refusal as well as a wait that ran out.
bool arKVHClient::finishMessageOwnershipTrade(int handle, int timeout) {
  if (!_connected) return false;
  return _getMessageAck(handle, "message ownership trade", nullptr, timeout);
}

// The key alone names the trade to withdraw, so the message ID is sent as 0.
bool arKVHClient::revokeMessageOwnershipTrade(const std::string& key) {
  if (!_connected) return false;
  const int tag = sendAdmin(*this, 0, "NULL", "KVH Revoke Trade", key);
  if (tag < 0) {
    ar_log_error() << "failed to send message trade revocation.\n";
    return false;
  }
  return _getMessageAck(tag, "message trade revocation");
}

// [SECTION] process control

int arKVHClient::getProcessID(const std::string& computer, const std::string& label) {
  if (!_connected) return -1;
  // Components are looked up by "host/label", so "NULL" and "localhost" must become the real name
  // first: on computer "pc1" the label "viewer" is asked for as "pc1/viewer".
  const std::string host = computer == "NULL" || computer == "localhost" ? _computerName : computer;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_PROCESS_INFO);
  const int tag = _fillMatchField(r);
  const int zero = 0;
  // The same record type carries question and answer. Type "ID" asks by label, with 0 in the ID
  // field, and the reply brings the ID back in that field.
  const bool ok = r->dataInString(_l.AR_PROCESS_INFO_TYPE, "ID") &&
                  r->dataIn(_l.AR_PROCESS_INFO_ID, &zero, AR_INT, 1) &&
                  r->dataInString(_l.AR_PROCESS_INFO_LABEL, host + "/" + label) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request process ID.\n";
    return -1;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_PROCESS_INFO);
  if (!reply) {
    ar_log_error() << "got no process ID.\n";
    return -1;
  }
  int id = -1;
  if (!reply->dataOut(_l.AR_PROCESS_INFO_ID, &id, AR_INT, 1)) id = -1;
  p->recycle(reply);
  return id;
}

// The reverse of getProcessID: type "label" with the ID filled in, and the label is read from the
// reply. Failures give the text "NULL", not an empty string.
std::string arKVHClient::getProcessLabel(int componentID) {
  if (!_connected) return "NULL";
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_PROCESS_INFO);
  const int tag = _fillMatchField(r);
  const bool ok = r->dataInString(_l.AR_PROCESS_INFO_TYPE, "label") &&
                  r->dataIn(_l.AR_PROCESS_INFO_ID, &componentID, AR_INT, 1) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request process label.\n";
    return "NULL";
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_PROCESS_INFO);
  if (!reply) {
    ar_log_error() << "got no process label.\n";
    return "NULL";
  }
  const std::string label = reply->getDataString(_l.AR_PROCESS_INFO_LABEL);
  p->recycle(reply);
  return label;
}

std::string arKVHClient::getProcessList() {
  if (!_connected) return "NULL";
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_ATTRIBUTE_GET_REQUEST);
  const int tag = _fillMatchField(r);
  // The process list travels as an attribute request whose attribute and type are both "NULL". It
  // therefore comes back as an attribute response, and _getAttributeResponse can read it.
  const bool ok = r->dataInString(_l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, "NULL") &&
                  r->dataInString(_l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "NULL") &&
                  r->dataInString(_l.AR_KORVAL_USER, _userName) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to send getProcessList command.\n";
    return "NULL";
  }
  return _getAttributeResponse(tag);
}

// No reply is awaited, so true means the request was sent, not that the component has ended. To
// learn of the end, call requestKillNotification beforehand.
bool arKVHClient::killProcessID(int componentID) {
  if (!_connected) return false;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_KILL_ID);
  _fillMatchField(r);
  const bool ok = r->dataIn(_l.AR_KILL_ID_KILLID, &componentID, AR_INT, 1) && _sendData(r);
  p->recycle(r);
  if (!ok) ar_log_error() << "failed to send kill-process message.\n";
  return ok;
}

bool arKVHClient::killProcessID(const std::string& computer, const std::string& label) {
  if (!_connected) return false;
  const std::string host = computer == "NULL" || computer == "localhost" ? _computerName : computer;
  const int id = getProcessID(host, label);
  // A negative ID means the lookup failed, and then no kill request is sent.
  return id >= 0 && killProcessID(id);
}

// Returns the tag at once without waiting. The notification arrives later under that tag, through
// getKillNotification.
int arKVHClient::requestKillNotification(int componentID) {
  if (!_connected) return -1;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_KILL_NOTIFICATION);
  const int tag = _fillMatchField(r);
  const bool ok = r->dataIn(_l.AR_KILL_NOTIFICATION_ID, &componentID, AR_INT, 1) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request kill notification.\n";
    return -1;
  }
  return tag;
}

int arKVHClient::getKillNotification(std::list<int> handles, int timeout) {
  if (!_connected) return -1;
  arStructuredData* r = nullptr;
  const int handle = _getTaggedData(r, handles, _l.AR_KILL_NOTIFICATION, timeout);
  if (!r) {
    // Running out of time is an expected result, as in killIDs, so it is logged as a remark and
    // not as an error.
    ar_log_remark() << "kill notification timed out.\n";
    return -1;
  }
  dataParser()->recycle(r);
  return handle;
}

// Ends components in two stages: a polite "quit" message to each, then a kill request for those
// whose end was not reported in time. The caller's list is read but not changed.
void arKVHClient::killIDs(std::list<int>* IDs) {
  if (!IDs || IDs->empty()) return;
  std::list<int> pending;
  std::map<int, int> idOf;
  for (int id : *IDs) {
    // The notification is requested before the quit message goes out; in the other order a
    // component could end before anyone had asked to hear of it. The result of the send is
    // ignored, as a component that never got the message is left to the second stage.
    const int handle = requestKillNotification(id);
    pending.push_back(handle);
    // Notifications identify themselves by handle alone, so this map is the way back to the
    // component's ID.
    idOf[handle] = id;
    (void)sendMessage("quit", "", id, false);
  }
  while (!pending.empty()) {
    // The 8 seconds start anew after each notification, so three components can take up to 24
    // seconds in all. The first wait that brings nothing ends this stage for all that are still
    // pending.
    const int handle = getKillNotification(pending, 8000);
    if (handle < 0) break;
    auto it = idOf.find(handle);
    if (it == idOf.end())
      ar_log_critical() << "internal error 2: no component to kill with ID " << handle << ".\n";
    else
      ar_log_remark() << "killed component with ID " << it->second << ".\n";
    pending.remove(handle);
  }
  if (pending.empty()) return;
  ar_log_remark() << "timed out while killing components with IDs:\n";
  for (int handle : pending) {
    auto it = idOf.find(handle);
    if (it == idOf.end()) {
      ar_log_critical() << "internal error: no component to kill with ID " << handle << ".\n";
      continue;
    }
    ar_log_remark() << it->second << " ";
    // Sent without waiting for a result, so the loop does not stall on a component that hangs.
    killProcessID(it->second);
  }
  ar_log_remark() << "\nThese components have been removed from kvhserver's process table.\n";
}

bool arKVHClient::sendReload(const std::string& computer, const std::string& label) {
  if (!_connected) return false;
  // The label "NULL" means there is no component to reload, which counts as success.
  if (label == "NULL") return true;
  const int id = getProcessID(computer, label);
  // The message is sent only if the component was found. The call asks for no response, so success
  // means the message was accepted, not that the reload is done.
  const bool ok = id != -1 && sendMessage("reload", "NULL", id, false) >= 0;
  if (!ok) ar_log_error() << "failed to reload on host '" << computer << "'.\n";
  return ok;
}
