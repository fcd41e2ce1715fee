// Parameters, standalone and through kvhserver: the environment fallback, valid values, typed
// readers, global parameters and paths into their XML, and the display name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "FakeKvhServer.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

// Checks how parameters are stored and read, in a standalone client that answers from its own
// store and in one connected to a server. Each shared case pairs a function that stores values
// with one that reads them and looks at the log, and a single test runs all pairs in both modes on
// a fresh ParamClient. Listings and their size limit need a real server, lost connections use a
// scripted fake one, and path errors and the comparison with XPath run standalone. The documents
// here feed the path tests; the window in the pointer document leads to the one stored as W2.
const char* displayDoc =
    "<display><window title=\"first\"><viewport mode=\"normal\"/></window>"
    "<window title=\"second\"/><screen name=\"s1\"/></display>";
const char* pointerDoc = "<display><window usenamed=\"W2\"/></display>";
const char* w2Doc = "<window title=\"w2title\"/>";

// A client on computer node1, standalone or connected to an in-process kvhserver.
struct ParamClient {
  // Declared first, so it is set up before the configuration is written and outlasts both the
  // client and the server. The client comes last and is therefore destroyed before its server.
  KorvalEnv env;
  std::unique_ptr<arKVHServer> server;
  std::unique_ptr<arKVHClient> client;
  // The configuration has to be written before _takeConfig reads it; otherwise the client would
  // not know itself as node1, and values stored for host "NULL" would not be found under that
  // name.
  explicit ParamClient(bool connected) {
    arKorvalConfig c;
    c.setComputerName("node1");
    EXPECT_TRUE(c.write());
    client = std::make_unique<arKVHClient>();
    client->_takeConfig();
    if (connected) {
      server = std::make_unique<arKVHServer>("central");
      const int port = startSomewhere(*server);
      EXPECT_GT(port, 0);
      EXPECT_TRUE(connectTo(*client, port, "params"));
    }
  }
};

// prepare runs before the log capture starts, so check sees just the messages that its own calls
// cause.
struct Case {
  const char* name;
  std::function<void(arKVHClient&)> prepare;
  std::function<void(arKVHClient&, LogCapture&)> check;
};

