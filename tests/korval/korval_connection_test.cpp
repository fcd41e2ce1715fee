// The client's server connection against the scriptable fake server: tags, reply routing, the
// waits and everything that ends them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "FakeKvhServer.h"
#include "korval_support.h"

namespace {

// A fake server and a client joined by _connect(), which asks for the process ID but sends no
// label. The server is declared first, so the client is destroyed first, while its server still
// exists. A constructor cannot use ASSERT, so the outcome is kept in ok and each test checks it
// before anything else.
struct Fixture {
  FakeKvhServer fake;
  arKVHClient client;
  bool ok = false;
  Fixture() {
    if (!fake.start()) return;
    client.setServerLocation("127.0.0.1", fake.port());
    ok = client._connect();
  }
  arKorvalOSLanguage& l() { return client.language(); }
  // Sends a request of a template with a fresh tag; the tag, or -1.
  int request(int templateID) {
    // The parser is held for the whole request. A redial gives the client a new one, and the
    // record must go back to the parser it came from.
    const std::shared_ptr<arStructuredDataParser> p = client.dataParser();
    arStructuredData* r = p->getStorage(templateID);
    const int tag = client._fillMatchField(r);
    const bool sent = client._sendData(r);
    p->recycle(r);
    return sent ? tag : -1;
  }
};

// Reads the tag out of a request as the fake server received it, so the tests compare what was
// really sent and not what the client believes it sent.
int tagOf(arKVHClient& c, const arStructuredData& r) {
  return r.getDataInt(c.language().AR_KORVAL_MATCH);
}

}  // namespace

// _connect() sends process_info with tag 0 and _setLabel() sends connection_ack with tag 1. The
// process_info of the reconnect then carries 2: a new dial continues the count, so a tag from
// before it is not handed out again.
TEST(KorvalConnection, TagsCountFromZeroAcrossReconnects) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.client._setLabel("first"));
  auto infos = f.fake.requests("process_info");
  auto acks = f.fake.requests("connection_ack");
  ASSERT_EQ(infos.size(), 1u);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(tagOf(f.client, infos[0]), 0);
  EXPECT_EQ(tagOf(f.client, acks[0]), 1);
  // The label goes out in two parts joined by "/". The first is NULL here, as the fixture sets no
  // computer name.
  EXPECT_EQ(acks[0].getDataString(f.l().AR_CONNECTION_ACK_LABEL), "NULL/first");
  EXPECT_EQ(f.client.getServerName(), "fake");
  EXPECT_EQ(f.client.getLabel(), "first");

  ASSERT_TRUE(f.client.reconnect());
  EXPECT_TRUE(f.client.connected());
  EXPECT_TRUE(eventually([&] { return f.fake.count("process_info") == 2; }));
  EXPECT_EQ(tagOf(f.client, f.fake.requests("process_info")[1]), 2);
}

// Each dial makes the connection a new parser. The old one goes as soon as nothing holds it; one
// that a caller still holds across the redial stays usable until the caller lets it go.
TEST(KorvalConnection, ARedialFreesTheOldParserOnceNothingHoldsIt) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  for (int i = 0; i < 3; ++i) {
    // A weak pointer watches the parser without keeping it alive. That it has expired as soon as
    // reconnect() returns shows that neither the client nor its receiving side still holds the old
    // one by then.
    std::weak_ptr<arStructuredDataParser> old = f.client.dataParser();
    ASSERT_FALSE(old.expired());
    ASSERT_TRUE(f.client.reconnect());
    EXPECT_TRUE(old.expired()) << i;
  }
  // Now the test itself holds the old parser and a record of it across the redial. The record is
  // recycled into the parser that made it, and a further getStorage() shows that this parser still
  // works apart from the client's new one.
  std::shared_ptr<arStructuredDataParser> held = f.client.dataParser();
  arStructuredData* r = held->getStorage(f.l().AR_PROCESS_INFO);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(f.client.reconnect());
  EXPECT_NE(f.client.dataParser(), held);
  held->recycle(r);
  arStructuredData* again = held->getStorage(f.l().AR_PROCESS_INFO);
  EXPECT_NE(again, nullptr);
  held->recycle(again);
  // Letting go of the last strong pointer must free the parser at once, which the weak pointer
  // beside it shows.
  std::weak_ptr<arStructuredDataParser> last = held;
  held.reset();
  EXPECT_TRUE(last.expired());
  EXPECT_GE(f.client.getProcessID(), 0);
}

