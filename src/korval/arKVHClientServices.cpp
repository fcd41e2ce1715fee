// The service registry and port broker: registering a service for ports from this host's block,
// re-brokering ports that failed to bind, confirming them, and finding services.
#include <chrono>
#include <iostream>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

namespace {

// Carries a client's service calls to the server as request and reply pairs. A call takes a record
// from the shared parser, stamps it with a match tag, fills it, sends it, recycles it and then
// waits for the reply under that tag. Ports go through registerService first, then requestNewPorts
// if some fail to bind, and confirmPorts once they are held. Release notification splits the pair
// into two calls joined by the tag. Without a connection the calls give up at once, each with its
// own failure value.
bool knownChannel(const std::string& channel) {
  return channel == "default" || channel == "graphics" || channel == "sound" || channel == "input";
}

}  // namespace

// Returns true when the caller must give up, that is when the network list is empty or "NULL". The
// flag is shared by registration and discovery, and its exchange lets only the first refusal print
// the message. Later refusals still return true, but silently.
bool arKVHClient::_refuseNoNetworks(const char* operation, const std::string& serviceName,
                                    const std::string& networks) {
  if (!networks.empty() && networks != "NULL") return false;
  if (!_toldNoNetworks.exchange(true)) {
    ar_log_error() << operation << "(): service '" << serviceName
                   << "': no network interface in kvh.conf (KVH_CONF); a slave on another host "
                      "cannot reach this service.\n";
  }
  return true;
}

// Does the work of both registerService and requestNewPorts, which differ only in the status word
// and in whether portIDs is sent along. The array is written only after the broker grants the
// request, so on a refusal or a lost reply the caller's numbers are untouched.
bool arKVHClient::_getPortsCore(const char* operation, const std::string& serviceName,
                                const std::string& channel, int numberPorts, int* portIDs,
                                bool retry) {
  if (!_connected) return false;
  if (!knownChannel(channel)) {
    ar_log_error() << operation << "() ignoring channel '" << channel
                   << "'; expected one of: default, graphics, sound, input.\n";
    return false;
  }
  // Zero ports with a null array is a legal request. A null array with a positive count is stopped
  // here, before anything reads from it or copies into it.
  if (numberPorts < 0 || (numberPorts > 0 && !portIDs)) return false;
  // Registered on no network, a service could never be found from another host.
  if (_refuseNoNetworks(operation, serviceName, getNetworks(channel))) return false;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_REGISTER_SERVICE);
  // The tag is kept in a local because the request is recycled before the wait, and the reply is
  // found by this number alone.
  const int tag = _fillMatchField(r);
  // A start and a count, not a start and an end: {4700, 200} stands for ports 4700 to 4899.
  const int block[2] = {_config.getFirstPort(), _config.getPortBlockSize()};
  bool ok = r->dataInString(_l.AR_REGISTER_SERVICE_STATUS, retry ? "KVH_RETRY" : "KVH_TRY") &&
            r->dataInString(_l.AR_REGISTER_SERVICE_TAG, serviceName) &&
            r->dataInString(_l.AR_REGISTER_SERVICE_NETWORKS, getNetworks(channel)) &&
            r->dataInString(_l.AR_REGISTER_SERVICE_ADDRESSES, getAddresses(channel)) &&
            r->dataIn(_l.AR_REGISTER_SERVICE_SIZE, &numberPorts, AR_INT, 1) &&
            r->dataInString(_l.AR_REGISTER_SERVICE_COMPUTER, _computerName) &&
            r->dataIn(_l.AR_REGISTER_SERVICE_BLOCK, block, AR_INT, 2);
  if (ok) {
    // A first try goes out with an empty port list. Only a retry fills it, with the ports the
    // caller was given before.
    r->setDataDimension(_l.AR_REGISTER_SERVICE_PORT, 0);
    if (retry && !r->dataIn(_l.AR_REGISTER_SERVICE_PORT, portIDs, AR_INT, numberPorts)) {
      p->recycle(r);
      return false;
    }
  }
  if (!ok || !_sendData(r)) {
    ar_log_error() << "failed to request service registration " << (retry ? "retry" : "") << ".\n";
    p->recycle(r);
    return false;
  }
  p->recycle(r);
  arStructuredData* reply = _getTaggedData(tag, _l.AR_BROKER_RESULT);
  if (!reply) {
    ar_log_error() << "got no service registration " << (retry ? "retry " : "") << "request.\n";
    return false;
  }
  const bool granted = reply->getDataString(_l.AR_BROKER_RESULT_STATUS) == "KVH_SUCCESS";
  if (granted) {
    const int got = reply->getDataDimension(_l.AR_BROKER_RESULT_PORT);
    // Copies the smaller of the two counts, so the caller's array is never overrun. Asked for 2
    // and sent 3, it copies 2; asked for 3 and sent 2, it copies 2 and leaves portIDs[2] as it
    // was.
    const int n = got < numberPorts ? got : numberPorts;
    if (n > 0) reply->dataOut(_l.AR_BROKER_RESULT_PORT, portIDs, AR_INT, n);
  }
  p->recycle(reply);
  return granted;
}

