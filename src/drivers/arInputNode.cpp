// The input node. Receiving, reconfiguring, buffered processing and filter replacement or
// removal serialise on "DATA_SERIALIZE" and run filters and sinks while holding it; adding
// sources, filters and sinks and the lifecycle calls happen during set-up and take no lock.
#include "arInputNode.h"

#include <cstring>

#include "arInputRecord.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStructuredData.h"

arInputNode::arInputNode(bool bufferEvents)
    : _dataSerializationLock("DATA_SERIALIZE"),
      _currentChannel(0),
      _bufferInputEvents(bufferEvents),
      _initialized(false),
      _label("arInputNode") {}

// What the node was handed (owned true) it deletes; a source's threads are stopped first, as
// they deliver into this node.
arInputNode::~arInputNode() {
  // Sources that are not owned are neither stopped nor deleted here, so their owner has to stop
  // them before this node goes.
  for (size_t k = 0; k < _inputSourceList.size(); ++k)
    if (_iOwnSources[k]) _inputSourceList[k]->stop();
  for (size_t k = 0; k < _inputSourceList.size(); ++k)
    if (_iOwnSources[k]) delete _inputSourceList[k];
  for (size_t k = 0; k < _inputFilterList.size(); ++k)
    if (_iOwnFilters[k]) delete _inputFilterList[k];
  for (size_t k = 0; k < _inputSinkList.size(); ++k)
    if (_iOwnSinks[k]) delete _inputSinkList[k];
}

void arInputNode::addInputSource(arInputSource* source, bool owned) {
  if (!source) {
    ar_log_error() << _label << "arInputNode ignoring NULL source.\n";
    return;
  }
  // The channel equals the source's position in _inputSourceList, as both grow by one here.
  // sourceReconfig indexes the list by it and init registers devices in the same order, so sources
  // must not be reordered.
  const int channel = _currentChannel++;
  _inputSourceList.push_back(source);
  _iOwnSources.push_back(owned);
  source->_setInputSink(channel, this);
}

// Gives the lowest free ID from 1 up: with filters 1 and 3 present the next one gets 2. The ID of
// a removed filter can therefore come back for another.
int arInputNode::_findUnusedFilterID() const {
  for (int id = 1;; ++id)
    if (_filterPosition(id) < 0) return id;
}

int arInputNode::_filterPosition(int ID) const {
  for (size_t k = 0; k < _inputFilterList.size(); ++k)
    if (_inputFilterList[k]->_id == ID) return int(k);
  return -1;
}

int arInputNode::addFilter(arIOFilter* filter, bool owned) {
  if (!filter) {
    ar_log_error() << _label << "arInputNode ignoring NULL filter.\n";
    return -1;
  }
  const int id = _findUnusedFilterID();
  filter->_id = id;
  _inputFilterList.push_back(filter);
  _iOwnFilters.push_back(owned);
  // One state per filter, at the same position as in the filter list. It begins as a copy of the
  // preceding filter's state, or of the node's for the first filter.
  _filterStates.push_back(_filterStates.empty() ? _inputState : _filterStates.back());
  ar_log_debug() << _label << "arInputNode: new filter with ID " << id << "\n";
  return id;
}

// The new filter takes over ID and position, so IDs held by callers and the running order stay
// valid. Both checks come before the first change, so a failed call leaves the list as it was. The
// state starts fresh, not as a copy as in addFilter.
bool arInputNode::replaceFilter(int ID, arIOFilter* filter, bool owned) {
  arGuard g(_dataSerializationLock, "arInputNode::replaceFilter");
  const int k = _filterPosition(ID);
  if (k < 0) {
    ar_log_error() << _label << "arInputNode: no filter with ID " << ID << " to replace.\n";
    return false;
  }
  if (!filter) {
    ar_log_error() << _label << "arInputNode ignoring NULL filter.\n";
    return false;
  }
  ar_log_remark() << _label << " arInputNode replacing filter with ID " << ID << ".\n";
  filter->_id = ID;
  _inputFilterList[size_t(k)] = filter;
  _iOwnFilters[size_t(k)] = owned;
  _filterStates[size_t(k)] = arInputState();
  return true;
}

bool arInputNode::removeFilter(int ID) {
  arGuard g(_dataSerializationLock, "arInputNode::removeFilter");
  const int k = _filterPosition(ID);
  if (k < 0) {
    ar_log_error() << _label << " arInputNode: no filter with ID " << ID << " to remove.\n";
    return false;
  }
  ar_log_remark() << _label << " arInputNode removing filter with ID " << ID << ".\n";
  // The three vectors are parallel; erasing from only some would pair later filters with the wrong
  // state or ownership flag.
  _inputFilterList.erase(_inputFilterList.begin() + k);
  _iOwnFilters.erase(_iOwnFilters.begin() + k);
  _filterStates.erase(_filterStates.begin() + k);
  return true;
}

