// The central server with real clients on loopback: naming, component IDs, process look-ups,
// kill_ID, the clean-up hook, a stuck component, many threads, and the kvhserver program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arKorvalConfig.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

struct Server {
  arKVHServer server{"central"};
  int port = -1;
  explicit Server(double sendTimeout = 5.0) {
    server.setSendTimeout(sendTimeout);
    port = startSomewhere(server);
  }
};

bool sendKillID(arKVHClient& c, int target) {
  const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
  arStructuredData* r = p->getStorage(c.language().AR_KILL_ID);
  c._fillMatchField(r);
  r->dataIn(c.language().AR_KILL_ID_KILLID, &target, AR_INT, 1);
  const bool ok = c._sendData(r);
  p->recycle(r);
  return ok;
}

// A raw component that sends messages to one target as fast as the server acknowledges them,
// up to 32 on their way at once, and throws the acknowledgements away: some of its messages are
// always being written to the target when the target is killed.
struct Flooder {
  arKorvalOSLanguage l;
  arDataClient client{"flooder"};
  std::atomic<bool> stop{false};
  std::atomic<long> acknowledged{0};
  std::thread reader, writer;
  bool start(int port, const std::atomic<int>& target) {
    if (!client.dialUpFallThrough("127.0.0.1", port)) return false;
    reader = std::thread([this] {
      char* buffer = nullptr;
      int size = 0;
      while (client.getData(buffer, size)) ++acknowledged;
      delete[] buffer;
    });
    writer = std::thread([this, &target] {
      arStructuredData m(l.find(l.AR_MESSAGE));
      const int none = -1, noResponse = 0;
      m.dataIn(l.AR_KORVAL_MATCH, &none, AR_INT, 1);
      m.dataIn(l.AR_MESSAGE_RESPONSE, &noResponse, AR_INT, 1);
      m.dataInString(l.AR_MESSAGE_TYPE, "flood");
      m.dataInString(l.AR_MESSAGE_BODY, std::string(4000, 'm'));
      for (long sent = 0; !stop; ++sent) {
        while (!stop && sent - acknowledged > 32) std::this_thread::yield();
        const int to = target;
        m.dataIn(l.AR_MESSAGE_DESTINATION, &to, AR_INT, 1);
        if (!client.sendData(&m)) break;
      }
    });
    return true;
  }
  ~Flooder() {
    stop = true;
    if (writer.joinable()) writer.join();
    client.closeConnection();
    if (reader.joinable()) reader.join();
  }
};

}  // namespace

TEST(KorvalServer, AClientConnectsNamesItselfAndLearnsItsID) {
  Server s;
  ASSERT_GT(s.port, 0);
  LogCapture log(AR_LOG_DEBUG);
  arKVHClient c;
  c.setServerLocation("127.0.0.1", s.port);
  ASSERT_TRUE(c._connect());
  EXPECT_TRUE(log.has("connected to kvhserver.\n"));
  const int id = c.getProcessID();
  EXPECT_GT(id, 0);
  EXPECT_EQ(ar_getLogLabel(), "Ambrel Client " + std::to_string(id));
  ASSERT_TRUE(c._setLabel("viewer"));
  EXPECT_EQ(c.getLabel(), "viewer");
  EXPECT_EQ(c.getServerName(), "central");
  // The log label is the connection's, set once by the dial.
  EXPECT_EQ(ar_getLogLabel(), "Ambrel Client " + std::to_string(id));
  const std::string before = log.text();
  EXPECT_EQ(c.failStandalone(true), 1);
  EXPECT_EQ(log.text(), before);

  arKVHClient second;
  ASSERT_TRUE(connectTo(second, s.port, "viewer"));
  EXPECT_GT(second.getProcessID(), id);
  EXPECT_TRUE(eventually([&] { return s.server.numberComponents() == 2; }));
}

