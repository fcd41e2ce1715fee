// Word splitting with quotes and comments, "~"/"$" expansion, and readers and
// writers of numbers and tokens on stdio streams (text, big-endian, native).
#include "futil.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tovka_host.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Splits lines into words, reads and writes numbers and tokens on stdio streams, and expands or
// escapes text. tokenize_plain is the quick path for simple lines and gives up with -1 on the
// others, leaving the line unchanged for tokenize. The text readers start from fnextc, which skips
// blanks and comments, and push back the character that ended a number, so calls can follow one
// another on a stream. Expansion slots, token buffers and the rejoinargs buffer are static: later
// calls overwrite earlier results, and two threads must not use them at once.
constexpr bool isblankc(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Byte classes for splitting words: 1 ends a word (NUL and the blanks), 2 is the
// escape byte; a table keeps the per-byte loop of a long file short.
struct WordBytes {
  unsigned char cls[256];
  constexpr WordBytes() : cls() {
    for (int c = 0; c < 256; c++) cls[c] = (c == 0 || isblankc(c)) ? 1 : 0;
    // Quotes and "#" stay in class 0 because they count only as the first byte of a word: a"b and
    // a#b are one word each.
    cls[(unsigned char)'\\'] = 2;
  }
};
constexpr WordBytes kWordBytes;

bool isnamec(int c) {
  return isalnum(c) || c == '_';
}

// A line whose "$"/"~" expansion may outgrow the caller's buffers is split from
// here instead. Several slots, so that a nested reader's lines don't overwrite
// the words of the line that included it.
enum { kExpandSlots = 8 };
// A slot comes round again after eight expanding lines, so argv pointers into expandedwords
// survive the next seven.
std::string expanded[kExpandSlots];
std::string expandedwords[kExpandSlots];
int expandslot = 0;

// One growable token buffer per token reader.
struct TokenBuf {
  char* buf = nullptr;
  size_t room = 0;
  size_t len = 0;
  // The memory is kept from token to token and only len goes back to 0, so a new token overwrites
  // the last one.
  bool start() {
    len = 0;
    if (buf == nullptr) {
      buf = (char*)malloc(50);
      if (buf == nullptr) return false;
      room = 50;
    }
    buf[0] = '\0';
    return true;
  }
  bool put(int c) {
    // There must be room for the byte and its NUL: with room 50, the 50th byte (len 49) first
    // doubles the buffer to 100.
    if (len + 1 >= room) {
      char* bigger = (char*)realloc(buf, room * 2);
      if (bigger == nullptr) return false;
      buf = bigger;
      room *= 2;
    }
    buf[len++] = (char)c;
    buf[len] = '\0';
    return true;
  }
};

// Two buffers let a token from ftoken outlive a call of fdelimtok, and the other way round.
TokenBuf tokenbuf, delimbuf;

// Returns a quoted string without its quotes, a single delimiter, or a run up to a blank or
// delimiter. With delims "()" the input f(x) yields f, (, x and ) in four calls. Null means end of
// input or no memory.
char* readtoken(TokenBuf& tb, const char* delims, FILE* f, int flags) {
  int c = fnextc(f, flags);
  if (c == -1) return nullptr;
  if (!tb.start()) return nullptr;
  c = getc(f);
  if (c == '"' || c == '\'') {
    int q = c;
    while ((c = getc(f)) != EOF && c != q) {
      if (c == '\\') {
        c = fescape(f);
        if (c == EOF) break;
      }
      if (!tb.put(c)) return nullptr;
    }
    return tb.buf;
  }
  // strchr also finds the NUL that ends delims, so a NUL byte from the stream has to be excluded
  // here.
  if (delims != nullptr && strchr(delims, c) != nullptr && c != '\0') {
    if (!tb.put(c)) return nullptr;
    return tb.buf;
  }
  for (;;) {
    if (c == '\\') {
      c = fescape(f);
      if (c == EOF) break;
    }
    if (!tb.put(c)) return nullptr;
    c = getc(f);
    if (c == EOF || isblankc(c)) break;  // the blank is consumed
    if (delims != nullptr && strchr(delims, c) != nullptr) {
      // The delimiter goes back to the stream so that the next call returns it as a token of its
      // own.
      ungetc(c, f);
      break;
    }
  }
  return tb.buf;
}

// fread counts whole items, so a value cut off by the end of input is not in the result. Mode 1
// reverses the bytes of each item, which gives native order on a little-endian machine: 00 00 01
// 00 becomes the int 256.
template <typename T>
int getn_binary(FILE* f, int n, T* buf, int mode) {
  int got = (int)fread(buf, sizeof(T), (size_t)n, f);
  if (mode == 1) {
    for (int i = 0; i < got; i++) {
      unsigned char* b = (unsigned char*)&buf[i];
      for (size_t k = 0; k < sizeof(T) / 2; k++) {
        unsigned char t = b[k];
        b[k] = b[sizeof(T) - 1 - k];
        b[sizeof(T) - 1 - k] = t;
      }
    }
  }
  return got;
}

// Text integers: optional "-", digits; the accumulation wraps like the fixed-width type.
template <typename T, typename U>
int getn_text_int(FILE* f, int n, T* buf) {
  // The result is the number of values stored; end of input or a character that starts no number
  // ends the reading early.
  for (int i = 0; i < n; i++) {
    int c = fnextc(f, 0);
    if (c == -1) return i;
    c = getc(f);
    bool neg = false;
    if (c == '-') {
      neg = true;
      c = getc(f);
    }
    if (!isdigit(c)) {  // a lone "-" is lost
      if (c != EOF) ungetc(c, f);
      return i;
    }
    U v = 0;
    while (isdigit(c)) {
      // Unsigned arithmetic makes overflow wrap instead of being undefined: read as a short, 70000
      // becomes 70000 - 65536 = 4464.
      v = (U)(v * 10u + (U)(c - '0'));
      c = getc(f);
    }
    if (c != EOF) ungetc(c, f);
    // Negating before the cast to T lets the smallest int through: for -2147483648, v is
    // 2147483648 and 0 - v has the same bits.
    if (neg) v = (U)(0u - v);
    buf[i] = (T)v;
  }
  return n;
}

const float kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

}  // namespace

