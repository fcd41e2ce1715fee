// Reads a connected socket one character at a time, so the tagged-text scanner
// can parse a connection's handshake straight off the wire.
#pragma once

#include "arTextStream.h"
#include "arTime.h"

class arSocket;

class arSocketTextStream : public arTextStream {
 public:
  arSocketTextStream() {}
  void setSource(arSocket* source) { _source = source; }

  // Bounds what a peer can make this stream do: at most maxChars characters
  // (0: no limit) and at most usecTimeout microseconds from this call for all
  // of them together (0 or less: no limit). Past either, ar_getc() gives -1.
  void setLimits(int maxChars, double usecTimeout);

  int ar_getc() override;
  // Characters taken from the socket so far.
  int charsRead() const { return _charsRead; }
  void ar_ungetc(int c) override;

 private:
  arSocket* _source = nullptr;
  int _lastChar = -1;
  bool _fUnget = false;
  int _maxChars = 0;
  int _charsRead = 0;
  double _usecTimeout = 0;
  ar_timeval _start;
};