// A component may send requests the server cannot serve as fast as it likes: each is still
// answered, while the log holds a few lines a second of them, each of bounded length, and the
// count of the rest once their window ends.
TEST(KorvalServer, RequestsItCannotServeAreCountedNotLogged) {
  Server s;
  ASSERT_GT(s.port, 0);
  LogCapture log;
  arKorvalOSLanguage l;
  arDataClient client{"asker"};
  ASSERT_TRUE(client.dialUpFallThrough("127.0.0.1", s.port));
  arStructuredData r(l.find(l.AR_PROCESS_INFO));
  const int match = -1;
  r.dataIn(l.AR_KORVAL_MATCH, &match, AR_INT, 1);
  r.dataInString(l.AR_PROCESS_INFO_TYPE, "nosuch\n" + std::string(5000, 't'));
  const int kRequests = 300;
  char* buffer = nullptr;
  int size = 0;
  int answered = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(client.sendData(&r));
    if (client.getData(buffer, size)) ++answered;
  }
  delete[] buffer;
  const double seconds = secondsSince(start);
  EXPECT_EQ(answered, kRequests);
  auto lines = [&] { return occurrences(log.text(), "unknown process_info type 'nosuch\\n"); };
  auto counted = [&] { return countedAfter(log.text(), "kvhserver ignoring requests: "); };
  EXPECT_GE(lines(), 1) << log.text();
  EXPECT_LE(lines(), 10 * (long(seconds) + 2)) << log.text();
  EXPECT_TRUE(eventually([&] { return lines() + counted() == kRequests; })) << log.text();
  EXPECT_LT(log.text().size(), size_t(lines() + 10) * 300);
}

TEST(KorvalServer, ProcessLookUpsByLabelAndByID) {
  Server s;
  ASSERT_GT(s.port, 0);
  arKVHClient a, b, asker;
  ASSERT_TRUE(connectTo(a, s.port, "viewer"));
  ASSERT_TRUE(connectTo(b, s.port, "viewer"));
  ASSERT_TRUE(connectTo(asker, s.port, "asker"));
  const int idA = a.getProcessID(), idB = b.getProcessID();
  ASSERT_LT(idA, idB);
  struct Case {
    const char* type;
    int id;
    const char* label;
    int wantID;
    std::string wantLabel;
  };
  const Case cases[] = {
      {"ID", 0, "NULL/viewer", idA, "NULL/viewer"},
      {"ID", 0, "NULL/nobody", -1, "NULL"},
      {"label", idB, "NULL", idB, "NULL/viewer"},
      {"label", 999999, "NULL", -1, "NULL"},
      {"self", 0, "NULL", asker.getProcessID(), "NULL/asker"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " " + k.label);
    const ProcessInfo info = askProcessInfo(asker, k.type, k.id, k.label);
    EXPECT_EQ(info.id, k.wantID);
    EXPECT_EQ(info.label, k.wantLabel);
  }
}

TEST(KorvalServer, KillIDDisconnectsTheTargetAndCleansUpOnce) {
  // Declared before the server, whose clean-up thread may still call the hook as it stops.
  std::mutex m;
  std::map<int, int> cleaned;
  Server s;
  ASSERT_GT(s.port, 0);
  s.server.addCleanupHook([&](int id) {
    std::lock_guard<std::mutex> g(m);
    ++cleaned[id];
  });
  arKVHClient killer, victim;
  ASSERT_TRUE(connectTo(killer, s.port, "killer"));
  ASSERT_TRUE(connectTo(victim, s.port, "victim"));
  const int victimID = victim.getProcessID();
  const int killerID = killer.getProcessID();
  LogCapture log;
  ASSERT_TRUE(sendKillID(killer, victimID));
  ASSERT_TRUE(eventually([&] { return !victim.connected(); }));
  EXPECT_TRUE(log.has("CRITICAL: kvhserver forcibly disconnected.\n")) << log.text();
  EXPECT_TRUE(
      log.has("kill_ID from component " + std::to_string(killerID) + " (NULL/killer at 127.0.0.1:"))
      << log.text();
  EXPECT_TRUE(victim.running());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return cleaned[victimID] == 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(cleaned[victimID], 1);
    EXPECT_EQ(cleaned.count(killerID), 0u);
  }
  EXPECT_EQ(askProcessInfo(killer, "label", victimID).id, -1);
  // A kill_ID for a component that is gone changes nothing.
  ASSERT_TRUE(sendKillID(killer, victimID));
  EXPECT_EQ(killer.getProcessID(), killerID);
}

