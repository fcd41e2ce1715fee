// The launch daemon's program list: which lines it takes, and for each line it refuses, the
// fault it names (the first character a name may not hold, a path that is not absolute, ...).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "arKvhdPolicy.h"

// Each row hands one text to ar_kvhdParsePrograms with an empty map and an empty error string. The
// returned bool, the exact error text and, for a list that is taken, the whole map must then match
// the row.
TEST(KvhdPolicy, ProgramLinesAreTakenOrRefusedWithTheirFault) {
  struct Case {
    std::string text;
    std::string error;  // "" when the list is taken
    // Compared only when error is empty, so the {} in a refused row says nothing about what the
    // parser leaves in the map.
    std::map<std::string, std::string> programs;
  };
  // In the taken rows the path runs to the end of its line: "b /y /z\r\n" gives b the path "/y
  // /z", with the carriage return dropped. The zero-byte row passes its length of 10, since a
  // std::string built from the bare literal would end at that byte.
  const Case cases[] = {
      {"# list\n\nview /usr/bin/view\n  tab.x_1-2\t/opt/my app/run \n",
       "",
       {{"view", "/usr/bin/view"}, {"tab.x_1-2", "/opt/my app/run"}}},
      {"a /x\r\nb /y /z\r\n", "", {{"a", "/x"}, {"b", "/y /z"}}},
      {"bad name /x\n",
       "line 1: program name 'bad name' holds a blank; names hold only letters, digits, '.', '_' "
       "and '-'",
       {}},
      {"ok /x\nbad\tname /x\n",
       "line 2: program name 'bad\\tname' holds a tab; names hold only letters, digits, '.', '_' "
       "and '-'",
       {}},
      {"na$me /x\n",
       "line 1: program name 'na$me' holds '$'; names hold only letters, digits, '.', '_' and '-'",
       {}},
      {"a/b /x\n",
       "line 1: program name 'a/b' holds '/'; names hold only letters, digits, '.', '_' and '-'",
       {}},
      {"caf\xc3\xa9 /x\n",
       "line 1: program name 'caf\xc3\xa9' holds the byte 0xc3; names hold only letters, digits, "
       "'.', '_' and '-'",
       {}},
      {std::string(256, 'n') + " /x\n",
       "line 1: a program name of 256 characters, at most 255",
       {}},
      {"/usr/bin/view\n", "line 1: no program name before the path '/usr/bin/view'", {}},
      {"view\n", "line 1: program 'view' needs an absolute path", {}},
      {"view bin/view\n", "line 1: program 'view' needs an absolute path", {}},
      {"view /a\nview /b\n", "line 2: program 'view' is listed twice", {}},
      {std::string("view /a\0b\n", 10), "line 1: a zero byte in the path of 'view'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop because several rows use the name view, which is refused when
    // listed twice.
    std::map<std::string, std::string> programs;
    std::string error;
    EXPECT_EQ(ar_kvhdParsePrograms(c.text, programs, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(programs, c.programs);
    }
  }
}
