// Character source over a socket. Each character is one exact-length read; the
// optional limits keep a silent or endless peer from holding the reader.
#include "arSocketTextStream.h"

#include "arSocket.h"

void arSocketTextStream::setLimits(int maxChars, double usecTimeout) {
  _maxChars = maxChars > 0 ? maxChars : 0;
  _charsRead = 0;
  _usecTimeout = usecTimeout;
  _start = ar_time();
}

int arSocketTextStream::ar_getc() {
  if (_fUnget) {
    _fUnget = false;
    return _lastChar;
  }
  _lastChar = -1;
  if (!_source || (_maxChars > 0 && _charsRead >= _maxChars)) {
    return -1;
  }
  double timeout = 0;
  if (_usecTimeout > 0) {
    timeout = _usecTimeout - ar_difftime(ar_time(), _start);
    if (timeout <= 0) {
      return -1;
    }
  }
  unsigned char c;
  if (_source->ar_safeRead(reinterpret_cast<char*>(&c), 1, timeout)) {
    ++_charsRead;
    _lastChar = c;
  }
  return _lastChar;
}

void arSocketTextStream::ar_ungetc(int c) {
  _fUnget = true;
  _lastChar = c;
}
