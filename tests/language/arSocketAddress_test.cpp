// Address conversion, netmask arithmetic and the accept filter, computed
// without any traffic.
#include "arSocketAddress.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

TEST(arSocketAddress, SetAddressConvertsDottedText) {
  struct Case {
    const char* ip;
    bool ok;
  };
  const Case cases[] = {
      {"192.168.0.77", true},
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"not.an.address", false},
      {"", false},
      // The converter's failure value is the all-ones address itself.
      {"255.255.255.255", false},
  };
  for (const Case& c : cases) {
    arSocketAddress a;
    EXPECT_EQ(a.setAddress(c.ip, 80), c.ok) << c.ip;
  }
  arSocketAddress any;
  EXPECT_TRUE(any.setAddress(nullptr, 5000));
  EXPECT_EQ(any.getRepresentation(), "0.0.0.0");
  EXPECT_EQ(any.getPort(), 5000);
  EXPECT_EQ(any.getAddressLength(), 16);
}

TEST(arSocketAddress, MaskAndBroadcast) {
  arSocketAddress a;
  ASSERT_TRUE(a.setAddress("192.168.0.77", 0));
  EXPECT_EQ(a.getRepresentation(), "192.168.0.77");
  EXPECT_EQ(a.broadcastAddress("255.255.255.0"), "192.168.0.255");
  EXPECT_EQ(a.mask("255.255.0.0"), "192.168.0.0");
  EXPECT_EQ(a.broadcastAddress("255.255.0.0"), "192.168.255.255");
  EXPECT_EQ(a.mask("garbage"), "NULL");
  EXPECT_EQ(a.broadcastAddress("garbage"), "NULL");
  // A prefix length is a mask of that many leading ones, not the dotted shorthand 0.0.0.N.
  const struct {
    const char* mask;
    const char* masked;
  } prefixes[] = {{"24", "192.168.0.0"}, {"16", "192.168.0.0"}, {"32", "192.168.0.77"},
                  {"0", "0.0.0.0"},      {"33", "NULL"},        {"024", "NULL"},
                  {"-1", "NULL"}};
  for (const auto& p : prefixes) EXPECT_EQ(a.mask(p.mask), p.masked) << p.mask;
  EXPECT_EQ(a.broadcastAddress("24"), "192.168.0.255");
}

TEST(arSocketAddress, CheckMask) {
  struct Case {
    const char* peer;
    std::list<std::string> mask;
    bool admitted;
  };
  const std::list<std::string> two = {"10.0.0.1", "192.168.0.0/255.255.255.0"};
  const Case cases[] = {
      {"1.2.3.4", {}, true},
      {"192.168.0.77", two, true},
      {"10.0.0.1", two, true},
      {"192.168.1.77", two, false},
      {"10.0.0.2", two, false},
      // Exact entries are compared as text, without normalising.
      {"192.168.0.5", {"192.168.000.005"}, false},
      // Malformed entries are skipped, never taken as "admit all".
      {"192.168.0.5", {"192.168.0.0/"}, false},
      {"192.168.0.5", {"192.168.0.0/255.255.255.255"}, false},
      {"192.168.0.5", {"bogus/255.255.255.0"}, false},
      {"192.168.0.5", {"192.168.0.0/", "192.168.0.5"}, true},
      // Prefix lengths: 10.99.0.0/24 is that network, never "every address whose last byte
      // has bits 3 and 4 clear".
      {"10.99.0.2", {"10.99.0.0/24"}, true},
      {"192.168.5.1", {"10.99.0.0/24"}, false},
      {"10.99.1.2", {"10.99.0.0/24"}, false},
      {"10.99.1.2", {"10.99.0.0/16"}, true},
  };
  for (const Case& c : cases) {
    arSocketAddress a;
    ASSERT_TRUE(a.setAddress(c.peer, 0));
    std::list<std::string> mask = c.mask;
    EXPECT_EQ(a.checkMask(mask), c.admitted)
        << c.peer << " first entry " << (mask.empty() ? "" : mask.front());
  }
}
