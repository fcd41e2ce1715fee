// Conversions of parameter texts, "/" lists, string-list packing and buffers.
// The acceptance rules here decide which settings components accept, so each
// parser keeps its own (deliberately different) handling of odd fields.

#include "arStringUtilities.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "arLogStream.h"

namespace {

// Numbers in parameter files use "." whatever locale the application set.
locale_t cLocale() {
  // Created on first use and kept for the life of the process. C++ initialises a function-local
  // static once even when several threads arrive together.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// One "/"-separated field after another, like reading a stream up to each "/".
class FieldReader {
 public:
  // Keeps a reference, not a copy, so the text must outlive the reader; the parsers below hold it
  // in a named local for that reason.
  explicit FieldReader(const std::string& text) : _text(text) {}
  // False when the text is used up.
  bool next(std::string& field) {
    // Cleared before the end check, so a used-up text also leaves an empty field, which both
    // integer parsers test. "3//5/" gives "3", "" and "5", then false: the closing slash adds no
    // field of its own.
    field.clear();
    if (_pos >= _text.size()) return false;
    const size_t slash = _text.find('/', _pos);
    const size_t end = slash == std::string::npos ? _text.size() : slash;
    field = _text.substr(_pos, end - _pos);
    _pos = slash == std::string::npos ? _text.size() : slash + 1;
    return true;
  }

 private:
  const std::string& _text;
  size_t _pos = 0;
};

// An empty string would become "/", which reads as one empty field, so the callers return before
// this when their text is empty.
std::string withTrailingSlash(const std::string& s) {
  return (!s.empty() && s.back() == '/') ? s : s + "/";
}

}  // namespace

void ar_stringToBuffer(const std::string& s, char* buffer, int size) {
  if (size < 1) {
    ar_log_error() << "ar_stringToBuffer: nonpositive length.\n";
    return;
  }
  if (!buffer) {
    ar_log_error() << "ar_stringToBuffer: NULL buffer.\n";
    return;
  }
  // The size includes the terminator, hence the strict comparison: with size 4, "abc" fits whole
  // and "abcd" is stored as "abc".
  if (s.length() < static_cast<size_t>(size)) {
    memcpy(buffer, s.c_str(), s.length() + 1);
    return;
  }
  ar_log_error() << "ar_stringToBuffer truncating '" << s << "' after " << size << " characters.\n";
  memcpy(buffer, s.data(), size - 1);
  buffer[size - 1] = '\0';
}

// The lenient conversion: no end pointer is checked, so "12abc" gives 12 and "abc" gives 0. Values
// beyond 32 bits are clamped, and only an overlong text is logged.
int ar_stringToInt(const std::string& s) {
  if (s.length() > 30) {
    ar_log_error() << "arStringToInt: '" << s << "' too long, returning 0.\n";
    return 0;
  }
  const long v = strtol_l(s.c_str(), nullptr, 10, cLocale());
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// Strict conversion, held to the 32-bit range even though the result is a long. "NULL" is refused
// without a message and leaves out alone; the other failures still write out, so callers must go
// by the return value. An empty text passes as 0, which ar_parseIntString relies on for its first
// two fields.
bool ar_stringToLongValid(const std::string& s, long& out) {
  if (s == "NULL") return false;
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  long v = strtol_l(begin, &end, 10, cLocale());
  const bool rangeError = errno == ERANGE || v > INT32_MAX || v < INT32_MIN;
  // On ERANGE strtol gives the largest or smallest long, so the sign still tells which limit was
  // passed: "2147483648" is stored as 2147483647 and reported false.
  if (rangeError) v = v < 0 ? INT32_MIN : INT32_MAX;
  out = v;
  // Measured against the full length rather than by looking for a terminator, so trailing blanks,
  // other leftovers and an embedded zero byte all fail. Leading blanks pass, because strtol skips
  // them.
  if (end != begin + s.length()) {
    ar_log_error() << "arStringToLong failed to convert '" << s << "'." << ar_endl;
    return false;
  }
  if (rangeError) {
    ar_log_error() << "arStringToLong clipped out-of-range '" << s << "' to " << out << ar_endl;
    return false;
  }
  return true;
}

// Unlike the long version, this leaves out untouched when the text does not convert or is out of
// range.
bool ar_stringToIntValid(const std::string& s, int& out) {
  long v = 0;
  if (!ar_stringToLongValid(s, v)) return false;
  return ar_longToIntValid(v, out);
}

bool ar_longToIntValid(long v, int& out) {
  if (v > INT32_MAX || v < INT32_MIN) {
    out = v < 0 ? INT32_MIN : INT32_MAX;
    ar_log_error() << "arLongToIntValid clipped out-of-range '" << v << "' to " << out << ar_endl;
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

bool ar_stringToDoubleValid(const std::string& s, double& out) {
  if (s == "NULL") {
    ar_log_error() << "arStringToDouble ignoring 'NULL'.\n";
    return false;
  }
  const char* begin = s.c_str();
  char* end = nullptr;
  // An earlier, unrelated range error must not fail this conversion.
  errno = 0;
  out = strtod_l(begin, &end, cLocale());
  const bool rangeError = errno == ERANGE;
  if (end != begin + s.length()) {
    ar_log_error() << "arStringToDouble failed to convert '" << s << "'.\n";
    return false;
  }
  // ERANGE may also accompany a tiny but nonzero result, which is kept. Only overflow, such as
  // "1e400", and underflow to zero fail here.
  if (rangeError && (out == HUGE_VAL || out == -HUGE_VAL || out == 0.0)) {
    ar_log_error() << "arStringToDouble clipped out-of-range '" << s << "' to " << out << ar_endl;
    return false;
  }
  return true;
}

bool ar_stringToFloatValid(const std::string& s, float& out) {
  double v = 0.;
  if (!ar_stringToDoubleValid(s, v)) return false;
  return ar_doubleToFloatValid(v, out);
}

bool ar_doubleToFloatValid(double v, float& out) {
  // Converting an out-of-range double to float is undefined; say what IEEE would give.
  if (v > FLT_MAX || v < -FLT_MAX) {
    out = v > 0 ? HUGE_VALF : -HUGE_VALF;
    ar_log_error() << "arDoubleToFloatValid: out-of-range " << v << ".\n";
    return false;
  }
  // NaN fails both comparisons above and so passes through as NaN; a magnitude too small for a
  // float becomes zero and still counts as success.
  out = static_cast<float>(v);
  return true;
}

std::string ar_intToString(int v) {
  return std::to_string(v);
}

// Returns how many floats were stored, or -1 for unusable arguments. The work is done on a local
// copy, so text past 1023 characters is dropped with the message from ar_stringToBuffer.
int ar_parseFloatString(const std::string& s, float* values, int n) {
  if (n <= 0) {
    ar_log_error() << "arParseFloatString: nonpositive length.\n";
    return -1;
  }
  if (!values) {
    ar_log_error() << "arParseFloatString: NULL target.\n";
    return -1;
  }
  char buffer[1024];
  ar_stringToBuffer(s, buffer, sizeof(buffer));
  const char first = buffer[0];
  // Only the very first character is checked, so " 1" and "+1" give no values at all.
  if (first == '\0' ||
      !(isdigit(static_cast<unsigned char>(first)) || first == '.' || first == '-'))
    return 0;
  int count = 0;
  const char* p = buffer;
  for (;;) {
    // strtof stops at the slash by itself, and a field that is no number becomes 0: "1/x/3" stores
    // 1, 0, 3 and returns 3.
    values[count++] = strtof_l(p, nullptr, cLocale());
    const char* slash = strchr(p, '/');
    if (!slash) return count;
    p = slash + 1;
    // Tested after a slash was found, so a list of exactly n fields without a closing slash
    // returns above without the message, while "1/2/3" with n = 2 stores 1 and 2 and logs.
    if (count == n) {
      ar_log_error() << "arParseFloatString truncating '" << s << "' after " << n << " floats.\n";
      return n;
    }
  }
}

// Returns the number of leading fields stored; slots from that index on keep what the caller had
// in them, so defaults can be set beforehand.
int ar_parseIntString(const std::string& s, int* values, int n) {
  if (n <= 0) {
    ar_log_error() << "ar_parseIntString: nonpositive length.\n";
    return -1;
  }
  if (!values) {
    ar_log_error() << "ar_parseIntString: NULL target.\n";
    return -1;
  }
  if (s.empty()) return 0;
  const std::string text = withTrailingSlash(s);
  FieldReader reader(text);
  std::string field;
  int i = 0;
  for (; i < n; ++i) {
    const bool read = reader.next(field);
    // From the third field on, an empty field or the end of the text stops quietly: "1/2//4"
    // returns 2. The first two may be empty and convert to 0, so "/5" stores 0 and 5.
    if (field.empty() && i > 1) break;
    if (!read) {
      ar_log_debug() << "ar_parseIntString: stream failed during field " << i + 1 << " of " << n
                     << " in '" << s << "'.\n";
      break;
    }
    if (field == "NULL") break;
    long v = 0;
    if (!ar_stringToLongValid(field, v)) {
      ar_log_error() << "ar_parseIntString: invalid field '" << field << "'.\n";
      break;
    }
    // The cast loses nothing, since ar_stringToLongValid has already refused values outside 32
    // bits.
    values[i] = static_cast<int>(v);
  }
  return i;
}

int ar_parseLongString(const std::string& s, long* values, int n) {
  if (n <= 0) {
    ar_log_error() << "ar_parseLongString: nonpositive length.\n";
    return -1;
  }
  if (!values) {
    ar_log_error() << "ar_parseLongString: NULL target.\n";
    return -1;
  }
  if (s.empty()) return 0;
  const std::string text = withTrailingSlash(s);
  FieldReader reader(text);
  std::string field;
  int i = 0;
  for (; i < n; ++i) {
    const bool read = reader.next(field);
    // Stricter than ar_parseIntString: an empty field ends the list at any position. Running out
    // of text leaves the field empty too, so "1/2" with n = 3 logs this and returns 2.
    if (field.empty()) {
      ar_log_error() << "ar_parseLongString: empty field in '" << s << "'.\n";
      break;
    }
    if (!read) break;
    long v = 0;
    if (!ar_stringToLongValid(field, v)) {
      ar_log_error() << "ar_parseLongString: invalid field '" << field << "'.\n";
      break;
    }
    values[i] = v;
  }
  return i;
}

std::string ar_escapeForLog(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the unsigned value, bytes from 128 up could be negative where char is signed, pass
    // the test for control characters and index the hex table below zero.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      // The backslash is escaped as well, so a real newline and the two typed characters backslash
      // and n stay distinguishable in the log.
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 32 || c == 127) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string ar_excerptForLog(const std::string& text, size_t most) {
  static const char hex[] = "0123456789abcdef";
  // The limit counts bytes of the original text, before escaping; the result can be up to four
  // times as long, plus the closing note.
  const size_t n = std::min(text.size(), most);
  const std::string out = ar_escapeForLog(text.substr(0, n));
  std::string safe;
  safe.reserve(out.size());
  for (const char ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128) {
      // Outside ASCII nothing is known to print as itself: a cut sequence or a terminal's
      // control code.
      safe += "\\x";
      safe += hex[c >> 4];
      safe += hex[c & 15];
    } else {
      safe += ch;
    }
  }
  if (n < text.size()) safe += "... (" + std::to_string(text.size()) + " bytes)";
  return safe;
}

// One pass from left to right, resuming after each hit in the original text, so replacements are
// not searched again: "aaa" with "aa" to "b" gives "ba".
std::string ar_replaceAll(const std::string& text, const std::string& pattern,
                          const std::string& replacement) {
  if (text.empty()) return "";
  // An empty pattern matches everywhere without moving start forward, so the loop below would not
  // end.
  if (pattern.empty()) return text;
  std::string result;
  size_t start = 0;
  for (size_t hit; (hit = text.find(pattern, start)) != std::string::npos;
       start = hit + pattern.length()) {
    result.append(text, start, hit - start);
    result += replacement;
  }
  result.append(text, start, std::string::npos);
  return result;
}

// Appends to tokens without clearing it and drops empty pieces: "a;;b;" split at ';' adds "a" and
// "b".
bool ar_getTokenList(const std::string& text, std::vector<std::string>& tokens, char delimiter) {
  size_t start = 0;
  while (start <= text.length()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.length();
    if (end > start) tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::string ar_getLastWin32ErrorString() {
  // Taken first, before a later library call can change errno.
  const int code = errno;
  char buffer[256];
  // The GNU strerror_r, which may return a static text instead of filling buffer.
  const char* text = strerror_r(code, buffer, sizeof(buffer));
  if (!text || !*text || strncmp(text, "Unknown error", 13) == 0)
    return "no win32 error message for error code " + std::to_string(code);
  return text;
}

arDelimitedString::arDelimitedString(char delimiter) : _delimiter(delimiter) {}

arDelimitedString::arDelimitedString(const char* text, char delimiter)
    : std::string(text ? text : ""), _delimiter(delimiter) {}

arDelimitedString::arDelimitedString(const std::string& text, char delimiter)
    : std::string(text), _delimiter(delimiter) {}

// Hides std::string::size(): this counts fields, while length() still counts characters. "a/b/"
// split at '/' has three fields, the last one empty.
int arDelimitedString::size() const {
  if (std::string::empty()) return 0;
  int n = 1;
  for (char c : static_cast<const std::string&>(*this)) n += c == _delimiter;
  return n;
}

std::string arDelimitedString::operator[](int i) const {
  if (i < 0 || i >= size()) return "";
  const std::string& text = *this;
  size_t start = 0;
  // The range check guarantees i delimiters ahead of the field, so find succeeds each time; npos +
  // 1 would wrap round to 0.
  for (int k = 0; k < i; ++k) start = text.find(_delimiter, start) + 1;
  const size_t end = text.find(_delimiter, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Adds no delimiter to an empty string or after an existing one, so appending "b" to "a/" gives
// "a/b".
void arDelimitedString::appendDelimiter() {
  if (!std::string::empty() && back() != _delimiter) push_back(_delimiter);
}

arDelimitedString& arDelimitedString::operator/=(const std::string& item) {
  appendDelimiter();
  append(item);
  return *this;
}

// Lays the strings end to end, each with its terminator: {"ab", ""} takes 4 bytes. The caller owns
// the block and releases it with delete[]. size is in bytes, so the number of strings has to be
// passed on separately for unpacking.
char* ar_packStringVector(const std::vector<std::string>& v, unsigned& size) {
  size_t total = 0;
  for (const std::string& s : v) total += s.length() + 1;
  char* block = new char[total ? total : 1];
  char* p = block;
  for (const std::string& s : v) {
    memcpy(p, s.c_str(), s.length() + 1);
    p += s.length() + 1;
  }
  size = static_cast<unsigned>(total);
  return block;
}

// Has no length to check against: block must hold at least count terminated strings. Use the
// overload with blockSize when that is not assured.
void ar_unpackStringVector(const char* block, unsigned count, std::vector<std::string>& v) {
  v.clear();
  if (!block) return;
  for (unsigned i = 0; i < count; ++i) {
    v.emplace_back(block);
    block += v.back().length() + 1;
  }
}

// Fails when fewer than count terminated strings fit in blockSize; v then keeps those read before
// the failure. Bytes after the last string are ignored.
bool ar_unpackStringVector(const char* block, unsigned count, std::vector<std::string>& v,
                           unsigned blockSize) {
  v.clear();
  if (!block) return count == 0;
  size_t pos = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (pos >= blockSize) return false;
    // The search is confined to the bytes left, so a last string without its terminator is refused
    // instead of being read past the end.
    const void* zero = memchr(block + pos, '\0', blockSize - pos);
    if (!zero) return false;
    const size_t len = static_cast<const char*>(zero) - (block + pos);
    v.emplace_back(block + pos, len);
    pos += len + 1;
  }
  return true;
}

void ar_argcArgvToVector(int argc, char** argv, std::vector<std::string>& v) {
  v.clear();
  for (int i = 0; i < argc; ++i) v.emplace_back(argv[i] ? argv[i] : "");
}

// Overwrites argv without freeing it. The array and its strings are separate allocations, to be
// released by ar_cleanupArgcArgv.
void ar_vectorToArgcArgv(const std::vector<std::string>& v, int& argc, char**& argv) {
  argc = static_cast<int>(v.size());
  argv = new char*[argc + 1];
  for (int i = 0; i < argc; ++i) {
    argv[i] = new char[v[i].length() + 1];
    memcpy(argv[i], v[i].c_str(), v[i].length() + 1);
  }
  // The extra slot ends the array with a null pointer, as main's argv does.
  argv[argc] = nullptr;
}

// argc must still be the count that ar_vectorToArgcArgv set, as it decides how many strings are
// freed. Both are reset, so a second call does nothing.
void ar_cleanupArgcArgv(int& argc, char**& argv) {
  if (argv) {
    for (int i = 0; i < argc; ++i) delete[] argv[i];
    delete[] argv;
  }
  argv = nullptr;
  argc = 0;
}

// Joins without quoting, so the arguments "a b" and "a", "b" give the same text;
// ar_packCommandLine keeps them apart.
std::string ar_packParameters(int argc, char** argv) {
  std::string result;
  for (int i = 0; i < argc; ++i) {
    if (i) result += ' ';
    if (argv[i]) result += argv[i];
  }
  return result;
}

std::string ar_packCommandLine(const std::vector<std::string>& words) {
  std::string result;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) result += ' ';
    const std::string& w = words[i];
    // A backslash alone needs no quotes, because ar_splitCommandLine gives it a meaning only
    // inside them. An empty word is quoted, or it would vanish.
    if (!w.empty() && w.find_first_of(" \t\r\n\"") == std::string::npos) {
      result += w;
      continue;
    }
    result += '"';
    for (char c : w) {
      if (c == '"' || c == '\\') result += '\\';
      result += c;
    }
    result += '"';
  }
  return result;
}

bool ar_splitCommandLine(const std::string& line, std::vector<std::string>& words,
                         std::string* error) {
  words.clear();
  std::string word;
  // Kept apart from word being non-empty, so that "" yields an empty word. Quoted and bare parts
  // that touch form one word: ab"c d"e reads as abc de.
  bool inWord = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c != '"') {
      word += c;
      ++i;
      continue;
    }
    const size_t open = i++;
    bool closed = false;
    while (i < line.size()) {
      const char q = line[i];
      // Only an escaped quote or backslash loses its leading backslash; before any other character
      // it is kept, so "C:\dir" in quotes stays as written.
      if (q == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[i + 1];
        i += 2;
      } else if (q == '"') {
        ++i;
        closed = true;
        break;
      } else {
        word += q;
        ++i;
      }
    }
    if (!closed) {
      // A failed split leaves no partial list behind.
      words.clear();
      if (error) *error = "unterminated quote at character " + std::to_string(open + 1);
      return false;
    }
  }
  if (inWord) words.push_back(word);
  return true;
}

// Makes room for needed bytes but does not carry the old contents over; they survive only when the
// buffer was already large enough. The buffer must come from new char[] or be null with size 0.
bool ar_growBuffer(char*& buffer, int& size, int needed) {
  if (size >= needed) return true;
  const long long doubled = 2LL * (size > 0 ? size : 0);
  // At least doubling keeps repeated small increases from reallocating each time: from 100, a need
  // of 120 gives 200 and a need of 500 gives 500. The sum is done in long long, and a doubling
  // beyond the int range falls back to the exact need.
  const long long fresh = doubled > needed ? doubled : needed;
  const int newSize = fresh > INT32_MAX ? needed : static_cast<int>(fresh);
  delete[] buffer;
  buffer = new char[newSize];
  size = newSize;
  return true;
}

void* ar_allocateBuffer(arDataType type, unsigned count) {
  const int elementSize = arDataTypeSize(type);
  const size_t bytes = static_cast<size_t>(elementSize > 0 ? elementSize : 0) * count;
  // A type without a positive size, or a zero count, still gets one byte, so the result is a
  // distinct block to be released like any other.
  return new char[bytes ? bytes : 1];
}

void ar_deallocateBuffer(void* block) {
  // Blocks are allocated as char arrays, so they must be deleted as such; null is accepted.
  delete[] static_cast<char*>(block);
}

// count is in elements, not bytes. The two areas must not overlap, as memcpy requires; with a zero
// count neither pointer is used.
void ar_copyBuffer(void* destination, const void* source, arDataType type, unsigned count) {
  const int elementSize = arDataTypeSize(type);
  if (elementSize <= 0 || count == 0) return;
  memcpy(destination, source, static_cast<size_t>(elementSize) * count);
}