// Nothing has asked for the name after _connect(), so the first call sends a connection_ack with
// the default label to learn it. The second call answers from the kept name, hence a single
// request at the server.
TEST(KorvalConnection, GetServerNameAsksOnceWhenUnknown) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.client.getServerName(), "fake");
  EXPECT_EQ(f.client.getServerName(), "fake");
  auto acks = f.fake.requests("connection_ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].getDataString(f.l().AR_CONNECTION_ACK_LABEL), "NULL/Ambrel Client");
}

TEST(KorvalConnection, RepliesFindTheirWaiters) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  // A reply that came before anyone waited is taken at once.
  const int early = f.request(f.l().AR_SERVICE_INFO);
  ASSERT_GE(early, 0);
  // The count shows only that the request has arrived at the server. Its reply may still be on the
  // way, so the take below is repeated with time-out 0 until it succeeds.
  ASSERT_TRUE(eventually([&] { return f.fake.count("service_info") == 1; }));
  arStructuredData* r = nullptr;
  ASSERT_TRUE(eventually([&] {
    r = f.client._getTaggedData(early, f.l().AR_SERVICE_INFO, 0);
    return r != nullptr;
  }));
  f.client.dataParser()->recycle(r);

  // A wait with time-out 0 and nothing queued returns at once.
  const auto t = Clock::now();
  // Tag 12345 was never given out, -1 as the template accepts any record, and 0 means not to wait.
  EXPECT_EQ(f.client._getTaggedData(12345, -1, 0), nullptr);
  EXPECT_LT(secondsSince(t), 1.0);

  // Two threads whose replies arrive in reverse order each get their own.
  f.fake.script("lock_listing", FakeAction::delayed, 300);
  // Tags start at -1 and results at -2, so a thread that never got as far as storing its values
  // cannot pass the comparison at the end.
  std::atomic<int> slowTag{-1}, fastTag{-1}, slowGot{-2}, fastGot{-2};
  std::thread slow([&] {
    slowTag = f.request(f.l().AR_LOCK_LISTING);
    arStructuredData* rec = nullptr;
    slowGot = f.client._getTaggedData(rec, {slowTag}, f.l().AR_LOCK_LISTING);
    if (rec) f.client.dataParser()->recycle(rec);
  });
  // The fast request starts only once the server has the slow one. The slow request therefore went
  // first but, held back for 300 ms, is answered last.
  ASSERT_TRUE(eventually([&] { return f.fake.count("lock_listing") == 1; }));
  std::thread fast([&] {
    fastTag = f.request(f.l().AR_LOCK_RESPONSE);
    arStructuredData* rec = nullptr;
    fastGot = f.client._getTaggedData(rec, {fastTag}, f.l().AR_LOCK_RESPONSE);
    if (rec) f.client.dataParser()->recycle(rec);
  });
  fast.join();
  slow.join();
  EXPECT_EQ(fastGot.load(), fastTag.load());
  EXPECT_EQ(slowGot.load(), slowTag.load());

  // With several tags, the first queued one in list order wins.
  const int a = f.request(f.l().AR_LOCK_RESPONSE);
  const int b = f.request(f.l().AR_LOCK_RESPONSE);
  // Three lock_response requests: one from the fast thread above, then a and b.
  ASSERT_TRUE(eventually([&] { return f.fake.count("lock_response") == 3; }));
  // The server's count says nothing about replies received, and taking one to find out would
  // remove it from the queue. The pause lets both arrive, so the choice below is between two
  // queued records.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  arStructuredData* rec = nullptr;
  // The order of the list decides, not the order of arrival: a was requested first, yet b is
  // returned because it is listed first. The second call finds b's reply gone and gets a.
  EXPECT_EQ(f.client._getTaggedData(rec, {b, a}, -1, 1000), b);
  f.client.dataParser()->recycle(rec);
  EXPECT_EQ(f.client._getTaggedData(rec, {b, a}, -1, 1000), a);
  f.client.dataParser()->recycle(rec);
}

