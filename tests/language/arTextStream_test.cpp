// File and string text streams, the tag scanner over them, and the growable
// buffer it collects into.

#include "arTextStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

const std::string kTextDir = std::string(AMBREL_TEST_DATA_DIR) + "/text";

// Binary mode keeps line endings unchanged for the comparison with the stream. A file that cannot
// be opened gives an empty string, which the callers must check.
std::string fileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Relies on a terminating zero, so it suits buffers whose text the scanner has terminated. Where
// that is not given, the tests build the string from pushPosition instead.
std::string bufferText(const arBuffer<char>& b) {
  return std::string(b.data);
}

std::string drain(arTextStream& s) {
  std::string out;
  // The result is held in an int so that the character 0xff stays distinct from the end marker -1.
  for (int c; (c = s.ar_getc()) != -1;) out += static_cast<char>(c);
  return out;
}

TEST(FileTextStream, BlockSizedFilesEndExactly) {
  for (const char* name : {"block256.txt", "block300.txt"}) {
    SCOPED_TRACE(name);
    const std::string expected = fileBytes(kTextDir + "/" + name);
    ASSERT_FALSE(expected.empty());
    arFileTextStream s;
    ASSERT_TRUE(s.ar_open(name, kTextDir));
    EXPECT_EQ(drain(s), expected);
    EXPECT_EQ(s.ar_getc(), -1) << "end of input stays";
    EXPECT_TRUE(s.ar_close());
  }
  // The sizes are verified because the test depends on them: an edited data file would otherwise
  // leave it passing without covering these lengths.
  EXPECT_EQ(fileBytes(kTextDir + "/block256.txt").size(), 256u);
  EXPECT_EQ(fileBytes(kTextDir + "/block300.txt").size(), 300u);
}

TEST(FileTextStream, OpenCloseAndPushBack) {
  arFileTextStream s;
  EXPECT_EQ(s.ar_getc(), -1) << "no file: end of input";
  // The third argument is a list of directories separated by semicolons. The first one does not
  // exist, so the file must be found by going on to the second.
  ASSERT_TRUE(s.ar_open("block300.txt", "", "/nonexistent;" + kTextDir));
  const int first = s.ar_getc();
  const int second = s.ar_getc();
  // Opening a missing file reports failure but keeps the current file and position.
  EXPECT_FALSE(s.ar_open("missing.txt", kTextDir));
  EXPECT_NE(s.ar_getc(), -1) << "a failed open leaves the stream reading";
  // Only one character of push-back is kept for a file, so x is lost when y arrives.
  s.ar_ungetc('x');
  s.ar_ungetc('y');
  EXPECT_EQ(s.ar_getc(), 'y') << "the second push-back replaces the first";
  EXPECT_TRUE(s.ar_close());
  EXPECT_EQ(s.ar_getc(), -1);
  // Reopening reads from the start again.
  ASSERT_TRUE(s.ar_open(kTextDir + "/block300.txt"));
  // The first two characters are compared with those of the earlier opening, so a leftover
  // position or pushed-back character would be noticed.
  EXPECT_EQ(s.ar_getc(), first);
  EXPECT_EQ(s.ar_getc(), second);
  // Reopening without ar_close must not leak the first file (checked by LSan).
  ASSERT_TRUE(s.ar_open(kTextDir + "/block256.txt"));
}

TEST(FileTextStream, SetSourceReadsTheCallersFile) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("ab", f);
  // A file opened for update needs a repositioning call between writing and reading; here it also
  // moves back to the start.
  rewind(f);
  {
    // The inner scope destroys the stream while the caller still holds the file. The read that
    // follows shows the handle was left open.
    arFileTextStream s;
    s.setSource(f);
    EXPECT_EQ(drain(s), "ab");
  }
  // The stream did not close the caller's file.
  rewind(f);
  EXPECT_EQ(fgetc(f), 'a');
  arFileTextStream s;
  s.setSource(f);
  EXPECT_TRUE(s.ar_close());
}

