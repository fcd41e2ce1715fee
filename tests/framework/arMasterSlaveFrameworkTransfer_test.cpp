// The frame record between a master and a slave object of one process, over a loopback state
// server and client: transfer-field registration, what arrives, what a mismatched slave does,
// the shared random numbers and their divergence bits.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arInputState.h"
#include "arNavigationUtilities.h"
#include "ms_test_framework.h"
#include "router_test_object.h"

namespace {

// A master and a slave object wired to each other; `registerFields` runs on both before the
// record is built.
struct Pair {
  // Both objects live in one process, so process-wide state such as the navigation matrix is
  // common to them; a test that checks its transfer has to change it between the send and the
  // receive.
  MSTestFramework master, slave;
  // Stays false unless the master got a port and the slave connected to it. The constructor does
  // not fail by itself, so a test has to assert this before it exchanges frames.
  bool ready = false;
  template <class F>
  explicit Pair(F registerFields) {
    // The role is set before any field is added, and the fields are added before either record is
    // built. The master registers first and the slave second, an order that the lambdas with a
    // `first` flag below depend on.
    slave.becomeSlave();
    registerFields(master);
    registerFields(slave);
    master.buildRecord();
    slave.buildRecord();
    // A port of 0 or less means that listening failed; the && then skips the connection attempt.
    const int port = master.listen();
    ready = port > 0 && slave.connectTo(master, port);
  }
  Pair() : Pair([](MSTestFramework&) {}) {}
  // One thread plays both parts, so the send has to come before the receive. If the send fails,
  // the slave does not try to read at all.
  bool exchange() { return master._sendData() && slave._getData(); }
};

// Copies a field out, so the result stays valid after a later resize or frame. A failed lookup and
// a field without a buffer both give an empty vector; call getTransferField() directly where the
// difference matters. T has to agree with `type`, as the cast from void* checks nothing.
template <class T>
std::vector<T> fieldOf(MSTestFramework& fw, const std::string& name, arDataType type) {
  int n = -1;
  T* p = static_cast<T*>(fw.getTransferField(name, type, n));
  return p ? std::vector<T>(p, p + n) : std::vector<T>();
}

}  // namespace

TEST(arMasterSlaveFrameworkTransfer, RegistrationRefusals) {
  MSTestFramework fw;
  // A valid buffer of four ints, so that the refusals below are due to the size, the name or the
  // late call and not to the pointer.
  int ints[4] = {};
  LogCapture log;
  struct Case {
    const char* what;
    bool ok;
    const char* message;
  };
  // The registrations run while this table is being built, from top to bottom, so the log capture
  // has to exist already. The order matters for the last two rows: the application field takes the
  // name "curtime" first, which makes the internal one a duplicate. The count 0x80000000 is
  // 2147483648, one past INT_MAX, and shows up in the message as the signed value -2147483648.
  const Case cases[] = {
      {"size 0", fw.addTransferField("zero", ints, AR_INT, 0),
       "ignoring addTransferField() with negative size 0.\n"},
      {"internal size 0", fw.addInternalTransferField("zero2", AR_INT, 0),
       "ignoring addTransferField() with negative size 0.\n"},
      {"a count past INT_MAX", fw.addTransferField("huge", ints, AR_INT, 0x80000000u),
       "ignoring addTransferField() with negative size -2147483648.\n"},
      {"null data", fw.addTransferField("null", nullptr, AR_INT, 4),
       "addTransferField() ignoring NULL data.\n"},
      {"curtime as an application field", fw.addTransferField("curtime", ints, AR_INT, 4), ""},
      {"curtime again, internal", fw.addInternalTransferField("curtime", AR_DOUBLE, 1),
       "ignoring duplicate-name addTransferField().\n"},
  };
  // Matched to the table by position; a row added above needs its entry here at the same index.
  const bool expectedOk[] = {false, false, false, false, true, false};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].ok, expectedOk[i]) << cases[i].what;
    // An empty message marks the row that succeeds, for which there is no text to look up.
    if (*cases[i].message) {
      EXPECT_TRUE(log.has(cases[i].message)) << cases[i].what;
    }
  }
  // 23 built-in fields plus the one accepted registration make 24. IDs count from 0, so the new
  // field gets 23, and it is stored under its name with the prefix USER_.
  EXPECT_EQ(fw.getTransferTemplate()->getNumberAttributes(), 24);
  EXPECT_EQ(fw.getTransferTemplate()->getAttributeID("USER_curtime"), 23);
  EXPECT_TRUE(fw._internalTransferFieldData.empty()) << "the refused buffer is released";

  // Setting the flag directly puts the object in the state after start() without running it. From
  // then on both kinds of registration are refused and the template keeps its 24 fields.
  fw._startCalled = true;
  EXPECT_FALSE(fw.addTransferField("late", ints, AR_INT, 4));
  EXPECT_FALSE(fw.addInternalTransferField("late2", AR_INT, 4));
  EXPECT_TRUE(log.has("ignoring addTransferField() after start().\n"));
  EXPECT_EQ(fw.getTransferTemplate()->getNumberAttributes(), 24);
}

