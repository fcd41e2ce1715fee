// The data server's memory budget: what each connection holds, charged as it grows, and the
// connections dropped when all together would pass it. Lock order as in arDataServer.cpp; the
// budget's lock is taken last.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arDataServer.h"
#include "arDataServerParts.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

// [SECTION] memory budget

long long arDataServer::getMemoryHeld() {
  std::lock_guard<std::mutex> l(_budgetLock);
  return _memoryHeld;
}

long long arDataServer::getMemoryGivenBack() {
  std::lock_guard<std::mutex> l(_budgetLock);
  return _memoryGivenBack;
}

bool arDataServer::_charge(const std::shared_ptr<Holding>& h, long long bytes,
                           std::vector<OverBudget>* victims) {
  std::lock_guard<std::mutex> l(_budgetLock);
  h->bytes += bytes;
  _memoryHeld += bytes;
  if (bytes < 0) _memoryGivenBack -= bytes;
  if (h->going) {
    _memoryGoing += bytes;
    if (bytes < 0) {
      _memoryGoneBack -= bytes;
      _memoryReturned.notify_all();
    }
    return false;
  }
  if (!victims || bytes <= 0 || _memoryBudget <= 0) {
    return true;
  }
  // What removed connections still hold is on its way back: only the others compete.
  while (_memoryHeld - _memoryGoing > _memoryBudget) {
    // A tie goes against the connection that asks for more.
    Holding* most = h.get();
    for (const auto& e : _holdings) {
      if (e.second->bytes > most->bytes) most = e.second.get();
    }
    victims->push_back(OverBudget{most->id, most->bytes, most->peer});
    most->going = true;
    _memoryGoing += most->bytes;
    const bool self = most == h.get();
    _holdings.erase(most->id);
    if (self) break;
  }
  return !h->going;
}

void arDataServer::_dropOverBudget(const std::vector<OverBudget>& victims, bool transferLocked) {
  std::unique_lock<arLock> l(_lockTransfer, std::defer_lock);
  if (!transferLocked) l.lock();
  for (const OverBudget& v : victims) {
    arSocket* s = getConnectedSocketNoLock(v.id);
    if (!s) {
      // Removed already, its last records still going out: they do not go out now.
      for (const auto& r : _retiredBoxes) {
        if (r.second->id != v.id) continue;
        if (_logOverBudget.allow()) {
          ar_log_warning() << "arDataServer closing removed connection " << v.id << " (" << v.peer
                           << ") before its last records are out: it holds the most memory, "
                           << v.bytes << " bytes, and all connections together would pass the "
                           << "budget of " << _memoryBudget << " bytes.\n";
        }
        _closeDrained(r.second, false);
        break;
      }
      continue;
    }
    _logOverBudgetDrop(v, 0, true);
    _removeConnection(s);
  }
}

void arDataServer::_logOverBudgetDrop(const OverBudget& v, int recordSize, bool transferLocked) {
  std::string name;
  {
    std::unique_lock<arLock> l(_lockTransfer, std::defer_lock);
    if (!transferLocked) l.lock();
    auto i = _connectionLabels.find(v.id);
    if (i != _connectionLabels.end() && i->second != "NULL") name = i->second;
  }
  // Made whole first, so that the log never splits it however long the name.
  const std::string why =
      "it holds the most memory, " + std::to_string(v.bytes) + " bytes" +
      (recordSize > 0 ? " with a record of " + std::to_string(recordSize) + " arriving" : "") +
      ", and all connections together would pass the budget of " + std::to_string(_memoryBudget) +
      " bytes.\n";
  // A connection its owner has named (a registered component) is told apart from the crowd of
  // unnamed ones that the limiter counts.
  if (!name.empty()) {
    const size_t kShown = 120;
    const std::string shown = name.size() > kShown ? name.substr(0, kShown) + "..." : name;
    ar_log_warning() << "arDataServer dropping '" + ar_escapeForLog(shown) + "', connection " +
                            std::to_string(v.id) + " (" + v.peer + "): " + why;
  } else if (_logOverBudget.allow()) {
    ar_log_warning() << "arDataServer dropping connection " + std::to_string(v.id) + " (" + v.peer +
                            "): " + why;
  }
}

