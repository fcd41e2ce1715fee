// The record server against real clients and scripted peers on loopback:
// rejection, passive connections, broadcasts with dead peers, silent
// connectors, removal under a blocked reader and consumers that send.
#include "arDataServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arDataClient.h"
#include "arDataTemplate.h"
#include "arLogStream.h"
#include "arQueuedData.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "log_capture.h"
#include "net_test_support.h"

namespace {

struct TestDictionary {
  arDataTemplate pt{"pt"};
  arTemplateDictionary dictionary;
  TestDictionary() {
    pt.add("x", AR_INT);
    pt.add("name", AR_CHAR);
    dictionary.add(&pt);
  }
};

// A listening server on a free port, with its disconnect callback counted.
struct Server {
  TestDictionary d;
  arDataServer server{1024};
  int port = -1;
  std::atomic<int> disconnects{0};

  static void onDisconnect(void* self, arSocket*) { ++static_cast<Server*>(self)->disconnects; }

  explicit Server(void (*consumer)(arStructuredData*, void*, arSocket*) = nullptr,
                  void* consumerObject = nullptr) {
    server.setInterface("127.0.0.1");
    server.setDisconnectFunction(onDisconnect);
    server.setDisconnectObject(this);
    if (consumer) {
      server.setConsumerFunction(consumer);
      server.setConsumerObject(consumerObject);
    }
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 50000);
    for (int i = 0; i < 200 && port < 0; ++i) {
      const int p = pick(rng);
      if (server.setPort(p) && server.beginListening(&d.dictionary)) port = p;
    }
  }

  // Accepts one connection on a thread while `dial` runs here.
  template <class Dial>
  arSocket* acceptWhile(bool active, Dial dial) {
    arSocket* accepted = nullptr;
    std::thread t(
        [&] { accepted = active ? server.acceptConnection() : server.acceptConnectionNoSend(); });
    dial();
    t.join();
    return accepted;
  }

  std::unique_ptr<arDataClient> connectClient(bool active = true, arSocket** accepted = nullptr) {
    auto c = std::make_unique<arDataClient>("client");
    bool ok = false;
    arSocket* s = acceptWhile(active, [&] { ok = c->dialUpFallThrough("127.0.0.1", port); });
    if (accepted) *accepted = s;
    return ok && s ? std::move(c) : nullptr;
  }
};

std::unique_ptr<arStructuredData> makeRecord(arDataTemplate* t, int x, const char* name) {
  auto r = std::make_unique<arStructuredData>(t);
  r->dataIn("x", &x, AR_INT, 1);
  r->dataInString("name", name);
  return r;
}

// Reads one record from the client and returns its x, or -1.
int readX(arDataClient& c) {
  int capacity = 64;
  char* buf = new char[capacity];
  int x = -1;
  if (c.getData(buf, capacity)) {
    arStructuredData r(c.getDictionary()->find("pt"));
    if (r.unpack(buf, capacity)) x = r.getDataInt("x");
  }
  delete[] buf;
  return x;
}

}  // namespace

TEST(arDataServer, SetUpArgumentsAreChecked) {
  LogCapture log(AR_LOG_REMARK);
  arDataServer s(0);
  struct Case {
    int port;
    bool ok;
  };
  const Case cases[] = {{1023, false}, {50001, false}, {1024, true}, {50000, true}};
  for (const Case& c : cases) EXPECT_EQ(s.setPort(c.port), c.ok) << c.port;
  EXPECT_TRUE(log.has("arDataServer ignoring out-of-range (1024-50000) port value 1023.\n"));
  EXPECT_EQ(s.getPort(), 50000);
  EXPECT_FALSE(s.setInterface("NULL"));
  EXPECT_EQ(s.getInterface(), "INADDR_ANY");

  arDataServer unset(0);
  TestDictionary d;
  EXPECT_FALSE(unset.beginListening(&d.dictionary));
  EXPECT_TRUE(log.has("arDataServer failed to listen on undefined port.\n"));
  EXPECT_EQ(unset.acceptConnection(), nullptr);
  EXPECT_TRUE(log.has("arDataServer can't acceptConnection before beginListening.\n"));
  EXPECT_EQ(unset.dumpConnectionLabels(), "");
  EXPECT_EQ(unset.getFirstIDWithLabel("nobody"), -1);
  EXPECT_EQ(unset.getSocketLabel(3), "NULL");
  EXPECT_FALSE(unset.removeConnection(0));
}

TEST(arDataServer, WrongVersionIsRejectedAndNumbersStillRise) {
  LogCapture log(AR_LOG_REMARK);
  Server s;
  ASSERT_GT(s.port, 0);
  arSocket raw(AR_STANDARD_SOCKET);
  arSocket* accepted = s.acceptWhile(true, [&] {
    ASSERT_EQ(raw.ar_create(), 0);
    ASSERT_EQ(raw.ar_connect("127.0.0.1", s.port), 0);
    char c;
    std::string got;
    while (got.find("</config>") == std::string::npos && raw.ar_safeRead(&c, 1, 5e6)) got += c;
    EXPECT_EQ(got, "<config> <keys> endian=little version=2 ID=0</keys> </config>");
    const std::string answer = "<config> <keys> endian=little version=3 ID=0</keys> </config>";
    raw.ar_safeWrite(answer.data(), int(answer.size()));
  });
  EXPECT_EQ(accepted, nullptr);
  EXPECT_TRUE(log.has("arDataServer rejected connection from 127.0.0.1: wrong Ambrel version 3.\n"))
      << log.text();
  EXPECT_EQ(s.disconnects.load(), 1);
  EXPECT_EQ(s.server.getNumberConnected(), 0);
  raw.ar_close();

  arSocket* next = nullptr;
  auto c = s.connectClient(true, &next);
  ASSERT_TRUE(c);
  EXPECT_EQ(next->getID(), 1);
  EXPECT_EQ(c->getSocketIDRemote(), 1);
  EXPECT_EQ(s.server.getNumberConnected(), 1);
}

