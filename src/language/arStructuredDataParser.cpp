// Record parser: pools, binary and file decoders, the tagged-text reader, the
// per-ID queues and the tagged replies.
// [SECTION] pools  [SECTION] binary  [SECTION] text  [SECTION] queues
// [SECTION] tagged replies  [SECTION] clearing

#include "arStructuredDataParser.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "arLogStream.h"
#include "arStringUtilities.h"

namespace {

// Largest record read from a stream whose size cannot be learnt (a pipe).
const int64_t kMaxUnsizedRecord = int64_t(1) << 28;

// Goes to the standard error only when arRecordErrorHold does not take the line for itself.
void warn(const std::string& s) {
  if (!arRecordErrorHold::take(s)) fputs(s.c_str(), stderr);
}

// Copies instead of casting, so p need not be aligned. Four bytes must be readable at p, and they
// are taken in local byte order.
int readWord(const char* p) {
  int v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

// The queue map is filled here and never gains or loses an entry afterwards. That is why
// _appendToQueue and getNextInternal may search it without a lock. A parser without a dictionary
// gets no queues.
arStructuredDataParser::arStructuredDataParser(arTemplateDictionary* dictionary)
    : _dictionary(dictionary),
      _globalLock("DataParserGlobal"),
      _recycleLock("DataParserRecycle"),
      _translationBufferListLock("DataParserTranslate"),
      _activationLock("DataParserActive"),
      _activated(true) {
  if (!_dictionary) return;
  for (auto& t : *_dictionary) {
    const int id = t.second->getID();
    // Two names can carry the same ID. The second one shares the existing queue, as a second
    // allocation would lose the pointer to the first.
    if (!_messageQueue.count(id)) _messageQueue[id] = new arMessageQueueByID(t.first);
  }
}

// Takes no lock, so no other thread may still be using the parser or waiting in it. Records and
// buffers that callers have not given back are not freed here.
arStructuredDataParser::~arStructuredDataParser() {
  for (auto& pool : recycling) {
    while (!pool.second.empty()) delete pool.second.pop_front();
  }
  for (auto& q : _messageQueue) {
    while (!q.second->messages.empty()) delete q.second->messages.pop_front();
    delete q.second;
  }
  for (auto& tagged : _taggedMessages) {
    for (arStructuredData* r : tagged.second) delete r;
  }
  // One synchronizer can stand in _messageSync under several tags: a waiter for tags 3 and 5 has
  // two entries with the same pointer. Collecting them in a set makes sure each is deleted once.
  std::set<arStructuredDataSynchronizer*> syncs(_recycledSync.begin(), _recycledSync.end());
  syncs.insert(_unregisteredSync.begin(), _unregisteredSync.end());
  for (auto& s : _messageSync) syncs.insert(s.second);
  for (arStructuredDataSynchronizer* s : syncs) delete s;
  for (arBuffer<char>* b : _translationBuffers) delete b;
}

// [SECTION] pools

arStructuredData* arStructuredDataParser::getStorage(int ID) {
  // An unknown ID leaves here, before recycling[ID] could create a pool for it.
  arDataTemplate* t = _dictionary ? _dictionary->find(ID) : nullptr;
  if (!t) return nullptr;
  arStructuredData* r = nullptr;
  {
    arGuard g(_recycleLock, "arStructuredDataParser::getStorage");
    arRecordFifo& pool = recycling[ID];
    if (!pool.empty()) r = pool.pop_front();
  }
  // A pooled record comes back as it was recycled, since nothing on this path resets it. Decoders
  // must overwrite or empty each field they hand on.
  return r ? r : new arStructuredData(t);
}

// The pool owns the record from here on and may give it to another thread at once, so the caller
// must not touch it again or recycle it twice.
void arStructuredDataParser::recycle(arStructuredData* record) {
  if (!record) {
    warn("arStructuredDataParser warning: ignoring recycle of a NULL record.\n");
    return;
  }
  arGuard g(_recycleLock, "arStructuredDataParser::recycle");
  recycling[record->getID()].push_back(record);
}

// The caller holds the buffer alone until it passes it to recycleTranslationBuffer. A reused
// buffer keeps the capacity it has grown to, and its old bytes.
arBuffer<char>* arStructuredDataParser::getTranslationBuffer() {
  arGuard g(_translationBufferListLock, "arStructuredDataParser::getTranslationBuffer");
  if (_translationBuffers.empty()) return new arBuffer<char>(1024);
  arBuffer<char>* b = _translationBuffers.back();
  _translationBuffers.pop_back();
  return b;
}

void arStructuredDataParser::recycleTranslationBuffer(arBuffer<char>* buffer) {
  if (!buffer) return;
  arGuard g(_translationBufferListLock, "arStructuredDataParser::recycleTranslationBuffer");
  _translationBuffers.push_back(buffer);
}

// [SECTION] binary

arStructuredData* arStructuredDataParser::parse(char* buffer, int& size) {
  if (!buffer) {
    size = 0;
    return parse(buffer, size, 0);
  }
  // The record's own size word serves as the length, so the caller must have that many bytes in
  // memory, and at least the four read here.
  return parse(buffer, size, readWord(buffer));
}

arStructuredData* arStructuredDataParser::parse(char* buffer, int& size, int length) {
  // Set before the record is looked at, so the caller gets the size word even when decoding fails.
  // With a length of 8, size is filled in but the result is NULL, because a header takes 12 bytes.
  size = (buffer && length >= 4) ? readWord(buffer) : 0;
  arStructuredData* r = (buffer && length >= 12) ? getStorage(readWord(buffer + 4)) : nullptr;
  if (!r) {
    const char* failed = "arStructuredDataParser failed to parse binary data.\n";
    if (!arRecordErrorHold::take(failed)) ar_log_error() << failed;
    return nullptr;
  }
  // The record came from the pool and goes back to it when the bytes do not fit its template.
  if (!r->unpack(buffer, length)) {
    recycle(r);
    return nullptr;
  }
  return r;
}

arStructuredData* arStructuredDataParser::parse(char* buffer, int& size,
                                                const arStreamConfig& config) {
  // A zero endian value means no translation: the bytes are decoded as local ones.
  if (!config.endian) return parse(buffer, size);
  if (!buffer) return parse(buffer, size, 0, config);
  return parse(buffer, size, ar_translateInt(buffer, config), config);
}

arStructuredData* arStructuredDataParser::parse(char* buffer, int& size, int length,
                                                const arStreamConfig& config) {
  if (!config.endian) return parse(buffer, size, length);
  size = (buffer && length >= 4) ? ar_translateInt(buffer, config) : 0;
  const char* failed = "arStructuredDataParser error: failed to translate data record.\n";
  // The size word comes from the sender, so it is checked against the bytes at hand before it
  // sizes a buffer. With a length of 100, a size of 120 is refused, while 64 passes and only 64
  // translated bytes are decoded.
  if (!buffer || length < 12 || size < 12 || size > length) {
    warn(failed);
    return nullptr;
  }
  // Translation works by template, so the ID has to be converted by hand before the rest of the
  // record can be.
  arDataTemplate* t =
      _dictionary ? _dictionary->find(ar_translateInt(buffer + 4, config)) : nullptr;
  if (!t) {
    warn(failed);
    return nullptr;
  }
  arBuffer<char>* work = getTranslationBuffer();
  work->grow(size);
  arStructuredData* r = nullptr;
  if (t->translate(work->data, buffer, length, config) < 0) {
    warn(failed);
  } else {
    // The inner parse reports a size too. It goes to a scratch variable, leaving the caller's size
    // as read from the source bytes.
    int scratch = 0;
    r = parse(work->data, scratch, size);
  }
  // Must come after the parse, which reads from the buffer: once returned, another thread may take
  // it and write over it.
  recycleTranslationBuffer(work);
  return r;
}

// Reads the four-byte size word, then the remaining size - 4 bytes right behind it, so that the
// buffer ends up holding the whole packed record for unpack.
arStructuredData* arStructuredDataParser::parseBinary(FILE* file) {
  if (!file) return nullptr;
  arBuffer<char>* work = getTranslationBuffer();
  // Gives the buffer back on each of the many ways out below.
  struct Return {
    arStructuredDataParser* p;
    arBuffer<char>* b;
    ~Return() { p->recycleTranslationBuffer(b); }
  } giveBack{this, work};

  const size_t got = fread(work->data, 1, 4, file);
  // No byte at all is the ordinary end of the file and stays silent. One to three bytes are a
  // cut-off record and are reported.
  if (got == 0) return nullptr;
  if (got < 4) {
    warn("arStructuredDataParser error: failed to read record: read only " + std::to_string(got) +
         " of 4 expected bytes.\n");
    return nullptr;
  }
  const int size = readWord(work->data);
  if (size < 12) {
    warn("arStructuredDataParser error: failed to read record: size " + std::to_string(size) +
         " is smaller than a record header.\n");
    return nullptr;
  }
  // What the file can still deliver bounds the record, so a lying size word
  // fails here instead of allocating what it claims.
  int64_t left = kMaxUnsizedRecord;
  struct stat st;
  const long here = ftell(file);
  // Only a regular file has a size to compare with. Anything else, such as a pipe, keeps the fixed
  // limit.
  const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && here >= 0;
  if (regular) left = static_cast<int64_t>(st.st_size) - here;
  // The position was taken after the size word, hence the 4. In a 100-byte file read from its
  // start, left is 96: a size of 100 passes, while 101 fails and is reported as 100 of 101 bytes.
  if (static_cast<int64_t>(size) - 4 > left) {
    if (regular) {
      // Moves to the end so that the next call finds the end of the file instead of taking bytes
      // from inside this record for a size word.
      fseek(file, 0, SEEK_END);
      warn("arStructuredDataParser error: failed to read record: read only " +
           std::to_string(left + 4) + " of " + std::to_string(size) + " expected bytes.\n");
    } else {
      warn("arStructuredDataParser error: failed to read record: size " + std::to_string(size) +
           " exceeds the limit of " + std::to_string(kMaxUnsizedRecord) + " bytes.\n");
    }
    return nullptr;
  }
  if (work->size() < size) {
    // Doubling saves repeated growth when records get slowly larger. A 1024-byte buffer becomes
    // 2048 for a record of 1500, but exactly 5000 for one of 5000. The 64-bit type keeps the
    // doubling from overflowing.
    const int64_t twice = 2 * static_cast<int64_t>(work->size());
    work->grow(twice > size && twice <= INT32_MAX ? static_cast<int>(twice) : size);
  }
  const size_t rest = fread(work->data + 4, 1, size - 4, file);
  // The check above does not settle this: a pipe can end early, whatever size was announced.
  if (rest < static_cast<size_t>(size - 4)) {
    warn("arStructuredDataParser error: failed to read record: read only " +
         std::to_string(rest + 4) + " of " + std::to_string(size) + " expected bytes.\n");
    return nullptr;
  }
  // An ID the dictionary lacks yields NULL here without a message.
  arStructuredData* r = getStorage(readWord(work->data + 4));
  if (r && !r->unpack(work->data, size)) {
    recycle(r);
    r = nullptr;
  }
  return r;
}

// [SECTION] text

arStructuredData* arStructuredDataParser::parse(arTextStream* stream) {
  // Reads the start tag, which names the template, and leaves the rest to the named overload. No
  // tag, or an end tag where a record should begin, returns NULL without a message.
  if (!stream) return nullptr;
  arBuffer<char>* work = getTranslationBuffer();
  const std::string tag = ar_getTagText(stream, work, false);
  recycleTranslationBuffer(work);
  if (tag == "NULL" || ar_isEndTag(tag)) return nullptr;
  return parse(stream, tag);
}

namespace {

// ar_parseXMLData allocates the array even when it finds no value, so it is freed in every case.
// For an ARint field, the text "1 2 x 4" gives n = 2, because conversion stops at the x.
template <class T>
void textIntoField(arStructuredData* r, int i, arDataType t, arBuffer<char>* text, bool skip) {
  T* values = nullptr;
  const int n = ar_parseXMLData<T>(text, values, skip);
  r->dataIn(i, values, t, n);
  delete[] values;
}

}  // namespace

// Expects the record's start tag to have been read already. Fields are looked up by tag, so they
// may come in any order and some may be missing. The caller owns the result.
arStructuredData* arStructuredDataParser::parse(arTextStream* stream, const std::string& name) {
  if (!stream) return nullptr;
  arBuffer<char>* work = getTranslationBuffer();
  arDataTemplate* t = _dictionary ? _dictionary->find(name) : nullptr;
  if (!t) {
    _textError("arStructuredDataParser error: dictionary has no type '" + ar_excerptForLog(name) +
               "'.\n");
    recycleTranslationBuffer(work);
    return nullptr;
  }
  arStructuredData* r = getStorage(t->getID());
  // The dictionary keeps separate indexes for names and IDs, so a template found by name can still
  // be missing under its ID. The record is then made directly from the template.
  if (!r) r = new arStructuredData(t);
  // A pooled record still has the dimensions of its last use. Without this, a field absent from
  // the text would show old data.
  for (int i = 0; i < r->numberDataItems(); ++i) {
    if (arDataTypeValid(r->getDataType(i)) && r->getDataType(i) != AR_GARBAGE) {
      r->setDataDimension(i, 0);
    }
  }

  bool ok = true;
  std::string endTag;
  bool sawEnd = false;
  const int attributes = t->getNumberAttributes();
  // Reads at most one element per attribute. For a template with two attributes, a text with one
  // field meets the end tag on the second pass. A text with both fields leaves the loop first, and
  // the end tag is read after it.
  for (int k = 0; ok && k < attributes; ++k) {
    const std::string tag = ar_getTagText(stream, work, false);
    if (ar_isEndTag(tag)) {
      endTag = tag;
      sawEnd = true;
      break;
    }
    if (tag == "NULL") {
      _textError("arStructuredDataParser error: expected start tag at start of field name.\n");
      ok = false;
      break;
    }
    const int field = t->getAttributeID(tag);
    const arDataType type = t->getAttributeType(tag);
    // Refuses a tag the template does not know, and one whose type cannot hold data.
    if (field < 0 || type == AR_GARBAGE || !arDataTypeValid(type)) {
      _textError("arStructuredDataParser error: type " + name + " has no field named " +
                 ar_excerptForLog(tag) + ".\n");
      ok = false;
      break;
    }
    if (!ar_getTextBeforeTag(stream, work, false)) {
      ok = false;
      break;
    }
    switch (type) {
      // Characters are read without skipping white space, since blanks and line breaks belong to
      // the text. For the numeric types they only separate values.
      case AR_CHAR:
        textIntoField<ARchar>(r, field, type, work, false);
        break;
      case AR_INT:
        textIntoField<ARint>(r, field, type, work, true);
        break;
      case AR_LONG:
        textIntoField<ARlong>(r, field, type, work, true);
        break;
      case AR_FLOAT:
        textIntoField<ARfloat>(r, field, type, work, true);
        break;
      case AR_DOUBLE:
        textIntoField<ARdouble>(r, field, type, work, true);
        break;
      case AR_INT64:
        textIntoField<ARint64>(r, field, type, work, true);
        break;
      default:
        break;
    }
    const std::string close = ar_getTagText(stream, work, false);
    if (!ar_isEndTag(close) || ar_getTagType(close) != tag) {
      _textError(
          "arStructuredDataParser error: data field not terminated with the correct closing tag. "
          "Field began with " +
          tag + " and closed with " +
          (close == "NULL" ? close : ar_excerptForLog(ar_getTagType(close))) + ".\n");
      ok = false;
    }
  }
  if (ok) {
    // The end tag was consumed in the loop if a field was missing. Reading again in that case
    // would swallow the tag that follows the record.
    if (!sawEnd) endTag = ar_getTagText(stream, work, false);
    if (!ar_isEndTag(endTag) || ar_getTagType(endTag) != name) {
      _textError("arStructuredDataParser error: expected closing tag for " + name + ", not " +
                 (endTag == "NULL" ? endTag : ar_excerptForLog(ar_getTagType(endTag))) + ".\n");
      ok = false;
    }
  }
  recycleTranslationBuffer(work);
  if (!ok) {
    // A record that failed halfway is deleted, not recycled.
    delete r;
    return nullptr;
  }
  return r;
}

void arStructuredDataParser::_textError(const std::string& line) {
  if (_heldTextError) {
    *_heldTextError = line;
  } else {
    warn(line);
  }
}

// [SECTION] queues

bool arStructuredDataParser::_isActive() {
  // This lock is held only around the flag, with no other lock taken inside it. It can therefore
  // be taken while the global lock or a queue's lock is held.
  arGuard g(_activationLock, "arStructuredDataParser::_isActive");
  return _activated;
}

// Takes over the record in either case: it ends up in the queue or, when its ID has no queue, in
// the pool. The activation flag is not tested, so records that arrive while the parser is
// deactivated wait there for activateQueues.
bool arStructuredDataParser::_appendToQueue(arStructuredData* record) {
  const auto i = _messageQueue.find(record->getID());
  if (i == _messageQueue.end()) {
    recycle(record);
    return false;
  }
  arMessageQueueByID* q = i->second;
  q->lock("arStructuredDataParser::parseIntoInternal");
  q->messages.push_back(record);
  q->signal();
  q->unlock();
  return true;
}

// False means either that decoding failed or that the record's ID has no queue. The caller has
// nothing to free in either case.
bool arStructuredDataParser::parseIntoInternal(char* buffer, int& size) {
  arStructuredData* r = parse(buffer, size);
  return r ? _appendToQueue(r) : false;
}

bool arStructuredDataParser::parseIntoInternal(char* buffer, int& size, int length) {
  arStructuredData* r = parse(buffer, size, length);
  return r ? _appendToQueue(r) : false;
}

bool arStructuredDataParser::parseIntoInternal(arTextStream* stream) {
  arStructuredData* r = parse(stream);
  return r ? _appendToQueue(r) : false;
}

arStructuredData* arStructuredDataParser::getNextInternal(int ID) {
  const auto i = _messageQueue.find(ID);
  if (i == _messageQueue.end()) {
    ar_log_error() << "arStructuredDataParser: getNextInternal got invalid ID.\n";
    return nullptr;
  }
  arMessageQueueByID* q = i->second;
  q->lock("arStructuredDataParser::getNextInternal");
  arStructuredData* r = nullptr;
  for (;;) {
    // The exit flag and the activation are tested before the messages, so a record still queued is
    // not handed out once the parser has been stopped. Resetting the flag lets later calls wait
    // normally.
    if (q->exitFlag) {
      q->exitFlag = false;
      break;
    }
    // Tested on every pass: one exit flag cannot wake several waiters, the
    // deactivation can.
    if (!_isActive()) break;
    if (!q->messages.empty()) {
      r = q->messages.pop_front();
      break;
    }
    // Changed only under the queue's lock, which clearQueues also holds when it tests the count.
    // After waking, the loop tests everything again, as another thread may have taken the record
    // first.
    ++q->waiters;
    q->wait(-1);
    --q->waiters;
  }
  q->unlock();
  return r;
}

// [SECTION] tagged replies

bool arStructuredDataParser::pushIntoInternalTagged(arStructuredData* record, int tag) {
  if (!record) return false;
  arGuard g(_globalLock, "arStructuredDataParser::pushIntoInternalTagged");
  // Stored before the waiter is signalled. The signal carries only the tag, and the waiter fetches
  // the record from this list itself. If two of its tags are answered before it runs, it sees the
  // later one and the other record stays queued.
  _taggedMessages[tag].push_back(record);
  const auto s = _messageSync.find(tag);
  if (s != _messageSync.end()) {
    arStructuredDataSynchronizer* sync = s->second;
    sync->lock("arStructuredDataParser::pushIntoInternalTagged");
    sync->tag = tag;
    sync->signal();
    sync->unlock();
  }
  return true;
}

// Under the global lock: the oldest record of the tag, if its ID fits.
// Returns false when there is none or on a mismatch (record left queued).
bool arStructuredDataParser::_takeTagged(int tag, int dataID, const char* mismatchText,
                                         arStructuredData*& record) {
  auto i = _taggedMessages.find(tag);
  if (i == _taggedMessages.end() || i->second.empty()) return false;
  arStructuredData* r = i->second.front();
  // A negative dataID accepts any record.
  if (dataID >= 0 && r->getID() != dataID) {
    ar_log_error() << mismatchText << dataID << ", not " << r->getID() << ".\n";
    return false;
  }
  i->second.pop_front();
  // Drops the emptied list, so that the map does not keep an entry for each tag ever used.
  if (i->second.empty()) _taggedMessages.erase(i);
  record = r;
  return true;
}

// Works in three steps: under the global lock it looks for a queued record and otherwise registers
// a synchronizer, then it waits on that alone, and finally it unregisters and takes the record.
// The global lock must be free during the wait, or pushIntoInternalTagged could not deliver.
int arStructuredDataParser::getNextTaggedMessage(arStructuredData*& record, std::list<int> tags,
                                                 int dataID, int timeout) {
  arStructuredDataSynchronizer* sync = nullptr;
  std::vector<int> registered;
  {
    arGuard g(_globalLock, "arStructuredDataParser::getNextTaggedMessage A");
    // clearQueues changes the flag and releases the waiters under the same global lock. A caller
    // therefore either sees the flag here or is registered in time to be woken.
    if (!_isActive()) return -1;
    for (int tag : tags) {
      const auto i = _taggedMessages.find(tag);
      if (i == _taggedMessages.end() || i->second.empty()) continue;
      // The first tag in the caller's order that has a record decides. If that record's ID does
      // not match, the result is -1 and later tags are not tried.
      return _takeTagged(tag, dataID, "arStructuredDataParser expected id ", record) ? tag : -1;
    }
    if (_recycledSync.empty()) {
      sync = new arStructuredDataSynchronizer;
    } else {
      sync = _recycledSync.front();
      _recycledSync.pop_front();
    }
    // A reused synchronizer still has the tag or exit flag of its last wait, which would end this
    // one at once.
    sync->reset();
    for (int tag : tags) {
      // Negative tags are left out because a negative sync->tag stands for no reply. A tag has one
      // waiter at a time, so one already registered stays with its holder. This also covers
      // repeats: the list 5, 5 gives a refCount of 1.
      if (tag < 0 || _messageSync.count(tag)) continue;
      _messageSync[tag] = sync;
      ++sync->refCount;
      registered.push_back(tag);
    }
    // No push can reach this waiter, only the time-out or clearQueues, which finds it through this
    // list.
    if (registered.empty()) _unregisteredSync.push_back(sync);
  }

  bool timedOut = false;
  // Fixed once, so that waking early does not lengthen the total wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  sync->lock("arStructuredDataParser::getNextTaggedMessage B");
  // A reply pushed between registering and this point has already set the tag, so the wait is
  // skipped and not missed.
  while (sync->tag < 0 && !sync->exitFlag) {
    if (timeout < 0) {
      sync->wait(-1);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    // Rounded up to whole milliseconds: 300 microseconds left give a wait of 1, where rounding
    // down would give 0 and make the loop spin until the deadline.
    sync->wait(static_cast<int>((left + 999) / 1000));
  }
  const int gotTag = sync->tag;
  sync->unlock();

  arGuard g(_globalLock, "arStructuredDataParser::getNextTaggedMessage C");
  if (registered.empty()) {
    _unregisteredSync.remove(sync);
    _recycledSync.push_back(sync);
  } else {
    // The synchronizer becomes reusable only when its last tag is gone, and enters the list once
    // however many tags it had. The global lock keeps a push from signalling it in between.
    for (int tag : registered) {
      _messageSync.erase(tag);
      if (--sync->refCount == 0) _recycledSync.push_back(sync);
    }
  }
  if (timedOut || gotTag < 0) return -1;
  const auto i = _taggedMessages.find(gotTag);
  // Between the wait and the global lock, another caller may have taken the record or clearQueues
  // may have recycled it.
  if (i == _taggedMessages.end() || i->second.empty()) {
    ar_log_error() << "getNextTaggedMessage got no message.\n";
    return -1;
  }
  return _takeTagged(gotTag, dataID, "getTaggedMessage expected id ", record) ? gotTag : -1;
}

// [SECTION] clearing

void arStructuredDataParser::clearQueues() {
  arGuard g(_globalLock, "arStructuredDataParser::clearQueues");
  {
    // Must precede the waking below: a thread in getNextInternal tests the flag again and would go
    // back to waiting if it were still set.
    arGuard a(_activationLock, "arStructuredDataParser::clearQueues");
    _activated = false;
  }
  auto release = [](arStructuredDataSynchronizer* s) {
    s->lock("arStructuredDataParser::clearQueues");
    // Also withdraws a reply that was signalled but not yet read by its waiter, since the record
    // behind it is recycled below.
    s->tag = -1;
    s->exitFlag = true;
    s->signal();
    s->unlock();
  };
  for (auto& s : _messageSync) release(s.second);
  for (arStructuredDataSynchronizer* s : _unregisteredSync) release(s);
  for (auto& tagged : _taggedMessages) {
    for (arStructuredData* r : tagged.second) recycle(r);
  }
  _taggedMessages.clear();
  for (auto& entry : _messageQueue) {
    arMessageQueueByID* q = entry.second;
    q->lock("arStructuredDataParser::clearQueues");
    while (!q->messages.empty()) recycle(q->messages.pop_front());
    // With no thread waiting, the flag stays set until a later call consumes it or activateQueues
    // clears it.
    q->exitFlag = true;
    // One signal wakes one waiter; keep signalling until every waiter has
    // left its wait (each re-tests the activation flag and returns NULL).
    while (q->waiters > 0) {
      q->signal();
      // The woken thread needs this lock to leave its wait and lower the count, so it is released
      // during the short sleep.
      q->unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      q->lock("arStructuredDataParser::clearQueues");
    }
    q->unlock();
  }
}

void arStructuredDataParser::activateQueues() {
  arGuard g(_globalLock, "arStructuredDataParser::activateQueues");
  {
    arGuard a(_activationLock, "arStructuredDataParser::activateQueues");
    _activated = true;
  }
  for (auto& entry : _messageQueue) {
    entry.second->lock("arStructuredDataParser::activateQueues");
    // Clears what clearQueues left on queues nobody was waiting on. Otherwise the first
    // getNextInternal after activation would return NULL.
    entry.second->exitFlag = false;
    entry.second->unlock();
  }
}