void arDataServer::_settle(Outbox& box) {
  if (!box.holding) return;
  const long long now = (long long)(heapBytes(box.pending) + heapBytes(box.spare));
  if (now != box.charged) {
    (void)_charge(box.holding, now - box.charged, nullptr);
    box.charged = now;
  }
}

void arDataServer::_forgetHolding(int id) {
  std::lock_guard<std::mutex> l(_budgetLock);
  auto i = _holdings.find(id);
  if (i == _holdings.end()) return;
  if (!i->second->going) {
    i->second->going = true;
    _memoryGoing += i->second->bytes;
  }
  _holdings.erase(i);
}

namespace {

// What a reader's buffers past the base one take: each counts whole, since it holds every byte
// of the record that has arrived, so a connection never counts less than it sent of it.
long long bufferBytes(int base, int recordSize, int transSize) {
  return (recordSize > base ? recordSize : 0) + (transSize > base ? transSize : 0);
}

// Copies of a whole record that its handling makes: the parsed record's fields, and what the
// consumer takes of them (a value it stores, a reply it builds from them).
const long long kHandlingCopies = 2;

}  // namespace

bool arDataServer::_chargeReader(ReadTask* t, long long after, int arriving) {
  if (after <= t->charged) {
    if (after < t->charged) {
      (void)_charge(t->holding, after - t->charged, nullptr);
      t->charged = after;
    }
    return true;
  }
  std::vector<OverBudget> victims;
  const bool admitted = _charge(t->holding, after - t->charged, &victims);
  t->charged = after;
  // Others chosen are dropped here; this connection, if chosen, ends as its read or its handling
  // fails.
  std::vector<OverBudget> others;
  for (const OverBudget& v : victims) {
    if (v.id == t->holding->id) {
      _logOverBudgetDrop(v, arriving, false);
    } else {
      others.push_back(v);
    }
  }
  if (!others.empty()) {
    _dropOverBudget(others, false);
  }
  if (admitted) {
    _awaitMemoryGoing();
  }
  return admitted;
}

void arDataServer::_awaitMemoryGoing() {
  // What removed connections still hold makes no other connection go, since it is on its way
  // back; but a reader takes nothing more on top of it before it is back, or records would pile
  // up on the memory of those dropped for them, whose records may still be in handling. A
  // connection that is slow to give it back does not stop the others for long.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  std::unique_lock<std::mutex> l(_budgetLock);
  if (_memoryBudget <= 0) return;
  // As much as passes the budget now: what is dropped meanwhile is for later growth to wait for.
  const long long excess = std::min(_memoryHeld - _memoryBudget, _memoryGoing);
  const long long target = _memoryGoneBack + excess;
  while (excess > 0 && _memoryGoneBack < target) {
    if (_memoryReturned.wait_until(l, until) == std::cv_status::timeout) break;
  }
}

bool arDataServer::_admitRecord(void* context, int size, int recordSize, int transSize) {
  ReadTask* t = static_cast<ReadTask*>(context);
  if (t->removed) {
    return false;
  }
  return t->server->_chargeReader(
      t, bufferBytes(t->bufferSize, recordSize, transSize) + t->handling, size);
}

bool arDataServer::_beginHandling(ReadTask* t, int size) {
  if (size <= t->bufferSize) {
    return true;
  }
  const long long buffers = bufferBytes(t->bufferSize, t->recordSize, t->transSize);
  // Never more than the budget leaves beside the record's own buffers, so that a record that
  // fits the budget is handled when nothing else holds memory.
  t->handling = std::max(0LL, std::min(kHandlingCopies * size, _memoryBudget - buffers));
  return _chargeReader(t, buffers + t->handling, 0);
}

void arDataServer::_endHandling(ReadTask* t) {
  if (t->handling == 0) {
    return;
  }
  t->handling = 0;
  (void)_chargeReader(t, bufferBytes(t->bufferSize, t->recordSize, t->transSize), 0);
}

void arDataServer::_releaseLargeRecordBuffers(ReadTask* t) {
  if (t->recordSize > t->bufferSize) {
    delete[] t->record;
    t->recordSize = t->bufferSize;
    t->record = new char[size_t(t->recordSize)];
  }
  if (t->transSize > t->bufferSize) {
    delete[] t->trans;
    t->transSize = t->bufferSize;
    t->trans = new char[size_t(t->transSize)];
  }
  if (t->charged != 0) {
    (void)_charge(t->holding, -t->charged, nullptr);
    t->charged = 0;
  }
}