// A refusal is not returned, so a caller handing over ownership must test buffered() to know
// whether it still holds the sink.
void arInputNode::addInputSink(arInputSink* sink, bool owned) {
  if (_bufferInputEvents) {
    ar_log_error() << _label << "arInputNode event buffer ignoring attempted sink.\n";
    return;
  }
  if (!sink) {
    ar_log_error() << _label << "arInputNode ignoring NULL sink.\n";
    return;
  }
  _inputSinkList.push_back(sink);
  _iOwnSinks.push_back(owned);
}

bool arInputNode::init(arKVHClient& client) {
  // Cleared first so that a failed init leaves start, stop and restart refusing to run.
  _initialized = false;
  _label = client.getLabel();
  for (arInputSource* source : _inputSourceList) {
    if (!source->init(client)) {
      ar_log_error() << _label << " failed to init input source.\n";
      return false;
    }
    // The counts are read only after the source's own init. Registering in list order makes the
    // device number equal the channel that _remapData looks up.
    _inputState.addInputDevice(unsigned(source->getNumberButtons()),
                               unsigned(source->getNumberAxes()),
                               unsigned(source->getNumberMatrices()));
  }
  for (arInputSink* sink : _inputSinkList)
    if (!sink->init(client)) {
      ar_log_error() << _label << " failed to init input sink.\n";
      return false;
    }
  _initialized = true;
  return true;
}

bool arInputNode::start() {
  if (!_initialized) return false;
  bool ok = true;
  // The call stands left of &&, so one failed source does not keep the rest from starting; the
  // result is still false.
  for (arInputSource* source : _inputSourceList) ok = source->start() && ok;
  for (arInputSink* sink : _inputSinkList)
    if (sink->_autoActivate) ok = sink->start() && ok;
  return ok;
}

bool arInputNode::stop() {
  if (!_initialized) return false;
  bool ok = true;
  // Sources go first, so that the suppliers of data stop before the sinks that receive it.
  for (arInputSource* source : _inputSourceList) ok = source->stop() && ok;
  for (arInputSink* sink : _inputSinkList) ok = sink->stop() && ok;
  return ok;
}

bool arInputNode::restart() {
  if (!_initialized) return false;
  bool ok = true;
  for (arInputSource* source : _inputSourceList) ok = source->restart() && ok;
  for (arInputSink* sink : _inputSinkList) ok = sink->restart() && ok;
  return ok;
}

// Rewrites the record in place from the device's own numbering to the node's: with 4 buttons on
// device 0, button 2 of device 1 becomes button 6. The signature is replaced by the node's totals.
// False tells receiveData to drop the record.
bool arInputNode::_remapData(unsigned channel, arStructuredData* record) {
  const int totals[3] = {int(_inputState.getNumberButtons()), int(_inputState.getNumberAxes()),
                         int(_inputState.getNumberMatrices())};
  if (!record->dataIn(_inputLanguage.signatureID, totals, AR_INT, 3))
    ar_log_error() << _label << "arInputNode problem in receiveData.\n";
  unsigned offsets[3] = {0, 0, 0};
  if (!_inputState.getButtonOffset(channel, offsets[0]))
    ar_log_error() << _label << "arInputNode got no button offset for device" << channel
                   << " from arInputState.\n";
  if (!_inputState.getAxisOffset(channel, offsets[1]))
    ar_log_error() << _label << "arInputNode got no axis offset for device" << channel
                   << " from arInputState.\n";
  if (!_inputState.getMatrixOffset(channel, offsets[2]))
    ar_log_error() << _label << "arInputNode got no matrix offset for device" << channel
                   << " from arInputState.\n";

  const int nt = record->getDataDimension(_inputLanguage.typesID);
  const int ni = record->getDataDimension(_inputLanguage.indicesID);
  // The shorter of the two arrays bounds the loop, so neither is read past its end.
  const int n = nt < ni ? nt : ni;
  if (n == 0) return true;
  const char* types =
      static_cast<const char*>(record->getConstDataPtr(_inputLanguage.typesID, AR_INT));
  char* indices = static_cast<char*>(record->getDataPtr(_inputLanguage.indicesID, AR_INT));
  if (!types || !indices) return false;
  // First check every shifted index against the bound, so a refused record is left as it came;
  // byte copies because a record parsed in place may sit at any address.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < n; ++i) {
      int type, index;
      std::memcpy(&type, types + 4 * size_t(i), 4);
      std::memcpy(&index, indices + 4 * size_t(i), 4);
      // This test also keeps type within 0 to 2, the range of offsets[]. A bad type is logged in
      // the second pass only, or it would appear twice.
      if (type < AR_EVENT_BUTTON || type > AR_EVENT_MATRIX) {
        if (pass == 1)
          ar_log_error() << _label
                         << "arInputNode ignoring unexpected eventType (not button, axis, or "
                            "matrix).\n";
        continue;
      }
      // 0ll makes the sum long long, so a huge index cannot wrap to below the bound. With offset
      // 10, index 65525 gives 65535 and passes; 65526 gives 65536 and the whole record is refused.
      const long long shifted = 0ll + index + offsets[type];
      if (pass == 0) {
        if (index >= 0 && shifted > AR_INPUT_MAX_INDEX) {
          ar_log_error() << _label << "arInputNode ignoring record with event index " << shifted
                         << " above " << AR_INPUT_MAX_INDEX << " on channel " << channel << ".\n";
          return false;
        }
        continue;
      }
      // A negative index stays negative enough for the reader to skip it.
      const int result = index < 0 ? index : int(shifted);
      std::memcpy(indices + 4 * size_t(i), &result, 4);
    }
  return true;
}

