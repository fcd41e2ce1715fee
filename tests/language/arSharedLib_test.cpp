// Plug-in loading against real modules built beside the tests: base-type and
// factory checks, the errors callers print, and the names and locations that
// are refused because a library name may come from a peer.

#include "arSharedLib.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "../plugins/arTestPlugin.h"
#include "arLogStream.h"
#include "log_capture.h"

namespace {

// Loads plug-in modules by bare name along a search path, checks their base type and makes objects
// from them. createFactory does all the loading steps and reports through its error string, while
// open, sym and close work on the library directly; some failures appear only in the log, which
// LogCapture records. The modules must already be built in the directory named here, relative to
// the test binaries. Cases that depend on the system loader's search run in a child process with
// its own environment.
const std::string kPluginDir = std::string(AMBREL_TEST_BIN_DIR) + "/../plugins";

TEST(SharedLib, LoadsFromAPathAndMakesObjects) {
  std::string error;
  arTestPluginObject* object = nullptr;
  {
    arSharedLib lib;
    // Path entries are separated by semicolons, and a directory that does not exist must not end
    // the search before the next one.
    ASSERT_TRUE(
        lib.createFactory("ar_test_source", "/nonexistent;" + kPluginDir, "arInputSource", error))
        << error;
    object = static_cast<arTestPluginObject*>(lib.createObject());
    ASSERT_NE(object, nullptr);
    arTestPluginObject* second = static_cast<arTestPluginObject*>(lib.createObject());
    EXPECT_NE(second, object);
    delete second;
  }
  // The destructor of lib has run by now, so any module code this call and the delete reach must
  // still be mapped.
  EXPECT_EQ(object->answer(), 42) << "the object outlives its arSharedLib";
  delete object;
}

TEST(SharedLib, CreateFactoryErrors) {
  const struct {
    const char *name, *expected, *error;
  } cases[] = {
      {"ar_test_sink", "arInputSource",
       "arSharedLib: wrong type 'arInputSink' in 'ar_test_sink'.\n"},
      {"ar_test_notype", "arInputSource",
       "arSharedLib: no baseType function in 'ar_test_notype'.\n"},
      {"ar_test_nofactory", "arInputSource",
       "arSharedLib: no factory function in 'ar_test_nofactory'.\n"},
      {"ar_test_longtype", "arInputSource", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arSharedLib lib;
    std::string error;
    EXPECT_FALSE(lib.createFactory(c.name, kPluginDir, c.expected, error));
    if (c.error) {
      EXPECT_EQ(error, c.error);
    } else {
      // 255 characters and the terminator the loader added.
      EXPECT_EQ(error,
                "arSharedLib: wrong type '" + std::string(255, 'x') + "' in '" + c.name + "'.\n");
    }
    // A failed createFactory leaves no factory behind, so asking for an object gives null.
    EXPECT_EQ(lib.createObject(), nullptr);
    // The library stays loaded, so the object cannot be reused for another.
    EXPECT_FALSE(lib.createFactory("ar_test_source", kPluginDir, "arInputSource", error));
    EXPECT_EQ(error, "arSharedLib: library already loaded.\n");
  }
}

TEST(SharedLib, MissingLibraryOnPath) {
  LogCapture log;
  arSharedLib lib;
  std::string error;
  EXPECT_FALSE(lib.createFactory("ar_test_absent", kPluginDir, "arInputSource", error));
  // The error quotes the name as the caller gave it, while the log line has the file name with its
  // extension.
  EXPECT_EQ(error, "arSharedLib failed to load 'ar_test_absent' on path '" + kPluginDir + "'.\n");
  EXPECT_TRUE(
      log.has("arSharedLib: no shared lib 'ar_test_absent.so' on path '" + kPluginDir + "'."));
  // The text NULL counts as an empty path, which is why the message quotes nothing between the
  // path's quotes.
  EXPECT_FALSE(lib.createFactory("ar_test_absent", "NULL", "arInputSource", error));
  EXPECT_EQ(error, "arSharedLib failed to load 'ar_test_absent' on path ''.\n");
}

TEST(SharedLib, RefusesNamesThatAreNotBareLibraryNames) {
  // The module exists at this place, so a refusal comes from the form of the name and not from a
  // missing file.
  const std::string absolute = kPluginDir + "/ar_test_source";
  const char* names[] = {"../plugins/ar_test_source", "sub/ar_test_source", "sub\\ar_test_source",
                         "..ar_test_source",          absolute.c_str(),     ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The name must be refused whether the system loader or a given directory would be searched. A
    // fresh log for each round keeps an earlier refusal from passing for this one.
    for (const char* path : {"NULL", "", kPluginDir.c_str()}) {
      LogCapture log;
      arSharedLib lib;
      std::string error;
      EXPECT_FALSE(lib.createFactory(name, path, "arInputSource", error));
      EXPECT_TRUE(log.has("arSharedLib refusing library name '" + std::string(name) + "'"))
          << log.text();
    }
  }
}

// A temporary directory removed with everything in it.
struct ScratchDir {
  ScratchDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable array. If it fails,
    // name stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/arSharedLibXXXXXX";
    if (mkdtemp(pattern)) name = pattern;
  }
  ~ScratchDir() {
    // Symbolic links are removed as links, so the real plug-in they point to survives.
    if (!name.empty()) std::filesystem::remove_all(name);
  }
  std::string name;
};

TEST(SharedLib, OnlyLoadsFilesLyingUnderThePath) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.name.empty());
  // The resolved absolute path matters for the link below, since a relative target would be looked
  // up from the scratch directory.
  const std::string real = std::filesystem::canonical(kPluginDir + "/ar_test_source.so");
  // A link leading out of the searched directory is not followed.
  std::filesystem::create_symlink(real, scratch.name + "/ar_test_source.so");
  // One object serves all three attempts, so the first two must leave it without a library;
  // otherwise the last would fail as already loaded.
  arSharedLib lib;
  std::string error;
  EXPECT_FALSE(lib.createFactory("ar_test_source", scratch.name, "arInputSource", error));
  // No fallback to the bare name in the working directory either.
  std::filesystem::copy_file(real, scratch.name + "/ar_test_sink.so");
  const std::string before = std::filesystem::current_path();
  // The working directory belongs to the whole process. The check that follows is an EXPECT, so a
  // failure there still reaches the line that restores it.
  std::filesystem::current_path(scratch.name);
  // The copied module is really a source, so a wrong base type would also give false here. In that
  // case lib would stay loaded, and the last createFactory would fail.
  EXPECT_FALSE(lib.createFactory("ar_test_sink", "/nonexistent", "arInputSink", error));
  std::filesystem::current_path(before);
  // A link within the directory is fine.
  std::filesystem::create_directory(scratch.name + "/lib");
  std::filesystem::copy_file(real, scratch.name + "/lib/real.so");
  std::filesystem::create_symlink(scratch.name + "/lib/real.so", scratch.name + "/lib/alias.so");
  EXPECT_TRUE(lib.createFactory("alias", scratch.name + "/lib", "arInputSource", error)) << error;
}

