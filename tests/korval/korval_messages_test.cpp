// Messages between components through kvhserver: delivery, partial and final responses, a
// responder that dies, the ownership trade, and process control with kill notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "FakeKvhServer.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

// Drives messages and process control between clients of a kvhserver in the test process, with
// some peers as child processes so that they can be killed or cut off. A test builds a Cluster,
// checks its port, then adds labelled clients or starts Component children, which report their ID
// before the test goes on. The sender waits on the handle that sendMessage returned, while the
// receiver answers with the ID that receiveMessage returned. Where the requests themselves matter,
// a FakeKvhServer stands in for the server and records them. One test runs the command-line
// message tool against the same kind of cluster.
struct Cluster {
  arKVHServer server{"central"};
  int port = -1;
  // Pointers keep the references that add() hands out valid when the vector grows. Declared after
  // the server, the clients are destroyed before it.
  std::vector<std::unique_ptr<arKVHClient>> clients;
  Cluster() { port = startSomewhere(server); }
  // A failed connection is recorded as a test failure, but the client is returned all the same,
  // because a function with a return value cannot use ASSERT.
  arKVHClient& add(const std::string& label) {
    clients.push_back(std::make_unique<arKVHClient>());
    EXPECT_TRUE(connectTo(*clients.back(), port, label));
    return *clients.back();
  }
};

struct Component {
  std::unique_ptr<Child> child;
  // Stays -1 when the child's first line is not the ready line, so tests assert that it is above 0
  // before they use it.
  int id = -1;
  // Starts the helper and blocks until its first line arrives. From "ready 12" the six characters
  // "ready " are cut off and 12 becomes the ID.
  Component(int port, const std::string& label, const char* mode) {
    child = std::make_unique<Child>(
        std::vector<std::string>{binary("component_helper"), std::to_string(port), label, mode},
        true);
    const std::string line = child->readLine();
    if (line.rfind("ready ", 0) == 0) id = std::stoi(line.substr(6));
  }
};

}  // namespace

TEST(KorvalMessages, ResponsesComePartialThenFinal) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("sender");
  arKVHClient& b = k.add("receiver");
  // Must come before the send: the user name set here travels with the message and is read back by
  // the receiver.
  ASSERT_TRUE(a._parseContextPair("user=ann"));
  const int handle = a.sendMessage("reload", "now", "virtual=vc1", b.getProcessID(), true);
  ASSERT_GE(handle, 0);
  std::string user, type, body, context;
  const int id = b.receiveMessage(&user, &type, &body, &context);
  EXPECT_GT(id, 0);
  EXPECT_EQ(type, "reload");
  EXPECT_EQ(body, "now");
  EXPECT_EQ(user, "ann");
  EXPECT_EQ(context, "virtual=vc1");
  EXPECT_TRUE(b.messageResponse(id, "one", true));
  EXPECT_TRUE(b.messageResponse(id, "two", true));
  EXPECT_TRUE(b.messageResponse(id, "done", false));
  struct Expect {
    int result;
    const char* body;
  };
  // A partial response gives -1 and the final one 1, in the order they were sent and all under the
  // same handle.
  for (const Expect& e : {Expect{-1, "one"}, Expect{-1, "two"}, Expect{1, "done"}}) {
    std::string text;
    int got = -2;
    EXPECT_EQ(a.getMessageResponse({handle}, text, got, 5000), e.result);
    EXPECT_EQ(got, handle);
    EXPECT_EQ(text, e.body);
  }
  // After the final response the message is closed: more responses are refused.
  EXPECT_FALSE(b.messageResponse(id, "late", false));
  // A wait that runs out is no error: the caller goes on and judges it.
  LogCapture log(AR_LOG_REMARK);
  std::string text = "untouched";
  int got = 0;
  const auto t = Clock::now();
  // A wait that runs out gives 0 and a negative handle, which tells it from both a partial (-1)
  // and a final (1) response.
  EXPECT_EQ(a.getMessageResponse({handle}, text, got, 200), 0);
  EXPECT_GE(secondsSince(t), 0.15);
  EXPECT_LT(got, 0);
  EXPECT_EQ(log.text(), "");
  // The timeout is reported at debug level alone, so the same wait that logged nothing before now
  // leaves a line.
  ar_log().setLogLevel(AR_LOG_DEBUG);
  EXPECT_EQ(a.getMessageResponse({handle}, text, got, 50), 0);
  EXPECT_TRUE(log.has("no message response within 50 ms.\n")) << log.text();
}

