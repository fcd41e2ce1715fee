// The connection handshake, length-prefixed reads and the record client,
// against scripted peers on loopback (including a Python peer that speaks
// big-endian) so that every malformed answer can be produced on purpose.
#include "arDataClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "arDataPoint.h"
#include "arDataTemplate.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arSocketTextStream.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "log_capture.h"
#include "net_test_support.h"

namespace {

// Accepts one connection on a free loopback port and runs `script` on it.
struct ScriptedServer {
  arSocket listener{AR_LISTENING_SOCKET};
  arSocket peer{AR_STANDARD_SOCKET};
  int port = -1;
  std::thread thread;

  // The listener is set up before the thread starts, so a test can dial as soon as the constructor
  // returns. The script runs on that thread, and what it captures by reference must outlive this
  // object.
  explicit ScriptedServer(std::function<void(arSocket&)> script) {
    port = listenSomewhere(listener);
    thread = std::thread([this, script] {
      if (listener.ar_accept(&peer) == 0) script(peer);
    });
  }
  ~ScriptedServer() {
    // Closing the listener first ends an accept nobody dialled; the peer is closed after the join
    // because the script may be using it till then. A script that waits for the client holds the
    // join up until the client hangs up, so a test with such a script declares its client after
    // the server, to have it destroyed first.
    listener.ar_close();
    thread.join();
    peer.ar_close();
  }
};

// A connected pair on loopback.
struct Pair {
  arSocket a{AR_STANDARD_SOCKET};
  // An empty script leaves the accepted socket open, for the test to use from its own thread.
  ScriptedServer server{[](arSocket&) {}};
  bool ok = false;
  Pair() {
    ok = server.port > 0 && a.ar_create() == 0 && a.ar_connect("127.0.0.1", server.port) == 0;
    if (!ok) server.listener.ar_close();  // else the accept would wait for a peer forever
    server.thread.join();
    // The server's destructor joins its thread again, and joining a std::thread object a second
    // time throws, so an empty one takes its place.
    server.thread = std::thread([] {});
  }
  arSocket& b() { return server.peer; }
};

// Takes one byte at a time so that nothing behind the end mark is lost: binary records may follow
// the handshake text directly. A failed or timed-out read, or 4096 bytes without the mark, returns
// what came so far and leaves the verdict to the caller.
std::string readUntil(arSocket& s, const std::string& end) {
  std::string got;
  char c;
  while (got.size() < 4096 && s.ar_safeRead(&c, 1, 5e6)) {
    got += c;
    if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0) {
      break;
    }
  }
  return got;
}

// Unlike ar_handshakeText, takes its keys as given, so a test can leave one out or spell it wrong.
std::string keysText(const std::string& keys) {
  return "<config> <keys> " + keys + "</keys> </config>";
}

// The dictionary the tests' servers hand out: one template "pt".
struct TestDictionary {
  arDataTemplate pt{"pt"};
  arTemplateDictionary dictionary;
  TestDictionary() {
    pt.add("x", AR_INT);
    pt.add("name", AR_CHAR);
    pt.add("v", AR_DOUBLE);
    dictionary.add(&pt);
  }
  std::vector<char> packed() {
    std::vector<char> out(size_t(dictionary.size()));
    dictionary.pack(out.data());
    return out;
  }
};

// What the script does once the dictionary is sent: close hangs up at once, so a client wanting
// more bytes fails quickly; waitForClient holds the connection open and silent until the client
// sends a byte, hangs up or the read times out; keepOpen returns with the socket open, so a longer
// script can go on using it.
enum class After { close, waitForClient, keepOpen };

// A well-behaved accepting side: handshake, then the given dictionary bytes.
std::function<void(arSocket&)> serveDictionary(std::vector<char> bytes,
                                               After after = After::close) {
  return [bytes, after](arSocket& s) {
    arStreamConfig local;
    local.endian = 0;
    local.ID = 4;
    const std::string text = ar_handshakeText(local);
    s.ar_safeWrite(text.data(), int(text.size()));
    // The client's text has to be taken off the stream here, or a script going on after keepOpen
    // would read it as the start of a record.
    readUntil(s, "</config>");
    s.ar_safeWrite(bytes.data(), int(bytes.size()));
    if (after == After::keepOpen) {
      return;
    }
    if (after == After::waitForClient) {
      char c;
      s.ar_safeRead(&c, 1, 10e6);
    }
    s.ar_close();
  };
}

