// Record parser: pools, binary and file decoding, per-ID queues and tagged
// replies across threads, clearing, and a steady stream that allocates nothing.

#include "arStructuredDataParser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

#include "alloc_counter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort the measured waits.
// Fractions of a millisecond are cut off.
long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Builds a new dictionary and parser for each test, so pools and queues start empty. The
// dictionary is given pointers to the templates, which is why they are members and not locals of
// SetUp.
class arStructuredDataParserTest : public testing::Test {
 protected:
  arDataTemplate a{"a"}, b{"b"}, c{"c"}, d{"d"}, be{"be"};
  arTemplateDictionary dict;
  std::unique_ptr<arStructuredDataParser> parser;
  int A, B, C, D;
  // The order of the add calls matters, since the dictionary hands out record IDs by it and the
  // stored big-endian record carries a fixed one. A template inserted before the last one would
  // shift that ID.
  void SetUp() override {
    a.add("x", AR_INT);
    a.add("s", AR_CHAR);
    b.add("f", AR_FLOAT);
    c.add("y", AR_INT);
    d.add("z", AR_INT);
    be.add("c", AR_CHAR);
    be.add("i", AR_INT);
    be.add("l", AR_LONG);
    be.add("f", AR_FLOAT);
    be.add("d", AR_DOUBLE);
    be.add("q", AR_INT64);
    be.add("e", AR_INT);
    A = dict.add(&a);
    B = dict.add(&b);
    C = dict.add(&c);
    D = dict.add(&d);
    // These templates have no fields and serve only to use up the IDs from 4 to 6, so that the
    // next one gets 7.
    for (int k = 4; k < 7; ++k) {
      filler.emplace_back(new arDataTemplate("filler" + std::to_string(k)));
      dict.add(filler.back().get());
    }
    EXPECT_EQ(dict.add(&be), 7);  // the big-endian fixture's record ID
    parser = std::make_unique<arStructuredDataParser>(&dict);
  }
  std::vector<std::unique_ptr<arDataTemplate> > filler;

  // Yields a record as it would arrive from a peer with this machine's byte order. Fields are
  // addressed by index, 0 for x and 1 for s, following the order in which SetUp adds them.
  std::vector<char> packedA(int x, const std::string& s) {
    arStructuredData r(&a);
    r.dataIn(0, &x, AR_INT, 1);
    r.dataInString(1, s);
    std::vector<char> buf(r.size());
    r.pack(buf.data());
    return buf;
  }
  arStructuredData* taggedRecord(int templateID) {
    arStructuredData* r = parser->getStorage(templateID);
    // EXPECT and not ASSERT, because gtest's ASSERT macros work only in functions that return
    // void.
    EXPECT_NE(r, nullptr);
    return r;
  }
};

}  // namespace

TEST_F(arStructuredDataParserTest, PoolsAreFifoPerId) {
  EXPECT_EQ(parser->getStorage(99), nullptr);
  arStructuredData* r1 = parser->getStorage(A);
  arStructuredData* r2 = parser->getStorage(A);
  ASSERT_TRUE(r1 && r2 && r1 != r2);
  parser->recycle(r1);
  parser->recycle(r2);
  // Comparing pointers shows that the recycled records themselves come back, the one returned
  // first coming out first.
  EXPECT_EQ(parser->getStorage(A), r1);
  EXPECT_EQ(parser->getStorage(A), r2);
  // A record taken from the pool belongs to the caller, who either recycles or deletes it. Both
  // have been taken out again above, so the parser no longer holds them.
  delete r1;
  delete r2;
}