TEST(KorvalMessages, AResponderThatEndsSendsAFailure) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("sender");
  Component b(k.port, "receiver", "stubborn");
  ASSERT_GT(b.id, 0);
  const int handle = a.sendMessage("exec", "x", b.id, true);
  ASSERT_GE(handle, 0);
  // Gives the message time to reach the child, so that it dies with a message it has not answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  b.child->killHard();
  std::string text;
  int got = -2;
  // The result is 0, the same as for a wait that ran out, so the text is what shows that the
  // responder died.
  EXPECT_EQ(a.getMessageResponse({handle}, text, got, 10000), 0);
  EXPECT_EQ(text, "failure response (remote component died).\n");
}

TEST(KorvalMessages, SendingToNobodyFails) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("sender");
  LogCapture log;
  EXPECT_EQ(a.sendMessage("reload", "NULL", 999, false), -1);
  EXPECT_TRUE(log.has("failed to send message.\n"));

  FakeKvhServer fake;
  ASSERT_TRUE(fake.start());
  arKVHClient c;
  c.setServerLocation("127.0.0.1", fake.port());
  ASSERT_TRUE(c._connect());
  ASSERT_TRUE(c._parseContextPair("user=bob"));
  // The acknowledgement must carry the match number of the request, or the client could not pair
  // the two. Status KVH_SUCCESS makes sendMessage return a handle instead of -1.
  fake.setFiller("message", [&](const arStructuredData& request, arStructuredData& reply) {
    arKorvalOSLanguage& fl = fake.language();
    reply = arStructuredData(fl.find(fl.AR_MESSAGE_ACK));
    const int tag = request.getDataInt(fl.AR_KORVAL_MATCH);
    reply.dataIn(fl.AR_KORVAL_MATCH, &tag, AR_INT, 1);
    reply.dataInString(fl.AR_MESSAGE_ACK_STATUS, "KVH_SUCCESS");
  });
  const int handle = c.sendMessage("reload", "NULL", 12, false);
  ASSERT_GE(handle, 0);
  auto sent = fake.requests("message");
  ASSERT_EQ(sent.size(), 1u);
  arKorvalOSLanguage& l = c.language();
  // The last argument of sendMessage, false here, arrives as 0 in the response field. A context
  // that was not given arrives as "NULL".
  EXPECT_EQ(sent[0].getDataInt(l.AR_MESSAGE_RESPONSE), 0);
  EXPECT_EQ(sent[0].getDataInt(l.AR_MESSAGE_DESTINATION), 12);
  EXPECT_EQ(sent[0].getDataString(l.AR_KORVAL_CONTEXT), "NULL");
  EXPECT_EQ(sent[0].getDataString(l.AR_KORVAL_USER), "bob");
  // The handle is the match number of the request itself, which is how later responses are found.
  EXPECT_EQ(sent[0].getDataInt(l.AR_KORVAL_MATCH), handle);
}

