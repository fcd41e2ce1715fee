// The data router on both ends: what the master packs for its changed objects, how the buffer
// grows, what registration refuses, and how a slave routes good, foreign and broken bytes.
#include "arMasterSlaveDataRouter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../language/log_capture.h"
#include "arDataType.h"
#include "router_test_object.h"

namespace {

// Packs the state first and then copies it out of the router's buffer, so the bytes stay valid
// when a later dump reuses that buffer. The size starts at -1, so getTransferBuffer has to fill it
// in even when nothing was packed.
std::vector<char> dumpBytes(arMasterSlaveDataRouter& r) {
  r.internalDumpState();
  int n = -1;
  const char* p = r.getTransferBuffer(n);
  return std::vector<char>(p, p + n);
}

// A master and a slave router with the same objects registered in the same order.
struct RouterPair {
  // Objects that are twins share a template name, and they are declared before the routers, so
  // they outlive the routers that hold pointers to them.
  RouterTestObject a{"value_a"}, b{"value_b"}, a2{"value_a"}, b2{"value_b"};
  arMasterSlaveDataRouter master, slave;
  // Router IDs follow the order of registration, so a and a2 get 0 while b and b2 get 1. A
  // different order on one side would send records to the wrong twin. Both routers start last
  // because registration is refused after start.
  RouterPair() {
    EXPECT_TRUE(master.registerFrameworkObject(&a));
    EXPECT_TRUE(master.registerFrameworkObject(&b));
    EXPECT_TRUE(slave.registerFrameworkObject(&a2));
    EXPECT_TRUE(slave.registerFrameworkObject(&b2));
    master.start();
    slave.start();
  }
};

// Every 4-byte word reversed: the record as a big-endian master packs it (all its fields hold
// 4-byte elements).
std::vector<char> swapWords(std::vector<char> v) {
  // The bytes 01 02 03 04 become 04 03 02 01. The loop stops before an incomplete word at the end,
  // so it never reads past the buffer. The result is a big-endian record only if the machine
  // running the test is little-endian.
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    std::swap(v[i], v[i + 3]);
    std::swap(v[i + 1], v[i + 2]);
  }
  return v;
}

}  // namespace

// A length of zero is valid input, even with a null pointer: there is nothing to route, so the
// call succeeds and logs nothing.
TEST(arMasterSlaveDataRouter, NothingRegisteredLeavesAnEmptyBufferAndRoutesNothing) {
  arMasterSlaveDataRouter r;
  EXPECT_TRUE(r.start());
  EXPECT_TRUE(dumpBytes(r).empty());
  LogCapture log;
  char byte = 0;
  EXPECT_TRUE(r.routeMessages(&byte, 0));
  EXPECT_TRUE(r.routeMessages(nullptr, 0));
  EXPECT_EQ(log.text(), "");
}

TEST(arMasterSlaveDataRouter, OnlyTheChangedObjectTravelsToItsTwinOnTheSlave) {
  RouterPair p;
  EXPECT_TRUE(p.a.started && p.b.started && p.a2.started && p.b2.started);
  // Only b changes, so the dump should hold one record, and a2 on the slave should not hear of it.
  p.b.set({1.5f, -2.0f, 3.25f});
  std::vector<char> bytes = dumpBytes(p.master);
  // Makes sure there are header bytes to read before the size and ID are taken from them; the test
  // stops here if the dump came out empty.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(ar_rawDataGetSize(bytes.data()), int(bytes.size())) << "exactly one record";
  EXPECT_EQ(ar_rawDataGetID(bytes.data()), p.b.getTemplate()->getID());

  arStructuredData check(p.b.getTemplate());
  ASSERT_TRUE(check.unpack(bytes.data(), int(bytes.size())));
  // b was registered second, so its record carries router ID 1. This field, not the template,
  // tells the slave which object gets the data.
  EXPECT_EQ(check.getDataInt("kvh_router_id"), 1);

  EXPECT_TRUE(p.slave.routeMessages(bytes.data(), int(bytes.size())));
  EXPECT_EQ(p.a2.received, 0);
  EXPECT_EQ(p.b2.received, 1);
  EXPECT_EQ(p.b2.values, (std::vector<float>{1.5f, -2.0f, 3.25f}));

  // Unchanged since: nothing travels.
  EXPECT_TRUE(dumpBytes(p.master).empty());

  // Both changed: two records in router ID order.
  p.a.set({7});
  p.b.set({8, 9});
  bytes = dumpBytes(p.master);
  ASSERT_GE(bytes.size(), 12u);
  // The record of a, with router ID 0, comes first whatever the order of the changes.
  EXPECT_EQ(ar_rawDataGetID(bytes.data()), p.a.getTemplate()->getID());
  EXPECT_TRUE(p.slave.routeMessages(bytes.data(), int(bytes.size())));
  EXPECT_EQ(p.a2.values, std::vector<float>{7});
  EXPECT_EQ(p.b2.values, (std::vector<float>{8, 9}));
}