// A component killed while others flood it with messages gets its kill_ID record before its
// connection ends, whichever of the server's threads is writing to it at that moment; it then
// knows it was disconnected on purpose and does not take the server for lost.
TEST(KorvalServer, AKilledComponentGetsItsNoticeWhileOthersSendToIt) {
  struct Case {
    int senders;
    int kills;
  };
  const Case cases[] = {{0, 10}, {1, 30}, {3, 100}};
  Server s;
  ASSERT_GT(s.port, 0);
  LogCapture quiet;
  arKVHClient killer;
  ASSERT_TRUE(connectTo(killer, s.port, "killer"));
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.senders) + " senders");
    std::atomic<int> target{-1};
    std::vector<std::unique_ptr<Flooder>> senders;
    for (int i = 0; i < k.senders; ++i) {
      senders.push_back(std::make_unique<Flooder>());
      ASSERT_TRUE(senders.back()->start(s.port, target));
    }
    int missed = 0;
    for (int n = 0; n < k.kills; ++n) {
      arKVHClient victim;
      ASSERT_TRUE(connectTo(victim, s.port, "victim"));
      target = victim.getProcessID();
      // Long enough for the messages to be flowing when the kill comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(k.senders ? 20 : 0));
      ASSERT_TRUE(sendKillID(killer, target));
      ASSERT_TRUE(eventually([&] { return !victim.connected(); }));
      // A connection that ended without the notice makes the client take the server for lost.
      if (!victim.running()) ++missed;
    }
    senders.clear();
    EXPECT_EQ(missed, 0) << "of " << k.kills << " kills";
  }
  EXPECT_GT(killer.getProcessID(), 0);
}

// A component killed while it sets a parameter again and again, each time to the next number,
// up to `ahead` sets on their way at once. It stops reading just before the kill, behind a large
// answer, so that its last records take a while to go out, and it goes on sending meanwhile:
// every set acknowledged before its notice took effect and none after, nothing follows the
// notice, and nothing it sent after the kill was handled.
TEST(KorvalServer, AKilledComponentsRequestsEndWithItsNotice) {
  const int aheadCases[] = {1, 8, 64};
  Server s;
  ASSERT_GT(s.port, 0);
  const std::string big(8 << 20, 'b');
  s.server.setParameters({{"kill/big", big}});
  LogCapture quiet;
  arKVHClient killer;
  ASSERT_TRUE(connectTo(killer, s.port, "killer"));
  arKorvalOSLanguage l;
  for (const int ahead : aheadCases) {
    SCOPED_TRACE(std::to_string(ahead) + " ahead");
    const std::string key = "kill/counter/" + std::to_string(ahead);
    arDataClient victim("victim");
    ASSERT_TRUE(victim.dialUpFallThrough("127.0.0.1", s.port));
    std::atomic<long> acked{0}, ackedBeforeNotice{-1}, afterNotice{0};
    std::atomic<bool> paused{false}, bigAsked{false}, noticed{false}, ended{false}, stop{false};
    std::thread reader([&] {
      char* buffer = nullptr;
      int size = 0;
      for (;;) {
        while (paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!victim.getData(buffer, size)) break;
        const int id = ar_rawDataGetID(buffer);
        if (noticed) {
          ++afterNotice;
        } else if (id == l.AR_KILL_ID) {
          ackedBeforeNotice = acked.load();
          noticed = true;
        } else if (id == l.AR_CONNECTION_ACK) {
          ++acked;
        }
      }
      delete[] buffer;
      ended = true;
    });
    std::thread writer([&] {
      const int tag = -1, plain = 0;
      arStructuredData set(l.find(l.AR_ATTRIBUTE_SET_REQUEST));
      set.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
      set.dataIn(l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &plain, AR_INT, 1);
      set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, key);
      arStructuredData get(l.find(l.AR_ATTRIBUTE_GET_REQUEST));
      get.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
      get.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, "kill/big");
      get.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "value");
      for (long n = 1; !stop; ++n) {
        while (!stop && !paused && n - acked > ahead) std::this_thread::yield();
        if (paused && !bigAsked) {
          if (!victim.sendData(&get)) break;
          bigAsked = true;
        }
        set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, std::to_string(n));
        if (!victim.sendData(&set)) break;
      }
    });
    ASSERT_TRUE(eventually([&] { return acked >= 200 || ended; }));
    paused = true;
    // The large answer waits in the victim's queue.
    ASSERT_TRUE(eventually([&] { return s.server.memoryHeld() > (2 << 20); }));
    ASSERT_TRUE(sendKillID(killer, victim.getSocketIDRemote()));
    // Its records keep coming meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    paused = false;
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    stop = true;
    writer.join();
    victim.closeConnection();
    reader.join();
    ASSERT_TRUE(noticed.load());
    EXPECT_EQ(afterNotice.load(), 0);
    EXPECT_EQ(s.server.getParameter(key), std::to_string(ackedBeforeNotice.load()));
  }
  EXPECT_GT(killer.getProcessID(), 0);
}