// In this machine's byte order, while the peers that send it announce themselves as little-endian,
// so these tests presuppose a little-endian machine.
std::vector<char> sizeWord(int n) {
  std::vector<char> b(4);
  std::memcpy(b.data(), &n, 4);
  return b;
}

}  // namespace

// [SECTION] data point

TEST(arDataPoint, BufferSizeIsClamped) {
  struct Case {
    int asked, kept;
    const char* debugLine;
  };
  // The lower limit is not the value rounded up to: 256 stays as it is although 100 becomes 300.
  // The upper one is inclusive, so exactly 1000000 is accepted.
  const Case cases[] = {
      {100, 300, "arDataPoint rounding buffer size 100 up to 300.\n"},
      {2000000, 1000000, "arDataPoint rounding buffer size 2000000 down to 1000000.\n"},
      {256, 256, nullptr},
      {1000000, 1000000, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log(AR_LOG_DEBUG);
    arDataPoint p(0);
    p.setBufferSize(c.asked);
    EXPECT_EQ(p.getBufferSize(), c.kept);
    if (c.debugLine)
      EXPECT_TRUE(log.has(c.debugLine)) << log.text();
    else
      EXPECT_FALSE(log.has("rounding")) << log.text();
  }
}

TEST(arDataPoint, HandshakeTextIsExact) {
  arStreamConfig c;
  c.endian = 0;
  c.version = 7;  // ignored: the text always says 2
  c.ID = 3;
  EXPECT_EQ(ar_handshakeText(c), "<config> <keys> endian=little version=2 ID=3</keys> </config>");
  c.endian = 1;
  c.ID = 0;
  EXPECT_EQ(ar_handshakeText(c), "<config> <keys> endian=big version=2 ID=0</keys> </config>");
}

TEST(arDataPoint, HandshakeKeys) {
  struct Case {
    const char* keys;
    bool valid;
    int version;
    int endian;
    int ID;
  };
  // The failure codes tell the causes apart: version is -2 when the key is missing and -3 when it
  // is no number; endian is 2 when missing and 3 for an unknown word. ID reads -1 in the invalid
  // rows, even where the text says ID=5. The first of a repeated key counts, so version=2
  // version=3 gives 2, and order, extra blanks and stray words do no harm.
  const Case cases[] = {
      {"version=2 endian=little ID=5", true, 2, 0, 5},
      {"ID=7   endian=big\n\tversion=2 ", true, 2, 1, 7},
      {"version=2 endian=little ID=5 junk", true, 2, 0, 5},
      {"version=2 version=3 endian=little ID=1", true, 2, 0, 1},
      {"version=3 endian=little ID=5", false, 3, 0, -1},
      {"version=2 endian=middle ID=5", false, 2, 3, -1},
      {"version=2 ID=5", false, 2, 2, -1},
      {"version=two endian=little ID=5", false, -3, 0, -1},
      {"endian=little ID=5", false, -2, 0, -1},
      {"version=2 endian=little", false, 2, 0, -1},
      {"version=2 endian=little ID=x", false, 2, 0, -1},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.ok);
    const std::string text = keysText(c.keys);
    ASSERT_TRUE(p.b().ar_safeWrite(text.data(), int(text.size())));
    arDataPoint dp(0);
    arStreamConfig local;
    local.endian = 0;
    local.ID = 0;
    const arStreamConfig got = dp.handshakeReceiveConnection(&p.a, local);
    EXPECT_EQ(got.valid, c.valid) << c.keys;
    // Refused is kept for a peer that sends no usable text; here a text came, with valid telling
    // whether its keys are acceptable.
    EXPECT_FALSE(got.refused) << c.keys;
    EXPECT_EQ(got.version, c.version) << c.keys;
    EXPECT_EQ(int(got.endian), c.endian) << c.keys;
    EXPECT_EQ(got.ID, c.ID) << c.keys;
    // The reading side answers with its own text.
    EXPECT_EQ(readUntil(p.b(), "</config>"), ar_handshakeText(local)) << c.keys;
  }
}

