// The process context: pairs from "-kvh" words and KVHCONTEXT, the channels' networks, and the
// contexts and launch headers built for other processes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arKVHClient.h"
#include "arKorvalConfig.h"
#include "korval_env.h"

namespace {

// A client whose host configuration names the given networks (name, address pairs).
std::unique_ptr<arKVHClient> clientOn(const KorvalEnv&,
                                      const std::vector<std::pair<std::string, std::string>>& nets,
                                      const std::string& computer = "node1") {
  // The host file is written first and then taken by a new client, the way a starting process gets
  // it. The KorvalEnv parameter is not used; it makes the caller have one, so the file lands in
  // the test's folder. Every interface gets the same mask, as these tests compare only names and
  // addresses.
  arKorvalConfig c;
  c.setComputerName(computer);
  for (const auto& n : nets) c.addInterface(n.first, n.second, "255.255.255.0");
  EXPECT_TRUE(c.write());
  auto client = std::make_unique<arKVHClient>();
  client->_takeConfig();
  return client;
}

const std::vector<std::pair<std::string, std::string>> twoNets = {{"internet", "1.2.3.4"},
                                                                  {"cluster", "10.0.0.4"}};

}  // namespace

// The constructor reads neither the host file nor the login, so all values are built-in defaults,
// and asking for them logs nothing even at DEBUG.
TEST(KorvalClient, AFreshClientHasReadNothing) {
  KorvalEnv env;
  LogCapture log(AR_LOG_DEBUG);
  arKVHClient c;
  EXPECT_EQ(c.getLabel(), "Ambrel Client");
  EXPECT_FALSE(c.connected());
  EXPECT_FALSE(static_cast<bool>(c));
  EXPECT_TRUE(c.running());
  // The port is -1 only until a configuration is taken. After _takeConfig() without a login it is
  // 0, which the row "server without a port changes nothing" relies on.
  EXPECT_EQ(c.getServerPort(), -1);
  EXPECT_EQ(c.getServerIP(), "NULL");
  // The counter holds the last tag given out, so from -1 the first request gets tag 0.
  EXPECT_EQ(c.getMatchCounter(), -1);
  EXPECT_EQ(c.getReceiveBufferSize(), 15000);
  EXPECT_EQ(c.getComputerName(), "NULL");
  EXPECT_EQ(c.getUserName(), "NULL");
  EXPECT_EQ(c.getLogLevel(), AR_LOG_WARNING);
  EXPECT_EQ(c.getLaunchingMessageID(), 0);
  // NULL means that no configuration was taken. A host file without interfaces gives an empty list
  // instead, as the row "without interfaces every networks pair fails" shows.
  EXPECT_EQ(c.getNetworks("default"), "NULL");
  EXPECT_EQ(c.getMode("default"), "component");
  EXPECT_EQ(c.getMode("graphics"), "KVH_DISPLAY0");
  EXPECT_EQ(c.getProcessID(), -1);
  EXPECT_EQ(log.text(), "");
}

TEST(KorvalClient, SmallControls) {
  LogCapture log;
  arKVHClient c;
  // An unknown channel is answered with the mode of the default channel, and only the log tells
  // the two apart.
  EXPECT_EQ(c.getMode("sound"), "component");
  EXPECT_TRUE(log.has("unknown channel for getMode().\n"));
  // The result is 1 either way; the argument only chooses the message, for a standalone run or for
  // a failed start.
  EXPECT_EQ(c.failStandalone(true), 1);
  EXPECT_TRUE(
      log.has("standalone unsupported. Name the server with -kvh server=IP/PORT -kvh "
              "user=NAME or in the login file ~/.kvh.\n"));
  EXPECT_EQ(c.failStandalone(false), 1);
  EXPECT_TRUE(log.has("failed to init arKVHClient.\n"));
  c.setServerLocation("10.0.0.9", 4777);
  EXPECT_EQ(c.getServerIP(), "10.0.0.9");
  EXPECT_EQ(c.getServerPort(), 4777);
}