TEST(KorvalMessages, OwnershipTrades) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("sender");
  arKVHClient& b = k.add("owner");
  arKVHClient& c = k.add("claimer");
  const int handle = a.sendMessage("launch", "prog", b.getProcessID(), true);
  std::string type, body;
  // A null pointer is passed for each part the caller does not want.
  const int id = b.receiveMessage(nullptr, &type, &body, nullptr);
  ASSERT_GT(id, 0);

  // A claim that comes before the offer waits for it.
  std::atomic<int> claimed{-1};
  // The claim blocks until an offer comes, so it needs a thread of its own while this one makes
  // the offer. The starting value -1 is neither a message ID nor the 0 of a refusal.
  std::thread claim([&] { claimed = c.requestMessageOwnership("node/7/prog"); });
  // Lets the claim reach the server first. Without the pause the offer might already be there, and
  // the waiting would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int trade = b.startMessageOwnershipTrade(id, "node/7/prog");
  ASSERT_GE(trade, 0);
  claim.join();
  EXPECT_EQ(claimed.load(), id);
  // The offering side learns here, within 2 s, that its offer was taken up.
  EXPECT_TRUE(b.finishMessageOwnershipTrade(trade, 2000));
  // Only the new owner may answer.
  EXPECT_FALSE(b.messageResponse(id, "not mine", false));
  EXPECT_TRUE(c.messageResponse(id, "started", false));
  std::string text;
  int got = -2;
  EXPECT_EQ(a.getMessageResponse({handle}, text, got, 5000), 1);
  EXPECT_EQ(text, "started");

  // A revoked offer cannot be claimed; an unclaimed key is refused after the grace period.
  const int second = a.sendMessage("launch", "again", b.getProcessID(), true);
  ASSERT_GE(second, 0);
  const int id2 = b.receiveMessage(nullptr, &type, &body, nullptr);
  ASSERT_GE(b.startMessageOwnershipTrade(id2, "key2"), 0);
  EXPECT_TRUE(b.revokeMessageOwnershipTrade("key2"));
  // The first call removed the offer, so there is nothing left to revoke.
  EXPECT_FALSE(b.revokeMessageOwnershipTrade("key2"));
  const auto t = Clock::now();
  EXPECT_EQ(c.requestMessageOwnership("key2"), 0);
  // The refusal has to be slow: the server holds the claim for an offer that might still come, as
  // it did for the first key. An answer at once would mean that a claim ahead of its offer is
  // lost.
  EXPECT_GE(secondsSince(t), 4.5);
}

TEST(KorvalProcessControl, LookUpsListsAndReloads) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("asker");
  arKVHClient& kvhd = k.add("kvhd");
  const int id = kvhd.getProcessID();
  EXPECT_EQ(a.getProcessID("NULL", "kvhd"), id);
  // "NULL" and "localhost" both stand for the asker's own computer, which has no name here, so
  // both find the label "NULL/kvhd".
  EXPECT_EQ(a.getProcessID("localhost", "kvhd"), id);
  EXPECT_EQ(a.getProcessID("NULL", "nobody"), -1);
  EXPECT_EQ(a.getProcessLabel(id), "NULL/kvhd");
  const std::string list = a.getProcessList();
  EXPECT_NE(list.find(std::to_string(id) + " NULL/kvhd "), std::string::npos) << list;
  EXPECT_TRUE(a.sendReload("NULL", "kvhd"));
  std::string type, body;
  // The reload arrives as an ordinary message of type "reload", so the receiver needs no special
  // call for it.
  EXPECT_GT(kvhd.receiveMessage(nullptr, &type, &body, nullptr), 0);
  EXPECT_EQ(type, "reload");
  LogCapture log;
  EXPECT_FALSE(a.sendReload("node9", "nobody"));
  EXPECT_TRUE(log.has("failed to reload on host 'node9'.\n"));
  // A component already gone is reported at once.
  std::list<int> gone{999};
  const int h = a.requestKillNotification(999);
  EXPECT_EQ(a.getKillNotification({h}, 2000), h);
  // An ID that is already gone must not keep killIDs waiting; the test ends just after it.
  a.killIDs(&gone);
}

TEST(KorvalProcessControl, NothingIsSentWithoutACause) {
  FakeKvhServer fake;
  ASSERT_TRUE(fake.start());
  // Answers every lookup with ID -1, so that no component is ever found.
  fake.setFiller("process_info", [&](const arStructuredData&, arStructuredData& reply) {
    const int none = -1;
    reply.dataIn(fake.language().AR_PROCESS_INFO_ID, &none, AR_INT, 1);
  });
  arKVHClient c;
  c.setServerLocation("127.0.0.1", fake.port());
  ASSERT_TRUE(c._connect());
  // Taken after connecting, so that requests the connection itself may have caused do not count.
  const int before = fake.count("process_info");
  // The label "NULL" means that there is nothing to reload: the call succeeds without even a
  // lookup.
  EXPECT_TRUE(c.sendReload("node1", "NULL"));
  EXPECT_EQ(fake.count("process_info"), before);
  // The lookup is sent but finds nobody, so no kill request may follow it.
  EXPECT_FALSE(c.killProcessID("node1", "viewer"));
  EXPECT_EQ(fake.count("kill_ID"), 0);
  std::list<int> none;
  c.killIDs(&none);
  EXPECT_EQ(fake.count("kill_notification"), 0);
  EXPECT_EQ(fake.count("message"), 0);
  auto asked = fake.requests("process_info");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().getDataString(c.language().AR_PROCESS_INFO_LABEL), "node1/viewer");
  EXPECT_EQ(c.getProcessID("localhost", "kvhd"), -1);
  EXPECT_EQ(c.getProcessID("NULL", "kvhd"), -1);
  asked = fake.requests("process_info");
  const int n = static_cast<int>(asked.size());
  // The two newest requests belong to the two lookups just made; older ones come before them in
  // the list, so it is indexed from its end. "localhost" was replaced by the computer's own name,
  // "NULL" here, before sending.
  ASSERT_GE(n, 2);
  EXPECT_EQ(asked[n - 1].getDataString(c.language().AR_PROCESS_INFO_LABEL), "NULL/kvhd");
  EXPECT_EQ(asked[n - 2].getDataString(c.language().AR_PROCESS_INFO_LABEL), "NULL/kvhd");
}

