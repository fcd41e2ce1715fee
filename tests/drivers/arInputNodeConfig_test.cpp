// The device configuration record: the grammar, its error lines, duplicates and the program text.
#include "arInputNodeConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"

namespace {

// Writes the four sections in the order the parser demands and inserts the texts without escaping,
// so a test can pass in any white space or stray characters it wants to try.
std::string record(const std::string& sources, const std::string& sinks, const std::string& filters,
                   const std::string& program) {
  return "<kvh_device>\n  <input_sources>" + sources + "</input_sources>\n  <input_sinks>" + sinks +
         "</input_sinks>\n  <input_filters>" + filters + "</input_filters>\n  <pforth>" + program +
         "</pforth>\n</kvh_device>\n";
}

using Names = std::vector<std::string>;

}  // namespace

TEST(InputNodeConfig, ParsesNamesInOrderAndTheProgramAsWritten) {
  struct Case {
    const char* what;
    std::string text;
    Names sources, sinks, filters;
    std::string program;
  };
  // The blanks at both ends matter: the program must come back character for character, whereas
  // the name lists drop the white space around their words.
  const std::string program = "\n   filter_button_0\n\t  1 setCurrentEventButton\n  ";
  const Case cases[] = {
      {"four empty sections", record("", "", "", ""), {}, {}, {}, ""},
      {"blank sections", record(" \n\t ", " ", "\r\n", ""), {}, {}, {}, ""},
      {"names split at any white space",
       record("\n arNetInputSource\tjoystick\r\n", "logger", " smooth  clamp ", ""),
       {"arNetInputSource", "joystick"},
       {"logger"},
       {"smooth", "clamp"},
       ""},
      {"multi-line program keeps line breaks and blanks",
       record("", "", "", program),
       {},
       {},
       {},
       program},
      {"text after the closing tag is ignored",
       record("a", "", "", "x") + "<garbage attr='1'> and <more",
       {"a"},
       {},
       {},
       "x"},
      {"no blanks at all",
       "<kvh_device><input_sources>a</input_sources><input_sinks></input_sinks>"
       "<input_filters>f</input_filters><pforth></pforth></kvh_device>",
       {"a"},
       {},
       {"f"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // A new record for each case, since a parse adds to the lists that are already there.
    arInputNodeConfig config;
    EXPECT_TRUE(config.parseXMLRecord(c.text));
    EXPECT_TRUE(config.valid);
    EXPECT_EQ(config.inputSources, c.sources);
    EXPECT_EQ(config.inputSinks, c.sinks);
    EXPECT_EQ(config.inputFilters, c.filters);
    EXPECT_EQ(config.pforthProgram, c.program);
    // A good record must be silent, so even a harmless remark in the log fails the case.
    EXPECT_EQ(log.text(), "");
  }
}

// A repeated name does not fail the parse. The first occurrence keeps its place and the later one
// is dropped, so three words give two sources.
TEST(InputNodeConfig, DuplicateNameIsAnErrorLineOnly) {
  LogCapture log;
  arInputNodeConfig config;
  EXPECT_TRUE(config.parseXMLRecord(record("arNetInputSource x arNetInputSource", "", "", "")));
  EXPECT_TRUE(config.valid);
  // The parentheses around the braced list are needed: without them the preprocessor would split
  // the macro's arguments at the comma.
  EXPECT_EQ(config.inputSources, (Names{"arNetInputSource", "x"}));
  EXPECT_TRUE(
      log.has("input_sources arInputNodeConfig ignoring duplicate token 'arNetInputSource'"));
}

// Names are merged across parses: "a b" followed by "b c" gives a, b, c with one error line for b.
// The empty sinks section of the second record does not clear the sink of the first, but the
// program is overwritten and not joined.
TEST(InputNodeConfig, SecondParseAppendsWithoutDuplicatesAndReplacesTheProgram) {
  LogCapture log;
  arInputNodeConfig config;
  ASSERT_TRUE(config.parseXMLRecord(record("a b", "s", "", "first")));
  ASSERT_TRUE(config.parseXMLRecord(record("b c", "", "f", "second")));
  EXPECT_EQ(config.inputSources, (Names{"a", "b", "c"}));
  EXPECT_EQ(config.inputSinks, (Names{"s"}));
  EXPECT_EQ(config.inputFilters, (Names{"f"}));
  EXPECT_EQ(config.pforthProgram, "second");
  EXPECT_TRUE(log.has("input_sources arInputNodeConfig ignoring duplicate token 'b'"));
}

TEST(InputNodeConfig, MalformedRecordsFailWithTheLineNamingWhatWasExpected) {
  // The part of a valid record that comes before the program, so the cases built on it fail at the
  // program or at the closing tag and not earlier.
  const std::string head =
      "<kvh_device><input_sources></input_sources><input_sinks></input_sinks>"
      "<input_filters></input_filters>";
  struct Case {
    const char* what;
    std::string text;
    std::string line;
  };
  // Tags are compared whole, so an attribute is enough for a mismatch, and a tag that cannot be
  // read is reported as <NULL>. In the case "program holding a <" the program text ends at the
  // first <, and the tag read next runs up to the following >, which gives "< </pforth>". A
  // program in a record therefore cannot contain that character.
  const Case cases[] = {
      {"empty text", "",
       "arInputNodeConfig parser expected starting tag <kvh_device>, not <NULL>."},
      {"text before the first tag", "x<kvh_device>",
       "arInputNodeConfig parser expected starting tag <kvh_device>, not <NULL>."},
      {"opening tag with an attribute", "<kvh_device version=\"1\">",
       "arInputNodeConfig parser expected starting tag <kvh_device>, not <kvh_device "
       "version=\"1\">."},
      {"sinks before sources", "<kvh_device><input_sinks></input_sinks>",
       "arInputNodeConfig parser expected input_sources tag."},
      {"section tag with an attribute", "<kvh_device><input_sources a=\"1\"></input_sources>",
       "arInputNodeConfig parser expected input_sources tag."},
      {"missing input_filters",
       "<kvh_device><input_sources></input_sources><input_sinks></input_sinks><pforth></pforth>"
       "</kvh_device>",
       "arInputNodeConfig parser expected input_filters tag."},
      {"section text never ends", "<kvh_device><input_sources>a b",
       "arInputNodeConfig failed to parse input_sources field."},
      {"wrong end tag", "<kvh_device><input_sources>a</input_sinks>",
       "arInputNodeConfig parser: expected end tag </input_sources>, not </input_sinks>."},
      {"nested tag in a section", "<kvh_device><input_sources>a<b></input_sources>",
       "arInputNodeConfig parser: expected end tag </input_sources>, not <b>."},
      {"missing pforth", head + "</kvh_device>",
       "arInputNodeConfig parser expected <pforth> tag, not </kvh_device>."},
      {"program never ends", head + "<pforth> 1 2 +",
       "arInputNodeConfig parser failed in <pforth> field."},
      {"program holding a <", head + "<pforth> 1 2 < </pforth></kvh_device>",
       "arInputNodeConfig parser expected </pforth> tag, not < </pforth>."},
      {"missing closing kvh_device", head + "<pforth></pforth>",
       "arInputNodeConfig parser expected </kvh_device> tag, not <NULL>."},
      {"comment instead of the closing tag", head + "<pforth></pforth><!-- x --></kvh_device>",
       "arInputNodeConfig parser expected </kvh_device> tag, not <!-- x -->."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    arInputNodeConfig config;
    // The result and the valid flag must agree, because code that is handed the record later sees
    // only the flag.
    EXPECT_FALSE(config.parseXMLRecord(c.text));
    EXPECT_FALSE(config.valid);
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
}

TEST(InputNodeConfig, FailedParseLeavesValidFalseEvenAfterAGoodOne) {
  LogCapture log;
  arInputNodeConfig config;
  // The good parse sets the flag first, so the failing one has to clear it. On a new record a
  // parser that merely left the flag alone would pass too.
  ASSERT_TRUE(config.parseXMLRecord(record("a", "", "", "")));
  // Only the opening tag is there, so the parse gets past the first check and fails at the missing
  // sources section.
  EXPECT_FALSE(config.parseXMLRecord("<kvh_device>"));
  EXPECT_FALSE(config.valid);
}
