// The per-host configuration and the login file: their exact text, locations, modes, checks on
// what is read, and the interface and broadcast arithmetic.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../language/log_capture.h"
#include "arFileUtilities.h"
#include "arKVHClient.h"
#include "arKorvalConfig.h"
#include "korval_env.h"

namespace {

// The expected texts are stored as whole files in the test data folder and compared character by
// character, so a changed blank or line end in what write() produces fails the comparison as much
// as a changed value does.
std::string golden(const std::string& name) {
  return readFile(std::string(AMBREL_TEST_DATA_DIR) + "/korval/" + name);
}

// The mask 07777 drops the file type and keeps the permissions together with the set-ID and sticky
// bits, so a stray one of those fails a comparison too. A path that cannot be examined gives 0,
// which differs from each mode expected here.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The file name carries the operating system user, not the user name stored inside: a login
// written for "ann" still lies under the name that ar_getUser() returns.
std::string loginPath(const KorvalEnv& env) {
  return env.login() + "/kvh_" + ar_getUser() + ".conf";
}

}  // namespace

// The two files need two calls, write() for the host's and writeLogin() for the user's, and their
// modes differ on purpose: every user may read the host file (0755 and 0644), while the login
// folder and file are closed to everyone else (0700 and 0600).
TEST(KorvalConfig, WritesTheTaggedTextFormWithPrivateModes) {
  KorvalEnv env;
  arKorvalConfig c;
  c.setComputerName("node1");
  c.addInterface("internet", "1.2.3.4", "255.255.255.0");
  c.addInterface("cluster", "10.0.0.4", "255.0.0.0");
  c.setUserName("ann");
  c.setServerName("central");
  c.setServerIP("10.0.0.1");
  c.setServerPort(4700);
  ASSERT_TRUE(c.write());
  ASSERT_TRUE(c.writeLogin());
  EXPECT_EQ(readFile(env.conf() + "/kvh.conf"), golden("kvh.conf"));
  EXPECT_EQ(readFile(loginPath(env)), golden("login.conf"));
  EXPECT_EQ(modeOf(env.conf()), 0755u);
  EXPECT_EQ(modeOf(env.conf() + "/kvh.conf"), 0644u);
  EXPECT_EQ(modeOf(env.login()), 0700u);
  EXPECT_EQ(modeOf(loginPath(env)), 0600u);

  // Reading goes into a second object, so the values below can come only from the files and not
  // from what the setters left in c.
  arKorvalConfig back;
  ASSERT_TRUE(back.read());
  ASSERT_TRUE(back.fetchLogin(true));
  EXPECT_EQ(back.getComputerName(), "node1");
  EXPECT_EQ(back.getNetworks(), "internet/cluster");
  EXPECT_EQ(back.getAddresses(), "1.2.3.4/10.0.0.4");
  EXPECT_EQ(back.getMasks(), "255.255.255.0/255.0.0.0");
  // No block was set, so 4700 and 200 are the defaults, written out and read back. The server port
  // is a separate field that happens to hold 4700 here as well.
  EXPECT_EQ(back.getFirstPort(), 4700);
  EXPECT_EQ(back.getPortBlockSize(), 200);
  EXPECT_EQ(back.getUserName(), "ann");
  EXPECT_EQ(back.getServerName(), "central");
  EXPECT_EQ(back.getServerIP(), "10.0.0.1");
  EXPECT_EQ(back.getServerPort(), 4700);
}

TEST(KorvalConfig, DefaultRecordsHaveTheirDocumentedShape) {
  KorvalEnv env;
  arKorvalConfig c;
  ASSERT_TRUE(c.write());
  const std::string text = readFile(env.conf() + "/kvh.conf");
  // An unset computer name is written as the word NULL, and without interfaces there is no
  // interface record at all. The blank after each port number belongs to the format.
  EXPECT_EQ(text,
            "<computer>\n  <name>NULL</name>\n</computer>\n\n"
            "<ports>\n  <first>\n    4700 \n  </first>\n  <size>\n    200 \n  </size>\n"
            "</ports>\n\n");
}

