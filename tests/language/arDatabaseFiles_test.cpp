// Database files: binary and text round trips (also decoded by an independent
// reader), rooted writes, attach versus merge, the incoming-record filter, the
// node map, and files that lie about their records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "arDatabase.h"
#include "arNameNode.h"

namespace {

// A second node type besides the name nodes. It sets its type code and string itself, and tree()
// prints the type as "/thing", so a test can see whether a file kept the type of a node.
class ThingNode : public arDatabaseNode {
 public:
  ThingNode() {
    _typeCode = 7;
    _typeString = "thing";
  }
};

// Database with its own record language that can also build thing nodes. The round trips need the
// same _makeNode on the reading side, because a file carries the type only as a string.
class FileDb : public arDatabase {
 public:
  FileDb() {
    // Members are constructed before this body runs, so the address refers to a complete language.
    // The pointer is set before the initialisation call that follows.
    _lang = &_ownLang;
    _initDatabaseLanguage();
  }
  // _ownLang is destroyed before the base class destructor runs, so the nodes are removed here,
  // while the language that _lang points to still exists.
  ~FileDb() override { reset(); }
  // Reads the next automatic ID without using it up: the default name ends in that number, so
  // "kvh_default_3" gives 3. std::stoi throws if no digits follow the last underscore.
  int nextID() {
    const std::string d = _getDefaultName();
    return std::stoi(d.substr(d.rfind('_') + 1));
  }
  arDatabaseLanguage& lang() { return _ownLang; }

 protected:
  arDatabaseNode* _makeNode(const std::string& type) override {
    return type == "thing" ? new ThingNode() : arDatabase::_makeNode(type);
  }