TEST(arDataServer, PassiveConnectionGetsNoBroadcastUntilActivated) {
  Server s;
  ASSERT_GT(s.port, 0);
  arSocket* accepted = nullptr;
  auto c = s.connectClient(false, &accepted);
  ASSERT_TRUE(c);
  ASSERT_NE(c->getDictionary(), nullptr);  // the dictionary came all the same
  EXPECT_TRUE(s.server.checkPassiveSockets());
  EXPECT_EQ(s.server.getNumberConnected(), 1);
  EXPECT_EQ(s.server.getNumberConnectedActive(), 0);

  auto r = makeRecord(&s.d.pt, 1, "first");
  EXPECT_FALSE(s.server.sendData(r.get()));  // nobody active
  ar_timeval wait(0, 200000);
  EXPECT_FALSE(c->getSocket()->readable(wait));

  s.server.activatePassiveSocket(accepted->getID() + 100);  // unknown: nothing
  EXPECT_EQ(s.server.getNumberConnectedActive(), 0);
  s.server.activatePassiveSocket(accepted->getID());
  EXPECT_EQ(s.server.getNumberConnectedActive(), 1);
  EXPECT_FALSE(s.server.checkPassiveSockets());
  auto r2 = makeRecord(&s.d.pt, 2, "second");
  EXPECT_TRUE(s.server.sendData(r2.get()));
  EXPECT_EQ(readX(*c), 2);

  std::unique_ptr<std::list<arSocket*>> active(s.server.getActiveSockets());
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ(active->front(), accepted);
}

// A peer that has its dictionary may at once name its connection's ID to another server (a
// barrier client asks to be activated together with it): the ID must be known here by then,
// while the accepting thread may still be on its way out of the accept.
TEST(arDataServer, PassiveConnectionIsKnownByItsIDOnceItsPeerHasTheDictionary) {
  Server s;
  ASSERT_GT(s.port, 0);
  std::vector<std::unique_ptr<arDataClient>> clients;
  for (int i = 0; i < 20; ++i) {
    auto c = std::make_unique<arDataClient>("client");
    std::thread t([&] { (void)s.server.acceptConnectionNoSend(); });
    const bool dialled = c->dialUpFallThrough("127.0.0.1", s.port);
    const int id = c->getSocketIDRemote();
    const bool known = dialled && s.server.getConnectedSocket(id) != nullptr;
    const int before = s.server.getNumberConnectedActive();
    if (dialled) s.server.activatePassiveSocket(id);
    const int after = s.server.getNumberConnectedActive();
    t.join();
    ASSERT_TRUE(dialled) << i;
    EXPECT_TRUE(known) << "connection " << i;
    EXPECT_EQ(after, before + 1) << "connection " << i;
    clients.push_back(std::move(c));
  }
}

TEST(arDataServer, BroadcastSurvivesADeadConnection) {
  Server s;
  ASSERT_GT(s.port, 0);
  std::vector<std::unique_ptr<arDataClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(s.connectClient());
    ASSERT_TRUE(clients.back());
  }
  EXPECT_EQ(s.server.getNumberConnectedActive(), 3);
  clients[1]->closeConnection();
  // The first writes to the dead peer may still land in kernel buffers.
  int sent = 0;
  const bool removed = eventually([&] {
    auto r = makeRecord(&s.d.pt, ++sent, "all");
    EXPECT_TRUE(s.server.sendData(r.get()));
    return s.disconnects.load() > 0;
  });
  ASSERT_TRUE(removed);
  EXPECT_EQ(s.disconnects.load(), 1);
  EXPECT_EQ(s.server.getNumberConnected(), 2);
  EXPECT_EQ(s.server.getNumberConnectedActive(), 2);
  for (int i : {0, 2}) {
    for (int k = 1; k <= sent; ++k) ASSERT_EQ(readX(*clients[i]), k);
  }
}