TEST(KorvalProcessControl, KillIDsEndsCooperativeComponentsPolitely) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("killer");
  Component one(k.port, "one", "cooperative"), two(k.port, "two", "cooperative");
  ASSERT_GT(one.id, 0);
  ASSERT_GT(two.id, 0);
  // The lines about killed components are remarks, so the capture is opened at that level to see
  // them.
  LogCapture log(AR_LOG_REMARK);
  std::list<int> ids{one.id, two.id};
  a.killIDs(&ids);
  EXPECT_TRUE(log.has("killed component with ID " + std::to_string(one.id) + ".\n"));
  EXPECT_TRUE(log.has("killed component with ID " + std::to_string(two.id) + ".\n"));
  EXPECT_FALSE(log.has("timed out while killing"));
  // Status 0 shows that the child ended because it was asked to. The same kind of component ends
  // with 1 when it is just cut off, as the last test shows.
  EXPECT_EQ(one.child->wait(), 0);
  EXPECT_EQ(two.child->wait(), 0);
}

TEST(KorvalProcessControl, KillIDsForcesAComponentThatIgnoresQuit) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("killer");
  Component stubborn(k.port, "stubborn", "stubborn");
  ASSERT_GT(stubborn.id, 0);
  LogCapture log(AR_LOG_REMARK);
  std::list<int> ids{stubborn.id};
  const auto t = Clock::now();
  a.killIDs(&ids);
  // The component is given time to quit by itself before it is removed by force, so the call
  // cannot return sooner.
  EXPECT_GE(secondsSince(t), 7.5);
  EXPECT_TRUE(log.has("timed out while killing components with IDs:\n"));
  EXPECT_TRUE(log.has(std::to_string(stubborn.id) + " "));
  EXPECT_TRUE(log.has("These components have been removed from kvhserver's process table.\n"));
  // Gathers what the child printed up to its "ended" line, or up to an empty line, which also
  // stops the loop if "ended" never comes. The notice of the forced disconnect must be among these
  // lines.
  std::string line, all;
  while ((line = stubborn.child->readLine()) != "ended" && !line.empty()) all += line + "\n";
  EXPECT_NE(all.find("kvhserver forcibly disconnected."), std::string::npos) << all;
  EXPECT_EQ(stubborn.child->wait(), 3);
}