// Only the six data types travel in a record: any other is refused at once, with one line,
// rather than accepted and reported by every frame's packing.
TEST(arMasterSlaveFrameworkTransfer, FieldsOfNoDataTypeAreRefused) {
  struct Case {
    arDataType type;
    const char* message;
  };
  const Case cases[] = {
      {AR_GARBAGE, "ignoring addTransferField() 'f' of type 0, not a data type.\n"},
      {static_cast<arDataType>(7), "ignoring addTransferField() 'f' of type 7, not a data type.\n"},
      {static_cast<arDataType>(-1),
       "ignoring addTransferField() 'f' of type -1, not a data type.\n"},
  };
  for (const Case& c : cases) {
    // A new framework for each pairing of type and registration call, so that a refusal cannot
    // come from a name left behind by an earlier round.
    for (bool internal : {false, true}) {
      SCOPED_TRACE(std::to_string(int(c.type)) + (internal ? " internal" : " application"));
      MSTestFramework fw;
      int ints[4] = {};
      LogCapture log;
      EXPECT_FALSE(internal ? fw.addInternalTransferField("f", c.type, 4)
                            : fw.addTransferField("f", ints, c.type, 4));
      const std::string text = log.text();
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
      // The first and the last occurrence can only be at the same position if the word does not
      // appear twice.
      EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << "one line: " << text;
      // An ID of -1 means that the template has no such attribute, so the refusal came before the
      // template was touched; the two field maps below have to be empty as well.
      EXPECT_EQ(fw.getTransferTemplate()->getAttributeID("USER_f"), -1);
      EXPECT_TRUE(fw._internalTransferFieldData.empty());
      EXPECT_TRUE(fw._transferFieldData.empty());
    }
  }
}

TEST(arMasterSlaveFrameworkTransfer, GetTransferFieldChecksNameAndType) {
  MSTestFramework fw;
  char text[6] = "hello";
  ASSERT_TRUE(fw.addTransferField("text", text, AR_CHAR, 6));
  ASSERT_TRUE(fw.addInternalTransferField("cmds", AR_INT, 3));
  LogCapture log;
  // 99 is a marker: a failed lookup must leave the caller's count as it was, whether the type or
  // the name is wrong.
  int n = 99;
  EXPECT_EQ(fw.getTransferField("text", AR_INT, n), nullptr);
  EXPECT_TRUE(log.has("type 'ARint' for transfer field 'text' should be 'ARchar'.\n"))
      << log.text();
  EXPECT_EQ(n, 99);
  EXPECT_EQ(fw.getTransferField("nothing", AR_INT, n), nullptr);
  EXPECT_TRUE(log.has("no transfer field 'nothing'.\n"));
  EXPECT_EQ(n, 99);
  // For an application field the result is the very pointer that was registered, not a copy, so
  // the application and the framework work on the same memory.
  EXPECT_EQ(fw.getTransferField("text", AR_CHAR, n), text);
  EXPECT_EQ(n, 6);
  // The caller handed over no memory for this one; the framework allocated the buffer at
  // registration, before any frame was exchanged.
  EXPECT_NE(fw.getTransferField("cmds", AR_INT, n), nullptr);
  EXPECT_EQ(n, 3);
}