// Walks the line once, copying each word and its NUL to out while argv collects the starts. The
// words lie in tbuf, or in an expansion slot if the line was expanded, so a caller must go by argv
// and not look into tbuf.
int tokenize(char* line, char* tbuf, int maxargs, char** argv, char** commentp) {
  if (commentp != nullptr) *commentp = nullptr;
  if (maxargs < 1 || argv == nullptr) return 0;
  argv[0] = nullptr;
  if (line == nullptr || tbuf == nullptr) return 0;
  const char* p = line;
  char* out = tbuf;
  int count = 0;
  bool checked = false;
  for (;;) {
    while (*p != '\0' && isblankc((unsigned char)*p)) p++;
    if (*p == '\0') break;
    // Expansion is tried once, at the first non-blank character, so text that came out of a
    // variable is not expanded again.
    if (!checked) {
      checked = true;
      // The rest of the line is expanded before it is split, even inside quotes, so a value with
      // blanks becomes several words unless quotes surround it. A line that is all comment is left
      // as it is.
      if (*p != '#' && strpbrk(p, "$~") != nullptr) {
        int slot = expandslot;
        expandslot = (expandslot + 1) % kExpandSlots;
        expanded[slot] = tovka_envexpand(p);
        expandedwords[slot].assign(expanded[slot].size() + 2, '\0');
        p = expanded[slot].c_str();
        out = &expandedwords[slot][0];
        // The expansion may be empty or begin with blanks, so blank skipping starts over on the
        // new text.
        continue;
      }
    }
    // This test is reached only at the start of a word. The comment is copied behind the words,
    // with its "#" but without the line end.
    if (*p == '#') {
      if (commentp != nullptr) {
        *commentp = out;
        while (*p != '\0' && *p != '\n' && *p != '\r') *out++ = *p++;
        *out++ = '\0';
      }
      break;
    }
    // Tested only when a further word begins, so exactly maxargs - 1 words give no message. The
    // last entry is kept for the null.
    if (count >= maxargs - 1) {
      msg("tokenize: line cut after %d words", count);
      break;
    }
    argv[count++] = out;
    // The closing quote ends the word even without a blank after it: "a"b gives a and b, and ""
    // gives an empty word. Without a closing quote the word runs to the end of the line.
    if (*p == '"' || *p == '\'') {
      char q = *p++;
      while (*p != '\0' && *p != q) {
        if (*p == '\\' && p[1] != '\0') p++;
        *out++ = *p++;
      }
      if (*p == q) p++;
    } else {
      // Plain runs are found first and copied whole.
      const unsigned char* cls = kWordBytes.cls;
      for (;;) {
        const char* q = p;
        while (cls[(unsigned char)*q] == 0) q++;
        const size_t n = (size_t)(q - p);
        memcpy(out, p, n);
        out += n;
        p = q;
        if (cls[(unsigned char)*p] == 1) break;
        if (p[1] != '\0') p++;
        *out++ = *p++;
      }
    }
    *out++ = '\0';
  }
  argv[count] = nullptr;
  return count;
}