TEST(arDataPoint, HandshakeRefusedWhenNoTextComes) {
  struct Case {
    const char* what;
    std::string sent;
    bool close;
  };
  // Two ways for no text to come: the peer hangs up, which ends the read at once, or it stays
  // connected and the reader has to give up by itself. The endless tag sends 20000 bytes without a
  // closing bracket, so waiting for the tag's end must have a bound.
  const Case cases[] = {
      {"closes at once", "", true},
      {"untagged garbage", "hello there", true},
      {"endless tag", "<" + std::string(20000, 'x'), false},
      {"silent", "", false},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.ok);
    if (!c.sent.empty()) p.b().ar_safeWrite(c.sent.data(), int(c.sent.size()));
    if (c.close) p.b().ar_close();
    arDataPoint dp(0);
    // Short, so the rows that leave the connection open finish well inside the five seconds
    // checked below.
    dp.setHandshakeTimeout(300000);
    arStreamConfig local;
    local.endian = 0;
    local.ID = 2;
    const auto t = Clock::now();
    const arStreamConfig got = dp.handshakeConnectTo(&p.a, local);
    EXPECT_LT(secondsSince(t), 5.0) << c.what;
    EXPECT_FALSE(got.valid) << c.what;
    EXPECT_TRUE(got.refused) << c.what;
    EXPECT_EQ(got.version, -1) << c.what;
  }
}

TEST(arDataPoint, ImpossibleSizeWordsFailWithoutHugeAllocations) {
  // 0, 4 and 11 are smaller than the smallest record of 12 bytes, 0x7FFFFFFF exceeds the maximum
  // set below, and the last two are negative as an int.
  const int sizes[] = {0, 4, 11, 0x7FFFFFFF, -1, int(0x80000000)};
  for (int size : sizes) {
    Pair p;
    ASSERT_TRUE(p.ok);
    std::vector<char> bytes = sizeWord(size);
    bytes.resize(64, 'z');
    ASSERT_TRUE(p.b().ar_safeWrite(bytes.data(), int(bytes.size())));
    arDataPoint dp(0);
    dp.setMaxRecordSize(1 << 20);
    // getDataCore takes the buffer and its capacity by reference and may replace both when it
    // grows them, so the test frees whatever dest points to at the end.
    int capacity = 16;
    char* dest = new char[capacity];
    int got = 0;
    bool native = false;
    arStreamConfig remote;
    remote.endian = 0;
    EXPECT_FALSE(dp.getDataCore(dest, capacity, got, native, &p.a, remote)) << size;
    EXPECT_LE(capacity, 1 << 20) << size;
    delete[] dest;
  }
}

TEST(arDataPoint, ReadsRecordsInEitherByteOrder) {
  Pair p;
  ASSERT_TRUE(p.ok);
  std::vector<char> little = sizeWord(16);
  little.resize(16, 'a');
  // The size word 24 with its high byte first. Read as little-endian it would be 24 * 16777216 =
  // 402653184, so the second read succeeds by honouring remote.endian.
  std::vector<char> big = {0, 0, 0, 24};
  big.resize(24, 'b');
  ASSERT_TRUE(p.b().ar_safeWrite(little.data(), 16));
  ASSERT_TRUE(p.b().ar_safeWrite(big.data(), 24));
  arDataPoint dp(0);
  int capacity = 4;
  char* dest = new char[capacity];
  int transCapacity = 4;
  char* trans = new char[transCapacity];
  int size = 0;
  bool native = false;
  arStreamConfig remote;
  remote.endian = 0;
  ASSERT_TRUE(dp.getDataCore(dest, capacity, trans, transCapacity, size, native, &p.a, remote));
  EXPECT_TRUE(native);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(std::memcmp(dest, little.data(), 16), 0);
  remote.endian = 1;
  ASSERT_TRUE(dp.getDataCore(dest, capacity, trans, transCapacity, size, native, &p.a, remote));
  // A foreign record is left untranslated in trans, and native tells the caller that a translation
  // into dest is still due.
  EXPECT_FALSE(native);
  EXPECT_EQ(size, 24);
  EXPECT_GE(capacity, 24);  // ready to take the translation
  EXPECT_EQ(std::memcmp(trans, big.data(), 24), 0);
  delete[] dest;
  delete[] trans;
}