// Each kind of answer and the status it gives; components that end are started anew per case.
TEST(KorvalMessageTool, PrintsResponsesAndReportsTheOutcome) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  Component responder(k.port, "viewer", "responder");
  Component silent(k.port, "silent", "stubborn");
  ASSERT_GT(responder.id, 0);
  ASSERT_GT(silent.id, 0);
  // The tool is a separate process and is told where the server is as address/port.
  const std::string server = "127.0.0.1/" + std::to_string(k.port);
  ScratchDir scratch("message_tool");
  struct Case {
    std::vector<std::string> args;
    // In the rows below, 0 is a message answered with success, 1 a failure answer or a timeout,
    // and 2 a request that was refused or could not be delivered, such as an unknown target or a
    // missing one.
    int status;
    // Compared with the beginning of the output, so a row can leave out a part that varies, such
    // as an ID, and "" accepts whatever is printed.
    std::string output;
    // A target of its own of this mode ("" the shared ones), named by "--id" + its ID.
    const char* own;
    // Its standard error is read with its output.
    bool withErrors = false;
  };
  const std::vector<Case> cases = {
      {{"--label", "viewer", "screenshot", "shot.jpg"},
       0,
       "working on screenshot\ndone shot.jpg\n",
       ""},
      {{"--id", std::to_string(responder.id), "reload"}, 0, "working on reload\ndone \n", ""},
      {{"--label", "viewer", "bad"}, 1, "ERROR: unknown message type 'bad'.\n", ""},
      {{"die"}, 1, "failure response (remote component died).\n", "responder"},
      {{"quit"}, 0, "quitting\n", "responder"},
      {{"quit"}, 0, "component ", "cooperative"},
      {{"--label", "nobody", "reload"}, 2, "", ""},
      {{"--id", "9999", "reload"}, 2, "", ""},
      {{"--label", "silent", "--timeout", "300", "reload"}, 1, "", ""},
      {{"--label", "silent", "--timeout", "300", "quit"}, 1, "", ""},
      {{"--help"},
       0,
       "Usage: ambrel-message [OPTION]... (--label LABEL | --id N) TYPE [BODY]\n",
       ""},
      {{"reload"}, 2, "", ""},
      // A user name the cluster cannot carry is refused before the server hears of it.
      {{"--user", "a b", "--label", "viewer", "reload"},
       2,
       "ambrel-message: --user: user name 'a b' holds a blank; a user name may not hold '/', "
       "';', '=', white space or control characters\n",
       "",
       true},
      {{"--user", "x/y", "--label", "viewer", "reload"},
       2,
       "ambrel-message: --user: user name 'x/y' holds '/'",
       "",
       true},
      {{"--user", "", "--label", "viewer", "reload"},
       2,
       "ambrel-message: --user: an empty user name\n",
       "",
       true},
  };
  for (const Case& c : cases) {
    // The remainder keeps rows with one argument in range: 1 % 1 is 0, so the first argument is
    // shown twice, while 1 % 4 is 1.
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()] + " " + c.own);
    std::unique_ptr<Component> own;
    std::vector<std::string> args = {binary("ambrel-message"), "--server", server, "--user", "ann"};
    // These components end during their case, so each such row starts its own. Its ID goes in
    // ahead of the row's arguments, giving for example "--id 12 die".
    if (*c.own) {
      own = std::make_unique<Component>(k.port, std::string("own-") + c.own, c.own);
      ASSERT_GT(own->id, 0);
      args.insert(args.end(), {"--id", std::to_string(own->id)});
    }
    // The row's arguments come last, so a row with its own --user gives that option a second time,
    // after "ann", and its value is the one refused.
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildOptions options;
    if (c.withErrors)
      options.logFile = scratch.path() + "/tool.out";
    else
      options.pipeStdio = true;
    Child tool(args, options);
    // The pipe is drained before the wait: a tool that filled it would block and never end.
    std::string out = c.withErrors ? "" : tool.readAll();
    EXPECT_EQ(tool.wait(), c.status) << out;
    // Read after the tool has ended, when the file is complete.
    if (c.withErrors) out = readFile(options.logFile);
    EXPECT_EQ(out.substr(0, c.output.size()), c.output) << out;
    // Ending its own connection is no lost server.
    EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
    if (own) {
      // The tool's success is not enough: the component that was told to quit or die must really
      // be gone.
      EXPECT_TRUE(eventually([&] { return !own->child->running(); }, 10));
    }
  }
}

TEST(KorvalProcessControl, TheMessageTaskEndsAfterAForcedDisconnect) {
  Cluster k;
  ASSERT_GT(k.port, 0);
  arKVHClient& a = k.add("killer");
  Component target(k.port, "target", "cooperative");
  ASSERT_GT(target.id, 0);
  // Unlike killIDs, this cuts the component off without asking it to quit first, which is why even
  // a cooperative one ends with a failure.
  ASSERT_TRUE(a.killProcessID(target.id));
  // The task does not wait on a receive that returns at once: the process ends by itself, and
  // as a failure, since nobody asked it to.
  ASSERT_TRUE(eventually([&] { return !target.child->running(); }, 10));
  EXPECT_EQ(target.child->wait(), 1);
}
