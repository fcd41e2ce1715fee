/*
 * Turns the launch daemon's outside text into checked data, or into a reason for refusing it. The
 * program and user lists are parsed once at start-up; each "exec" body is parsed in its own launch
 * thread, so the functions keep no state between calls. The first word of a parsed body is then
 * looked up in the program map. Reasons carry no final full stop, because the callers add it.
 */
#include "arKvhdPolicy.h"

#include <sstream>

#include "arStringUtilities.h"

namespace {

// Explicit ASCII ranges keep the locale out of it and refuse each byte from 0x80 up. '/' is
// refused too, as the daemon builds "<computer>/<n>/<name>" from the name.
bool nameCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// How a character that names may not hold is shown in a message.
std::string describeCharacter(unsigned char c) {
  // The byte 0xc3 gives hex[12] and hex[3], shown as "0xc3".
  static const char hex[] = "0123456789abcdef";
  if (c == ' ') return "a blank";
  if (c == '\t') return "a tab";
  if (c > 32 && c < 127) return std::string("'") + char(c) + "'";
  return std::string("the byte 0x") + hex[c >> 4] + hex[c & 15];
}

}  // namespace

std::string ar_kvhdNameFault(const std::string& name) {
  if (name.empty()) return "an empty program name";
  if (name.size() > 255)
    return "a program name of " + std::to_string(name.size()) + " characters, at most 255";
  // Unsigned, so that bytes above 127 stay positive when describeCharacter turns them into table
  // indexes.
  for (unsigned char c : name) {
    if (!nameCharacter(c))
      return "program name '" + ar_escapeForLog(name) + "' holds " + describeCharacter(c) +
             "; names hold only letters, digits, '.', '_' and '-'";
  }
  return "";
}

bool ar_kvhdValidName(const std::string& name) {
  return ar_kvhdNameFault(name).empty();
}

// Stops at the first bad line. The map then still holds the programs listed before it, so a caller
// must not use it after false.
bool ar_kvhdParsePrograms(const std::string& text, std::map<std::string, std::string>& programs,
                          std::string& error) {
  programs.clear();
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // This test must come before the trimming below, which relies on the line holding a character
    // that is not blank.
    if (start == std::string::npos || line[start] == '#') continue;
    while (line.back() == ' ' || line.back() == '\t') line.pop_back();
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line[start] == '/') {
      error =
          where + "no program name before the path '" + ar_escapeForLog(line.substr(start)) + "'";
      return false;
    }
    // The path is the rest of the line from the first '/' after a blank: a blank before it is
    // then part of the name, and reported as what the name may not hold.
    size_t pathStart = std::string::npos;
    // In "my tool /opt/a b" the path is "/opt/a b" and the name "my tool", refused for its blank.
    // In "a/b /c" the first '/' follows no blank, so the name is "a/b".
    for (size_t k = start + 1; k < line.size() && pathStart == std::string::npos; ++k)
      if (line[k] == '/' && (line[k - 1] == ' ' || line[k - 1] == '\t')) pathStart = k;
    std::string name, path;
    // Taken for "render" or "render opt/render": the path stays empty or relative, and the check
    // below refuses it.
    if (pathStart == std::string::npos) {
      const size_t nameEnd = line.find_first_of(" \t", start);
      name = line.substr(start, nameEnd == std::string::npos ? nameEnd : nameEnd - start);
      const size_t rest =
          nameEnd == std::string::npos ? nameEnd : line.find_first_not_of(" \t", nameEnd);
      if (rest != std::string::npos) path = line.substr(rest);
    } else {
      name = line.substr(start, pathStart - start);
      while (name.back() == ' ' || name.back() == '\t') name.pop_back();
      path = line.substr(pathStart);
    }
    const std::string fault = ar_kvhdNameFault(name);
    if (!fault.empty()) {
      error = where + fault;
      return false;
    }
    if (path.empty() || path[0] != '/') {
      error = where + "program '" + name + "' needs an absolute path";
      return false;
    }
    // The path reaches execve as a C string, which would end at the zero byte and name another
    // file.
    if (path.find('\0') != std::string::npos) {
      error = where + "a zero byte in the path of '" + name + "'";
      return false;
    }
    if (!programs.emplace(name, path).second) {
      error = where + "program '" + name + "' is listed twice";
      return false;
    }
  }
  return true;
}

// Items are not trimmed: "u1, u2" gives "u1" and " u2". Repeated names merge.
std::set<std::string> ar_kvhdParseUsers(const std::string& list) {
  std::set<std::string> users;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');)
    if (!item.empty()) users.insert(item);
  return users;
}

bool ar_kvhdParseRequest(const std::string& body, std::vector<std::string>& words,
                         std::string& reason) {
  words.clear();
  // Checked first, so that the scan and the split work on bounded input; exactly 65536 bytes still
  // pass.
  if (body.size() > kKvhdMaxBody) {
    reason = "command line of " + std::to_string(body.size()) + " bytes, at most " +
             std::to_string(kKvhdMaxBody);
    return false;
  }
  if (body.find('\0') != std::string::npos) {
    reason = "a zero byte in the command line";
    return false;
  }
  std::string error;
  if (!ar_splitCommandLine(body, words, &error)) {
    reason = error;
    return false;
  }
  // A body of blanks ends here; the daemon reads words[0] after a true result without checking
  // again.
  if (words.empty()) {
    reason = "empty command line";
    return false;
  }
  if (words.size() > kKvhdMaxWords) {
    // The count must go into the reason before clear() makes it zero.
    reason = std::to_string(words.size()) + " words, at most " + std::to_string(kKvhdMaxWords);
    words.clear();
    return false;
  }
  return true;
}