TEST(KorvalConfig, FileLocationsDefaultToTheHostFolderAndTheUsersHome) {
  KorvalEnv env;
  // With both variables gone the defaults apply. The login path then hangs below HOME, which has
  // to be the test's own folder, or writeLogin() further down would touch the real user's home.
  unsetenv("KVH_CONF");
  unsetenv("KVH_LOGIN");
  arKorvalConfig c;
  std::string config, login;
  ASSERT_TRUE(c.determineFileLocations(config, login));
  EXPECT_EQ(config, "/etc/kvh/kvh.conf");
  EXPECT_EQ(login, env.dir().path() + "/.kvh/kvh_" + ar_getUser() + ".conf");
  // Readers never create folders.
  c.read();
  // The results of both reads are ignored, since the machine may have a host file of its own. What
  // counts is that no folder has appeared afterwards.
  c.fetchLogin(true);
  EXPECT_FALSE(std::filesystem::exists(env.dir().path() + "/.kvh"));
  c.setUserName("ann");
  ASSERT_TRUE(c.writeLogin());
  EXPECT_EQ(modeOf(env.dir().path() + "/.kvh"), 0700u);

  // Without HOME the home comes from the password entry.
  unsetenv("HOME");
  ASSERT_TRUE(c.determineFileLocations(config, login));
  // Only the tail of the path is compared, because the home in the password entry depends on who
  // runs the test.
  EXPECT_NE(login.find("/.kvh/kvh_" + ar_getUser() + ".conf"), std::string::npos);
}

TEST(KorvalConfig, MissingFilesReadAsFalseWithoutMessages) {
  KorvalEnv env;
  // Capturing from DEBUG up makes the empty text below mean that not even a low-level line was
  // written for a missing file.
  LogCapture log(AR_LOG_DEBUG);
  arKorvalConfig c;
  EXPECT_FALSE(c.read());
  EXPECT_FALSE(c.fetchLogin(true));
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(c.getComputerName(), "NULL");
  EXPECT_EQ(c.getServerPort(), 0);
}

TEST(KorvalConfig, ALoginFileOthersCouldHaveWrittenIsIgnored) {
  KorvalEnv env;
  arKorvalConfig c;
  c.setUserName("ann");
  ASSERT_TRUE(c.writeLogin());
  // 0620 adds nothing but write permission for the group, which is already enough for the file to
  // be ignored. The reader then keeps NULL although the file says "ann".
  ASSERT_EQ(chmod(loginPath(env).c_str(), 0620), 0);
  {
    LogCapture log;
    arKorvalConfig reader;
    EXPECT_FALSE(reader.fetchLogin(true));
    EXPECT_EQ(reader.getUserName(), "NULL");
    EXPECT_TRUE(log.has("ignoring login file '" + loginPath(env) + "'"));
  }
  // The mode is put back to 0600 first, so that in the next block the foreign owner is the only
  // reason left to ignore the file.
  ASSERT_EQ(chmod(loginPath(env).c_str(), 0600), 0);
  // Giving a file to another user takes root's rights, so the check on the owner runs only for
  // effective user 0.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(loginPath(env).c_str(), 65534, 65534), 0);
    LogCapture log;
    arKorvalConfig reader;
    EXPECT_FALSE(reader.fetchLogin(true));
    EXPECT_TRUE(log.has("ignoring login file"));
  }
}

// The host file is treated more mildly than the login file: even at mode 0666 its values are
// taken, and the reader only logs a warning.
TEST(KorvalConfig, AConfigFileEveryoneMayWriteIsReadWithAWarning) {
  KorvalEnv env;
  arKorvalConfig c;
  c.setComputerName("node7");
  ASSERT_TRUE(c.write());
  ASSERT_EQ(chmod((env.conf() + "/kvh.conf").c_str(), 0666), 0);
  LogCapture log;
  arKorvalConfig reader;
  EXPECT_TRUE(reader.read());
  EXPECT_EQ(reader.getComputerName(), "node7");
  EXPECT_TRUE(log.has("is writable by every user"));
}