TEST(SharedLib, SymbolsOpenAndClose) {
  LogCapture log;
  arSharedLib lib;
  EXPECT_EQ(lib.sym("factory"), nullptr);
  EXPECT_TRUE(log.has("arSharedLib: no library loaded."));
  EXPECT_FALSE(lib.close());
  ASSERT_TRUE(lib.open("ar_test_source", kPluginDir));
  EXPECT_TRUE(log.has("arSharedLib loaded '" + std::filesystem::canonical(kPluginDir).string() +
                      "/ar_test_source.so'."))
      << "at CRITICAL, with the resolved name";
  EXPECT_NE(lib.sym("factory"), nullptr);
  EXPECT_EQ(lib.sym("noSuchSymbol"), nullptr);
  EXPECT_TRUE(log.has("GetLastError() = ")) << log.text();
  EXPECT_TRUE(lib.close());
  // Closing forgets the handle, so a symbol found a moment ago is no longer offered.
  EXPECT_EQ(lib.sym("factory"), nullptr);
  std::string name = "plugin";
  ar_addSharedLibExtension(name);
  EXPECT_EQ(name, "plugin.so");
}

// Runs the loader helper with LD_LIBRARY_PATH pointing at the plug-ins, and
// returns its standard output.
std::string runHelper(const std::string& name, const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // The dynamic loader reads this variable when a program starts, so it is set in the child
    // before the exec and leaves the test process unchanged.
    setenv("LD_LIBRARY_PATH", kPluginDir.c_str(), 1);
    const std::string helper = std::string(AMBREL_TEST_BIN_DIR) + "/sharedlib_loader_helper";
    execl(helper.c_str(), helper.c_str(), name.c_str(), path.c_str(), "arInputSource",
          static_cast<char*>(nullptr));
    // Reached only if the exec failed. _exit skips the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
  // While the parent holds a write end open, the read loop would never see the end of the output.
  close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  // Waiting comes after the reading, since a child that fills the pipe cannot exit until someone
  // empties it.
  waitpid(child, &status, 0);
  return text;
}

TEST(SharedLib, NullPathUsesTheLoadersOwnSearch) {
  EXPECT_NE(runHelper("ar_test_source", "NULL").find("ok 42"), std::string::npos);
  EXPECT_NE(runHelper("ar_test_source", "").find("ok 42"), std::string::npos);
  // The loader finds it, but the base type is still checked.
  EXPECT_NE(runHelper("ar_test_sink", "NULL").find("failed arSharedLib: wrong type 'arInputSink'"),
            std::string::npos);
}

}  // namespace