// A parameter set that is still waiting for the parameters' lock (a long listing holds it) when
// its component is killed: it is answered before the notice or has no effect at all.
TEST(KorvalServer, ASetWaitingWhileItsComponentIsKilledIsAnsweredFirstOrHasNoEffect) {
  Server s;
  ASSERT_GT(s.port, 0);
  // Every byte a line end, which the listing writes as two: long enough to build, and still
  // within the largest record.
  s.server.setParameters({{"kill/lines", std::string(7 << 20, '\n')}});
  LogCapture quiet;
  arKVHClient killer;
  ASSERT_TRUE(connectTo(killer, s.port, "killer"));
  arKorvalOSLanguage l;
  const int tag = -1, plain = 0;
  arStructuredData set(l.find(l.AR_ATTRIBUTE_SET_REQUEST));
  set.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  set.dataIn(l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &plain, AR_INT, 1);
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, "kill/late");
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, "early");
  arDataClient victim("victim");
  ASSERT_TRUE(victim.dialUpFallThrough("127.0.0.1", s.port));
  char* buffer = nullptr;
  int size = 0;
  ASSERT_TRUE(victim.sendData(&set));
  ASSERT_TRUE(victim.getData(buffer, size));
  ASSERT_EQ(ar_rawDataGetID(buffer), l.AR_CONNECTION_ACK);

  arDataClient lister("lister");
  ASSERT_TRUE(lister.dialUpFallThrough("127.0.0.1", s.port));
  arStructuredData all(l.find(l.AR_ATTRIBUTE_GET_REQUEST));
  all.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  all.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, "NULL");
  all.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "ALL");
  ASSERT_TRUE(lister.sendData(&all));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, "late");
  ASSERT_TRUE(victim.sendData(&set));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sendKillID(killer, victim.getSocketIDRemote()));

  bool lateAcked = false, noticed = false;
  int afterNotice = 0;
  while (victim.getData(buffer, size)) {
    const int id = ar_rawDataGetID(buffer);
    if (noticed) {
      ++afterNotice;
    } else if (id == l.AR_KILL_ID) {
      noticed = true;
    } else if (id == l.AR_CONNECTION_ACK) {
      lateAcked = true;
    }
  }
  EXPECT_TRUE(noticed);
  EXPECT_EQ(afterNotice, 0);
  // The set waited no longer than the listing, and a moment more.
  ASSERT_TRUE(lister.getData(buffer, size));
  delete[] buffer;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.server.getParameter("kill/late"), lateAcked ? "late" : "early");
  lister.closeConnection();
}

namespace {

// A raw component that asks for a listing, "ALL" or by a pattern, as soon as its last one is
// answered, until it is stopped.
struct Lister {
  arKorvalOSLanguage l;
  arDataClient client{"lister"};
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::thread thread;
  bool start(int port, const std::string& type, const std::string& pattern) {
    if (!client.dialUpFallThrough("127.0.0.1", port)) return false;
    thread = std::thread([this, type, pattern] {
      arStructuredData r(l.find(l.AR_ATTRIBUTE_GET_REQUEST));
      const int tag = -1;
      r.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
      r.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, pattern);
      r.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, type);
      char* buffer = nullptr;
      int size = 0;
      while (!stop && client.sendData(&r) && client.getData(buffer, size)) ++answered;
      delete[] buffer;
    });
    return true;
  }
  ~Lister() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