TEST(KorvalConfig, ReadingMendsOrSkipsBadRecords) {
  KorvalEnv env;
  // The file is written directly instead of through write(), so its folder has to be made by hand;
  // an ofstream creates no folders.
  std::filesystem::create_directories(env.conf());
  const std::string path = env.conf() + "/kvh.conf";
  std::ofstream(path) << "<interface>\n  <type>IP</type>\n  <name>internet</name>\n"
                         "  <address>1.2.3.4</address>\n</interface>\n"
                         "<interface>\n  <name>internet</name>\n  <address>5.6.7.8</address>\n"
                         "  <mask>255.255.0.0</mask>\n</interface>\n"
                         "<login>\n  <user>x</user>\n</login>\n"
                         "<ports>\n  <first>\n    80 \n  </first>\n</ports>\n";
  LogCapture log;
  arKorvalConfig c;
  // A block other than the default is set before reading. If the refused first port 80 made the
  // reader fall back to 4700 and 200, the checks for 5000 and 10 would show it.
  ASSERT_TRUE(c.setPortBlock(5000, 10));
  // Bad records do not fail the read. Of the two records named "internet" one network remains,
  // with the address and mask of the later one; the login record is skipped with a message.
  ASSERT_TRUE(c.read());
  EXPECT_EQ(c.getNumNetworks(), 1);
  EXPECT_EQ(c.getAddresses(), "5.6.7.8");
  EXPECT_EQ(c.getMasks(), "255.255.0.0");
  EXPECT_TRUE(log.has("arKorvalConfig ignoring unexpected ID 3 in config file '" + path + "'.\n"));
  EXPECT_TRUE(log.has("arKorvalConfig: port-block starts below 1024.\n"));
  EXPECT_EQ(c.getFirstPort(), 5000);
  EXPECT_EQ(c.getPortBlockSize(), 10);
  // A second read replaces the list rather than doubling it.
  ASSERT_TRUE(c.read());
  EXPECT_EQ(c.getNumNetworks(), 1);

  // Opening the stream empties the file, so "lab" is its only record. It has no mask and gets
  // 255.255.255.0.
  std::ofstream(path) << "<interface>\n  <name>lab</name>\n  <address>9.9.9.9</address>\n"
                         "</interface>\n";
  ASSERT_TRUE(c.read());
  EXPECT_EQ(c.getMasks(), "255.255.255.0");
}

