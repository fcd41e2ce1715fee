// Path helpers, the search walk over ";" paths in a scratch tree, file tests,
// environment, user and pipes.

#include "arFileUtilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "arLogStream.h"
#include "log_capture.h"

namespace {

// Checks the path-string helpers, the search along ";" paths, the file and directory tests,
// environment access and pipe transfers, mostly as tables of input and exact expected result. The
// path-name cases work on strings alone, while the SearchTree and Pipe cases each get a fresh
// scratch tree or descriptor pair from their fixture, which also clears it away. A failed search
// is reported as the text "NULL" and a failed open as a null pointer. Where a message is expected,
// the LogCapture has to exist before the call that logs it.
TEST(PathNames, Delimiters) {
  EXPECT_EQ(ar_pathDelimiter(), '/');
  EXPECT_EQ(ar_oppositePathDelimiter(), '\\');
  // The helper rewrites its argument in place and also returns the result, so both are compared.
  std::string name = "a\\b/c\\";
  EXPECT_EQ(ar_fixPathDelimiter(name), "a/b/c/");
  EXPECT_EQ(name, "a/b/c/");
  std::string old = "x\\y";
  LogCapture log;
  EXPECT_EQ(ar_scrubPath(old), "x/y");
  EXPECT_TRUE(log.has("ar_scrubPath() is deprecated, please change to ar_fixPathDelimiter()"));
}

// Only a trailing '/' counts as a slash already present: a path ending in a backslash still gets
// one appended, and the empty string becomes "/".
TEST(PathNames, AddSlash) {
  const struct {
    const char *in, *out;
  } cases[] = {{"/data/", "/data/"}, {"/data", "/data/"}, {"", "/"}, {"c:\\data\\", "c:\\data\\/"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(ar_pathAddSlash(s), c.out) << c.in;
  }
}

// The position moves to just past the delimiter that ended the token: 0 to 2 after "a", then to 4,
// one past the end of the three characters, after "b". Calls beyond the end give "" and still
// advance by one, so a caller has to stop at the first empty token.
TEST(PathNames, PathTokenWalksTheList) {
  int position = 0;
  const struct {
    const char* token;
    int position;
  } steps[] = {{"a", 2}, {"b", 4}, {"", 5}, {"", 6}};
  for (const auto& step : steps) {
    EXPECT_EQ(ar_pathToken("a;b", position), step.token);
    EXPECT_EQ(position, step.position);
  }
  // A leading delimiter is an empty first entry: the first call gives "" and steps over the ";",
  // and the second one finds "x".
  position = 0;
  EXPECT_EQ(ar_pathToken(";x", position), "");
  EXPECT_EQ(ar_pathToken(";x", position), "x");
}

// The extension is whatever follows the last dot, even across a separator, so "dir.d/file" gives
// "d/file". The program suffix is removed only as ".exe" or ".EXE"; the mixed-case "prog.Exe"
// keeps it. A name without any separator has an empty path.
TEST(PathNames, ExtensionExeNameAndExePath) {
  const struct {
    const char *name, *extension, *exeName, *exePath;
  } cases[] = {
      {"a.b/c.jpg", "jpg", "c.jpg", "a.b"},
      {"README", "", "README", ""},
      {"name.", "", "name.", ""},
      {"dir.d/file", "d/file", "file", "dir.d"},
      {"c:\\bin\\prog.exe", "exe", "prog", "c:\\bin"},
      {"./prog.EXE", "EXE", "prog", "."},
      {"prog.Exe", "Exe", "prog.Exe", ""},
      {"/usr/bin/", "", "", "/usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ar_getExtension(c.name), c.extension);
    EXPECT_EQ(ar_stripExeName(c.name), c.exeName);
    EXPECT_EQ(ar_exePath(c.name), c.exePath);
  }
}

// root/a/x.txt (a directory), root/a/sub/x.txt, root/b/x.txt, root/c/only.txt,
// root/d/f
class SearchTree : public ::testing::Test {
 protected:
  // mkdtemp writes the generated name over the X characters, so the pattern must be a writable
  // array and not a string literal.
  void SetUp() override {
    char pattern[] = "/tmp/arFileUtilitiesXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // mkdir makes one level at a time, so parents have to stand before their children in this
    // list.
    for (const char* d : {"/a", "/a/x.txt", "/a/sub", "/b", "/c", "/d"})
      ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
    // A fatal assertion inside write() returns from write() only, so the loop goes on; gtest still
    // sees the failure and does not run the test body.
    for (const char* f : {"/a/sub/x.txt", "/b/x.txt", "/c/only.txt", "/d/f"}) write(root + f);
  }
  // gtest calls this even after a fatal failure in SetUp, so a half-built tree is removed too.
  void TearDown() override { std::filesystem::remove_all(root); }
  static void write(const std::string& name) {
    FILE* f = fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(name.c_str(), f);
    fclose(f);
  }
  std::string root;
};

// Each entry is tried as entry/subdirectory/name, and the bare name is tried after them. An empty
// path therefore leaves just the bare name, which is found if it is absolute or lies in the
// working directory.
TEST_F(SearchTree, FileFind) {
  const std::string a = root + "/a", b = root + "/b", c = root + "/c";
  const struct {
    std::string name, subdirectory, path, found;
  } cases[] = {
      {"x.txt", "", a + ";" + b, b + "/x.txt"},  // the directory named x.txt is skipped
      {"x.txt", "sub", a, a + "/sub/x.txt"},
      {"x.txt", "sub", a + "/", a + "/sub/x.txt"},
      {"x.txt", "sub", a + "\\", a + "//sub/x.txt"},  // separator doubled after conversion
      {"only.txt", "", a + ";;" + c, "NULL"},         // the walk ends at the empty entry
      {"only.txt", "", a + ";" + c, c + "/only.txt"},
      {"sub\\x.txt", "", root + "\\a", a + "/sub/x.txt"},
      {c + "/only.txt", "", a, c + "/only.txt"},  // the bare name comes last
      {c + "/only.txt", "", "", c + "/only.txt"},
      {"only.txt", "", "", "NULL"},
      {"missing", "", a + ";" + b, "NULL"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name + " | " + k.subdirectory + " | " + k.path);
    EXPECT_EQ(ar_fileFind(k.name, k.subdirectory, k.path), k.found);
  }
}

// The mirror image of FileFind: /b/x.txt is a regular file and is passed over, so the search goes
// on to the directory /a/x.txt.
TEST_F(SearchTree, DirectoryFind) {
  const std::string a = root + "/a", b = root + "/b";
  EXPECT_EQ(ar_directoryFind("x.txt", "", b + ";" + a), a + "/x.txt");
  EXPECT_EQ(ar_directoryFind("sub", "", a), a + "/sub");
  EXPECT_EQ(ar_directoryFind("only.txt", "", root + "/c"), "NULL");
}

TEST_F(SearchTree, FileOpen) {
  const std::string a = root + "/a", b = root + "/b";
  {
    // The capture is opened at the REMARK level to let the line about a successful open through.
    // The search passes over /a, where x.txt is a directory.
    LogCapture log(AR_LOG_REMARK);
    FILE* f = ar_fileOpen("x.txt", "", a + ";" + b, "r", "tester");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ar_fileClose(f), 0);
    EXPECT_TRUE(log.has("ar_fileOpen opened '" + b + "/x.txt' as 'r'.")) << log.text();
  }
  {
    LogCapture log;
    EXPECT_EQ(ar_fileOpen("nope", "sub", a, "r", "tester"), nullptr);
    EXPECT_TRUE(log.has(
        "tester failed to open 'nope' as 'r' in subdirectory 'sub' on search path '" + a + "'."));
  }
  {
    LogCapture log;
    EXPECT_EQ(ar_fileOpen("nope", a, "r"), nullptr);
    EXPECT_EQ(log.text(), "") << "no complaint, no message";
  }
  FILE* created = ar_fileOpen("new.txt", root + "/missing;" + b, "w");
  ASSERT_NE(created, nullptr);
  ar_fileClose(created);
  EXPECT_TRUE(ar_isFile((b + "/new.txt").c_str())) << "first entry whose directory exists";
  EXPECT_EQ(ar_fileClose(nullptr), 0);
}

TEST_F(SearchTree, ExistenceTests) {
  const std::string file = root + "/b/x.txt", dir = root + "/b";
  EXPECT_TRUE(ar_isFile(file.c_str()));
  EXPECT_FALSE(ar_isFile(dir.c_str()));
  EXPECT_TRUE(ar_isDirectory(dir.c_str()));
  EXPECT_FALSE(ar_isDirectory((root + "/none").c_str()));
  EXPECT_FALSE(ar_isFile(nullptr));

  // The return value says whether the question could be answered, and the flags hold the answer.
  // isDirectory starts out true so that a call that failed to write it would be noticed.
  bool exists = false, isFile = false, isDirectory = true;
  EXPECT_TRUE(ar_fileExists(file, exists, isFile));
  EXPECT_TRUE(exists && isFile);
  EXPECT_TRUE(ar_directoryExists(file, exists, isDirectory));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(isDirectory);
  isFile = true;
  EXPECT_TRUE(ar_fileExists(root + "/none", exists, isFile));
  EXPECT_FALSE(exists);
  EXPECT_TRUE(isFile) << "untouched when missing";
  EXPECT_TRUE(ar_fileItemExists(file + "/below", exists)) << "through a file counts as missing";
  EXPECT_FALSE(exists);

  LogCapture log;
  exists = true;
  // A name of 5000 characters is longer than the system accepts, so stat() fails for a reason
  // other than a missing file. The call then returns false and leaves the flag as it was.
  EXPECT_FALSE(ar_fileItemExists(std::string(5000, 'n'), exists));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(log.has("ar_fileItemExists: stat() failed."));
}

TEST_F(SearchTree, ListDirectory) {
  std::list<std::string> names = ar_listDirectory(root + "/d");
  names.sort();
  // Entries carry the directory's path in front; "." is listed but ".." is not. The list is sorted
  // first because a directory has no promised order.
  EXPECT_EQ(names, (std::list<std::string>{root + "/d/.", root + "/d/f"}));
  EXPECT_EQ(ar_listDirectory(root + "\\d").size(), 2u);
  EXPECT_TRUE(ar_listDirectory(root + "/d/f").empty());
  EXPECT_TRUE(ar_listDirectory(root + "/none").empty());
}

TEST_F(SearchTree, WorkingDirectory) {
  std::string before;
  ASSERT_TRUE(ar_getWorkingDirectory(before));
  ASSERT_TRUE(ar_setWorkingDirectory(root + "/c"));
  std::string now;
  EXPECT_TRUE(ar_getWorkingDirectory(now));
  EXPECT_EQ(ar_fileFind("only.txt", "", ""), "only.txt");
  // The working directory belongs to the whole process and TearDown removes the tree, so the old
  // one is restored before the remaining checks.
  EXPECT_TRUE(ar_setWorkingDirectory(before));
  EXPECT_EQ(now, root + "/c");
  EXPECT_FALSE(ar_setWorkingDirectory(root + "/none"));
}

TEST(Environment, GetAndSet) {
  EXPECT_EQ(ar_getenv("AR_TEST_SURELY_UNSET_VARIABLE"), "NULL");
  ar_setenv("AR_TEST_VALUE", "a b=c");
  EXPECT_EQ(ar_getenv("AR_TEST_VALUE"), "a b=c");
  ar_setenv("AR_TEST_VALUE", -12);
  EXPECT_EQ(ar_getenv("AR_TEST_VALUE"), "-12");
  LogCapture log;
  // The overlong name is cut before the lookup; no variable has the shortened name either, so the
  // answer is still "NULL".
  EXPECT_EQ(ar_getenv(std::string(2000, 'V')), "NULL");
  EXPECT_TRUE(log.has("ar_stringToBuffer truncating"));
}

TEST(Environment, KvhVariablesOnly) {
  ar_setenv("KVH_CONF", "/etc/conf");
  ar_setenv("KVHUSER", "someone");
  ar_setenv("XKVH", "no");
  ar_setenv("kvhlower", "no");
  // The stale entry shows that the map is emptied first: had it survived, the prefix check in the
  // loop below would fail on it.
  std::map<std::string, std::string> vars = {{"stale", "x"}};
  ASSERT_TRUE(ar_getKvhEnv(vars));
  EXPECT_EQ(vars["KVH_CONF"], "/etc/conf");
  EXPECT_EQ(vars["KVHUSER"], "someone");
  for (const auto& v : vars) EXPECT_EQ(v.first.compare(0, 3, "KVH"), 0) << v.first;
}

TEST(Environment, User) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(ar_getUser(), pw->pw_name);
}

class Pipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
  // An end closed by closeEnd() is marked -1 and skipped here, since closing its number again
  // could hit a descriptor opened in the meantime.
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void closeEnd(int i) {
    close(fds[i]);
    fds[i] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST_F(Pipe, ExactTransfers) {
  ASSERT_TRUE(ar_safePipeWrite(fds[1], "hello", 5));
  char buffer[8] = {};
  EXPECT_TRUE(ar_safePipeRead(fds[0], buffer, 5));
  EXPECT_STREQ(buffer, "hello");
  ASSERT_TRUE(ar_safePipeWrite(fds[1], "ab", 2));
  // With the write end closed, the read gets two bytes and then end of file. Were it left open,
  // the read would wait for a third byte that never comes.
  closeEnd(1);
  EXPECT_FALSE(ar_safePipeRead(fds[0], buffer, 3)) << "end of file before 3 bytes";
}

TEST_F(Pipe, ReadWithTimeout) {
  char buffer[8] = {};
  EXPECT_EQ(ar_safePipeReadNonBlock(fds[0], buffer, 4, 20), 0);
  ASSERT_TRUE(ar_safePipeWrite(fds[1], "xy", 2));
  // When the time runs out, the count of bytes that did arrive is returned: 2 of the 4 asked for.
  // Further down, 5 bytes are waiting and the read stops at 4.
  EXPECT_EQ(ar_safePipeReadNonBlock(fds[0], buffer, 4, 20), 2);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  ASSERT_TRUE(ar_safePipeWrite(fds[1], "12345", 5));
  EXPECT_EQ(ar_safePipeReadNonBlock(fds[0], buffer, 4, 1000), 4);
}

// Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. The second
// write shows that the signal is still dealt with after the first failure.
TEST_F(Pipe, WriteToAGoneReaderFailsWithoutKillingTheProcess) {
  closeEnd(0);
  EXPECT_FALSE(ar_safePipeWrite(fds[1], "x", 1));
  EXPECT_FALSE(ar_safePipeWrite(fds[1], "x", 1));
}

}  // namespace