// Components that ask for listings of a large database one after another keep the parameters'
// lock held by one of them or another all the time. A kill_ID still ends its target, one of them
// that sets a parameter between its listings, and a bystander's process look-up, which needs the
// server lock, is still answered. The target's sets stop with its notice: the last one
// acknowledged is the value stored.
TEST(KorvalServer, AKillEndsItsTargetWhileOthersAskForListings) {
  Server s;
  ASSERT_GT(s.port, 0);
  std::map<std::string, std::string> many;
  for (int i = 0; i < 200000; ++i) many["list/" + std::to_string(i)] = "v";
  s.server.setParameters(many);
  LogCapture quiet;
  std::vector<std::unique_ptr<Lister>> listers;
  for (int i = 0; i < 6; ++i) {
    listers.push_back(std::make_unique<Lister>());
    ASSERT_TRUE(listers.back()->start(s.port, i % 2 ? "substring" : "ALL", "list/"));
  }
  arKVHClient killer, bystander;
  ASSERT_TRUE(connectTo(killer, s.port, "killer"));
  ASSERT_TRUE(connectTo(bystander, s.port, "bystander"));
  const int bystanderID = bystander.getProcessID();

  arKorvalOSLanguage l;
  arDataClient target("target");
  ASSERT_TRUE(target.dialUpFallThrough("127.0.0.1", s.port));
  std::atomic<long> acked{0}, afterNotice{0};
  std::atomic<bool> noticed{false}, ended{false};
  std::thread targetThread([&] {
    const int tag = -1, plain = 0;
    arStructuredData set(l.find(l.AR_ATTRIBUTE_SET_REQUEST));
    set.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    set.dataIn(l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &plain, AR_INT, 1);
    set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, "kill/target");
    arStructuredData all(l.find(l.AR_ATTRIBUTE_GET_REQUEST));
    all.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    all.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, "NULL");
    all.dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "ALL");
    char* buffer = nullptr;
    int size = 0;
    for (long n = 1; !noticed; ++n) {
      set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, std::to_string(n));
      if (!target.sendData(&set) || !target.getData(buffer, size)) break;
      if (ar_rawDataGetID(buffer) == l.AR_KILL_ID) {
        noticed = true;
        break;
      }
      if (ar_rawDataGetID(buffer) == l.AR_CONNECTION_ACK) acked = n;
      if (!target.sendData(&all) || !target.getData(buffer, size)) break;
      if (ar_rawDataGetID(buffer) == l.AR_KILL_ID) noticed = true;
    }
    while (target.getData(buffer, size)) ++afterNotice;
    delete[] buffer;
    ended = true;
  });
  // The target's sets, which take the parameters' lock exclusively, get in between the others'
  // listings.
  EXPECT_TRUE(eventually([&] {
    for (const auto& k : listers)
      if (k->answered < 2) return false;
    return acked >= 2 || ended;
  }));
  auto listed = [&] {
    long n = 0;
    for (const auto& k : listers) n += k->answered;
    return n;
  };
  const long listedBeforeTheKill = listed();
  EXPECT_TRUE(sendKillID(killer, target.getSocketIDRemote()));
  std::atomic<int> seen{-2};
  std::thread ask([&] { seen = askProcessInfo(bystander, "self", 0).id; });
  // Generous: each takes at most about one listing's time.
  const bool targetEnded = eventually([&] { return ended.load(); }, 30);
  const bool bystanderAnswered = eventually([&] { return seen != -2; }, 30);
  EXPECT_TRUE(targetEnded);
  EXPECT_TRUE(bystanderAnswered);
  // The others' listings go on: none of them waited behind the kill for good.
  EXPECT_TRUE(eventually([&] { return listed() > listedBeforeTheKill; }, 30));
  listers.clear();
  ask.join();
  targetThread.join();
  target.closeConnection();
  EXPECT_EQ(seen.load(), bystanderID);
  EXPECT_TRUE(noticed.load());
  EXPECT_EQ(afterNotice.load(), 0);
  EXPECT_EQ(s.server.getParameter("kill/target"), std::to_string(acked.load()));
}

TEST(KorvalServer, AComponentThatStopsReadingIsDroppedAndOthersAreServed) {
  std::atomic<int> cleaned{0};
  Server s(0.5);
  ASSERT_GT(s.port, 0);
  s.server.addCleanupHook([&](int) { ++cleaned; });
  arKVHClient other;
  ASSERT_TRUE(connectTo(other, s.port, "other"));
  const int otherID = other.getProcessID();

  // A raw connection that sends requests and never reads the answers, which are large.
  StuckComponent stuck;
  ASSERT_TRUE(stuck.dial(s.port, 200000));
  LogCapture log;
  for (int i = 0; i < 200 && cleaned == 0; ++i) {
    if (!stuck.askAgain()) break;
  }
  EXPECT_TRUE(eventually([&] { return cleaned == 1; }));
  EXPECT_EQ(other.getProcessID(), otherID);
  EXPECT_EQ(askProcessInfo(other, "label", stuck.id).id, -1);
  stuck.client.closeConnection();
}