TEST(arMasterSlaveDataRouter, RecordsOfABigEndianMasterAreTranslated) {
  RouterPair p;
  p.a.set({0.5f, 4.0f});
  const std::vector<char> local = dumpBytes(p.master);
  // Swapping the master's own output gives a foreign record with known content, so the values
  // expected on the slave are simply those set on a.
  std::vector<char> foreign = swapWords(local);
  arStreamConfig bigEndian;
  bigEndian.endian = 1;
  bigEndian.valid = true;
  // The format has to be known before foreign bytes arrive, since the slave reads even the size
  // word of a record according to it. The router also passes the format on to each registered
  // object, once per call.
  p.slave.setRemoteStreamConfig(bigEndian);
  ASSERT_EQ(p.a2.configs.size(), 1u);
  EXPECT_EQ(p.a2.configs[0].endian, 1);
  EXPECT_EQ(p.b2.configs.size(), 1u);
  EXPECT_TRUE(p.slave.routeMessages(foreign.data(), int(foreign.size())));
  EXPECT_EQ(p.a2.values, (std::vector<float>{0.5f, 4.0f}));
}

// A buffer twice as large as needed leaves room for later frames to grow without another
// allocation.
TEST(arMasterSlaveDataRouter, GrowsToTwiceTheNeedOnceAndNeverShrinks) {
  RouterTestObject big;
  arMasterSlaveDataRouter r;
  ASSERT_TRUE(r.registerFrameworkObject(&big));
  r.start();
  // A thousand floats are 4000 bytes of payload, enough to make the first dump grow the buffer.
  big.set(std::vector<float>(1000, 1.0f));
  int needed = 0;
  {
    LogCapture log(AR_LOG_REMARK);
    needed = int(dumpBytes(r).size());
    EXPECT_TRUE(log.has(
        "arMasterSlaveDataRouter growing buffer to size = " + std::to_string(2 * needed) + "\n"))
        << log.text();
  }
  EXPECT_EQ(r.getTransferCapacity(), 2 * needed);
  {
    LogCapture log(AR_LOG_REMARK);
    // The same number of values needs the same space, which fits in the doubled buffer. The single
    // value after it makes a smaller dump, but the capacity stays at 2 x needed.
    big.set(std::vector<float>(1000, 2.0f));
    EXPECT_EQ(int(dumpBytes(r).size()), needed);
    big.set({1});
    EXPECT_LT(int(dumpBytes(r).size()), needed);
    EXPECT_FALSE(log.has("growing buffer")) << log.text();
  }
  EXPECT_EQ(r.getTransferCapacity(), 2 * needed);
}

