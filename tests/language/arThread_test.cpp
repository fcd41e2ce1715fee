// Locks, condition variables, events and threads: re-entrancy, releases by the wrong thread,
// timed waits and lost signals, auto and manual reset, and the notices of unbounded waits.
#include "arThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "arLogStream.h"
#include "arNamedMutex.h"
#include "arTime.h"
#include "log_capture.h"

namespace {

using std::chrono::milliseconds;

// Polls `cond` for up to 10 s: generous, since CI runs many tests at once.
template <class F>
bool eventually(F cond) {
  // A thousand rounds of 10 ms make the 10 s. The condition is tested once more after the last
  // sleep, so a change during that sleep still counts.
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return cond();
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each match, so overlapping occurrences count
  // separately.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Captures the log for tests that look at DEBUG notices.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ar_log().setStream(_stream);
    ar_log().setLogLevel(AR_LOG_DEBUG);
  }
  // The log is shared by the whole process and points at this fixture's stream. It must be
  // directed elsewhere before the fixture is destroyed, or later messages would go to a dead
  // object.
  void TearDown() override {
    ar_log().setLogLevel(AR_LOG_WARNING);
    ar_log().setStream(std::cout);
  }
  int noticesOf(const std::string& what) { return countOf(_log.str(), what); }
  // The stream below uses this object as its buffer, so it is declared first and destroyed last.
  LockedText _log;
  std::ostream _stream{&_log};
};

TEST(LockTest, OwnerTakesItAgainAndOthersWaitForEveryRelease) {
  arLock l("test");
  ASSERT_TRUE(l.valid());
  l.lock("first");
  // The owner may lock again without blocking, but each lock() needs its own unlock(): the other
  // thread gets in only after the second one.
  l.lock("second");
  std::atomic<bool> got{false};
  std::thread other([&] {
    l.lock("other");
    got = true;
    l.unlock();
  });
  // The pause gives the other thread time to reach the lock. If it starts late the check below
  // still passes, so a slow machine cannot cause a false failure.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(got);
  l.unlock();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(got) << "still held once";
  l.unlock();
  EXPECT_TRUE(eventually([&] { return got.load(); }));
  other.join();
}

