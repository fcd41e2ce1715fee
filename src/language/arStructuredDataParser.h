// Turns incoming bytes and tagged text into records of one dictionary and
// hands them between threads: per-ID record pools, one blocking FIFO queue per
// template ID, and tag-matched replies waited for with a time-out.
#ifndef AR_STRUCTURED_DATA_PARSER_H
#define AR_STRUCTURED_DATA_PARSER_H

#include <cstdio>
#include <list>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arBuffer.h"
#include "arStreamConfig.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "arTextStream.h"
#include "arThread.h"

// FIFO of records on a ring that only grows, so that a steady stream of
// push/pop pairs allocates nothing.
class arRecordFifo {
 public:
  bool empty() const { return _count == 0; }
  size_t size() const { return _count; }
  arStructuredData* front() const { return _slots[_head]; }
  arStructuredData* at(size_t k) const { return _slots[(_head + k) % _slots.size()]; }
  void push_back(arStructuredData* r) {
    if (_count == _slots.size()) _grow();
    _slots[(_head + _count) % _slots.size()] = r;
    ++_count;
  }
  arStructuredData* pop_front() {
    arStructuredData* r = _slots[_head];
    _head = (_head + 1) % _slots.size();
    --_count;
    return r;
  }
  void clear() {
    _head = 0;
    _count = 0;
  }

 private:
  void _grow() {
    std::vector<arStructuredData*> s(_slots.empty() ? 8 : 2 * _slots.size(), nullptr);
    for (size_t k = 0; k < _count; ++k) s[k] = at(k);
    _slots.swap(s);
    _head = 0;
  }
  std::vector<arStructuredData*> _slots;
  size_t _head = 0;
  size_t _count = 0;
};

class arMessageQueueByID : public arLockable {
 public:
  explicit arMessageQueueByID(const std::string& templateName)
      : arLockable(("arMessageQueueByID " + templateName).c_str()) {}
  // Makes the next or current wait return NULL; consumed by one caller.
  bool exitFlag = false;
  arRecordFifo messages;
  // Threads inside getNextInternal's wait, so clearQueues can wake them all.
  int waiters = 0;
};

class arStructuredDataSynchronizer : public arLockable {
 public:
  arStructuredDataSynchronizer() : arLockable("arStructuredDataSynchronizer") {}
  void reset() {
    exitFlag = false;
    tag = -1;
    refCount = 0;
  }
  bool exitFlag = false;
  int tag = -1;      // the tag whose reply arrived; -1 while none
  int refCount = 0;  // tags it is registered under
};

class arStructuredDataParser {
 public:
  // The dictionary is not owned and must outlive the parser. Queues are made
  // for the templates it holds now.
  explicit arStructuredDataParser(arTemplateDictionary* dictionary);
  ~arStructuredDataParser();
  arStructuredDataParser(const arStructuredDataParser&) = delete;
  arStructuredDataParser& operator=(const arStructuredDataParser&) = delete;

  // Pools: a spare record of that ID (the oldest) or a new one; NULL for an ID
  // the dictionary lacks. Records handed out belong to the caller until recycled.
  arStructuredData* getStorage(int ID);
  void recycle(arStructuredData* record);
  arBuffer<char>* getTranslationBuffer();
  void recycleTranslationBuffer(arBuffer<char>* buffer);

  // Binary decoders; `size` receives the record's size word. The forms with
  // `length` never read beyond that many bytes; the others trust the size word.
  arStructuredData* parse(char* buffer, int& size);
  arStructuredData* parse(char* buffer, int& size, int length);
  arStructuredData* parse(char* buffer, int& size, const arStreamConfig& config);
  arStructuredData* parse(char* buffer, int& size, int length, const arStreamConfig& config);
  // Next packed record of a file (local byte order); NULL at the end or on error.
  arStructuredData* parseBinary(FILE* file);

  // Tagged-text reader.
  arStructuredData* parse(arTextStream* stream);
  arStructuredData* parse(arTextStream* stream, const std::string& name);
  // For text a peer sends, whose errors its reader logs within bounds of its own: the text
  // reader's error lines go into *into (the last one kept) instead of the standard error.
  // Null (the default) writes them there again.
  void holdTextErrors(std::string* into) { _heldTextError = into; }

  // Decode and append to the record ID's internal queue, waking a waiter.
  bool parseIntoInternal(char* buffer, int& size);
  bool parseIntoInternal(char* buffer, int& size, int length);
  bool parseIntoInternal(arTextStream* stream);
  // Blocks until a record of that ID is queued; NULL for an unknown ID, a
  // deactivated parser or a consumed exit flag.
  arStructuredData* getNextInternal(int ID);

  bool pushIntoInternalTagged(arStructuredData* record, int tag);
  // Waits for a record under one of the tags; returns that tag, or -1. A
  // negative dataID accepts any record ID; a negative timeout (ms) waits forever.
  int getNextTaggedMessage(arStructuredData*& record, std::list<int> tags, int dataID = -1,
                           int timeout = -1);

  // Wakes every waiter (they return NULL / -1, and at once until
  // activateQueues) and gives every queued record back to its pool.
  void clearQueues();
  void activateQueues();

 private:
  std::map<int, arRecordFifo> recycling;
  std::map<int, arMessageQueueByID*> _messageQueue;
  std::map<int, std::list<arStructuredData*> > _taggedMessages;
  std::map<int, arStructuredDataSynchronizer*> _messageSync;
  std::list<arStructuredDataSynchronizer*> _recycledSync;
  // Tagged waiters none of whose tags could be registered.
  std::list<arStructuredDataSynchronizer*> _unregisteredSync;
  arTemplateDictionary* _dictionary;
  std::vector<arBuffer<char>*> _translationBuffers;  // most recently returned last
  arLock _globalLock;
  arLock _recycleLock;
  arLock _translationBufferListLock;
  arLock _activationLock;
  bool _activated;
  std::string* _heldTextError = nullptr;

  void _textError(const std::string& line);
  bool _isActive();
  bool _appendToQueue(arStructuredData* record);
  bool _takeTagged(int tag, int dataID, const char* mismatchText, arStructuredData*& record);
};

// Grows values to twice its capacity when count has reached it.
template <class T>
void ar_growXMLBuffer(T*& values, int count, int& capacity) {
  if (count < capacity) return;
  T* fresh = new T[2 * capacity];
  for (int k = 0; k < count; ++k) fresh[k] = values[k];
  delete[] values;
  values = fresh;
  capacity *= 2;
}

// Converts the buffer's text into a new array (caller frees with delete[]) and
// returns the number of values; stops at the end of the text or at the first
// token that does not convert.
template <class T>
int ar_parseXMLData(arBuffer<char>* text, T*& values, bool skipWhiteSpace) {
  int capacity = 128;
  values = new T[capacity];
  int count = 0;
  if (!text || !text->data) return 0;
  std::istringstream in(std::string(text->data, text->pushPosition > 0 ? text->pushPosition : 0));
  in.imbue(std::locale::classic());
  if (!skipWhiteSpace) in >> std::noskipws;
  while (in >> values[count]) {
    ++count;
    ar_growXMLBuffer(values, count, capacity);
  }
  return count;
}

#endif