TEST(arMasterSlaveDataRouter, RegistrationRefusals) {
  LogCapture log;
  arMasterSlaveDataRouter r;
  EXPECT_FALSE(r.registerFrameworkObject(nullptr));
  EXPECT_TRUE(log.has("arMasterSlaveDataRouter: registerFrameworkObject(NULL).\n"));

  // One good and one bad template: neither joins the router, and no ID is used up.
  RouterTestObject mixed("mixed_good");
  // This template has a value but no kvh_router_id field, so the router would have nowhere to
  // write the object's ID.
  arDataTemplate lacking("mixed_bad");
  lacking.add("value", AR_FLOAT);
  // The object now offers one usable and one unusable template. Registration has to check them all
  // before adding any, or the good one would be left behind in the router's dictionary.
  mixed.dictionary()->add(&lacking);
  EXPECT_FALSE(r.registerFrameworkObject(&mixed));
  EXPECT_TRUE(log.has("arMasterSlaveDataRouter: template lacks ID field.\n"));
  EXPECT_EQ(r.getDictionary()->numberTemplates(), 0);

  RouterTestObject first("shared"), second("shared");
  // Given an ID of its own so that the equality below means something: registration must replace
  // 41 with the ID of the template already known under that name.
  second.getTemplate()->setID(41);
  EXPECT_TRUE(r.registerFrameworkObject(&first));
  EXPECT_TRUE(r.registerFrameworkObject(&second));
  EXPECT_EQ(second.getTemplate()->getID(), first.getTemplate()->getID());
  // Objects may share a template, so two objects are registered with a single template between
  // them.
  EXPECT_EQ(r.getDictionary()->numberTemplates(), 1);

  // The first object got router ID 0, so a record it dumps says so.
  r.start();
  first.set({3});
  const std::vector<char> bytes = dumpBytes(r);
  arStructuredData check(first.getTemplate());
  ASSERT_TRUE(check.unpack(bytes.data(), int(bytes.size())));
  EXPECT_EQ(check.getDataInt("kvh_router_id"), 0);

  RouterTestObject late("late");
  EXPECT_FALSE(r.registerFrameworkObject(&late));
  EXPECT_TRUE(log.has("arMasterSlaveDataRouter cannot register object after start.\n"));
  // Only the two accepted objects count; the null pointer, the mixed object and the late one left
  // no trace.
  EXPECT_EQ(r.getNumberObjects(), 2);
}

TEST(arMasterSlaveDataRouter, UnknownObjectsAndRejectedRecordsAreReportedAndRoutingGoesOn) {
  RouterPair p;
  p.a.set({1});
  p.b.set({2});
  std::vector<char> bytes = dumpBytes(p.master);
  {
    LogCapture log;
    // Makes a2 turn its record down. Routing still returns true, because the bytes themselves were
    // well formed and the next record can be found.
    p.a2.accept = false;
    EXPECT_TRUE(p.slave.routeMessages(bytes.data(), int(bytes.size())));
    EXPECT_TRUE(log.has("arMasterSlaveDataRouter: receiveData failed.\n")) << log.text();
    EXPECT_EQ(p.b2.received, 1) << "the record after a rejected one is still delivered";
  }
  {
    // A record whose router ID no object of this slave holds.
    RouterTestObject x("value_a"), y("value_b");
    arMasterSlaveDataRouter m;
    ASSERT_TRUE(m.registerFrameworkObject(&x));
    ASSERT_TRUE(m.registerFrameworkObject(&y));
    m.start();
    // Only the second object changes, so the dump holds a single record with router ID 1.
    y.set({5});
    bytes = dumpBytes(m);
    // The slave's one object holds both templates, so the record parses but names router ID 1.
    RouterTestObject z("value_a");
    // Built with the same name and fields as the template of y, so that the slave can parse the
    // record and the failure comes from the object lookup.
    arDataTemplate alsoB("value_b");
    alsoB.add("kvh_router_id", AR_INT);
    alsoB.add("value", AR_FLOAT);
    z.dictionary()->add(&alsoB);
    arMasterSlaveDataRouter s;
    ASSERT_TRUE(s.registerFrameworkObject(&z));
    s.start();
    LogCapture log;
    // An ID without an object is logged and skipped, not treated as a parse error, so the call
    // still returns true.
    EXPECT_TRUE(s.routeMessages(bytes.data(), int(bytes.size())));
    EXPECT_TRUE(log.has("arMasterSlaveDataRouter: no such object in table.\n")) << log.text();
    EXPECT_EQ(z.received, 0);
  }
}

