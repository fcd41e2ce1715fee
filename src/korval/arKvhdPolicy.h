// What the launch daemon accepts: its list of programs ("name /absolute/path" lines), the users
// it starts programs for, and the body of an "exec" request split into words by the quoting rule.
// Everything here reads outside input (a file, the network) and refuses what it cannot use.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Bounds of one "exec" body.
constexpr size_t kKvhdMaxBody = 64 * 1024;
constexpr size_t kKvhdMaxWords = 1024;

// A program name: letters, digits, '.', '_' and '-', not empty, at most 255 characters.
bool ar_kvhdValidName(const std::string& name);
// What is wrong with a program name (the first character it may not hold, its length), or "".
std::string ar_kvhdNameFault(const std::string& name);

// Lines "name /absolute/path"; blank lines and lines starting with '#' are skipped. The path runs
// from the first '/' after a blank to the end of the line. False, with the line and the reason in
// error, for any other line or a name given twice.
bool ar_kvhdParsePrograms(const std::string& text, std::map<std::string, std::string>& programs,
                          std::string& error);

// A comma-separated list of user names; empty items are dropped.
std::set<std::string> ar_kvhdParseUsers(const std::string& list);

// The words of an "exec" body; false with the reason for an oversized or empty body, too many
// words, an unterminated quote or a zero byte.
bool ar_kvhdParseRequest(const std::string& body, std::vector<std::string>& words,
                         std::string& reason);