namespace {

// Bytes that make tokenize do more than split at blanks: quotes, the escape, the comment
// mark and the expansions. Anywhere in a line they send it to tokenize.
constexpr bool isplainstop(int c) {
  return c == '"' || c == '\'' || c == '\\' || c == '#' || c == '$' || c == '~';
}

#if defined(__SSE2__)
// Splits one 16-byte block at p (n <= 16 bytes of it belong to the line) into out; word
// starts go to argv. carry says a word runs on from the block before. False: see the caller.
inline bool split_block(const char* p, unsigned n, char* out, char** argv, int* count, int maxwords,
                        unsigned* carry) {
  const __m128i c = _mm_loadu_si128((const __m128i*)p);
  // The subtraction wraps, so as unsigned bytes only these five give 0..4, which min(t, 4) == t
  // tests at once: "A" (65) gives 56 and fails, 8 gives 255 and fails.
  const __m128i t = _mm_sub_epi8(c, _mm_set1_epi8(9));  // \t \n \v \f \r are 9..13
  const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                                     _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t));
  const __m128i u = _mm_sub_epi8(c, _mm_set1_epi8('"'));  // " # $
  __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(u, _mm_set1_epi8(2)), u);
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(c, _mm_set1_epi8('\'')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(c, _mm_set1_epi8('\\')));
  stop = _mm_or_si128(stop, _mm_cmpeq_epi8(c, _mm_set1_epi8('~')));
  // Only the low n bits count, so padding behind the line can't act as a word or a stop: n = 5
  // gives 0x1F.
  const unsigned in = n >= 16 ? 0xFFFFu : (1u << n) - 1;
  if ((unsigned)_mm_movemask_epi8(stop) & in) return false;
  // Blanks become NUL and the other bytes keep their place. All 16 bytes are written whatever n
  // is, so out needs room for them.
  _mm_storeu_si128((__m128i*)out, _mm_andnot_si128(blank, c));
  const unsigned word = ~(unsigned)_mm_movemask_epi8(blank) & in;
  // A word starts at a word byte whose predecessor is none. For "ab cd", word is 11011 in binary,
  // shifted 110110, which leaves 01001: starts at 0 and 3.
  unsigned starts = word & ~((word << 1) | *carry);
  *carry = (word >> 15) & 1u;
  while (starts != 0) {
    if (*count >= maxwords) return false;
    argv[(*count)++] = out + __builtin_ctz(starts);
    // Clears the lowest set bit, so the starts come out from left to right.
    starts &= starts - 1;
  }
  return true;
}
#endif

}  // namespace

// Each argv entry points into out at the offset the word has in line. After -1, out and argv may
// be partly filled and must not be used.
int tokenize_plain(const char* line, size_t len, char* out, int maxargs, char** argv) {
  if (maxargs < 1 || argv == nullptr) return 0;
  argv[0] = nullptr;
  if (line == nullptr || out == nullptr) return 0;
  const int maxwords = maxargs - 1;
  int count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  unsigned carry = 0;
  for (; i + 16 <= len; i += 16)
    if (!split_block(line + i, 16, out + i, argv, &count, maxwords, &carry)) return -1;
  if (i < len) {
    // The last piece goes through a block of its own, so nothing past the line is read.
    char in[16] = {}, words[16];
    const unsigned n = (unsigned)(len - i);
    memcpy(in, line + i, n);
    char* starts[16];
    int nstarts = 0;
    if (!split_block(in, n, words, starts, &nstarts, 16, &carry)) return -1;
    if (count + nstarts > maxwords) return -1;
    memcpy(out + i, words, n);
    // starts points into the local array, which is about to go away, so each offset is carried
    // over to out.
    for (int k = 0; k < nstarts; k++) argv[count++] = out + i + (starts[k] - words);
    i = len;
  }
#endif
  // With SSE2 the blocks above have already taken i to len and the loop below does nothing;
  // without it the loop handles the whole line.
  bool inword = i > 0 && !isblankc((unsigned char)line[i - 1]);
  for (; i < len; i++) {
    const unsigned char c = (unsigned char)line[i];
    if (isplainstop(c)) return -1;
    if (isblankc(c)) {
      out[i] = '\0';
      inword = false;
      continue;
    }
    out[i] = (char)c;
    if (!inword) {
      if (count >= maxwords) return -1;
      argv[count++] = out + i;
      inword = true;
    }
  }
  out[len] = '\0';
  argv[count] = nullptr;
  return count;
}