TEST(LockTest, ReleaseByANonOwnerIsReportedAndTheLockStaysUsable) {
  arLock l;
  l.lock("holder");
  testing::internal::CaptureStderr();
  // Another thread tries to release the lock and is joined at once, so its warning is complete
  // when the capture ends. The holder keeps its lock and can release it normally afterwards.
  std::thread([&] { l.unlock(); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "arLock warning: failed to unlock.\n");
  l.unlock();
  std::atomic<bool> got{false};
  // The check uses a new thread because this one could take the lock again even if it were still
  // held.
  std::thread([&] {
    l.lock("after");
    got = true;
    l.unlock();
  }).join();
  EXPECT_TRUE(got);
}

TEST_F(LoggedTest, ThreadThatEndsHoldingALockLeavesItAbandoned) {
  arLock l;
  std::thread([&] { l.lock("dies holding it"); }).join();
  // Taking an abandoned lock succeeds and logs an error. The exact comparison below also shows
  // that it is reported once.
  l.lock("next");
  l.unlock();
  EXPECT_EQ(_log.str(), "kvh ERROR: arLock acquired abandoned lock.\n");
}

// Thread IDs are reused once a thread ends: the next thread, likely under the same ID, must
// still find the lock abandoned rather than take it for its own re-entrant hold.
TEST_F(LoggedTest, ANewThreadAfterAnEndedHolderFindsTheLockAbandoned) {
  arLock l;
  std::thread([&] { l.lock("dies holding it"); }).join();
  std::thread([&] {
    l.lock("next thread");
    l.unlock();
  }).join();
  EXPECT_EQ(_log.str(), "kvh ERROR: arLock acquired abandoned lock.\n");
  // A third thread shows that the lock works normally again after the abandoned hold was taken
  // over and released.
  std::atomic<bool> got{false};
  std::thread([&] {
    l.lock("after");
    got = true;
    l.unlock();
  }).join();
  EXPECT_TRUE(got);
}

TEST(GuardTest, HoldsForItsScope) {
  arLock l;
  std::atomic<bool> got{false};
  // Declared outside the guarded scope so that it can be joined after the guard is gone. Joining
  // inside would deadlock, since the thread waits for the lock the guard holds.
  std::thread other;
  {
    arGuard g(l, "scope");
    other = std::thread([&] {
      arGuard g2(l, "other");
      got = true;
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(got);
  }
  other.join();
  EXPECT_TRUE(got);
}

TEST(GlobalLockTest, SameNameExcludesAcrossObjectsAndBadNameFallsBack) {
  // The process ID keeps test runs in parallel processes from sharing this machine-wide name.
  const std::string name = "Global\\ambrel_gl_" + std::to_string(getpid());
  {
    // Two separate objects of one name must exclude each other, which shows that the lock belongs
    // to the name and not to the object.
    arGlobalLock a(name.c_str()), b(name.c_str());
    EXPECT_TRUE(a.machineWide());
    a.lock("a");
    std::atomic<bool> got{false};
    std::thread other([&] {
      b.lock("b");
      got = true;
      b.unlock();
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(got);
    a.unlock();
    other.join();
    EXPECT_TRUE(got);
  }
  // The named mutex can outlast the objects that used it, so its name is removed explicitly.
  arNamedMutex::remove(name);

  testing::internal::CaptureStderr();
  // A second separator makes the name unusable. The object then falls back to a lock inside this
  // process: still valid and re-entrant, but not machine-wide.
  arGlobalLock bad("Global\\a/b");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arGlobalLock warning: CreateMutex('Global\\a/b') failed (backslash?); backing off.\n");
  EXPECT_TRUE(bad.valid());
  EXPECT_FALSE(bad.machineWide());
  bad.lock("fallback");
  bad.lock("again");
  bad.unlock();
  bad.unlock();
}

TEST(GlobalLockTest, DestroyingAHeldLockReleasesEveryHold) {
  const std::string name = "Global\\ambrel_gld_" + std::to_string(getpid());
  {
    // Allocated on the heap so that it can be destroyed at a chosen moment, here with two holds
    // outstanding.
    auto* a = new arGlobalLock(name.c_str());
    a->lock("first");
    a->lock("second");
    delete a;
  }
  // Another thread of this process must get the shared mutex now, not wait on a hold nobody owns.
  arNamedMutex probe;
  ASSERT_EQ(probe.openShared(name), 0);
  arNamedMutex::Status status = arNamedMutex::Status::failed;
  std::thread other([&] {
    // The wait is bounded, so a hold left behind shows up as a wrong status instead of hanging the
    // test.
    status = probe.lock(2000);
    if (status == arNamedMutex::Status::ok) probe.unlock();
  });
  other.join();
  EXPECT_EQ(status, arNamedMutex::Status::ok);
  arNamedMutex::remove(name);
}

TEST(IntAtomTest, CountsFromManyThreads) {
  arIntAtom n(5);
  // The prefix forms return the new value and the postfix forms the old one: 5 goes to 6, then 5,
  // 4 and 5, while the calls return 6, 6, 4 and 4.
  EXPECT_EQ(++n, 6);
  EXPECT_EQ(n--, 6);
  EXPECT_EQ(--n, 4);
  EXPECT_EQ(n++, 4);
  n.set(0);
  std::thread t[4];
  for (auto& th : t)
    th = std::thread([&] {
      for (int i = 0; i < 5000; ++i) ++n;
    });
  for (auto& th : t) th.join();
  // Four threads add 5000 each. A lost update would leave the total below 20000.
  EXPECT_EQ(int(n), 20000);
}

TEST(ConditionVarTest, TimedWaitWithoutSignalTimesOutHoldingTheLock) {
  arLock l;
  arConditionVar cv("timed");
  l.lock("caller");
  const ar_timeval t0 = ar_time();
  EXPECT_FALSE(cv.wait(l, 100));
  // The difference is in microseconds, so 90000 is 90 ms. That leaves 10 ms of tolerance below the
  // 100 ms wait.
  EXPECT_GE(ar_difftime(ar_time(), t0), 90000.);
  std::atomic<bool> got{false};
  std::thread other([&] {
    l.lock("other");
    got = true;
    l.unlock();
  });
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_FALSE(got) << "wait() must return with the lock taken again";
  l.unlock();
  other.join();
}

TEST(ConditionVarTest, SignalWithoutWaiterIsLost) {
  arLock l;
  arConditionVar cv("lost");
  // A condition variable stores no signals, so both are gone before the wait begins and the wait
  // times out.
  cv.signal();
  cv.signal();
  l.lock("caller");
  EXPECT_FALSE(cv.wait(l, 100));
  l.unlock();
}

TEST(ConditionVarTest, SignalAfterStateChangeUnderTheLockWakesTheWaiter) {
  arLock l;
  arConditionVar cv("handoff");
  bool ready = false;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    // The flag is read and written under the lock and tested in a loop. If the signaller runs
    // first, the waiter sees the flag and does not wait; a wakeup without the flag set just waits
    // again. The -1 means no time limit.
    l.lock("waiter");
    while (!ready) cv.wait(l, -1);
    l.unlock();
    woke = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  l.lock("signaller");
  ready = true;
  cv.signal();
  l.unlock();
  EXPECT_TRUE(eventually([&] { return woke.load(); }));
  waiter.join();
}

TEST_F(LoggedTest, UnboundedWaitLogsAtMostFiveNotices) {
  arLock l;
  arConditionVar cv("patient");
  // Slices of 5 ms bring the notices quickly, so the limit can be reached within the test.
  cv.setWaitSlice(5);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    l.lock("waiter");
    EXPECT_TRUE(cv.wait(l, -1));
    l.unlock();
    done = true;
  });
  const std::string notice = "kvh DEBUG: arConditionVar waited 5 seconds, thread patient.\n";
  // On a loaded machine the waiter may start late: wait for its fifth notice, then give it
  // time for a good many more slices.
  EXPECT_TRUE(eventually([&] { return noticesOf(notice) >= 5; }));
  std::this_thread::sleep_for(milliseconds(150));  // about 30 slices
  EXPECT_FALSE(done);
  // The waiter is counted before it releases the lock, so this signal cannot be lost.
  l.lock("signaller");
  cv.signal();
  l.unlock();
  waiter.join();
  // Some thirty more slices have passed since the fifth notice, so an exact count shows that
  // logging stopped while the wait went on.
  EXPECT_EQ(noticesOf(notice), 5);
}

TEST_F(LoggedTest, SignalObjectKeepsOneUncountedToken) {
  arSignalObject s;
  s.setWaitSlice(5);
  // Two sends leave a single token. The first receive takes it, and the second has to wait for a
  // new send.
  s.sendSignal();
  s.sendSignal();
  s.receiveSignal();  // returns at once
  std::atomic<bool> received{false};
  std::thread receiver([&] {
    s.receiveSignal();
    received = true;
  });
  // The notice proves that the receiver is really waiting. Checking the flag alone could pass
  // because the thread had not started yet.
  EXPECT_TRUE(eventually([&] {
    return noticesOf("arSignalObject::receiveSignal() has been waiting for 5 seconds") >= 1;
  }));
  EXPECT_FALSE(received) << "two sends before one receive count as one";
  s.sendSignal();
  receiver.join();

  s.sendSignal();
  s.reset();
  std::thread late([&] { s.receiveSignal(); });
  std::this_thread::sleep_for(milliseconds(30));
  // The send works whether or not the late thread is already waiting, since an unreceived signal
  // is kept for it.
  s.sendSignal();
  late.join();
}

TEST(ThreadEventTest, AutoAndManualReset) {
  const struct {
    bool autoReset;
    bool secondTest;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    // With auto reset, a successful test() or wait() consumes the signal, so the second test
    // fails. With manual reset it stays set until reset() is called.
    arThreadEvent e(c.autoReset);
    EXPECT_FALSE(e.test());
    e.signal();
    EXPECT_TRUE(e.test());
    EXPECT_EQ(e.test(), c.secondTest) << "autoReset " << c.autoReset;
    e.reset();
    EXPECT_FALSE(e.test());
    e.signal();
    e.wait();
    EXPECT_EQ(e.test(), !c.autoReset) << "wait() consumes only an auto-reset event";
  }
}

TEST_F(LoggedTest, ThreadEventWaitNoticesEverySlice) {
  arThreadEvent e(false);
  e.setWaitSlice(5);
  std::thread waiter([&] { e.wait(); });
  // More than five notices: unlike the condition variable's, these never stop.
  EXPECT_TRUE(eventually([&] {
    return noticesOf("kvh DEBUG: arThreadEvent::wait() has been waiting for 5 seconds") >= 6;
  }));
  e.signal();
  waiter.join();
}

TEST(ThreadTest, StartsDetachedAndJoinableThreads) {
  arThreadEvent ran(false);
  // The thread runs detached and uses a local event, so the test waits for the signal below before
  // going on.
  arThread t([](void* p) { static_cast<arThreadEvent*>(p)->signal(); }, &ran);
  EXPECT_NE(t.getThreadID(), uintptr_t(-1));
  EXPECT_FALSE(t.joinable());
  ran.wait();

  std::atomic<int> value{0};
  arThread j;
  // An ID of all ones stands for no thread; it is also what remains after a failed start.
  EXPECT_EQ(j.getThreadID(), uintptr_t(-1));
  ASSERT_TRUE(j.beginJoinable([](void* p) { *static_cast<std::atomic<int>*>(p) = 7; }, &value));
  // Joining first makes the thread's write complete before the value is read. A second join finds
  // nothing left to wait for and returns false.
  EXPECT_TRUE(j.join());
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(j.join());

  testing::internal::CaptureStderr();
  arThread none;
  // A null function is refused with a message instead of starting a thread that would call it.
  EXPECT_FALSE(none.beginThread(nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arThread error: _beginthread failed: invalid argument.\n");
  EXPECT_EQ(none.getThreadID(), uintptr_t(-1));
}

TEST(LockableTest, WaitReleasesAndRetakesItsOwnLock) {
  arLockable q("queue");
  int items = 0;
  std::thread producer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    q.lock("producer");
    ++items;
    q.signal();
    q.unlock();
  });
  // The consumer holds the queue's own lock while it tests the count. The producer can add an item
  // only if wait() gives that lock up, so a wait that kept it would hang here.
  q.lock("consumer");
  while (items == 0) q.wait(-1);
  q.unlock();
  producer.join();
  // The plain int can be read without the lock because the producer has been joined.
  EXPECT_EQ(items, 1);
}

}  // namespace
