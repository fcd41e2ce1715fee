// The sound server: the dump a joining renderer gets, alter's references, renderers joining a
// master through the cluster (in this process and as a process of their own), and a
// standalone process's local client fed in-process.
#include "arSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../korval/korval_cluster.h"
#include "../korval/korval_support.h"
#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arSocket.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSpeakerObject.h"
#include "audio_fake.h"
#include "sound_tree_text.h"

namespace {

// The bundle of a database, read through a member pointer (the fields are protected).
struct BundleOf : arSoundDatabase {
  // Naming the fields through BundleOf makes the access legal, while the resulting pointers still
  // have type member-of-arSoundDatabase. They therefore apply to a plain database, and db need not
  // be a BundleOf. Path "KVH_DATA" and name "sounds" give "KVH_DATA/sounds"; a database whose
  // bundle is unset gives "NULL/NULL".
  static std::string of(arSoundDatabase& db) {
    return db.*(&BundleOf::_bundlePathName) + "/" + db.*(&BundleOf::_bundleName);
  }
};

arMatrix4 moved(float x) {
  // The three axes get different values, so a swapped or dropped one shows in a comparison:
  // moved(2) is the translation (2, 4, -2).
  return ar_translationMatrix(x, 2 * x, -x);
}

// root -> A (A1), B.
void buildTree(arSoundServer& server) {
  // The ds calls act on the current database, and this choice outlasts the helper: tests go on
  // calling dsTransform without setting it again. A failed ASSERT here returns from the helper
  // alone, not from the calling test.
  dsSetSoundDatabase(&server);
  ASSERT_GT(dsTransform("A", "root", moved(1)), 0);
  ASSERT_GT(dsTransform("A1", "A", moved(2)), 0);
  ASSERT_GT(dsTransform("B", "root", moved(3)), 0);
}

// A connected loopback pair: what the server sends on `sender` arrives on `receiver`.
struct Pair {
  arSocket listener{AR_LISTENING_SOCKET};
  arSocket sender{AR_STANDARD_SOCKET};
  arSocket receiver{AR_STANDARD_SOCKET};
  bool ok = false;
  // ar_accept runs on a thread of its own while this one connects. An early return or a failed
  // connect leaves ok false, so a test must check ok before it uses the sockets.
  Pair() {
    const int port = listenSomewhere(listener);
    if (port < 0 || receiver.ar_create() < 0) return;
    std::thread acceptor([&] { listener.ar_accept(&sender); });
    const int c = receiver.ar_connect("127.0.0.1", port);
    // With no connection coming, the accept has nothing to wait for; closing the listener is meant
    // to end it, because the join below would otherwise wait on it.
    if (c != 0) listener.ar_close();
    acceptor.join();
    ok = c == 0 && sender.isOpen();
  }
  // One batch as the records it holds.
  std::vector<std::string> batch(arTemplateDictionary* d) {
    // The first 8 bytes are enough to learn the size of the whole batch. Each failure returns a
    // word that no expected list contains, so a failed comparison also shows where the reading
    // stopped.
    char header[8];
    if (!receiver.ar_safeRead(header, 8)) return {"nothing"};
    const int size = ar_rawDataGetSize(header);
    // The size counts the header too. Below 8 the remaining length would be negative, and above 1
    // MiB the batch is refused before a buffer is allocated for it.
    if (size < 8 || size > (1 << 20)) return {"bad"};
    std::vector<char> buffer(static_cast<size_t>(size));
    memcpy(buffer.data(), header, 8);
    // A batch of exactly 8 bytes is all header, so the second read is skipped.
    if (size > 8 && !receiver.ar_safeRead(buffer.data() + 8, size - 8)) return {"short"};
    return batchRecords(buffer.data(), d);
  }
};

arTemplateDictionary* dictionary(arSoundDatabase& db) {
  return db.getLanguage()->getDictionary();
}

TEST(SoundServerTest, TheDumpHoldsTheBundleAndEveryNodeBelowTheRootPreOrder) {
  UseBackEnd none(ar_audioNoneBackEnd());
  // Each node gives a "make node" record followed by its own transform. A1 comes before B because
  // a child follows its parent before the next sibling.
  const std::vector<std::string> tree = {"make node:A", "transform",   "make node:A1",
                                         "transform",   "make node:B", "transform"};
  struct Case {
    const char* what;
    const char* bundlePath;
    const char* bundle;
    bool withTree;
    std::vector<std::string> want;
  };
  // The bundle record is expected just when both the path name and the subdirectory differ from
  // "NULL"; either one alone adds nothing to the dump.
  const Case cases[] = {
      {"empty tree", "NULL", "NULL", false, {}},
      {"empty tree, bundle",
       "KVH_DATA",
       "sounds",
       false,
       {"sound_admin:remote_path:KVH_DATA/sounds"}},
      {"only the bundle's path name", "KVH_DATA", "NULL", false, {}},
      {"only the bundle's subdirectory", "NULL", "sounds", false, {}},
      {"tree", "NULL", "NULL", true, tree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arSoundServer server;
    server.setDataBundlePath(c.bundlePath, c.bundle);
    if (c.withTree) buildTree(server);
    Pair pair;
    ASSERT_TRUE(pair.ok);
    std::list<arSocket*> sockets{&pair.sender};
    // The callback is called directly with a list of sockets, so neither init nor start is needed
    // here.
    EXPECT_TRUE(server._connectionCallback(&sockets));
    // An empty tree must still send a batch: an empty list means that one arrived with no records,
    // while a missing one would read as "nothing".
    EXPECT_EQ(pair.batch(dictionary(server)), c.want);
    // A second renderer later gets the same dump: the collecting side was emptied.
    EXPECT_TRUE(server._connectionCallback(&sockets));
    EXPECT_EQ(pair.batch(dictionary(server)), c.want);
  }
}

TEST(SoundServerTest, AFailedSendToOneRendererStillSendsTheDumpToTheNext) {
  UseBackEnd none(ar_audioNoneBackEnd());
  arSoundServer server;
  buildTree(server);
  Pair first, second;
  ASSERT_TRUE(first.ok && second.ok);
  // Closing our own end makes the send to the first socket fail. It stands first in the list, so a
  // loop that stopped at the failure would never reach the second.
  first.sender.ar_close();
  std::list<arSocket*> sockets{&first.sender, &second.sender};
  LogCapture log;
  EXPECT_FALSE(server._connectionCallback(&sockets));
  EXPECT_TRUE(log.has("arSoundServer: connection send failed.\n"));
  // Three nodes with two records each make the 6.
  EXPECT_EQ(second.batch(dictionary(server)).size(), 6u);
}

TEST(SoundServerTest, AlterAddsAReferenceOnlyWhenAsked) {
  UseBackEnd none(ar_audioNoneBackEnd());
  arSoundServer server;
  EXPECT_TRUE(server.isServer());
  dsSetSoundDatabase(&server);
  const int ID = dsTransform("A", "root", moved(1));
  arDatabaseNode* node = server.getNode(ID);
  ASSERT_TRUE(node);
  // The counts below are compared with this value, so the test doesn't depend on how many
  // references the tree itself holds.
  const int refs = node->getRef();
  // This is the server's own transform record, filled by hand and passed to alter three times.
  arStructuredData* r = server._transformData;
  arMatrix4 m = moved(5);
  r->dataIn("ID", &ID, AR_INT, 1);
  r->dataIn("matrix", m.v, AR_FLOAT, 16);
  EXPECT_EQ(server.alter(r, false), node);
  EXPECT_EQ(node->getRef(), refs);
  EXPECT_EQ(server.alter(r, true), node);
  EXPECT_EQ(node->getRef(), refs + 1);
  // Gives back the reference that alter(r, true) added, which brings the count to refs again.
  node->unref();
  // A record naming no node: NULL, no reference anywhere.
  const int missing = 999;
  r->dataIn("ID", &missing, AR_INT, 1);
  LogCapture quiet;
  EXPECT_EQ(server.alter(r, true), nullptr);
}

// A renderer in this process: a sound client on the "KVH_SOUND" service, its frames on a
// thread of their own. The frame thread snapshots the tree and bundle after each frame, and
// records what each batch held.
class Renderer {
 public:
  Renderer() {
    client._cliSync.setServiceName("KVH_SOUND");
    client._cliSync.setNetworks("internet");
    client._cliSync.setConsumptionCallback(&Renderer::consumption);
    // The entry must exist before start(), since consumption() looks its Renderer up by the
    // client's address.
    std::lock_guard<std::mutex> g(registryLock());
    registry()[&client] = this;
  }
  ~Renderer() {
    // The frame thread has to be finished before the entry goes: a callback arriving later would
    // find a null Renderer and write through it.
    stop();
    std::lock_guard<std::mutex> g(registryLock());
    registry().erase(&client);
  }
  bool start(arKVHClient& kvh) {
    // On failure no thread is started; stop() copes with that through its joinable() test.
    if (!client._cliSync.init(kvh) || !client._cliSync.start()) return false;
    frames = std::thread([this] {
      while (run) {
        client._cliSync.consume();
        // The tree is read on the thread that consumes, and just the finished strings are copied
        // under the lock. The test's thread can thus compare snapshots without touching a database
        // that is being changed.
        const std::string text = soundTreeText(client._soundDatabase);
        const std::string bundle = BundleOf::of(client._soundDatabase);
        {
          std::lock_guard<std::mutex> g(lock);
          tree = text;
          bundleSeen = bundle;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return true;
  }
  void stop() {
    run = false;
    // Comes before the join because the frame thread may be inside consume() at this moment.
    // Clearing run alone is noticed between frames. The connection itself is stopped after the
    // thread has ended.
    client._cliSync.skipConsumption();
    if (frames.joinable()) frames.join();
    client._cliSync.stop();
  }
  std::string treeText() {
    std::lock_guard<std::mutex> g(lock);
    return tree;
  }
  std::string bundle() {
    std::lock_guard<std::mutex> g(lock);
    return bundleSeen;
  }
  std::vector<std::vector<std::string>> batchesSeen() {
    std::lock_guard<std::mutex> g(lock);
    return batches;
  }

  // Its address is the key in the registry and the owner that the callback receives.
  arSoundClient client;

 private:
  static std::mutex& registryLock() {
    static std::mutex m;
    return m;
  }
  static std::map<void*, Renderer*>& registry() {
    static std::map<void*, Renderer*> r;
    return r;
  }
  // A plain function pointer carries no Renderer, so the owner, which is the client, is looked up
  // in the registry. The batch is decoded first and then passed to the normal callback, which
  // takes the same buffer.
  static bool consumption(void* owner, char* buffer) {
    Renderer* self;
    {
      std::lock_guard<std::mutex> g(registryLock());
      // operator[] would insert a null entry for an unknown client, hence the registration in the
      // constructor.
      self = registry()[owner];
    }
    auto records = batchRecords(buffer, dictionary(self->client._soundDatabase));
    {
      // Held for the push alone and released before the normal callback runs, so the accessors
      // don't wait while a batch is applied.
      std::lock_guard<std::mutex> g(self->lock);
      self->batches.push_back(records);
    }
    return ar_soundClientConsumptionCallback(owner, buffer);
  }

  // Guards tree, bundleSeen and batches, which the frame thread writes and the test reads; run is
  // atomic and needs no lock.
  std::mutex lock;
  std::string tree;
  std::string bundleSeen;
  std::vector<std::vector<std::string>> batches;
  std::atomic<bool> run{true};
  std::thread frames;
};

TEST(SoundServerTest, ARendererGetsTheWholeTreeThenEveryChangeAndIsEmptiedWhenTheServerGoes) {
  UseBackEnd none(ar_audioNoneBackEnd());
  LocalCluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto master = cluster.client("master");
  auto renderKvh = cluster.client("renderer");
  // Held by pointer so that the test can destroy the server while the renderer and the cluster
  // live on.
  auto owned = std::make_unique<arSoundServer>();
  arSoundServer& server = *owned;
  server.setDataBundlePath("KVH_DATA", "sounds");
  // Built before the server starts, so the renderer can learn of these nodes through the dump
  // alone.
  buildTree(server);
  ASSERT_TRUE(server.init(*master));
  ASSERT_TRUE(server.start());

  Renderer renderer;
  EXPECT_EQ(renderer.client.getLabel(), "arSoundClient");
  ASSERT_TRUE(renderer.start(*renderKvh));
  ASSERT_TRUE(eventually([&] { return renderer.treeText() == soundTreeText(server); }));
  EXPECT_EQ(renderer.bundle(), "KVH_DATA/sounds");
  // Batch 0 must be the dump by itself: the bundle record first, then the three nodes in
  // pre-order.
  const auto first = renderer.batchesSeen().at(0);
  EXPECT_EQ(first, (std::vector<std::string>{"sound_admin:remote_path:KVH_DATA/sounds",
                                             "make node:A", "transform", "make node:A1",
                                             "transform", "make node:B", "transform"}));

  // The frames' changes, while the renderer runs.
  const int A = server.getNodeID("A");
  // Each pass overwrites the last, so what must arrive in the end is A at (299, 598, -299) and the
  // player's matrix at moved(29.9). Halfway through, a new speech node joins the running tree.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(dsTransform(A, moved(float(i))));
    ASSERT_TRUE(dsPlayer(moved(float(i) / 10), arVector3(0, 0, 0), 1.0f));
    if (i == 150) {
      ASSERT_GT(dsSpeak("voice", "B", "hello"), 0);
    }
    // The 30 short pauses let the changes spread over several batches instead of piling up in one.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(eventually([&] { return renderer.treeText() == soundTreeText(server); }))
      << renderer.treeText() << "\nversus\n"
      << soundTreeText(server);
  // Nothing of the dump came again in a later batch.
  const auto batches = renderer.batchesSeen();
  // Starts at 1 because batch 0 is the dump, where "make node:A" belongs.
  for (size_t i = 1; i < batches.size(); ++i)
    for (const std::string& r : batches[i]) EXPECT_NE(r, "make node:A") << "batch " << i;

  // The master goes away: its connections close.
  server.stop();
  owned.reset();
  ASSERT_TRUE(eventually([&] { return renderer.treeText().empty(); }));
  // Needs no waiting of its own: tree and bundle are stored under one lock in the same frame, so
  // the frame that showed the empty tree already carried this value.
  EXPECT_EQ(renderer.bundle(), "NULL/NULL");
}

TEST(SoundServerTest, ARendererProcessJoiningLateGetsTheSameTree) {
  UseBackEnd none(ar_audioNoneBackEnd());
  LocalCluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto master = cluster.client("master");
  arSoundServer server;
  buildTree(server);
  ASSERT_TRUE(server.init(*master));
  ASSERT_TRUE(server.start());
  Child early({binary("sound_renderer_helper"), "--port", std::to_string(cluster.port)}, true);
  // The changes begin after the first process has reported that it is consuming.
  EXPECT_EQ(early.readLine(), "consuming");
  std::unique_ptr<Child> late;
  const int A = server.getNodeID("A");
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(dsTransform(A, moved(float(i))));
    ASSERT_TRUE(dsPlayer(moved(float(i) / 100), arVector3(0, 0.1f, 0), 1.0f));
    // The second process joins when 1000 frames of changes have gone by. The loop stands still in
    // readLine until it reports, then goes on for the remaining 999 frames.
    if (i == 1000) {
      late =
          std::make_unique<Child>(std::vector<std::string>{binary("sound_renderer_helper"),
                                                           "--port", std::to_string(cluster.port)},
                                  true);
      EXPECT_EQ(late->readLine(), "consuming");
    }
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The last change of all. The expected text is taken after it, so a process that printed an
  // earlier state would lack this node and fail the comparison.
  ASSERT_GT(dsTransform("done", "root", moved(0)), 0);
  const std::string want = soundTreeText(server) + "end\n";
  for (Child* c : {&early, late.get()}) {
    std::string got;
    // An empty line ends the reading too, so a process that stops before "end" gives a text that
    // differs from the expected one.
    for (std::string line = c->readLine(); !line.empty(); line = c->readLine()) {
      got += line + "\n";
      if (line == "end") break;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(c->wait(), 0);
  }
  server.stop();
}

// The consumption callback of a standalone client, counting the records of each hand-over.
std::atomic<int> gMostRecords{0};
bool countingConsumption(void* client, char* buffer) {
  // In a hand-over buffer this header field is used as the number of records; the largest one seen
  // is kept.
  const int n = ar_rawDataGetID(buffer);
  if (n > gMostRecords) gMostRecords = n;
  return ar_soundClientConsumptionCallback(client, buffer);
}

TEST(SoundServerTest, AStandaloneClientTakesEachFramesRecordsInProcess) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  arSoundServer server;
  arSpeakerObject speaker;
  arSoundClient client;
  client._speakerObject = &speaker;
  ASSERT_TRUE(client._initSound());
  // Ties the client to the server's sync object directly, with no cluster or service name, and is
  // done before the server starts.
  client._cliSync.registerLocalConnection(server.getSyncServer());
  ASSERT_TRUE(server.start());
  dsSetSoundDatabase(&server);
  client._cliSync.consume();  // whatever the first hand-over found

  const int nav = dsTransform("KVH_NAV_MATRIX", "root", arMatrix4());
  ASSERT_GT(nav, 0);
  // A single consume() must bring the change across, so the trees are compared at once, without
  // polling.
  client._cliSync.consume();
  EXPECT_EQ(soundTreeText(client._soundDatabase), soundTreeText(server));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(dsTransform(nav, moved(float(i))));
    ASSERT_TRUE(dsPlayer(ar_translationMatrix(1, 2, 3), arVector3(0, 0, 0), 1.0f));
    if (i == 2) {
      ASSERT_GT(dsSpeak("voice", "KVH_NAV_MATRIX", "hello"), 0);
    }
    // Empties the recorder, so the take() after consume() holds the calls of this frame alone.
    fake.take();
    client._cliSync.consume();
    EXPECT_EQ(soundTreeText(client._soundDatabase), soundTreeText(server)) << "frame " << i;
    // The listener came from the client's "kvh_player", placed at the head.
    const auto calls = fake.take();
    if (i == 1) {
      auto listener = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("Listener", 0) == 0;
      });
      ASSERT_NE(listener, calls.end());
      // The position is the translation of the player's matrix. The navigation node stands at (1,
      // 2, -1) in this frame and must not be added. With no rotation the head looks along (0,0,-1)
      // with (0,1,0) up.
      EXPECT_EQ(*listener, "Listener 0 (1,2,3) (0,0,0) (0,0,-1) (0,1,0)");
    }
  }
  EXPECT_NE(client._soundDatabase.getNode("kvh_player", false), nullptr);
  server.stop();
  client._cliSync.consume();  // after stop: returns at once
  client.terminateSound();
}

TEST(SoundServerTest, ASilentStandaloneClientStillDrainsTheHandOverEveryFrame) {
  UseBackEnd none(ar_audioNoneBackEnd());
  arSoundServer server;
  arSpeakerObject speaker;
  arSoundClient client;
  client._speakerObject = &speaker;
  {
    LogCapture quiet;
    // With no audio back end the start has to fail. The inner scope keeps its messages out of the
    // log that is checked at the end.
    EXPECT_FALSE(client._initSound());
  }
  client._fSilent = true;
  client._cliSync.setConsumptionCallback(countingConsumption);
  client._cliSync.registerLocalConnection(server.getSyncServer());
  ASSERT_TRUE(server.start());
  dsSetSoundDatabase(&server);
  const int nav = dsTransform("KVH_NAV_MATRIX", "root", arMatrix4());
  // Takes the record that made the navigation node, so the maximum reset below covers the loop's
  // frames alone.
  client._cliSync.consume();
  gMostRecords = 0;
  LogCapture log;
  // Were the records left to pile up, 10000 frames would leave some 20000 waiting. The remainders
  // make both matrices differ from one frame to the next; the last frame, 9999, ends on moved(3)
  // and moved(4).
  for (int i = 0; i < 10000; ++i) {
    dsTransform(nav, moved(float(i % 7)));
    dsPlayer(moved(float(i % 5)), arVector3(0, 0, 0), 1.0f);
    client._cliSync.consume();
  }
  // One frame's two records at most (the first frame also makes "kvh_player").
  EXPECT_LE(gMostRecords, 3);
  EXPECT_EQ(soundTreeText(client._soundDatabase), soundTreeText(server));
  EXPECT_EQ(log.text(), "");
  server.stop();
}

}  // namespace