TEST(KorvalClient, ContextPairsApplyToTheirFields) {
  typedef std::function<void(arKVHClient&)> Check;
  struct Case {
    const char* name;
    bool networks;  // the host names internet/cluster; otherwise no interface at all
    std::vector<const char*> pairs;
    std::vector<bool> results;
    const char* message;  // expected in the log; empty: the log stays silent
    Check check;
  };
  // Each row gets a fresh environment and client, and its pairs are applied in order to that one
  // client, so a later pair meets what the earlier ones changed. The results stand in the same
  // order as the pairs. A row without a check is judged by its results and the log alone.
  const std::vector<Case> cases = {
      {"NULL is accepted with any key",
       true,
       {"user=NULL", "colour=NULL"},
       {true, true},
       "",
       [](arKVHClient& c) { EXPECT_EQ(c.getUserName(), "NULL"); }},
      {"no equals sign", true, {"user"}, {false}, "no '=' in context pair 'user'.\n", nullptr},
      {"nothing after equals",
       true,
       {"user="},
       {false},
       "nothing after '=' in context pair 'user='.\n",
       nullptr},
      {"virtual and parameter file",
       true,
       {"virtual=vc1", "parameter_file=my.txt"},
       {true, true},
       "",
       [](arKVHClient& c) {
         EXPECT_EQ(c.getVirtualComputer(), "vc1");
         EXPECT_EQ(c.getParameterFileName(), "my.txt");
       }},
      {"the value may hold = and /",
       true,
       {"user=a=b/c"},
       {true},
       "",
       [](arKVHClient& c) { EXPECT_EQ(c.getUserName(), "a=b/c"); }},
      {"modes",
       true,
       {"mode/default=trigger", "mode/graphics=SCREEN1"},
       {true, true},
       "",
       [](arKVHClient& c) {
         EXPECT_EQ(c.getMode("default"), "trigger");
         EXPECT_EQ(c.getMode("graphics"), "SCREEN1");
       }},
      {"mode of a channel without modes",
       true,
       {"mode/sound=x"},
       {false},
       "parseContextPair() got invalid mode channel.\n",
       nullptr},
      {"mode without a channel",
       true,
       {"mode=x"},
       {false},
       "no channel in parseContextPair()'s mode data.\n",
       nullptr},
      {"networks without a channel",
       true,
       {"networks=cluster"},
       {false},
       "no channel in parseContextPair()'s networks data.\n",
       nullptr},
      {"networks of an unknown channel",
       true,
       {"networks/audio=cluster"},
       {false},
       "_checkAndSetNetworks() got unknown channel 'audio'.\n",
       nullptr},
      {"graphics networks pick their addresses",
       true,
       {"networks/graphics=cluster"},
       {true},
       "",
       [](arKVHClient& c) {
         // Only the graphics channel is narrowed, and its address follows the name: "cluster"
         // picks 10.0.0.4. The other channels keep both networks.
         EXPECT_EQ(c.getNetworks("graphics"), "cluster");
         EXPECT_EQ(c.getAddresses("graphics"), "10.0.0.4");
         EXPECT_EQ(c.getNetworks("sound"), "internet/cluster");
         EXPECT_EQ(c.getAddresses("input"), "1.2.3.4/10.0.0.4");
       }},
      {"narrowing the default channel narrows later checks",
       true,
       {"networks/default=cluster", "networks/input=internet"},
       {true, false},
       "kvh.conf has no virtual computer's network 'internet'.\n"
       "\t(kvh.conf defines these networks: cluster )\n",
       [](arKVHClient& c) {
         // Narrowing the default channel reaches the other channels too: input now has only
         // "cluster", although its own pair was refused. That pair failed because names are
         // checked against the narrowed default list, no longer against the host file's two
         // networks.
         EXPECT_EQ(c.getNetworks("default"), "cluster");
         EXPECT_EQ(c.getAddresses("default"), "10.0.0.4");
         EXPECT_EQ(c.getNetworks("input"), "cluster");
       }},
      {"without interfaces every networks pair fails",
       false,
       {"networks/graphics=cluster"},
       {false},
       "kvh.conf has no virtual computer's network 'cluster'.\n"
       "\t(kvh.conf defines these networks: )\n",
       [](arKVHClient& c) {
         // The default list is empty here rather than NULL, and the context still carries its
         // networks/default entry with nothing after the equals sign.
         EXPECT_EQ(c.getNetworks("default"), "");
         EXPECT_EQ(c.createContext(),
                   "mode/default=component;mode/graphics=KVH_DISPLAY0;networks/default=;"
                   "log=WARNING");
       }},
      {"server",
       true,
       {"server=10.0.0.6/4700"},
       {true},
       "",
       [](arKVHClient& c) {
         EXPECT_EQ(c.getServerIP(), "10.0.0.6");
         EXPECT_EQ(c.getServerPort(), 4700);
       }},
      {"server without a port changes nothing",
       true,
       {"server=10.0.0.6"},
       {false},
       "no ipaddress/port after 'server'.\n",
       [](arKVHClient& c) {
         // Neither half is taken when the port is missing: the address stays NULL and the port
         // stays at the 0 it has after _takeConfig().
         EXPECT_EQ(c.getServerIP(), "NULL");
         EXPECT_EQ(c.getServerPort(), 0);
       }},
      {"server port takes the leading digits",
       true,
       {"server=10.0.0.6/47x"},
       {true},
       "",
       [](arKVHClient& c) { EXPECT_EQ(c.getServerPort(), 47); }},
      {"a bad log level",
       true,
       {"log=loud"},
       {false},
       "bad log level 'loud', expected one of: SILENT, CRITICAL, ERROR, WARNING, REMARK, DEBUG.\n",
       [](arKVHClient& c) { EXPECT_EQ(c.getLogLevel(), AR_LOG_WARNING); }},
      {"log level",
       true,
       {"log=DEBUG"},
       {true},
       "",
       [](arKVHClient& c) {
         // One pair sets two levels, the client's own and that of the process's log.
         // createContext() passes it on as the last entry; "log=DEBUG" is 9 characters long, hence
         // the 9 cut off the end.
         EXPECT_EQ(c.getLogLevel(), AR_LOG_DEBUG);
         EXPECT_EQ(ar_log().logLevel(), "DEBUG");
         const std::string context = c.createContext();
         EXPECT_EQ(context.substr(context.size() - 9), "log=DEBUG");
       }},
      {"unknown type",
       true,
       {"colour=red"},
       {false},
       "bad type in context pair 'colour', expected one of: virtual, mode, networks, "
       "parameter_file, server, user, log.\n",
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvalEnv env;
    // decltype yields an empty list of the same type as twoNets, so both arms of the choice agree.
    auto client = clientOn(env, k.networks ? twoNets : decltype(twoNets){});
    // The capture starts after the client is set up, so the rows that demand a silent log are
    // judged by their pairs alone.
    LogCapture log;
    for (size_t i = 0; i < k.pairs.size(); ++i) {
      EXPECT_EQ(client->_parseContextPair(k.pairs[i]), k.results[i]) << k.pairs[i];
    }
    if (*k.message) {
      // Each line of the expected text, since every log line carries its own prefix.
      std::string expected = k.message;
      // Each piece runs up to and including its newline, so a message in the table must end with
      // one. Without it find() returns npos, end + 1 wraps round to 0 and the loop starts over for
      // ever.
      for (size_t at = 0; at < expected.size();) {
        const size_t end = expected.find('\n', at);
        EXPECT_TRUE(log.has(expected.substr(at, end + 1 - at))) << log.text();
        at = end + 1;
      }
    } else {
      EXPECT_EQ(log.text(), "");
    }
    if (k.check) k.check(*client);
  }
}

TEST(KorvalClient, KvhWordsLeaveTheProgramsOwnArguments) {
  struct Case {
    const char* name;
    bool special;
    std::vector<std::string> in;
    std::vector<std::string> out;
    bool ok;
    const char* message;
    const char* user;
    const char* virtualComputer;
  };
  // With special pairs on, each -kvh and the word after it leave the argument list even if the
  // pair is refused. The result is then false, but the pairs after it are still applied. Only the
  // exact word counts, so -kvhtype stays. With special pairs off, pairs other than user and server
  // are left in place for the program, flag included.
  const std::vector<Case> cases = {
      {"pairs are applied and removed",
       true,
       {"prog", "-kvh", "user=ann", "-kvh", "log=REMARK", "data.txt"},
       {"prog", "data.txt"},
       true,
       "",
       "ann",
       "NULL"},
      {"other options stay",
       true,
       {"prog", "-kvhtype", "x", "-kvh", "virtual=vc1"},
       {"prog", "-kvhtype", "x"},
       true,
       "",
       "NULL",
       "vc1"},
      {"without special pairs only user and server go",
       false,
       {"prog", "-kvh", "virtual=vc1", "-kvh", "user=ann"},
       {"prog", "-kvh", "virtual=vc1"},
       true,
       "",
       "ann",
       "NULL"},
      {"a final -kvh goes too",
       true,
       {"prog", "-kvh", "user=ann", "-kvh"},
       {"prog"},
       false,
       "nothing after -kvh flag.\n",
       "ann",
       "NULL"},
      {"a bad pair goes and the pairs after it still apply",
       true,
       {"prog", "-kvh", "virtual=vc1", "-kvh", "bad", "-kvh", "user=ann"},
       {"prog"},
       false,
       "no '=' in context pair 'bad'.\n",
       "ann",
       "vc1"},
      {"a pair that fails to apply goes",
       true,
       {"prog", "-kvh", "mode=x", "tail"},
       {"prog", "tail"},
       false,
       "no channel in parseContextPair()'s mode data.\n",
       "NULL",
       "NULL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvalEnv env;
    LogCapture log;
    arKVHClient c;
    c.parseSpecialKorvalArgs(k.special);
    std::vector<char*> argv;
    // The parser works on plain char pointers, so the words are copied and argv points into the
    // copies. The vector must not grow or go away while argv is in use.
    std::vector<std::string> storage = k.in;
    for (auto& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // The closing null pointer is not counted. In the first row argc goes in as 6 and comes back
    // as 2, for "prog" and "data.txt".
    int argc = static_cast<int>(k.in.size());
    EXPECT_EQ(c._parseKorvalArgs(argc, argv.data()), k.ok);
    std::vector<std::string> out(argv.begin(), argv.begin() + argc);
    EXPECT_EQ(out, k.out);
    // The list must still end in a null pointer after it has been shortened, as a program may
    // expect of its argv.
    EXPECT_EQ(argv[argc], nullptr);
    if (*k.message) {
      EXPECT_TRUE(log.has(k.message)) << log.text();
    }
    EXPECT_EQ(c.getUserName(), k.user);
    EXPECT_EQ(c.getVirtualComputer(), k.virtualComputer);
    // A log pair changes the level of the whole process, so it is set back before the next row.
    ar_log().setLogLevel(AR_LOG_WARNING);
  }
}

// Unlike the command line, the variable is read only up to the first bad pair: after "colour=red"
// the virtual computer in the last row stays NULL, while the user named before it remains set.
// Empty pieces between semicolons are passed over, and a single leftover character is no error.
TEST(KorvalClient, KvhContextEnvironmentVariable) {
  struct Case {
    const char* context;
    bool ok;
    const char* user;
    const char* virtualComputer;
  };
  const Case cases[] = {
      {"", true, "NULL", "NULL"},
      {"u", true, "NULL", "NULL"},
      {"user=ann;virtual=vc2", true, "ann", "vc2"},
      {"user=ann;;", true, "ann", "NULL"},
      // The tail after the last ";" is looked at only when it holds two characters or more.
      {"user=ann;x", true, "ann", "NULL"},
      {"user=ann;colour=red;virtual=vc2", false, "ann", "NULL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.context);
    KorvalEnv env;
    // The variable has to be set before _parseContext(), which is what reads it; the constructor
    // of the client alone takes nothing from it.
    setenv("KVHCONTEXT", k.context, 1);
    LogCapture log;
    arKVHClient c;
    EXPECT_EQ(c._parseContext(), k.ok);
    EXPECT_EQ(c.getUserName(), k.user);
    EXPECT_EQ(c.getVirtualComputer(), k.virtualComputer);
  }
}

TEST(KorvalClient, ContextsAndTheLaunchHeader) {
  KorvalEnv env;
  auto c = clientOn(env, {{"internet", "1.2.3.4"}});
  ASSERT_TRUE(c->_parseContextPair("user=ann"));
  std::vector<std::string> words = {"viewer"};
  // The user set above does not appear in the context. The launch header below carries it on a
  // line of its own, and there each pair of the context becomes one indented line.
  EXPECT_EQ(c->createContext(),
            "mode/default=component;mode/graphics=KVH_DISPLAY0;networks/default=internet;"
            "log=WARNING");
  EXPECT_EQ(c->_generateLaunchInfoHeader(),
            "  |exe=Ambrel Client\n"
            "  |user=ann\n"
            "  |computer=node1\n"
            "  |context=\n"
            "  |  mode/default=component\n"
            "  |  mode/graphics=KVH_DISPLAY0\n"
            "  |  networks/default=internet\n"
            "  |  log=WARNING\n");
  // Here user and context come from the arguments, so "bob" replaces "ann" and the given pairs are
  // split at the semicolon. The computer is still the client's, and there is no exe line.
  EXPECT_EQ(c->launchinfo("bob", "a=1;b=2"),
            "  |user=bob\n  |computer=node1\n  |context=\n  |  a=1\n  |  b=2\n");

  // In this form each NULL argument leaves its pair out. The log level is left out as well while
  // it is WARNING, so nothing remains; the form without arguments above writes it even then.
  EXPECT_EQ(c->createContext("NULL", "NULL", "NULL", "NULL", arSlashString("NULL")), "");
  EXPECT_EQ(c->createContext("vc1", "graphics", "SCREEN2", "graphics", arSlashString("a/b")),
            "virtual=vc1;mode/graphics=SCREEN2;networks/graphics=a/b");
  ASSERT_TRUE(c->_parseContextPair("log=REMARK"));
  // With the level raised to REMARK a log pair is added, and the NULL network list drops the
  // networks entry although a channel is named for it.
  EXPECT_EQ(c->createContext("vc1", "default", "component", "sound", arSlashString("NULL")),
            "virtual=vc1;mode/default=component;log=REMARK");
  // The log's level drifted from the client's: the context resynchronises it.
  ar_log().setLogLevel(AR_LOG_ERROR);
  // The warning is expected on standard error with just this text, so that stream is captured
  // instead of using LogCapture. The client's REMARK wins over the log's ERROR, both in the
  // context and in the log itself.
  testing::internal::CaptureStderr();
  EXPECT_EQ(c->createContext("NULL", "NULL", "NULL", "NULL", arSlashString("NULL")), "log=REMARK");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arKVHClient warning: resynchronizing loglevel.\n");
  EXPECT_EQ(ar_log().logLevel(), "REMARK");
  // The log belongs to the whole process, so the level is put back for the tests that run after
  // this one.
  ar_log().setLogLevel(AR_LOG_WARNING);
}

// Asking about an unknown channel only warns and gives the default lists. Setting one through a
// networks pair is stricter: "networks/audio=cluster" is refused in the table above.
TEST(KorvalClient, UnknownChannelsFallBackToTheDefaultLists) {
  KorvalEnv env;
  auto c = clientOn(env, twoNets);
  LogCapture log;
  EXPECT_EQ(c->getNetworks("audio"), "internet/cluster");
  EXPECT_EQ(c->getAddresses("audio"), "1.2.3.4/10.0.0.4");
  EXPECT_TRUE(log.has("unknown channel for getNetworks().\n"));
  EXPECT_TRUE(log.has("unknown channel for getAddresses().\n"));
}