 private:
  arDatabaseLanguage _ownLang;
};

// Writes a subtree as one string, which lets a single comparison cover IDs, names, types, infos,
// nesting and child order. "4:c/thing{ci}" is node 4 named c, of type thing, with info ci;
// children follow in parentheses. The types name and root are left out to keep the strings short.
std::string tree(arDatabaseNode* n) {
  std::string s = std::to_string(n->getID()) + ":" + n->getName();
  if (n->getTypeString() != "name" && n->getTypeString() != "root") s += "/" + n->getTypeString();
  if (n->hasInfo()) s += "{" + n->getInfo() + "}";
  std::string kids;
  for (arDatabaseNode* c : n->getChildren()) kids += (kids.empty() ? "" : ",") + tree(c);
  return kids.empty() ? s : s + "(" + kids + ")";
}

// Runs f with both output streams captured and returns what it printed, standard output first
// whatever the real order was. Google Test allows one capture per stream at a time, so calls must
// not be nested.
template <class F>
std::string quietly(F f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

// Gives each test its own temporary directory. Files have to be registered through file(), since
// TearDown deletes just the registered ones and rmdir refuses a directory that still holds
// something.
class DatabaseFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/arDatabaseFiles_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    _dir = dir;
  }
  void TearDown() override {
    // A registered file that was never written, or that is listed twice, only makes unlink fail,
    // and the result is ignored.
    for (const std::string& f : _files) unlink(f.c_str());
    rmdir(_dir.c_str());
  }
  // A file name inside the temporary directory, found through the search path.
  std::string file(const std::string& name) {
    // Registers the full path for cleanup but returns the bare name, because the database calls
    // take the name and the search path as separate arguments.
    _files.push_back(_dir + "/" + name);
    return name;
  }
  std::string full(const std::string& name) { return _dir + "/" + name; }
  // Reads in binary mode so that no byte is translated. A file that can't be opened also gives "",
  // so tests that expect "" first assert that the write succeeded.
  std::string bytes(const std::string& name) {
    std::ifstream in(full(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& name, const std::string& content) {
    std::ofstream out(full(file(name)), std::ios::binary);
    out << content;
  }
  // Nodes 1 "one" (under the root, with info) and 2 "two" (under 1).
  static void fill(FileDb& db) {
    // The IDs 1 and 2 come from the automatic numbering, so fill() must be given a database that
    // has made no nodes yet.
    arDatabaseNode* one = db.newNode(db.getRoot(), "name", "one");
    one->setInfo("first");
    db.newNode(one, "name", "two");
  }
  std::string _dir;
  std::vector<std::string> _files;
};

TEST_F(DatabaseFiles, EmptyDatabaseWritesEmptyFiles) {
  FileDb db;
  ASSERT_TRUE(db.writeDatabase(file("e.bin"), _dir));
  ASSERT_TRUE(db.writeDatabaseXML(file("e.xml"), _dir));
  // Zero bytes show that neither form writes a header or a trailer, and that the root itself gets
  // no record. Reading such a file back is a success that adds nothing.
  EXPECT_EQ(bytes("e.bin"), "");
  EXPECT_EQ(bytes("e.xml"), "");
  EXPECT_TRUE(db.readDatabase("e.bin", _dir));
  EXPECT_TRUE(db.readDatabaseXML("e.xml", _dir));
  EXPECT_TRUE(db.empty());
  std::string out = quietly([&] {
    // A file that can't be opened makes the call return false, unlike a damaged one, which
    // LyingFilesStopTheRead expects to return true.
    EXPECT_FALSE(db.readDatabase("missing.bin", _dir));
    EXPECT_FALSE(db.attachXML(db.getRoot(), "missing.xml", _dir));
    EXPECT_FALSE(db.writeDatabase("no/such/dir/x.bin", _dir));
  });
  EXPECT_NE(out.find("arDatabase failed to open 'missing.bin'"), std::string::npos) << out;
}

TEST_F(DatabaseFiles, WholeTreeRoundTripsInBothForms) {
  FileDb db;
  fill(db);
  const std::string expected = "0:root(1:one{first}(2:two))";
  ASSERT_EQ(tree(db.getRoot()), expected);
  ASSERT_TRUE(db.writeDatabase(file("t.bin"), _dir));
  ASSERT_TRUE(db.writeDatabaseXML(file("t.xml"), _dir));
  {
    FileDb back;
    ASSERT_TRUE(back.readDatabase("t.bin", _dir));
    EXPECT_EQ(tree(back.getRoot()), expected);
    // Reading moves the numbering past the IDs in the file: nodes 1 and 2 were read, so the next
    // automatic ID is 3.
    EXPECT_EQ(back.nextID(), 3);
  }
  {
    FileDb back;
    // Here the whole path is the file name and the search path is empty; the binary case above
    // passes the bare name and the directory.
    ASSERT_TRUE(back.readDatabaseXML(full("t.xml"), ""));
    EXPECT_EQ(tree(back.getRoot()), expected);
    EXPECT_EQ(back.nextID(), 3);
  }
}

TEST_F(DatabaseFiles, BinaryFileDecodesWithTheIndependentReader) {
  // The shell also returns a nonzero status when it finds no python3, so one check covers a
  // missing and a broken interpreter. GTEST_SKIP returns from the test at once.
  if (system("python3 -c 'import struct' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  FileDb db;
  fill(db);
  arDatabaseNode* three = db.newNode(db.getRoot(), "thing", "three");
  three->setInfo("a longer info text with spaces");
  db.newNode(three, "name", std::string(1500, 'n'));
  ASSERT_TRUE(db.writeDatabase(file("p.bin"), _dir));

  std::string expected;
  // Builds the text the script has to print: ID, parent ID, type, name and info, separated by
  // tabs, a parent before its children. Node 2 of fill() gives 2, 1, name, two and an empty info.
  // It is a std::function because the lambda calls itself.
  std::function<void(arDatabaseNode*)> walk = [&](arDatabaseNode* n) {
    for (arDatabaseNode* c : n->getChildren()) {
      expected += std::to_string(c->getID()) + "\t" + std::to_string(n->getID()) + "\t" +
                  c->getTypeString() + "\t" + c->getName() + "\t" + c->getInfo() + "\n";
      walk(c);
    }
  };
  walk(db.getRoot());

  // AMBREL_SOURCE_DIR is a macro holding a string literal, which the compiler joins with its
  // neighbours. The single quotes keep the file path one word for the shell.
  const std::string cmd =
      "python3 " AMBREL_SOURCE_DIR "/tests/language/db_reader.py '" + full("p.bin") + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
  // The loop has read up to the end of the output, so the script is not cut off while writing. The
  // status 0 also proves that it didn't stop with an error after printing.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(got, expected);
}

TEST_F(DatabaseFiles, LongRecordsRoundTrip) {
  const std::string longName(3000, 'x');
  FileDb db;
  arDatabaseNode* n = db.newNode(db.getRoot(), "name", longName);
  n->setInfo(std::string(2500, 'i'));
  ASSERT_TRUE(db.writeDatabase(file("l.bin"), _dir));
  ASSERT_TRUE(db.writeDatabaseXML(file("l.xml"), _dir));
  for (bool text : {false, true}) {
    FileDb back;
    ASSERT_TRUE(text ? back.readDatabaseXML("l.xml", _dir) : back.readDatabase("l.bin", _dir));
    EXPECT_EQ(tree(back.getRoot()), tree(db.getRoot())) << (text ? "text" : "binary");
  }
}

TEST_F(DatabaseFiles, RootedWriteNamesTheStartAsParent) {
  FileDb db;
  fill(db);
  // Only the nodes below the start are written. The file holds "two", whose record names ID 1 as
  // its parent, but nothing that would create node 1.
  ASSERT_TRUE(db.writeRooted(db.getNode(1), file("r.bin"), _dir));
  {
    FileDb back;
    // A plain read takes parent IDs literally. This database has no node 1, so the record is
    // dropped with a warning, and the read still returns true.
    std::string out = quietly([&] { EXPECT_TRUE(back.readDatabase("r.bin", _dir)); });
    EXPECT_NE(out.find("arDatabase warning: no parent (ID=1)."), std::string::npos);
    EXPECT_TRUE(back.empty());
  }
  FileDb back;
  // This node takes ID 1, the same number as the parent named in the file. Attach must map that
  // parent to the node it was given, so "two" lands under the root and not under "existing".
  back.newNode(back.getRoot(), "name", "existing");
  ASSERT_TRUE(back.attach(back.getRoot(), "r.bin", _dir));
  EXPECT_EQ(tree(back.getRoot()), "0:root(1:existing,2:two)");

  // A start node of another database has no children here: empty file.
  ASSERT_TRUE(back.writeRooted(db.getNode(1), file("other.bin"), _dir));
  EXPECT_EQ(bytes("other.bin"), "");
}

TEST_F(DatabaseFiles, AttachAlwaysCopiesMergeReusesMatches) {
  FileDb src;
  arDatabaseNode* a = src.newNode(src.getRoot(), "thing", "a");
  src.newNode(a, "thing", "b");
  src.newNode(a, "thing", "c")->setInfo("ci");
  ASSERT_TRUE(src.writeDatabase(file("m.bin"), _dir));
  ASSERT_TRUE(src.writeDatabaseXML(file("m.xml"), _dir));

  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text" : "binary");
    const std::string name = text ? "m.xml" : "m.bin";
    FileDb db;
    arDatabaseNode* under = db.newNode(db.getRoot(), "name", "under");
    // Both lambdas capture by reference, so after the reset below they use the new value of under
    // and not the pointer to the removed node.
    auto attach = [&] {
      return text ? db.attachXML(under, name, _dir) : db.attach(under, name, _dir);
    };
    auto merge = [&] {
      return text ? db.mergeXML(under, name, _dir) : db.merge(under, name, _dir);
    };
    ASSERT_TRUE(attach());
    ASSERT_TRUE(attach());
    // under is node 1. The first attach makes 2 to 4 and the second makes 5 to 7, although nodes
    // with the same names and types are already there.
    EXPECT_EQ(tree(under),
              "1:under(2:a/thing(3:b/thing,4:c/thing{ci}),5:a/thing(6:b/thing,7:c/thing{ci}))");
    // The reset removes the nodes but keeps the numbering, so the new under gets ID 8. The old
    // pointer is stale from here until it is assigned again.
    db.reset();
    under = db.newNode(db.getRoot(), "name", "under");
    ASSERT_TRUE(merge());
    ASSERT_TRUE(merge());
    // The first merge finds nothing to match and makes 9 to 11; the second matches all three and
    // adds none.
    EXPECT_EQ(tree(under), "8:under(9:a/thing(10:b/thing,11:c/thing{ci}))");
  }
}

TEST_F(DatabaseFiles, MergeMatchesNameNodesWhateverTheirNames) {
  FileDb src;
  src.newNode(src.getRoot(), "name", "from file")->setInfo("file info");
  ASSERT_TRUE(src.writeDatabase(file("n.bin"), _dir));
  FileDb db;
  db.newNode(db.getRoot(), "thing", "t");
  arDatabaseNode* local = db.newNode(db.getRoot(), "name", "local");
  ASSERT_TRUE(db.merge(db.getRoot(), "n.bin", _dir));
  // Node 1 is a thing and is passed over. The name node 2 is taken as the match, and the file's
  // record then gives it a new name and info, so no node 3 appears.
  EXPECT_EQ(tree(db.getRoot()), "0:root(1:t/thing,2:from file{file info})");
  EXPECT_EQ(local->getName(), "from file");
}

TEST_F(DatabaseFiles, AttachNeedsAnOwnedActiveParent) {
  FileDb src;
  fill(src);
  ASSERT_TRUE(src.writeDatabase(file("a.bin"), _dir));
  FileDb db;
  std::string out = quietly([&] {
    EXPECT_FALSE(db.attach(nullptr, "a.bin", _dir));
    // This parent is a live node, but it belongs to src. Both refusals happen before anything is
    // added, so db stays empty.
    EXPECT_FALSE(db.merge(src.getNode(1), "a.bin", _dir));
  });
  EXPECT_NE(out.find("can't attach or merge below"), std::string::npos);
  EXPECT_TRUE(db.empty());
}

TEST_F(DatabaseFiles, LyingFilesStopTheRead) {
  FileDb src;
  fill(src);
  ASSERT_TRUE(src.writeDatabase(file("good.bin"), _dir));
  const std::string good = bytes("good.bin");
  // A binary record starts with its own size as a four-byte int in the machine's byte order. The
  // first firstSize bytes are therefore exactly one record.
  int firstSize;
  memcpy(&firstSize, good.data(), 4);

  auto word = [](int v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // The first record alone gives "0:root(1:one)", since the info arrives in a later record. The
  // large size word 0x7ffffff8 is 2147483640, still a positive int, and so shows up unchanged in
  // the message. A null message means that only the tree is checked.
  const struct {
    const char* what;
    std::string content;
    const char* tree;
    const char* message;
  } cases[] = {
      {"truncated last record", good.substr(0, good.size() - 5), "0:root(1:one{first}(2:two))",
       "arDatabase error: record read only "},
      {"size word far beyond the file", good.substr(0, firstSize) + word(0x7ffffff8) + "abcd",
       "0:root(1:one)", "of 2147483640 expected bytes."},
      {"size word below a header", good.substr(0, firstSize) + word(8) + good, "0:root(1:one)",
       nullptr},
      {"stray bytes after the records", good + "xy", "0:root(1:one{first}(2:two))", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases shorten to the same name, "size w.bin". That works because put() truncates the
    // file and each case reads it before the next one writes.
    const std::string name = std::string(c.what).substr(0, 6) + ".bin";
    put(name, c.content);
    FileDb db;
    // The read returns true although it stops early; the records before the damage stay applied.
    std::string out = quietly([&] { EXPECT_TRUE(db.readDatabase(name, _dir)); });
    EXPECT_EQ(tree(db.getRoot()), c.tree);
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
  // Attach reads through the parser, which checks the same.
  put("short.bin", good.substr(0, good.size() - 5));
  FileDb db;
  quietly([&] { EXPECT_TRUE(db.attach(db.getRoot(), "short.bin", _dir)); });
  EXPECT_EQ(tree(db.getRoot()), "0:root(1:one{first}(2:two))");
}

TEST_F(DatabaseFiles, FilterIncomingRoutesThroughTheMap) {
  FileDb db;
  fill(db);
  arDatabaseLanguage& l = db.lang();
  arStructuredData* r = l.makeDataRecord(l.AR_NAME);
  const int incoming = 5;
  r->dataIn(l.AR_NAME_ID, &incoming, AR_INT, 1);
  r->dataInString(l.AR_NAME_NAME, "n");
  r->dataInString(l.AR_NAME_INFO, "");
  // An ID without a map entry gives 0 and stays 5. Mapped to 0, the root, it is rewritten but
  // still gives 0. Mapped to node 2 it is rewritten and gives -1.
  const struct {
    std::map<int, int> map;
    int result, id;
  } cases[] = {{{}, 0, 5}, {{{5, 0}}, 0, 0}, {{{5, 2}}, -1, 2}};
  for (const auto& c : cases) {
    // The filter rewrites the ID inside the record, so it has to be put back to 5 before each
    // case.
    r->dataIn(l.AR_NAME_ID, &incoming, AR_INT, 1);
    std::map<int, int> m = c.map;
    // Filled with 9 so that the -1 expected in out[0] can only come from the call.
    int out[4] = {9, 9, 9, 9};
    EXPECT_EQ(db.filterIncoming(db.getRoot(), r, m, out), c.result);
    EXPECT_EQ(r->getDataInt(l.AR_NAME_ID), c.id);
    EXPECT_EQ(out[0], -1);
  }
  std::map<int, int> none;
  std::string msg = quietly([&] { EXPECT_FALSE(db.filterData(r, none)); });
  EXPECT_NE(msg.find("arDatabase error: record filter failed."), std::string::npos);
  delete r;

  // A matched "make node" is consumed and reported through out and the level map.
  arStructuredData* mk = l.makeDataRecord(l.AR_MAKE_NODE);
  const int parent = 0, id = 40;
  mk->dataIn(l.AR_MAKE_NODE_PARENT_ID, &parent, AR_INT, 1);
  mk->dataIn(l.AR_MAKE_NODE_ID, &id, AR_INT, 1);
  mk->dataInString(l.AR_MAKE_NODE_NAME, "whatever");
  mk->dataInString(l.AR_MAKE_NODE_TYPE, "name");
  std::map<int, int> m, levels;
  int out[4];
  // Node 1 "one" matches by type even though the record says "whatever". The pair 40 to 1 goes
  // into out and m, and the level map is keyed by the local ID 1, not by 40.
  EXPECT_EQ(db.filterIncoming(db.getRoot(), mk, m, out, &levels, AR_STABLE_NODE, false), 0);
  EXPECT_EQ(out[0], 40);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(m.at(40), 1);
  EXPECT_EQ(levels.at(1), AR_STABLE_NODE);
  std::map<int, int> fresh;
  mk->dataIn(l.AR_MAKE_NODE_ID, &id, AR_INT, 1);
  // With true as the last argument no match is sought: the call returns the old ID 40 and sets the
  // record's ID to -1, which asks the database for a new number. An empty map is used because m
  // already pairs 40.
  EXPECT_EQ(db.filterIncoming(db.getRoot(), mk, fresh, out, nullptr, AR_IGNORE_NODE, true), 40);
  EXPECT_EQ(mk->getDataInt(l.AR_MAKE_NODE_ID), -1);
  delete mk;
}

TEST_F(DatabaseFiles, CreateNodeMapPairsNodesByNameAndType) {
  FileDb local, remote;
  arDatabaseNode* a = local.newNode(local.getRoot(), "thing", "a");
  local.newNode(a, "thing", "b");
  arDatabaseNode* top = remote.newNode(remote.getRoot(), "name", "top");
  remote.newNode(top, "thing", "x");
  arDatabaseNode* ra = remote.newNode(top, "thing", "a");
  arDatabaseNode* rb = remote.newNode(ra, "thing", "b");
  std::map<int, int> m;
  EXPECT_TRUE(local.createNodeMap(top->getID(), &remote, m));
  // The local root is paired with the start node whatever its name and type. The extra remote
  // child x has no partner and does no harm, as only local nodes need a match.
  EXPECT_EQ(m, (std::map<int, int>{{0, top->getID()}, {1, ra->getID()}, {2, rb->getID()}}));

  local.newNode(a, "thing", "missing");
  std::map<int, int> partial;
  std::string out =
      quietly([&] { EXPECT_FALSE(local.createNodeMap(top->getID(), &remote, partial)); });
  EXPECT_NE(
      out.find("arDatabase error: could not find suitable match in the creation of node map."),
      std::string::npos);
  // b comes before "missing" among the children of a, so its pair was already stored when the
  // search failed. A caller can't take a filled map as a sign of success.
  EXPECT_EQ(partial.count(2), 1u) << "pairs found before the failure stay";

  std::map<int, int> none;
  out = quietly([&] { EXPECT_FALSE(local.createNodeMap(99, &remote, none)); });
  EXPECT_NE(out.find("could not map top level node"), std::string::npos);
}

}  // namespace