TEST_F(arStructuredDataParserTest, BinaryParseAndFailures) {
  std::vector<char> buf = packedA(5, "hi");
  int size = 0;
  // The last argument is the number of bytes available, while size receives the length the record
  // states for itself.
  arStructuredData* r = parser->parse(buf.data(), size, static_cast<int>(buf.size()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(size, static_cast<int>(buf.size()));
  EXPECT_EQ(r->getDataInt(0), 5);
  EXPECT_EQ(r->getDataString(1), "hi");
  parser->recycle(r);

  // Unknown ID: size still reported.
  std::vector<char> unknown = buf;
  const int bad = 42;
  // The header starts with the record size, followed by the template ID at byte 4 and the field
  // count at byte 8.
  memcpy(unknown.data() + 4, &bad, 4);
  size = 0;
  EXPECT_EQ(parser->parse(unknown.data(), size), nullptr);
  EXPECT_EQ(size, static_cast<int>(buf.size()));

  // Field-count mismatch: NULL, the record goes back to the pool.
  std::vector<char> wrong = buf;
  const int one = 1;
  memcpy(wrong.data() + 8, &one, 4);
  CaptureStderr();
  EXPECT_EQ(parser->parse(wrong.data(), size), nullptr);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("found 1 instead of 2 data fields"));
  // The same pointer as before: the record recycled above was used for the failed parse and then
  // put back, so a bad message does not cost a record.
  EXPECT_EQ(parser->getStorage(A), r);
  delete r;

  // Fewer bytes than the size word claims.
  CaptureStderr();
  // The size word now promises 8 bytes more than the caller has, so the parser must refuse the
  // record and not read past the end.
  EXPECT_EQ(parser->parse(buf.data(), size, static_cast<int>(buf.size()) - 8), nullptr);
  // The text is not checked here, but the capture has to be ended because gtest allows only one at
  // a time.
  GetCapturedStderr();
}

TEST_F(arStructuredDataParserTest, BigEndianPeerThroughTranslation) {
  const std::string path = std::string(AMBREL_TEST_DATA_DIR) + "/records/be_record.bin";
  std::ifstream f(path, std::ios::binary);
  std::vector<char> src((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(src.size(), 112u);
  arStreamConfig big;
  // Marks the sender as big-endian, which sends the bytes through translation before decoding.
  big.endian = 1;
  int size = 0;
  arStructuredData* r = parser->parse(src.data(), size, static_cast<int>(src.size()), big);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(size, 112);
  EXPECT_EQ(r->getDataString("c"), "hello");
  // This value does not fit in 32 bits, so it comes out right only if all eight bytes are put in
  // order as one unit.
  EXPECT_EQ(*static_cast<const ARint64*>(r->getConstDataPtr("q", AR_INT64)), -1234567890123LL);
  parser->recycle(r);

  // A lying size word: refused before any buffer grows to it.
  std::vector<char> lie = src;
  // Read as big-endian this is 0x7FFFFFF8, or 2147483640 bytes, against the 112 that are there.
  const unsigned char huge[] = {0x7F, 0xFF, 0xFF, 0xF8};
  memcpy(lie.data(), huge, 4);
  CaptureStderr();
  EXPECT_EQ(parser->parse(lie.data(), size, static_cast<int>(lie.size()), big), nullptr);
  // Compares the complete output, so a second message would fail the test as well.
  EXPECT_EQ(GetCapturedStderr(),
            "arStructuredDataParser error: failed to translate data record.\n");
  // The claimed size is reported even though the record was refused, so a caller must check the
  // returned pointer before using it.
  EXPECT_EQ(size, 0x7FFFFFF8);
}

TEST_F(arStructuredDataParserTest, BinaryFiles) {
  char path[] = "/tmp/records_parser_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The stream takes over the descriptor. The number stays usable for ftruncate below, and fclose
  // closes both.
  FILE* f = fdopen(fd, "w+b");
  const std::vector<char> r1 = packedA(1, "one"), r2 = packedA(2, "second");
  fwrite(r1.data(), 1, r1.size(), f);
  fwrite(r2.data(), 1, r2.size(), f);
  rewind(f);
  // Each call reads one record and leaves the file at the next. The two variables are initialized
  // from left to right, so x gets the first record.
  std::unique_ptr<arStructuredData> x(parser->parseBinary(f)), y(parser->parseBinary(f));
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->getDataString(1), "one");
  EXPECT_EQ(y->getDataInt(0), 2);
  EXPECT_EQ(parser->parseBinary(f), nullptr);

  // The byte rows are little-endian size words: F0 FF FF 7F is 0x7FFFFFF0, or 2147483632, and four
  // FF bytes are -1. The first row drops 8 bytes from a 40-byte record, and the last breaks off
  // inside the size word itself.
  struct Case {
    std::vector<char> bytes;
    const char* message;
  } cases[] = {
      {std::vector<char>(r1.begin(), r1.end() - 8),
       "failed to read record: read only 32 of 40 expected bytes.\n"},
      {{char(0xF0), char(0xFF), char(0xFF), char(0x7F), 1, 0, 0, 0},
       "read only 8 of 2147483632 expected bytes.\n"},
      {{8, 0, 0, 0, 0, 0, 0, 0}, "size 8 is smaller than a record header.\n"},
      {{char(0xFF), char(0xFF), char(0xFF), char(0xFF)}, "size -1 is smaller"},
      {{32, 0}, "read only 2 of 4 expected bytes.\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // ftruncate does not move the file position. Without the rewind the next bytes would land
    // behind a gap of zeros. It also clears the end-of-file state left by the previous read.
    rewind(f);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    // C requires a flush or a reposition between writing and reading on one stream; this does both
    // and goes back to the start.
    rewind(f);
    CaptureStderr();
    EXPECT_EQ(parser->parseBinary(f), nullptr);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.message));
  }
  fclose(f);
  std::remove(path);
}

TEST_F(arStructuredDataParserTest, InternalQueueOrderBlockingAndClearing) {
  for (int k = 0; k < 3; ++k) {
    std::vector<char> buf = packedA(k, "q");
    int size;
    ASSERT_TRUE(parser->parseIntoInternal(buf.data(), size, static_cast<int>(buf.size())));
  }
  for (int k = 0; k < 3; ++k) {
    arStructuredData* r = parser->getNextInternal(A);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getDataInt(0), k);
    parser->recycle(r);
  }
  // An ID the dictionary does not know gives null at once; waiting for it would never end.
  EXPECT_EQ(parser->getNextInternal(99), nullptr);

  // A blocked reader is woken by a record from another thread.
  std::atomic<int> got{-1};
  std::thread reader([&] {
    arStructuredData* r = parser->getNextInternal(A);
    // Three outcomes can be told apart: -1 means still waiting, -2 means woken without a record,
    // and anything else is the record's value.
    got = r ? r->getDataInt(0) : -2;
    if (r) parser->recycle(r);
  });
  // Gives the reader time to block. If it starts late the check below still holds, because no
  // record has been queued yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), -1);
  std::vector<char> buf = packedA(77, "late");
  int size;
  parser->parseIntoInternal(buf.data(), size);
  reader.join();
  EXPECT_EQ(got.load(), 77);
}

