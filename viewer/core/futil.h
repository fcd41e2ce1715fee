// Word splitting for command and data-file lines, and readers/writers that pull
// numbers and tokens straight from stdio streams in text or binary form.
#ifndef TOVKA_FUTIL_H
#define TOVKA_FUTIL_H

#include <stdio.h>

#include <string>

struct stuff;

// Splits line into at most maxargs-1 words copied into tbuf (which needs
// strlen(line) + 2 bytes); argv needs maxargs entries and is null-terminated.
// *commentp gets the "#" comment or null. Returns the word count.
int tokenize(char* line, char* tbuf, int maxargs, char** argv, char** commentp);
// tokenize for a line of plain words, the bulk of a data file: the len bytes of line (no NUL
// among them) are copied to out (len + 1 bytes) with every blank made a NUL, so the words
// stay where they were in the line; argv needs maxargs entries and is null-terminated.
// Returns the word count, the same words tokenize finds, or -1 when tokenize must split the
// line instead: a quote, escape, comment, "$" or "~" in it, or more than maxargs-1 words.
int tokenize_plain(const char* line, size_t len, char* out, int maxargs, char** argv);
// Words first .. argc-1 joined by blanks, in a buffer owned here, valid until the next call.
char* rejoinargs(int first, int argc, char** argv);
// Expands a leading "~" and "$NAME" references of s in place; s has room for size bytes.
// An expansion that would not fit leaves s unchanged and returns null.
char* envexpand(char* s, size_t size);
// The same expansion into a string of any length.
std::string tovka_envexpand(const char* s);

// text with its control bytes (and DEL) shown as \t, \r or \xNN, so a reply that quotes a file
// or a command can't drive the terminal it is printed on. keeplayout leaves newlines and tabs,
// which replies of our own use for layout.
std::string tovka_escape_controls(const char* text, bool keeplayout = false);

// Whether the first bytes of a file look like text: no NUL and no run of four bytes that are
// neither text nor layout (control bytes other than \t \n \v \f \r, DEL, and bytes >= 0x80
// outside a well-formed UTF-8 sequence). Data files and side files are text.
enum { TOVKA_TEXT_PROBE = 4096 };
bool tovka_looks_text(const unsigned char* p, size_t n);

// Stream readers. mode 0 text, 1 binary big-endian, 2 binary native; others give -1.
int fnextc(FILE* f, int flags);
int fgetni(FILE* f, int n, int* buf, int mode);
int fgetns(FILE* f, int n, short* buf, int mode);
int fgetnf(FILE* f, int n, float* buf, int mode);
int fgettransform(FILE* f, int n, float* buf, int mode);
int fexpectstr(FILE* f, const char* s);
int fexpecttoken(FILE* f, const char* s);
int fescape(FILE* f);
// One token in a buffer owned here, valid until the next call; null at end of input.
char* ftoken(FILE* f, int flags);
char* fdelimtok(const char* delims, FILE* f, int flags);
int fputnf(FILE* f, int n, const float* v, int binary);
int fputtransform(FILE* f, int n, const float* v, int binary);
int fhasdata(FILE* f);
void swap32(int n, unsigned* words);
float fpow10(int k);
int async_getc(FILE* f);
int async_fnextc(FILE* f, int flags);

// Asynchronous commands are not available: these refuse and report nothing pending.
int dazure_add_async(stuff* st, const char* cmd);
int dazure_check_async(stuff* st);

#endif
