// Double-buffered record batches: the front batch stays intact while records
// are packed into the back one.

#include "arQueuedData.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Records are packed back to back into the back batch from byte 8, the space before them being
// kept for the header. swapBuffers() fills in that header and exchanges the two batches. The front
// batch then stays readable until the next swap, after which new records overwrite it.
arQueuedData::arQueuedData()
    : _bufferTemplate(new arDataTemplate("buffer", 0)),
      BUFFER(_bufferTemplate->add("buffer", AR_CHAR)),
      _maxBufferSize(1000000),
      _minSendSize(200),
      _bufferLocation(8),
      _frontBufferSize(0),
      _numberBufferRecords(0) {
  _buffer1 = new arStructuredData(_bufferTemplate);
  _buffer2 = new arStructuredData(_bufferTemplate);
  for (arStructuredData* b : {_buffer1, _buffer2}) {
    b->setStorageDimension(BUFFER, _maxBufferSize);
    b->setDataDimension(BUFFER, _minSendSize);
  }
  _frontBuffer = _buffer1;
  _backBuffer = _buffer2;
}

arQueuedData::~arQueuedData() {
  // The front and back pointers only alias these two buffers, so they are not deleted themselves.
  delete _buffer1;
  delete _buffer2;
  delete _bufferTemplate;
}

bool arQueuedData::forceQueueData(arStructuredData* record) {
  if (!record) {
    fputs("arQueuedData error: NULL record.\n", stderr);
    return false;
  }
  const int size = record->size();
  const int64_t needed = static_cast<int64_t>(_bufferLocation) + (size > 0 ? size : 0);
  if (size <= 0 || needed > INT_MAX) {
    fputs("arQueuedData error: record too large to queue.\n", stderr);
    return false;
  }
  const int storage = _backBuffer->getStorageDimension(BUFFER);
  if (storage < needed) {
    // Doubling keeps regrowth rare; a bigger record gets its exact need. With storage 1000000,
    // needed 1200000 gives 2000000, but needed 2400008 gives 2400008.
    int64_t grown = 2 * static_cast<int64_t>(storage);
    if (grown < needed) grown = needed;
    if (grown > INT_MAX) grown = needed;
    if (!_backBuffer->setDataDimension(BUFFER, static_cast<int>(grown))) return false;
  }
  char* base = static_cast<char*>(_backBuffer->getDataPtr(BUFFER, AR_CHAR));
  if (!base || !record->pack(base + _bufferLocation)) return false;
  // Advances only after a successful pack, so the next record overwrites a failed one's bytes.
  _bufferLocation += size;
  ++_numberBufferRecords;
  return true;
}

void arQueuedData::swapBuffers() {
  // A 60-byte batch with minimum 200 gets dimension 200, while its header still says 60.
  _backBuffer->setDataDimension(BUFFER,
                                _bufferLocation > _minSendSize ? _bufferLocation : _minSendSize);
  arStructuredData* closed = _backBuffer;
  _backBuffer = _frontBuffer;
  _frontBuffer = closed;
  _frontBufferSize = _bufferLocation;
  char* base = static_cast<char*>(_frontBuffer->getDataPtr(BUFFER, AR_CHAR));
  memcpy(base, &_frontBufferSize, 4);
  memcpy(base + 4, &_numberBufferRecords, 4);
  _bufferLocation = 8;
  _numberBufferRecords = 0;
}

char* arQueuedData::getFrontBufferRaw() {
  return static_cast<char*>(_frontBuffer->getDataPtr(BUFFER, AR_CHAR));
}
