// The frame record: transfer-field registration, the master's packing and sending, the slave's
// receiving and unpacking, the random numbers all hosts share, and predetermined harmony.
// Everything here runs on the main thread, inside preDraw.
#include <cmath>
#include <new>

#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arDataServer.h"
#include "arGUIWindowManager.h"
#include "arInputRecord.h"
#include "arInputState.h"
#include "arLogStream.h"
#include "arMasterSlaveFramework.h"
#include "arMathUtilities.h"
#include "arNavigationUtilities.h"
#include "arStringUtilities.h"
#include "arStructuredData.h"

namespace {

// The prefix keeps application field names apart from the record's built-in ones: a field
// registered as "time" is stored as "USER_time" and does not collide with the frame time. Both
// descriptor maps and the record template use the prefixed key, so each lookup by the caller's
// name has to add it first.
const std::string kUserPrefix = "USER_";
// The shared generator's modulus: every seed is reduced by it, so that it fits 32 bits.
const long kRandModulus = 2147483647L;

// The six types a record field can carry (AR_GARBAGE and unknown codes cannot).
bool isDataType(arDataType type) {
  // A range test, so it relies on the data types having consecutive codes from AR_CHAR to
  // AR_INT64.
  return type >= AR_CHAR && type <= AR_INT64;
}

// A buffer of n elements (a real one also for 0), or NULL when it cannot be had.
void* allocateElements(arDataType type, int n) {
  if (n < 0 || !isDataType(type)) return nullptr;
  // Running out of memory becomes a null return here, so callers handle it like a refused type or
  // a negative count instead of letting an exception leave the frame loop.
  try {
    return ar_allocateBuffer(type, static_cast<unsigned>(n));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// [SECTION] Transfer fields

bool arMasterSlaveFramework::_addTransferField(
    const std::string& fieldName, void* data, arDataType type, int size,
    std::map<std::string, arTransferFieldDescriptor>& fields) {
  // start() sets _startCalled after onStart has returned, so the start hook can still register
  // fields.
  if (_startCalled) {
    ar_log_error() << "ignoring addTransferField() after start().\n";
    return false;
  }
  if (size <= 0) {
    ar_log_error() << "ignoring addTransferField() with negative size " << size << ".\n";
    return false;
  }
  // The record layer can neither pack nor unpack any other type, and would say so every frame.
  if (!isDataType(type)) {
    ar_log_error() << "ignoring addTransferField() '" << fieldName << "' of type "
                   << static_cast<int>(type) << ", not a data type.\n";
    return false;
  }
  if (!data) {
    ar_log_error() << "addTransferField() ignoring NULL data.\n";
    return false;
  }
  // Both field maps register their keys in the one template, so this single lookup also refuses a
  // name that is already taken by the other kind of field.
  const std::string key = kUserPrefix + fieldName;
  if (_transferTemplate.getAttributeID(key) >= 0) {
    ar_log_error() << "ignoring duplicate-name addTransferField().\n";
    return false;
  }
  _transferTemplate.add(key, type);
  // Only the pointer is stored. The elements themselves are read or written later, by _sendData on
  // the master and _getData on a slave.
  fields[key] = arTransferFieldDescriptor{type, data, size};
  return true;
}

// The caller keeps ownership of data. It must hold at least size elements and stay valid while
// frames are exchanged, because the master packs from it and a slave unpacks straight into it. The
// destructor does not free it.
bool arMasterSlaveFramework::addTransferField(const std::string& fieldName, void* data,
                                              arDataType type, unsigned int size) {
  // A count past INT_MAX reads as negative and is refused with the size message.
  return _addTransferField(fieldName, data, type, static_cast<int>(size), _transferFieldData);
}

// The framework owns this buffer: setInternalTransferFieldSize can replace it on the master,
// _getData resizes it on a slave to match the record, and the destructor frees it.
bool arMasterSlaveFramework::addInternalTransferField(const std::string& fieldName, arDataType type,
                                                      unsigned int size) {
  const int n = static_cast<int>(size);
  // Allocation comes before validation. A bad type or a negative count gives null here, but
  // _addTransferField tests size and type before the pointer, so the log names the real cause. Its
  // NULL data message then stands for a failed allocation.
  void* data = allocateElements(type, n);
  if (!_addTransferField(fieldName, data, type, n, _internalTransferFieldData)) {
    // After a refusal no map entry refers to the buffer, so it has to be released here.
    ar_deallocateBuffer(data);
    return false;
  }
  return true;
}

// Looks up both kinds of field. On failure it returns null and leaves numElements untouched. For
// an internal field the pointer holds only until the next resize, which on a slave can happen in
// any _getData, so fetch it again each frame rather than keeping it.
void* arMasterSlaveFramework::getTransferField(const std::string& fieldName, arDataType type,
                                               int& numElements) {
  const std::string key = kUserPrefix + fieldName;
  auto f = _internalTransferFieldData.find(key);
  if (f == _internalTransferFieldData.end()) {
    f = _transferFieldData.find(key);
    if (f == _transferFieldData.end()) {
      ar_log_error() << "no transfer field '" << fieldName << "'.\n";
      return nullptr;
    }
  }
  if (f->second.type != type) {
    ar_log_error() << "type '" << arDataTypeName(type) << "' for transfer field '" << fieldName
                   << "' should be '" << arDataTypeName(f->second.type) << "'.\n";
    return nullptr;
  }
  numElements = f->second.size;
  return f->second.data;
}

// Only the master chooses the size. Slaves pick it up from the dimension of the field in the next
// record they unpack.
bool arMasterSlaveFramework::setInternalTransferFieldSize(const std::string& fieldName,
                                                          arDataType type, unsigned int newSize) {
  if (!getMaster()) {
    ar_log_error() << "slave ignoring setInternalTransferFieldSize().\n";
    return false;
  }
  const auto f = _internalTransferFieldData.find(kUserPrefix + fieldName);
  if (f == _internalTransferFieldData.end()) {
    ar_log_error() << "no internal transfer field '" << fieldName << "'.\n";
    return false;
  }
  arTransferFieldDescriptor& d = f->second;
  if (d.type != type) {
    ar_log_error() << "type '" << arDataTypeName(type) << "' for internal transfer field '"
                   << fieldName << "' should be '" << arDataTypeName(d.type) << "'.\n";
    return false;
  }
  const int n = static_cast<int>(newSize);
  // An unchanged size keeps the buffer, its contents and any pointer already handed out.
  if (n == d.size && d.data) return true;
  // The old elements are not copied across. Growing from 10 to 20 elements frees the 10 and
  // supplies a new buffer, so the caller must fill all 20 before the next _sendData.
  ar_deallocateBuffer(d.data);
  d.data = allocateElements(type, n);
  if (!d.data) {
    ar_log_error() << "failed to resize field '" << fieldName << "'.\n";
    return false;
  }
  d.size = n;
  return true;
}

// [SECTION] Master: pack and send

bool arMasterSlaveFramework::_sendData() {
  if (!getMaster()) {
    ar_log_error() << "slave ignoring _sendData.\n";
    return false;
  }
  if (!_transferData) {
    ar_log_error() << "_sendData: no frame record.\n";
    return false;
  }
  // A null buffer aborts the whole frame, while a field that fails to pack is only logged and the
  // rest of the record still goes out.
  for (const auto& f : _transferFieldData) {
    if (!f.second.data) {
      ar_log_error() << "aborting _sendData with NULL data.\n";
      return false;
    }
    if (!_transferData->dataIn(f.first, f.second.data, f.second.type, f.second.size))
      ar_log_error() << "problem in _sendData.\n";
  }
  for (const auto& f : _internalTransferFieldData) {
    if (!f.second.data) {
      ar_log_error() << "aborting _sendData with NULL data #2.\n";
      return false;
    }
    if (!_transferData->dataIn(f.first, f.second.data, f.second.type, f.second.size))
      ar_log_error() << "problem in _sendData #2.\n";
  }
  // The router's state is dumped first, so that the transfer buffer fetched next holds this
  // frame's messages.
  _dataRouter.internalDumpState();
  int routerBytes = 0;
  const char* routerData = _dataRouter.getTransferBuffer(routerBytes);
  if (!_transferData->dataIn("kvh_data_router", routerData, AR_CHAR, routerBytes))
    ar_log_error() << "problem in _sendData.\n";
  _packInputData();
  if (_windowManager) _windowManager->activateFramelock();
  // The counter advances even when no slave is there to receive the record. The earlier returns
  // leave it alone, so an aborted frame uses up no number.
  const long frame = _frameNumber++;
  // Waiting slaves are activated before the send, so a slave that joins now already counts as
  // active below and receives this very record.
  if (_barrierServer && _stateServer && _barrierServer->checkWaitingSockets()) {
    _barrierServer->activatePassiveSockets(_stateServer);
    _reportJoinedSlaves(frame);
  }
  _numSlavesConnected = _stateServer ? _stateServer->getNumberConnected() : -1;
  if (!_stateServer) {
    ar_log_error() << "no state server.\n";
    return false;
  }
  // Having no active slave is a normal state, not a failure: the master runs on alone. The record
  // has been packed by then, so the per-frame random-number state was reset as usual.
  if (_stateServer->getNumberConnectedActive() <= 0) return true;
  if (!_stateServer->sendData(_transferData)) {
    ar_log_remark() << "state server failed to send data.\n";
    return false;
  }
  return true;
}

// Packs the framework's own state and then closes the random-number bookkeeping for the frame, so
// it must run exactly once per record.
void arMasterSlaveFramework::_packInputData() {
  // A requested seed takes effect here, at the frame boundary, and not in setRandomSeed, so the
  // master switches to it in the same record that announces it. The stored value is negative
  // whichever sign was asked for: 7 and -7 both become -7.
  if (_randSeedSet) _randomSeed = _newSeed < 0 ? _newSeed : -_newSeed;
  const arMatrix4 nav = ar_getNavMatrix();
  const ARint harmony = _harmonyReady;
  const ARint seedSet = _randSeedSet;
  const ARint fixedHead = _head._fixedHeadMode ? 1 : 0;
  arStructuredData& r = *_transferData;
  // The chain stops at the first field that fails, so the fields after it are not written for this
  // frame.
  const bool ok = r.dataIn("time", &_time, AR_DOUBLE, 1) &&
                  r.dataIn("lastFrameTime", &_lastFrameTime, AR_DOUBLE, 1) &&
                  r.dataIn("harmony_ready", &harmony, AR_INT, 1) &&
                  r.dataIn("navMatrix", nav.v, AR_FLOAT, 16) &&
                  r.dataIn("randSeedSet", &seedSet, AR_INT, 1) &&
                  r.dataIn("randSeed", &_randomSeed, AR_LONG, 1) &&
                  r.dataIn("numRandCalls", &_numRandCalls, AR_LONG, 1) &&
                  r.dataIn("randVal", &_lastRandVal, AR_FLOAT, 1) &&
                  r.dataIn("eye_spacing", &_head._eyeSpacing, AR_FLOAT, 1) &&
                  r.dataIn("mid_eye_offset", _head._midEyeOffset.v, AR_FLOAT, 3) &&
                  r.dataIn("eye_direction", _head._eyeDirection.v, AR_FLOAT, 3) &&
                  r.dataIn("head_matrix", _head._matrix.v, AR_FLOAT, 16) &&
                  r.dataIn("near_clip", &_head._nearClip, AR_FLOAT, 1) &&
                  r.dataIn("far_clip", &_head._farClip, AR_FLOAT, 1) &&
                  r.dataIn("unit_conversion", &_head._unitConversion, AR_FLOAT, 1) &&
                  r.dataIn("fixed_head_mode", &fixedHead, AR_INT, 1);
  if (!ok) ar_log_error() << "problem in _packInputData.\n";
  if (!ar_saveEventQueueToStructuredData(&_inputEventQueue, _transferData))
    ar_log_error() << "failed to pack input event queue.\n";
  // Cleared only after packing, so that each record carries the number of calls made since the
  // previous one and announces a new seed once.
  _numRandCalls = 0;
  _randSeedSet = 0;
  _firstTransfer = 0;
}

// [SECTION] Slave: receive and unpack

bool arMasterSlaveFramework::_getData() {
  if (getMaster()) {
    ar_log_error() << "master ignoring _getData.\n";
    return false;
  }
  // A slave without a connection reports success and keeps its last state. A failed read below
  // clears the flag, so the loss is reported as a failure once and later frames return here.
  if (!_stateClientConnected) return true;
  if (!_transferData) {
    ar_log_error() << "_getData: no frame record.\n";
    return false;
  }
  // Asked again each frame until the barrier client reports that it is active.
  if (_barrierClient && !_barrierClient->checkActivation()) _barrierClient->requestActivation();
  if (_windowManager) _windowManager->activateFramelock();
  if (!_stateClient.getData(_inBuffer, _inBufferSize)) {
    ar_log_error() << "state client got no data.\n";
    _stateClientConnected = false;
    if (_windowManager) _windowManager->deactivateFramelock();
    return false;
  }
  // A slave whose transfer fields differ from the master's cannot read the record: the record
  // layer names the field, and the frame keeps the last state received.
  if (!_transferData->unpack(_inBuffer, _inBufferSize)) {
    ar_log_error() << "failed to unpack the frame record: do master and slave register the "
                      "same transfer fields?\n";
    return false;
  }
  // These buffers belong to the application and cannot be resized here, so the registered size is
  // used, whatever dimension the record carries.
  for (const auto& f : _transferFieldData) {
    if (f.second.data)
      (void)_transferData->dataOut(f.first, f.second.data, f.second.type, f.second.size);
  }
  for (auto& f : _internalTransferFieldData) {
    arTransferFieldDescriptor& d = f.second;
    const int n = _transferData->getDataDimension(f.first);
    // An empty field leaves a null pointer and size 0, which getTransferField then hands to the
    // application. The next non-empty record allocates afresh.
    if (n <= 0) {
      ar_deallocateBuffer(d.data);
      d.data = nullptr;
      d.size = 0;
      continue;
    }
    // The slave follows the master's size. With 10 elements held and 25 in the record, the old
    // buffer is freed and 25 are allocated before the copy; with 10 in the record the buffer is
    // reused.
    if (n != d.size || !d.data) {
      ar_deallocateBuffer(d.data);
      // Zeroed before the allocation so that a failure leaves a consistent empty field, and the
      // next frame's size comparison tries again.
      d.size = 0;
      d.data = allocateElements(d.type, n);
      if (!d.data) {
        ar_log_error() << "out of memory for transfer field '" << f.first << "'.\n";
        return false;
      }
      d.size = n;
    }
    (void)_transferData->dataOut(f.first, d.data, d.type, n);
  }
  // Set before routing, because the router's bytes were packed by the master, whose data layout
  // may differ from this host's.
  _dataRouter.setRemoteStreamConfig(_stateClient.getRemoteStreamConfig());
  const int routerField = _transferData->getDataFieldIndex("kvh_data_router");
  (void)_dataRouter.routeMessages(
      static_cast<char*>(_transferData->getDataPtr(routerField, AR_CHAR)),
      _transferData->getDataDimension(routerField));
  _unpackInputData();
  return true;
}

// Applies the master's state to this slave. A field that cannot be read leaves the present value
// in place, which is why most results are ignored.
void arMasterSlaveFramework::_unpackInputData() {
  arStructuredData& r = *_transferData;
  ARint harmony = _harmonyReady;
  ARint fixedHead = _head._fixedHeadMode ? 1 : 0;
  (void)r.dataOut("time", &_time, AR_DOUBLE, 1);
  (void)r.dataOut("lastFrameTime", &_lastFrameTime, AR_DOUBLE, 1);
  // Goes through a local ARint because the record's type need not be the member's; any non-zero
  // value is stored as 1.
  if (r.dataOut("harmony_ready", &harmony, AR_INT, 1)) _harmonyReady = harmony ? 1 : 0;
  (void)r.dataOut("eye_spacing", &_head._eyeSpacing, AR_FLOAT, 1);
  (void)r.dataOut("mid_eye_offset", _head._midEyeOffset.v, AR_FLOAT, 3);
  (void)r.dataOut("eye_direction", _head._eyeDirection.v, AR_FLOAT, 3);
  (void)r.dataOut("head_matrix", _head._matrix.v, AR_FLOAT, 16);
  (void)r.dataOut("near_clip", &_head._nearClip, AR_FLOAT, 1);
  (void)r.dataOut("far_clip", &_head._farClip, AR_FLOAT, 1);
  (void)r.dataOut("unit_conversion", &_head._unitConversion, AR_FLOAT, 1);
  if (r.dataOut("fixed_head_mode", &fixedHead, AR_INT, 1)) _head._fixedHeadMode = fixedHead != 0;

  arMatrix4 nav;
  if (r.dataOut("navMatrix", nav.v, AR_FLOAT, 16)) ar_setNavMatrix(nav);

  // Drops events left from an earlier frame, which remain when there was no input state to take
  // them.
  _inputEventQueue.clear();
  if (!ar_setEventQueueFromStructuredData(&_inputEventQueue, _transferData)) {
    ar_log_error() << "failed to unpack input event queue.\n";
  } else if (_inputState) {
    // Has to come before the new events are applied, so that the previous button states are kept
    // for comparison with this frame's.
    _inputState->updateLastButtons();
    while (!_inputEventQueue.empty()) _inputState->update(_inputEventQueue.popNextEvent());
  }

  // The slave's own count and seed are saved before the record overwrites them. They show what
  // this host did since the last record and are compared with the master's below.
  const ARlong myCalls = _numRandCalls;
  const ARlong mySeed = _randomSeed;
  ARint seedSet = _randSeedSet;
  if (r.dataOut("randSeedSet", &seedSet, AR_INT, 1)) _randSeedSet = seedSet;
  (void)r.dataOut("randSeed", &_randomSeed, AR_LONG, 1);
  (void)r.dataOut("numRandCalls", &_numRandCalls, AR_LONG, 1);
  float value = 0.0f;
  if (!r.dataOut("randVal", &value, AR_FLOAT, 1)) value = 0.0f;

  _randSynchError = 0;
  // Before the first record the slave shares no random-number history with the master, so a
  // comparison would report false differences.
  if (_firstTransfer) {
    _firstTransfer = 0;
  } else {
    // The bits add up. If the master made 2 calls and this slave 3, bit 1 is set, and the seed and
    // value normally differ too, giving 1 + 2 + 4 = 7. The slave has already taken over the
    // master's seed by now, so both continue from the same point.
    if (myCalls != _numRandCalls) _randSynchError |= 1;
    // With a newly set seed the slave is still on the old one, so a difference is expected and not
    // counted.
    if (mySeed != _randomSeed && _randSeedSet == 0) _randSynchError |= 2;
    if (std::isnan(value) || std::isnan(_lastRandVal) || value != _lastRandVal)
      _randSynchError |= 4;
  }
  // The master's count has served its purpose; the slave starts counting its own calls for the
  // next comparison.
  _numRandCalls = 0;
}

// [SECTION] Shared random numbers

void arMasterSlaveFramework::setRandomSeed(long newSeed) {
  // Ignored silently on slaves, so shared application code may call it on every host; they receive
  // the seed with the record.
  if (!getMaster()) return;
  if (newSeed == 0) {
    ar_log_error() << "replacing illegal random seed value 0 with -1.\n";
    newSeed = -1;
  }
  // The generator reduces any seed by its modulus before use; reducing it here keeps the seed
  // within 32 bits, the same value on every host.
  _newSeed = static_cast<ARlong>(newSeed % kRandModulus);
  // Tells the next _packInputData to publish the seed. Where long has 64 bits, 2147483650 is
  // stored above as 3 and goes out as -3. A second call before that replaces the first.
  _randSeedSet = 1;
}

// Every host must call this equally often and in the same order between records, or the sequences
// part. The value is produced even when the result is false.
bool arMasterSlaveFramework::randUniformFloat(float& value) {
  // The generator takes a pointer to long, and ARlong may be a different type, so the seed passes
  // through a local copy.
  long seed = _randomSeed;
  value = ar_randUniformFloat(&seed);
  _randomSeed = static_cast<ARlong>(seed);
  ++_numRandCalls;
  _lastRandVal = value;
  // Differences found while unpacking are reported by the first call after that record, not at the
  // call that caused them.
  if (_randSynchError & 1) ar_log_error() << "hosts have mismatched randUniformFloat() calls.\n";
  if (_randSynchError & 2) ar_log_error() << "hosts have divergent random number seeds.\n";
  if (_randSynchError & 4) ar_log_error() << "hosts have divergent random number values.\n";
  const bool ok = _randSynchError == 0;
  // Cleared so that one mismatch is reported once; later calls in the same frame return true.
  _randSynchError = 0;
  return ok;
}

void arMasterSlaveFramework::usePredeterminedHarmony() {
  // The choice is still accepted inside onStart, because start() sets _startCalled later.
  if (_startCalled) {
    ar_log_error() << "ignoring usePredeterminedHarmony() after start callback.\n";
    return;
  }
  ar_log_remark()
      << "using predetermined harmony.  Don't compute in pre-exchange, which slaves ignore.\n";
  _harmonyInUse = true;
}