TEST_F(arStructuredDataParserTest, ClearQueuesWakesEveryWaiter) {
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  for (int k = 0; k < 2; ++k) {
    waiters.emplace_back([&] {
      // Counts only a wait that ended without a record, so the total of 4 shows that both kinds of
      // waiter came back the right way.
      if (parser->getNextInternal(A) == nullptr) ++done;
    });
  }
  // Two tagged waiters on one tag: the second registers on nothing.
  for (int k = 0; k < 2; ++k) {
    waiters.emplace_back([&] {
      arStructuredData* r = nullptr;
      if (parser->getNextTaggedMessage(r, {11}) == -1) ++done;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done.load(), 0);
  // Clearing also leaves the queues deactivated, so a waiter thread that starts only after this
  // call returns at once and join cannot hang.
  parser->clearQueues();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 4);

  // Deactivated: no waiting at all, even with records queued.
  std::vector<char> buf = packedA(1, "x");
  int size;
  // Records are still accepted while the queues are deactivated. They are held until
  // activateQueues, after which this one is delivered.
  EXPECT_TRUE(parser->parseIntoInternal(buf.data(), size));
  EXPECT_EQ(parser->getNextInternal(A), nullptr);
  arStructuredData* r = nullptr;
  EXPECT_EQ(parser->getNextTaggedMessage(r, {3}, -1, 5000), -1);
  parser->activateQueues();
  arStructuredData* q = parser->getNextInternal(A);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->getDataInt(0), 1);
  parser->recycle(q);
}