TEST(KorvalServer, EightThreadsEachGetTheirOwnReplies) {
  Server s;
  ASSERT_GT(s.port, 0);
  const int threads = 8, requests = 10000;
  std::vector<std::unique_ptr<arKVHClient>> named;
  std::vector<int> ids;
  for (int t = 0; t < threads; ++t) {
    named.push_back(std::make_unique<arKVHClient>());
    ASSERT_TRUE(connectTo(*named.back(), s.port, "worker" + std::to_string(t)));
    ids.push_back(named.back()->getProcessID());
  }
  arKVHClient shared;
  ASSERT_TRUE(connectTo(shared, s.port, "shared"));
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::string want = "NULL/worker" + std::to_string(t);
      for (int i = 0; i < requests; ++i) {
        const ProcessInfo info = askProcessInfo(shared, "label", ids[t]);
        if (info.id != ids[t] || info.label != want) ++wrong;
        ++done;
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(done.load(), threads * requests);
}

TEST(KorvalServer, TheLoginCheckComparesTheServersName) {
  KorvalEnv env;
  Server s;
  ASSERT_GT(s.port, 0);
  arKorvalConfig c;
  c.setUserName("ann");
  c.setServerName("other");
  c.setServerIP("127.0.0.1");
  c.setServerPort(s.port);
  ASSERT_TRUE(c.writeLogin());
  LogCapture log;
  arKorvalConfig reader;
  EXPECT_TRUE(reader.fetchLogin(false));
  EXPECT_TRUE(log.has("expected kvhserver named 'other', not 'central', at 127.0.0.1:" +
                      std::to_string(s.port) + ".\n"))
      << log.text();
  c.setServerName("central");
  ASSERT_TRUE(c.writeLogin());
  LogCapture quiet;
  EXPECT_TRUE(reader.fetchLogin(false));
  EXPECT_FALSE(quiet.has("expected kvhserver named"));
}

TEST(KorvalServerProgram, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // part of what it writes, or "" for anything
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kvhserver [OPTION]..."},
      {{"--version"}, 0, "kvhserver " + ar_versionString()},
      {{"--bogus"}, 2, ""},
      {{"--port"}, 2, ""},
      {{"--port", "80"}, 2, ""},
      {{"--port", "4x"}, 2, ""},
      {{"--name", ""}, 2, ""},
      {{"--memory-budget", "100"}, 2, ""},
      // A record as large as --max-record must fit in the budget.
      {{"--memory-budget", "1048576"}, 2, ""},
      {{"--memory-budget", "1048576", "--max-record", "2097152"}, 2, ""},
      {{"--max-connections", "0"}, 2, ""},
      {{"--max-connections", "many"}, 2, ""},
      // An accept entry that does not read would admit nobody, or a quarter of all addresses.
      {{"--accept", "10.77.0.0/33"}, 2, "--accept entry '10.77.0.0/33'"},
      {{"--accept", "10.77.0.0/-1"}, 2, "--accept entry '10.77.0.0/-1'"},
      {{"--accept", "10.77.0.0/abc"}, 2, "--accept entry '10.77.0.0/abc'"},
      {{"--accept", "10.77.0.0/0x18"}, 2, "--accept entry '10.77.0.0/0x18'"},
      {{"--accept", "10.77.0.0/255.255.255.255"}, 2, "'10.77.0.0/255.255.255.255'"},
      {{"--accept", "10.1.0.0/16,not-an-address"}, 2, "--accept entry 'not-an-address'"},
      // Only commas separate entries: a blank leaves one entry with a mask that does not read.
      {{"--accept", "10.1.0.0/24 10.2.0.0/16"}, 2, "the mask '24 10.2.0.0/16'"},
      {{"--accept", "10.1.0.0/16, ,10.2.0.0/16"}, 2, "--accept entry '' is empty"},
      {{"--accept", "10.77.0.0/"}, 2, "'10.77.0.0/' has nothing after its '/'"},
      {{"--accept", ""}, 2, "--accept needs at least one"},
      {{"--accept", "10.1.0.0/16", "--accept", "010.1.0.0/16"}, 2, "'010.1.0.0/16'"},
  };
  const std::string out = "/tmp/korval_cmdline_" + std::to_string(getpid()) + ".txt";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + (k.args.size() > 1 ? k.args[1] : ""));
    std::vector<std::string> args = {binary("kvhserver")};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ChildOptions options;
    options.logFile = out;
    Child child(args, options);
    EXPECT_EQ(child.wait(), k.status);
    const std::string text = readFile(out);
    EXPECT_NE(text.find(k.says), std::string::npos) << text;
  }
  unlink(out.c_str());
}