TEST(arMasterSlaveFrameworkTransfer, InternalFieldSizes) {
  MSTestFramework fw;
  ASSERT_TRUE(fw.addInternalTransferField("cmds", AR_INT, 3));
  int n = 0;
  int* p = static_cast<int*>(fw.getTransferField("cmds", AR_INT, n));
  ASSERT_NE(p, nullptr);
  p[0] = 11, p[1] = 12, p[2] = 13;
  // Asking for the size the field already has succeeds and must keep the contents.
  EXPECT_TRUE(fw.setInternalTransferFieldSize("cmds", AR_INT, 3));
  EXPECT_EQ(fieldOf<int>(fw, "cmds", AR_INT), (std::vector<int>{11, 12, 13}));
  EXPECT_TRUE(fw.setInternalTransferFieldSize("cmds", AR_INT, 1000));
  EXPECT_EQ(fieldOf<int>(fw, "cmds", AR_INT).size(), 1000u);
  // On the master a field of 0 elements still has a non-null pointer, so the count has to be
  // consulted before the buffer is used. The slave differs: it gets a null pointer for a field
  // that arrives empty.
  EXPECT_TRUE(fw.setInternalTransferFieldSize("cmds", AR_INT, 0));
  EXPECT_NE(fw.getTransferField("cmds", AR_INT, n), nullptr);
  EXPECT_EQ(n, 0);

  LogCapture log;
  EXPECT_FALSE(fw.setInternalTransferFieldSize("cmds", AR_FLOAT, 4));
  EXPECT_TRUE(log.has("type 'ARfloat' for internal transfer field 'cmds' should be 'ARint'.\n"));
  int app[2];
  ASSERT_TRUE(fw.addTransferField("app", app, AR_INT, 2));
  // The memory of an application field belongs to the application, so the framework will not
  // resize it and reports the name as unknown among the internal fields.
  EXPECT_FALSE(fw.setInternalTransferFieldSize("app", AR_INT, 4));
  EXPECT_TRUE(log.has("no internal transfer field 'app'.\n"));
  // The type matches here, so this reaches the resize itself, which has to fail for a count past
  // INT_MAX.
  EXPECT_FALSE(fw.setInternalTransferFieldSize("cmds", AR_INT, 0x80000000u));
  EXPECT_TRUE(log.has("failed to resize field 'cmds'.\n"));
  // Sizes are decided by the master alone; a slave takes them from the record it receives.
  fw._setMaster(false);
  EXPECT_FALSE(fw.setInternalTransferFieldSize("cmds", AR_INT, 4));
  EXPECT_TRUE(log.has("slave ignoring setInternalTransferFieldSize().\n"));
  fw._setMaster(true);
}