// The start is checked before the size: 1023 with size 0 breaks both rules and reports only the
// start. The last port is first + size - 1, so 1024 with 64512 ends exactly at 65535 and passes,
// while 65535 with 2 would end at 65536. The row with 2147483647 twice has a sum that does not fit
// an int and must still be refused.
TEST(KorvalConfig, PortBlockChecksFirstThenSize) {
  struct Case {
    int first, size;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {1023, 10, false, "arKorvalConfig: port-block starts below 1024.\n"},
      {1023, 0, false, "arKorvalConfig: port-block starts below 1024.\n"},
      {1024, 0, false, "arKorvalConfig: less than 1 port in block, 0.\n"},
      {1024, -5, false, "arKorvalConfig: less than 1 port in block, -5.\n"},
      {1024, 1, true, ""},
      // The last port of the block must be a port.
      {65535, 1, true, ""},
      {1024, 64512, true, ""},
      {65535, 2, false, "arKorvalConfig: port block 65535 + 2 ends past port 65535.\n"},
      {65536, 1, false, "arKorvalConfig: port block 65536 + 1 ends past port 65535.\n"},
      {2147483647, 2147483647, false,
       "arKorvalConfig: port block 2147483647 + 2147483647 ends past port 65535.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + "," + std::to_string(k.size));
    LogCapture log;
    arKorvalConfig c;
    EXPECT_EQ(c.setPortBlock(k.first, k.size), k.ok);
    // An empty text is found at position 0 of any log, so for accepted blocks this line holds
    // whatever was logged.
    EXPECT_EQ(log.text().find(k.message) != std::string::npos, true);
    // A refused block changes neither value: both stay at 4700 and 200, even where only the size
    // was wrong.
    EXPECT_EQ(c.getFirstPort(), k.ok ? k.first : 4700);
    EXPECT_EQ(c.getPortBlockSize(), k.ok ? k.size : 200);
  }
}

TEST(KorvalConfig, InterfacesAndBroadcastAddresses) {
  LogCapture log;
  arKorvalConfig c;
  EXPECT_EQ(c.getNetworks(), "");
  c.addInterface("internet", "192.168.1.7", "255.255.255.0");
  c.addInterface("cluster", "10.1.2.3", "255.255.0.0");
  EXPECT_EQ(c.getBroadcast(0), "192.168.1.255");
  EXPECT_EQ(c.getBroadcast(1), "10.1.255.255");
  // An interface is found by name and address together, so the right name with another address
  // deletes nothing and logs a message.
  EXPECT_FALSE(c.deleteInterface("cluster", "10.9.9.9"));
  EXPECT_TRUE(log.has("failed to delete missing interface cluster/10.9.9.9.\n"));
  EXPECT_TRUE(c.deleteInterface("cluster", "10.1.2.3"));
  EXPECT_EQ(c.getNumNetworks(), 1);
  // Valid indices run from 0 to the number of networks less one. After the deletion index 1 is
  // just past the end and gives NULL, as the negative index below does.
  EXPECT_EQ(c.getBroadcast(1), "NULL");
  EXPECT_TRUE(log.has("config file specifies only 1 networks, not 1.\n"));
  EXPECT_EQ(c.getBroadcast(-1), "NULL");
}

TEST(KorvalConfig, BroadcastTakesTheMaskFirst) {
  struct Case {
    const char* mask;
    const char* address;
    const char* result;
    const char* message;
  };
  const Case cases[] = {
      {"255.255.255.0", "192.168.1.7", "192.168.1.255", nullptr},
      // Swapped, both texts still parse: the arithmetic holds and nothing is logged.
      {"192.168.1.7", "255.255.255.0", "255.255.255.248", nullptr},
      {"255.255.255.0", "garbage", "NULL", "config file has illegal address 'garbage'.\n"},
      {"255.255.255.0", "255.255.255.255", "NULL",
       "config file has illegal address '255.255.255.255'.\n"},
      {"bogus", "192.168.1.7", "NULL",
       "config file has illegal mask 'bogus' for address '192.168.1.7'.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mask) + " " + k.address);
    LogCapture log;
    arKorvalConfig c;
    EXPECT_EQ(c.getBroadcast(k.mask, k.address), k.result);
    if (k.message)
      EXPECT_TRUE(log.has(k.message)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

TEST(KorvalConfig, PrintShowsTheBlockAsARange) {
  arKorvalConfig c;
  c.setComputerName("node1");
  c.addInterface("internet", "1.2.3.4", "255.255.255.0");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(c.print());
  // The upper end is inclusive: 4700 + 200 - 1 = 4899.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "computer = node1\nnetwork  = internet, 1.2.3.4/255.255.255.0\n"
            "ports    = 4700-4899\n");
  c.setServerName("central");
  c.setServerIP("10.0.0.1");
  c.setServerPort(4700);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(c.printLogin());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OS user     = " + ar_getUser() + "\nambrel user = NULL\nkvhserver   = central, " +
                "10.0.0.1:4700\n");
}

// A file that is empty or starts with another record fails and leaves the port at 0. A login
// record without a port succeeds and gives -1, so the two outcomes can be told apart.
TEST(KorvalConfig, LoginFileReaderNeedsALoginRecordFirst) {
  struct Case {
    const char* text;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {"<computer>\n  <name>x</name>\n</computer>\n", false, 0},
      {"", false, 0},
      {"<login>\n  <user>ann</user>\n  <server_IP>10.0.0.1</server_IP>\n</login>\n", true, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    KorvalEnv env;
    std::filesystem::create_directories(env.login());
    std::ofstream(loginPath(env)) << k.text;
    // The stream creates the file with whatever the umask leaves. Under a loose umask it would be
    // group-writable and ignored for that, so the mode is set explicitly.
    chmod(loginPath(env).c_str(), 0600);
    arKorvalConfig c;
    EXPECT_EQ(c.fetchLogin(true), k.ok);
    EXPECT_EQ(c.getServerPort(), k.port);
  }
}

TEST(KorvalConfig, ClientLogoutWritesAnEmptyLogin) {
  KorvalEnv env;
  arKVHClient client;
  ASSERT_TRUE(client.logout());
  arKorvalConfig c;
  // The 99 is there to be overwritten: the 0 checked below must come from the file that logout()
  // wrote.
  c.setServerPort(99);
  ASSERT_TRUE(c.fetchLogin(true));
  EXPECT_EQ(c.getUserName(), "NULL");
  EXPECT_EQ(c.getServerName(), "NULL");
  EXPECT_EQ(c.getServerIP(), "NULL");
  EXPECT_EQ(c.getServerPort(), 0);

  // writeLogin() is given only the user; address and port come from the location set on the
  // client, and the second fetch replaces what the first one read.
  client.setServerLocation("10.0.0.3", 4711);
  ASSERT_TRUE(client.writeLogin("bob"));
  ASSERT_TRUE(c.fetchLogin(true));
  EXPECT_EQ(c.getUserName(), "bob");
  EXPECT_EQ(c.getServerIP(), "10.0.0.3");
  EXPECT_EQ(c.getServerPort(), 4711);
}
