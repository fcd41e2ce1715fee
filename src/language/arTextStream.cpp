// File and string character sources and the tag scanner that every tagged-text
// reader (records, configuration files, node database files) is built on.

#include "arTextStream.h"

#include "arFileUtilities.h"

arFileTextStream::arFileTextStream() : _source(nullptr), _fOwned(false) {
  _reset();
}

arFileTextStream::~arFileTextStream() {
  if (_source && _fOwned) fclose(_source);
}

// Only forgets the file; whoever calls this must first close one the stream owns, or its handle is
// lost. Position 256 marks the block as used up, so the next ar_getc() reads from the new source.
void arFileTextStream::_reset() {
  _source = nullptr;
  _fOwned = false;
  _fUnget = false;
  _ungetChar = -1;
  _bufferPosition = 256;
  _bufferCount = 0;
}

bool arFileTextStream::ar_open(const std::string& name) {
  return ar_open(name, "", "");
}

bool arFileTextStream::ar_open(const std::string& name, const std::string& path) {
  return ar_open(name, "", path);
}

bool arFileTextStream::ar_open(const std::string& name, const std::string& subdirectory,
                               const std::string& path) {
  const std::string found = ar_fileFind(name, subdirectory, path);
  // A failed search returns before anything is touched, so the current source stays readable; a
  // failed fopen further down leaves the stream without one.
  if (found == "NULL") return false;
  // A file this stream opened itself has no other owner: close it rather than
  // lose it. A file handed in through setSource stays the caller's.
  if (_source && _fOwned) fclose(_source);
  _reset();
  _source = fopen(found.c_str(), "r");
  _fOwned = _source != nullptr;
  return _source != nullptr;
}

void arFileTextStream::setSource(FILE* file) {
  if (_source && _fOwned) fclose(_source);
  _reset();
  _source = file;
}

// Closes a caller's file too, so the caller must not close it again. Without a source it succeeds.
bool arFileTextStream::ar_close() {
  bool ok = true;
  if (_source) ok = fclose(_source) == 0;
  _reset();
  return ok;
}

int arFileTextStream::ar_getc() {
  if (_fUnget) {
    _fUnget = false;
    return _ungetChar;
  }
  // Refills only after a full block. A short block of 100 bytes leaves the position at 100, so
  // every later call returns -1 without reading again; a missing source acts as an empty block.
  if (_bufferPosition == 256) {
    _bufferPosition = 0;
    _bufferCount = _source ? static_cast<int>(fread(_buffer, 1, sizeof(_buffer), _source)) : 0;
  }
  if (_bufferPosition >= _bufferCount) return -1;
  return _buffer[_bufferPosition++];
}

// There is a single slot: a second push-back before the next read replaces the first.
void arFileTextStream::ar_ungetc(int c) {
  _fUnget = true;
  _ungetChar = c;
}

void arStringTextStream::setString(const std::string& text) {
  _text = text;
  _position = 0;
  _fCanStepBack = false;
}

int arStringTextStream::ar_getc() {
  if (_position >= _text.length()) {
    _fCanStepBack = false;
    return -1;
  }
  _fCanStepBack = true;
  // The cast keeps bytes above 127 from turning negative and passing for the end of the input.
  return static_cast<unsigned char>(_text[_position++]);
}

void arStringTextStream::ar_ungetc(int) {
  // Each call steps back one more character, down to the start; once the end of the text was
  // read the stream stays at its end.
  if (_fCanStepBack && _position > 0) --_position;
}

namespace {

bool isWhite(int c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Zero after the filled part, not counted in the fill.
void terminate(arBuffer<char>* b) {
  b->grow(b->pushPosition + 1);
  b->data[b->pushPosition] = '\0';
}

}  // namespace

bool ar_ignoreWhitespace(arTextStream* s, arBuffer<char>* b) {
  for (;;) {
    const int c = s->ar_getc();
    if (c < 0) return false;
    if (!isWhite(c)) {
      s->ar_ungetc(c);
      return true;
    }
    if (b) b->push(static_cast<char>(c));
  }
}

std::string ar_getTagText(arTextStream* s, arBuffer<char>* b, bool concatenate) {
  if (!b) {
    arBuffer<char> scratch(256);
    return ar_getTagText(s, &scratch, concatenate);
  }
  if (!ar_ignoreWhitespace(s, concatenate ? b : nullptr)) return "NULL";
  int c = s->ar_getc();
  if (c != '<') return "NULL";
  if (concatenate) {
    b->push('<');
  } else {
    b->pushPosition = 0;
  }
  // Taken after the '<' is stored, so the result has no brackets though b keeps them: with "ab" in
  // b and "<x>" next, start is 3 and end 4, giving "x" while b holds "ab<x>".
  const int start = b->pushPosition;
  while ((c = s->ar_getc()) != '>') {
    if (c < 0) return "NULL";
    b->push(static_cast<char>(c));
  }
  const int end = b->pushPosition;
  if (concatenate) b->push('>');
  terminate(b);
  return std::string(b->data + start, end - start);
}

std::string ar_getTagText(arTextStream* s) {
  arBuffer<char> buffer(256);
  return ar_getTagText(s, &buffer, false);
}

bool ar_getTextBeforeTag(arTextStream* s, arBuffer<char>* b, bool concatenate) {
  if (!b) return false;
  if (!concatenate) b->pushPosition = 0;
  for (;;) {
    const int c = s->ar_getc();
    if (c < 0) return false;
    if (c == '<') {
      // Left for ar_getTagText, which expects to read the '<' itself.
      s->ar_ungetc(c);
      terminate(b);
      return true;
    }
    b->push(static_cast<char>(c));
  }
}

bool ar_getTextUntilEndTag(arTextStream* s, const std::string& tagName, arBuffer<char>* b) {
  if (!b) return false;
  b->pushPosition = 0;
  const std::string endTag = "/" + tagName;
  for (;;) {
    if (!ar_getTextBeforeTag(s, b, true)) return false;
    // An index rather than a pointer, since appending the tag may move the data.
    const int tagStart = b->pushPosition;
    const std::string tag = ar_getTagText(s, b, true);
    if (tag == "NULL") return false;
    if (tag == endTag) {
      // Cuts the end tag off the C string only. For "x</t>" the zero goes to index 1 and data
      // reads "x", but pushPosition stays 5, so callers must not take it as the text's length.
      b->data[tagStart] = '\0';
      return true;
    }
  }
}

bool ar_isEndTag(const std::string& tagText) {
  // The empty check comes first, so an empty tag counts as a start tag.
  return !tagText.empty() && tagText[0] == '/';
}

std::string ar_getTagType(const std::string& tagText) {
  return ar_isEndTag(tagText) ? tagText.substr(1) : tagText;
}