TEST(StringTextStream, ReadsStepsBackAndRestarts) {
  arStringTextStream s("ab\xff");
  EXPECT_EQ(s.ar_getc(), 'a');
  s.ar_ungetc('z');
  EXPECT_EQ(s.ar_getc(), 'a') << "steps back; the argument is not used";
  EXPECT_EQ(s.ar_getc(), 'b');
  // Two characters have been read, so the position goes 2, 1, 0 and then stays at 0 on the third
  // step back.
  s.ar_ungetc('b');
  s.ar_ungetc('a');
  s.ar_ungetc('a');
  EXPECT_EQ(s.ar_getc(), 'a') << "each step back goes one character further, not past the start";
  EXPECT_EQ(s.ar_getc(), 'b');
  EXPECT_EQ(s.ar_getc(), 0xff) << "characters are 0..255";
  EXPECT_EQ(s.ar_getc(), -1);
  // Passing the end marker back must not move the position. Otherwise a scanner that returns
  // whatever it read last would receive 0xff again instead of the end of input.
  s.ar_ungetc(-1);
  EXPECT_EQ(s.ar_getc(), -1) << "no step back over the end of input";
  s.setString("c");
  EXPECT_EQ(drain(s), "c");
  arTextStream base;
  EXPECT_EQ(base.ar_getc(), -1);
}

struct TagCase {
  const char* input;
  const char* tag;   // result of ar_getTagText without concatenate
  const char* rest;  // what the stream still delivers afterwards
};

TEST(TagScanner, GetTagText) {
  const TagCase cases[] = {
      {"  <a>z", "a", "z"}, {"<a<b>", "a<b", ""},    {"\r\n\t<x y=\"1\"\n/>", "x y=\"1\"\n/", ""},
      {"<>", "", ""},       {"x<a>", "NULL", "<a>"},  // the x is consumed
      {"<abc", "NULL", ""}, {"   ", "NULL", ""},     {"", "NULL", ""},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.input);
    arStringTextStream s(c.input);
    // Four characters are fewer than the longest tag here needs, so the buffer has to grow while
    // the tag is read.
    arBuffer<char> b(4);
    const std::string tag = ar_getTagText(&s, &b, false);
    EXPECT_EQ(tag, c.tag);
    // "NULL" is the returned text when no tag is found. The buffer is compared only on success, as
    // its contents are not specified otherwise.
    if (tag != "NULL") {
      EXPECT_EQ(bufferText(b), tag);
    }
    // Only the closing bracket ends a tag, so "<a<b>" gives "a<b". After a failure at a character
    // other than '<', that character is gone but the rest can still be read.
    EXPECT_EQ(drain(s), c.rest);
    arStringTextStream again(c.input);
    EXPECT_EQ(ar_getTagText(&again), c.tag);
  }
}

TEST(TagScanner, ConcatenateKeepsWhitespaceAndBrackets) {
  arStringTextStream s("  <a> <b>");
  arBuffer<char> b(1);
  EXPECT_EQ(ar_getTagText(&s, &b, true), "a");
  // With concatenation the skipped whitespace and the brackets are kept, and the next call appends
  // to them. The terminating zero is left out of pushPosition, so the following text overwrites it
  // and the pieces join without a gap.
  EXPECT_EQ(bufferText(b), "  <a>");
  EXPECT_EQ(b.pushPosition, 5) << "the terminating zero is not counted";
  EXPECT_EQ(ar_getTagText(&s, &b, true), "b");
  EXPECT_EQ(bufferText(b), "  <a> <b>");
  EXPECT_EQ(ar_getTagText(&s, &b, false), "NULL");
}

TEST(TagScanner, WhitespaceAndTextBeforeTag) {
  arStringTextStream s(" \t\r\nx");
  arBuffer<char> b(2);
  EXPECT_TRUE(ar_ignoreWhitespace(&s, &b));
  EXPECT_EQ(std::string(b.data, b.pushPosition), " \t\r\n");
  EXPECT_EQ(s.ar_getc(), 'x');
  // The buffer is optional. The result is false because x has just been read and no further
  // character follows the whitespace.
  EXPECT_FALSE(ar_ignoreWhitespace(&s, nullptr));

  arStringTextStream t("12 3<t>tail");
  // The text stops before the '<', which stays available, so the next call can read the tag t as a
  // whole.
  EXPECT_TRUE(ar_getTextBeforeTag(&t, &b, false));
  EXPECT_EQ(bufferText(b), "12 3");
  EXPECT_EQ(ar_getTagText(&t), "t");
  // At the end of input the call fails, yet the text collected so far remains in the buffer.
  EXPECT_FALSE(ar_getTextBeforeTag(&t, &b, false)) << "no tag follows";
  EXPECT_EQ(std::string(b.data, b.pushPosition), "tail");
}