TEST(KorvalConnection, AReplyOfAnotherTemplateStaysQueued) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  f.fake.script("lock_request", FakeAction::wrongTemplate);
  const int tag = f.request(f.l().AR_LOCK_REQUEST);
  ASSERT_TRUE(eventually([&] { return f.fake.count("lock_request") == 1; }));
  // A fixed pause instead of polling: asking for the wrong template would log on each try, and
  // asking for any template would take the record away.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  LogCapture log;
  // The tag matches but the template does not: 12 is the ID of the lock response that was asked
  // for, 0 that of the connection_ack that came. The caller gets nothing and the record stays
  // queued, so the next call, with -1 for any template, can still take it.
  EXPECT_EQ(f.client._getTaggedData(tag, f.l().AR_LOCK_RESPONSE, 0), nullptr);
  EXPECT_TRUE(log.has("arStructuredDataParser expected id 12, not 0.\n")) << log.text();
  arStructuredData* r = f.client._getTaggedData(tag, -1, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getID(), f.l().AR_CONNECTION_ACK);
  f.client.dataParser()->recycle(r);
}

// The two requests fail differently. Without a usable name _setLabel() returns false but the
// client keeps its new label; without a usable process ID _connect() still succeeds, and the ID -1
// shows up in the log label.
TEST(KorvalConnection, FailureRows) {
  struct Case {
    const char* name;
    const char* templateName;
    FakeAction action;
    const char* message;
  };
  const Case cases[] = {
      {"no name in reply", "connection_ack", FakeAction::close, "got no kvhserver name.\n"},
      {"a name of the wrong template", "connection_ack", FakeAction::wrongTemplate,
       "got no kvhserver name.\n"},
      {"no ID in reply", "process_info", FakeAction::close, "ignoring illegal response packet.\n"},
      {"an ID of the wrong template", "process_info", FakeAction::wrongTemplate,
       "ignoring illegal response packet.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeKvhServer fake;
    ASSERT_TRUE(fake.start());
    // The script must be in place before the client dials, since _connect() itself already sends
    // the process_info request.
    fake.script(k.templateName, k.action);
    LogCapture log;
    arKVHClient c;
    c.setServerLocation("127.0.0.1", fake.port());
    if (std::string(k.templateName) == "connection_ack") {
      // This dials without the process_info step of _connect(), so the scripted connection_ack is
      // the first thing that can go wrong.
      ASSERT_TRUE(c._dialUpFallThrough());
      EXPECT_FALSE(c._setLabel("x"));
      EXPECT_EQ(c.getLabel(), "x");
      EXPECT_EQ(c.getServerName(), "NULL");
    } else {
      ASSERT_TRUE(c._connect());
      EXPECT_EQ(ar_getLogLabel(), "Ambrel Client -1");
      EXPECT_EQ(c.getProcessID(), -1);
    }
    EXPECT_TRUE(log.has(k.message)) << log.text();
  }
}

TEST(KorvalConnection, DiallingTwiceOrNowhereFails) {
  LogCapture log(AR_LOG_DEBUG);
  // The probe finds a port this machine can listen on and is closed again, so the dial below goes
  // to a port where nobody answers.
  arSocket probe(AR_LISTENING_SOCKET);
  const int port = listenSomewhere(probe);
  ASSERT_GT(port, 0);
  probe.ar_close();
  arKVHClient c;
  c.setServerLocation("127.0.0.1", port);
  EXPECT_FALSE(c._connect());
  EXPECT_FALSE(c.connected());
  const std::string p = std::to_string(port);
  EXPECT_TRUE(log.has("dialUpFallThrough(): no kvhserver at 127.0.0.1:" + p + ".\n"));
  EXPECT_TRUE(
      log.has("  (Name it with -kvh server=IP/PORT -kvh user=NAME or in the login file ~/.kvh;\n"));
  EXPECT_TRUE(log.has("   Open firewall tcp port " + p + ".)\n"));
  EXPECT_TRUE(log.has("Ambrel version: " + ar_versionString() + ".\n"));

  Fixture f;
  ASSERT_TRUE(f.ok);
  // A second dial on a live connection is refused and leaves that connection as it was, which
  // connected() confirms.
  EXPECT_FALSE(f.client._dialUpFallThrough());
  EXPECT_TRUE(
      log.has("already connected to kvhserver 127.0.0.1:" + std::to_string(f.fake.port()) + ".\n"));
  EXPECT_TRUE(f.client.connected());
}

TEST(KorvalConnection, ServerClosingWakesEveryWaiter) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  f.fake.script("lock_request", FakeAction::never);
  LogCapture log;
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  // Three threads wait for the replies to their own tags and a fourth waits for a message by its
  // template alone, so both kinds of wait have to be ended by the disconnect.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      const int tag = f.request(f.l().AR_LOCK_REQUEST);
      EXPECT_EQ(f.client._getTaggedData(tag, f.l().AR_LOCK_RESPONSE), nullptr);
      ++returned;
    });
  }
  waiters.emplace_back([&] {
    EXPECT_EQ(f.client._getDataByID(f.l().AR_MESSAGE), nullptr);
    ++returned;
  });
  ASSERT_TRUE(eventually([&] { return f.fake.count("lock_request") == 3; }));
  // The requests have arrived, but the threads may not have begun to wait. The pause gives them
  // time, and the zero below shows that none came back early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned.load(), 0);
  f.fake.disconnect(f.fake.lastComponent());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(returned.load(), 4);
  EXPECT_TRUE(log.has("CRITICAL: no kvhserver.\n")) << log.text();
  EXPECT_FALSE(f.client.connected());
  // Losing the server also ends running(), unlike a kill ID from the server, after which running()
  // stays true.
  EXPECT_FALSE(f.client.running());
  // Later requests send nothing and waits return at once.
  EXPECT_EQ(f.client.getProcessID(), -1);
  // Time-out -1 would otherwise wait without limit; on a closed connection it returns at once. The
  // count below stays at the one process_info from _connect(), so getProcessID() has sent nothing.
  EXPECT_EQ(f.client._getTaggedData(0, -1, -1), nullptr);
  EXPECT_EQ(f.fake.count("process_info"), 1);
}

