// The quoting rule of launched command lines: what packs to what, what splits to what, that
// every list of words survives a pack and a split, and that lines without quotes split at blanks
// as they always did.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arStringUtilities.h"

namespace {

using Words = std::vector<std::string>;

std::vector<std::string> split(const std::string& line) {
  Words w;
  std::string error;
  EXPECT_TRUE(ar_splitCommandLine(line, w, &error)) << line << ": " << error;
  return w;
}

}  // namespace

TEST(CommandLine, PackTable) {
  struct Case {
    Words words;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"tovkalens"}, "tovkalens"},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a \"\" b"},
      {{"-c", "jump 0 0 30"}, "-c \"jump 0 0 30\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"line\nend"}, "\"line\nend\""},
      {{"cr\rend"}, "\"cr\rend\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"\""}, "\"\\\"\""},
      {{"a\\b"}, "a\\b"},          // a backslash alone needs no quotes
      {{"a \\b"}, "\"a \\\\b\""},  // inside quotes it is escaped
      {{"x;touch", "$(touch f)"}, "x;touch \"$(touch f)\""},
      {{"gr\xc3\xbc\xc3\x9f", "\xe6\x97\xa5 \xe6\x9c\xac"},
       "gr\xc3\xbc\xc3\x9f \"\xe6\x97\xa5 \xe6\x9c\xac\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ar_packCommandLine(c.words), c.line);
    EXPECT_EQ(split(c.line), c.words) << c.line;
  }
}

TEST(CommandLine, SplitTable) {
  struct Case {
    std::string line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"  Tarnhost  pad 0\t-netinput ", {"Tarnhost", "pad", "0", "-netinput"}},
      {"a\"b c\"d", {"ab cd"}},  // adjacent parts join
      {"\"\"\"\"", {""}},
      {"\"a\"\"b\"", {"ab"}},
      {"a\\\"b\"", {"a\\b"}},    // outside quotes a backslash is literal
      {"\"a\\xb\"", {"a\\xb"}},  // only \" and \\ are escapes
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"line\nend", {"line\nend"}},  // a line end outside quotes separates nothing
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.words) << c.line;

  for (const char* bad : {"\"", "a \"b", "\"a\\\"", "ok \"\" \"open"}) {
    Words w = {"stale"};
    std::string error;
    EXPECT_FALSE(ar_splitCommandLine(bad, w, &error)) << bad;
    EXPECT_TRUE(w.empty());
    EXPECT_NE(error.find("unterminated quote"), std::string::npos);
  }
}

TEST(CommandLine, LinesWithoutQuotesPackToThemselves) {
  for (const std::string line : {"Tarnhost joy 0 -netinput", "wexpad 1", "tracker.py 2", "Belmuse",
                                 "kvhrender", "tovkalens -kvh log=REMARK data/sample/sample.dat"}) {
    const Words w = split(line);
    EXPECT_EQ(ar_packCommandLine(w), line);
  }
}

TEST(CommandLine, SplitUndoesPackForAnyWords) {
  std::mt19937 rng(20261227);
  const std::string alphabet = std::string("ab \t\n\r\"\\;$()'") + "\xc3\xa9";
  for (int round = 0; round < 2000; ++round) {
    Words words(rng() % 6);
    for (std::string& w : words) {
      const size_t n = rng() % 8;
      for (size_t i = 0; i < n; ++i) w += alphabet[rng() % alphabet.size()];
    }
    const std::string line = ar_packCommandLine(words);
    Words back;
    ASSERT_TRUE(ar_splitCommandLine(line, back)) << line;
    ASSERT_EQ(back, words) << line;
  }
}