// Null entries are skipped and a negative first counts as 0. Each word is counted with one byte
// for a blank, and the buffer only grows.
char* rejoinargs(int first, int argc, char** argv) {
  static char* buf = nullptr;
  static size_t room = 0;
  if (first < 0) first = 0;
  size_t need = 2;
  for (int i = first; i < argc; i++)
    if (argv[i] != nullptr) need += strlen(argv[i]) + 1;
  if (buf == nullptr || need > room) {
    char* bigger = (char*)realloc(buf, need + 50);
    // The old buffer stays in use for later calls; this one returns an empty string that must not
    // be written to.
    if (bigger == nullptr) return (char*)"";
    buf = bigger;
    room = need + 50;
  }
  char* o = buf;
  *o = '\0';
  for (int i = first; i < argc; i++) {
    if (argv[i] == nullptr) continue;
    // The blank goes in only once something has been written, so empty words at the front add
    // none.
    if (o != buf) *o++ = ' ';
    size_t n = strlen(argv[i]);
    memcpy(o, argv[i], n);
    o += n;
    *o = '\0';
  }
  return buf;
}

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. Backslashes are not doubled, so
// the result can't be turned back with certainty.
std::string tovka_escape_controls(const char* text, bool keeplayout) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; p++) {
    unsigned char c = (unsigned char)*p;
    if (c >= 0x20 && c != 0x7f) {
      out += (char)c;
    } else if (keeplayout && (c == '\n' || c == '\t')) {
      out += (char)c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at p (1 for ASCII), 0 when there is none; a
// sequence cut off by the end of the probe counts as well-formed.
size_t utf8_length(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and bytes above 0xf4 would go past
  // U+10FFFF, so neither starts a sequence.
  size_t n = c < 0x80                 ? 1
             : c >= 0xc2 && c <= 0xdf ? 2
             : c >= 0xe0 && c <= 0xef ? 3
             : c >= 0xf0 && c <= 0xf4 ? 4
                                      : 0;
  for (size_t i = 1; i < n; i++) {
    if (i >= left) return n;
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

// A text character resets the run, so scattered odd bytes are tolerated: three bad bytes, a letter
// and three more still pass. An empty probe counts as text.
bool tovka_looks_text(const unsigned char* p, size_t n) {
  int run = 0;
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c == 0) return false;
    size_t len = c >= 0x80 ? utf8_length(p + i, n - i) : 1;
    // strchr would also match c == 0 at the end of its string; the return above has ruled that
    // out.
    bool text = len > 0 && (c >= 0x20 || strchr("\t\n\v\f\r", c) != nullptr) && c != 0x7f;
    if (text) {
      run = 0;
      i += len;
    } else {
      if (++run >= 4) return false;
      i++;
    }
  }
  return true;
}

// "~" counts only as the first character. A variable name is the longest run of letters, digits
// and "_", so $DIR/x looks up DIR and keeps /x.
std::string tovka_envexpand(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  const char* p = s;
  if (*p == '~') {
    const char* home = getenv("HOME");
    if (home != nullptr) {
      out += home;
      p++;
    }
  }
  while (*p != '\0') {
    if (*p != '$') {
      out += *p++;
      continue;
    }
    const char* name = p + 1;
    const char* end = name;
    while (isnamec((unsigned char)*end)) end++;
    std::string var(name, end);
    const char* val = getenv(var.c_str());
    if (val != nullptr) {
      out += val;
    } else {
      // An unset variable is reported and drops out of the result; the text around it stays.
      fprintf(stderr, "%.*s : No %s environment variable\n", (int)(end - s), s, var.c_str());
    }
    p = end;
  }
  return out;
}

char* envexpand(char* s, size_t size) {
  if (s == nullptr) return nullptr;
  std::string e = tovka_envexpand(s);
  if (e.size() + 1 > size) {
    fprintf(stderr, "envexpand: expansion of %s is longer than %zu bytes\n", s, size);
    return nullptr;
  }
  memcpy(s, e.c_str(), e.size() + 1);
  return s;
}

// Returns the next significant character without consuming it, or -1 at end of input. Flag bit 1
// makes a newline significant, bit 2 makes "#" significant instead of the start of a comment.
int fnextc(FILE* f, int flags) {
  for (;;) {
    int c = getc(f);
    if (c == EOF) return -1;
    if (c == ' ' || c == '\t') continue;
    if (c == '\n' && !(flags & 1)) continue;
    if (c == '#' && !(flags & 2)) {
      while ((c = getc(f)) != EOF && c != '\n') {
      }
      if (c == EOF) return -1;
      // The newline that ends a comment goes back so that the next round treats it by flag bit 1
      // like any other.
      ungetc(c, f);
      continue;
    }
    ungetc(c, f);
    return c;
  }
}

int fgetni(FILE* f, int n, int* buf, int mode) {
  if (mode == 1 || mode == 2) return getn_binary(f, n, buf, mode);
  if (mode != 0) return -1;
  return getn_text_int<int, unsigned>(f, n, buf);
}

int fgetns(FILE* f, int n, short* buf, int mode) {
  if (mode == 1 || mode == 2) return getn_binary(f, n, buf, mode);
  if (mode != 0) return -1;
  return getn_text_int<short, unsigned short>(f, n, buf);
}

// In text mode end of input gives the count so far, but a malformed number gives -1 even if
// earlier values were stored, unlike the integer readers.
int fgetnf(FILE* f, int n, float* buf, int mode) {
  if (mode == 1 || mode == 2) return getn_binary(f, n, buf, mode);
  if (mode != 0) return -1;
  for (int i = 0; i < n; i++) {
    int c = fnextc(f, 0);
    if (c == -1) return i;
    c = getc(f);
    bool neg = false;
    if (c == '-') {
      neg = true;
      c = getc(f);
    }
    // Digits gather in integer chunks folded into the float before they overflow.
    float acc = 0;
    long chunk = 0;
    int cdig = 0, ndigits = 0;
    while (isdigit(c)) {
      chunk = chunk * 10 + (c - '0');
      cdig++;
      ndigits++;
      // A chunk of at most 214748363 can take one more digit and stay within 32 bits. For
      // 12345678901 the first ten digits fold into acc, then the last one gives acc * 10 + 1.
      if (chunk > 214748363) {
        acc = acc * fpow10(cdig) + (float)chunk;
        chunk = 0;
        cdig = 0;
      }
      c = getc(f);
    }
    acc = acc * fpow10(cdig) + (float)chunk;
    if (c == '.') {
      int fracpos = 0;
      chunk = 0;
      cdig = 0;
      c = getc(f);
      while (isdigit(c)) {
        chunk = chunk * 10 + (c - '0');
        cdig++;
        ndigits++;
        if (chunk > 214748363) {
          fracpos += cdig;
          acc += (float)chunk / fpow10(fracpos);
          chunk = 0;
          cdig = 0;
        }
        c = getc(f);
      }
      // fracpos counts all digits since the point, so each chunk is divided by its own place
      // value: 2.375 ends with chunk 375 and fracpos 3, adding 0.375.
      fracpos += cdig;
      if (chunk != 0) acc += (float)chunk / fpow10(fracpos);
    }
    // Digits on either side of the point will do, so 5. and .5 are numbers, while a lone sign or
    // point is an error.
    if (ndigits == 0) {
      if (c != EOF) ungetc(c, f);
      return -1;
    }
    if (c == 'e' || c == 'E') {
      c = getc(f);
      int esign = 1;
      if (c == '-' || c == '+') {
        if (c == '-') esign = -1;
        c = getc(f);
      }
      if (!isdigit(c)) {
        if (c != EOF) ungetc(c, f);
        return -1;
      }
      int e = 0;
      while (isdigit(c)) {
        // Further digits are read but ignored, so e stays below 1000000 and can't overflow.
        if (e < 100000) e = e * 10 + (c - '0');
        c = getc(f);
      }
      acc *= fpow10(esign * e);
    }
    if (c != EOF) ungetc(c, f);
    buf[i] = neg ? -acc : acc;
  }
  return n;
}

// Returns the number of whole matrices. Input that ends between two matrices is a normal end;
// ending inside one, or a bad number, gives -1.
int fgettransform(FILE* f, int n, float* buf, int mode) {
  for (int i = 0; i < n; i++) {
    int got = fgetnf(f, 16, buf + 16 * i, mode);
    if (got == 16) continue;
    return got == 0 ? i : -1;
  }
  return n;
}

// Returns 0 on a match, else the 1-based position of the first mismatch. Characters matched before
// it stay consumed: expecting LIST on LIFE returns 3 and leaves FE.
int fexpectstr(FILE* f, const char* s) {
  for (int i = 0; s[i] != '\0'; i++) {
    int c = getc(f);
    if (c != (unsigned char)s[i]) {
      if (c != EOF) ungetc(c, f);
      return i + 1;
    }
  }
  return 0;
}

// Nothing is checked behind the match, so LIST also matches the start of LISTS.
int fexpecttoken(FILE* f, const char* s) {
  fnextc(f, 0);
  return fexpectstr(f, s);
}

// Called with the backslash already read. A character with no special meaning stands for itself,
// and EOF is passed on for the caller to test.
int fescape(FILE* f) {
  int c = getc(f);
  switch (c) {
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'b':
      return 8;
    default:
      break;
  }
  if (c >= '0' && c <= '7') {
    int v = c - '0';
    // Takes at most three octal digits in all: 101 gives 1, 8, then 65. A character that is no
    // octal digit goes back to the stream.
    for (int k = 0; k < 2; k++) {
      c = getc(f);
      if (c < '0' || c > '7') {
        if (c != EOF) ungetc(c, f);
        break;
      }
      v = v * 8 + (c - '0');
    }
    return v;
  }
  return c;
}

char* ftoken(FILE* f, int flags) {
  return readtoken(tokenbuf, nullptr, f, flags);
}

char* fdelimtok(const char* delims, FILE* f, int flags) {
  return readtoken(delimbuf, delims, f, flags);
}

int fputnf(FILE* f, int n, const float* v, int binary) {
  for (int i = 0; i < n; i++) {
    if (binary) {
      unsigned u;
      memcpy(&u, &v[i], 4);
      // Shifting picks the bytes by value, so the output is big-endian on any host and fgetnf
      // reads it back with mode 1.
      unsigned char b[4] = {(unsigned char)(u >> 24), (unsigned char)(u >> 16),
                            (unsigned char)(u >> 8), (unsigned char)u};
      fwrite(b, 1, 4, f);
    } else {
      fprintf(f, i == 0 ? "%g" : " %g", v[i]);
    }
  }
  return n;
}

// Text only, one row per line and a blank line after each matrix. The result is the number of
// matrices written before a stream error.
int fputtransform(FILE* f, int n, const float* v, int binary) {
  if (binary) {
    fprintf(stderr, "fputtransform: need code to handle binary writes for this architecture.\n");
    return 0;
  }
  for (int i = 0; i < n; i++) {
    const float* m = v + 16 * i;
    for (int r = 0; r < 4; r++)
      fprintf(f, "  %12.8g  %12.8g  %12.8g  %12.8g\n", m[4 * r], m[4 * r + 1], m[4 * r + 2],
              m[4 * r + 3]);
    fprintf(f, "\n");
    if (ferror(f)) return i;
  }
  return n;
}

// Looks into glibc's FILE for bytes already buffered; 0 does not mean end of input, only that the
// next getc has to read.
int fhasdata(FILE* f) {
  return f->_IO_read_ptr < f->_IO_read_end;
}

void swap32(int n, unsigned* words) {
  for (int i = 0; i < n; i++)
    words[i] = ((words[i] & 0xFFu) << 24) | ((words[i] & 0xFF00u) << 8) |
               ((words[i] >> 8) & 0xFF00u) | (words[i] >> 24);
}

// Takes 10^(|k| mod 8) from the table and multiplies in powers of 1e8 by repeated squaring: for
// 13, 1e5 * 1e8. Too large a k gives infinity, and its negative gives 0.
float fpow10(int k) {
  // Widened before negating, since the smallest int has no positive counterpart.
  long long a = k < 0 ? -(long long)k : k;
  float v = kPow10[a % 8];
  float base = 1e8f;
  for (long long e = a / 8; e > 0 && v != 0; e >>= 1) {
    if (e & 1) v *= base;
    base *= base;
  }
  return k < 0 ? 1 / v : v;
}

int async_getc(FILE* f) {
  return getc(f);
}

// Plain stdio streams never yield the -2 "no data yet" value, so this is fnextc.
int async_fnextc(FILE* f, int flags) {
  return fnextc(f, flags);
}

int dazure_add_async(stuff*, const char* cmd) {
  msg("Sorry, all %d async-command slots full: can't run %s", 8, cmd != nullptr ? cmd : "");
  return -1;
}

int dazure_check_async(stuff*) {
  return 0;
}
