// Tagged-text form of records: the writer's exact layout, the reader's grammar
// and errors, and write -> read round trips of every type.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arTemplateDictionary.h"
#include "arTextStream.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Prints the record to a temporary file and reads it back through the same handle. The length
// comes from the file position straight after printing, so it must be taken before the rewind.
std::string fileText(const arStructuredData& r) {
  FILE* f = tmpfile();
  r.print(f);
  std::string s(ftell(f), '\0');
  rewind(f);
  // A short read fails the test here, so a truncated string is not mistaken for a layout error.
  EXPECT_EQ(fread(&s[0], 1, s.size(), f), s.size());
  fclose(f);
  return s;
}

// Gives each test a parser over a dictionary of two templates. The dictionary is handed the
// addresses of the templates and the parser that of the dictionary, so the members are declared in
// this order: destruction runs backwards, parser first and templates last.
class arTaggedText : public testing::Test {
 protected:
  arDataTemplate rec{"rec"}, empty{"none"};
  arTemplateDictionary dict;
  std::unique_ptr<arStructuredDataParser> parser;
  void SetUp() override {
    // The order of these calls fixes the field indices the tests rely on: c is 0, i is 1, and so
    // on up to q, which is 5.
    rec.add("c", AR_CHAR);
    rec.add("i", AR_INT);
    rec.add("l", AR_LONG);
    rec.add("f", AR_FLOAT);
    rec.add("d", AR_DOUBLE);
    rec.add("q", AR_INT64);
    dict.add(&rec);
    dict.add(&empty);
    parser = std::make_unique<arStructuredDataParser>(&dict);
  }
  // Parses the first record of the text. The caller owns the result, which is null when no record
  // could be read. The stream is local, so anything after that record is out of reach; tests that
  // read on from one stream make their own.
  arStructuredData* read(const std::string& text) {
    arStringTextStream s(text);
    return parser->parse(&s);
  }
};

}  // namespace

TEST_F(arTaggedText, WriterLayoutForNumericCounts) {
  arDataTemplate t("t");
  t.add("F", AR_INT);
  arStructuredData r(&t);
  // Numbers go eight to a row, each followed by a space. The closing tag is indented by two after
  // a partly filled row, as with 3 or 9 values. With 0 or 8 values a new row's indent of four
  // precedes it, which makes 4 + 2 = 6 spaces.
  struct Case {
    int n;
    const char* body;
  } cases[] = {
      {0, "  <F>\n      </F>\n"},
      {3, "  <F>\n    1 2 3 \n  </F>\n"},
      {8, "  <F>\n    1 2 3 4 5 6 7 8 \n      </F>\n"},
      {9, "  <F>\n    1 2 3 4 5 6 7 8 \n    9 \n  </F>\n"},
  };
  const ARint v[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const Case& c : cases) {
    // The same record is refilled on each pass, so a new count must replace the previous one
    // rather than add to it.
    r.dataIn(0, v, AR_INT, c.n);
    const std::string body = std::string("<t>\n") + c.body + "</t>\n";
    // The FILE form ends with one more newline than the ostream form, which stops after the
    // closing tag's own line.
    EXPECT_EQ(fileText(r), body + "\n") << c.n;
    std::ostringstream o;
    o << r;
    EXPECT_EQ(o.str(), body) << c.n;
  }
}

TEST_F(arTaggedText, WriterFormatsPerType) {
  arStructuredData r(&rec);
  const ARint i = -3;
  const ARlong l = 2147483647;
  const ARfloat f = 0.1f;
  const ARdouble d = 1234567.0;
  const ARint64 q = INT64_MIN;
  // Text is written directly between its tags without padding, because added whitespace would
  // become part of the value on reading. The leading space here must survive.
  r.dataInString(0, " keys");
  r.dataIn(1, &i, AR_INT, 1);
  r.dataIn(2, &l, AR_LONG, 1);
  r.dataIn(3, &f, AR_FLOAT, 1);
  r.dataIn(4, &d, AR_DOUBLE, 1);
  r.dataIn(5, &q, AR_INT64, 1);
  // Floats are printed with six decimals, so 0.1f becomes 0.100000. Doubles get six significant
  // digits, so 1234567 becomes 1.23457e+06 and loses its last digit.
  EXPECT_EQ(fileText(r),
            "<rec>\n  <c> keys</c>\n  <i>\n    -3 \n  </i>\n  <l>\n    2147483647 \n  </l>\n"
            "  <f>\n    0.100000 \n  </f>\n  <d>\n    1.23457e+06 \n  </d>\n"
            "  <q>\n    -9223372036854775808 \n  </q>\n</rec>\n\n");
  arStructuredData none(&empty);
  EXPECT_EQ(fileText(none), "<none>\n</none>\n\n");
}

