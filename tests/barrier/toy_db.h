// A toy key=value database for the synchronized data tests: the producer applies "set" records
// to it and dumps its whole state to new clients; a consumer applies the batches it receives and
// counts records that its state already held (a record delivered twice). Its actions can be held,
// so that a consumer's frames stop where the barrier waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arDataServer.h"
#include "arDataTemplate.h"
#include "arDataType.h"
#include "arQueuedData.h"
#include "arStructuredData.h"
#include "arSyncDataClient.h"
#include "arSyncDataServer.h"
#include "arTemplateDictionary.h"

class arDatabaseNode;

struct ToyLanguage {
  arDataTemplate set{"set"};
  arTemplateDictionary dictionary;
  int KEY, VALUE;
  ToyLanguage() {
    KEY = set.add("key", AR_CHAR);
    VALUE = set.add("value", AR_INT);
    dictionary.add(&set);
  }
};

class ToyDb {
 public:
  std::map<std::string, int> state() const {
    std::lock_guard<std::mutex> g(_m);
    return _state;
  }
  int duplicates() const {
    std::lock_guard<std::mutex> g(_m);
    return _duplicates;
  }
  int batches() const {
    std::lock_guard<std::mutex> g(_m);
    return _batches;
  }
  std::vector<int> lastBatch() const {
    std::lock_guard<std::mutex> g(_m);
    return _lastBatch;
  }
  bool has(const std::string& key) const {
    std::lock_guard<std::mutex> g(_m);
    return _state.count(key) > 0;
  }

  void apply(const std::string& key, int value, bool fromDump) {
    std::lock_guard<std::mutex> g(_m);
    auto it = _state.find(key);
    if (!fromDump && it != _state.end() && it->second >= value) ++_duplicates;
    _state[key] = value;
  }

  // Producer side.
  static arDatabaseNode* onMessage(void* owner, arStructuredData* r) {
    auto* db = static_cast<ToyDb*>(owner);
    db->apply(r->getDataString("key"), r->getDataInt("value"), true);
    return nullptr;
  }
  // Sends the whole state as one batch to the new clients alone.
  static bool onConnection(void* owner, arQueuedData*, std::list<arSocket*>* sockets) {
    auto* db = static_cast<ToyDb*>(owner);
    arQueuedData dump;
    arStructuredData r(&db->language->set);
    for (const auto& kv : db->state()) {
      r.dataInString("key", kv.first);
      r.dataIn("value", &kv.second, AR_INT, 1);
      dump.forceQueueData(&r);
    }
    dump.swapBuffers();
    db->server->dataServer()->sendDataQueue(&dump, sockets);
    return true;
  }

  // Consumer side: the first batch after each connection is the producer's dump.
  static bool onDictionary(void* owner, arTemplateDictionary* d) {
    auto* db = static_cast<ToyDb*>(owner);
    std::lock_guard<std::mutex> g(db->_m);
    db->_record.reset(d ? new arStructuredData(d, "set") : nullptr);
    db->_nextIsDump = true;
    ++db->_connections;
    return true;
  }
  static bool onBatch(void* owner, char* buffer) {
    auto* db = static_cast<ToyDb*>(owner);
    int32_t size, count;
    memcpy(&size, buffer, 4);
    memcpy(&count, buffer + 4, 4);
    bool dump;
    arStructuredData* r;
    {
      std::lock_guard<std::mutex> g(db->_m);
      dump = db->_nextIsDump;
      db->_nextIsDump = false;
      ++db->_batches;
      db->_lastBatch.clear();
      r = db->_record ? db->_record.get() : db->localRecord;
    }
    int at = 8;
    for (int i = 0; i < count && r; ++i) {
      if (!r->parse(buffer + at, size - at)) return false;
      const int value = r->getDataInt("value");
      db->apply(r->getDataString("key"), value, dump);
      {
        std::lock_guard<std::mutex> g(db->_m);
        db->_lastBatch.push_back(value);
      }
      at += ar_rawDataGetSize(buffer + at);
    }
    return true;
  }
  static bool onAction(void* owner) {
    auto* db = static_cast<ToyDb*>(owner);
    std::unique_lock<std::mutex> g(db->_m);
    db->_holdVar.wait(g, [db] { return !db->_hold; });
    ++db->_actions;
    return true;
  }
  // While held, a consumer's frames wait in their action, before their barrier arrival.
  void holdActions(bool hold) {
    {
      std::lock_guard<std::mutex> g(_m);
      _hold = hold;
    }
    _holdVar.notify_all();
  }
  static bool onNull(void* owner) {
    auto* db = static_cast<ToyDb*>(owner);
    std::lock_guard<std::mutex> g(db->_m);
    ++db->_nulls;
    db->events.push_back('n');
    return true;
  }
  static bool onDisconnect(void* owner) {
    auto* db = static_cast<ToyDb*>(owner);
    std::lock_guard<std::mutex> g(db->_m);
    db->events.push_back('d');
    return true;
  }
  int nulls() const {
    std::lock_guard<std::mutex> g(_m);
    return _nulls;
  }
  int connections() const {
    std::lock_guard<std::mutex> g(_m);
    return _connections;
  }
  std::string eventText() const {
    std::lock_guard<std::mutex> g(_m);
    return std::string(events.begin(), events.end());
  }

  ToyLanguage* language = nullptr;
  arSyncDataServer* server = nullptr;
  arStructuredData* localRecord = nullptr;  // a locally connected consumer parses with this

 private:
  mutable std::mutex _m;
  std::map<std::string, int> _state;
  std::unique_ptr<arStructuredData> _record;
  std::vector<int> _lastBatch;
  std::vector<char> events;
  std::condition_variable _holdVar;
  bool _hold = false;
  bool _nextIsDump = true;
  int _duplicates = 0, _batches = 0, _actions = 0, _nulls = 0, _connections = 0;
};

// Points a consumer at the tests' data service on the loopback network, feeding this database.
inline void bindToTestService(arSyncDataClient& client, ToyDb& db) {
  client.setServiceName("SYNC_TEST");
  client.setNetworks("internet");
  client.setBondedObject(&db);
}
