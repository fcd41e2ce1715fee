// Conversions and list parsers: what each accepts decides which parameter values
// components take, so the odd cases are pinned down here together with the
// messages users see.

#include "arStringUtilities.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "arLogStream.h"
#include "log_capture.h"

namespace {

// One row drives both the long and the int conversion, so a new row has to hold for both.
struct LongCase {
  const char* text;
  bool ok;
  // What the long target holds afterwards, on failure too: "4x" leaves the 4 read before the stray
  // letter, "-" leaves 0, and an out-of-range number leaves the bound it was clipped to.
  long value;
  const char* message;  // "" for none
};

TEST(StringToNumber, LongAndIntValid) {
  // The accepted range is that of a 32-bit int even where long is wider: 2147483647 passes, while
  // 2147483648 fails and is clipped back to 2147483647. Blanks are accepted in front but not
  // behind, and empty text counts as 0.
  const LongCase cases[] = {
      {"42", true, 42, ""},
      {" 42", true, 42, ""},
      {"-17", true, -17, ""},
      {"", true, 0, ""},
      {"42 ", false, 42, "arStringToLong failed to convert '42 '."},
      {"4x", false, 4, "arStringToLong failed to convert '4x'."},
      {"-", false, 0, "failed to convert"},
      {"2147483647", true, 2147483647L, ""},
      {"-2147483648", true, -2147483648L, ""},
      {"2147483648", false, 2147483647L, "clipped out-of-range '2147483648' to 2147483647"},
      {"4294967297", false, 2147483647L, "clipped out-of-range '4294967297' to 2147483647"},
      {"-4294967297", false, -2147483648L, "to -2147483648"},
      {"99999999999999999999999", false, 2147483647L, "clipped out-of-range"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture for each row, so a message from an earlier row can neither satisfy nor spoil
    // this one.
    LogCapture log;
    // No row expects 7, so a conversion that forgets to write its target shows up.
    long out = 7;
    EXPECT_EQ(ar_stringToLongValid(c.text, out), c.ok);
    EXPECT_EQ(out, c.value);
    // A row without a message demands a silent log; otherwise a fragment of the message is enough.
    if (*c.message)
      EXPECT_TRUE(log.has(c.message)) << log.text();
    else
      EXPECT_EQ(log.text(), "");

    // Runs after the log checks, so whatever the int conversion logs cannot disturb them. Unlike
    // the long version it leaves its target alone on failure: "4x" gives a long of 4 but keeps the
    // int at 5.
    int i = 5;
    EXPECT_EQ(ar_stringToIntValid(c.text, i), c.ok);
    EXPECT_EQ(i, c.ok ? static_cast<int>(c.value) : 5) << "int written only on success";
  }
}

// This is the four-letter text "NULL", not a null pointer. It differs from "", which converts to
// 0, and from the double conversion, which does log a message for it.
TEST(StringToNumber, NullIsNoNumberWithoutMessage) {
  LogCapture log;
  long out = 3;
  int i = 4;
  EXPECT_FALSE(ar_stringToLongValid("NULL", out));
  EXPECT_FALSE(ar_stringToIntValid("NULL", i));
  EXPECT_EQ(out, 3);
  EXPECT_EQ(i, 4);
  EXPECT_EQ(log.text(), "");
}

TEST(StringToNumber, LongToIntChecksTheIntRange) {
  int out = 0;
  EXPECT_TRUE(ar_longToIntValid(-5, out));
  EXPECT_EQ(out, -5);
  LogCapture log;
  // 4294967297 is 2^32 + 1, which a plain cast would turn into 1. The bound is written although
  // the call returns false, so callers of this function cannot count on an untouched target as
  // they can with ar_stringToIntValid.
  EXPECT_FALSE(ar_longToIntValid(4294967297L, out));
  EXPECT_EQ(out, 2147483647);
  EXPECT_TRUE(log.has("to 2147483647"));
}

// The lenient form has no success flag: it takes the leading number, ignores what follows and
// gives 0 when there is none, so "abc" and "0" look alike to the caller.
TEST(StringToNumber, LenientInt) {
  EXPECT_EQ(ar_stringToInt("  12abc"), 12);
  EXPECT_EQ(ar_stringToInt("abc"), 0);
  EXPECT_EQ(ar_stringToInt("-3"), -3);
  LogCapture log;
  // Text of 31 characters is refused as a whole and gives 0; it is not clipped to the int bound as
  // in the strict conversions.
  EXPECT_EQ(ar_stringToInt(std::string(31, '1')), 0);
  EXPECT_TRUE(log.has("arStringToInt: '" + std::string(31, '1') + "' too long, returning 0."));
}

// Holds no expected value, because this table checks only acceptance and the message.
struct DoubleCase {
  const char* text;
  bool ok;
  const char* message;
};

TEST(StringToNumber, DoubleValid) {
  // 1e400 is too large for a double and 1e-400 too small, so they end as inf and 0; both count as
  // failures, and the message names what the value became. A comma is not taken as a decimal
  // point.
  const DoubleCase cases[] = {
      {"1.5", true, ""},
      {" -2e3", true, ""},
      {"", true, ""},
      {"1.5 ", false, "arStringToDouble failed to convert '1.5 '."},
      {"1,5", false, "failed to convert"},
      {"1e400", false, "arStringToDouble clipped out-of-range '1e400' to inf"},
      {"-1e400", false, "to -inf"},
      {"1e-400", false, "arStringToDouble clipped out-of-range '1e-400' to 0"},
      {"NULL", false, "arStringToDouble ignoring 'NULL'."},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    double out = 0;
    EXPECT_EQ(ar_stringToDoubleValid(c.text, out), c.ok);
    if (*c.message)
      EXPECT_TRUE(log.has(c.message)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

TEST(StringToNumber, StaleRangeErrorDoesNotFailZero) {
  // The C conversion functions set errno on a range error but do not clear it on success. With
  // ERANGE left over from earlier code, a correct 0 looks just like the underflow of 1e-400, so
  // the conversion must not be misled by the old value.
  errno = ERANGE;
  // Starts at 9 so that the 0 below must come from the conversion.
  double out = 9;
  EXPECT_TRUE(ar_stringToDoubleValid("0", out));
  EXPECT_EQ(out, 0.0);
}

// Switches LC_NUMERIC to a locale whose decimal point is ",": an installed one,
// or one compiled into dir with localedef.
bool useCommaLocale(const std::string& dir) {
  // setlocale returns null for a locale that is not installed, so the loop stops at the first one
  // that works. On success the locale stays switched on, and the caller has to set it back.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"})
    if (setlocale(LC_NUMERIC, name)) return true;
  const std::string source = dir + "/comma.src";
  FILE* f = fopen(source.c_str(), "w");
  if (!f) return false;
  fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", f);
  fclose(f);
  const std::string target = dir + "/xx_COMMA.UTF-8";
  const pid_t child = fork();
  if (child == 0) {
    // Redirected in the child only, so the output of localedef is hidden while the parent's
    // streams stay as they were.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    // The -c option makes localedef write its output despite warnings, which a source with nothing
    // but LC_NUMERIC can provoke.
    execlp("localedef", "localedef", "-c", "-i", source.c_str(), "-f", "UTF-8", target.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if execlp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
  }
  int status = 0;
  // Only a failed fork or wait ends here. The exit status of localedef is not examined; whether it
  // produced a usable locale shows in the setlocale call below.
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  // LOCPATH tells the C library where to look for locales. It is needed only while setlocale loads
  // the new one, which stays in effect after the variable is removed.
  setenv("LOCPATH", dir.c_str(), 1);
  const bool ok = setlocale(LC_NUMERIC, "xx_COMMA.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return ok;
}

TEST(StringToNumber, ApplicationLocaleDoesNotChangeTheDecimalPoint) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/arLocaleXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const bool comma = useCommaLocale(dir);
  double d = 0;
  float f[2] = {0, 0};
  long l = 0;
  // Results are gathered in locals and checked only after the locale is restored, so neither a
  // failure nor the skip can leave a decimal comma behind for later tests.
  bool ok = false, okList = false, okLong = false, localeIsComma = false;
  if (comma) {
    // Confirms that the process really uses a comma at this point; without it the conversions
    // could pass under an ordinary locale and prove nothing.
    localeIsComma = strcmp(localeconv()->decimal_point, ",") == 0;
    ok = ar_stringToDoubleValid("2.5", d);
    // Both numbers are exact in binary, so they can be compared with ==. A parser that followed
    // the locale would stop at the points and yield 0 and 1.
    okList = ar_parseFloatString("0.25/1.5", f, 2) == 2;
    okLong = ar_stringToLongValid("1234", l);
  }
  setlocale(LC_NUMERIC, "C");
  std::filesystem::remove_all(dir);
  // GTEST_SKIP returns from the test, so it has to come after the locale reset and the removal of
  // the directory.
  if (!comma) GTEST_SKIP() << "no comma-decimal locale available";
  EXPECT_TRUE(localeIsComma);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(okList);
  EXPECT_EQ(f[0], 0.25f);
  EXPECT_EQ(f[1], 1.5f);
  EXPECT_TRUE(okLong);
  EXPECT_EQ(l, 1234);
}

TEST(StringToNumber, FloatValid) {
  float out = 0;
  {
    LogCapture log;
    // 1e39 fits a double but exceeds FLT_MAX, about 3.4e38. The failure therefore comes from the
    // narrowing step, as the function name in the message shows.
    EXPECT_FALSE(ar_stringToFloatValid("1e39", out));
    EXPECT_TRUE(log.has("arDoubleToFloatValid: out-of-range 1e+39.")) << log.text();
  }
  EXPECT_TRUE(ar_stringToFloatValid("3e38", out));
  EXPECT_FLOAT_EQ(out, 3e38f);
  EXPECT_TRUE(ar_doubleToFloatValid(FLT_MAX, out)) << "the bound itself is accepted";
  EXPECT_TRUE(ar_doubleToFloatValid(-FLT_MAX, out));
  out = 1;
  EXPECT_FALSE(ar_stringToFloatValid("x", out));
  EXPECT_EQ(out, 1) << "untouched when the double conversion fails";
}

TEST(StringToBuffer, TruncatesAndAlwaysTerminates) {
  char buffer[4];
  ar_stringToBuffer("abc", buffer, 4);
  EXPECT_STREQ(buffer, "abc");
  LogCapture log;
  // Four bytes hold three characters and the closing zero, so "abcd" is cut to "abc". The 4 in the
  // message is the buffer length, not the number of characters kept.
  ar_stringToBuffer("abcd", buffer, 4);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_TRUE(log.has("ar_stringToBuffer truncating 'abcd' after 4 characters."));
  memcpy(buffer, "zzz", 4);
  // With length 0 there is no room even for the closing zero, so the buffer must stay exactly as
  // it was.
  ar_stringToBuffer("a", buffer, 0);
  EXPECT_STREQ(buffer, "zzz");
  EXPECT_TRUE(log.has("ar_stringToBuffer: nonpositive length."));
}

// Shared by the float, int and long parsers. The n is the capacity passed in, and result is the
// number of fields stored, or -1 when the call itself is invalid.
struct ListCase {
  const char* text;
  int n;
  int result;
  // Kept as double so that one table type and one checker serve all three element types.
  std::vector<double> values;
  const char* message;  // "" for none
};

void checkList(const ListCase& c, int result, const double* got, const LogCapture& log) {
  SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
  EXPECT_EQ(result, c.result);
  // Stops at the returned count as well, since slots past it hold nothing the parser promised.
  for (size_t i = 0; i < c.values.size() && static_cast<int>(i) < result; ++i)
    EXPECT_EQ(got[i], c.values[i]) << "value " << i;
  if (*c.message)
    EXPECT_TRUE(log.has(c.message)) << log.text();
  else
    EXPECT_EQ(log.text(), "");
}

TEST(ParseList, Floats) {
  // The float parser is the forgiving one: an empty field after a separator counts as 0, so "1/2/"
  // fills three slots, and junk behind a number is skipped, so "1.5x/2" gives 1.5 and 2. A leading
  // blank or plus sign yields no values, without a message. Anything left beyond n is reported as
  // truncation.
  const ListCase cases[] = {
      {"1/2/3", 3, 3, {1, 2, 3}, ""},
      {"1/2/3", 2, 2, {1, 2}, "arParseFloatString truncating '1/2/3' after 2 floats."},
      {"1/2/", 3, 3, {1, 2, 0}, ""},
      {"1/2/", 2, 2, {1, 2}, "truncating"},
      {"+1/2", 2, 0, {}, ""},
      {" 1/2", 2, 0, {}, ""},
      {"", 2, 0, {}, ""},
      {"1.5x/2", 2, 2, {1.5, 2}, ""},
      {".5//-2", 3, 3, {0.5, 0, -2}, ""},
      {"1", 0, -1, {}, "arParseFloatString: nonpositive length."},
  };
  for (const ListCase& c : cases) {
    LogCapture log;
    // No row expects -9, so a slot that was counted but not written stands out.
    float v[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    const int r = ar_parseFloatString(c.text, v, c.n);
    double d[8];
    for (int i = 0; i < 8; ++i) d[i] = v[i];
    checkList(c, r, d, log);
  }
}

TEST(ParseList, FloatsOnlyReadTheFirst1023Characters) {
  std::string text = "1";
  while (text.length() < 1100) text += "/1";
  std::vector<float> v(600);
  LogCapture log;
  // The text grows to 1101 characters holding 551 numbers. Digits sit at every odd position, so
  // the first 1023 characters contain 512 of them. The capacity of 600 is above both counts, which
  // leaves the text limit to decide the result.
  EXPECT_EQ(ar_parseFloatString(text, v.data(), 600), 512);
  EXPECT_TRUE(log.has("ar_stringToBuffer truncating"));
}

TEST(ParseList, Ints) {
  // An empty first field counts as 0 here, and surplus fields are dropped without the message the
  // float parser gives. "NULL" ends the list quietly, while "x" ends it with two messages, one
  // from the list parser and one from the number conversion, hence its two rows.
  const ListCase cases[] = {
      {"1/2/3", 3, 3, {1, 2, 3}, ""},
      {"1/2", 4, 2, {1, 2}, ""},
      {"5", 2, 1, {5}, ""},
      {"/5", 2, 2, {0, 5}, ""},
      {"1/NULL/3", 3, 1, {1}, ""},
      {"1/x/3", 3, 1, {1}, "ar_parseIntString: invalid field 'x'."},
      {"1/x/3", 3, 1, {1}, "arStringToLong failed to convert 'x'."},
      {"1/2/3/4", 2, 2, {1, 2}, ""},
      {"", 2, 0, {}, ""},
      {"1", -1, -1, {}, "ar_parseIntString: nonpositive length."},
  };
  for (const ListCase& c : cases) {
    LogCapture log;
    int v[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    const int r = ar_parseIntString(c.text, v, c.n);
    double d[8];
    for (int i = 0; i < 8; ++i) d[i] = v[i];
    checkList(c, r, d, log);
  }
}

TEST(ParseList, IntsReportAShortListAtDebugLevel) {
  // The table above expects silence for this same short list at the default capture level; the
  // message appears only when debug output is captured. Fields are numbered from 1.
  LogCapture log(AR_LOG_DEBUG);
  int v[2];
  EXPECT_EQ(ar_parseIntString("5", v, 2), 1);
  EXPECT_TRUE(log.has("ar_parseIntString: stream failed during field 2 of 2 in '5'."))
      << log.text();
}

TEST(ParseList, Longs) {
  // Stricter than the int parser: an empty field ends the list with a message, so "/5" gives
  // nothing where the int version gives 0 and 5. "NULL" is reported too, and a clipped number is
  // not counted. What follows the nth field is ignored, so "1/2/" is fine for two.
  const ListCase cases[] = {
      {"1/2/3", 3, 3, {1, 2, 3}, ""},
      {"1/2/", 2, 2, {1, 2}, ""},
      {"5", 2, 1, {5}, "ar_parseLongString: empty field in '5'."},
      {"1//3", 3, 1, {1}, "ar_parseLongString: empty field in '1//3'."},
      {"/5", 2, 0, {}, "empty field"},
      {"1/NULL", 2, 1, {1}, "ar_parseLongString: invalid field 'NULL'."},
      {"1/4294967297", 2, 1, {1}, "clipped out-of-range '4294967297' to 2147483647"},
      {"", 2, 0, {}, ""},
      {"1", 0, -1, {}, "ar_parseLongString: nonpositive length."},
  };
  for (const ListCase& c : cases) {
    LogCapture log;
    long v[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    const int r = ar_parseLongString(c.text, v, c.n);
    double d[8];
    for (int i = 0; i < 8; ++i) d[i] = static_cast<double>(v[i]);
    checkList(c, r, d, log);
  }
}

// A null target gives the same -1 as a nonpositive length, which keeps it apart from 0, the result
// for an empty list.
TEST(ParseList, NullTargets) {
  LogCapture log;
  EXPECT_EQ(ar_parseIntString("1", nullptr, 1), -1);
  EXPECT_EQ(ar_parseLongString("1", nullptr, 1), -1);
  EXPECT_EQ(ar_parseFloatString("1", nullptr, 1), -1);
  EXPECT_TRUE(log.has("ar_parseIntString: NULL target."));
  EXPECT_TRUE(log.has("ar_parseLongString: NULL target."));
}

TEST(Text, ReplaceAll) {
  // Replaced text is not scanned again: "aaaa" with "aa" to "a" gives "aa", not "a". An empty
  // pattern leaves the text unchanged.
  const struct {
    const char *text, *pattern, *replacement, *result;
  } cases[] = {
      {"aaa", "a", "bb", "bbbbbb"}, {"a;b;", ";", ",", "a,b,"}, {"abc", "", "x", "abc"},
      {"", "a", "x", ""},           {"abc", "z", "x", "abc"},   {"aaaa", "aa", "a", "aa"},
      {"xabx", "ab", "", "xx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ar_replaceAll(c.text, c.pattern, c.replacement), c.result) << c.text;
}

TEST(Text, TokenListSkipsEmptyPiecesAndAppends) {
  // The "old" entry shows that tokens are added to the vector, so a caller wanting only the new
  // ones must clear it first.
  std::vector<std::string> tokens = {"old"};
  EXPECT_TRUE(ar_getTokenList("a,,b,", tokens, ','));
  EXPECT_EQ(tokens, (std::vector<std::string>{"old", "a", "b"}));
  tokens.clear();
  ar_getTokenList("", tokens, ',');
  EXPECT_TRUE(tokens.empty());
}

TEST(Text, IntToStringAndVersion) {
  EXPECT_EQ(ar_intToString(-120), "-120");
  EXPECT_EQ(ar_intToString(0), "0");
  EXPECT_NE(std::string(ar_versionString()), "");
}

TEST(Text, LastSystemErrorString) {
  // Despite its name the function reports errno here, so errno is set directly before each call. A
  // code the system does not know yields a fallback text with the number.
  errno = ENOENT;
  EXPECT_EQ(ar_getLastWin32ErrorString(), strerror(ENOENT));
  errno = 98765;
  EXPECT_EQ(ar_getLastWin32ErrorString(), "no win32 error message for error code 98765");
}

TEST(DelimitedString, Items) {
  // size() counts items, while length() is that of the whole text. An index outside the list gives
  // an empty string, which cannot be told from an empty item such as the middle one of "a//b".
  // Empty text has no items, but a lone "/" has two empty ones.
  arSlashString s("a/b/c");
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s[0], "a");
  EXPECT_EQ(s[2], "c");
  EXPECT_EQ(s[3], "");
  EXPECT_EQ(s[-1], "");
  EXPECT_EQ(s.length(), 5u);
  EXPECT_EQ(arSlashString().size(), 0);
  EXPECT_TRUE(arSlashString().empty());
  EXPECT_EQ(arSlashString("/").size(), 2);
  const arSlashString gaps("a//b");
  EXPECT_EQ(gaps.size(), 3);
  EXPECT_EQ(gaps[1], "");
  EXPECT_EQ(gaps[2], "b");
  EXPECT_EQ(arPathString("x;y").size(), 2);
  EXPECT_EQ(arSemicolonString("x;y")[1], "y");
  EXPECT_EQ(arDelimitedString("1|2", '|')[1], "2");
}

TEST(DelimitedString, Append) {
  // The separator is added only if the text is neither empty nor already ends with one. Appending
  // an empty item to "a" still adds it, giving "a/".
  const struct {
    const char *start, *item, *result;
  } cases[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a/"}};
  for (const auto& c : cases) {
    arSlashString s(c.start);
    s /= c.item;
    EXPECT_EQ(static_cast<const std::string&>(s), c.result) << c.start;
  }
  arSlashString chained;
  (chained /= "1") /= "2";
  EXPECT_EQ(static_cast<const std::string&>(chained), "1/2");
}

TEST(StringVector, PackAndUnpack) {
  unsigned size = 0;
  char* block = ar_packStringVector({"ab", ""}, size);
  // "ab" takes three bytes with its closing zero and "" takes one, so the block has four.
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(memcmp(block, "ab\0\0", 4), 0);
  std::vector<std::string> v = {"stale"};
  // This form gets only the count and has to rely on the block holding that many strings; the form
  // with a size can report failure. Both replace the old contents of the vector.
  ar_unpackStringVector(block, 2, v);
  EXPECT_EQ(v, (std::vector<std::string>{"ab", ""}));
  v = {"stale"};
  EXPECT_TRUE(ar_unpackStringVector(block, 2, v, size));
  EXPECT_EQ(v, (std::vector<std::string>{"ab", ""}));
  // The packed block belongs to the caller and comes from new[].
  delete[] block;
}

TEST(StringVector, BoundedUnpackStopsAtTheEndOfTheBlock) {
  const char block[] = {'a', 'b', 0, 'c', 'd'};  // second string lacks its zero
  std::vector<std::string> v;
  // The search for the second zero must end at byte 5. The call fails, but the complete string
  // found before that point stays in the vector.
  EXPECT_FALSE(ar_unpackStringVector(block, 2, v, sizeof(block)));
  EXPECT_EQ(v, (std::vector<std::string>{"ab"}));
  EXPECT_FALSE(ar_unpackStringVector(block, 3, v, 3)) << "count larger than the block holds";
  EXPECT_EQ(v, (std::vector<std::string>{"ab"}));
  // No strings in no bytes is a valid request, and it still empties the vector.
  EXPECT_TRUE(ar_unpackStringVector(block, 0, v, 0));
  EXPECT_TRUE(v.empty());
}

TEST(ArgumentVector, RoundTrip) {
  std::vector<std::string> in = {"prog", "-c", "read a b"};
  int argc = 0;
  char** argv = nullptr;
  ar_vectorToArgcArgv(in, argc, argv);
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[2], "read a b");
  // As for main, argv ends with a null pointer that argc does not count.
  EXPECT_EQ(argv[3], nullptr);
  // Joining with blanks loses the argument borders, so "read a b" can no longer be told from three
  // arguments. The vector conversion below keeps them.
  EXPECT_EQ(ar_packParameters(argc, argv), "prog -c read a b");
  std::vector<std::string> out = {"stale"};
  ar_argcArgvToVector(argc, argv, out);
  EXPECT_EQ(out, in);
  ar_cleanupArgcArgv(argc, argv);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv, nullptr);
  EXPECT_EQ(ar_packParameters(0, nullptr), "");
}

TEST(Buffers, GrowBuffer) {
  // The new size is the larger of twice the old size and what is needed: 100 grows to 200 for 150,
  // but to 300 for 300. A null buffer of size 0 is a valid start.
  const struct {
    int size, needed, result;
  } cases[] = {{100, 150, 200}, {100, 300, 300}, {100, 100, 100}, {0, 10, 10}};
  for (const auto& c : cases) {
    int size = c.size;
    char* buffer = c.size ? new char[c.size] : nullptr;
    char* before = buffer;
    EXPECT_TRUE(ar_growBuffer(buffer, size, c.needed));
    EXPECT_EQ(size, c.result);
    // When the buffer is already large enough, the pointer must stay the same, so nothing was
    // reallocated.
    if (c.result == c.size) {
      EXPECT_EQ(buffer, before);
    }
    buffer[size - 1] = 'x';  // the whole new size is usable
    delete[] buffer;
  }
}

TEST(Buffers, TypedBuffers) {
  const double source[3] = {1.5, -2, 3};
  // Counts are in elements, not bytes: three doubles take 24 bytes.
  void* block = ar_allocateBuffer(AR_DOUBLE, 3);
  ar_copyBuffer(block, source, AR_DOUBLE, 3);
  EXPECT_EQ(memcmp(block, source, sizeof(source)), 0);
  ar_deallocateBuffer(block);
  ar_deallocateBuffer(nullptr);
  char* chars = static_cast<char*>(ar_allocateBuffer(AR_CHAR, 5));
  ar_copyBuffer(chars, "abcd", AR_CHAR, 5);
  EXPECT_STREQ(chars, "abcd");
  ar_deallocateBuffer(chars);
}

// The node list functions are templates over the pointer type, so a class with just ref and unref
// will do.
struct CountedNode {
  int count = 1;
  void ref() { ++count; }
  void unref() { --count; }
};

TEST(Buffers, NodeListReferences) {
  CountedNode a, b;
  // The first node is listed twice and must be counted twice: its count goes from 1 to 3 and back
  // to 1.
  std::list<CountedNode*> nodes = {&a, &b, &a};
  ar_refNodeList(nodes);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(b.count, 2);
  ar_unrefNodeList(nodes);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(b.count, 1);
}

}  // namespace

// Text from peers inside a log line: nothing in it may end the line or steer the terminal, and
// the escaped form stays readable and unambiguous.
TEST(EscapeForLog, LineEndsAndControlBytesAreEscaped) {
  struct Case {
    std::string in, out;
  };
  // Doubling the backslash keeps a typed "\n" distinct from an escaped line end. The row with a
  // zero byte passes its length of 8, since a string built from the bare literal would stop at
  // that byte.
  const Case cases[] = {
      {"plain label", "plain label"},
      {"two\nlines", "two\\nlines"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {"tab\there", "tab\\there"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays as it is
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ar_escapeForLog(c.in), c.out) << c.out;
}

// An excerpt of a peer's text: bounded however long the text, escaped, and saying how long the
// whole was.
TEST(EscapeForLog, AnExcerptIsShortAndEscaped) {
  struct Case {
    std::string in;
    size_t most;
    std::string out;
  };
  // Text of exactly the limit is left whole; one that is cut names its full length, not the part
  // dropped. In the row with bytes above 0x7f, even the pair c3 a9, which ar_escapeForLog keeps,
  // comes out as hex.
  const Case cases[] = {
      {"short", 64, "short"},
      {"", 64, ""},
      {std::string(64, 'a'), 64, std::string(64, 'a')},
      {std::string(3000, 'a'), 64, std::string(64, 'a') + "... (3000 bytes)"},
      {"line\nend\x01", 64, "line\\nend\\x01"},
      {"caf\xc3\xa9\x9b", 64, "caf\\xc3\\xa9\\x9b"},
      {"abcdef", 3, "abc... (6 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ar_excerptForLog(c.in, c.most), c.out) << c.out;
}
