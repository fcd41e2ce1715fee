// Collects packed records into one contiguous batch while the previous batch
// is being sent. Batch layout: int32 total size (header included), int32
// record count, then the records back to back, in this machine's byte order.
#ifndef AR_QUEUED_DATA_H
#define AR_QUEUED_DATA_H

#include "arDataTemplate.h"
#include "arStructuredData.h"

class arQueuedData {
 public:
  arQueuedData();
  ~arQueuedData();
  arQueuedData(const arQueuedData&) = delete;
  arQueuedData& operator=(const arQueuedData&) = delete;

  // Appends the packed record to the back batch. A record that cannot be
  // packed (or a NULL one) leaves the batch unchanged and gives false.
  bool forceQueueData(arStructuredData* record);
  // Closes the back batch, writes its header and makes it the front batch.
  void swapBuffers();
  char* getFrontBufferRaw();
  int getFrontBufferSize() const { return _frontBufferSize; }
  int getBackBufferSize() const { return _bufferLocation; }
  void setMinimumSendSize(int n) { _minSendSize = n; }

 private:
  arDataTemplate* _bufferTemplate;
  int BUFFER;
  int _maxBufferSize;
  int _minSendSize;
  arStructuredData* _frontBuffer;
  arStructuredData* _backBuffer;
  arStructuredData* _buffer1;
  arStructuredData* _buffer2;
  int _bufferLocation;
  int _frontBufferSize;
  int _numberBufferRecords;
};

#endif