TEST(arDataServer, SilentConnectorStallsNobody) {
  Server s;
  ASSERT_GT(s.port, 0);
  auto good = s.connectClient();
  ASSERT_TRUE(good);
  s.server.setHandshakeTimeout(3e6);

  arSocket silent(AR_STANDARD_SOCKET);
  ASSERT_EQ(silent.ar_create(), 0);
  std::atomic<bool> acceptDone{false};
  arSocket* accepted = nullptr;
  std::thread acceptor([&] {
    accepted = s.server.acceptConnection();
    acceptDone = true;
  });
  ASSERT_EQ(silent.ar_connect("127.0.0.1", s.port), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(acceptDone.load());  // still waiting for the silent handshake

  // Meanwhile the others are served at once.
  const auto t = Clock::now();
  auto r = makeRecord(&s.d.pt, 42, "busy");
  EXPECT_TRUE(s.server.sendData(r.get()));
  EXPECT_EQ(readX(*good), 42);
  EXPECT_EQ(s.server.dumpConnectionLabels(), "NULL/0:");
  EXPECT_LT(secondsSince(t), 2.0);

  acceptor.join();
  EXPECT_EQ(accepted, nullptr);
  EXPECT_EQ(s.disconnects.load(), 1);
  EXPECT_EQ(s.server.getNumberConnected(), 1);
  silent.ar_close();
}

namespace {

struct Echo {
  arDataServer* server = nullptr;
  std::atomic<int> seen{0};
};

// Answers every record on the connection it came from, from inside the
// consumer (consume lock held, transfer lock taken for the send).
void echoConsumer(arStructuredData* data, void* object, arSocket* from) {
  Echo* e = static_cast<Echo*>(object);
  ++e->seen;
  e->server->sendData(data, from);
}

void countConsumer(arStructuredData*, void* object, arSocket*) {
  ++static_cast<Echo*>(object)->seen;
}

}  // namespace

TEST(arDataServer, ConsumerMaySendFromInsideTheConsumer) {
  Echo echo;
  Server s(echoConsumer, &echo);
  echo.server = &s.server;
  ASSERT_GT(s.port, 0);
  auto c = s.connectClient();
  ASSERT_TRUE(c);
  for (int i = 1; i <= 20; ++i) {
    auto r = makeRecord(c->getDictionary()->find("pt"), i, "echo");
    ASSERT_TRUE(c->sendData(r.get()));
    ASSERT_EQ(readX(*c), i);
  }
  EXPECT_EQ(echo.seen.load(), 20);
}

TEST(arDataServer, RemovingUnderABlockedReaderThenAcceptingAgain) {
  Echo counter;
  Server s(countConsumer, &counter);
  ASSERT_GT(s.port, 0);
  arSocket* accepted = nullptr;
  auto first = s.connectClient(true, &accepted);
  ASSERT_TRUE(first);
  ASSERT_TRUE(s.server.setSocketLabel(accepted, "first"));
  EXPECT_EQ(s.server.getFirstIDWithLabel("first"), 0);
  EXPECT_EQ(s.server.getSocketLabel(0), "first");

  // The read thread is blocked waiting for a record; removal wakes it.
  EXPECT_TRUE(s.server.removeConnection(accepted->getID()));
  EXPECT_FALSE(s.server.removeConnection(accepted->getID()));
  EXPECT_EQ(s.disconnects.load(), 1);
  EXPECT_EQ(s.server.getNumberConnected(), 0);
  EXPECT_EQ(readX(*first), -1);  // the client sees the connection end
  EXPECT_EQ(s.server.getConnectedSocket(0), nullptr);

  for (int round = 0; round < 3; ++round) {
    auto next = s.connectClient();
    ASSERT_TRUE(next);
    auto r = makeRecord(next->getDictionary()->find("pt"), round, "again");
    ASSERT_TRUE(next->sendData(r.get()));
    ASSERT_TRUE(eventually([&] { return counter.seen.load() == round + 1; }));
    next->closeConnection();
    // The peer's hang-up ends its reader, which removes the connection.
    ASSERT_TRUE(eventually([&] { return s.server.getNumberConnected() == 0; }));
  }
  EXPECT_EQ(s.disconnects.load(), 4);
}

TEST(arDataServer, PassiveConnectionRemovedByItsReaderStaysGone) {
  Echo counter;
  Server s(countConsumer, &counter);
  ASSERT_GT(s.port, 0);
  auto c = s.connectClient(false);
  ASSERT_TRUE(c);
  c->closeConnection();
  ASSERT_TRUE(eventually([&] { return !s.server.checkPassiveSockets(); }));
  s.server.activatePassiveSockets();
  EXPECT_EQ(s.server.getNumberConnectedActive(), 0);
  EXPECT_EQ(s.server.getNumberConnected(), 0);
}

TEST(arDataServer, QueueSendsAndTheServersOwnDialUp) {
  Echo counter;
  Server receiver(countConsumer, &counter);
  ASSERT_GT(receiver.port, 0);
  // A second server dials the first, which plays the accepting role.
  Server dialler;
  ASSERT_GT(dialler.port, 0);
  int id = -2;
  arSocket* atReceiver = receiver.acceptWhile(
      true, [&] { id = dialler.server.dialUpFallThrough("127.0.0.1", receiver.port); });
  ASSERT_NE(atReceiver, nullptr);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(dialler.server.getNumberConnectedActive(), 1);

  arQueuedData queue;
  for (int i = 0; i < 3; ++i) {
    auto r = makeRecord(&dialler.d.pt, i, "queued");
    queue.forceQueueData(r.get());
  }
  queue.swapBuffers();
  auto r = makeRecord(&dialler.d.pt, 9, "single");
  EXPECT_TRUE(dialler.server.sendData(r.get(), dialler.server.getConnectedSocket(id)));
  ASSERT_TRUE(eventually([&] { return counter.seen.load() == 1; }));
  EXPECT_FALSE(dialler.server.sendDataQueue(&queue, static_cast<arSocket*>(nullptr)));

  // A client reads the batch whole; the list form leaves the receiver out,
  // whose reader takes single records only.
  arSocket* clientSocket = nullptr;
  auto c = dialler.connectClient(true, &clientSocket);
  ASSERT_TRUE(c);
  std::list<arSocket*> only = {clientSocket};
  EXPECT_TRUE(dialler.server.sendDataQueue(&queue, &only));
  int capacity = 16;
  char* buf = new char[capacity];
  ASSERT_TRUE(c->getDataQueue(buf, capacity));
  int header[2];
  std::memcpy(header, buf, 8);
  EXPECT_EQ(header[0], queue.getFrontBufferSize());
  EXPECT_EQ(header[1], 3);
  delete[] buf;
}

TEST(arDataServer, DialUpToNobodyFails) {
  LogCapture log(AR_LOG_REMARK);
  arDataServer s(0);
  EXPECT_EQ(s.dialUpFallThrough("127.0.0.1", 1), -1);
  EXPECT_TRUE(log.has("arDataServer failed to dialUp.\n"));
}

TEST(arDataServer, DestructorWaitsForReadersOfLiveConnections) {
  Echo counter;
  std::vector<std::unique_ptr<arDataClient>> clients;
  {
    Server s(countConsumer, &counter);
    ASSERT_GT(s.port, 0);
    for (int i = 0; i < 3; ++i) {
      clients.push_back(s.connectClient(i != 1));
      ASSERT_TRUE(clients.back());
    }
  }
  // Every client sees its connection end.
  for (auto& c : clients) EXPECT_EQ(readX(*c), -1);
}

namespace {

struct Received {
  arDataServer* server = nullptr;
  std::atomic<int> x0{0}, x1{0}, count{0};
  std::string name;
  double v = 0;
};

// Keeps what the big-endian peer sent, then answers it.
void keepAndAnswer(arStructuredData* data, void* object, arSocket* from) {
  Received* r = static_cast<Received*>(object);
  const int* x = static_cast<const int*>(data->getConstDataPtr("x", AR_INT));
  const double* v = static_cast<const double*>(data->getConstDataPtr("v", AR_DOUBLE));
  if (x && data->getDataDimension("x") == 2) {
    r->x0 = x[0];
    r->x1 = x[1];
  }
  if (v) r->v = *v;
  r->name = data->getDataString("name");
  ++r->count;
  r->server->sendData(data, from);
}

}  // namespace

// The Python peer dials in announcing endian=big and sends a '>'-packed
// record; the read thread translates it before the consumer sees it. Under a memory budget the
// record's buffer grows as it arrives and the translation's is made once it is whole.
TEST(arDataServer, TranslatesABigEndianClient) {
  struct Case {
    const char* name;
    long long budget;
    int nameLength;  // of the record's text; 0: "hello"
  };
  const Case cases[] = {
      {"no budget", 0, 0},
      {"a budget", 1 << 20, 0},
      {"a budget and a record larger than the buffer", 1 << 20, 100000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    arDataTemplate pt("pt");
    pt.add("x", AR_INT);
    pt.add("name", AR_CHAR);
    pt.add("v", AR_DOUBLE);
    // Three others first put pt at the ID the peer uses.
    arDataTemplate a("a"), b("b"), c("c");
    arTemplateDictionary dictionary;
    dictionary.add(&a);
    dictionary.add(&b);
    dictionary.add(&c);
    dictionary.add(&pt);
    ASSERT_EQ(pt.getID(), 3);

    Received received;
    arDataServer server(1024);
    received.server = &server;
    server.setInterface("127.0.0.1");
    server.setConsumerFunction(keepAndAnswer);
    server.setConsumerObject(&received);
    server.setMemoryBudget(k.budget);
    std::mt19937 rng(std::random_device{}());
    int port = -1;
    for (int i = 0; i < 200 && port < 0; ++i) {
      const int p = 20000 + int(rng() % 30000);
      if (server.setPort(p) && server.beginListening(&dictionary)) port = p;
    }
    ASSERT_GT(port, 0);

    const std::string script =
        std::string(AMBREL_SOURCE_DIR) + "/tests/language/net_bigendian_peer.py";
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    FILE* peer = popen(("python3 '" + script + "' client " + std::to_string(port) + " " +
                        std::to_string(k.nameLength) + " 2>&1")
                           .c_str(),
                       "r");
    if (!peer) GTEST_SKIP() << "no python3";
    arSocket* accepted = server.acceptConnection();
    std::string out;
    char line[256];
    while (fgets(line, sizeof(line), peer)) out += line;
    const int status = pclose(peer);
    if (!accepted && out.find("python") != std::string::npos) GTEST_SKIP() << out;
    ASSERT_NE(accepted, nullptr) << out;
    EXPECT_EQ(status, 0) << out;
    ASSERT_TRUE(eventually([&] { return received.count.load() == 1; }));
    EXPECT_EQ(received.x0.load(), 7);
    EXPECT_EQ(received.x1.load(), -1);
    EXPECT_EQ(received.name,
              k.nameLength > 0 ? std::string(size_t(k.nameLength), 'h') : std::string("hello"));
    EXPECT_EQ(received.v, 1.5);
  }
}

namespace {

// A peer that sends `text`, says it has nothing more and reads until the server hangs up.
void sendAndWaitForHangUp(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size())) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

std::string goodKeys() {
  return "<config> <keys> endian=little version=2 ID=0 ";
}

void ignore(arStructuredData*, void*, arSocket*) {}

}  // namespace

// Peers by the hundred that each cause a line: the server writes a few lines a second of each
// kind and one line counting the rest, whatever the peer's text holds, and a peer that only
// checks that the port is open (it connects and closes without a word) causes no error at all.
TEST(arDataServer, FloodsOfFailingPeersLeaveTheLogShort) {
  struct Case {
    const char* name;
    // What one peer does; it may keep its socket in `held` until the case ends.
    void (*peer)(int port, std::vector<std::unique_ptr<arSocket>>& held);
    const char* line;  // what each peer would log on its own; null: nothing at all
    int maxPending;    // connections that may wait in set-up at once
    int kinds = 1;     // kinds of line each peer causes
  };
  const Case cases[] = {
      {"connect and close",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         arSocket p(AR_STANDARD_SOCKET);
         if (p.ar_create() >= 0 && p.ar_connect("127.0.0.1", port) >= 0) p.ar_close();
       },
       nullptr, 256},
      {"a sound handshake with 1990 keys without '='",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         std::string keys;
         for (int i = 0; i < 1990; ++i) keys += "a ";
         sendAndWaitForHangUp(port, goodKeys() + keys + "</keys> </config>");
       },
       "has 1990 keys without '=' (the first: a)", 256},
      {"an unreadable handshake of 3000 bytes",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         std::string junk;
         for (int i = 0; i < 1500; ++i) junk += "\x01x";
         sendAndWaitForHangUp(port, "<config> <" + junk + "> </config>");
       },
       "type config has no field named \\x01x\\x01x", 256, 2},
      {"a record of impossible size",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         sendAndWaitForHangUp(port, goodKeys() + "</keys> </config>" + "\xff\xff\xff\x7f");
       },
       "impossible size", 256},
      {"a record the dictionary lacks",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         const int record[] = {12, 9999, 0};
         sendAndWaitForHangUp(port, goodKeys() + "</keys> </config>" +
                                        std::string(reinterpret_cast<const char*>(record), 12));
       },
       "failed to parse record (arStructuredDataParser failed to parse binary data.)", 256},
      {"a record whose fields do not unpack",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         // The template "pt" (the dictionary's first) has two fields; this says one.
         const int record[] = {16, 0, 1, 0x7fffffff};
         sendAndWaitForHangUp(port, goodKeys() + "</keys> </config>" +
                                        std::string(reinterpret_cast<const char*>(record), 16));
       },
       "failed to parse record (arStructuredData::unpack error: ", 256},
      {"garbage handshake",
       [](int port, std::vector<std::unique_ptr<arSocket>>&) {
         arSocket p(AR_STANDARD_SOCKET);
         if (p.ar_create() < 0 || p.ar_connect("127.0.0.1", port) < 0) return;
         const std::string junk = "<config> <keys> nothing=here </keys> </config>";
         p.ar_safeWrite(junk.data(), int(junk.size()), 1e6);
         char c;
         // Until the server hangs up.
         while (p.ar_safeRead(&c, 1, 2e6)) {
         }
       },
       "rejected connection from", 256},
      {"silent, more than may wait in set-up",
       [](int port, std::vector<std::unique_ptr<arSocket>>& held) {
         held.push_back(std::make_unique<arSocket>(AR_STANDARD_SOCKET));
         if (held.back()->ar_create() >= 0) held.back()->ar_connect("127.0.0.1", port);
         // The newest twenty stay open: the server refuses older ones to make room.
         if (held.size() > 20) held.erase(held.begin());
       },
       "refusing the oldest", 4},
  };
  const int peers = 400;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // With a consumer, so that a connection set up is read and its peer's end noticed.
    auto s = std::make_unique<Server>(ignore);
    ASSERT_GT(s->port, 0);
    s->server.setMaxPendingConnections(k.maxPending);
    LogCapture log;
    testing::internal::CaptureStderr();
    std::thread acceptor([&] {
      while (!s->server.listenerFailed()) s->server.acceptConnection();
    });
    std::vector<std::unique_ptr<arSocket>> held;
    const auto t = Clock::now();
    for (int i = 0; i < peers; ++i) k.peer(s->port, held);
    held.clear();
    // Every peer's set-up has ended once all have been reported.
    EXPECT_TRUE(eventually([&] { return s->disconnects.load() == peers; }));
    const double seconds = secondsSince(t);
    s->server.stopListening();
    acceptor.join();
    // The server's end counts what its last window held back.
    s.reset();
    // Nothing goes around the log's bounds.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_LT(errors.size(), 1000u) << errors.substr(0, 1000);
    const std::string text = log.text();
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!k.line) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_TRUE(log.has(k.line)) << text;
    // Ten a second, one count line a second, and room for the edges of the windows.
    EXPECT_LE(double(lines), 11 * k.kinds * (seconds + 2))
        << lines << " lines in " << seconds << " s";
    // One line each, however much of its text the peer sent.
    EXPECT_LT(text.size(), lines * 300) << text;
    EXPECT_TRUE(log.has("more lines like this not logged")) << text;
  }
}