namespace {

// A data point reading with an admission that keeps the last sizes it was asked to admit.
struct AdmittingPoint : arDataPoint {
  AdmittingPoint() : arDataPoint(0) {}
  int admittedDest = 0;
  int admittedTrans = 0;
  // Static, with the object passed through self, the last argument given to _getDataCore below. It
  // admits what it is asked, and a later call overwrites the sizes of an earlier one.
  static bool admit(void* self, int, int destSize, int transSize) {
    auto* p = static_cast<AdmittingPoint*>(self);
    p->admittedDest = destSize;
    p->admittedTrans = transSize;
    return true;
  }
  bool read(char*& dest, int& destSize, char*& trans, int& transSize, int& size, bool& native,
            arSocket* s, const arStreamConfig& remote) {
    return _getDataCore(dest, destSize, trans, transSize, size, native, s, remote, 12, 0, admit,
                        this);
  }
};

}  // namespace

// Under an admission a record lands in buffers of exactly the sizes admitted for them, so that
// what is counted is what is allocated: the buffer it arrives in grows no further than the record,
// and a big-endian record's second buffer, made once it is whole, is the record's size.
TEST(arDataPoint, AnAdmittedRecordsBuffersAreTheSizesAdmitted) {
  struct Case {
    bool bigEndian;
    int size;
  };
  // Sizes just above the starting buffers of 1024 bytes and far above them. Growth by doubling
  // would leave a 1032-byte record in a buffer of 2048 and fail the comparison.
  const Case cases[] = {{false, 1032}, {true, 1032}, {true, 1500}, {false, 100000}, {true, 100000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.bigEndian ? "big-endian " : "little-endian ") +
                 std::to_string(k.size));
    Pair p;
    ASSERT_TRUE(p.ok);
    std::vector<char> record(size_t(k.size), 'r');
    std::memcpy(record.data(), &k.size, 4);
    if (k.bigEndian) std::reverse(record.begin(), record.begin() + 4);
    ASSERT_TRUE(p.b().ar_safeWrite(record.data(), k.size));
    AdmittingPoint dp;
    int destSize = 1024, transSize = 1024;
    char* dest = new char[size_t(destSize)];
    char* trans = new char[size_t(transSize)];
    int size = 0;
    bool native = true;
    arStreamConfig remote;
    remote.endian = k.bigEndian ? 1 : 0;
    ASSERT_TRUE(dp.read(dest, destSize, trans, transSize, size, native, &p.a, remote));
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(native, !k.bigEndian);
    EXPECT_EQ(k.bigEndian ? transSize : destSize, k.size);
    if (k.bigEndian) {
      EXPECT_EQ(destSize, k.size);
    }
    EXPECT_EQ(dp.admittedDest, destSize);
    EXPECT_EQ(dp.admittedTrans, transSize);
    EXPECT_EQ(std::memcmp(k.bigEndian ? trans : dest, record.data(), size_t(k.size)), 0);
    delete[] dest;
    delete[] trans;
  }
}

// Records arrive whole however the stream is cut into receives, and what one receive took in
// behind a record goes to the next read, of either kind.
TEST(arDataPoint, RecordsArriveWholeHoweverTheStreamIsCut) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::vector<size_t> pauses;  // stream offsets where the writer waits before going on
  };
  // Offsets count from the start of the stream. In the second row 2 cuts the first size word and
  // 50 the first body; the second record starts at 96, so 98 cuts its size word and 120 its body.
  // In the third row 100010 falls ten bytes into the 12-byte record.
  const Case cases[] = {
      {"two records in one receive", {20, 96}, {}},
      {"cut inside the size words and the bodies", {96, 40}, {2, 50, 98, 120}},
      {"records larger than the read-ahead", {100000, 12, 70000}, {40000, 100010}},
      {"many small records", std::vector<int>(50, 12), {}},
  };
  const std::string tail = "<tail>";
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.ok) << c.name;
    std::vector<char> stream;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::vector<char> r = sizeWord(c.sizes[i]);
      // The letter depends on the record and the position, so a byte shifted or taken from a
      // neighbour shows: position 4 holds 'e' in the first record and 'f' in the second.
      for (int k = 4; k < c.sizes[i]; ++k) r.push_back(char('a' + (i + size_t(k)) % 26));
      stream.insert(stream.end(), r.begin(), r.end());
    }
    stream.insert(stream.end(), tail.begin(), tail.end());
    // Writing has its own thread because the large rows may not fit into the socket's buffers
    // before this thread starts reading.
    std::thread writer([&] {
      size_t at = 0;
      std::vector<size_t> ends = c.pauses;
      ends.push_back(stream.size());
      for (size_t end : ends) {
        EXPECT_TRUE(p.b().ar_safeWrite(stream.data() + at, int(end - at)));
        at = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      // Ends the text read below, which runs until ar_getc returns a negative value.
      p.b().ar_close();
    });
    arDataPoint dp(0);
    int capacity = 16;
    char* dest = new char[capacity];
    arStreamConfig remote;
    remote.endian = 0;
    size_t at = 0;
    for (int want : c.sizes) {
      int size = 0;
      bool native = false;
      ASSERT_TRUE(dp.getDataCore(dest, capacity, size, native, &p.a, remote)) << c.name;
      ASSERT_EQ(size, want) << c.name;
      EXPECT_EQ(std::memcmp(dest, stream.data() + at, size_t(size)), 0) << c.name;
      at += size_t(size);
    }
    // The last record read may have pulled the tail into the read-ahead; a reader of another kind
    // on the same socket has to find it there.
    arSocketTextStream text;
    text.setSource(&p.a);
    text.setLimits(0, 10e6);
    std::string got;
    for (int ch; (ch = text.ar_getc()) >= 0;) got += char(ch);
    EXPECT_EQ(got, tail) << c.name;
    writer.join();
    delete[] dest;
  }
}