namespace {

const char* const kClosedBeforeHandshake =
    " closed the connection before its handshake: it may be full (--max-connections) or not "
    "admit this host (--accept).\n";

}  // namespace

// Every written form of a list that does not hold 127.0.0.1 refuses it, blanks, tabs, CR and LF
// around an entry included; the client is told why it may have been closed, and the server logs
// whom it refused and by which list.
TEST(KorvalServerProgram, RefusesPeersOutsideItsAcceptList) {
  struct Case {
    std::string accept;
    bool admitted;
    const char* warns;  // the start-up warning about the list, or ""
  };
  const Case cases[] = {
      {"10.77.0.0/24", false, ""},
      {"10.77.0.0/255.255.255.0", false, ""},
      {"10.77.0.0/24 ", false, ""},
      {"10.77.0.0/24\t", false, ""},
      {"10.77.0.0/24\r", false, ""},
      {"10.77.0.0/24\n", false, ""},
      {"10.77.0.0/24 ,10.1.0.0/16", false, ""},
      {"10.9.9.9,10.8.0.0/255.255.0.0", false, ""},
      {"127.0.0.1", true, ""},
      {"10.9.9.9,127.0.0.1", true, ""},
      {" 127.0.0.0 / 8\r\n", true, ""},
      {"10.0.0.0/0", true, "--accept entry '10.0.0.0/0' admits every address"},
      {"127.9.9.1/255.0.0.255", true, "'127.9.9.1/255.0.0.255' has a mask whose ones are not"},
  };
  const std::string serverLog = "/tmp/korval_accept_" + std::to_string(getpid()) + ".log";
  for (const Case& k : cases) {
    SCOPED_TRACE(ar_escapeForLog(k.accept));
    ChildOptions options;
    options.logFile = serverLog;
    std::unique_ptr<Child> server;
    const int port = startServerProgram(server, {"--accept", k.accept}, "prog", options);
    ASSERT_GT(port, 0);
    LogCapture log;
    arKVHClient c;
    if (*k.warns) {
      EXPECT_NE(readFile(serverLog).find(k.warns), std::string::npos) << readFile(serverLog);
    }
    if (k.admitted) {
      ASSERT_TRUE(connectTo(c, port, "viewer"));
      EXPECT_EQ(c.getServerName(), "prog");
      continue;
    }
    c.setServerLocation("127.0.0.1", port);
    EXPECT_FALSE(c._connect());
    const std::string where = "kvhserver at 127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(log.has("dialUpFallThrough(): no kvhserver at 127.0.0.1:")) << log.text();
    EXPECT_TRUE(log.has(where + kClosedBeforeHandshake)) << log.text();
    EXPECT_TRUE(eventually([&] {
      return readFile(serverLog).find(
                 "refusing connection from 127.0.0.1: not admitted by --accept.") !=
             std::string::npos;
    })) << readFile(serverLog);
  }
  unlink(serverLog.c_str());
}