// Here portIDs is output only: what it holds on entry is not sent.
bool arKVHClient::registerService(const std::string& serviceName, const std::string& channel,
                                  int numberPorts, int* portIDs) {
  return _getPortsCore("registerService", serviceName, channel, numberPorts, portIDs, false);
}

// On entry portIDs must still hold the numberPorts ports that came from the previous attempt,
// since they are sent to the broker. A grant then overwrites them in place.
bool arKVHClient::requestNewPorts(const std::string& serviceName, const std::string& channel,
                                  int numberPorts, int* portIDs) {
  return _getPortsCore("requestNewPorts", serviceName, channel, numberPorts, portIDs, true);
}

// Uses the same record type as registration, but with the status KVH_SUCCESS and the ports now in
// use. The array is only read here, and the result says whether the broker accepted them.
bool arKVHClient::confirmPorts(const std::string& serviceName, const std::string& channel,
                               int numberPorts, int* portIDs) {
  if (!_connected) return false;
  if (!knownChannel(channel)) {
    ar_log_error() << "invalid channel for confirmPorts().\n";
    return false;
  }
  if (numberPorts < 0 || (numberPorts > 0 && !portIDs)) return false;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_REGISTER_SERVICE);
  const int tag = _fillMatchField(r);
  const int block[2] = {_config.getFirstPort(), _config.getPortBlockSize()};
  const bool ok = r->dataInString(_l.AR_REGISTER_SERVICE_STATUS, "KVH_SUCCESS") &&
                  r->dataInString(_l.AR_REGISTER_SERVICE_TAG, serviceName) &&
                  r->dataInString(_l.AR_REGISTER_SERVICE_NETWORKS, getNetworks(channel)) &&
                  r->dataInString(_l.AR_REGISTER_SERVICE_ADDRESSES, getAddresses(channel)) &&
                  r->dataIn(_l.AR_REGISTER_SERVICE_SIZE, &numberPorts, AR_INT, 1) &&
                  r->dataIn(_l.AR_REGISTER_SERVICE_PORT, portIDs, AR_INT, numberPorts) &&
                  r->dataInString(_l.AR_REGISTER_SERVICE_COMPUTER, _computerName) &&
                  r->dataIn(_l.AR_REGISTER_SERVICE_BLOCK, block, AR_INT, 2) && _sendData(r);
  // Recycled before ok is tested, so the success and failure paths both give the record back.
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request service registration retry.\n";
    return false;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_BROKER_RESULT);
  if (!reply) {
    ar_log_error() << "got no broker result for port confirmation.\n";
    return false;
  }
  const bool accepted = reply->getDataString(_l.AR_BROKER_RESULT_STATUS) == "KVH_SUCCESS";
  p->recycle(reply);
  return accepted;
}