namespace {

// Counts what the consumer is given from one watched connection and from the others.
struct Watch {
  std::atomic<arSocket*> socket{nullptr};
  std::atomic<int> handled{0};
  std::atomic<int> others{0};
};

void watchConsumer(arStructuredData*, void* object, arSocket* from) {
  Watch* w = static_cast<Watch*>(object);
  ++(from == w->socket ? w->handled : w->others);
}

// Queues records of 100,000 bytes to a peer that does not read, until what the server holds
// reaches `held` bytes; the number queued, or -1 when a send failed first.
int fillQueue(Server& s, arSocket* to, long long held) {
  auto r = makeRecord(&s.d.pt, 0, std::string(100000, 'q').c_str());
  for (int n = 0; n < 4000; ++n) {
    if (s.server.getMemoryHeld() >= held) return n;
    r->dataIn("x", &n, AR_INT, 1);
    if (!s.server.sendData(r.get(), to)) return -1;
  }
  return -1;
}

// Records the client reads until its connection ends.
int readUntilTheEnd(arDataClient& c) {
  int n = 0;
  while (readX(c) >= 0) ++n;
  return n;
}

// True when the server closes a new connection at once, before it sends anything.
bool refusedAtOnce(int port) {
  arSocket probe(AR_STANDARD_SOCKET);
  if (probe.ar_create() < 0 || probe.ar_connect("127.0.0.1", port) < 0) return false;
  char c;
  return probe.readable(ar_timeval(10, 0)) && probe.ar_read(&c, 1) <= 0;
}

}  // namespace