// A server at its connection bound closes a newcomer before the handshake: ambrel-message says
// so instead of only that there is no server. A port nobody listens on is still only "no
// kvhserver".
TEST(KorvalServerProgram, AFullServersClientIsToldItClosedTheConnection) {
  std::unique_ptr<Child> server;
  const int port = startServerProgram(server, {"--max-connections", "20"});
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<arDataClient>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<arDataClient>("idle"));
    ASSERT_TRUE(idle.back()->dialUpFallThrough("127.0.0.1", port)) << i;
  }
  const std::string out = "/tmp/korval_full_" + std::to_string(getpid()) + ".txt";
  auto message = [&](int to) {
    ChildOptions options;
    options.logFile = out;
    Child tool({binary("ambrel-message"), "--server", "127.0.0.1/" + std::to_string(to), "--user",
                "ann", "--label", "anyone", "quit"},
               options);
    EXPECT_EQ(tool.wait(), 1);
    return readFile(out);
  };
  const std::string full = message(port);
  EXPECT_NE(full.find("no kvhserver at 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << full;
  EXPECT_NE(full.find("kvhserver at 127.0.0.1:" + std::to_string(port) + kClosedBeforeHandshake),
            std::string::npos)
      << full;

  arSocket probe(AR_LISTENING_SOCKET);
  const int nobody = listenSomewhere(probe);
  ASSERT_GT(nobody, 0);
  probe.ar_close();
  const std::string absent = message(nobody);
  EXPECT_NE(absent.find("no kvhserver at 127.0.0.1:" + std::to_string(nobody)), std::string::npos)
      << absent;
  EXPECT_EQ(absent.find("closed the connection before its handshake"), std::string::npos) << absent;
  unlink(out.c_str());
}

TEST(KorvalServerProgram, KilledServerWakesEveryWaiterAtOnce) {
  std::unique_ptr<Child> server;
  const int port = startServerProgram(server, {});
  ASSERT_GT(port, 0);
  arKVHClient c;
  ASSERT_TRUE(connectTo(c, port, "viewer"));
  LogCapture log;
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // Handles nobody will answer, as a notification wait holds them.
    waiters.emplace_back([&, i] {
      EXPECT_EQ(c._getTaggedData(1000000 + i, -1), nullptr);
      ++returned;
    });
  }
  waiters.emplace_back([&] {
    EXPECT_EQ(c._getDataByID(c.language().AR_MESSAGE), nullptr);
    ++returned;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(returned.load(), 0);
  server->killHard();
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(c.connected());
  const std::string text = log.text();
  const std::string line = "CRITICAL: no kvhserver.\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
  const auto t = Clock::now();
  EXPECT_EQ(c.getProcessID(), -1);
  EXPECT_FALSE(c._setLabel("again"));
  EXPECT_LT(secondsSince(t), 1.0);
}

// Ended by a plain SIGTERM after a component came and went, the server program exits with 0 and
// logs nothing that looks like a fault; its own start-up probe (a bare connect) is no fault either.
TEST(KorvalServerProgram, ASigtermEndsTheServerWithoutErrors) {
  const std::string logFile = "/tmp/korval_sigterm_" + std::to_string(getpid()) + ".log";
  ChildOptions options;
  options.logFile = logFile;
  std::unique_ptr<Child> server;
  const int port = startServerProgram(server, {}, "term", options);
  ASSERT_GT(port, 0);
  {
    arKVHClient visitor;
    ASSERT_TRUE(connectTo(visitor, port, "visitor"));
    EXPECT_GT(visitor.getProcessID(), 0);
  }
  // Its clean-up has run once a new component is served.
  arKVHClient second;
  ASSERT_TRUE(connectTo(second, port, "second"));
  second.closeConnection();
  server->terminate();
  EXPECT_EQ(server->wait(), 0);
  const std::string text = readFile(logFile);
  unlink(logFile.c_str());
  EXPECT_NE(text.find("listening on"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
}

// Parameter requests do not wait for the server lock: one is answered while a clean-up hook
// (which runs with that lock held) is still running.
TEST(KorvalServer, ParameterRequestsAreAnsweredWhileTheServerLockIsHeld) {
  Server s;
  ASSERT_GT(s.port, 0);
  arKVHClient asker;
  ASSERT_TRUE(connectTo(asker, s.port, "asker"));
  ASSERT_TRUE(asker.setAttribute("NULL", "host", "group", "param", "value"));
  std::atomic<bool> hookRunning{false}, hookDone{false}, answered{false}, answeredDuringHook{false};
  s.server.addCleanupHook([&](int) {
    hookRunning = true;
    const auto t = Clock::now();
    while (!answered && secondsSince(t) < 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!hookDone) answeredDuringHook = answered.load();
    hookDone = true;
  });
  std::thread ask([&] {
    while (!hookRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (asker.getAttribute("NULL", "host", "group", "param", "") == "value") answered = true;
  });
  {
    arKVHClient leaving;
    ASSERT_TRUE(connectTo(leaving, s.port, "leaving"));
    leaving.closeConnection();
  }
  ask.join();
  EXPECT_TRUE(eventually([&] { return hookDone.load(); }));
  EXPECT_TRUE(answeredDuringHook.load());
}