// The caller must look at result.valid, which is set only when the reply reports success. Every
// other path returns the default result, apart from the address "standalone" when there is no
// connection.
arKorvalAddress arKVHClient::discoverService(const std::string& serviceName,
                                             const std::string& networks, bool async,
                                             const std::function<bool()>& keepWaiting) {
  arKorvalAddress result;
  if (!_connected) {
    result.address = "standalone";
    return result;
  }
  // Sought on no network, the lookup would wait for ever.
  if (_refuseNoNetworks("discoverService", serviceName, networks)) return result;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_REQUEST_SERVICE);
  bool ok = r->dataInString(_l.AR_REQUEST_SERVICE_COMPUTER, _computerName);
  const int tag = _fillMatchField(r);
  ok = ok && r->dataInString(_l.AR_REQUEST_SERVICE_TAG, serviceName) &&
       r->dataInString(_l.AR_REQUEST_SERVICE_NETWORKS, networks) &&
       r->dataInString(_l.AR_REQUEST_SERVICE_ASYNC, async ? "KVH_TRUE" : "KVH_FALSE") &&
       _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request service.\n";
    return result;
  }
  const std::string description =
      "service " + serviceName + " on network(s) '" + networks + (async ? "', async.\n" : "'.\n");
  ar_log_debug() << "awaiting " << description;
  arStructuredData* reply = nullptr;
  // An empty function object tests false, so a caller without a callback gets one uninterrupted
  // wait.
  if (!keepWaiting) {
    reply = _getTaggedData(tag, _l.AR_BROKER_RESULT);
  } else {
    // In slices: an answer that comes between two of them waits under its tag for the next.
    const auto slice = std::chrono::milliseconds(100);
    // The callback is asked about ten times a second, and its refusal returns quietly with no
    // error logged. If a wait comes back empty after 100 ms or more, the slice simply ran out and
    // the loop goes on. If it comes back empty after 3 ms, the loop ends and the failure is logged
    // below.
    for (;;) {
      const auto begun = std::chrono::steady_clock::now();
      reply = _getTaggedData(tag, _l.AR_BROKER_RESULT, int(slice.count()));
      if (reply) break;
      if (!keepWaiting()) return result;
      // Ended before the slice did: the connection went.
      if (std::chrono::steady_clock::now() - begun < slice) break;
    }
  }
  if (!reply) {
    ar_log_error() << "no " << description;
    return result;
  }
  if (reply->getDataString(_l.AR_BROKER_RESULT_STATUS) == "KVH_SUCCESS") {
    result.valid = true;
    result.address = reply->getDataString(_l.AR_BROKER_RESULT_ADDRESS);
    const int got = reply->getDataDimension(_l.AR_BROKER_RESULT_PORT);
    // At most ten ports are taken from the reply: 12 offered gives numberPorts 10, and the last
    // two are dropped.
    result.numberPorts = got < 10 ? got : 10;
    if (result.numberPorts > 0)
      reply->dataOut(_l.AR_BROKER_RESULT_PORT, result.portIDs, AR_INT, result.numberPorts);
    // The address is text received from the server, so it is escaped before it goes into the log.
    ar_log_debug() << "service " << serviceName << " from " << ar_escapeForLog(result.address)
                   << ", " << result.numberPorts << " port(s).\n";
  }
  p->recycle(reply);
  return result;
}

// Asks for the active services under one name and returns the first component ID in the answer.
// The value -1 covers no connection, a failed request and an empty answer alike.
int arKVHClient::getServiceComponentID(const std::string& serviceName) {
  if (!_connected) return -1;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_GET_SERVICES);
  const int tag = _fillMatchField(r);
  const bool ok = r->dataInString(_l.AR_GET_SERVICES_TYPE, "active") &&
                  r->dataInString(_l.AR_GET_SERVICES_SERVICES, serviceName) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request service ID.\n";
    return -1;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_GET_SERVICES);
  if (!reply) {
    ar_log_error() << "got no service ID.\n";
    return -1;
  }
  int id = -1;
  if (reply->getDataDimension(_l.AR_GET_SERVICES_COMPONENTS) < 1 ||
      !reply->dataOut(_l.AR_GET_SERVICES_COMPONENTS, &id, AR_INT, 1))
    id = -1;
  p->recycle(reply);
  return id;
}

namespace {

// Shared by the set and get calls. A null info means there is nothing to store, so the status
// field is left unfilled. Returns the tag to wait on, or -1 if filling or sending failed; callers
// test for a negative value, so real tags must not be negative.
int sendServiceInfo(arKVHClient& c, const char* op, const std::string& name,
                    const std::string* info) {
  arKorvalOSLanguage& l = c.language();
  const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
  arStructuredData* r = p->getStorage(l.AR_SERVICE_INFO);
  const int tag = c._fillMatchField(r);
  const bool ok = r->dataInString(l.AR_SERVICE_INFO_OP, op) &&
                  r->dataInString(l.AR_SERVICE_INFO_TAG, name) &&
                  (!info || r->dataInString(l.AR_SERVICE_INFO_STATUS, *info)) && c._sendData(r);
  p->recycle(r);
  return ok ? tag : -1;
}

}  // namespace