TEST(TagScanner, TextUntilEndTag) {
  const struct {
    const char *input, *name;
    bool ok;
    const char* text;
  } cases[] = {
      {"t<b>x</b></value>rest", "value", true, "t<b>x</b>"},
      {"a<value>b</value>c</value>", "value", true, "a<value>b"},  // nesting is not counted
      {"<Value></value>", "value", true, "<Value>"},
      {"t<b>x</b></valeu>", "value", false, nullptr},
      {"t</value", "value", false, nullptr},
      {"", "value", false, nullptr},
  };
  // Other tags, including other end tags, are copied as text until the named end tag appears.
  // Names are compared with case, so "<Value>" is ordinary text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    arStringTextStream s(c.input);
    arBuffer<char> b(1);
    EXPECT_EQ(ar_getTextUntilEndTag(&s, c.name, &b), c.ok);
    if (c.ok) {
      EXPECT_EQ(bufferText(b), c.text);
    }
  }
}

TEST(TagScanner, ReadsAParameterFile) {
  arFileTextStream s;
  ASSERT_TRUE(s.ar_open("parameters.txt", kTextDir));
  arBuffer<char> b(16);
  EXPECT_EQ(ar_getTagText(&s, &b, false), "param");
  EXPECT_EQ(ar_getTagText(&s, &b, false), "name");
  ASSERT_TRUE(ar_getTextBeforeTag(&s, &b, false));
  EXPECT_EQ(bufferText(b), "screen");
  // An end tag is returned with its slash, which ar_isEndTag() looks for and ar_getTagType()
  // strips.
  const std::string end = ar_getTagText(&s, &b, false);
  EXPECT_TRUE(ar_isEndTag(end));
  EXPECT_EQ(ar_getTagType(end), "name");
  EXPECT_EQ(ar_getTagText(&s, &b, false), "value");
  // The value contains a slash and a nested tag. Reading only up to the next tag would cut it off
  // at "1024/768 ".
  ASSERT_TRUE(ar_getTextUntilEndTag(&s, "value", &b));
  EXPECT_EQ(bufferText(b), "1024/768 <b id=\"1\">bold</b> tail");
  EXPECT_EQ(ar_getTagText(&s, &b, false), "/param");
  EXPECT_EQ(ar_getTagText(&s, &b, false), "NULL");
}

TEST(TagScanner, EndTags) {
  // Just the leading slash is removed, so the blank in "/ a" remains part of the type.
  const struct {
    const char *text, *type;
    bool end;
  } cases[] = {{"", "", false}, {"/a", "a", true}, {"a", "a", false}, {"/ a", " a", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ar_isEndTag(c.text), c.end) << c.text;
    EXPECT_EQ(ar_getTagType(c.text), c.type) << c.text;
  }
}

TEST(Buffer, GrowthAndWarnings) {
  testing::internal::CaptureStderr();
  arBuffer<char> b(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: arBuffer initialized with nonpositive size 0\n");
  EXPECT_EQ(b.size(), 1);
  // A push into a full buffer grows it from n to 2n + 1 elements: 1 becomes 3 on the second push
  // and 3 becomes 7 on the fourth.
  const int expected[] = {1, 3, 3, 7, 7};
  for (int i = 0; i < 5; ++i) {
    b.push(static_cast<char>('a' + i));
    EXPECT_EQ(b.size(), expected[i]) << "after push " << i + 1;
  }
  EXPECT_EQ(std::string(b.data, b.pushPosition), "abcde");
  // Growing to less than the current size does nothing, unlike resize(), which shrinks with a
  // warning.
  b.grow(4);
  EXPECT_EQ(b.size(), 7);
  testing::internal::CaptureStderr();
  b.resize(2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: arBuffer shrinking from 7 to 2 elements.\n");
  // Shrinking drops the elements past the new end and pulls the push position back with it, from 5
  // to 2, so the next push stays in range.
  EXPECT_EQ(b.pushPosition, 2);
  EXPECT_EQ(std::string(b.data, 2), "ab");
  testing::internal::CaptureStderr();
  b.resize(-3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "warning: arBuffer resized with nonpositive size -3"),
            std::string::npos);
  // A size of zero or less is replaced by 1, in resize() as in the constructor, so the buffer has
  // room for one element.
  EXPECT_EQ(b.size(), 1);
}

}  // namespace