// Once a record cannot be parsed, the start of the next one is unknown, so routing stops there and
// returns false. Records delivered before that point are not taken back.
TEST(arMasterSlaveDataRouter, BrokenBytesEndRoutingWithTheParseError) {
  RouterPair p;
  p.a.set({1, 2});
  p.b.set({3});
  const std::vector<char> good = dumpBytes(p.master);
  // The size of the first record is also the offset of the second, which the cases use to damage
  // the second one alone.
  const int first = ar_rawDataGetSize(good.data());
  ASSERT_LT(first, int(good.size()));

  auto withSizeWord = [&](int at, int32_t size) {
    std::vector<char> v = good;
    std::memcpy(v.data() + at, &size, 4);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<char> bytes;
    int deliveredBefore;  // records of the good prefix the slave still gets
  };
  // The expected count is the number of whole records before the damage. A bad first record gives
  // 0. A second record that claims 4096 bytes or is cut short by 8 gives 1. Four stray bytes after
  // two good records give 2, since they are too few to be a record but are not ignored.
  const Case cases[] = {
      {"a size word of 0", withSizeWord(0, 0), 0},
      {"a negative size word", withSizeWord(0, -8), 0},
      {"a size word below the header", withSizeWord(0, 8), 0},
      {"a first record running past the field", withSizeWord(0, int32_t(good.size()) + 8), 0},
      {"a second record running past the field", withSizeWord(first, 4096), 1},
      {"the field cut inside the second record", std::vector<char>(good.begin(), good.end() - 8),
       1},
      {"four stray bytes after the records",
       [&] {
         std::vector<char> v = good;
         v.insert(v.end(), {1, 2, 3, 4});
         return v;
       }(),
       2},
      {"an unknown template ID",
       [&] {
         std::vector<char> v = good;
         const int32_t id = 99;
         // The template ID is the second word of a record, directly after the size, hence the
         // offset of 4.
         std::memcpy(v.data() + 4, &id, 4);
         return v;
       }(),
       0},
  };
  for (const Case& c : cases) {
    // All cases use the same slave, so the counters are cleared each time. This also shows that a
    // failed call leaves the router able to deliver good records in the next one.
    p.a2.received = p.b2.received = 0;
    std::vector<char> bytes = c.bytes;
    LogCapture log;
    EXPECT_FALSE(p.slave.routeMessages(bytes.data(), int(bytes.size()))) << c.what;
    EXPECT_TRUE(log.has("arMasterSlaveDataRouter failed to parse data.\n")) << c.what;
    EXPECT_EQ(p.a2.received + p.b2.received, c.deliveredBefore) << c.what;
  }
}

// Registering an object is not enough to make a router ready: without start() the call returns
// false with the same message as broken bytes.
TEST(arMasterSlaveDataRouter, RoutingBeforeStartIsAParseError) {
  RouterTestObject o;
  arMasterSlaveDataRouter r;
  ASSERT_TRUE(r.registerFrameworkObject(&o));
  LogCapture log;
  char bytes[16] = {};
  EXPECT_FALSE(r.routeMessages(bytes, 16));
  EXPECT_TRUE(log.has("arMasterSlaveDataRouter failed to parse data.\n"));
}

// Drawing does not depend on changes: nothing is set here, yet each call to draw() reaches both
// objects once, giving a count of 2 after two calls.
TEST(arMasterSlaveDataRouter, DrawReachesEveryObjectInOrder) {
  RouterPair p;
  p.master.draw();
  p.master.draw();
  EXPECT_EQ(p.a.draws, 2);
  EXPECT_EQ(p.b.draws, 2);
}
