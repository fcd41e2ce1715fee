// The machine-wide re-entrant mutex: name mapping, sharing between objects, a killed holder,
// foreign objects under our name and releases by a thread that does not hold it.
#include "arNamedMutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

namespace {

// Exercises the mutex from several objects, threads and processes, and compares the status or
// errno value that each call returns. A fixture gives each test its own shared memory name and
// removes it afterwards, while the tests of names and of the anonymous mutex need none. Ownership
// belongs to a thread, so attempts that must fail run on a second thread, which is joined before
// its result is read.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps parallel runs apart, and the static counter separates the tests within
    // one run.
    _name = "Global\\ambrel_nm_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
  }
  // A shared memory object outlives the process, so it has to be removed by name.
  void TearDown() override { arNamedMutex::remove(_name); }
  std::string _name;
};

TEST(NamedMutexNameTest, MapsGlobalPrefixedNames) {
  const struct {
    const char* in;
    // The Global prefix is dropped, other backslashes become underscores, and one slash goes in
    // front.
    const char* out;
  } cases[] = {{"Global\\kvhLog", "/kvhLog"},
               {"kvhLog", "/kvhLog"},
               {"Global\\a\\b", "/a_b"},
               {"Local\\x", "/Local_x"}};
  for (const auto& c : cases) EXPECT_EQ(arNamedMutex::shmName(c.in), c.out) << c.in;
}

TEST_F(NamedMutexTest, TwoObjectsOfOneNameExcludeEachOtherAndRecurse) {
  arNamedMutex a, b;
  ASSERT_EQ(a.openShared(_name), 0);
  ASSERT_EQ(b.openShared(_name), 0);
  EXPECT_TRUE(a.shared());
  ASSERT_EQ(a.lock(1000), arNamedMutex::Status::ok);
  ASSERT_EQ(a.lock(1000), arNamedMutex::Status::ok);  // re-entrant
  arNamedMutex::Status other = arNamedMutex::Status::ok;
  // On the holding thread the re-entrant lock could succeed, so the attempt needs another one.
  std::thread([&] { other = b.lock(50); }).join();
  EXPECT_EQ(other, arNamedMutex::Status::timedOut);
  EXPECT_EQ(a.unlock(), 0);
  std::thread([&] { other = b.lock(50); }).join();
  EXPECT_EQ(other, arNamedMutex::Status::timedOut) << "still held once";
  EXPECT_EQ(a.unlock(), 0);
  std::thread([&] {
    other = b.lock(5000);
    // The thread must release before it ends, or the mutex would be left abandoned.
    b.unlock();
  }).join();
  EXPECT_EQ(other, arNamedMutex::Status::ok);
}

TEST_F(NamedMutexTest, UnlockByNonOwnerFailsAndLeavesMutexUsable) {
  arNamedMutex m;
  ASSERT_EQ(m.openShared(_name), 0);
  ASSERT_EQ(m.lock(1000), arNamedMutex::Status::ok);
  int rc = 0;
  std::thread([&] { rc = m.unlock(); }).join();
  EXPECT_EQ(rc, EPERM);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), EPERM);
  EXPECT_EQ(m.lock(1000), arNamedMutex::Status::ok);
  EXPECT_EQ(m.unlock(), 0);
}

TEST_F(NamedMutexTest, KilledHolderIsReportedAsAbandoned) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    arNamedMutex m;
    // The child leaves through _exit, so it never returns into the test runner it inherited from
    // the parent.
    if (m.openShared(_name) != 0 || m.lock(5000) != arNamedMutex::Status::ok) _exit(2);
    const char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    for (;;) pause();
  }
  // With the parent's write end closed, read returns 0 if the child dies early instead of blocking
  // forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  arNamedMutex m;
  ASSERT_EQ(m.openShared(_name), 0);
  EXPECT_EQ(m.lock(50), arNamedMutex::Status::timedOut);
  kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child makes sure that the holder is gone before the next lock.
  waitpid(child, &status, 0);
  // An abandoned lock is still acquired, so it needs its unlock, after which the mutex works
  // normally again.
  EXPECT_EQ(m.lock(5000), arNamedMutex::Status::abandoned);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.lock(5000), arNamedMutex::Status::ok) << "consistent again";
  EXPECT_EQ(m.unlock(), 0);
}

TEST_F(NamedMutexTest, RefusesAForeignObjectUnderItsName) {
  const int fd = shm_open(arNamedMutex::shmName(_name).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Seven bytes cannot be a mutex of ours, so opening must refuse the object and leave m invalid.
  ASSERT_EQ(ftruncate(fd, 7), 0);
  close(fd);
  arNamedMutex m;
  EXPECT_EQ(m.openShared(_name), EEXIST);
  EXPECT_FALSE(m.valid());
  EXPECT_EQ(m.lock(10), arNamedMutex::Status::invalid);
}

TEST(NamedMutexBadNameTest, RejectsNamesShmCannotHold) {
  // A slash is not allowed inside the name, and the bare prefix leaves nothing to name the object.
  for (const char* name : {"Global\\a/b", "Global\\", ""}) {
    arNamedMutex m;
    EXPECT_EQ(m.openShared(name), EINVAL) << name;
    EXPECT_FALSE(m.valid());
  }
}

TEST(NamedMutexAnonymousTest, ThreadThatExitsHoldingItIsAbandoned) {
  arNamedMutex m;
  ASSERT_EQ(m.openAnonymous(), 0);
  EXPECT_FALSE(m.shared());
  // The join guarantees that the thread has ended while holding the lock.
  std::thread([&] { m.lock(1000); }).join();
  EXPECT_EQ(m.lock(5000), arNamedMutex::Status::abandoned);
  EXPECT_EQ(m.unlock(), 0);
}

}  // namespace