// A connection removed while its queue still goes out to a peer that does not read: what the
// peer sends from then on is not handled, and until its socket closes it holds one of the
// places the connection bound allows and its memory is counted; every record queued before the
// removal still reaches the peer, which goes on sending until the end.
TEST(arDataServer, ARemovedConnectionIsServedNoMoreWhileItsLastRecordsGoOut) {
  Watch w;
  Server s(watchConsumer, &w);
  ASSERT_GT(s.port, 0);
  s.server.setOutputQueueLimit(4 << 20);
  s.server.setSendTimeout(60e6);
  s.server.setMemoryBudget(64 << 20);
  s.server.setMaxConnections(2);
  arSocket* accepted = nullptr;
  auto stuck = s.connectClient(true, &accepted);
  ASSERT_TRUE(stuck);
  w.socket = accepted;
  auto other = s.connectClient();
  ASSERT_TRUE(other);
  auto r = makeRecord(stuck->getDictionary()->find("pt"), 1, "before");
  ASSERT_TRUE(stuck->sendData(r.get()));
  ASSERT_TRUE(eventually([&] { return w.handled == 1; }));

  const int queued = fillQueue(s, accepted, 1 << 20);
  ASSERT_GT(queued, 0);
  ASSERT_TRUE(s.server.removeConnection(accepted->getID()));
  EXPECT_EQ(s.server.getNumberConnected(), 1);
  // The peer goes on sending until its connection ends.
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 1000000; ++i) {
      r->dataIn("x", &i, AR_INT, 1);
      if (!stuck->sendData(r.get())) break;
      ++sent;
    }
  });
  ASSERT_TRUE(eventually([&] { return sent >= 50; }));
  // Handled within a moment when it is handled at all.
  (void)eventually([&] { return w.handled > 1; }, 1.0);
  EXPECT_EQ(w.handled.load(), 1);
  EXPECT_TRUE(refusedAtOnce(s.port));
  EXPECT_GE(s.server.getMemoryHeld(), 1 << 20);

  EXPECT_EQ(readUntilTheEnd(*stuck), queued);
  sender.join();
  EXPECT_TRUE(eventually([&] { return s.server.getMemoryHeld() < 64 * 1024; }))
      << s.server.getMemoryHeld();
  EXPECT_TRUE(s.connectClient());
  EXPECT_EQ(w.handled.load(), 1);
}