// The status field has two roles: it carries the new info out, and the server's verdict back.
bool arKVHClient::setServiceInfo(const std::string& serviceName, const std::string& info) {
  if (!_connected) return false;
  const int tag = sendServiceInfo(*this, "set", serviceName, &info);
  if (tag < 0) {
    ar_log_error() << "failed to set service info.\n";
    return false;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_SERVICE_INFO);
  if (!reply) {
    ar_log_error() << "no response to set service info.\n";
    return false;
  }
  const bool ok = reply->getDataString(_l.AR_SERVICE_INFO_STATUS) == "KVH_SUCCESS";
  dataParser()->recycle(reply);
  return ok;
}

// Here the status field of the reply holds the info itself, not a verdict. An empty result may
// mean either a failure or a service with empty info.
std::string arKVHClient::getServiceInfo(const std::string& serviceName) {
  if (!_connected) return "";
  const int tag = sendServiceInfo(*this, "get", serviceName, nullptr);
  if (tag < 0) {
    ar_log_error() << "failed to request service info.\n";
    return "";
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_SERVICE_INFO);
  if (!reply) {
    ar_log_error() << "got no service info.\n";
    return "";
  }
  const std::string info = reply->getDataString(_l.AR_SERVICE_INFO_STATUS);
  dataParser()->recycle(reply);
  return info;
}

// The name "NULL" takes the place of a service name, as this request is for a list and not for one
// service. The type picks between active services and pending requests.
void arKVHClient::_printServices(const std::string& type) {
  if (!_connected) return;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_GET_SERVICES);
  const int tag = _fillMatchField(r);
  const bool ok = r->dataInString(_l.AR_GET_SERVICES_TYPE, type) &&
                  r->dataInString(_l.AR_GET_SERVICES_SERVICES, "NULL") && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request service list.\n";
    return;
  }
  arStructuredData* reply = _getTaggedData(tag, _l.AR_GET_SERVICES);
  if (!reply) {
    ar_log_error() << "got no service list.\n";
    return;
  }
  // Services are split at semicolons and computers at slashes, and entry i of both belongs with
  // ids[i]. For example "a;b", "x/y" and {3, 7} print as x;a;3 and y;b;7.
  const arSemicolonString services(reply->getDataString(_l.AR_GET_SERVICES_SERVICES));
  const arSlashString computers(reply->getDataString(_l.AR_GET_SERVICES_COMPUTERS));
  const int n = reply->getDataDimension(_l.AR_GET_SERVICES_COMPONENTS);
  // The pointer leads into the reply's own storage, so the reply may be recycled only after the
  // loop. A null pointer prints nothing.
  const int* ids =
      static_cast<const int*>(reply->getConstDataPtr(_l.AR_GET_SERVICES_COMPONENTS, AR_INT));
  for (int i = 0; i < n && ids; ++i)
    std::cout << computers[i] << ";" << services[i] << ";" << ids[i] << "\n";
  p->recycle(reply);
}

void arKVHClient::printServices() {
  _printServices("active");
}

void arKVHClient::printPendingServiceRequests() {
  _printServices("pending");
}

// Returns as soon as the request is sent. The caller must keep the tag and pass it to
// getServiceReleaseNotification, which does the waiting.
int arKVHClient::requestServiceReleaseNotification(const std::string& serviceName) {
  if (!_connected) return -1;
  const std::shared_ptr<arStructuredDataParser> p = dataParser();
  arStructuredData* r = p->getStorage(_l.AR_SERVICE_RELEASE);
  const int tag = _fillMatchField(r);
  const bool ok = r->dataInString(_l.AR_SERVICE_RELEASE_NAME, serviceName) &&
                  r->dataInString(_l.AR_SERVICE_RELEASE_COMPUTER, _computerName) && _sendData(r);
  p->recycle(r);
  if (!ok) {
    ar_log_error() << "failed to request service release notification.\n";
    return -1;
  }
  return tag;
}

// One wait can cover several earlier requests, and the returned tag tells which of them was
// answered. A wait that ends without a message logs an error and returns -1.
int arKVHClient::getServiceReleaseNotification(std::list<int> tags, int timeout) {
  if (!_connected) return -1;
  arStructuredData* r = nullptr;
  const int tag = _getTaggedData(r, tags, _l.AR_SERVICE_RELEASE, timeout);
  if (!r) {
    ar_log_error() << "got no service release notification.\n";
    return -1;
  }
  dataParser()->recycle(r);
  return tag;
}