TEST_F(arTaggedText, EveryTypeRoundTrips) {
  arStructuredData r(&rec);
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int, and the
  // minus sign would apply only after the literal had been typed.
  const ARint iv[] = {0, -1, 2147483647, -2147483647 - 1};
  const ARlong lv[] = {-2147483647 - 1, 7};
  const ARfloat fv[] = {0.5f, -1234.25f, 1e-7f, 3.4e6f};
  const ARdouble dv[] = {M_PI, -2.5e-200, 6.02214076e23};
  const ARint64 qv[] = {INT64_MIN, INT64_MAX, 0};
  r.dataInString(0, " lead and trail ");
  r.dataIn(1, iv, AR_INT, 4);
  r.dataIn(2, lv, AR_LONG, 2);
  r.dataIn(3, fv, AR_FLOAT, 4);
  r.dataIn(4, dv, AR_DOUBLE, 3);
  r.dataIn(5, qv, AR_INT64, 3);
  std::ostringstream streamForm;
  r.print(streamForm);
  // Both printed forms differ in trailing newlines but must parse to the same record.
  for (const std::string& text : {fileText(r), streamForm.str()}) {
    std::unique_ptr<arStructuredData> b(read(text));
    ASSERT_TRUE(b) << text;
    EXPECT_EQ(b->getDataString(0), " lead and trail ");
    // The dimensions are asserted before the loops below, which index the raw field data and would
    // run past its end if values were missing.
    for (int k = 1; k <= 5; ++k) ASSERT_EQ(b->getDataDimension(k), r.getDataDimension(k)) << k;
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(static_cast<const ARint*>(b->getConstDataPtr(1, AR_INT))[k], iv[k]);
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(static_cast<const ARlong*>(b->getConstDataPtr(2, AR_LONG))[k], lv[k]);
    const ARfloat* f = static_cast<const ARfloat*>(b->getConstDataPtr(3, AR_FLOAT));
    // Six printed decimals allow an absolute error of 5e-7. The value 1e-7 is printed as 0.000000
    // and reads back as 0, which this bound accepts; the relative part covers float rounding of
    // large values.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(f[k], fv[k], 5e-7 + 1e-6 * std::fabs(fv[k]));
    const ARdouble* d = static_cast<const ARdouble*>(b->getConstDataPtr(4, AR_DOUBLE));
    // Six significant digits call for a relative bound. Pi comes back as 3.14159, about 2.7e-6
    // off, well inside 1e-5 * 3.14. An absolute bound would say nothing about -2.5e-200.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], dv[k], 1e-5 * std::fabs(dv[k]));
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(static_cast<const ARint64*>(b->getConstDataPtr(5, AR_INT64))[k], qv[k]);
  }
}

TEST_F(arTaggedText, ReaderGrammar) {
  // Fields in any order, one missing; "1 2 x 3" keeps 1 and 2; 0.000000 is 0.
  std::unique_ptr<arStructuredData> r(
      read("\n <rec>\t<f> 0.000000 2.5 </f><i>1 2 x 3</i>\r\n<c>a b</c></rec><rec></rec>"));
  ASSERT_TRUE(r);
  // A field absent from the text leaves a valid record with dimension 0 for that field; it is not
  // an error.
  EXPECT_EQ(r->getDataDimension("l"), 0);
  EXPECT_EQ(r->getDataString("c"), "a b");
  ASSERT_EQ(r->getDataDimension("i"), 2);
  EXPECT_EQ(static_cast<const ARint*>(r->getConstDataPtr("i", AR_INT))[1], 2);
  ASSERT_EQ(r->getDataDimension("f"), 2);
  EXPECT_EQ(r->getDataFloat("f"), 0.0f);

  std::unique_ptr<arStructuredData> e(read("<rec></rec>"));
  ASSERT_TRUE(e);
  for (int k = 0; k < e->numberDataItems(); ++k) EXPECT_EQ(e->getDataDimension(k), 0);

  std::vector<int> many(300);
  // A long field makes the reader collect far more text than the other cases do. Checking the last
  // value, 299 * 7 = 2093, shows that nothing was cut off or shifted.
  std::string text = "<rec><i>";
  for (int k = 0; k < 300; ++k) text += std::to_string(k * 7) + " ";
  std::unique_ptr<arStructuredData> m(read(text + "</i></rec>"));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->getDataDimension("i"), 300);
  EXPECT_EQ(static_cast<const ARint*>(m->getConstDataPtr("i", AR_INT))[299], 299 * 7);
}

TEST_F(arTaggedText, ReaderStopsAtEndAndEndTags) {
  // The first parse consumes the whole unmatched end tag and returns null, so the next call starts
  // exactly at <rec>. A null result can therefore mean an end tag as well as the end of input.
  arStringTextStream s("  </outer><rec></rec>");
  EXPECT_EQ(parser->parse(&s), nullptr);
  std::unique_ptr<arStructuredData> next(parser->parse(&s));
  EXPECT_TRUE(next);  // nothing beyond the end tag was consumed
  EXPECT_EQ(parser->parse(&s), nullptr);
  arStringTextStream blank(" \n\t ");
  EXPECT_EQ(parser->parse(&blank), nullptr);
}