TEST(arMasterSlaveFrameworkTransfer, EveryFieldArrivesOnTheSlave) {
  int masterInts[4] = {1, -2, 3, -4}, slaveInts[4] = {};
  char masterName[8] = "abcdefg", slaveName[8] = {};
  RouterTestObject masterObject, slaveObject;
  // Pair calls the lambda for the master and then for the slave, so the first call is the
  // master's. The two need separate arrays: with a shared one the values would be on the slave's
  // side without any transfer.
  bool first = true;
  Pair p([&](MSTestFramework& fw) {
    const bool m = first;
    first = false;
    // A failing ASSERT leaves only this lambda, not the test; the test would go on with the
    // remaining fields unregistered.
    ASSERT_TRUE(fw.addTransferField("ints", m ? masterInts : slaveInts, AR_INT, 4));
    ASSERT_TRUE(fw.addTransferField("name", m ? masterName : slaveName, AR_CHAR, 8));
    ASSERT_TRUE(fw.addInternalTransferField("cmds", AR_CHAR, 5));
    ASSERT_TRUE(fw.addInternalTransferField("gone", AR_FLOAT, 2));
    ASSERT_TRUE(fw._dataRouter.registerFrameworkObject(m ? &masterObject : &slaveObject));
  });
  ASSERT_TRUE(p.ready);
  MSTestFramework& m = p.master;
  MSTestFramework& s = p.slave;

  // The master's frame state.
  m._time = 1234.5;
  m._lastFrameTime = 16.25;
  m._harmonyReady = 1;
  m._head._eyeSpacing = 0.25f;
  m._head._midEyeOffset = arVector3(0.1f, 0.2f, 0.3f);
  m._head._eyeDirection = arVector3(0, 0, 1);
  m._head._matrix = ar_translationMatrix(1, 2, 3);
  m._head._nearClip = 0.5f;
  m._head._farClip = 500;
  m._head._unitConversion = 0.3048f;
  m._head._fixedHeadMode = true;
  // The signature counts 2 buttons, 1 axis and 1 matrix, which is just enough for button 1, axis 0
  // and matrix 0 in the events that follow.
  m._inputEventQueue.setSignature(2, 1, 1);
  m._inputEventQueue.appendEvent(arInputEvent(AR_EVENT_BUTTON, 1, 1));
  m._inputEventQueue.appendEvent(arInputEvent(AR_EVENT_AXIS, 0, 0.75f));
  m._inputEventQueue.appendEvent(arMatrixEvent(0, ar_translationMatrix(4, 5, 6)));
  const arMatrix4 nav = ar_translationMatrix(-7, 8, 9);
  ar_setNavMatrix(nav);
  int cmdsSize = 0;
  // Four characters and the terminator fill the 5 elements exactly.
  std::strcpy(static_cast<char*>(m.getTransferField("cmds", AR_CHAR, cmdsSize)), "cmd!");
  // An emptied field still has to travel, so that the slave learns of the new size instead of
  // keeping its old 2 elements.
  ASSERT_TRUE(m.setInternalTransferFieldSize("gone", AR_FLOAT, 0));
  masterObject.set({2.5f});

  ASSERT_TRUE(m._sendData());
  EXPECT_EQ(m._numSlavesConnected, 1);
  // The navigation matrix is shared by both objects. Overwriting it after the send ensures that
  // the value checked below was put back by the slave from the record.
  ar_setNavMatrix(arMatrix4());
  ASSERT_TRUE(s._getData());

  EXPECT_EQ(s._time, 1234.5);
  EXPECT_EQ(s.getTime(), 1234.5);
  EXPECT_EQ(s._lastFrameTime, 16.25);
  EXPECT_EQ(s._harmonyReady, 1);
  // Exact comparison is right even for fractions such as 0.3048f, because the floats are
  // transferred and not recomputed.
  EXPECT_EQ(s._head._eyeSpacing, 0.25f);
  EXPECT_EQ(s._head._midEyeOffset, arVector3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(s._head._eyeDirection, arVector3(0, 0, 1));
  EXPECT_EQ(s._head._matrix, ar_translationMatrix(1, 2, 3));
  EXPECT_EQ(s._head._nearClip, 0.5f);
  EXPECT_EQ(s._head._farClip, 500.0f);
  EXPECT_EQ(s._head._unitConversion, 0.3048f);
  EXPECT_TRUE(s._head._fixedHeadMode);
  EXPECT_EQ(ar_getNavMatrix(), nav);
  // The events went into the slave's input state; the queue is empty afterwards.
  EXPECT_TRUE(s._inputEventQueue.empty());
  EXPECT_EQ(s._inputState->getButton(1), 1);
  EXPECT_EQ(s._inputState->getAxis(0), 0.75f);
  EXPECT_EQ(s._inputState->getMatrix(0), ar_translationMatrix(4, 5, 6));

  EXPECT_EQ(std::vector<int>(slaveInts, slaveInts + 4), (std::vector<int>{1, -2, 3, -4}));
  EXPECT_STREQ(slaveName, "abcdefg");
  EXPECT_EQ(fieldOf<char>(s, "cmds", AR_CHAR), (std::vector<char>{'c', 'm', 'd', '!', 0}));
  int n = -1;
  EXPECT_EQ(s.getTransferField("gone", AR_FLOAT, n), nullptr) << "0 elements: no buffer";
  EXPECT_EQ(n, 0);
  EXPECT_EQ(slaveObject.values, std::vector<float>{2.5f});

  // The next frame: the internal field grows on the master and follows on the slave; the
  // emptied one comes back.
  ASSERT_TRUE(m.setInternalTransferFieldSize("cmds", AR_CHAR, 300));
  // The pointer is fetched after the resize, so it refers to the buffer with 300 elements; one
  // obtained earlier must not be used here.
  std::memset(m.getTransferField("cmds", AR_CHAR, n), 'x', 300);
  ASSERT_TRUE(m.setInternalTransferFieldSize("gone", AR_FLOAT, 2));
  float* g = static_cast<float*>(m.getTransferField("gone", AR_FLOAT, n));
  g[0] = 1, g[1] = 2;
  // Writing to the registered array is enough: its contents are read when the frame is sent, with
  // no call to announce the change.
  masterInts[0] = 100;
  ASSERT_TRUE(p.exchange());
  EXPECT_EQ(fieldOf<char>(s, "cmds", AR_CHAR), std::vector<char>(300, 'x'));
  EXPECT_EQ(fieldOf<float>(s, "gone", AR_FLOAT), (std::vector<float>{1, 2}));
  EXPECT_EQ(slaveInts[0], 100);
  // masterObject was set once, before the first frame, so the second frame has nothing to deliver
  // to its counterpart and the count stays at 1.
  EXPECT_EQ(slaveObject.received, 1) << "unchanged objects send nothing";
}

TEST(arMasterSlaveFrameworkTransfer, SlaveAppFieldLargerThanTheMastersKeepsItsContents) {
  int masterInts[2] = {5, 6}, slaveInts[3] = {7, 8, 9};
  bool first = true;
  Pair p([&](MSTestFramework& fw) {
    const bool m = first;
    first = false;
    ASSERT_TRUE(fw.addTransferField("ints", m ? masterInts : slaveInts, AR_INT, m ? 2 : 3));
  });
  ASSERT_TRUE(p.ready);
  // The names and types agree, so the difference in size does not make the frame fail; the
  // exchange still returns true.
  ASSERT_TRUE(p.exchange());
  // The field is skipped as a whole. A partial copy would have left 5, 6, 9.
  EXPECT_EQ(std::vector<int>(slaveInts, slaveInts + 3), (std::vector<int>{7, 8, 9}));
}

TEST(arMasterSlaveFrameworkTransfer, MismatchedSlaveTemplateIsReportedWithoutReadingPastTheRecord) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures. This is why the arrays below
    // are static: a lambda can use them without capturing them.
    void (*slaveFields)(MSTestFramework&);
  };
  static int ints[8];
  static float floats[8];
  const Case cases[] = {
      {"an extra field",
       [](MSTestFramework& fw) {
         fw.addTransferField("a", ints, AR_INT, 4);
         fw.addTransferField("b", floats, AR_FLOAT, 4);
       }},
      {"a missing field", [](MSTestFramework&) {}},
      {"another type", [](MSTestFramework& fw) { fw.addTransferField("a", floats, AR_FLOAT, 4); }},
      {"another type, internal",
       [](MSTestFramework& fw) { fw.addInternalTransferField("a", AR_DOUBLE, 4); }},
  };
  for (const Case& c : cases) {
    // Pair registers the same way on both sides by default, while here the master keeps one fixed
    // int field "a" and only the slave varies, so the two are wired by hand.
    MSTestFramework master, slave;
    slave.becomeSlave();
    int masterInts[4] = {1, 2, 3, 4};
    ASSERT_TRUE(master.addTransferField("a", masterInts, AR_INT, 4));
    c.slaveFields(slave);
    master.buildRecord();
    slave.buildRecord();
    const int port = master.listen();
    ASSERT_TRUE(port > 0 && slave.connectTo(master, port)) << c.what;
    // A marker to show that a record which does not fit is rejected before it changes the slave's
    // frame state.
    slave._time = 42;
    ASSERT_TRUE(master._sendData()) << c.what;
    // Started after the send, so that the text searched comes from the slave's side of the
    // exchange.
    LogCapture log;
    EXPECT_FALSE(slave._getData()) << c.what;
    EXPECT_TRUE(log.has("failed to unpack the frame record")) << c.what << log.text();
    EXPECT_EQ(slave._time, 42) << c.what;
    EXPECT_TRUE(slave.getConnected()) << c.what << ": the connection itself is sound";
  }
}

