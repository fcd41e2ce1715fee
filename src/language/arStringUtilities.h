// Parameter texts to numbers, "/"-separated lists, string-list packing for record
// fields, argument vectors and raw buffers: the small conversions every component
// uses to read its settings.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "arDataType.h"
#include "arPlatformVersion.h"  // ar_versionString()

// Copies s and its terminating zero into buffer; a text that does not fit is cut
// so that the buffer is always terminated.
void ar_stringToBuffer(const std::string& s, char* buffer, int size);

// Lenient conversion (leading digits, 0 when none) of texts up to 30 characters.
int ar_stringToInt(const std::string& s);

// Strict conversions: the whole text must be the number. "NULL" is no number.
// Integers are checked against the 32-bit range whatever the width of long.
bool ar_stringToLongValid(const std::string& s, long& out);
bool ar_stringToIntValid(const std::string& s, int& out);
bool ar_stringToDoubleValid(const std::string& s, double& out);
bool ar_stringToFloatValid(const std::string& s, float& out);
bool ar_longToIntValid(long v, int& out);
bool ar_doubleToFloatValid(double v, float& out);

std::string ar_intToString(int v);

// "/"-separated number lists such as 1.0/0.5/0.25. Each returns the number of
// values stored, or -1 for bad arguments; the three differ on purpose in how
// they treat empty and missing fields.
int ar_parseFloatString(const std::string& s, float* values, int n);
int ar_parseIntString(const std::string& s, int* values, int n);
int ar_parseLongString(const std::string& s, long* values, int n);

std::string ar_replaceAll(const std::string& text, const std::string& pattern,
                          const std::string& replacement);

// Appends every non-empty piece of text between delimiters; tokens is not cleared.
bool ar_getTokenList(const std::string& text, std::vector<std::string>& tokens, char delimiter);

// Message text for the calling thread's last system error (errno).
std::string ar_getLastWin32ErrorString();

// A string whose text is a list of items separated by one delimiter character.
// size() and operator[] count items, not characters; length() still counts
// characters.
class arDelimitedString : public std::string {
 public:
  explicit arDelimitedString(char delimiter);
  arDelimitedString(const char* text, char delimiter);
  arDelimitedString(const std::string& text, char delimiter);

  int size() const;
  bool empty() const { return std::string::empty(); }
  std::string operator[](int i) const;
  void appendDelimiter();
  arDelimitedString& operator/=(const std::string& item);

 protected:
  char _delimiter;
};

class arSlashString : public arDelimitedString {
 public:
  arSlashString() : arDelimitedString('/') {}
  arSlashString(const char* text) : arDelimitedString(text, '/') {}
  arSlashString(const std::string& text) : arDelimitedString(text, '/') {}
  arSlashString& operator/=(const std::string& item) {
    arDelimitedString::operator/=(item);
    return *this;
  }
};

class arSemicolonString : public arDelimitedString {
 public:
  arSemicolonString() : arDelimitedString(';') {}
  arSemicolonString(const char* text) : arDelimitedString(text, ';') {}
  arSemicolonString(const std::string& text) : arDelimitedString(text, ';') {}
  arSemicolonString& operator/=(const std::string& item) {
    arDelimitedString::operator/=(item);
    return *this;
  }
};

// Lists of search directories, separated like the search paths of arFileUtilities.h.
class arPathString : public arDelimitedString {
 public:
  arPathString() : arDelimitedString(';') {}
  arPathString(const char* text) : arDelimitedString(text, ';') {}
  arPathString(const std::string& text) : arDelimitedString(text, ';') {}
  arPathString& operator/=(const std::string& item) {
    arDelimitedString::operator/=(item);
    return *this;
  }
};

// Every string followed by one zero byte, in a new block freed with delete[].
char* ar_packStringVector(const std::vector<std::string>& v, unsigned& size);
// Reads count zero-terminated strings from a block the caller trusts.
void ar_unpackStringVector(const char* block, unsigned count, std::vector<std::string>& v);
// The form for received data: never reads past blockSize bytes and stops at a
// string without its terminator. True when all count strings were read.
bool ar_unpackStringVector(const char* block, unsigned count, std::vector<std::string>& v,
                           unsigned blockSize);

void ar_argcArgvToVector(int argc, char** argv, std::vector<std::string>& v);
// argv gets argc copies plus a null entry at argv[argc], for code that walks to it.
void ar_vectorToArgcArgv(const std::vector<std::string>& v, int& argc, char**& argv);
void ar_cleanupArgcArgv(int& argc, char**& argv);
std::string ar_packParameters(int argc, char** argv);
// Command lines that keep their words: a word that is empty or holds a blank, tab, line end or
// '"' is written in double quotes with '"' and backslash inside escaped by a backslash; other
// words as they are, joined by single blanks.
std::string ar_packCommandLine(const std::vector<std::string>& words);
// The reverse: blanks and tabs separate words; '"' opens a part ending at the next unescaped
// '"', inside which backslash-quote and two backslashes stand for '"' and one backslash;
// adjacent parts join into one word;
// elsewhere every character is literal. False (words cleared, error says why) for an
// unterminated quote.
bool ar_splitCommandLine(const std::string& line, std::vector<std::string>& words,
                         std::string* error = nullptr);

// Text a peer supplied, made safe to write inside one log line: a backslash becomes two,
// line feed, carriage return and tab become \n, \r and \t, and every other control byte
// (below 32, and 127) becomes \x followed by two hex digits. Other bytes are kept.
std::string ar_escapeForLog(const std::string& text);
// A short excerpt of text a peer supplied, however long it is: its first `most` bytes, escaped
// as above and with every byte from 128 up as \x and two hex digits too, and, when there is
// more, "..." and the whole length, as in "abc... (3012 bytes)".
std::string ar_excerptForLog(const std::string& text, size_t most = 64);

// Makes buffer at least needed bytes (old contents are not kept).
bool ar_growBuffer(char*& buffer, int& size, int needed);

void* ar_allocateBuffer(arDataType type, unsigned count);
void ar_deallocateBuffer(void* block);
void ar_copyBuffer(void* destination, const void* source, arDataType type, unsigned count);

// Reference every node of a list (or give every reference back). Templates so
// that this header need not know the node class.
template <class Node>
void ar_refNodeList(std::list<Node*>& nodes) {
  for (Node* n : nodes) n->ref();
}
template <class Node>
void ar_unrefNodeList(std::list<Node*>& nodes) {
  for (Node* n : nodes) n->unref();
}
