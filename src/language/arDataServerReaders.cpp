// The data server's read threads, one a connection: each reads its connection's records (under
// the budget when there is one) and hands them to the consumer; a removed connection's records
// are read and thrown away. Lock order as in arDataServer.cpp.
#include <algorithm>
#include <list>
#include <memory>
#include <string>

#include "arDataServer.h"
#include "arDataServerParts.h"
#include "arDataType.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arStringUtilities.h"
#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arTime.h"

// [SECTION] read threads

namespace {

// How long a silent connection keeps the large buffers of its last record under a budget.
const int kLargeBuffersKeptMicroseconds = 50000;

}  // namespace

bool arDataServer::_startReader(arSocket* s, const arStreamConfig& config,
                                const std::shared_ptr<Holding>& holding) {
  auto task = std::make_unique<ReadTask>();
  task->server = this;
  task->socket = s;
  task->config = config;
  task->holding = holding;
  // Taken under the transfer lock, which guards the shared buffer's size.
  task->bufferSize = _dataBufferSize;
  ReadTask* raw = task.get();
  _readers.push_back(std::move(task));
  if (!raw->thread.beginJoinable(_readDataTask, raw)) {
    _readers.pop_back();
    return false;
  }
  return true;
}

void arDataServer::_reapReaders() {
  std::list<std::unique_ptr<ReadTask>> finished;
  {
    arGuard guard(_lockTransfer, "arDataServer::_reapReaders");
    for (auto i = _readers.begin(); i != _readers.end();) {
      if ((*i)->done) {
        finished.push_back(std::move(*i));
        i = _readers.erase(i);
      } else {
        ++i;
      }
    }
  }
  for (auto& t : finished) {
    t->thread.join();
  }
  if (!finished.empty()) {
    _freeRetired();
  }
}

void arDataServer::_readDataTask(void* task) {
  ReadTask* t = static_cast<ReadTask*>(task);
  t->server->_readLoop(t);
  t->done = true;
}

void arDataServer::_readLoop(ReadTask* task) {
  arSocket* s = task->socket;
  const arStreamConfig& config = task->config;
  task->recordSize = task->bufferSize;
  task->transSize = task->bufferSize;
  task->record = new char[task->recordSize];
  task->trans = new char[task->transSize];
  char*& record = task->record;
  char*& trans = task->trans;
  for (;;) {
    int size = 0;
    bool native = true;
    if (!_getDataCore(record, task->recordSize, trans, task->transSize, size, native, s, config, 12,
                      _recordTimeout, task->holding ? _admitRecord : nullptr, task)) {
      break;
    }
    if (task->removed) {
      break;
    }
    if (_unknownRecordFunction && _theDictionary) {
      // The header is whole (the size was checked), so the record can be stepped over.
      const int id = native ? ar_rawDataGetID(record) : ar_translateInt(trans + 4, config);
      if (!_theDictionary->find(id)) {
        _unknownRecordFunction(id, _consumerObject, s);
        continue;
      }
    }
    // Whole, it is charged for the copies its handling makes until the consumer has returned,
    // so that whole records in handling meet the budget as records still arriving do.
    if (task->holding && !_beginHandling(task, size)) {
      break;
    }
    if (!native) {
      if (!_theDictionary) {
        ar_log_error() << "arDataServer: no dictionary.\n";
        break;
      }
      arGuard guard(_lockConsume, "arDataServer::_readDataTask");
      arDataTemplate* t = _theDictionary->find(ar_translateInt(trans + 4, config));
      if (!t || t->translate(record, trans, size, config) < 0) {
        if (_logDropped.allow()) ar_log_error() << "arDataServer failed to translate record.\n";
        break;
      }
    }
    if (_atomicReceive) {
      _lockConsume.lock("arDataServer::_readDataTask A");
    }
    // Removed meanwhile (by another consumer, under the consume lock when receives are atomic):
    // the record is not handled.
    if (task->removed) {
      if (_atomicReceive) _lockConsume.unlock();
      break;
    }
    int parsedSize = 0;
    beginHeldSends();
    arStructuredData* data = nullptr;
    std::string unparsed;  // why, for the one bounded line below
    {
      arRecordErrorHold hold;
      data = _dataParser->parse(record, parsedSize, size);
      if (!data) unparsed = hold.first();
    }
    if (data) {
      _consumerFunction(data, _consumerObject, s);
      // The parser's pool would keep a large record's fields for good: they go, the record stays.
      if (task->holding && size > task->bufferSize) {
        for (int i = 0; i < data->numberDataItems(); ++i) data->ptrIn(i, nullptr, 0);
      }
      _dataParser->recycle(data);
    }
    if (_atomicReceive) {
      _lockConsume.unlock();
    }
    if (task->holding) {
      _endHandling(task);
    }
    // The queues that the consumer's sends made this thread's to write are written now,
    // outside its locks; a queue that another thread was writing already is left to it.
    endHeldSends();
    if (!data) {
      if (_logDropped.allow())
        ar_log_error() << "arDataServer failed to parse record"
                       << (unparsed.empty() ? "" : " (" + ar_escapeForLog(unparsed) + ")") << ".\n";
      break;
    }
    // A rare large record does not keep its buffers for the rest of the connection. Under a
    // budget they go as soon as the connection falls silent, so that an idle connection holds
    // nothing; while its next record is already on its way they stay (counted, as they exist),
    // so that a component sending large records one after another does not grow a buffer from
    // the base size, copying what has arrived at every step, for each of them.
    if (task->holding) {
      if ((task->recordSize > task->bufferSize || task->transSize > task->bufferSize) &&
          !s->readable(ar_timeval(0, kLargeBuffersKeptMicroseconds))) {
        _releaseLargeRecordBuffers(task);
      }
    } else {
      const int keep = std::max(task->bufferSize, 1 << 20);
      if (task->recordSize > keep) {
        delete[] record;
        task->recordSize = task->bufferSize;
        record = new char[task->recordSize];
      }
      if (task->transSize > keep) {
        delete[] trans;
        task->transSize = task->bufferSize;
        trans = new char[task->transSize];
      }
    }
  }
  delete[] record;
  delete[] trans;
  record = trans = nullptr;
  task->recordSize = task->transSize = 0;
  if (task->holding && task->charged != 0) {
    (void)_charge(task->holding, -task->charged, nullptr);
    task->charged = 0;
    task->handling = 0;
  }
  if (task->removed) {
    // Its socket stays open while its last records go out. What the peer sends meanwhile is
    // taken and dropped: left unread, it would make the close a reset, which throws away what
    // the peer has not yet received of those records.
    char discard[4096];
    while (s->ar_read(discard, int(sizeof(discard))) > 0) {
    }
  }
  const bool atomic = _atomicReceive;
  if (atomic) {
    _lockConsume.lock("arDataServer::_readDataTask B");
  }
  _lockTransfer.lock("arDataServer::_readDataTask C");
  _removeConnection(s);
  _lockTransfer.unlock();
  if (atomic) {
    _lockConsume.unlock();
  }
}
