#include "arKvhdPolicy.h"

#include <sstream>

#include "arStringUtilities.h"

bool ar_kvhdValidName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ar_kvhdParsePrograms(const std::string& text, std::map<std::string, std::string>& programs,
                          std::string& error) {
  programs.clear();
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t nameEnd = line.find_first_of(" \t", start);
    const std::string name =
        line.substr(start, nameEnd == std::string::npos ? nameEnd : nameEnd - start);
    const size_t pathStart =
        nameEnd == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", nameEnd);
    std::string path = pathStart == std::string::npos ? "" : line.substr(pathStart);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!ar_kvhdValidName(name)) {
      error = where + "program names hold only letters, digits, '.', '_' and '-'";
      return false;
    }
    if (path.empty() || path[0] != '/') {
      error = where + "program '" + name + "' needs an absolute path";
      return false;
    }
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
  if (words.empty()) {
    reason = "empty command line";
    return false;
  }
  if (words.size() > kKvhdMaxWords) {
    reason = std::to_string(words.size()) + " words, at most " + std::to_string(kKvhdMaxWords);
    words.clear();
    return false;
  }
  return true;
}