// Bytes read ahead count as readable, so a wait never sleeps on a record that has arrived, and
// every kind of read takes them first.
TEST(arDataPoint, BytesReadAheadAreReadable) {
  Pair p;
  ASSERT_TRUE(p.ok);
  std::vector<char> stream = sizeWord(16);
  stream.resize(16, 'a');
  std::vector<char> second = sizeWord(16);
  second.resize(16, 'b');
  stream.insert(stream.end(), second.begin(), second.end());
  stream.push_back('x');
  stream.push_back('y');
  // One send: the first receive takes all of it, and the kernel holds nothing more.
  ASSERT_TRUE(p.b().ar_safeWrite(stream.data(), int(stream.size())));
  // Makes sure the bytes have arrived, so the record read below can take them in a single receive
  // of 16 + 16 + 2 = 34 bytes.
  ASSERT_TRUE(p.a.readable(ar_timeval(5, 0)));
  arDataPoint dp(0);
  int capacity = 16;
  char* dest = new char[capacity];
  int size = 0;
  bool native = false;
  arStreamConfig remote;
  remote.endian = 0;
  ASSERT_TRUE(dp.getDataCore(dest, capacity, size, native, &p.a, remote));
  EXPECT_EQ(size, 16);
  // A zero timeout asks without waiting, and with the kernel's buffer empty a yes can come from
  // the read-ahead alone.
  const ar_timeval none(0, 0);
  EXPECT_TRUE(p.a.readable(none));
  EXPECT_TRUE(p.a.readable());
  char buf[16];
  EXPECT_TRUE(p.a.ar_safeRead(buf, 16, 1e6));
  EXPECT_EQ(std::memcmp(buf, second.data(), 16), 0);
  EXPECT_TRUE(p.a.readable(none));
  EXPECT_EQ(p.a.ar_read(buf, 16), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
  EXPECT_FALSE(p.a.readable(none));  // all taken, and the peer is silent
  delete[] dest;
}

// [SECTION] client

TEST(arDataClient, DialUpArgumentsAreCheckedBeforeTheNetwork) {
  struct Case {
    const char* ip;
    int port;
    const char* message;  // after the label; null: the attempt reaches the connect step
  };
  // Both ends of the port range are accepted: 1000 and 65535 get to the connect step, 999 and
  // 65536 do not. The text "NULL" and a null pointer count alike as no address.
  const Case cases[] = {
      {"NULL", 0, "tester: dialUp: no IP address or port.\n"},
      {"NULL", 5000, "tester: dialUp: NULL IP address for port 5000.\n"},
      {nullptr, 5000, "tester: dialUp: NULL IP address for port 5000.\n"},
      {"1.2.3", 5000, "tester: invalid IP address in dialUp(1.2.3:5000).\n"},
      {"127.0.0.1", 999,
       "tester: out-of-range port in dialUp(127.0.0.1:999).  Try 1000 to 65535.\n"},
      {"127.0.0.1", 65536,
       "tester: out-of-range port in dialUp(127.0.0.1:65536).  Try 1000 to 65535.\n"},
      {"127.0.0.1", 1000, nullptr},
      {"127.0.0.1", 65535, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log(AR_LOG_DEBUG);
    arDataClient client("tester");
    client.setHandshakeTimeout(200000);
    EXPECT_FALSE(client.dialUpFallThrough(c.ip, c.port));
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.text();
      // Logged when an argument is refused; its absence below shows the attempt got past the
      // checks.
      EXPECT_TRUE(log.has("arDataClient._dialUpInit(")) << log.text();
    } else {
      EXPECT_FALSE(log.has("_dialUpInit(")) << log.text();
    }
  }
  arDataClient unnamed("");
  EXPECT_EQ(unnamed.getLabel(), "Ambrel arDataClient");
}

TEST(arDataClient, BadDictionariesFailTheDialUp) {
  TestDictionary d;
  std::vector<char> good = d.packed();
  // The size word is intact and promises more than the 20 bytes sent, so the size is accepted and
  // the body comes up short when the server closes.
  std::vector<char> truncated(good.begin(), good.begin() + 20);
  // The opposite case: 4 + 28 = 32 bytes agree with the size word, so the failure is left to the
  // unpacking.
  std::vector<char> garbage = sizeWord(32);
  for (int i = 0; i < 28; ++i) garbage.push_back(char(0x5A));
  struct Case {
    const char* what;
    std::vector<char> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"nothing", {}, "tester: dialUp failed to read dictionary size.\n"},
      {"size 3", sizeWord(3), "tester: dialUp failed to translate dictionary size.\n"},
      {"size 12", sizeWord(12), "tester: dialUp failed to translate dictionary size.\n"},
      {"oversized", sizeWord(0x7FFFFFF0), "tester: dialUp failed to translate dictionary size.\n"},
      {"negative", sizeWord(-80), "tester: dialUp failed to translate dictionary size.\n"},
      {"truncated", truncated, "tester: dialUp failed to get dictionary.\n"},
      {"garbage", garbage, "tester: dialUp failed to unpack dictionary.\n"},
  };
  for (const Case& c : cases) {
    LogCapture log(AR_LOG_DEBUG);
    ScriptedServer server(serveDictionary(c.bytes));
    ASSERT_GT(server.port, 0);
    arDataClient client("tester");
    EXPECT_FALSE(client.dialUpFallThrough("127.0.0.1", server.port)) << c.what;
    EXPECT_TRUE(log.has(c.message)) << c.what << ": " << log.text();
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.getDictionary(), nullptr);
    EXPECT_FALSE(client.getSocket()->isOpen()) << c.what;
  }
}