const std::vector<Case> sharedCases = {
    {"an unset parameter falls back to the environment",
     [](arKVHClient&) { setenv("KVH_RENDER_texture_path", "/tex", 1); },
     [](arKVHClient& c, LogCapture&) {
       // The variable's name is the group and the parameter joined by an underscore. With neither
       // a stored value nor a variable the answer is the text "NULL".
       EXPECT_EQ(c.getAttribute("NULL", "KVH_RENDER", "texture_path", ""), "/tex");
       unsetenv("KVH_RENDER_texture_path");
       EXPECT_EQ(c.getAttribute("NULL", "KVH_RENDER", "texture_path", ""), "NULL");
     }},
    {"a stored value wins over the environment, and NULL removes it",
     [](arKVHClient& c) {
       setenv("KVH_RENDER_data_path", "/env", 1);
       EXPECT_TRUE(c.setAttribute("NULL", "KVH_RENDER", "data_path", "/stored"));
     },
     [](arKVHClient& c, LogCapture&) {
       EXPECT_EQ(c.getAttribute("NULL", "KVH_RENDER", "data_path", ""), "/stored");
       // Host "NULL" means the client's own computer, so the value is found under node1 too.
       // Nothing is stored for node2, which gets the environment's value.
       EXPECT_EQ(c.getAttribute("node1", "KVH_RENDER", "data_path", ""), "/stored");
       EXPECT_EQ(c.getAttribute("node2", "KVH_RENDER", "data_path", ""), "/env");
       // Storing "NULL" removes the entry, and the variable that it had hidden shows through
       // again.
       EXPECT_TRUE(c.setAttribute("NULL", "KVH_RENDER", "data_path", "NULL"));
       EXPECT_EQ(c.getAttribute("NULL", "KVH_RENDER", "data_path", ""), "/env");
       unsetenv("KVH_RENDER_data_path");
     }},
    {"valid values", [](arKVHClient& c) { c.setAttribute("NULL", "KVH_X", "mode", "maybe"); },
     [](arKVHClient& c, LogCapture& log) {
       // "maybe" is not in the list, so the first entry is used and a warning names both. The
       // stored value stays as it was, as the next calls show.
       EXPECT_EQ(c.getAttribute("NULL", "KVH_X", "mode", "|on|off|"), "on");
       EXPECT_TRUE(
           log.has("expected KVH_X/mode to be one of |on|off|, not 'maybe'.  "
                   "Defaulting to on.\n"))
           << log.text();
       // A list must begin and end with a bar. This one has no bar in front, so it is ignored and
       // the stored value comes back unchecked.
       EXPECT_EQ(c.getAttribute("NULL", "KVH_X", "mode", "on|off|"), "maybe");
       EXPECT_TRUE(log.has("getAttribute ignoring malformed validValues 'on|off|'.\n"));
       EXPECT_EQ(c.getAttribute("NULL", "KVH_X", "mode", "|yes|maybe|"), "maybe");
       const std::string before = log.text();
       // An unset parameter also gets the first entry, but without a warning: taking the default
       // is normal there.
       EXPECT_EQ(c.getAttribute("NULL", "KVH_X", "unset", "|on|off|"), "on");
       EXPECT_EQ(log.text(), before);
     }},
    {"typed readers",
     [](arKVHClient& c) {
       c.setAttribute("NULL", "G", "bad", "12abc");
       c.setAttribute("NULL", "G", "neg", "-7");
       c.setAttribute("NULL", "G", "two", "1/2");
       c.setAttribute("NULL", "G", "four", "1/2/3/4");
       c.setAttribute("NULL", "G", "ints", "4/5/6");
     },
     [](arKVHClient& c, LogCapture& log) {
       // The whole text has to be a number: "12abc" gives 0 and a message, not 12. An unset
       // parameter gives 0 as well, but silently.
       EXPECT_EQ(c.getAttributeInt("G", "bad"), 0);
       EXPECT_TRUE(log.has("failed to convert '12abc' to an int in G/bad")) << log.text();
       const std::string before = log.text();
       EXPECT_EQ(c.getAttributeInt("G", "none"), 0);
       EXPECT_EQ(log.text(), before);
       EXPECT_EQ(c.getAttributeInt("G", "neg"), -7);
       // The nines mark slots that were not written. "1/2" fills two of the three, so the result
       // is false and the array holds 1, 2, 9.
       float f[3] = {9, 9, 9};
       EXPECT_FALSE(c.getAttributeFloats("G", "two", f, 3));
       EXPECT_TRUE(log.has("parameter G/two needed 3 floats, but got only 2 from '1/2'.\n"));
       EXPECT_EQ(f[0], 1.0f);
       EXPECT_EQ(f[1], 2.0f);
       EXPECT_EQ(f[2], 9.0f);
       // More values than asked for are no error: the first three of 1/2/3/4 are taken and the 4
       // is ignored.
       EXPECT_TRUE(c.getAttributeFloats("G", "four", f, 3));
       EXPECT_EQ(f[2], 3.0f);
       arVector3 v(7, 7, 7);
       // With nothing stored the vector keeps its contents, so a caller can put its defaults there
       // first.
       EXPECT_FALSE(c.getAttributeVector3("G", "none", v));
       EXPECT_EQ(v.v[0], 7.0f);
       int i[3] = {0, 0, 0};
       EXPECT_TRUE(c.getAttributeInts("G", "ints", i, 3));
       EXPECT_EQ(i[2], 6);
       long l[4] = {0, 0, 0, 0};
       EXPECT_FALSE(c.getAttributeLongs("G", "ints", l, 4));
       EXPECT_TRUE(log.has("parameter G/ints needed 4 longs, but got only 3 from '4/5/6'.\n"));
     }},
    {"global parameters and their paths",
     [](arKVHClient& c) {
       c.setGlobalAttribute("D", displayDoc);
       c.setGlobalAttribute("P", pointerDoc);
       c.setGlobalAttribute("W2", w2Doc);
     },
     [](arKVHClient& c, LogCapture&) {
       EXPECT_EQ(c.getGlobalAttribute("D"), displayDoc);
       // Indexes start at 0, so window[1] is the second window. A last argument of "NULL" reads;
       // other text is written to the attribute that the path names.
       EXPECT_EQ(c.getSetGlobalXML("NULL", "D/window[1]/title", "NULL"), "second");
       // A path that ends at an element gives its XML, written out anew, hence the blank before
       // "/>" that the stored text does not have. Without an index the first match is taken.
       EXPECT_EQ(c.getSetGlobalXML("NULL", "D/window", "NULL"),
                 "<window title=\"first\"><viewport mode=\"normal\" /></window>");
       // The window in P has no title of its own: its usenamed attribute leads to the document W2,
       // and the rest of the path is followed there. Asking for usenamed itself still reads the
       // pointer.
       EXPECT_EQ(c.getSetGlobalXML("NULL", "P/window/title", "NULL"), "w2title");
       EXPECT_EQ(c.getSetGlobalXML("NULL", "P/window/usenamed", "NULL"), "W2");
       // A write follows the pointer as well, so W2 changes and P stays as it was.
       EXPECT_EQ(c.getSetGlobalXML("NULL", "P/window/title", "changed"), "KVH_SUCCESS");
       EXPECT_EQ(c.getGlobalAttribute("W2"), "<window title=\"changed\" />");
       EXPECT_EQ(c.getGlobalAttribute("P"), pointerDoc);
       EXPECT_EQ(c.getSetGlobalXML("NULL", "D/window[1]/title", "renamed"), "KVH_SUCCESS");
       EXPECT_EQ(c.getSetGlobalXML("NULL", "D/window[1]/title", "NULL"), "renamed");
       // The write to window[1] must not have touched its neighbour.
       EXPECT_EQ(c.getSetGlobalXML("NULL", "D/window[0]/title", "NULL"), "first");
     }},
    {"the display name",
     [](arKVHClient& c) {
       c.setAttribute("NULL", "KVH_DISPLAY0", "name", "D");
       c.setGlobalAttribute("D", displayDoc);
     },
     [](arKVHClient& c, LogCapture& log) {
       // Two steps: the parameter KVH_DISPLAY0/name holds "D", and the global parameter of that
       // name holds the document returned. When no name is set, the answer is "NULL" and a message
       // says that the default was taken.
       EXPECT_EQ(c.getDisplayName("KVH_DISPLAY0"), displayDoc);
       EXPECT_EQ(c.getDisplayName("KVH_DISPLAY1"), "NULL");
       EXPECT_TRUE(log.has("default KVH_DISPLAY1/name.\n"));
     }},
};

}  // namespace