TEST(arMasterSlaveFrameworkTransfer, SendWithoutSlaveOrServer) {
  MSTestFramework m;
  m.buildRecord();
  LogCapture log;
  EXPECT_FALSE(m._sendData());
  EXPECT_TRUE(log.has("no state server.\n"));
  // -1 means that no count has been taken, as opposed to 0, which the send below reports for a
  // server without slaves.
  EXPECT_EQ(m._numSlavesConnected, -1);

  ASSERT_GT(m.listen(), 0);
  m._time = 77;
  // Having no slave is not a failure: the master packs its record and carries on, so it can run
  // alone.
  EXPECT_TRUE(m._sendData());
  EXPECT_EQ(m._numSlavesConnected, 0);
  double packed = 0;
  // Reading the value back from the record shows that packing took place although nobody received
  // it.
  EXPECT_TRUE(m._transferData->dataOut("time", &packed, AR_DOUBLE, 1));
  EXPECT_EQ(packed, 77);
  // After a completed send both flags are 0, so the next frame does not announce the same seed
  // again.
  EXPECT_EQ(m._randSeedSet, 0);
  EXPECT_EQ(m._firstTransfer, 0);

  MSTestFramework s;
  s.becomeSlave();
  // Each role refuses the other's half of the exchange: a slave does not send and a master does
  // not receive.
  EXPECT_FALSE(s._sendData());
  EXPECT_TRUE(log.has("slave ignoring _sendData.\n"));
  EXPECT_FALSE(m._getData());
  EXPECT_TRUE(log.has("master ignoring _getData.\n"));
  s.buildRecord();
  EXPECT_TRUE(s._getData()) << "not connected: the frame goes on with the last state";
}