TEST(arDataClient, ServerClosingAtOnceIsReportedAndTheNextAttemptReopens) {
  arDataClient client("tester");
  arSocket* first = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    LogCapture log(AR_LOG_DEBUG);
    ScriptedServer server([](arSocket& s) { s.ar_close(); });
    ASSERT_GT(server.port, 0);
    EXPECT_FALSE(client.dialUpFallThrough("127.0.0.1", server.port));
    EXPECT_TRUE(log.has("REMARK: tester: connection got closed.\n")) << log.text();
    EXPECT_TRUE(log.has("  (Maybe this IP address isn't on the kvhserver's whitelist.)\n"))
        << log.text();
    EXPECT_TRUE(log.has("arDataClient._dialUpActivate(")) << log.text();
    EXPECT_FALSE(client.getSocket()->isOpen());
    if (!first) first = client.getSocket();
    EXPECT_EQ(client.getSocket(), first);  // the socket object is reused
  }
}

TEST(arDataClient, FailedRedialLeavesTheClientInactive) {
  TestDictionary d;
  arDataClient client("tester");
  {
    ScriptedServer good(serveDictionary(d.packed(), After::keepOpen));
    ASSERT_GT(good.port, 0);
    ASSERT_TRUE(client.dialUpFallThrough("127.0.0.1", good.port));
    ASSERT_TRUE(client.connected());
    ScriptedServer hangUp([](arSocket& s) { s.ar_close(); });
    ASSERT_GT(hangUp.port, 0);
    // The first server's end of the connection is still open, yet a failed redial must not leave
    // the client on it.
    EXPECT_FALSE(client.dialUpFallThrough("127.0.0.1", hangUp.port));
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.getSocket()->isOpen());
  }
}