TEST(KorvalParameters, TheSameCasesStandaloneAndThroughTheServer) {
  for (bool connected : {false, true}) {
    for (const Case& k : sharedCases) {
      SCOPED_TRACE(std::string(connected ? "connected: " : "standalone: ") + k.name);
      // A new client, and a new server where there is one, for each case, so that no stored value
      // reaches the next.
      ParamClient s(connected);
      ASSERT_EQ(s.client->connected(), connected);
      k.prepare(*s.client);
      LogCapture log;
      k.check(*s.client, log);
    }
  }
}

TEST(KorvalParameters, StandaloneStoreOnlyAnswers) {
  ParamClient s(false);
  arKVHClient& c = *s.client;
  // Global parameters have no fallback: a variable of exactly the same name is not looked at.
  setenv("SOMEGLOBAL", "env", 1);
  EXPECT_EQ(c.getGlobalAttribute("SOMEGLOBAL"), "NULL");
  unsetenv("SOMEGLOBAL");
  // Test-and-set and listings are the server's work; a standalone client answers both with "NULL".
  EXPECT_EQ(c.testSetAttribute("NULL", "G", "p", "v"), "NULL");
  EXPECT_EQ(c.getAllAttributes("ALL"), "NULL");
  EXPECT_TRUE(c.setGlobalAttribute("N", "NULL"));
  EXPECT_EQ(c.getGlobalAttribute("N"), "NULL");
  // In the standalone store a global parameter set to "NULL" keeps its entry, with "NULL" as its
  // value.
  EXPECT_EQ(c.localParameters().count("N"), 1u);
  // A global name of the form a/b/c shares its entry with the per-computer key.
  EXPECT_TRUE(c.setGlobalAttribute("node1/G/q", "shared"));
  EXPECT_EQ(c.getAttribute("NULL", "G", "q", ""), "shared");
}