TEST_F(arStructuredDataParserTest, TaggedReplies) {
  arStructuredData* got = nullptr;
  ASSERT_TRUE(parser->pushIntoInternalTagged(taggedRecord(B), 7));
  // The list names the tags the caller will accept, and the return value tells which of them
  // arrived.
  EXPECT_EQ(parser->getNextTaggedMessage(got, {5, 7}), 7);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->getID(), B);
  parser->recycle(got);
  EXPECT_FALSE(parser->pushIntoInternalTagged(nullptr, 1));

  // Time-out, and a reply that arrives later stays queued.
  const auto t0 = Clock::now();
  // The -1 passed as record ID accepts any record, while the -1 returned means that no reply came.
  EXPECT_EQ(parser->getNextTaggedMessage(got, {9}, -1, 100), -1);
  const long waited = msSince(t0);
  // The lower bound sits a little under the 100 ms asked for to allow for timer rounding; the
  // upper one is wide so that a busy machine does not fail the test.
  EXPECT_GE(waited, 90);
  EXPECT_LT(waited, 5000);
  parser->pushIntoInternalTagged(taggedRecord(C), 9);
  // A time-out of 0 is enough, since the reply is already queued and no wait is needed.
  EXPECT_EQ(parser->getNextTaggedMessage(got, {9}, C, 0), 9);
  parser->recycle(got);

  // Wrong record ID: -1 and the reply stays.
  parser->pushIntoInternalTagged(taggedRecord(D), 4);
  EXPECT_EQ(parser->getNextTaggedMessage(got, {4}, C, 100), -1);
  EXPECT_EQ(parser->getNextTaggedMessage(got, {4}, D, 100), 4);
  parser->recycle(got);

  // A reply pushed while the waiter blocks wakes it.
  std::atomic<int> tag{-5};
  std::thread waiter([&] {
    arStructuredData* r = nullptr;
    // The long time-out means that only the push can end the wait in good time. The reply carries
    // the second tag of the list, so a waiter must be reachable through each tag it names, not
    // just the first.
    tag = parser->getNextTaggedMessage(r, {21, 22}, -1, 10000);
    if (r) parser->recycle(r);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  parser->pushIntoInternalTagged(taggedRecord(B), 22);
  waiter.join();
  EXPECT_EQ(tag.load(), 22);
}

TEST_F(arStructuredDataParserTest, SecondWaiterOnATagOnlyTimesOut) {
  std::atomic<int> first{-5}, second{-5};
  std::thread t1([&] {
    arStructuredData* r = nullptr;
    first = parser->getNextTaggedMessage(r, {30}, -1, 10000);
    if (r) parser->recycle(r);
  });
  // Head start, so that the first waiter is the one registered on the tag.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto t0 = Clock::now();
  std::thread t2([&] {
    arStructuredData* r = nullptr;
    second = parser->getNextTaggedMessage(r, {30}, -1, 300);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Sent well inside the second waiter's 300 ms, so that waiter had the chance to take the reply
  // and still must not get it.
  parser->pushIntoInternalTagged(taggedRecord(B), 30);
  t1.join();
  EXPECT_EQ(first.load(), 30);
  t2.join();
  EXPECT_EQ(second.load(), -1);
  // Shows that the second waiter sat out its own time-out. Had the push woken it, it would have
  // returned after about 50 ms.
  EXPECT_GE(msSince(t0), 250);
}

TEST_F(arStructuredDataParserTest, SteadyStreamAllocatesNothing) {
  std::vector<char> buf = packedA(3, std::string(200, 'p'));
  const std::string path = std::string(AMBREL_TEST_DATA_DIR) + "/records/be_record.bin";
  std::ifstream f(path, std::ios::binary);
  std::vector<char> beBuf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  arStreamConfig big;
  big.endian = 1;
  // One round sends a native record through the queue and a big-endian one through translation,
  // and recycles both; a record not recycled would force a new one in the next round. Failures are
  // returned as false, which keeps gtest's own allocations out of the counted stretch.
  auto pass = [&](int n) {
    for (int k = 0; k < n; ++k) {
      int size;
      if (!parser->parseIntoInternal(buf.data(), size, static_cast<int>(buf.size()))) return false;
      arStructuredData* r = parser->getNextInternal(A);
      if (!r || r->getDataInt(0) != 3) return false;
      parser->recycle(r);
      arStructuredData* t = parser->parse(beBuf.data(), size, static_cast<int>(beBuf.size()), big);
      if (!t) return false;
      parser->recycle(t);
    }
    return true;
  };
  // The warm-up rounds let pools and buffers reach their final size, so that allocations made only
  // once are not counted.
  ASSERT_TRUE(pass(10));
  gAllocations = 0;
  gCountAllocations = true;
  const bool ok = pass(10000);
  gCountAllocations = false;
  EXPECT_TRUE(ok);
  EXPECT_EQ(gAllocations.load(), 0);
  // The counter does see allocations made through the library.
  gCountAllocations = true;
  // This test has used no record of template B, so its pool is empty and getStorage has to create
  // one. Without this check, a counter that was not hooked up would make the zero above
  // meaningless.
  delete parser->getStorage(B);
  gCountAllocations = false;
  EXPECT_GT(gAllocations.load(), 0);
}
