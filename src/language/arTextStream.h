// Character sources for tagged text (files, strings; sockets derive elsewhere),
// read one character at a time with one character of push-back, and the scanner
// that cuts them into tags and the text between tags.
#pragma once

#include <cstdio>
#include <string>

#include "arBuffer.h"

class arTextStream {
 public:
  virtual ~arTextStream() {}
  // The next character as 0..255, or -1 at the end of the input or on failure.
  virtual int ar_getc() { return -1; }
  // The next ar_getc() returns c again.
  virtual void ar_ungetc(int) {}
};

// Reads a file in blocks of 256 bytes. The first short block ends the input.
class arFileTextStream : public arTextStream {
 public:
  arFileTextStream();
  ~arFileTextStream() override;
  arFileTextStream(const arFileTextStream&) = delete;
  arFileTextStream& operator=(const arFileTextStream&) = delete;

  // Find the file on the search path (arFileUtilities.h) and open it for reading.
  bool ar_open(const std::string& name);
  bool ar_open(const std::string& name, const std::string& path);
  bool ar_open(const std::string& name, const std::string& subdirectory, const std::string& path);
  // Read from a file the caller opened and keeps owning (ar_close still closes it).
  void setSource(FILE* file);
  bool ar_close();

  int ar_getc() override;
  void ar_ungetc(int c) override;

 private:
  void _reset();

  FILE* _source;
  bool _fOwned;  // _source came from ar_open, so this stream closes it
  bool _fUnget;
  int _ungetChar;
  unsigned char _buffer[256];
  int _bufferPosition;
  int _bufferCount;
};

class arStringTextStream : public arTextStream {
 public:
  arStringTextStream() {}
  explicit arStringTextStream(const std::string& text) : _text(text) {}
  void setString(const std::string& text);

  int ar_getc() override;
  // Steps back over the character last read; the argument is not used.
  void ar_ungetc(int c) override;

 private:
  std::string _text;
  size_t _position = 0;
  bool _fCanStepBack = false;
};

// Scanner. White space is space, line feed, carriage return and tab. A tag is
// "<", any characters but ">", then ">"; its text is taken literally.
bool ar_ignoreWhitespace(arTextStream* s, arBuffer<char>* b);
// The text of the next tag, or "NULL". Without concatenate b holds just the tag
// text; with it b accumulates skipped white space and whole tags.
std::string ar_getTagText(arTextStream* s, arBuffer<char>* b, bool concatenate);
std::string ar_getTagText(arTextStream* s);
// Collects the text before the next "<" (which is left in the stream).
bool ar_getTextBeforeTag(arTextStream* s, arBuffer<char>* b, bool concatenate);
// Collects the raw text, nested tags included, up to the first end tag of tagName.
bool ar_getTextUntilEndTag(arTextStream* s, const std::string& tagName, arBuffer<char>* b);
bool ar_isEndTag(const std::string& tagText);
std::string ar_getTagType(const std::string& tagText);
