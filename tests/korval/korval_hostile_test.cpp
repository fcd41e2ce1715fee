// The central server against silent, slow and hostile peers on loopback: each kind of peer
// against a live in-process server while a well-formed component is served, bursts and churn
// of connections, and the port broker with extreme requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arDataPoint.h"
#include "arKorvalConfig.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

// Resident memory of a process in MB (this one by default).
double rssMB(pid_t pid = 0) {
  const std::string path =
      pid ? "/proc/" + std::to_string(pid) + "/statm" : std::string("/proc/self/statm");
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  long pages = 0, resident = 0;
  const int got = fscanf(f, "%ld %ld", &pages, &resident);
  fclose(f);
  return got == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

std::vector<char> packed(arStructuredData& r) {
  arKorvalOSLanguage l;
  const int tag = -1;
  r.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  std::vector<char> buf(size_t(r.size()));
  r.pack(buf.data());
  return buf;
}

// A peer on a raw socket, which does exactly what its case says.
struct RawPeer {
  arSocket s{AR_STANDARD_SOCKET};
  bool connect(int port) { return s.ar_create() >= 0 && s.ar_connect("127.0.0.1", port) >= 0; }
  bool write(const std::string& text) { return s.ar_safeWrite(text.data(), int(text.size()), 5e6); }
  bool write(const std::vector<char>& bytes) {
    return s.ar_safeWrite(bytes.data(), int(bytes.size()), 5e6);
  }
  bool bigEndian = false;  // the peer's byte order, as its handshake announces it
  // Takes the server's handshake text, answers it and takes the dictionary.
  bool handshake(double seconds = 5) {
    std::string text;
    char c;
    const auto t = Clock::now();
    while (text.find("</config>") == std::string::npos) {
      const double left = seconds - secondsSince(t);
      if (left <= 0 || !s.ar_safeRead(&c, 1, left * 1e6)) return false;
      text += c;
    }
    arStreamConfig local = ar_getLocalStreamConfig();
    local.ID = 0;
    local.endian = bigEndian ? 1 : 0;
    if (!write(ar_handshakeText(local))) return false;
    char size[4];
    if (!s.ar_safeRead(size, 4, 5e6)) return false;
    int n = 0;
    std::memcpy(&n, size, 4);
    if (n < 16 || n > (1 << 20)) return false;
    std::vector<char> rest(size_t(n - 4));
    return s.ar_safeRead(rest.data(), n - 4, 5e6);
  }
  // A record's size word in the peer's byte order, then `bytes` more of the record.
  bool announce(int size, int bytes = 0) {
    std::vector<char> start(size_t(4 + bytes), 'a');
    std::memcpy(start.data(), &size, 4);
    if (bigEndian) std::reverse(start.begin(), start.begin() + 4);
    return write(start);
  }
  // Takes one record the server sends (in its byte order, this machine's).
  bool takeRecord(double seconds) {
    char size[4];
    if (!s.ar_safeRead(size, 4, seconds * 1e6)) return false;
    int n = 0;
    std::memcpy(&n, size, 4);
    if (n < 12 || n > (64 << 20)) return false;
    std::vector<char> rest(size_t(n - 4));
    return s.ar_safeRead(rest.data(), n - 4, seconds * 1e6);
  }
  // True when the server closes the connection within the time (what it sends is skipped).
  bool closedWithin(double seconds) {
    const auto t = Clock::now();
    char buf[4096];
    while (secondsSince(t) < seconds) {
      if (!s.readable(ar_timeval(0, 50000))) continue;
      if (s.ar_read(buf, sizeof(buf)) <= 0) return true;
    }
    return false;
  }
};

// A well-formed component: connects, names itself, a parameter round trip. Seconds it took, or
// a large number when a step failed.
double serveWellFormed(int port) {
  const auto t = Clock::now();
  arKVHClient c;
  if (!connectTo(c, port, "good")) return 1e9;
  if (c.getProcessID() <= 0) return 1e9;
  if (!c.setAttribute("NULL", "host", "group", "param", "value")) return 1e9;
  if (c.getAttribute("NULL", "host", "group", "param", "") != "value") return 1e9;
  return secondsSince(t);
}

struct HostileServer {
  arKVHServer server{"central"};
  int port = -1;
  HostileServer() {
    server.setSendTimeout(3.0);
    server.setRecordTimeout(0.5);
    port = startSomewhere(server);
  }
};

}  // namespace