// What a removed connection's queue holds competes for the budget until its socket closes:
// another connection's record that would take all of them past the budget closes it at once
// when it holds the most, before its last records are out.
TEST(arDataServer, ARemovedConnectionStillCompetesForTheBudget) {
  const long long budget = 5 << 20;
  Watch w;
  Server s(watchConsumer, &w);
  ASSERT_GT(s.port, 0);
  s.server.setOutputQueueLimit(4 << 20);
  s.server.setSendTimeout(60e6);
  s.server.setMemoryBudget(budget);
  arSocket* accepted = nullptr;
  auto stuck = s.connectClient(true, &accepted);
  ASSERT_TRUE(stuck);
  w.socket = accepted;
  auto other = s.connectClient();
  ASSERT_TRUE(other);

  const int queued = fillQueue(s, accepted, 3 << 20);
  ASSERT_GT(queued, 0);
  const long long held = s.server.getMemoryHeld();
  LogCapture log;
  ASSERT_TRUE(s.server.removeConnection(accepted->getID()));
  // Past the budget with the removed queue, within it without; smaller than that queue.
  const long long size = budget - held + 256 * 1024;
  ASSERT_LT(size, held);
  auto big =
      makeRecord(other->getDictionary()->find("pt"), 7, std::string(size_t(size), 'b').c_str());
  ASSERT_TRUE(other->sendData(big.get()));
  ASSERT_TRUE(eventually([&] { return w.others == 1; }));
  EXPECT_LT(readUntilTheEnd(*stuck), queued);
  EXPECT_TRUE(log.has("closing removed connection")) << log.text();
  EXPECT_TRUE(eventually([&] { return s.server.getMemoryHeld() < 256 * 1024; }))
      << s.server.getMemoryHeld();
}

