/*
 * Turns a kvh_device text into three token lists and a program by reading tags strictly in order
 * from one stream. parseXMLRecord checks the outer tag, hands the stream to _parseTokenList for
 * sources, sinks and filters in that order, then reads the program and the closing tags itself.
 * Each step consumes its own part of the text, so sections in another order end the parse. The
 * first failure is logged and leaves valid false, while whatever was stored before it stays in the
 * members.
 */
#include "arInputNodeConfig.h"

#include <algorithm>

#include "arBuffer.h"
#include "arLogStream.h"
#include "arTextStream.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string bufferText(const arBuffer<char>& b) {
  return std::string(b.data, size_t(b.pushPosition));
}

}  // namespace

bool arInputNodeConfig::_parseTokenList(arTextStream& stream, const std::string& tag,
                                        std::vector<std::string>& list) {
  std::string tagText = ar_getTagText(&stream);
  if (tagText != tag) {
    ar_log_error() << "arInputNodeConfig parser expected " << tag << " tag.\n";
    return false;
  }
  arBuffer<char> text(256);
  if (!ar_getTextBeforeTag(&stream, &text, false)) {
    ar_log_error() << "arInputNodeConfig failed to parse " << tag << " field.\n";
    return false;
  }
  const std::string words = bufferText(text);
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && isBlank(words[i])) ++i;
    size_t end = i;
    while (end < words.size() && !isBlank(words[end])) ++end;
    // The text "A B A" stores A and B and logs the second A. Trailing blanks leave end equal to i,
    // so no empty word is stored.
    if (end > i) {
      const std::string word = words.substr(i, end - i);
      if (std::find(list.begin(), list.end(), word) == list.end()) {
        list.push_back(word);
        ar_log_debug() << tag << " arInputNodeConfig token '" << word << "'\n";
      } else {
        ar_log_error() << tag << " arInputNodeConfig ignoring duplicate token '" << word << "'\n";
      }
    }
    i = end;
  }
  tagText = ar_getTagText(&stream);
  if (tagText != "/" + tag) {
    ar_log_error() << "arInputNodeConfig parser: expected end tag </" << tag << ">, not <"
                   << tagText << ">.\n";
    return false;
  }
  return true;
}

bool arInputNodeConfig::parseXMLRecord(const std::string& text) {
  // Cleared first so that each early return leaves the record invalid, even after an earlier
  // success.
  valid = false;
  arStringTextStream stream(text);
  std::string tagText = ar_getTagText(&stream);
  if (tagText != "kvh_device") {
    ar_log_error() << "arInputNodeConfig parser expected starting tag <kvh_device>, not <"
                   << tagText << ">.\n";
    return false;
  }
  // The chain stops at the first list that fails, because the stream then no longer stands before
  // the next opening tag.
  if (!_parseTokenList(stream, "input_sources", inputSources) ||
      !_parseTokenList(stream, "input_sinks", inputSinks) ||
      !_parseTokenList(stream, "input_filters", inputFilters)) {
    return false;
  }
  tagText = ar_getTagText(&stream);
  if (tagText != "pforth") {
    ar_log_error() << "arInputNodeConfig parser expected <pforth> tag, not <" << tagText << ">.\n";
    return false;
  }
  arBuffer<char> program(256);
  if (!ar_getTextBeforeTag(&stream, &program, false)) {
    ar_log_error() << "arInputNodeConfig parser failed in <pforth> field.\n";
    return false;
  }
  // Stored before the closing tags are checked, so a filled program does not prove a complete
  // record; valid does.
  pforthProgram = bufferText(program);
  tagText = ar_getTagText(&stream);
  if (tagText != "/pforth") {
    ar_log_error() << "arInputNodeConfig parser expected </pforth> tag, not <" << tagText << ">.\n";
    return false;
  }
  tagText = ar_getTagText(&stream);
  if (tagText != "/kvh_device") {
    ar_log_error() << "arInputNodeConfig parser expected </kvh_device> tag, not <" << tagText
                   << ">.\n";
    return false;
  }
  valid = true;
  return true;
}