TEST(KorvalParameters, ServerListingsAndTestAndSet) {
  ParamClient s(true);
  arKVHClient& c = *s.client;
  EXPECT_EQ(c.testSetAttribute("NULL", "G", "lock", "first"), "first");
  // The answer is the value that is stored after the call. The second caller gets "first" back and
  // so learns that it came too late.
  EXPECT_EQ(c.testSetAttribute("NULL", "G", "lock", "second"), "first");
  EXPECT_TRUE(c.setAttribute("vc1", "KVH_CONF", "virtual", "true"));
  EXPECT_TRUE(c.setGlobalAttribute("doc", "<a>\n<b/>\n</a>"));
  const std::string all = c.getAllAttributes("ALL");
  // One line per parameter, sorted by key. Line ends inside a value are written as a backslash and
  // an n, or a value could pass for several entries.
  EXPECT_EQ(all,
            "kvhserver parameters:\n"
            "doc = <a>\\n<b/>\\n</a>\n"
            "node1/G/lock = first\n"
            "vc1/KVH_CONF/virtual = true\n");
  EXPECT_EQ(c.getAllAttributes("KVH_CONF/virtual"),
            "kvhserver parameters matching 'KVH_CONF/virtual':\n"
            "vc1/KVH_CONF/virtual = true\n");
  // The client said "NULL" for the host; the server holds the value under the computer's name.
  EXPECT_EQ(s.server->getParameter("node1/G/lock"), "first");
}

namespace {

// A listing asked for as getAllAttributes asks, but waited for at most 20 s.
std::string listingWithin20s(arKVHClient& c, const std::string& pattern) {
  arKorvalOSLanguage& l = c.language();
  const std::shared_ptr<arStructuredDataParser> p = c.dataParser();
  arStructuredData* r = p->getStorage(l.AR_ATTRIBUTE_GET_REQUEST);
  // Gives the request the number by which its reply is picked out below, so it has to come before
  // the send.
  const int tag = c._fillMatchField(r);
  r->dataInString(l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE, pattern);
  r->dataInString(l.AR_ATTRIBUTE_GET_REQUEST_TYPE, pattern == "ALL" ? "ALL" : "substring");
  const bool sent = c._sendData(r);
  // The record goes back to the parser whether or not it could be sent.
  p->recycle(r);
  arStructuredData* reply =
      sent ? c._getTaggedData(tag, l.AR_ATTRIBUTE_GET_RESPONSE, 20000) : nullptr;
  // Differs from the server's "NULL", so that a reply that never came is not taken for a refusal.
  if (!reply) return "(no answer)";
  // Copied out before the reply is recycled, since the record must not be used after that.
  const std::string value = reply->getDataString(l.AR_ATTRIBUTE_GET_RESPONSE_VALUE);
  p->recycle(reply);
  return value;
}

}  // namespace