namespace {

void ignoreRecord(arStructuredData*, void*, arSocket*) {}

// A peer on a raw socket: the handshake in either byte order, then whatever its case sends.
struct RawPeer {
  arSocket s{AR_STANDARD_SOCKET};
  bool bigEndian = false;
  bool dial(int port) {
    if (s.ar_create() < 0 || s.ar_connect("127.0.0.1", port) < 0) return false;
    std::string text;
    char c;
    while (text.find("</config>") == std::string::npos) {
      if (!s.ar_safeRead(&c, 1, 5e6)) return false;
      text += c;
    }
    arStreamConfig local = ar_getLocalStreamConfig();
    local.ID = 0;
    local.endian = bigEndian ? 1 : 0;
    const std::string mine = ar_handshakeText(local);
    char word[4];
    if (!s.ar_safeWrite(mine.data(), int(mine.size()), 5e6) || !s.ar_safeRead(word, 4, 5e6)) {
      return false;
    }
    // The server writes in its own byte order; the reader translates.
    int n = 0;
    std::memcpy(&n, word, 4);
    if (n < 16 || n > (1 << 20)) return false;
    std::vector<char> dictionary(size_t(n - 4));
    return s.ar_safeRead(dictionary.data(), n - 4, 5e6);
  }
  // A record's size word, then `bytes` more of it.
  bool startRecord(int size, int bytes) {
    std::vector<char> record(size_t(4 + bytes), 'r');
    std::memcpy(record.data(), &size, 4);
    if (bigEndian) std::reverse(record.begin(), record.begin() + 4);
    return s.ar_safeWrite(record.data(), int(record.size()), 5e6);
  }
};

// Accepts every connection until the server stops listening, keeping the sockets in order.
struct Acceptor {
  arDataServer& server;
  std::mutex lock;
  std::vector<arSocket*> accepted;
  std::thread thread;
  explicit Acceptor(arDataServer& s) : server(s) {
    thread = std::thread([this] {
      while (!server.listenerFailed()) {
        arSocket* a = server.acceptConnection();
        std::lock_guard<std::mutex> l(lock);
        if (a) accepted.push_back(a);
      }
    });
  }
  size_t count() {
    std::lock_guard<std::mutex> l(lock);
    return accepted.size();
  }
  ~Acceptor() {
    server.stopListening();
    thread.join();
  }
};

}  // namespace

// Peers that announce large records and send their size words only, a few bytes or part of
// one: the budget counts what has arrived (a buffer past the base one whole, so never less than
// the bytes in it, never more than twice), nothing that was only announced, in either byte
// order; none of them is dropped, whatever they announce together.
TEST(arDataServer, TheMemoryBudgetCountsWhatHasArrived) {
  struct Case {
    const char* name;
    bool bigEndian;
    int size;
    int bytes;  // sent after the size word
    int peers;
  };
  const Case cases[] = {
      {"size words", false, 900000, 0, 40},
      {"big-endian size words of the largest record", true, 16 << 20, 0, 40},
      {"a few bytes", false, 900000, 100, 40},
      {"part of a record", false, 900000, 10000, 4},
      {"part of a big-endian record", true, 900000, 10000, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Server s(ignoreRecord);
    ASSERT_GT(s.port, 0);
    s.server.setMaxRecordSize(16 << 20);
    s.server.setMemoryBudget(1 << 20);
    LogCapture log;
    Acceptor acceptor(s.server);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < k.peers; ++i) {
      peers.push_back(std::make_unique<RawPeer>());
      peers.back()->bigEndian = k.bigEndian;
      ASSERT_TRUE(peers.back()->dial(s.port) && peers.back()->startRecord(k.size, k.bytes)) << i;
    }
    // What a buffer past the base one of 1024 bytes holds of a record once it has arrived.
    const long long arrived = 4 + k.bytes > 1024 ? k.peers * (4LL + k.bytes) : 0;
    ASSERT_TRUE(eventually([&] { return s.server.getMemoryHeld() >= arrived; }))
        << s.server.getMemoryHeld();
    // Time for every reader to have taken what was sent (a slow one only hides a fault).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(s.server.getMemoryHeld(), arrived);
    EXPECT_LE(s.server.getMemoryHeld(), 2 * arrived);
    EXPECT_EQ(s.disconnects.load(), 0);
    EXPECT_EQ(s.server.getNumberConnected(), k.peers);
    EXPECT_FALSE(log.has("memory")) << log.text();
  }
}

// A connection its owner has named (a registered component) that the budget drops is named on a
// line of its own, also after a flood of unnamed ones has used up the limiter's lines.
TEST(arDataServer, ANamedConnectionDroppedOverTheBudgetIsNamedOnItsOwnLine) {
  Server s(ignoreRecord);
  ASSERT_GT(s.port, 0);
  s.server.setMemoryBudget(32 << 10);
  LogCapture log;
  Acceptor acceptor(s.server);
  // Each alone passes the budget with what it sends, so each is dropped.
  const int unnamed = 15;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < unnamed; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->dial(s.port) && peers.back()->startRecord(100000, 40000)) << i;
  }
  ASSERT_TRUE(eventually([&] { return s.disconnects.load() == unnamed; }));
  RawPeer named;
  ASSERT_TRUE(named.dial(s.port));
  ASSERT_TRUE(eventually([&] { return acceptor.count() == unnamed + 1; }));
  ASSERT_TRUE(s.server.setSocketLabel(acceptor.accepted.back(), "host/viewer\nnext"));
  ASSERT_TRUE(named.startRecord(100000, 40000));
  ASSERT_TRUE(eventually([&] { return s.disconnects.load() == unnamed + 1; }));
  const std::string text = log.text();
  // The name is escaped: a line end in it does not start a line of its own, and the line is
  // whole, however long.
  const size_t at = text.find("arDataServer dropping 'host/viewer\\nnext', connection ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("budget of 32768 bytes."), std::string::npos) << line;
  EXPECT_FALSE(log.has("\nnext")) << text;
  // The unnamed ones went through the limiter, which held some of them back.
  size_t unnamedLines = 0;
  for (size_t at = text.find("dropping connection "); at != std::string::npos;
       at = text.find("dropping connection ", at + 1)) {
    ++unnamedLines;
  }
  EXPECT_LT(unnamedLines, size_t(unnamed)) << text;
}

