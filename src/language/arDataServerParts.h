// The data server's per-connection state, shared by the files that make up arDataServer; not
// part of its interface. Which lock guards which field is said beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "arDataServer.h"

// What one connection holds against the memory budget. All under _budgetLock.
struct arDataServer::Holding {
  int id = -1;
  std::string peer;
  long long bytes = 0;
  bool going = false;  // closed, removed to close at once, or chosen to be dropped
};

struct arDataServer::OverBudget {
  int id;
  long long bytes;
  std::string peer;
};

struct arDataServer::ReadTask {
  arDataServer* server = nullptr;
  arSocket* socket = nullptr;
  arStreamConfig config;
  int bufferSize = 256;
  arThread thread;
  std::atomic<bool> done{false};
  // The reader's own; with a budget, what they take beyond bufferSize each is `charged`, and
  // with it `handling`, what a whole large record is charged for while it is handled.
  char* record = nullptr;
  int recordSize = 0;
  char* trans = nullptr;
  int transSize = 0;
  std::shared_ptr<Holding> holding;
  long long charged = 0;
  long long handling = 0;
  // Set under the transfer lock once the connection is out of the tables: what it sends from
  // then on is read and thrown away, never handled.
  std::atomic<bool> removed{false};
};

struct arDataServer::SetUp {
  arDataServer* server = nullptr;
  arSocket* socket = nullptr;
  std::string peer;
  bool active = true;
  arThread thread;
  // Both under _setUpLock.
  bool done = false;
  bool refused = false;
};

// A connection's output queue. `pending` holds what waits to be written; the thread that owns
// the queue (`owned`) writes from `spare`, so that others append while it writes.
struct arDataServer::Outbox : std::enable_shared_from_this<arDataServer::Outbox> {
  arSocket* socket = nullptr;
  int id = -1;
  std::mutex lock;
  std::string pending;
  std::string spare;
  size_t queued = 0;  // bytes appended and not yet written
  bool owned = false;
  // Nothing more is appended or written; the socket is closed or about to be.
  bool failed = false;
  // Removed with what it holds still to go out: nothing more is appended, the owner writes the
  // rest and then closes the socket, by closeBy at the latest.
  bool closing = false;
  std::chrono::steady_clock::time_point closeBy = std::chrono::steady_clock::time_point::max();
  // Threads that may still use `socket`: it is not freed while any does.
  std::atomic<int> users{0};
  // With a budget: the connection's account, and what the two buffers were last counted at.
  std::shared_ptr<Holding> holding;
  long long charged = 0;
};

// What a string's buffer takes from the heap (nothing while it is held in place).
inline size_t heapBytes(const std::string& s) {
  static const size_t inPlace = std::string().capacity();
  return s.capacity() > inPlace ? s.capacity() : 0;
}