TEST_F(arTaggedText, ReaderErrorsReturnNull) {
  // The case that repeats c shows how the field count matters: the template has six fields, so
  // after six the reader expects the record to close and reports the seventh tag as a wrong
  // closing tag.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"<rec><zz>1</zz></rec>", "arStructuredDataParser error: type rec has no field named zz.\n"},
      {"<rec><i>1</f></rec>",
       "arStructuredDataParser error: data field not terminated with the correct closing tag. "
       "Field began with i and closed with f.\n"},
      {"<rec><i>1 2", ""},
      {"<rec><i>1</i></other>",
       "arStructuredDataParser error: expected closing tag for rec, not other.\n"},
      {"<rec>x<i>1</i></rec>",
       "arStructuredDataParser error: expected start tag at start of field name.\n"},
      {"<rec><c>a</c><i>1</i><l>1</l><f>1</f><d>1</d><q>1</q><c>b</c></rec>",
       "arStructuredDataParser error: expected closing tag for rec, not c.\n"},
      {"<nosuch></nosuch>", "arStructuredDataParser error: dictionary has no type 'nosuch'.\n"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    std::unique_ptr<arStructuredData> r(read(c.text));
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(r) << c.text;
    EXPECT_THAT(err, HasSubstr(c.message)) << c.text;
  }
}

// Text from a peer names the tags: an error line shows a short excerpt of a long or unprintable
// name, and a reader that bounds the lines itself can have them held instead of written.
TEST_F(arTaggedText, ErrorsShowAnExcerptOfPeerTextAndCanBeHeld) {
  std::string junk;
  // The bytes 1 to 250 repeat twelve times, which covers control characters, newlines and values
  // above 127.
  for (int i = 0; i < 3000; ++i) junk += char(1 + i % 250);
  // The three characters with a meaning in tags are removed so that the junk stays one name. Each
  // occurs twelve times, leaving 3000 - 36 = 2964 bytes, the length the message must report.
  junk.erase(std::remove(junk.begin(), junk.end(), '>'), junk.end());
  junk.erase(std::remove(junk.begin(), junk.end(), '<'), junk.end());
  junk.erase(std::remove(junk.begin(), junk.end(), '/'), junk.end());
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"<rec><" + junk + ">1</zz></rec>", "has no field named \\x01\\x02"},
      {"<rec><i>1</" + junk + "></rec>", "closed with \\x01\\x02"},
      {"<rec><i>1</i></" + junk + ">", "expected closing tag for rec, not \\x01\\x02"},
      {"<" + junk + "></rec>", "dictionary has no type '\\x01\\x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CaptureStderr();
    std::unique_ptr<arStructuredData> r(read(c.text));
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(r);
    EXPECT_THAT(err, HasSubstr(c.message));
    EXPECT_THAT(err, HasSubstr("... (" + std::to_string(junk.size()) + " bytes)"));
    EXPECT_LT(err.size(), 400u) << err;
    // The junk itself contains newlines, so exactly one in the output shows that they were escaped
    // and that the message stays on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // The same text is parsed again with a holder set. The held text must equal what went to
    // stderr before, byte for byte, while stderr stays empty.
    std::string held;
    parser->holdTextErrors(&held);
    CaptureStderr();
    r.reset(read(c.text));
    EXPECT_EQ(GetCapturedStderr(), "");
    // The parser was given the address of a string local to this pass, so it is detached before
    // that string goes away.
    parser->holdTextErrors(nullptr);
    EXPECT_FALSE(r);
    EXPECT_EQ(held, err);
  }
}

TEST_F(arTaggedText, WriterWarnsForUnreadableChar) {
  arStructuredData r(&rec);
  // A '<' inside a text value looks like the start of a tag to the reader. The writer warns but
  // still writes the value unescaped.
  r.dataInString(0, "a<b");
  CaptureStderr();
  const std::string text = fileText(r);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("will not read back"));
  EXPECT_THAT(text, HasSubstr("<c>a<b</c>"));
}

TEST_F(arTaggedText, IntoInternalQueue) {
  arStringTextStream s("<rec><i>5</i></rec>");
  ASSERT_TRUE(parser->parseIntoInternal(&s));
  // Queued records are fetched by template ID. The pointer goes back through recycle() instead of
  // being deleted, so it is not wrapped in a unique_ptr as the results of parse() are.
  arStructuredData* r = parser->getNextInternal(rec.getID());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getDataInt("i"), 5);
  parser->recycle(r);
  EXPECT_FALSE(parser->parseIntoInternal(&s));
}
