// Address conversion, netmask arithmetic and the accept filter, computed
// without any traffic.
#include "arSocketAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>

#include "arStringUtilities.h"
#include "log_capture.h"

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

// Every form an accept entry is written in, and every near miss, against a peer inside the
// network it names (10.77.0.9) and one outside it (127.0.0.1). A near miss admits neither.
TEST(arSocketAddress, AcceptEntryTexts) {
  struct Case {
    const char* entry;
    bool valid;
    bool inside;  // admits 10.77.0.9 (127.0.0.1 is admitted by none)
  };
  const Case cases[] = {
      {"10.77.0.0/24", true, true},
      {"10.77.0.0/255.255.255.0", true, true},
      {"10.77.0.9", true, true},
      {"10.77.0.0/32", true, false},
      {"10.77.0.9/32", true, true},
      {"10.0.0.0/8", true, true},
      // Blanks, tabs, CR and LF around the entry or its parts are not part of it.
      {"10.77.0.0/24 ", true, true},
      {"10.77.0.0/24\t", true, true},
      {"10.77.0.0/24\r", true, true},
      {"10.77.0.0/24\n", true, true},
      {"\r\n 10.77.0.0 / 24 \r\n", true, true},
      {" 10.77.0.9\r", true, true},
      {"10.77.0.0/255.255.255.0\r\n", true, true},
      // Anything else is invalid, never a wide mask.
      {"10.77.0.0/0x18", false, false},
      {"10.77.0.0/0xffffff00", false, false},
      {"10.77.0.0/024", false, false},
      {"10.77.0.0/08", false, false},
      {"10.77.0.0/33", false, false},
      {"10.77.0.0/-1", false, false},
      {"10.77.0.0/+24", false, false},
      {"10.77.0.0/abc", false, false},
      {"10.77.0.0/24x", false, false},
      {"10.77.0.0/24/8", false, false},
      {"10.77.0.0/2 4", false, false},
      {"10.77.0.0/255.255.255.0x", false, false},
      {"10.77.0.0/255.255.255", false, false},
      {"10.77.0.0/255.255.255.0.0", false, false},
      {"10.77.0.0/255.255.256.0", false, false},
      {"10.77.0.0/255.255.255.255", false, false},
      {"10.77.0.0/", false, false},
      {"10.77.0.0/ \r", false, false},
      {"/24", false, false},
      {"0x0a.77.0.0/24", false, false},
      {"012.77.0.0/24", false, false},
      {"10.77.0/24", false, false},
      {"10.77.0.0.0/24", false, false},
      {"10.77..0/24", false, false},
      {"10.77.0.256/24", false, false},
      {"10.77.0.-0/24", false, false},
      {"10.77.0.9x", false, false},
      {"10.77.000.009", false, false},
      {"255.255.255.255", false, false},
      {"not-an-address", false, false},
      {"", false, false},
      {" \t\r\n", false, false},
  };
  arSocketAddress inside, outside;
  ASSERT_TRUE(inside.setAddress("10.77.0.9", 0));
  ASSERT_TRUE(outside.setAddress("127.0.0.1", 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(ar_escapeForLog(c.entry));
    const arAcceptEntry e = arSocketAddress::readAcceptEntry(c.entry);
    EXPECT_EQ(e.valid(), c.valid) << e.error();
    EXPECT_EQ(e.error().empty(), c.valid);
    std::list<std::string> mask = {c.entry};
    LogCapture log;
    EXPECT_EQ(inside.checkMask(mask), c.inside);
    // A bad part of an address/mask pair is named; an address alone that does not read is
    // only never equal to a peer.
    const bool named = log.has("invalid mask '") || log.has("invalid address '") ||
                       log.has("skipping weird address/netmask string");
    EXPECT_EQ(named, !c.valid && std::strchr(c.entry, '/') != nullptr) << log.text();
    EXPECT_FALSE(outside.checkMask(mask));
  }
  // A NUL byte is a byte of the entry like any other, not its end.
  std::list<std::string> nul = {std::string("10.77.0.0/24\0", 13)};
  EXPECT_FALSE(inside.checkMask(nul));
}

TEST(arSocketAddress, AcceptEntryCautions) {
  struct Case {
    const char* entry;
    const char* caution;  // a part of it, or "" for none
  };
  const Case cases[] = {
      {"10.77.0.0/24", ""},
      {"10.77.0.9", ""},
      {"10.77.0.0/255.255.255.0", ""},
      {"10.77.0.0/32", ""},
      {"0.0.0.0/0", "admits every address"},
      {"10.77.0.0/0", "admits every address"},
      {"10.77.0.0/0.0.0.0", "admits every address"},
      {"10.77.0.0/255.0.255.0", "not all leading"},
      {"10.77.0.0/0.0.0.255", "not all leading"},
      {"10.77.0.0/33", ""},
  };
  for (const Case& c : cases) {
    const std::string caution = arSocketAddress::readAcceptEntry(c.entry).caution();
    if (*c.caution == 0) {
      EXPECT_EQ(caution, "") << c.entry;
    } else {
      EXPECT_NE(caution.find(c.caution), std::string::npos) << c.entry << ": " << caution;
    }
  }
}
