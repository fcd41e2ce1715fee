// File search order in a temporary tree: beside the file being read, the search
// list, the bare name; names that are tried only as given; over-long candidates.
#include "findfile.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "scratch_dir.h"

namespace {

// Each test gets a fresh temporary tree and runs from its /cwd folder, so a bare name can resolve
// only there. The search list belongs to the process, not to the fixture, so it is cleared before
// and after each test.
struct Tree : ::testing::Test {
  std::string root, oldcwd;
  ScratchDir scratch{"tovka_findfile"};
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    root = scratch.path();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldcwd = cwd;
    for (const char* d : {"/data", "/s1", "/s2", "/cwd"}) mkdir((root + d).c_str(), 0755);
    ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
    filedirs(nullptr);
  }
  void TearDown() override {
    filedirs(nullptr);
    ASSERT_EQ(chdir(oldcwd.c_str()), 0);
  }
  void touch(const std::string& rel) { std::ofstream(root + rel) << "x"; }
  void dirs(std::initializer_list<std::string> list) {
    // filedirs takes writable strings, hence the copies. They die when dirs returns, yet later
    // find calls still consult the list, so these tests need filedirs to keep its own copy.
    std::vector<std::string> keep(list);
    std::vector<char*> v;
    for (auto& s : keep) v.push_back(&s[0]);
    v.push_back(nullptr);
    filedirs(v.data());
  }
  std::string find(const char* super, const char* name) {
    char* r = findfile(super, name);
    return r != nullptr ? r : "(none)";
  }
};

}  // namespace

TEST_F(Tree, SuperfileDirectoryThenSearchListThenBareName) {
  std::string super = root + "/data/main.speck";
  dirs({root + "/s1", root + "/s2"});
  // Files appear from the weakest place to the strongest, so each new one must displace the
  // previous answer.
  touch("/cwd/f");
  EXPECT_EQ(find(super.c_str(), "f"), "f");
  touch("/s2/f");
  EXPECT_EQ(find(super.c_str(), "f"), root + "/s2/f");
  touch("/s1/f");
  EXPECT_EQ(find(super.c_str(), "f"), root + "/s1/f");
  touch("/data/f");
  EXPECT_EQ(find(super.c_str(), "f"), root + "/data/f");
  EXPECT_EQ(find(super.c_str(), "missing"), "(none)");
  EXPECT_EQ(find(nullptr, nullptr), "(none)");
}

TEST_F(Tree, SuperfileWithoutDirectoryTriesBareNameFirst) {
  touch("/cwd/g");
  touch("/s1/g");
  dirs({root + "/s1"});
  // "main.speck" has no directory part, so its own place is the bare name, which beats /s1. With
  // no superfile the list goes first.
  EXPECT_EQ(find("main.speck", "g"), "g");
  EXPECT_EQ(find(nullptr, "g"), root + "/s1/g");
  dirs({".", root + "/s1"});
  EXPECT_EQ(find(nullptr, "g"), "./g");
}

TEST_F(Tree, AbsoluteHomeVariableAndDotNamesAreTriedOnlyAsGiven) {
  touch("/s1/h");
  touch("/cwd/h");
  dirs({root + "/s1"});
  setenv("TOVKA_T_ROOT", root.c_str(), 1);
  setenv("HOME", root.c_str(), 1);
  EXPECT_EQ(find(nullptr, (root + "/s1/h").c_str()), root + "/s1/h");
  EXPECT_EQ(find(nullptr, "$TOVKA_T_ROOT/s1/h"), root + "/s1/h");
  EXPECT_EQ(find(nullptr, "~/s1/h"), root + "/s1/h");
  EXPECT_EQ(find(nullptr, "./h"), "./h");
  EXPECT_EQ(find(nullptr, "./nothere"), "(none)");
  // The superfile's folder does hold an h, so a hit would mean the absolute name had been cut to
  // its last part.
  EXPECT_EQ(find((root + "/s1/x").c_str(), "/nothere/h"), "(none)");
}

TEST_F(Tree, UnsetVariablesVanishAndLongCandidatesAreNotFound) {
  touch("/s1/k");
  unsetenv("TOVKA_T_NOPE");
  testing::internal::CaptureStderr();
  // The unset variable expands to nothing, which leaves a valid absolute path.
  EXPECT_EQ(find(nullptr, ("$TOVKA_T_NOPE" + root + "/s1/k").c_str()), root + "/s1/k");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No TOVKA_T_NOPE environment variable"), std::string::npos) << err;

  std::string huge(PATH_MAX * 2, 'a');
  setenv("TOVKA_T_HUGE", huge.c_str(), 1);
  EXPECT_EQ(find(nullptr, "$TOVKA_T_HUGE/k"), "(none)");
  dirs({"$TOVKA_T_HUGE"});
  EXPECT_EQ(find(nullptr, "k"), "(none)");
}

TEST_F(Tree, SearchListIsExpandedAndReplaced) {
  setenv("TOVKA_T_ROOT", root.c_str(), 1);
  dirs({"$TOVKA_T_ROOT/s1", "plain"});
  char** d = getfiledirs();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d[0]), root + "/s1");
  EXPECT_STREQ(d[1], "plain");
  EXPECT_EQ(d[2], nullptr);
  // An empty list is an array holding just the null terminator, not a null pointer.
  dirs({});
  EXPECT_EQ(getfiledirs()[0], nullptr);
}