TEST(arDataClient, ConnectsReadsAndWrites) {
  TestDictionary d;
  std::atomic<int> received{0};
  std::vector<std::string> bad;
  const int kThreads = 8, kEach = 50;
  ScriptedServer server([&](arSocket& s) {
    serveDictionary(d.packed(), After::keepOpen)(s);
    // One record to the client, then count what the client's threads send.
    arStructuredData r(&d.pt);
    int x[2] = {7, -1};
    r.dataIn("x", x, AR_INT, 2);
    r.dataInString("name", "hello");
    double v = 1.5;
    r.dataIn("v", &v, AR_DOUBLE, 1);
    std::vector<char> out(size_t(r.size()));
    r.pack(out.data());
    s.ar_safeWrite(out.data(), int(out.size()));
    for (int i = 0; i < kThreads * kEach; ++i) {
      char head[4];
      // Records sent by eight threads at once must not mix. A write cut into by another would show
      // here as a size outside 12 to 4096 or a wrong name.
      if (!s.ar_safeRead(head, 4)) break;
      int size;
      std::memcpy(&size, head, 4);
      if (size < 12 || size > 4096) {
        bad.push_back("size " + std::to_string(size));
        break;
      }
      std::vector<char> rec(static_cast<size_t>(size));
      std::memcpy(rec.data(), head, 4);
      if (!s.ar_safeRead(rec.data() + 4, size - 4)) break;
      arStructuredData in(&d.pt);
      if (!in.unpack(rec.data(), size) || in.getDataString("name") != "thread") {
        bad.push_back("record " + std::to_string(i));
      }
      ++received;
    }
  });
  ASSERT_GT(server.port, 0);
  arDataClient client("tester");
  client.smallPacketOptimize(true);
  ASSERT_TRUE(client.dialUpFallThrough("127.0.0.1", server.port));
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.getSocketIDRemote(), 4);
  ASSERT_NE(client.getDictionary(), nullptr);
  arDataTemplate* pt = client.getDictionary()->find("pt");
  ASSERT_NE(pt, nullptr);

  // Smaller than the record, so getData has to replace buf; capacity then also bounds the
  // unpacking.
  int capacity = 8;
  char* buf = new char[capacity];
  ASSERT_TRUE(client.getData(buf, capacity));
  arStructuredData got(pt);
  ASSERT_TRUE(got.unpack(buf, capacity));
  EXPECT_EQ(got.getDataString("name"), "hello");
  delete[] buf;

  // Refusing null must leave the connection usable, as the 8 * 50 = 400 sends below show.
  EXPECT_FALSE(client.sendData(nullptr));
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&] {
      arStructuredData r(pt);
      r.dataInString("name", "thread");
      int x = 1;
      r.dataIn("x", &x, AR_INT, 1);
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(client.sendData(&r));
    });
  }
  for (auto& t : senders) t.join();
  const auto t0 = Clock::now();
  // sendData can return before the server has read the record, so the count is waited for, with a
  // limit in case the script gave up early.
  while (received < kThreads * kEach && secondsSince(t0) < 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(received.load(), kThreads * kEach);
  EXPECT_TRUE(bad.empty()) << bad.front();
  client.closeConnection();
  EXPECT_FALSE(client.connected());
}

TEST(arDataClient, CloseConnectionWakesABlockedReader) {
  TestDictionary d;
  ScriptedServer server(serveDictionary(d.packed(), After::waitForClient));
  ASSERT_GT(server.port, 0);
  arDataClient client("tester");
  ASSERT_TRUE(client.dialUpFallThrough("127.0.0.1", server.port));
  std::atomic<bool> done{false};
  bool result = true;
  std::thread reader([&] {
    int capacity = 64;
    char* buf = new char[capacity];
    result = client.getData(buf, capacity);
    delete[] buf;
    done = true;
  });
  // Time for the reader to block in getData; if it had returned already, the close would prove
  // nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  client.closeConnection();
  reader.join();
  EXPECT_FALSE(result);
  arStructuredData r(client.getDictionary()->find("pt"));
  EXPECT_FALSE(client.sendData(&r));  // closed: the write fails
}