TEST(arMasterSlaveFrameworkTransfer, LostMasterMarksTheSlaveDisconnected) {
  Pair p;
  ASSERT_TRUE(p.ready);
  ASSERT_TRUE(p.exchange());
  // Destroying the server cuts the connection. The pointer is cleared because the master object
  // lives on until the end of the test and must not use or free the server again.
  delete p.master._stateServer;
  p.master._stateServer = nullptr;
  LogCapture log;
  // A connection that breaks is an error, unlike a slave that was never connected, for which
  // _getData() returns true.
  EXPECT_FALSE(p.slave._getData());
  EXPECT_TRUE(log.has("state client got no data.\n"));
  EXPECT_FALSE(p.slave.getConnected());
}

TEST(arMasterSlaveFrameworkTransfer, SeedsAreReducedAndPackedNegative) {
  struct Case {
    long seed;
    ARlong packed;
  };
  // The magnitude is reduced modulo 2147483647 and packed with a minus sign, so 5 and 2147483647 +
  // 5 both give -5, and -7 stays -7. For a 64-bit LONG_MIN the magnitude is 2^63; as 2^31 leaves
  // remainder 1, 2^63 leaves 2 and the packed seed is -2. The remainder has to be taken before the
  // sign changes, since LONG_MIN cannot be negated. The row with the factor 3 needs a 64-bit long
  // too.
  const Case cases[] = {
      {0, -1},  // replaced, with a message
      {5, -5},
      {-7, -7},
      {2147483647L + 5, -5},
      {-(2147483647L * 3 + 9), -9},
      {LONG_MIN, -ARlong(-(LONG_MIN % 2147483647L))},
  };
  for (const Case& c : cases) {
    MSTestFramework m;
    m.buildRecord();
    LogCapture log;
    m.setRandomSeed(c.seed);
    EXPECT_EQ(log.has("replacing illegal random seed value 0 with -1.\n"), c.seed == 0);
    // Packing needs a built record but no server, so the seed can be checked without a connection.
    m._packInputData();
    ARlong seed = 0;
    ARint seedSet = 0;
    ASSERT_TRUE(m._transferData->dataOut("randSeed", &seed, AR_LONG, 1));
    ASSERT_TRUE(m._transferData->dataOut("randSeedSet", &seedSet, AR_INT, 1));
    EXPECT_EQ(seed, c.packed) << c.seed;
    EXPECT_EQ(seedSet, 1);
  }
  // Packing without a new seed leaves the state alone.
  MSTestFramework m;
  m.buildRecord();
  m._packInputData();
  // The pack before this line used up the initial seed announcement. The value written here must
  // therefore survive the next pack.
  m._randomSeed = 1234;
  m._packInputData();
  EXPECT_EQ(m._randomSeed, 1234);

  MSTestFramework s;
  s.becomeSlave();
  // The slave's seed comes from the master, so a local one is dropped: 99 does not become the
  // pending seed.
  s.setRandomSeed(99);
  EXPECT_EQ(s._newSeed, -1);
}

