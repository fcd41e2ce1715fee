// Word splitting and the stream readers/writers, in their text and binary modes.
#include "futil.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tovka_testhost.h"

namespace {

// Holds the outcome of one tokenize call as strings, because argv and comment point into buffers
// that split frees on return. hascomment tells a null comment from an empty one.
struct Split {
  std::vector<std::string> words;
  std::string comment;
  bool hascomment = false;
};

// Runs tokenize on a writable copy and checks its array bounds. The words and their closing null
// must fit in maxargs slots, and one extra slot shows an overrun: with maxargs 4, at most three
// words, the null at argv[3] at the latest, and argv[4] still "sentinel".
Split split(const std::string& text, int maxargs = 48) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  // Filled with a non-zero byte, so a word left without its NUL shows up with junk at its end.
  std::vector<char> tbuf(text.size() + 2, '\x7f');
  std::vector<char*> argv(maxargs + 1, (char*)"sentinel");
  char* comment = (char*)"unset";
  int n = tokenize(line.data(), tbuf.data(), maxargs, argv.data(), &comment);
  Split s;
  for (int i = 0; i < n; i++) s.words.push_back(argv[i]);
  EXPECT_EQ(argv[n], nullptr) << text;
  EXPECT_STREQ(argv[maxargs], "sentinel") << "wrote past the array: " << text;
  if (comment != nullptr) {
    s.hascomment = true;
    s.comment = comment;
  }
  return s;
}

// The rewind is needed between writing and reading the same stream, and makes the reader start at
// the first byte. The caller closes the stream, often through rest.
FILE* stream(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// Returns what a reader left unread and closes the stream, so f must not be used afterwards.
std::string rest(FILE* f) {
  std::string s;
  int c;
  while ((c = getc(f)) != EOF) s += (char)c;
  fclose(f);
  return s;
}

}  // namespace

TEST(Tokenize, SplitsWordsQuotesAndComments) {
  // A '#' opens a comment only at the start of a word, so "f#g" stays whole. A closing quote ends
  // its word even without a blank, which splits "ab"cd in two.
  struct Case {
    const char* line;
    std::vector<std::string> words;
    const char* comment;
  } cases[] = {
      {"a \"b c\" 'd\\'e' f#g # the rest\n", {"a", "b c", "d'e", "f#g"}, "# the rest"},
      {"\"ab\"cd", {"ab", "cd"}, nullptr},
      {"  \t\r\n", {}, nullptr},
      {"# only a comment\r\n", {}, "# only a comment"},
      {"x\\ y z", {"x y", "z"}, nullptr},
      {"say 'unterminated quote", {"say", "unterminated quote"}, nullptr},
      {"\"\" empty", {"", "empty"}, nullptr},
  };
  for (const Case& k : cases) {
    Split s = split(k.line);
    EXPECT_EQ(s.words, k.words) << k.line;
    EXPECT_EQ(s.hascomment, k.comment != nullptr) << k.line;
    if (k.comment != nullptr) {
      EXPECT_EQ(s.comment, k.comment) << k.line;
    }
  }
}

