// The scriptable test server.
#include "FakeKvhServer.h"

#include <chrono>
#include <cstring>
#include <random>

#include "arSocket.h"

// Splits at the first colon: "delayed:300" gives the action delayed and 300 ms. An unknown word
// returns false and leaves action as it was, but delayMs has already been set to 0.
bool fakeActionFromText(const std::string& text, FakeAction& action, int& delayMs) {
  const std::string word = text.substr(0, text.find(':'));
  delayMs = 0;
  static const std::map<std::string, FakeAction> words = {
      {"normal", FakeAction::normal},       {"delayed", FakeAction::delayed},
      {"never", FakeAction::never},         {"wrong", FakeAction::wrongTemplate},
      {"twice", FakeAction::twice},         {"kill", FakeAction::killID},
      {"close", FakeAction::close},         {"malformed", FakeAction::malformed},
      {"oversized", FakeAction::oversized},
  };
  auto it = words.find(word);
  if (it == words.end()) return false;
  action = it->second;
  // Text longer than the word means a colon follows, and the + 1 steps over it. atoi yields 0 when
  // no number comes after it.
  if (text.size() > word.size()) delayMs = std::atoi(text.c_str() + word.size() + 1);
  return true;
}

FakeKvhServer::FakeKvhServer(const std::string& name) : _name(name) {}

FakeKvhServer::~FakeKvhServer() {
  if (_server) {
    // Cleared before listening stops, so that the accept loop ends instead of going round again.
    _running = false;
    _server->stopListening();
    if (_acceptThread.joinable()) _acceptThread.join();
  }
  std::vector<std::thread> late;
  {
    std::lock_guard<std::mutex> g(_m);
    // The threads are moved out under the lock but joined without it, so a read thread that needs
    // _m is not held up by a long delay. The data server is deleted last because delayed answers
    // still send through it.
    late.swap(_late);
  }
  for (auto& t : late) t.join();
  delete _server;
}

bool FakeKvhServer::start() {
  // Ports are drawn at random so that tests running side by side seldom meet. Each of up to 100
  // attempts uses a new data server, and a failed one is deleted before the next.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 49000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto* s = new arDataServer(64000);
    s->smallPacketOptimize(true);
    s->setConsumerFunction(_consumeCallback);
    s->setConsumerObject(this);
    s->atomicReceive(true);
    const int port = pick(rng);
    if (s->setPort(port) && s->setInterface("127.0.0.1") && s->beginListening(_l.getDictionary())) {
      _server = s;
      _port = port;
      // Set before the thread starts: its loop tests _running and uses _server, and would end at
      // once if the flag were still false.
      _running = true;
      _acceptThread = std::thread([this] {
        while (_running) (void)_server->acceptConnection();
      });
      return true;
    }
    delete s;
  }
  return false;
}

void FakeKvhServer::script(const std::string& templateName, FakeAction action, int delayMs) {
  std::lock_guard<std::mutex> g(_m);
  _scripts[templateName] = Script{action, delayMs};
}

void FakeKvhServer::setFiller(const std::string& templateName, Filler filler) {
  std::lock_guard<std::mutex> g(_m);
  _fillers[templateName] = std::move(filler);
}

