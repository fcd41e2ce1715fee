// Cluster parameter files: both forms into the standalone store, the same files served by
// kvhserver, and the reader's handling of every kind of item and error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

// Exercises the client's parameter file reader from end to end. A test points KVH_SCRIPT_path at a
// directory, lets a standalone client or a kvhserver child read a file found there, and then
// compares the stored values and the captured log with what is expected. The directory is either
// the fixture directory below or one that the test fills itself. The environment variable is
// shared by the whole process, so it has to be set before the file is looked up, and a test that
// sets it clears it again at its end.
const std::string dataDir = std::string(AMBREL_TEST_DATA_DIR) + "/korval";

// The configuration is written first because _takeConfig() is what brings the computer name into
// the client. No connection is made, so what the client parses goes into its own store. EXPECT is
// used since gtest's ASSERT macros cannot appear in a function that returns a value.
std::unique_ptr<arKVHClient> standaloneOn(const std::string& computer) {
  arKorvalConfig c;
  c.setComputerName(computer);
  EXPECT_TRUE(c.write());
  auto client = std::make_unique<arKVHClient>();
  client->_takeConfig();
  return client;
}

// What both file forms and both ends must agree on.
void expectClusterValues(arKVHClient& c, bool tagForm) {
  // "NULL" as the computer means the client's own one, so callers must have configured the name
  // the files assign to, node1.
  EXPECT_EQ(c.getAttribute("NULL", "KVH_RENDER", "texture_path", ""), "/tex");
  EXPECT_EQ(c.getAttribute("other", "KVH_RENDER", "data_path", ""), "/data");
  EXPECT_EQ(c.getAttribute("NULL", "KVH_DISPLAY0", "name", ""), "D");
  if (tagForm) {
    EXPECT_EQ(c.getAttribute("NULL", "KVH_INPUT", "mode", ""), "trigger");
    EXPECT_EQ(c.getGlobalAttribute("X"), "from include");
    // A value that is itself XML has to come back byte for byte, line break and indentation
    // included.
    EXPECT_EQ(c.getGlobalAttribute("D"),
              "<display><window title=\"first\"/>\n  <screen name=\"s1\"/></display>");
    // The path begins with the global's name: D selects the stored document, then its screen
    // element, then the name attribute, which gives s1.
    EXPECT_EQ(c.getSetGlobalXML("NULL", arSlashString("D/screen/name"), "NULL"), "s1");
  }
}

}  // namespace

TEST(KorvalParameterFile, BothFormsFillTheStandaloneStore) {
  for (const char* file : {"params.xml", "params.txt"}) {
    SCOPED_TRACE(file);
    // A new environment and client for each form, so the second pass cannot succeed on values left
    // by the first.
    KorvalEnv env;
    setenv("KVH_SCRIPT_path", dataDir.c_str(), 1);
    auto c = standaloneOn("node1");
    LogCapture log;
    EXPECT_TRUE(c->parseParameterFile(file, true));
    expectClusterValues(*c, std::string(file) == "params.xml");
    // Only the line-based form logs these. An incomplete line is dropped with a message and the
    // parse still returns true.
    if (std::string(file) == "params.txt") {
      EXPECT_TRUE(log.has("parsing pre-Ambrel-0.7 config file.\n"));
      EXPECT_TRUE(log.has("ignoring incomplete command: incomplete line here\n")) << log.text();
    }
    unsetenv("KVH_SCRIPT_path");
  }
}

TEST(KorvalParameterFile, KvhserverServesTheSameFiles) {
  for (const char* file : {"params.xml", "params.txt"}) {
    SCOPED_TRACE(file);
    KorvalEnv env;
    arKorvalConfig config;
    config.setComputerName("node1");
    ASSERT_TRUE(config.write());
    // Set before the child starts, and kept until the loop ends, because each attempt launches a
    // new server that must find the file.
    setenv("KVH_SCRIPT_path", dataDir.c_str(), 1);
    std::unique_ptr<Child> server;
    int port = -1;
    // A random port from 20000 to 48999 may already be taken, in which case the server exits and
    // another port is tried, up to 20 times.
    for (int attempt = 0; attempt < 20 && port < 0; ++attempt) {
      const int p = 20000 + static_cast<int>(std::random_device{}() % 29000);
      server = std::make_unique<Child>(std::vector<std::string>{
          binary("kvhserver"), "--port", std::to_string(p), "--parameters", file});
      // The wait ends either when the server has exited or when the port accepts a connection.
      // Since both give true, running() is asked again before the port is taken as good.
      const bool up = eventually([&] {
        if (!server->running()) return true;
        arSocket probe(AR_STANDARD_SOCKET);
        return probe.ar_create() >= 0 && probe.ar_connect("127.0.0.1", p) >= 0;
      });
      if (up && server->running()) port = p;
    }
    unsetenv("KVH_SCRIPT_path");
    ASSERT_GT(port, 0);
    arKVHClient c;
    c._takeConfig();
    ASSERT_TRUE(connectTo(c, port, "reader"));
    expectClusterValues(c, std::string(file) == "params.xml");
  }
}