// Each peer is started, then a well-formed component must be served in time; afterwards the
// case's own check runs and the server's memory must not have grown by the peer's size.
TEST(KorvalHostilePeers, AWellFormedComponentIsServedWhateverTheOthersDo) {
  arKorvalOSLanguage l;
  struct Case {
    const char* name;
    // Starts the peer; the returned check runs once the well-formed component was served.
    std::function<std::function<void()>(int port, std::vector<std::unique_ptr<RawPeer>>&)> start;
  };
  const Case cases[] = {
      {"silent connections",
       [](int port, std::vector<std::unique_ptr<RawPeer>>& peers) {
         for (int i = 0; i < 10; ++i) {
           peers.push_back(std::make_unique<RawPeer>());
           EXPECT_TRUE(peers.back()->connect(port));
         }
         return [] {};
       }},
      {"unfinished garbage handshake",
       [](int port, std::vector<std::unique_ptr<RawPeer>>& peers) {
         for (int i = 0; i < 10; ++i) {
           peers.push_back(std::make_unique<RawPeer>());
           EXPECT_TRUE(peers.back()->connect(port));
           EXPECT_TRUE(peers.back()->write(std::string("<config> <keys> vers\x01\xff", 22)));
         }
         return [] {};
       }},
      {"partial record",
       [](int port, std::vector<std::unique_ptr<RawPeer>>& peers) {
         peers.push_back(std::make_unique<RawPeer>());
         RawPeer* p = peers.back().get();
         EXPECT_TRUE(p->connect(port) && p->handshake());
         const int size = 1000;
         std::vector<char> start(14, 0);
         std::memcpy(start.data(), &size, 4);
         EXPECT_TRUE(p->write(start));
         return [p] { EXPECT_TRUE(p->closedWithin(3)) << "a record left unfinished"; };
       }},
      {"oversized size words",
       [](int port, std::vector<std::unique_ptr<RawPeer>>& peers) {
         // Far above any record of the protocol, far below the old 256 MiB bound.
         const int size = 64 << 20;
         std::vector<char> chunk(size_t(1) << 20, 'x');
         std::memcpy(chunk.data(), &size, 4);
         for (int i = 0; i < 4; ++i) {
           peers.push_back(std::make_unique<RawPeer>());
           RawPeer* p = peers.back().get();
           EXPECT_TRUE(p->connect(port) && p->handshake());
           // 40 MiB of it, as long as the server takes it.
           for (int k = 0; k < 40; ++k) {
             if (!p->s.ar_safeWrite(chunk.data(), int(chunk.size()), 3e6)) break;
             std::memset(chunk.data(), 'x', 4);
           }
           std::memcpy(chunk.data(), &size, 4);
         }
         return [&peers] {
           for (auto& p : peers) EXPECT_TRUE(p->closedWithin(3)) << "an oversized record";
         };
       }},
      {"label with control bytes",
       [&l](int port, std::vector<std::unique_ptr<RawPeer>>& peers) {
         peers.push_back(std::make_unique<RawPeer>());
         RawPeer* p = peers.back().get();
         EXPECT_TRUE(p->connect(port) && p->handshake());
         arStructuredData name(l.find(l.AR_CONNECTION_ACK));
         name.dataInString(l.AR_CONNECTION_ACK_LABEL, "evil\nkvhserver: forged\x1b[2J");
         EXPECT_TRUE(p->write(packed(name)));
         return [] {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(AR_LOG_REMARK);
    HostileServer s;
    ASSERT_GT(s.port, 0);
    const double before = rssMB();
    std::vector<std::unique_ptr<RawPeer>> peers;
    const std::function<void()> check = c.start(s.port, peers);
    // Generous: the peers above held components up for ten seconds or more.
    EXPECT_LT(serveWellFormed(s.port), 3.0);
    check();
    peers.clear();
    EXPECT_LT(rssMB() - before, 50.0);
    if (std::string(c.name) == "label with control bytes") {
      // Logged when the component ends.
      EXPECT_TRUE(eventually([&] { return log.has("evil\\nkvhserver: forged\\x1b[2J"); }));
    }
    s.server.stop();
    EXPECT_FALSE(log.has("\nkvhserver: forged"));
  }
}

// A component that sends requests and never reads the answers: every other component's
// requests go on at their usual pace, and the stuck one is dropped.
TEST(KorvalHostilePeers, AComponentThatStopsReadingDelaysNoOther) {
  std::atomic<int> cleaned{0};
  HostileServer s;
  ASSERT_GT(s.port, 0);
  s.server.addCleanupHook([&](int) { ++cleaned; });
  arKVHClient other;
  ASSERT_TRUE(connectTo(other, s.port, "other"));
  const int otherID = other.getProcessID();

  StuckComponent stuck;
  ASSERT_TRUE(stuck.dial(s.port, 100000));
  const int stuckID = stuck.id;
  LogCapture log;
  std::atomic<bool> flooding{true};
  const auto floodStart = Clock::now();
  std::thread flood([&] {
    while (flooding && cleaned == 0 && stuck.askAgain()) {
    }
  });
  double slowest = 0;
  const auto t = Clock::now();
  while (cleaned == 0 && secondsSince(t) < 8) {
    const auto r = Clock::now();
    EXPECT_EQ(other.getProcessID(), otherID);
    slowest = std::max(slowest, secondsSince(r));
  }
  const double gone = secondsSince(floodStart);
  flooding = false;
  stuck.client.closeConnection();
  flood.join();
  EXPECT_EQ(cleaned.load(), 1);
  // The send time-out is 3 s: a writer that waits on the stuck one holds each request that long.
  EXPECT_LT(slowest, 1.0);
  EXPECT_LT(gone, 3.0 + 2.0);
  EXPECT_EQ(askProcessInfo(other, "label", stuckID).id, -1);
}

// A burst of connections that never finish their set-up: a well-formed component that comes
// during it is served within seconds, and so are 1,000 idle connections that did finish it.
TEST(KorvalHostilePeers, BurstsOfConnectionsAreTakenAtOnce) {
  HostileServer s;
  ASSERT_GT(s.port, 0);
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 1000; ++i) {
    silent.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(silent.back()->connect(s.port)) << i;
  }
  EXPECT_LT(serveWellFormed(s.port), 5.0);
  silent.clear();

  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(idle.back()->connect(s.port) && idle.back()->handshake()) << i;
  }
  EXPECT_LT(serveWellFormed(s.port), 5.0);
}

// Connections opened and closed by the thousand leave nothing behind in the server program.
TEST(KorvalHostilePeers, ChurnOfConnectionsLeavesTheServersMemoryFlat) {
  // The sanitizers' quarantine of freed memory would look like growth.
  const char* old = getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  std::unique_ptr<Child> child;
  const int port = startServerProgram(child, {}, "churn");
  if (old) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_GT(port, 0);
  auto churn = [port](int n) {
    for (int i = 0; i < n; ++i) {
      RawPeer p;
      ASSERT_TRUE(p.connect(port)) << i;
      // Every fourth one finishes its set-up and names itself, the others leave at once.
      if (i % 4 == 0) {
        ASSERT_TRUE(p.handshake()) << i;
        arKorvalOSLanguage l;
        arStructuredData name(l.find(l.AR_CONNECTION_ACK));
        name.dataInString(l.AR_CONNECTION_ACK_LABEL, "churn");
        ASSERT_TRUE(p.write(packed(name)));
      }
    }
  };
  churn(2000);  // warms the allocator and the thread caches
  ASSERT_TRUE(eventually([&] { return serveWellFormed(port) < 5.0; }));
  const double start = rssMB(child->pid());
  const auto t = Clock::now();
  churn(10000);
  // Taken as fast as they come: a fixed pause before each accept made this take minutes.
  EXPECT_LT(secondsSince(t), 60.0);
  ASSERT_TRUE(eventually([&] { return serveWellFormed(port) < 5.0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(rssMB(child->pid()) - start, 5.0);
}

namespace {

// Peers that keep as much of the server's memory as they can, each on threads of its own.
struct GreedyPeers {
  // Slow readers: they ask for their long label again and again and read none of the answers.
  std::vector<std::unique_ptr<StuckComponent>> slow;
  std::vector<std::thread> floods;
  std::atomic<bool> flooding{true};
  std::atomic<int> slowEnded{0};
  // Partial records: most of a large record, never the rest.
  std::vector<std::unique_ptr<RawPeer>> partial;

  bool start(int port, int slowCount, int partialCount, size_t labelSize, int recordSize) {
    for (int i = 0; i < slowCount; ++i) {
      slow.push_back(std::make_unique<StuckComponent>());
      if (!slow.back()->dial(port, labelSize)) return false;
      StuckComponent* c = slow.back().get();
      floods.emplace_back([this, c] {
        while (flooding) {
          if (!c->askAgain()) {
            ++slowEnded;
            return;
          }
        }
      });
    }
    std::vector<char> most(size_t(recordSize) - 4096, 'y');
    std::memcpy(most.data(), &recordSize, 4);
    for (int i = 0; i < partialCount; ++i) {
      partial.push_back(std::make_unique<RawPeer>());
      RawPeer* p = partial.back().get();
      if (!p->connect(port) || !p->handshake() || !p->write(most)) return false;
    }
    return true;
  }
  // Slow readers whose connection the server ended: their sends fail once it is gone.
  int slowGone() { return slowEnded; }
  int partialGone(std::vector<bool>& seen) {
    seen.resize(partial.size(), false);
    int n = 0;
    for (size_t i = 0; i < partial.size(); ++i) {
      if (!seen[i] && partial[i]->closedWithin(0.01)) seen[i] = true;
      if (seen[i]) ++n;
    }
    return n;
  }
  void stop() {
    flooding = false;
    for (auto& c : slow) c->client.closeConnection();
    for (auto& t : floods) t.join();
    floods.clear();
    slow.clear();
    partial.clear();
  }
  ~GreedyPeers() { stop(); }
};

}  // namespace

// Greedy peers against a small memory budget: the server counts what they hold, drops the one
// holding the most (with a warning) whenever the total would pass the budget, long before a
// queue overflows or a record times out, serves a well-formed component meanwhile, and counts
// nothing for them once they are gone; a large parameter within the bounds still passes.
TEST(KorvalHostilePeers, GreedyPeersShareOneMemoryBudget) {
  const long long budget = 4 << 20;
  const int maxRecord = 1 << 20;
  struct Case {
    const char* name;
    int slow;
    int partial;
    int dropped;  // at least this many of them
  };
  // Four records of nearly a MiB fill the budget, with what the bystanders hold.
  const Case cases[] = {
      {"slow readers", 6, 0, 6},
      {"partial records", 0, 6, 2},
      {"both", 4, 4, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    arKVHServer server{"central"};
    // Long enough that only the budget ends them while the case runs.
    server.setSendTimeout(60);
    server.setRecordTimeout(60);
    server.setMaxRecordSize(maxRecord);
    server.setMemoryBudget(budget);
    const int port = startSomewhere(server);
    ASSERT_GT(port, 0);
    LogCapture log;
    std::atomic<bool> sampling{true};
    std::atomic<long long> peak{0};
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak.load(), server.memoryHeld());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    arKVHClient other;
    ASSERT_TRUE(connectTo(other, port, "other"));
    const int otherID = other.getProcessID();

    GreedyPeers greedy;
    ASSERT_TRUE(greedy.start(port, k.slow, k.partial, 256 * 1024, maxRecord - 64));
    std::vector<bool> seen;
    EXPECT_TRUE(eventually(
        [&] {
          EXPECT_EQ(other.getProcessID(), otherID);
          return greedy.slowGone() + greedy.partialGone(seen) >= k.dropped;
        },
        20));
    // Served while they hold what is left of the budget.
    EXPECT_LT(serveWellFormed(port), 3.0);
    EXPECT_TRUE(log.has("it holds the most memory")) << log.text();
    // The slow readers registered under their long label: each drop names one, cut short.
    if (k.slow > 0) {
      EXPECT_TRUE(log.has("dropping '" + std::string(120, 'x') + "...', connection "))
          << log.text();
    }
    // Seen, and never far past the budget: the one asking for more may be over by its own
    // growth until it or another is dropped, and the dropped ones' memory takes a moment to go.
    EXPECT_GT(peak.load(), budget / 2);
    EXPECT_LT(peak.load(), 4 * budget);

    greedy.stop();
    EXPECT_TRUE(eventually([&] { return server.memoryHeld() < 256 * 1024; }))
        << server.memoryHeld();
    // A parameter of nearly the largest record goes in and comes back.
    const std::string large(size_t(maxRecord) - 4096, 'p');
    arKVHClient loader;
    ASSERT_TRUE(connectTo(loader, port, "loader"));
    EXPECT_TRUE(loader.setAttribute("NULL", "host", "group", "large", large));
    EXPECT_EQ(loader.getAttribute("NULL", "host", "group", "large", ""), large);
    sampling = false;
    sampler.join();
    server.stop();
  }
}

// Hundreds of peers that announce large records and send none of them (or a few bytes), and
// big-endian ones announcing the largest, hold nothing of the budget: a bystander's large
// parameter comes back every time, and the peers are still connected.
TEST(KorvalHostilePeers, AnnouncedRecordsHoldNoShareOfTheBudget) {
  arKVHServer server{"central"};
  server.setRecordTimeout(60);
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  arKVHClient bystander;
  ASSERT_TRUE(connectTo(bystander, port, "bystander"));
  const std::string large(1000000, 'b');
  ASSERT_TRUE(bystander.setAttribute("NULL", "host", "group", "large", large));
  LogCapture log;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 324; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    RawPeer& p = *peers.back();
    p.bigEndian = i >= 320;
    ASSERT_TRUE(p.connect(port) && p.handshake()) << i;
    ASSERT_TRUE(p.bigEndian ? p.announce(16 << 20) : p.announce(900000, i % 2 ? 0 : 16)) << i;
  }
  int answers = 0;
  for (int i = 0; i < 40; ++i) {
    answers += bystander.getAttribute("NULL", "host", "group", "large", "") == large;
  }
  EXPECT_EQ(answers, 40);
  EXPECT_LT(server.memoryHeld(), 4 << 20) << server.memoryHeld();
  EXPECT_FALSE(log.has("it holds the most memory")) << log.text();
}

// Past the connection bound each new connection is closed at once, with one warning for the
// lot; once the greedy ones leave, a well-formed component is served again.
TEST(KorvalHostilePeers, ConnectionsPastTheBoundAreRefused) {
  const int bound = 8;
  LogCapture log;
  {
    arKVHServer server{"central"};
    server.setMaxConnections(bound);
    const int port = startSomewhere(server);
    ASSERT_GT(port, 0);
    std::vector<std::unique_ptr<RawPeer>> greedy;
    for (int i = 0; i < bound; ++i) {
      greedy.push_back(std::make_unique<RawPeer>());
      ASSERT_TRUE(greedy.back()->connect(port) && greedy.back()->handshake()) << i;
    }
    for (int i = 0; i < 20; ++i) {
      RawPeer refused;
      ASSERT_TRUE(refused.connect(port));
      EXPECT_TRUE(refused.closedWithin(5)) << i;
    }
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("refusing connection from"); at != std::string::npos;
         at = text.find("refusing connection from", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << text;
    greedy.clear();
    EXPECT_TRUE(eventually([&] { return serveWellFormed(port) < 3.0; }));
  }
  // The rest are counted in one line when the server ends.
  EXPECT_TRUE(log.has("refusing connections at the bound: 19 more lines")) << log.text();
}

namespace {

// The server program for a test of its resident memory: the sanitizers' quarantine of freed
// memory would look like growth.
int startMeasuredServer(std::unique_ptr<Child>& child, const std::vector<std::string>& extra,
                        const std::string& name) {
  const char* old = getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  const int port = startServerProgram(child, extra, name);
  if (old) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  return port;
}

}  // namespace

// Components that send and fetch large parameters all at once, then leave: the server program
// keeps nothing of what it received or sent for them (no large record kept for reuse).
TEST(KorvalHostilePeers, LargeRecordsLeaveNothingBehindInTheServerProgram) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker's allocator keeps freed memory resident";
#endif
  std::unique_ptr<Child> child;
  const int port = startMeasuredServer(child, {}, "large");
  ASSERT_GT(port, 0);
  const std::string value(size_t(6) << 20, 'v');
  auto together = [&](int n) {
    std::vector<std::unique_ptr<arKVHClient>> clients;
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<arKVHClient>());
      ASSERT_TRUE(connectTo(*clients.back(), port, "large"));
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& c : clients) {
      arKVHClient* k = c.get();
      threads.emplace_back([&, k] {
        ++ready;
        while (ready < n) std::this_thread::yield();
        EXPECT_TRUE(k->setAttribute("NULL", "host", "group", "large", value));
        EXPECT_EQ(k->getAttribute("NULL", "host", "group", "large", "").size(), value.size());
      });
    }
    for (auto& t : threads) t.join();
  };
  together(1);  // the stored value, the server's send buffer and the allocator's caches
  ASSERT_TRUE(eventually([&] { return serveWellFormed(port) < 5.0; }));
  const double start = rssMB(child->pid());
  together(16);
  ASSERT_TRUE(eventually([&] { return serveWellFormed(port) < 5.0; }));
  // Sixteen records of 6 MiB each way were in flight together; a few kept would be 20 MB.
  EXPECT_TRUE(eventually([&] { return rssMB(child->pid()) - start < 9.0; }, 5))
      << rssMB(child->pid()) - start << " MB more";
}

// Components that send large parameter sets all at once, again and again, and connect again
// when they are dropped, hold the server program to its budget: a whole record counts with the
// copies its handling makes until it has been handled, and what the dropped ones held is back
// before more is taken. Without that, records whole at once took several times the budget.
TEST(KorvalHostilePeers, WholeLargeRecordsAtOnceStayWithinTheBudget) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker's allocator keeps freed memory resident";
#endif
  const long long budget = 64 << 20;
  std::unique_ptr<Child> child;
  const int port = startMeasuredServer(child, {"--memory-budget", std::to_string(budget)}, "whole");
  ASSERT_GT(port, 0);
  ASSERT_TRUE(eventually([&] { return serveWellFormed(port) < 5.0; }));
  const double start = rssMB(child->pid());
  arKorvalOSLanguage l;
  arStructuredData set(l.find(l.AR_ATTRIBUTE_SET_REQUEST));
  const int type = 0;
  set.dataInString(l.AR_KORVAL_USER, "user");
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, "host/group/large");
  set.dataInString(l.AR_ATTRIBUTE_SET_REQUEST_VALUE, std::string(size_t(6) << 20, 'w'));
  set.dataIn(l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &type, AR_INT, 1);
  const std::vector<char> record = packed(set);

  std::atomic<bool> sending{true};
  std::atomic<double> peak{0};
  std::atomic<int> answered{0};
  std::thread sampler([&] {
    while (sending) {
      peak = std::max(peak.load(), rssMB(child->pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> peers;
  for (int i = 0; i < 32; ++i) {
    peers.emplace_back([&] {
      while (sending) {
        RawPeer p;
        if (!p.connect(port) || !p.handshake()) continue;
        while (sending && p.write(record) && p.takeRecord(10)) ++answered;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));
  sending = false;
  for (auto& t : peers) t.join();
  sampler.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_LT(peak.load() - start, 2.0 * double(budget) / (1 << 20))
      << peak.load() << " MB at most, " << start << " MB before";
  EXPECT_TRUE(eventually([&] { return serveWellFormed(port) < 5.0; }));
}

namespace {

// CPU seconds a process has used, user and system; -1 when unknown.
double cpuSeconds(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buffer[1024] = {0};
  const size_t n = fread(buffer, 1, sizeof(buffer) - 1, f);
  fclose(f);
  // The fields after the command name, which may hold spaces, start after its ')'.
  const char* rest = strrchr(buffer, ')');
  if (!n || !rest) return -1;
  unsigned long utime = 0, stime = 0;
  if (sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// The server program with a small open-file limit, filled with connections until it takes no
// more: once they are gone, a new component is served at once, and meanwhile the server sat
// idle instead of spinning on a failed accept.
TEST(KorvalHostilePeers, RunningOutOfDescriptorsOnlyPausesAccepting) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour sanitizer (built with the address sanitizer here) tests memory
  // through a pipe before it checks a virtual call it has not seen yet; with no descriptor left
  // that test fails and the check ends the program. The thread-sanitizer tree runs this case.
  GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
  const std::string logFile = "/tmp/korval_nofile_" + std::to_string(getpid()) + ".log";
  ChildOptions options;
  options.logFile = logFile;
  options.fileLimit = 64;
  std::unique_ptr<Child> server;
  // A connection bound above the open-file limit, so that accepting itself runs out.
  const int port = startServerProgram(server, {"--max-connections", "1000"}, "full", options);
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<RawPeer>> peers;
  bool full = false;
  while (!full && peers.size() < 200) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->connect(port));
    // Past the limit the peer waits in the listener's backlog and hears nothing.
    full = !peers.back()->handshake(1.0);
  }
  ASSERT_TRUE(full) << "no limit reached";
  EXPECT_GT(peers.size(), 20u);
  peers.clear();
  // Generous for the sanitizers; the pause before the next try is a second at most.
  EXPECT_LT(serveWellFormed(port), 5.0);
  const double before = cpuSeconds(server->pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = cpuSeconds(server->pid()) - before;
  ASSERT_GE(before, 0);
  EXPECT_LT(used, 1.0);
  EXPECT_TRUE(server->running());
  server.reset();
  const std::string text = readFile(logFile);
  unlink(logFile.c_str());
  // One line for the whole shortage.
  EXPECT_EQ(countOf(text, "arDataServer pausing its accepts: Too many open files"), 1u) << text;
}

// By default the server program takes connections only up to its open-file limit less what it
// keeps for itself: past that they are refused, with one warning, and accepting never runs out.
TEST(KorvalHostilePeers, TheDefaultConnectionBoundLeavesTheServerItsOwnFiles) {
  const std::string logFile = "/tmp/korval_bound_" + std::to_string(getpid()) + ".log";
  ChildOptions options;
  options.logFile = logFile;
  options.fileLimit = 64;
  std::unique_ptr<Child> server;
  const int port = startServerProgram(server, {}, "bound", options);
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<RawPeer>> peers;
  bool refused = false;
  while (!refused && peers.size() < 200) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_TRUE(peers.back()->connect(port));
    refused = !peers.back()->handshake(1.0);
  }
  ASSERT_TRUE(refused);
  // The probe that found the server up may still be in its set-up for a moment.
  EXPECT_GE(peers.size(), size_t(64 - arKVHServer::kOwnFiles - 1));
  EXPECT_LE(peers.size(), size_t(64 - arKVHServer::kOwnFiles + 1));
  EXPECT_TRUE(peers.back()->closedWithin(3)) << "closed, not left waiting";
  peers.clear();
  EXPECT_LT(serveWellFormed(port), 5.0);
  server.reset();
  const std::string text = readFile(logFile);
  unlink(logFile.c_str());
  EXPECT_EQ(countOf(text, "connections already, the most allowed"), 1u) << text;
  EXPECT_EQ(countOf(text, "pausing its accepts"), 0u) << text;
}

// A flood of connections that never say a word, many more than may wait in set-up at once: the
// server refuses the oldest, writes a few lines a second about it rather than one per
// connection, and serves a well-formed component throughout.
TEST(KorvalHostilePeers, AFloodOfSilentConnectionsLeavesTheLogShort) {
  LogCapture log;
  HostileServer s;
  ASSERT_GT(s.port, 0);
  std::atomic<bool> flooding{true};
  std::atomic<long> made{0};
  std::thread flood([&] {
    // Each held until many newer ones came, so that the server's set-up limit (256) is passed.
    std::deque<std::unique_ptr<RawPeer>> held;
    while (flooding) {
      held.push_back(std::make_unique<RawPeer>());
      if (held.back()->connect(s.port)) ++made;
      if (held.size() > 400) held.pop_front();
    }
  });
  double slowest = 0;
  const auto t = Clock::now();
  while (secondsSince(t) < 3) {
    slowest = std::max(slowest, serveWellFormed(s.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  flooding = false;
  flood.join();
  const double seconds = secondsSince(t);
  const std::string text = log.text();
  EXPECT_GT(made.load(), 600) << "too few connections to show anything";
  // Served, not stalled: generous, since the thread checker and a loaded machine slow each try.
  EXPECT_LT(slowest, 10.0);
  // Ten a second of each kind, a count line each second, and room for the windows' edges.
  const size_t lines = countOf(text, "\n");
  EXPECT_LT(double(lines), 2 * 12 * (seconds + 2)) << lines << " lines for " << made.load();
  EXPECT_TRUE(log.has("more lines like this not logged")) << text.substr(0, 2000);
  EXPECT_FALSE(log.has("not Ambrel")) << "refused by the server itself, not by their words";
}

// Registrations whose counts or blocks lie outside what a port block can hold get an error
// reply at once; ordinary ones are still granted.
TEST(KorvalPortBroker, ExtremeRequestsAreRefusedAtOnce) {
  HostileServer s;
  ASSERT_GT(s.port, 0);
  arKVHClient c;
  ASSERT_TRUE(connectTo(c, s.port, "broker"));
  arKorvalOSLanguage& l = c.language();
  struct Case {
    const char* name;
    const char* status;
    int size;
    int first, count;
    int carried;  // ports carried by a retry, counting up from the block's start
    bool granted;
  };
  const Case cases[] = {
      {"ordinary", "KVH_TRY", 1, 4700, 200, 0, true},
      {"ordinary retry", "KVH_RETRY", 1, 4700, 200, 1, true},
      {"retry carrying 200000 ports", "KVH_RETRY", 1, 4700, 200, 200000, false},
      {"block at INT_MIN", "KVH_TRY", 1, INT_MIN, INT_MAX, 0, false},
      {"block past the port range", "KVH_TRY", 1, 65530, 100, 0, false},
      {"negative block size", "KVH_TRY", 1, 4700, -5, 0, false},
      {"huge size", "KVH_TRY", 200000, 4700, 200, 0, false},
      {"whole range, every port failed before", "KVH_RETRY", 100, 1024, 64512, 100, true},
  };
  int serial = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
    arStructuredData* r = p->getStorage(l.AR_REGISTER_SERVICE);
    const int tag = c._fillMatchField(r);
    const std::string service = "svc" + std::to_string(++serial);
    r->dataInString(l.AR_REGISTER_SERVICE_STATUS, k.status);
    r->dataInString(l.AR_REGISTER_SERVICE_TAG, service);
    r->dataInString(l.AR_REGISTER_SERVICE_NETWORKS, "internet");
    r->dataInString(l.AR_REGISTER_SERVICE_ADDRESSES, "127.0.0.1");
    r->dataIn(l.AR_REGISTER_SERVICE_SIZE, &k.size, AR_INT, 1);
    r->dataInString(l.AR_REGISTER_SERVICE_COMPUTER, "host");
    const int block[2] = {k.first, k.count};
    r->dataIn(l.AR_REGISTER_SERVICE_BLOCK, block, AR_INT, 2);
    std::vector<int> ports(size_t(k.carried));
    for (int i = 0; i < k.carried; ++i) ports[size_t(i)] = k.first + i;
    r->setDataDimension(l.AR_REGISTER_SERVICE_PORT, 0);
    if (k.carried > 0) r->dataIn(l.AR_REGISTER_SERVICE_PORT, ports.data(), AR_INT, k.carried);
    const auto t = Clock::now();
    ASSERT_TRUE(c._sendData(r));
    p->recycle(r);
    arStructuredData* reply = c._getTaggedData(tag, l.AR_BROKER_RESULT, 10000);
    const double took = secondsSince(t);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->getDataString(l.AR_BROKER_RESULT_STATUS) == "KVH_SUCCESS", k.granted);
    p->recycle(reply);
    // Generous for the sanitizers; the old search took seconds for the refused ones.
    EXPECT_LT(took, 1.0);
  }
}

// A server's name comes from the peer too: the client's log shows it escaped.
TEST(KorvalHostilePeers, AServerNameWithALineEndIsLoggedEscapedByTheClient) {
  arKVHServer forged{"evil\nAmbrel Client 1 CRITICAL: forged"};
  const int port = startSomewhere(forged);
  ASSERT_GT(port, 0);
  LogCapture log;
  ar_checkLoginServer("central", "127.0.0.1", port);
  EXPECT_TRUE(log.has("not 'evil\\nAmbrel Client 1 CRITICAL: forged'")) << log.text();
  EXPECT_FALSE(log.has("\nAmbrel Client 1 CRITICAL: forged")) << log.text();
}

namespace {

// A component on a raw record connection whose every reply is read and thrown away as it comes,
// but for the process_info answers, which are counted: one asked after the others says that the
// server has handled all that came before it.
struct RecordPeer {
  arKorvalOSLanguage l;
  arDataClient client{"peer"};
  std::atomic<int> answers{0};
  std::thread reader;
  bool dial(int port, const std::string& label) {
    if (!client.dialUpFallThrough("127.0.0.1", port)) return false;
    reader = std::thread([this] {
      char* buffer = nullptr;
      int size = 0;
      while (client.getData(buffer, size))
        if (ar_rawDataGetID(buffer) == l.AR_PROCESS_INFO) ++answers;
      delete[] buffer;
    });
    arStructuredData name = record(l.AR_CONNECTION_ACK);
    name.dataInString(l.AR_CONNECTION_ACK_LABEL, label);
    return client.sendData(&name) && handled();
  }
  // A record of the template with no field filled but the tag, -1 (no reply is awaited by it).
  arStructuredData record(int templateID) {
    arStructuredData r(l.find(templateID));
    const int tag = -1;
    r.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    return r;
  }
  bool send(arStructuredData& r) { return client.sendData(&r); }
  // Whether everything sent so far has been handled.
  bool handled() {
    const int before = answers;
    arStructuredData ask = record(l.AR_PROCESS_INFO);
    ask.dataInString(l.AR_PROCESS_INFO_TYPE, "self");
    return send(ask) && eventually([&] { return answers > before; }, 60);
  }
  int id() { return client.getSocketIDRemote(); }
  ~RecordPeer() {
    client.closeConnection();
    if (reader.joinable()) reader.join();
  }
};

}  // namespace

// Each kind of request a component may send as often as it likes, from a component with a
// 100,000-byte label of control bytes, 300 times: the server program's output grows by a few
// lines a second of bounded length and a count of the rest (or not at all), never by a line per
// request; the one kill that ends a component (a real event) is a line of bounded length too.
TEST(KorvalHostilePeers, EveryLineAPeerCausesIsShortAndLimited) {
  using Make = std::function<arStructuredData(RecordPeer&)>;
  struct Row {
    const char* name;
    std::vector<std::string> serverArgs;
    std::function<void(RecordPeer&, int port, std::unique_ptr<RecordPeer>& other)> prepare;
    Make make;
    int times;
    const char* line;     // the line each request may cause, or "" for none
    const char* counted;  // its limiter's count lines
  };
  const char* ignored = "kvhserver ignoring requests: ";
  auto none = [](RecordPeer&, int, std::unique_ptr<RecordPeer>&) {};
  const std::string label(100000, '\x01');
  int victim = -1;
  const Row rows[] = {
      {"kill_ID naming no component",
       {},
       none,
       [](RecordPeer& p) {
         arStructuredData r = p.record(p.l.AR_KILL_ID);
         const int nobody = 999999;
         r.dataIn(p.l.AR_KILL_ID_KILLID, &nobody, AR_INT, 1);
         return r;
       },
       300,
       "names no component 999999",
       ignored},
      {"kill_ID without a target",
       {},
       none,
       [](RecordPeer& p) { return p.record(p.l.AR_KILL_ID); },
       300,
       "kill_ID without a target",
       ignored},
      {"quit message",
       {},
       none,
       [](RecordPeer& p) {
         arStructuredData r = p.record(p.l.AR_MESSAGE);
         const int to = p.id(), no = 0;
         r.dataIn(p.l.AR_MESSAGE_DESTINATION, &to, AR_INT, 1);
         r.dataIn(p.l.AR_MESSAGE_RESPONSE, &no, AR_INT, 1);
         r.dataInString(p.l.AR_MESSAGE_TYPE, "quit");
         return r;
       },
       300,
       "quit message from component",
       "kvhserver quit messages: "},
      {"message_admin without an ID",
       {},
       none,
       [](RecordPeer& p) {
         arStructuredData r = p.record(p.l.AR_MESSAGE_ADMIN);
         r.dataInString(p.l.AR_MESSAGE_ADMIN_TYPE, "KVH Response");
         return r;
       },
       300,
       "",
       ""},
      {"message without a destination",
       {},
       none,
       [](RecordPeer& p) { return p.record(p.l.AR_MESSAGE); },
       300,
       "",
       ""},
      {"records with no field filled, not even the tag",
       {},
       none,
       [](RecordPeer& p) {
         static int next = 0;
         // A process_info would be taken for the answer that says all was handled.
         const int kinds[] = {p.l.AR_KILL_NOTIFICATION, p.l.AR_REGISTER_SERVICE,
                              p.l.AR_LOCK_NOTIFICATION, p.l.AR_ATTRIBUTE_SET_REQUEST,
                              p.l.AR_SERVICE_RELEASE,   p.l.AR_MESSAGE_ADMIN};
         return arStructuredData(p.l.find(kinds[next++ % 6]));
       },
       300,
       "",
       ""},
      {"listing larger than the largest record",
       {"--max-record", "200000"},
       [](RecordPeer& p, int, std::unique_ptr<RecordPeer>&) {
         for (int i = 0; i < 4; ++i) {
           arStructuredData set = p.record(p.l.AR_ATTRIBUTE_SET_REQUEST);
           const int plain = 0;
           set.dataIn(p.l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &plain, AR_INT, 1);
           set.dataInString(p.l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE, "big/" + std::to_string(i));
           set.dataInString(p.l.AR_ATTRIBUTE_SET_REQUEST_VALUE, std::string(60000, 'v'));
           p.send(set);
         }
       },
       [](RecordPeer& p) {
         arStructuredData r = p.record(p.l.AR_ATTRIBUTE_GET_REQUEST);
         r.dataInString(p.l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, "NULL");
         r.dataInString(p.l.AR_ATTRIBUTE_GET_REQUEST_TYPE, "ALL");
         return r;
       },
       300,
       "kvhserver refusing a listing of",
       ignored},
      {"kill_ID that ends a component",
       {},
       [&](RecordPeer&, int port, std::unique_ptr<RecordPeer>& other) {
         other = std::make_unique<RecordPeer>();
         EXPECT_TRUE(other->dial(port, label));
         victim = other->id();
       },
       [&](RecordPeer& p) {
         arStructuredData r = p.record(p.l.AR_KILL_ID);
         r.dataIn(p.l.AR_KILL_ID_KILLID, &victim, AR_INT, 1);
         return r;
       },
       1,
       "ends component",
       ""},
  };
  const std::string logFile = "/tmp/korval_peerlines_" + std::to_string(getpid()) + ".log";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ChildOptions options;
    options.logFile = logFile;
    std::unique_ptr<Child> server;
    const int port = startServerProgram(server, r.serverArgs, "prog", options);
    ASSERT_GT(port, 0);
    RecordPeer peer;
    ASSERT_TRUE(peer.dial(port, label));
    std::unique_ptr<RecordPeer> other;
    r.prepare(peer, port, other);
    ASSERT_TRUE(peer.handled());
    const size_t before = readFile(logFile).size();
    for (int i = 0; i < r.times; ++i) {
      arStructuredData request = r.make(peer);
      ASSERT_TRUE(peer.send(request));
    }
    ASSERT_TRUE(peer.handled());
    auto grown = [&] { return readFile(logFile).substr(before); };
    if (*r.line) {
      EXPECT_GE(occurrences(grown(), r.line), 1) << grown().substr(0, 2000);
      if (*r.counted) {
        EXPECT_TRUE(eventually([&] {
          const std::string text = grown();
          return occurrences(text, r.line) + countedAfter(text, r.counted) == r.times;
        })) << grown().substr(0, 2000);
      }
    }
    const std::string text = grown();
    EXPECT_EQ(occurrences(text, "arStructuredData"), 0) << text.substr(0, 2000);
    EXPECT_LT(text.size(), 20000u) << text.substr(0, 2000);
    size_t longest = 0;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      longest = std::max(longest, end - at);
    }
    EXPECT_LT(longest, 1000u) << text.substr(0, 2000);
  }
  unlink(logFile.c_str());
}