// Each filter works on the queue as the one before left it. A failure is logged and the remaining
// filters still run.
void arInputNode::_filterEventQueue(arInputEventQueue& queue) {
  for (size_t k = 0; k < _inputFilterList.size(); ++k) {
    arInputState* state = &_inputState;
    if (k < _filterStates.size())
      state = &_filterStates[k];
    else
      ar_log_error() << _label << "arInputNode passed end of filterStates.\n";
    if (!_inputFilterList[k]->filter(&queue, state))
      ar_log_error() << _label << " arInputNode filter # " << k << " failed.\n";
  }
}

// Empties the queue while applying it, so anything that still needs the events has to read them
// first.
void arInputNode::_updateState(arInputEventQueue& queue) {
  while (!queue.empty()) {
    const arInputEvent e = queue.popNextEvent();
    if (e.getType() != AR_EVENT_GARBAGE) _inputState.update(e);
  }
}

void arInputNode::receiveData(int channel, arStructuredData* record) {
  if (channel < 0) {
    ar_log_error() << _label << ": negative channel number.\n";
    return;
  }
  if (!record) {
    ar_log_error() << _label << ": NULL record.\n";
    return;
  }
  arGuard g(_dataSerializationLock, "arInputNode::receiveData");
  if (!_remapData(unsigned(channel), record)) return;
  _eventQueue.clear();
  if (!ar_setEventQueueFromStructuredData(&_eventQueue, record)) {
    ar_log_error() << _label << " arInputNode failed to convert received data to event queue.\n";
    _eventQueue.clear();
    return;
  }
  if (_bufferInputEvents) {
    // Buffered events already carry the node's indices but stay unfiltered until
    // processBufferedEvents.
    _bufferedEvents.appendQueue(_eventQueue);
    _eventQueue.clear();
    return;
  }
  _filterEventQueue(_eventQueue);
  // Written back before _updateState, which drains the queue. The sinks then get the caller's own
  // record, after the node's state has taken in the filtered events.
  if (!ar_saveEventQueueToStructuredData(&_eventQueue, record))
    ar_log_error() << _label << " arInputNode failed to convert event queue to arStructuredData.\n";
  _updateState(_eventQueue);
  for (arInputSink* sink : _inputSinkList) sink->receiveData(channel, record);
}

bool arInputNode::sourceReconfig(int channel) {
  arGuard g(_dataSerializationLock, "arInputNode::sourceReconfig");
  if (channel < 0 || size_t(channel) >= _inputSourceList.size()) {
    ar_log_error() << _label << " arInputNode ignoring out-of-range channel " << channel << ".\n";
    return false;
  }
  // The source's counts are read here, so it must have set its new ones before calling.
  const arInputSource* s = _inputSourceList[size_t(channel)];
  _inputState.remapInputDevice(unsigned(channel), unsigned(s->getNumberButtons()),
                               unsigned(s->getNumberAxes()), unsigned(s->getNumberMatrices()));
  return true;
}

// Handles all that was buffered since the last call as one batch. _updateState leaves the queue
// empty, so no event is applied twice.
void arInputNode::processBufferedEvents() {
  arGuard g(_dataSerializationLock, "arInputNode::processBufferedEvents");
  _filterEventQueue(_bufferedEvents);
  _updateState(_bufferedEvents);
}

// Clamping comes before the casts, where -1 would turn into 4294967295 elements.
void arInputNode::_setSignature(int buttons, int axes, int matrices) {
  if (buttons < 0) {
    ar_log_error() << _label << "arInputNode overriding negative button signature, to 0.\n";
    buttons = 0;
  }
  if (axes < 0) {
    ar_log_error() << _label << "arInputNode overriding negative axis signature, to 0.\n";
    axes = 0;
  }
  if (matrices < 0) {
    ar_log_error() << _label << "arInputNode overriding negative matrix signature, to 0.\n";
    matrices = 0;
  }
  _inputState.setSignature(unsigned(buttons), unsigned(axes), unsigned(matrices), false);
}