TEST(KorvalParameterFile, ItemsAndErrorsOfTheTagForm) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // the first is read
    bool ok;
    // Part of the expected log text; nullptr leaves the log unchecked.
    const char* message;
    // Checked for failing files too: what was read before the error stays stored, as with A in the
    // file that has no closing tag.
    std::vector<std::pair<const char*, const char*>> globals;  // expected afterwards
  };
  // Some expectations worth tracing: inc.xml sets X and Y to "inc", then main.xml's later item
  // overwrites X only. The name " V  extra" is cut to its first word, V. In "NULL G p one NULL G"
  // the first four words form a whole assignment, stored as node1/G/p, and the two left over cause
  // the message. In the older form "a b c d e" stores d under a/b/c.
  const std::vector<Case> cases = {
      {"an include is read before the next item",
       {{"main.xml",
         "<kvh_config><include>inc.xml</include>"
         "<param><name>X</name><value>main</value></param></kvh_config>"},
        {"inc.xml",
         "<kvh_config><param><name>X</name><value>inc</value></param>"
         "<param><name>Y</name><value>inc</value></param></kvh_config>"}},
       true,
       nullptr,
       {{"X", "main"}, {"Y", "inc"}}},
      {"a value keeps everything up to the first /value",
       {{"main.xml",
         "<kvh_config><param><name> V  extra</name><value>\n <a b=\"1\">\n<c/></a> "
         "</value></param></kvh_config>"}},
       true,
       nullptr,
       {{"V", "\n <a b=\"1\">\n<c/></a> "}}},
      {"a comment may not hold a tag",
       {{"main.xml", "<kvh_config><comment> a <b> c </comment></kvh_config>"}},
       false,
       "parameter file expected '/comment', not 'b'.\n",
       {}},
      {"a malformed assignment does not stop the file",
       {{"main.xml",
         "<kvh_config><assign>NULL G p one NULL G</assign>"
         "<param><name>After</name><value>yes</value></param></kvh_config>"}},
       true,
       "malformed assignment string 'NULL G p one NULL G'.\n",
       {{"After", "yes"}, {"node1/G/p", "one"}}},
      {"no closing tag",
       {{"main.xml", "<kvh_config><param><name>A</name><value>1</value></param>"}},
       false,
       nullptr,
       {{"A", "1"}}},
      {"a stray character is skipped",
       {{"main.xml",
         "<kvh_config> x <param><name>A</name><value>1</value></param>"
         "</kvh_config>"}},
       true,
       ": skipping syntax error.\n",
       {{"A", "1"}}},
      {"an unknown tag",
       {{"main.xml", "<kvh_config><foo></kvh_config>"}},
       false,
       " had illegal XML tag 'foo'.\n",
       {}},
      {"an empty name",
       {{"main.xml", "<kvh_config><param><name> </name><value>1</value></param></kvh_config>"}},
       false,
       " had empty name.\n",
       {}},
      {"a value that never ends",
       {{"main.xml", "<kvh_config><param><name>A</name><value>1"}},
       false,
       " had incomplete parameter value.\n",
       {}},
      {"a missing included file",
       {{"main.xml", "<kvh_config><include>nope.xml</include></kvh_config>"}},
       false,
       "include directive 'nope.xml' failed in parameter file 'main.xml' on KVH_SCRIPT/path",
       {}},
      {"a file that includes itself",
       {{"main.xml",
         "<kvh_config><param><name>A</name><value>1</value></param>"
         "<include>main.xml</include></kvh_config>"}},
       false,
       "include directive 'main.xml' failed in parameter file 'main.xml' on KVH_SCRIPT/path",
       {{"A", "1"}}},
      {"an empty file reads as the older form",
       {{"main.xml", ""}},
       true,
       "parsing pre-Ambrel-0.7 config file.\n",
       {}},
      {"an XML declaration selects the older form",
       {{"main.xml", "<?xml version=\"1.0\"?>\n# comment\na b c\na b c d e\n"}},
       true,
       "ignoring incomplete command: a b c\n",
       {{"a/b/c", "d"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvalEnv env;
    for (const auto& f : k.files) env.dir().write(f.first, f.second);
    setenv("KVH_SCRIPT_path", env.dir().path().c_str(), 1);
    auto c = standaloneOn("node1");
    LogCapture log;
    EXPECT_EQ(c->parseParameterFile(k.files[0].first, true), k.ok);
    if (k.message) {
      EXPECT_TRUE(log.has(k.message)) << log.text();
    }
    // A key such as node1/G/p reaches a computer's own attribute through the global look-up, which
    // shows that NULL was stored as node1.
    for (const auto& g : k.globals) EXPECT_EQ(c->getGlobalAttribute(g.first), g.second) << g.first;
    unsetenv("KVH_SCRIPT_path");
  }
}

TEST(KorvalParameterFile, IncludesFollowTheSearchPathAsItChanges) {
  KorvalEnv env;
  const std::string sub = env.dir().path() + "/sub";
  // The directory must exist before sub/second.xml is written into it.
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  env.dir().write("main.xml",
                  "<kvh_config><include>first.xml</include><include>second.xml</include>"
                  "</kvh_config>");
  // Reading this include replaces the search path while main.xml is still being read. The
  // environment variable keeps its old value, so the assigned path has to win over it.
  env.dir().write("first.xml",
                  "<kvh_config><assign>NULL KVH_SCRIPT path " + sub + "</assign></kvh_config>");
  env.dir().write("second.xml",
                  "<kvh_config><param><name>Where</name><value>top</value></param></kvh_config>");
  env.dir().write("sub/second.xml",
                  "<kvh_config><param><name>Where</name><value>sub</value></param></kvh_config>");
  setenv("KVH_SCRIPT_path", env.dir().path().c_str(), 1);
  auto c = standaloneOn("node1");
  EXPECT_TRUE(c->parseParameterFile("main.xml", true));
  // "top" here would mean that the path was looked up once, before the first include took effect.
  EXPECT_EQ(c->getGlobalAttribute("Where"), "sub");
  unsetenv("KVH_SCRIPT_path");
}

TEST(KorvalParameterFile, IncludeChainsAreBounded) {
  KorvalEnv env;
  // One more than the allowed depth: f0.xml to f16.xml, each storing its own P value before it
  // includes the next.
  const int files = 17;
  for (int i = 0; i < files; ++i) {
    const std::string next =
        i + 1 < files ? "<include>f" + std::to_string(i + 1) + ".xml</include>" : "";
    env.dir().write("f" + std::to_string(i) + ".xml",
                    "<kvh_config><param><name>P" + std::to_string(i) + "</name><value>" +
                        std::to_string(i) + "</value></param>" + next + "</kvh_config>");
  }
  setenv("KVH_SCRIPT_path", env.dir().path().c_str(), 1);
  auto c = standaloneOn("node1");
  LogCapture log;
  EXPECT_FALSE(c->parseParameterFile("f0.xml", true));
  // Starting at f0, the file f16 would be the seventeenth open at once, so the include in f15 is
  // refused.
  EXPECT_TRUE(log.has("include directive 'f16.xml' failed in parameter file 'f15.xml'"))
      << log.text();
  // f15 stored its value before its include failed, while f16 was never read; an unset global
  // reads as "NULL".
  EXPECT_EQ(c->getGlobalAttribute("P15"), "15");
  EXPECT_EQ(c->getGlobalAttribute("P16"), "NULL");
  // Sixteen deep is allowed.
  LogCapture quiet;
  // Starting at f1 makes the same chain one shorter, f1 to f16. P16 was unset until now, so it
  // proves that the last file was read.
  EXPECT_TRUE(c->parseParameterFile("f1.xml", true));
  EXPECT_EQ(c->getGlobalAttribute("P16"), "16");
  unsetenv("KVH_SCRIPT_path");
}

TEST(KorvalParameterFile, AssignmentStrings) {
  KorvalEnv env;
  auto c = standaloneOn("node1");
  // Must come before the assignment below, whose text has USER_NAME replaced while it is parsed.
  ASSERT_TRUE(c->_parseContextPair("user=alice"));
  LogCapture log(AR_LOG_REMARK);
  // Both occurrences are replaced, even inside a longer word: USER_NAME_home/USER_NAME becomes
  // alice_home/alice, hence the "2x" in the log.
  EXPECT_TRUE(c->parseAssignmentString("NULL KVH_HOME dir USER_NAME_home/USER_NAME"));
  EXPECT_EQ(c->getAttribute("NULL", "KVH_HOME", "dir", ""), "alice_home/alice");
  EXPECT_TRUE(log.has("in assign block, replaced 2x 'USER_NAME' with 'alice'.\n")) << log.text();
  // A deprecated group is reported but still stored.
  EXPECT_TRUE(c->parseAssignmentString("NULL KVH_SCREEN0 x y"));
  EXPECT_TRUE(log.has("deprecated KVH_SCREEN parameters.\n"));
  EXPECT_EQ(c->getAttribute("NULL", "KVH_SCREEN0", "x", ""), "y");
  // An empty string holds no assignments and counts as success.
  EXPECT_TRUE(c->parseAssignmentString(""));
  LogCapture errors;
  // The second argument decides only whether a file that cannot be opened is logged; the result is
  // false either way.
  EXPECT_FALSE(c->parseParameterFile("missing.xml", false));
  EXPECT_EQ(errors.text(), "");
  EXPECT_FALSE(c->parseParameterFile("missing.xml", true));
  EXPECT_TRUE(errors.has("failed to open parameter file 'missing.xml'.\n"));
}