int FakeKvhServer::count(const std::string& templateName) {
  std::lock_guard<std::mutex> g(_m);
  // Looked up with find() so that asking about a template that has had no requests adds no entry.
  auto it = _requests.find(templateName);
  return it == _requests.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<arStructuredData> FakeKvhServer::requests(const std::string& templateName) {
  std::lock_guard<std::mutex> g(_m);
  // Returns a copy made under the lock, so the caller can go through it while read threads add
  // more requests.
  return _requests[templateName];
}

void FakeKvhServer::_consumeCallback(arStructuredData* record, void* server, arSocket* socket) {
  static_cast<FakeKvhServer*>(server)->_consume(record, socket);
}

void FakeKvhServer::_consume(arStructuredData* record, arSocket* socket) {
  {
    // The request is recorded before it is answered, so a test whose client has its answer will
    // find the request counted. The lock ends with this block because _answer() takes _m again,
    // and a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(_m);
    _requests[record->getName()].push_back(*record);
  }
  _lastComponent = socket->getID();
  _answer(*record, socket->getID());
}

arStructuredData FakeKvhServer::_normalAnswer(const arStructuredData& request, int componentID) {
  // Starting from a copy of the request carries over its match tag, which lets the client pair the
  // answer with its question.
  arStructuredData reply(request);
  if (request.getID() == _l.AR_CONNECTION_ACK) {
    reply.dataInString(_l.AR_CONNECTION_ACK_LABEL, _name);
  } else if (request.getID() == _l.AR_PROCESS_INFO &&
             request.getDataString(_l.AR_PROCESS_INFO_TYPE) == "self") {
    reply.dataIn(_l.AR_PROCESS_INFO_ID, &componentID, AR_INT, 1);
  }
  // The filler is copied under the lock and called outside it, so it may itself use count() or
  // requests(). It runs last and can overwrite the defaults set above.
  Filler filler;
  {
    std::lock_guard<std::mutex> g(_m);
    auto it = _fillers.find(request.getName());
    if (it != _fillers.end()) filler = it->second;
  }
  if (filler) filler(request, reply);
  return reply;
}

std::vector<char> FakeKvhServer::_malformed(const arStructuredData& record) {
  std::vector<char> bytes(static_cast<size_t>(record.size()));
  record.pack(bytes.data());
  // The size word and record ID stay; every field header after them is garbage.
  for (size_t i = 12; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xEE);
  return bytes;
}

void FakeKvhServer::_answer(const arStructuredData& request, int componentID) {
  // A template without a script keeps the default action, normal. The reply is built before the
  // switch, so a filler runs even when the action sends no reply.
  Script s;
  {
    std::lock_guard<std::mutex> g(_m);
    auto it = _scripts.find(request.getName());
    if (it != _scripts.end()) s = it->second;
  }
  arStructuredData reply = _normalAnswer(request, componentID);
  switch (s.action) {
    case FakeAction::normal:
      send(componentID, reply);
      break;
    case FakeAction::twice:
      send(componentID, reply);
      send(componentID, reply);
      break;
    case FakeAction::delayed: {
      std::lock_guard<std::mutex> g(_m);
      // The reply is captured by value because it outlives this call, and the lambda is mutable
      // because send() takes a non-const record. The destructor joins the thread, which keeps this
      // valid for it.
      _late.emplace_back([this, reply, componentID, delay = s.delayMs]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        send(componentID, reply);
      });
      break;
    }
    case FakeAction::never:
      break;
    case FakeAction::wrongTemplate: {
      // Picks a template that differs from the request's, whichever that is. The match tag is
      // kept, so the template is the one thing that does not fit.
      const int other =
          request.getID() == _l.AR_CONNECTION_ACK ? _l.AR_PROCESS_INFO : _l.AR_CONNECTION_ACK;
      arStructuredData wrong(_l.find(other));
      int tag = request.getDataInt(_l.AR_KORVAL_MATCH);
      wrong.dataIn(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
      send(componentID, wrong);
      break;
    }
    case FakeAction::killID:
      sendKillID(componentID);
      break;
    case FakeAction::close:
      disconnect(componentID);
      break;
    case FakeAction::malformed:
      sendRaw(componentID, _malformed(reply));
      break;
    case FakeAction::oversized: {
      std::vector<char> bytes(16, 0);
      // Announces 2147483640 bytes, just under the largest int, while 16 are sent. A receiver that
      // trusted the size would try to allocate it and wait for the rest.
      const int size = 0x7ffffff8;
      const int id = request.getID();
      std::memcpy(bytes.data(), &size, 4);
      std::memcpy(bytes.data() + 4, &id, 4);
      sendRaw(componentID, bytes);
      break;
    }
  }
}

bool FakeKvhServer::send(int componentID, arStructuredData& record) {
  // A component that has disconnected has no socket here, so the result is false, as it is before
  // start().
  arSocket* s = _server ? _server->getConnectedSocket(componentID) : nullptr;
  return s && _server->sendData(&record, s);
}

bool FakeKvhServer::sendKillID(int componentID) {
  arStructuredData kill(_l.find(_l.AR_KILL_ID));
  kill.dataIn(_l.AR_KILL_ID_KILLID, &componentID, AR_INT, 1);
  return send(componentID, kill);
}

// Writes straight to the socket, past the data server's record handling, so that broken bytes
// arrive exactly as given.
bool FakeKvhServer::sendRaw(int componentID, const std::vector<char>& bytes) {
  arSocket* s = _server ? _server->getConnectedSocket(componentID) : nullptr;
  return s && s->ar_safeWrite(bytes.data(), static_cast<int>(bytes.size()));
}

void FakeKvhServer::disconnect(int componentID) {
  if (_server) _server->removeConnection(componentID);
}