// A listing whose reply would be larger than the largest record the server sends is refused at
// once with "NULL": it would never be sent, and the client would wait for it as long as it is
// connected. One just within it is answered whole, however its parameters came and changed, and
// the server goes on serving after a refusal.
TEST(KorvalParameters, AListingLargerThanTheLargestRecordIsRefused) {
  const int kLargest = 64 * 1024;
  arKVHServer server("central");
  server.setMaxRecordSize(kLargest);
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  arKVHClient c;
  ASSERT_TRUE(connectTo(c, port, "lister"));
  // Mirrors what the server should hold. Entries reach it by setParameters and by single sets, one
  // is overwritten and one removed, so the check also covers the server's view of the size after
  // changes.
  std::map<std::string, std::string> stored = {{"a/one", "x\ny"}, {"a/gone", "z"}};
  server.setParameters(stored);
  ASSERT_TRUE(c.setGlobalAttribute("a/two", "first"));
  ASSERT_TRUE(c.setGlobalAttribute("a/two", "line\nend\n"));
  ASSERT_TRUE(c.setGlobalAttribute("a/gone", "NULL"));
  stored["a/two"] = "line\nend\n";
  stored.erase("a/gone");
  // Builds the listing that the server should send. The map's order gives the sorting, and each
  // line end counts as two characters: "x" and "y" on two lines become one line of four
  // characters.
  auto expected = [&](const std::string& pattern) {
    std::string text = pattern == "ALL" ? "kvhserver parameters:\n"
                                        : "kvhserver parameters matching '" + pattern + "':\n";
    for (const auto& p : stored)
      if (pattern == "ALL" || p.first.find(pattern) != std::string::npos)
        text += p.first + " = " + ar_replaceAll(p.second, "\n", "\\n") + "\n";
    return text;
  };
  // Builds the same kind of record as the reply and asks for its size, so the limit is tested
  // against the whole record and not just its text. The match number can be any int, as its size
  // does not change.
  auto replySize = [&](const std::string& pattern) {
    arKorvalOSLanguage l;
    arStructuredData r(l.find(l.AR_ATTRIBUTE_GET_RESPONSE));
    const int tag = 1;
    r.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    r.dataInString(l.AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE, pattern);
    r.dataInString(l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, expected(pattern));
    return r.size();
  };
  struct Row {
    const char* pattern;
    bool fits;
  };
  const Row rows[] = {{"ALL", true}, {"ALL", false}, {"b/", true}, {"b/", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + (r.fits ? ", just within" : ", just past"));
    // A value with line ends, filled until the reply is just within the largest record (a few
    // bytes of padding short of it), or just past it.
    std::string& fill = stored["b/fill"];
    // Started afresh for each row. The target is 65536 - 16 = 65520 bytes: if the reply took 200
    // bytes with just the two line ends, 65320 letters would be added, and the loop then takes off
    // whatever padding put over the target.
    fill = "\n\n";
    fill += std::string(size_t(kLargest - 16 - replySize(r.pattern)), 'f');
    while (replySize(r.pattern) > kLargest - 16) fill.pop_back();
    if (!r.fits)
      while (replySize(r.pattern) <= kLargest) fill += 'f';
    ASSERT_TRUE(c.setGlobalAttribute("b/fill", fill));
    LogCapture log;
    EXPECT_EQ(listingWithin20s(c, r.pattern), r.fits ? expected(r.pattern) : "NULL");
    EXPECT_EQ(log.has("kvhserver refusing a listing of"), !r.fits) << log.text();
    // This pattern leaves out the large value, so it must be answered after a refusal too.
    EXPECT_EQ(listingWithin20s(c, "a/"), expected("a/"));
    EXPECT_GT(c.getProcessID(), 0);
  }
  // Components may send records larger than what may wait to be written to one of them: the
  // largest record sent is the smaller of the two.
  arKVHServer roomy("roomy");
  // The record limit is twice the queue's size and the value alone is as long as the queue, so a
  // listing with its heading and key fits the first but not the second. The refusal shows that the
  // smaller limit counts.
  roomy.setMaxRecordSize(2 * arKVHServer::kOutputQueueBytes);
  roomy.setParameters({{"big", std::string(arKVHServer::kOutputQueueBytes, 'b')}});
  const int roomyPort = startSomewhere(roomy);
  ASSERT_GT(roomyPort, 0);
  arKVHClient d;
  ASSERT_TRUE(connectTo(d, roomyPort, "lister"));
  LogCapture quiet;
  EXPECT_EQ(listingWithin20s(d, "ALL"), "NULL");
  EXPECT_GT(d.getProcessID(), 0);
}