TEST(KorvalConnection, KillIDFromTheServerEndsTheConnectionOnly) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  f.fake.script("lock_request", FakeAction::killID);
  LogCapture log;
  const int tag = f.request(f.l().AR_LOCK_REQUEST);
  EXPECT_EQ(f.client._getTaggedData(tag, f.l().AR_LOCK_RESPONSE), nullptr);
  ASSERT_TRUE(eventually([&] { return !f.client.connected(); }));
  EXPECT_TRUE(log.has("CRITICAL: kvhserver forcibly disconnected.\n")) << log.text();
  // The forced end has its own message. The one for a vanished server must not appear beside it,
  // or the log would name two causes for one event.
  EXPECT_FALSE(log.has("no kvhserver.\n"));
  EXPECT_TRUE(f.client.running());
}

TEST(KorvalConnection, CloseConnectionReleasesAWaiterOfASilentServer) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  f.fake.script("lock_request", FakeAction::never);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    const int tag = f.request(f.l().AR_LOCK_REQUEST);
    EXPECT_EQ(f.client._getTaggedData(tag, f.l().AR_LOCK_RESPONSE), nullptr);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return f.fake.count("lock_request") == 1; }));
  EXPECT_FALSE(done.load());
  // Nothing but this call can end the wait, as the server never answers; if it failed to, the join
  // below would hang. A waiter that has sent its request but not yet begun to wait is covered too,
  // since a wait on a closed connection returns at once.
  f.client.closeConnection();
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(f.client.connected());
}