TEST(arMasterSlaveFrameworkTransfer, RandomDivergenceBits) {
  struct Case {
    const char* what;
    void (*disturb)(MSTestFramework& master, MSTestFramework& slave);
    // A sum of flags: 1 for the number of calls, 2 for the seed, 4 for the last value drawn.
    int bits;
  };
  // A seed that differs does not count in a frame where the master announces a new one, because
  // the slave is about to take that over. NaN compares unequal even to itself, so it sets the
  // value bit although both sides hold it.
  const Case cases[] = {
      {"matching draws", [](MSTestFramework&, MSTestFramework&) {}, 0},
      {"one call more on the slave",
       [](MSTestFramework&, MSTestFramework& s) { ++s._numRandCalls; }, 1},
      {"another seed", [](MSTestFramework&, MSTestFramework& s) { s._randomSeed += 1; }, 2},
      {"another seed while the master reseeds",
       [](MSTestFramework& m, MSTestFramework& s) {
         s._randomSeed += 1;
         m.setRandomSeed(5);
       },
       0},
      {"another value", [](MSTestFramework&, MSTestFramework& s) { s._lastRandVal += 0.5f; }, 4},
      {"a NaN on the slave",
       [](MSTestFramework&, MSTestFramework& s) {
         s._lastRandVal = std::numeric_limits<float>::quiet_NaN();
       },
       4},
      {"a NaN on both",
       [](MSTestFramework& m, MSTestFramework& s) {
         m._lastRandVal = s._lastRandVal = std::numeric_limits<float>::quiet_NaN();
       },
       4},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(p.ready) << c.what;
    p.master.setRandomSeed(31);
    // The first transfer checks nothing, whatever the counts.
    float v = 0;
    // These draws put the slave three calls ahead. The first exchange must both tolerate this and
    // bring the counts into line, or the row with matching draws would show bit 1 after the second
    // exchange.
    for (int k = 0; k < 3; ++k) p.slave.randUniformFloat(v);
    ASSERT_TRUE(p.exchange()) << c.what;
    EXPECT_EQ(p.slave._randSynchError, 0) << c.what;
    EXPECT_EQ(p.slave._randomSeed, -31) << c.what;
    // Both draw the same three numbers from the seed both now hold.
    float mv[3], sv[3];
    for (float& x : mv) EXPECT_TRUE(p.master.randUniformFloat(x));
    for (float& x : sv) EXPECT_TRUE(p.slave.randUniformFloat(x));
    EXPECT_EQ(std::vector<float>(mv, mv + 3), std::vector<float>(sv, sv + 3)) << c.what;
    // The disturbance comes after the matching draws and before the exchange that compares them,
    // so the expected bits are due to it alone.
    c.disturb(p.master, p.slave);
    // Divergence does not make the exchange fail; it is only recorded on the slave, and the
    // master's own error stays 0.
    ASSERT_TRUE(p.exchange()) << c.what;
    EXPECT_EQ(p.slave._randSynchError, c.bits) << c.what;
    EXPECT_EQ(p.master._randSynchError, 0) << c.what;

    // The slave's next draw reports what was found, once.
    LogCapture log;
    // The draw returns false if bits were recorded and logs one message for each of them.
    // Reporting clears the bits, so the draw at the end of the loop succeeds again.
    EXPECT_EQ(p.slave.randUniformFloat(v), c.bits == 0) << c.what;
    EXPECT_EQ(log.has("hosts have mismatched randUniformFloat() calls.\n"), (c.bits & 1) != 0);
    EXPECT_EQ(log.has("hosts have divergent random number seeds.\n"), (c.bits & 2) != 0);
    EXPECT_EQ(log.has("hosts have divergent random number values.\n"), (c.bits & 4) != 0);
    EXPECT_TRUE(p.slave.randUniformFloat(v)) << c.what;
  }
}

TEST(arMasterSlaveFrameworkTransfer, PredeterminedHarmonyOnlyBeforeTheStart) {
  MSTestFramework fw;
  {
    // This notice is logged at remark level, so the capture has to be opened at that level. The
    // block closes it before the second capture starts.
    LogCapture log(AR_LOG_REMARK);
    fw.usePredeterminedHarmony();
    EXPECT_TRUE(log.has(
        "using predetermined harmony.  Don't compute in pre-exchange, which slaves ignore.\n"));
  }
  EXPECT_TRUE(fw.getHarmonyInUse());
  MSTestFramework late;
  // As in the registration test, the flag alone stands for a start that has happened; the request
  // is then ignored and harmony stays off.
  late._startCalled = true;
  LogCapture log;
  late.usePredeterminedHarmony();
  EXPECT_TRUE(log.has("ignoring usePredeterminedHarmony() after start callback.\n"));
  EXPECT_FALSE(late.getHarmonyInUse());
}
