// Cluster parameter files (the tagged form opened by "kvh_config" and the older line form) and
// assignment strings. Includes are bounded: no file may include itself, directly or through
// others, and a chain may be at most 16 files deep.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "arFileUtilities.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arTextStream.h"

namespace {

// Reads parameter files and turns them into attribute settings. The first tag of a file decides
// its form: tagged files are handled in a loop that recurses for includes, sets global attributes
// for params and passes assign blocks to parseAssignmentString(), while other files are reopened
// and read line by line. Settings take effect as they are read, so a failure further on does not
// undo earlier ones. _openParameterFiles holds the chain of tagged files now being read and is
// shared by the nested calls.
const int maxIncludeDepth = 16;

// Gives an empty string for blank text. Surrounding white space is dropped, and a name containing
// a space is cut there.
std::string firstWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

// Takes words in fours: computer, group, parameter, value. With nine words, two assignments are
// made, the ninth is left over and the result is false, though both assignments stand.
bool arKVHClient::parseAssignmentString(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  int replaced = 0;
  size_t i = 0;
  for (; i + 4 <= words.size(); i += 4) {
    std::string value = words[i + 3];
    if (_userName != "NULL") {
      // The search resumes after the inserted name, so a user name that itself contains USER_NAME
      // cannot loop forever. With user "ann", "USER_NAME/x" becomes "ann/x" and the search goes on
      // from position 3.
      for (size_t at = value.find("USER_NAME"); at != std::string::npos;
           at = value.find("USER_NAME", at + _userName.size())) {
        value.replace(at, 9, _userName);
        ++replaced;
      }
    }
    if (words[i + 1].compare(0, 10, "KVH_SCREEN") == 0)
      ar_log_error() << "deprecated KVH_SCREEN parameters.\n";
    setAttribute(words[i], words[i + 1], words[i + 2], value);
  }
  if (i < words.size()) {
    ar_log_error() << "malformed assignment string '" << text << "'.\n";
    return false;
  }
  if (replaced > 0) {
    ar_log_remark() << "in assign block, replaced " << replaced << "x 'USER_NAME' with '"
                    << _userName << "'.\n";
  }
  return true;
}

bool arKVHClient::parseParameterFile(const std::string& fileName, bool report) {
  return _parseParameterFile(fileName, report, 1);
}

bool arKVHClient::_parseParameterFile(const std::string& fileName, bool report, int depth) {
  const std::string path = getAttribute("NULL", "KVH_SCRIPT", "path", "");
  std::string label = "parameter file '" + fileName + "'";
  if (path != "NULL") label += " on KVH_SCRIPT/path '" + path + "'";
  const std::string found = ar_fileFind(fileName, "", path == "NULL" ? "" : path);
  arFileTextStream stream;
  if (found == "NULL" || !stream.ar_open(found)) {
    if (report) ar_log_error() << "failed to open " << label << ".\n";
    return false;
  }
  char resolved[PATH_MAX];
  // Resolves links and relative parts, so that two spellings of one file compare equal. If that
  // fails, the path is compared as found.
  const std::string canonical = realpath(found.c_str(), resolved) ? resolved : found;
  // Only files still being read are listed, so including the same file twice in succession is
  // allowed.
  for (const std::string& open : _openParameterFiles) {
    if (open == canonical) {
      ar_log_error() << label << " is already being read; an include led back to it.\n";
      return false;
    }
  }
  // The outermost file has depth 1, so a sixteenth file is read and a seventeenth refused.
  if (depth > maxIncludeDepth) {
    ar_log_error() << label << " is included more than " << maxIncludeDepth << " files deep.\n";
    return false;
  }
  ar_log_debug() << "parsing config file " << found << ".\n";
  arBuffer<char> buffer(1024);
  if (ar_getTagText(&stream, &buffer, false) != "kvh_config") {
    stream.ar_close();
    ar_log_warning() << "parsing pre-Ambrel-0.7 config file.\n";
    return _parseLineForm(fileName, path);
  }

  _openParameterFiles.push_back(canonical);
  // Removes the entry on every return below, including the failures, or a later read of this file
  // would be taken for a cycle.
  struct Pop {
    std::vector<std::string>& v;
    ~Pop() { v.pop_back(); }
  } pop{_openParameterFiles};
  auto text = [&buffer]() { return std::string(buffer.data, buffer.pushPosition); };
  // Always returns false, so callers can return it directly. The message is empty where expect()
  // has already logged the reason.
  auto fail = [&stream](const std::string& message) {
    if (!message.empty()) ar_log_error() << message;
    stream.ar_close();
    return false;
  };
  auto expect = [&](const std::string& wanted) -> bool {
    const std::string tag = ar_getTagText(&stream, &buffer, false);
    if (tag == wanted) return true;
    ar_log_error() << "parameter file expected '" << wanted << "', not '" << tag << "'.\n";
    return false;
  };
  for (;;) {
    const std::string tag = ar_getTagText(&stream, &buffer, false);
    if (tag == "comment") {
      if (!ar_getTextBeforeTag(&stream, &buffer, false))
        return fail("incomplete comment in parameter file.\n");
      if (!expect("/comment")) return fail("");
    } else if (tag == "include") {
      if (!ar_getTextBeforeTag(&stream, &buffer, false))
        return fail("incomplete include in " + label + ".\n");
      // Copied out before the closing tag is read, because expect() reuses the buffer.
      const std::string included = firstWord(text());
      if (!expect("/include")) return fail("");
      // A failed include fails this file too, and so on up the chain.
      if (!_parseParameterFile(included, true, depth + 1))
        return fail("include directive '" + included + "' failed in " + label + ".\n");
    } else if (tag == "param") {
      if (!expect("name")) return fail("");
      if (!ar_getTextBeforeTag(&stream, &buffer, false))
        return fail("incomplete parameter name in parameter file.\n");
      const std::string name = firstWord(text());
      if (!expect("/name")) return fail("");
      if (name.empty()) return fail(label + " had empty name.\n");
      if (!expect("value")) return fail("");
      // Unlike the other readers, this one consumes the end tag itself, so "/param" is expected
      // next. The value is kept whole, not cut to its first word.
      if (!ar_getTextUntilEndTag(&stream, "value", &buffer))
        return fail(label + " had incomplete parameter value.\n");
      const std::string value(buffer.data);
      if (!expect("/param")) return fail("");
      setGlobalAttribute(name, value);
    } else if (tag == "assign") {
      if (!ar_getTextBeforeTag(&stream, &buffer, false))
        return fail("incomplete assignment in parameter file.\n");
      const std::string assignment = text();
      if (!expect("/assign")) return fail("");
      // The result is not used: a malformed block is logged there and reading goes on.
      parseAssignmentString(assignment);
    } else if (tag == "/kvh_config") {
      stream.ar_close();
      return true;
    } else if (tag == "NULL") {
      // The end of the file, or one stray character (consumed by the tag reader).
      const int next = stream.ar_getc();
      // The file ended before "/kvh_config", so the read counts as failed even though its settings
      // were applied.
      if (next < 0) {
        stream.ar_close();
        return false;
      }
      // This character was only peeked at and may open the next tag.
      stream.ar_ungetc(next);
      ar_log_error() << label << ": skipping syntax error.\n";
    } else {
      return fail(label + " had illegal XML tag '" + tag + "'.\n");
    }
  }
}

bool arKVHClient::_parseLineForm(const std::string& fileName, const std::string& path) {
  FILE* f = ar_fileOpen(fileName, "", path == "NULL" ? "" : path, "r", nullptr);
  if (!f) return false;
  char line[4096];
  while (fgets(line, sizeof(line), f)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#' || *p == '\n' || *p == '\r' || *p == 0) continue;
    std::istringstream in(p);
    std::string computer, group, parameter, value;
    // Words after the fourth are ignored, so a value here is a single word. A shorter line is
    // skipped without failing the file.
    if (!(in >> computer >> group >> parameter >> value)) {
      ar_log_error() << "ignoring incomplete command: " << std::string(line);
      continue;
    }
    setAttribute(computer, group, parameter, value);
  }
  fclose(f);
  return true;
}