TEST(arDataClient, ImpossibleRecordSizeClosesTheConnection) {
  TestDictionary d;
  ScriptedServer server([&](arSocket& s) {
    serveDictionary(d.packed(), After::keepOpen)(s);
    const std::vector<char> lie = sizeWord(0x7FFFFFFF);
    s.ar_safeWrite(lie.data(), 4);
    char c;
    s.ar_safeRead(&c, 1, 10e6);  // until the client hangs up
  });
  ASSERT_GT(server.port, 0);
  arDataClient client("tester");
  ASSERT_TRUE(client.dialUpFallThrough("127.0.0.1", server.port));
  int capacity = 64;
  char* buf = new char[capacity];
  EXPECT_FALSE(client.getData(buf, capacity));
  // The size was refused before the buffer was grown for it. After a false size the start of the
  // next record is unknown, so the connection is closed rather than read on.
  EXPECT_EQ(capacity, 64);
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.getSocket()->isOpen());
  delete[] buf;
}

// A Python standard-library peer that announces endian=big and packs its
// dictionary, a record and a batch with '>'.
TEST(arDataClient, TranslatesABigEndianServer) {
  const std::string script =
      std::string(AMBREL_SOURCE_DIR) + "/tests/language/net_bigendian_peer.py";
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  FILE* peer = popen(("python3 '" + script + "' 2>&1").c_str(), "r");
  if (!peer) GTEST_SKIP() << "no python3";
  char line[64] = {0};
  // Waits for the peer's first line, which is its port number. Error text ends up here too because
  // of 2>&1, and atoi makes 0 of text without a leading number, which the assertion rejects and
  // prints.
  if (!fgets(line, sizeof(line), peer)) {
    pclose(peer);
    GTEST_SKIP() << "python3 peer did not start";
  }
  const int port = std::atoi(line);
  ASSERT_GT(port, 1000) << line;

  arDataClient client("tester");
  ASSERT_TRUE(client.dialUpFallThrough("127.0.0.1", port));
  EXPECT_EQ(int(client.getRemoteStreamConfig().endian), 1);
  EXPECT_EQ(client.getSocketIDRemote(), 9);
  arTemplateDictionary* dict = client.getDictionary();
  ASSERT_NE(dict, nullptr);
  arDataTemplate* pt = dict->find("pt");
  ASSERT_NE(pt, nullptr);
  EXPECT_EQ(pt->getID(), 3);

  // Takes the size from the record itself, so it can be pointed into the middle of a batch. An
  // ASSERT in it leaves the lambda, not the test.
  auto check = [&](const char* where, int x0, const std::string& name, double v) {
    arStructuredData r(pt);
    ASSERT_TRUE(r.unpack(where, ar_rawDataGetSize(where)));
    const int* x = static_cast<const int*>(r.getConstDataPtr("x", AR_INT));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(r.getDataDimension("x"), 2);
    EXPECT_EQ(x[0], x0);
    EXPECT_EQ(x[1], -1);
    EXPECT_EQ(r.getDataString("name"), name);
    const double* d = static_cast<const double*>(r.getConstDataPtr("v", AR_DOUBLE));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*d, v);
  };

  int capacity = 8;
  char* buf = new char[capacity];
  ASSERT_TRUE(client.getData(buf, capacity));
  EXPECT_EQ(ar_rawDataGetID(buf), 3);
  check(buf, 7, "hello", 1.5);

  // A batch of two records, then an empty batch.
  ASSERT_TRUE(client.getDataQueue(buf, capacity));
  // A batch starts with two ints, its total size and its record count. With records of 64 bytes
  // the total is 8 + 64 + 64 = 136, and the records start at 8 and 72.
  int header[2];
  std::memcpy(header, buf, 8);
  EXPECT_EQ(header[0], 8 + 64 + 64);
  EXPECT_EQ(header[1], 2);
  check(buf + 8, 100, "hello", 1.5);
  check(buf + 8 + 64, 200, "world", -2.25);
  ASSERT_TRUE(client.getDataQueue(buf, capacity));
  std::memcpy(header, buf, 8);
  EXPECT_EQ(header[0], 8);
  EXPECT_EQ(header[1], 0);

  // A batch whose count promises more records than it holds.
  EXPECT_FALSE(client.getDataQueue(buf, capacity));
  delete[] buf;
  // Comes before pclose, which waits for the peer to exit, so that a peer still reading sees the
  // end of the connection.
  client.closeConnection();
  char rest[256];
  std::string out;
  while (fgets(rest, sizeof(rest), peer)) out += rest;
  EXPECT_EQ(pclose(peer), 0) << out;
}