TEST(Tokenize, StoresAtMostMaxargsMinusOneWordsAndSaysSo) {
  testhost_clear();
  Split s = split("a b c\n", 4);
  EXPECT_EQ(s.words,
            (std::vector<std::string>{"a", "b", "c"}));  // exactly maxargs-1: no phantom word
  // Three words fit four slots exactly, with the null in the last, so nothing may be reported as
  // cut.
  EXPECT_TRUE(testhost_lines().empty());
  s = split("a b c d e\n", 4);
  EXPECT_EQ(s.words, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(testhost_saw("tokenize: line cut after 3 words"));
}

TEST(Tokenize, ExpandsVariablesAndLeadingTilde) {
  setenv("TOVKA_T_DIR", "/some/where/far/away/longer/than/the/line", 1);
  setenv("HOME", "/home/tester", 1);
  unsetenv("TOVKA_T_UNSET");
  // This line has 43 characters, so split hands over a 45-byte word buffer, while the expanded
  // path alone takes 50 bytes with its NUL. Expanded words therefore cannot rely on that buffer.
  Split s = split("read $TOVKA_T_DIR/f.speck x$TOVKA_T_UNSET.y");
  EXPECT_EQ(s.words, (std::vector<std::string>{
                         "read", "/some/where/far/away/longer/than/the/line/f.speck", "x.y"}));
  // The tilde is expanded at the start of the line, not at the start of each word.
  s = split("~/a ~/b");
  EXPECT_EQ(s.words, (std::vector<std::string>{"/home/tester/a", "~/b"}));
  s = split("#~ $TOVKA_T_DIR");
  EXPECT_EQ(s.comment, "#~ $TOVKA_T_DIR");
}

// The data-file reader splits most lines with tokenize_plain and hands the rest to tokenize: on
// every line it takes, it must find tokenize's words, and it may only decline lines with a
// quote, escape, comment, expansion or too many words. Lines cross its 16-byte blocks at every
// offset; the line and word buffers are exactly as large as it may use, so ASan sees any reach
// past them.
TEST(TokenizePlain, FindsTokenizesWordsOrDeclines) {
  testhost_echo(false);
  std::vector<std::string> lines = {
      "",
      " ",
      "1 2 3\n",
      "  -1.5\t2e3 \r\n",
      "\v\fa\v\fb\f",
      std::string(15, 'x') + " y",
      std::string(16, 'x') + " y",
      std::string(17, 'x') + " y",
      std::string(31, ' ') + "z",
      std::string(32, ' ') + "z" + std::string(15, ' '),
      "a b\x80\xff c\x01\x1f\x7f d",
      "1 2 3 # star",
      "1 2 3 \"q\"",
      "it's",
      "a\\ b",
      "read $HOME/x",
      "~/x",
      "x~",
      std::string(2046, 'n'),
  };
  std::string many;
  // Sixty words exceed even the largest maxargs below, 48, so this line is too long at every
  // setting.
  for (int i = 0; i < 60; i++) many += std::to_string(i) + (i % 3 ? " " : "\t");
  lines.push_back(many);
  const char alphabet[] = " \t\r\n\v\f0123456789.-eEab\x80\xfe\x01\x7f\"'\\#$~";
  const int plain = 22;  // the first 22 bytes of the alphabet split plainly
  // The fixed seed repeats the same lines on each run, so a failure can be reproduced.
  srand(61);
  for (int i = 0; i < 4000; i++) {
    std::string line;
    // Every fiftieth line may reach 299 bytes and the others 69, so several 16-byte blocks are
    // crossed as well as short tails.
    size_t n = (size_t)(rand() % (i % 50 == 0 ? 300 : 70));
    for (size_t k = 0; k < n; k++) {
      bool stop = rand() % 200 == 0;
      line += alphabet[stop ? plain + rand() % 7 : rand() % plain];
    }
    lines.push_back(line);
  }
  int taken = 0;
  for (const std::string& line : lines) {
    // With maxargs 1 there is room for the null alone, so no word can be returned.
    for (int maxargs : {1, 2, 4, 48}) {
      std::vector<char> in(line.begin(), line.end());  // no NUL: the length bounds it
      // Each word needs a NUL, but the blanks between words make room for all but the last: "a b"
      // is 3 bytes in and 4 out.
      std::vector<char> out(line.size() + 1);
      std::vector<char*> argv(maxargs + 1, (char*)"sentinel");
      int n = tokenize_plain(in.data(), in.size(), out.data(), maxargs, argv.data());
      // The host's lines are cleared after tokenize_plain and before split, so a message found
      // below comes from tokenize cutting this very line.
      testhost_clear();
      Split want = split(line, maxargs);
      const bool needs =
          line.find_first_of("\"'\\#$~") != std::string::npos || !testhost_lines().empty();
      if (n < 0) {
        EXPECT_TRUE(needs) << "declined a plain line: " << line;
        continue;
      }
      taken++;
      EXPECT_FALSE(needs) << "took a line tokenize must split: " << line;
      std::vector<std::string> words;
      for (int k = 0; k < n; k++) words.push_back(argv[k]);
      EXPECT_EQ(words, want.words) << line;
      EXPECT_EQ(argv[n], nullptr) << line;
      EXPECT_STREQ(argv[maxargs], "sentinel") << "wrote past the array: " << line;
    }
  }
  // Keeps the comparison from becoming hollow: 4020 lines at four sizes make 16080 tries, and more
  // than 4000 must be taken, not declined.
  EXPECT_GT(taken, 4000);
}

TEST(Rejoinargs, JoinsWordsWithSingleBlanks) {
  char a[] = "one", b[] = "two", c[] = "three";
  char* argv[] = {a, b, c, nullptr};
  EXPECT_STREQ(rejoinargs(0, 3, argv), "one two three");
  EXPECT_STREQ(rejoinargs(1, 3, argv), "two three");
  EXPECT_STREQ(rejoinargs(3, 3, argv), "");
  // A negative start counts as 0, and a start equal to the end, as above, gives an empty string.
  EXPECT_STREQ(rejoinargs(-2, 2, argv), "one two");
  std::string big(5000, 'q');
  char* argv2[] = {&big[0], a, nullptr};
  EXPECT_EQ(std::string(rejoinargs(0, 2, argv2)), big + " one");
}

TEST(Envexpand, BoundedInPlace) {
  setenv("TOVKA_T_V", "value", 1);
  char buf[32] = "a/$TOVKA_T_V/b";
  EXPECT_EQ(envexpand(buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "a/value/b");
  // The text and its NUL fill all 12 bytes, yet expansion succeeds because the result, "value!",
  // is shorter.
  char small[12] = "$TOVKA_T_V!";
  EXPECT_NE(envexpand(small, sizeof small), nullptr);
  EXPECT_STREQ(small, "value!");
  char tight[12] = "$TOVKA_T_V";
  // The new value has 28 characters and cannot fit 12 bytes, so the call must fail before it
  // writes anything.
  setenv("TOVKA_T_V", "a value that is far too long", 1);
  EXPECT_EQ(envexpand(tight, sizeof tight), nullptr);
  EXPECT_STREQ(tight, "$TOVKA_T_V");  // unchanged
}

TEST(StreamReaders, TextIntegersStopAtNonDigits) {
  FILE* f = stream("12 -7 x");
  int v[5] = {0};
  // Fewer values than asked for is no error here: the count is returned and the 'x' stays in the
  // stream.
  EXPECT_EQ(fgetni(f, 5, v, 0), 2);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[1], -7);
  EXPECT_EQ(rest(f), "x");

  f = stream("1 # comment 99\n\t2 -y");
  EXPECT_EQ(fgetni(f, 5, v, 0), 2);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(rest(f), "y");  // the "-" is lost

  short s[3];
  f = stream("40000 5");
  EXPECT_EQ(fgetns(f, 3, s, 0), 2);
  // 40000 does not fit a 16-bit short. It wraps to -25536 and is not clamped to 32767.
  EXPECT_EQ(s[0], (short)40000);
  fclose(f);
  f = stream("1 2");
  // Modes 0, 1 and 2 are text, big-endian and little-endian; another number gives -1.
  EXPECT_EQ(fgetni(f, 2, v, 7), -1);
  fclose(f);
}

TEST(StreamReaders, TextFloats) {
  // A clean end of input returns the count so far, 0 for an empty stream, but a malformed number
  // turns the result into -1. So "7 q" gives -1 although the 7 is already stored, where fgetni
  // would return 1.
  struct Case {
    const char* text;
    int n;
    int want;
    std::vector<float> vals;
    const char* left;
  } cases[] = {
      {"1.5 -2 .25 3e2 -1.5E-1", 5, 5, {1.5f, -2, 0.25f, 300, -0.15f}, ""},
      {"1e", 1, -1, {}, ""},
      {"1e+x", 1, -1, {}, "x"},
      {"-.", 1, -1, {}, ""},
      {"7 q", 2, -1, {7}, "q"},
      {"12345678901234 0.123456789012", 2, 2, {12345678901234.0f, 0.123456789012f}, ""},
      {"4;", 1, 1, {4}, ";"},
      {"", 3, 0, {}, ""},
  };
  for (const Case& k : cases) {
    FILE* f = stream(k.text);
    float v[8] = {0};
    EXPECT_EQ(fgetnf(f, k.n, v, 0), k.want) << k.text;
    for (size_t i = 0; i < k.vals.size(); i++)
      EXPECT_FLOAT_EQ(v[i], k.vals[i]) << k.text << " #" << i;
    EXPECT_EQ(rest(f), k.left) << k.text;
  }
}

TEST(StreamReaders, BinaryModesReadBothByteOrders) {
  const unsigned char big[] = {0x00, 0x00, 0x00, 0x01, 0x3f, 0x80, 0x00, 0x00, 0x12};
  std::string bytes((const char*)big, sizeof big);
  int iv[3];
  FILE* f = stream(bytes);
  EXPECT_EQ(fgetni(f, 3, iv, 1), 2);  // the odd ninth byte is no whole value
  EXPECT_EQ(iv[0], 1);
  // The bytes 3f 80 00 00 are 1.0f in IEEE form, which is why the same four are read again below
  // as a float.
  EXPECT_EQ(iv[1], 0x3f800000);
  fclose(f);
  float fv[2];
  f = stream(bytes.substr(4, 4));
  EXPECT_EQ(fgetnf(f, 1, fv, 1), 1);
  EXPECT_EQ(fv[0], 1.0f);
  fclose(f);
  f = stream(bytes);
  EXPECT_EQ(fgetni(f, 1, iv, 2), 1);
  EXPECT_EQ(iv[0], 0x01000000);
  fclose(f);
  short sv[1];
  f = stream(std::string("\x01\x02", 2));
  EXPECT_EQ(fgetns(f, 1, sv, 1), 1);
  EXPECT_EQ(sv[0], 0x0102);
  fclose(f);
}

TEST(StreamReaders, TransformsCountWholeMatrices) {
  std::string one = "1 0 0 0  0 1 0 0  0 0 1 0  5 6 7 1\n";
  float m[48];
  FILE* f = stream(one + one);
  EXPECT_EQ(fgettransform(f, 3, m, 0), 2);
  // Element 28 is 16 + 12, the x translation of the second matrix.
  EXPECT_EQ(m[28], 5);
  fclose(f);
  f = stream(one + "1 2 3");
  // A matrix cut short fails the whole call, although the first one was read in full.
  EXPECT_EQ(fgettransform(f, 2, m, 0), -1);
  fclose(f);
  f = stream(one);
  EXPECT_EQ(fgettransform(f, 1, m, 0), 1);
  fclose(f);
}

TEST(StreamReaders, NextcharExpectAndTokens) {
  FILE* f = stream("  # skip me\n  \n word");
  // fnextc leaves the character it reports in the stream, so getc returns it again. Flag 0 skips
  // blanks, newlines and comments; 1 stops at a newline and 2 at a '#'.
  EXPECT_EQ(fnextc(f, 0), 'w');
  EXPECT_EQ(getc(f), 'w');
  fclose(f);
  f = stream(" \n#x");
  EXPECT_EQ(fnextc(f, 1), '\n');
  getc(f);
  EXPECT_EQ(fnextc(f, 2), '#');
  fclose(f);
  EXPECT_EQ(fnextc(f = stream("   "), 0), -1);
  fclose(f);

  f = stream("abcd");
  // The result is the position, counted from 1, of the first character that differs, and that
  // character stays unread; 0 means a full match.
  EXPECT_EQ(fexpectstr(f, "abx"), 3);
  EXPECT_EQ(getc(f), 'c');
  fclose(f);
  f = stream("  \n abc");
  EXPECT_EQ(fexpecttoken(f, "abc"), 0);
  fclose(f);

  f = stream("plain \"quoted \\\"x\\\" \\101\\n\" back\\tslash (a,b)");
  EXPECT_STREQ(ftoken(f, 0), "plain");
  EXPECT_STREQ(ftoken(f, 0), "quoted \"x\" A\n");
  EXPECT_STREQ(ftoken(f, 0), "back\tslash");
  // Each delimiter comes back as a token of its own and also ends the word before it, with no
  // blanks needed.
  EXPECT_STREQ(fdelimtok("(,)", f, 0), "(");
  EXPECT_STREQ(fdelimtok("(,)", f, 0), "a");
  EXPECT_STREQ(fdelimtok("(,)", f, 0), ",");
  EXPECT_STREQ(fdelimtok("(,)", f, 0), "b");
  EXPECT_STREQ(fdelimtok("(,)", f, 0), ")");
  EXPECT_EQ(ftoken(f, 0), nullptr);
  fclose(f);

  std::string longword(500, 'z');
  f = stream(longword);
  EXPECT_EQ(std::string(ftoken(f, 0)), longword);
  fclose(f);
}

TEST(StreamWriters, PrintExactly) {
  float v[16] = {1, 0.5f, -2, 1e10f, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  FILE* f = tmpfile();
  EXPECT_EQ(fputnf(f, 3, v, 0), 3);
  fputc('|', f);
  EXPECT_EQ(fputtransform(f, 1, v, 0), 1);
  rewind(f);
  EXPECT_EQ(rest(f),
            "1 0.5 -2|"
            "             1           0.5            -2         1e+10\n"
            "             0             1             0             0\n"
            "             0             0             1             0\n"
            "             3             4             5             1\n"
            "\n");
  f = tmpfile();
  EXPECT_EQ(fputnf(f, 1, v, 1), 1);
  rewind(f);
  EXPECT_EQ(rest(f), std::string("\x3f\x80\x00\x00", 4));
  // Mode 1 is accepted by fputnf but not for transforms, where the count returned is 0.
  EXPECT_EQ(fputtransform(stdout, 1, v, 1), 0);
}

TEST(StreamHelpers, SwapPowersAndAsync) {
  unsigned w[2] = {0x11223344u, 0xA0B0C0D0u};
  swap32(2, w);
  EXPECT_EQ(w[0], 0x44332211u);
  EXPECT_EQ(w[1], 0xD0C0B0A0u);
  struct {
    int k;
    float want;
  } pows[] = {{0, 1}, {3, 1e3f}, {8, 1e8f}, {17, 1e17f}, {-2, 0.01f}, {-20, 1e-20f}};
  for (auto& p : pows) EXPECT_FLOAT_EQ(fpow10(p.k), p.want) << p.k;
  EXPECT_TRUE(isinf(fpow10(400)));
  EXPECT_EQ(fpow10(-400), 0);
  // The smallest int has no positive counterpart, so negating the exponent would overflow.
  EXPECT_EQ(fpow10(-2147483647 - 1), 0);

  FILE* f = stream("ab");
  // A freshly rewound stream has nothing buffered. Reading 'a' brings 'b' into the buffer too, so
  // the second call reports data.
  EXPECT_EQ(fhasdata(f), 0);
  EXPECT_EQ(async_getc(f), 'a');
  EXPECT_NE(fhasdata(f), 0);
  EXPECT_EQ(async_fnextc(f, 0), 'b');
  fclose(f);

  testhost_clear();
  // The command holds "%s%s" so that using it as a format string, and not as an argument, would
  // spoil the message.
  EXPECT_EQ(dazure_add_async(nullptr, "%s%s"), -1);
  EXPECT_EQ(testhost_last(), "Sorry, all 8 async-command slots full: can't run %s%s");
  EXPECT_EQ(dazure_check_async(nullptr), 0);
}