// Only a server that goes away is worth a CRITICAL line, not a connection this process ends.
TEST(KorvalConnection, ClosingOneselfLogsNothingCritical) {
  struct Case {
    const char* name;
    // The case gets the owning pointer by reference, so that it can also destroy the fixture and
    // leave the pointer empty for the check further down.
    void (*close)(std::unique_ptr<Fixture>& f);
  };
  const Case cases[] = {
      {"closeConnection", [](std::unique_ptr<Fixture>& f) { f->client.closeConnection(); }},
      {"reconnect", [](std::unique_ptr<Fixture>& f) { EXPECT_TRUE(f->client.reconnect()); }},
      {"destruction", [](std::unique_ptr<Fixture>& f) { f.reset(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LogCapture log(AR_LOG_DEBUG);
    {
      auto f = std::make_unique<Fixture>();
      ASSERT_TRUE(f->ok);
      ASSERT_TRUE(f->client._setLabel("tool"));
      k.close(f);
      // After closeConnection() or reconnect() the log line may come a little later and is waited
      // for. After destruction the pointer is empty, and the line must already be there.
      if (f) {
        ASSERT_TRUE(eventually([&] { return log.has("closed the connection"); }));
      }
    }
    EXPECT_TRUE(log.has("closed the connection to kvhserver.\n")) << log.text();
    EXPECT_FALSE(log.has("CRITICAL")) << log.text();
  }
}

// Either record ends the connection and releases the waiter with nothing. Only the malformed one
// is reported as such, with ID 12 for the lock response; the oversized one shows up like a lost
// server.
TEST(KorvalConnection, BadRecordsEndTheConnectionCleanly) {
  struct Case {
    FakeAction action;
    const char* message;
  };
  const Case cases[] = {
      {FakeAction::malformed, "malformed record (ID 12) from kvhserver; closing the connection.\n"},
      {FakeAction::oversized, "no kvhserver.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    Fixture f;
    ASSERT_TRUE(f.ok);
    f.fake.script("lock_response", k.action);
    LogCapture log;
    const int tag = f.request(f.l().AR_LOCK_RESPONSE);
    EXPECT_EQ(f.client._getTaggedData(tag, f.l().AR_LOCK_RESPONSE), nullptr);
    ASSERT_TRUE(eventually([&] { return !f.client.connected(); }));
    // The receive thread logs its reason after it has marked the client disconnected.
    EXPECT_TRUE(eventually([&] { return log.has(k.message); })) << log.text();
  }
}

TEST(KorvalConnection, MessagesAndUntaggedRecordsAreRoutedApart) {
  Fixture f;
  ASSERT_TRUE(f.ok);
  // Two records the client never asked for: a message, which is fetched by its template, and a
  // lock notification without a match value, which is found under tag -1. The message must not
  // turn up among the tagged replies, nor the notification among the messages.
  arStructuredData message(f.l().find(f.l().AR_MESSAGE));
  message.dataInString(f.l().AR_MESSAGE_TYPE, "reload");
  int id = 5;
  message.dataIn(f.l().AR_MESSAGE_ID, &id, AR_INT, 1);
  arStructuredData untagged(f.l().find(f.l().AR_LOCK_NOTIFICATION));
  ASSERT_TRUE(f.fake.send(f.fake.lastComponent(), message));
  ASSERT_TRUE(f.fake.send(f.fake.lastComponent(), untagged));
  arStructuredData* got = f.client._getDataByID(f.l().AR_MESSAGE);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->getDataString(f.l().AR_MESSAGE_TYPE), "reload");
  f.client.dataParser()->recycle(got);
  arStructuredData* loose = nullptr;
  ASSERT_TRUE(eventually([&] {
    loose = f.client._getTaggedData(-1, f.l().AR_LOCK_NOTIFICATION, 0);
    return loose != nullptr;
  }));
  f.client.dataParser()->recycle(loose);
}

TEST(KorvalConnection, AServerProcessKilledWakesEveryWaiterAtOnce) {
  // The server runs as a process of its own here, so that killing it lets the system close the
  // socket without any server code taking part.
  Child fake({binary("fake_server_helper"), "lock_request=never"}, true);
  // The log writes to standard output too: a port the helper found taken comes first.
  std::string line = fake.readLine();
  while (!line.empty() && line.rfind("port ", 0) != 0) line = fake.readLine();
  ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
  // The helper reports its port as the word "port", a blank and the number, so the number starts
  // at character 5. The assertion above also catches an output that ended without such a line.
  const int port = std::stoi(line.substr(5));
  arKVHClient c;
  c.setServerLocation("127.0.0.1", port);
  ASSERT_TRUE(c._connect());
  LogCapture log;
  std::vector<std::thread> waiters;
  std::atomic<int> returned{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
      arStructuredData* r = p->getStorage(c.language().AR_LOCK_REQUEST);
      const int tag = c._fillMatchField(r);
      c._sendData(r);
      p->recycle(r);
      EXPECT_EQ(c._getTaggedData(tag, -1), nullptr);
      ++returned;
    });
  }
  // The helper's request counts are out of reach in another process, so a fixed pause stands in
  // for the usual check that all four requests have arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(returned.load(), 0);
  fake.killHard();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(returned.load(), 4);
  EXPECT_FALSE(c.connected());
}

// Each round destroys a client whose request is still unanswered. There is no expectation at the
// end: the test passes when all five destructions return without a hang or a crash.
TEST(KorvalConnection, DestroyingAConnectedClientIsClean) {
  for (int i = 0; i < 5; ++i) {
    Fixture f;
    ASSERT_TRUE(f.ok);
    f.fake.script("lock_request", FakeAction::never);
    f.request(f.l().AR_LOCK_REQUEST);
  }
}