namespace {

// A consumer that holds every record it is given until it is opened.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int handled = 0;
  void let() {
    std::lock_guard<std::mutex> l(lock);
    open = true;
    changed.notify_all();
  }
  int count() {
    std::lock_guard<std::mutex> l(lock);
    return handled;
  }
};

void gateConsumer(arStructuredData*, void* object, arSocket*) {
  Gate* g = static_cast<Gate*>(object);
  std::unique_lock<std::mutex> l(g->lock);
  g->changed.wait(l, [g] { return g->open; });
  ++g->handled;
}

bool closedWithin(arDataClient& c, double seconds) {
  char byte;
  return c.getSocket()->readable(ar_timeval(int(seconds), 0)) &&
         c.getSocket()->ar_read(&byte, 1) <= 0;
}

}  // namespace

// Whole records whose handling has not ended (in the consumer, or waiting for it where receives
// are atomic) count against the budget with the copies their handling makes, at least their size
// once more; one more that passes the budget once it is whole drops the holder of the most, as a
// record still arriving would.
TEST(arDataServer, WholeRecordsInHandlingCountAgainstTheBudget) {
  for (bool atomic : {true, false}) {
    SCOPED_TRACE(atomic ? "atomic receives" : "consumers at once");
    Gate gate;
    Server s(gateConsumer, &gate);
    ASSERT_GT(s.port, 0);
    s.server.atomicReceive(atomic);
    s.server.setMemoryBudget(3000000);
    LogCapture log;
    std::vector<std::unique_ptr<arDataClient>> clients;
    long long sent = 0;
    for (int size : {200000, 200000, 200000, 300000}) {
      clients.push_back(s.connectClient());
      ASSERT_TRUE(clients.back());
      auto r = makeRecord(clients.back()->getDictionary()->find("pt"), size,
                          std::string(size_t(size), 'w').c_str());
      ASSERT_TRUE(clients.back()->sendData(r.get()));
      sent += r->size();
    }
    // Each whole record counts its buffer and the two copies its handling makes (the parsed
    // record and the consumer's): once all four are in, the newcomer below is the one that
    // passes the budget, whatever order the readers ran in.
    EXPECT_TRUE(eventually([&] { return s.server.getMemoryHeld() >= 3 * sent; }))
        << s.server.getMemoryHeld() << " held for " << sent << " bytes sent";
    EXPECT_EQ(s.disconnects.load(), 0);

    auto newcomer = s.connectClient();
    ASSERT_TRUE(newcomer);
    auto r = makeRecord(newcomer->getDictionary()->find("pt"), 1, std::string(200000, 'n').c_str());
    ASSERT_TRUE(newcomer->sendData(r.get()));
    EXPECT_TRUE(eventually([&] { return s.disconnects.load() == 1; }))
        << s.server.getMemoryHeld() << " held; " << log.text();
    EXPECT_TRUE(closedWithin(*clients.back(), 10));
    EXPECT_TRUE(log.has("it holds the most memory")) << log.text();

    gate.let();
    EXPECT_TRUE(eventually([&] { return gate.count() >= 4; })) << gate.count();
    EXPECT_EQ(s.server.getNumberConnected(), 4);
    EXPECT_TRUE(eventually([&] { return s.server.getMemoryHeld() == 0; }))
        << s.server.getMemoryHeld();
  }
}

// Under a budget a connection that sends large records one after another gives their buffer back
// once it falls silent, and is served as before.
TEST(arDataServer, ALargeRecordsBuffersGoBackOnceItsConnectionFallsSilent) {
  Watch w;
  Server s(watchConsumer, &w);
  ASSERT_GT(s.port, 0);
  s.server.setMemoryBudget(64 << 20);
  arSocket* accepted = nullptr;
  auto client = s.connectClient(false, &accepted);
  ASSERT_TRUE(client);
  w.socket = accepted;
  auto large = makeRecord(client->getDictionary()->find("pt"), 1, std::string(300000, 'l').c_str());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->sendData(large.get())) << i;
  ASSERT_TRUE(eventually([&] { return w.handled == 20; }));
  EXPECT_TRUE(eventually([&] { return s.server.getMemoryHeld() == 0; }))
      << s.server.getMemoryHeld();
  EXPECT_EQ(s.server.getNumberConnected(), 1);
  // A small record after the silence finds the base buffer again.
  auto small = makeRecord(client->getDictionary()->find("pt"), 2, "small");
  ASSERT_TRUE(client->sendData(small.get()));
  ASSERT_TRUE(eventually([&] { return w.handled == 21; }));
  EXPECT_EQ(s.server.getMemoryHeld(), 0);
}