TEST(KorvalParameters, ALostConnectionStillAppliesTheFallback) {
  KorvalEnv env;
  struct Row {
    // The kind of request on which the fake server closes the connection instead of answering.
    const char* templ;
    std::function<void(arKVHClient&)> call;
    const char* message;
  };
  const Row rows[] = {
      {"attribute_get_request",
       [](arKVHClient& c) {
         setenv("G_p", "fallback", 1);
         EXPECT_EQ(c.getAttribute("NULL", "G", "p", ""), "fallback");
         unsetenv("G_p");
       },
       "no ack from kvhserver.\n"},
      {"attribute_set_request",
       [](arKVHClient& c) { EXPECT_FALSE(c.setAttribute("NULL", "G", "p", "v")); },
       "ack failed while setting G/p on host NULL to 'v'.\n"},
      {"attribute_set_request",
       [](arKVHClient& c) { EXPECT_FALSE(c.setGlobalAttribute("D", "x")); },
       "ack failed while setting Dto x.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    FakeKvhServer fake;
    ASSERT_TRUE(fake.start());
    fake.script(r.templ, FakeAction::close);
    arKVHClient c;
    c.setServerLocation("127.0.0.1", fake.port());
    ASSERT_TRUE(c._connect());
    LogCapture log;
    r.call(c);
    EXPECT_TRUE(log.has(r.message)) << log.text();
    // Afterwards nothing is sent; the environment still answers.
    EXPECT_EQ(c.getAttribute("NULL", "G", "p", "|a|b|"), "a");
  }
}

TEST(KorvalParameters, PathErrors) {
  struct Row {
    const char* path;
    const char* value;
    const char* result;
    // Null where just the result is checked and no message is expected by the row.
    const char* message;
  };
  // The document has two windows, with indexes 0 and 1, so window[2] is the first index past the
  // end. In the last row the path ends at an element, and text can be written to attributes only.
  const Row rows[] = {
      {"D/window[2]", "NULL", "NULL", "no elements of type window, up to index 2.\n"},
      {"D/window/title/x", "NULL", "NULL", "attribute name 'title' not last in path list.\n"},
      {"D/window[1", "NULL", "NULL", "invalid array index in window[1.\n"},
      {"D/window[x]", "NULL", "NULL", "invalid array index x.\n"},
      {"D/window[-1]", "NULL", "NULL", "negative array index -1.\n"},
      {"D/nothing", "NULL", "NULL", "expected element or attribute, not 'nothing.\n"},
      {"Decl/a", "NULL", "NULL", "malformed XML (global parameter).\n"},
      {"Comment/a", "NULL", "NULL", "malformed XML (global parameter).\n"},
      {"Unset/a", "NULL", "NULL", "syntax error in gui config xml, line 0.\n"},
      {"Bad/window/title", "NULL", "NULL", "malformed XML in pointer 'Missing'.\n"},
      {"D/window", "written", "NULL", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    ParamClient s(false);
    arKVHClient& c = *s.client;
    c.setGlobalAttribute("D", displayDoc);
    // Here and in the next document the element itself is well formed; what stands in front of it
    // is enough for the path lookup to refuse it.
    c.setGlobalAttribute("Decl", "<?xml version=\"1.0\"?><a x=\"1\"/>");
    c.setGlobalAttribute("Comment", "<!-- c --><a x=\"1\"/>");
    c.setGlobalAttribute("Bad", "<display><window usenamed=\"Missing\"/></display>");
    LogCapture log;
    EXPECT_EQ(c.getSetGlobalXML("NULL", arSlashString(r.path), r.value), r.result);
    if (r.message) {
      EXPECT_TRUE(log.has(r.message)) << log.text();
    }
    // A path that fails, the attempted write included, must leave the document as it was.
    EXPECT_EQ(c.getGlobalAttribute("D"), displayDoc);
  }
}

TEST(KorvalParameters, AttributePathsAgreeWithXPath) {
  KorvalEnv env;
  // xmllint reads the document from a file with the same text, so both sides look at the same
  // input.
  const std::string file = env.dir().write("display.xml", displayDoc);
  struct Row {
    const char* path;
    const char* xpath;
  };
  // XPath counts from 1 and these paths from 0, so window[1] here is window[2] there. A step
  // without an index means the first match.
  const Row rows[] = {
      {"D/window/title", "string(/display/window[1]/@title)"},
      {"D/window[0]/title", "string(/display/window[1]/@title)"},
      {"D/window[1]/title", "string(/display/window[2]/@title)"},
      {"D/window/viewport/mode", "string(/display/window[1]/viewport[1]/@mode)"},
      {"D/screen/name", "string(/display/screen[1]/@name)"},
  };
  ParamClient s(false);
  s.client->setGlobalAttribute("D", displayDoc);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const std::string command = "xmllint --xpath '" + std::string(r.xpath) + "' " + file;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[256] = {0};
    const size_t n = fread(buffer, 1, sizeof(buffer) - 1, p);
    // The status is also nonzero when xmllint cannot be run, so a missing tool stops the test here
    // instead of giving an empty text to compare with.
    ASSERT_EQ(pclose(p), 0);
    std::string expected(buffer, n);
    // The tool may end its output with a line end that is not part of the attribute.
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(s.client->getSetGlobalXML("NULL", arSlashString(r.path), "NULL"), expected);
  }
}
