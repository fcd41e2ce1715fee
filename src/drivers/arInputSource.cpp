// Input sources: declared counts, the fixed staging area, immediate sends and the hand-over of a
// record to the sink. A full staging area is sent before the next value is staged, so a busy
// driver loses nothing and keeps its order.
#include "arInputSource.h"

#include <cstring>

#include "arInputSink.h"
#include "arLogStream.h"
#include "arStructuredData.h"
#include "arTime.h"

namespace {
// Subscripted by the position in the counts array of _setDeviceElements, so both must keep the
// order buttons, axes, matrices.
const char* const kindNames[3] = {"buttons", "axes", "matrices"};
}

// A new source sits on channel 0 with no declared elements and no sink, so its queue calls reject
// each index until _setDeviceElements has run, and nothing is delivered before _setInputSink.
arInputSource::arInputSource()
    : _channel(0),
      _sink(nullptr),
      _data(nullptr),
      _numberButtons(0),
      _numberAxes(0),
      _numberMatrices(0),
      _stagedEvents(0),
      _stagedButtonCount(0),
      _stagedAxisCount(0),
      _stagedMatrixCount(0),
      _batchCapacity(0) {
  std::memset(_warned, 0, sizeof(_warned));
  std::memset(_warnedBeyond, 0, sizeof(_warnedBeyond));
  arDataTemplate* t = _language.find("input");
  // Without an "input" template _data stays null. The send calls then return early, and sendQueue
  // just discards what was staged.
  if (t) _data = new arStructuredData(t);
}

arInputSource::~arInputSource() {
  delete _data;
}

// The two arguments are checked separately: a bad one leaves its old setting in place while the
// other one still takes effect.
void arInputSource::_setInputSink(int channel, arInputSink* sink) {
  if (!sink)
    ar_log_error() << "arInputSource ignoring NULL input sink.\n";
  else
    _sink = sink;
  if (channel < 0)
    ar_log_error() << "arInputSource ignoring negative input channel id.\n";
  else
    _channel = channel;
}

void arInputSource::_setDeviceElements(int buttons, int axes, int matrices) {
  // The pointers refer to the parameters, so both passes correct local copies and the members
  // receive only counts from 0 to maxElements.
  int* counts[3] = {&buttons, &axes, &matrices};
  for (int k = 0; k < 3; ++k)
    if (*counts[k] < 0) {
      ar_log_error() << "arInputSource zeroing negative number of " << kindNames[k] << ".\n";
      *counts[k] = 0;
    }
  for (int k = 0; k < 3; ++k)
    if (*counts[k] > maxElements) {
      ar_log_error() << "arInputSource truncating excessive number of " << kindNames[k] << " to "
                     << maxElements << ".\n";
      *counts[k] = maxElements;
    }
  _numberButtons = buttons;
  _numberAxes = axes;
  _numberMatrices = matrices;
}

// Tests an index against the declared count of its kind and logs a rejected one only once, so that
// a driver repeating the same bad call does not flood the log.
bool arInputSource::_inRange(Kind kind, int index, const char* call) {
  const int count = kind == button ? _numberButtons : kind == axis ? _numberAxes : _numberMatrices;
  if (index >= 0 && index < count) return true;
  // Indices below maxStagedValues have a flag each. Negative and larger ones would fall outside
  // that array, so they share one flag per kind, and only the first of them is logged.
  bool& warned =
      (index >= 0 && index < maxStagedValues) ? _warned[kind][index] : _warnedBeyond[kind];
  if (!warned) {
    warned = true;
    ar_log_error() << "arInputSource ignoring out-of-range " << call << "(" << index << ").\n";
  }
  return false;
}

// Records type and index of one event; the caller must append the value right afterwards, since
// this does not touch the value counters.
void arInputSource::_stage(Kind kind, int index) {
  const int values = kind == button ? _stagedButtonCount
                     : kind == axis ? _stagedAxisCount
                                    : _stagedMatrixCount;
  // Either limit can be reached first. The flush must come before the writes and before the caller
  // uses its value counter, because sendQueue resets them all to 0 and the new event then starts
  // the next batch at slot 0.
  if (_stagedEvents >= maxStagedEvents || values >= maxStagedValues) sendQueue();
  _stagedTypes[_stagedEvents] = kind;
  _stagedIndices[_stagedEvents] = index;
  ++_stagedEvents;
}

void arInputSource::queueButton(int index, int value) {
  // Checked before staging, so a rejected index leaves no type or index entry without a value.
  if (!_inRange(button, index, "queueButton")) return;
  _stage(button, index);
  _stagedButtons[_stagedButtonCount++] = value;
}

void arInputSource::queueAxis(int index, float value) {
  if (!_inRange(axis, index, "queueAxis")) return;
  _stage(axis, index);
  _stagedAxes[_stagedAxisCount++] = value;
}

void arInputSource::queueMatrix(int index, const arMatrix4& value) {
  if (!_inRange(matrix, index, "queueMatrix")) return;
  _stage(matrix, index);
  _stagedMatrices[_stagedMatrixCount++] = value;
}

// An empty field is set by its dimension alone, so values may be null when n is 0.
bool arInputSource::_store(int field, const void* values, arDataType type, int n) {
  if (n <= 0) return _data->setDataDimension(field, 0);
  return _data->dataIn(field, values, type, n);
}

void arInputSource::sendQueue() {
  if (_stagedEvents == 0) return;
  if (_data) {
    // The 16 floats of each matrix are laid end to end, as the record field is one flat float
    // array: matrix 2 starts at float 32.
    for (int k = 0; k < _stagedMatrixCount; ++k)
      std::memcpy(_stagedMatrixFloats + 16 * k, _stagedMatrices[k].v, sizeof(float) * 16);
    const bool ok =
        _fillCommonData(_data) && _store(_language.typesID, _stagedTypes, AR_INT, _stagedEvents) &&
        _store(_language.indicesID, _stagedIndices, AR_INT, _stagedEvents) &&
        _store(_language.buttonsID, _stagedButtons, AR_INT, _stagedButtonCount) &&
        _store(_language.axesID, _stagedAxes, AR_FLOAT, _stagedAxisCount) &&
        _store(_language.matricesID, _stagedMatrixFloats, AR_FLOAT, 16 * _stagedMatrixCount);
    if (!ok) ar_log_error() << "arInputSource: problem in sendQueue.\n";
    _sendData(nullptr);
  }
  // Reset only after the record has been handed over, and also when there is no record to fill, so
  // that a full staging area becomes usable again either way.
  _stagedEvents = _stagedButtonCount = _stagedAxisCount = _stagedMatrixCount = 0;
}

// Sends one event at once, past the staging area. Values staged earlier stay in their own arrays
// and go out with the next sendQueue, after this one.
void arInputSource::sendButton(int index, int value) {
  if (!_data || !_inRange(button, index, "sendButton")) return;
  const int type = button;
  // The record is reused for each send, so the axes and matrices must be emptied. Two axes left
  // over from the previous send would make 1 + 2 values for 1 index, which ar_fromStructuredData
  // refuses.
  const bool ok = _fillCommonData(_data) && _store(_language.typesID, &type, AR_INT, 1) &&
                  _store(_language.indicesID, &index, AR_INT, 1) &&
                  _store(_language.buttonsID, &value, AR_INT, 1) &&
                  _store(_language.axesID, nullptr, AR_FLOAT, 0) &&
                  _store(_language.matricesID, nullptr, AR_FLOAT, 0);
  if (!ok) ar_log_error() << "arInputSource: problem in sendButton.\n";
  _sendData(nullptr);
}

void arInputSource::sendAxis(int index, float value) {
  if (!_data || !_inRange(axis, index, "sendAxis")) return;
  const int type = axis;
  const bool ok = _fillCommonData(_data) && _store(_language.typesID, &type, AR_INT, 1) &&
                  _store(_language.indicesID, &index, AR_INT, 1) &&
                  _store(_language.buttonsID, nullptr, AR_INT, 0) &&
                  _store(_language.axesID, &value, AR_FLOAT, 1) &&
                  _store(_language.matricesID, nullptr, AR_FLOAT, 0);
  if (!ok) ar_log_error() << "arInputSource: problem in sendAxis.\n";
  _sendData(nullptr);
}

void arInputSource::sendMatrix(int index, const arMatrix4& value) {
  if (!_data || !_inRange(matrix, index, "sendMatrix")) return;
  const int type = matrix;
  // The matrix counts as one event with one type and one index, but its field holds 16 floats.
  const bool ok = _fillCommonData(_data) && _store(_language.typesID, &type, AR_INT, 1) &&
                  _store(_language.indicesID, &index, AR_INT, 1) &&
                  _store(_language.buttonsID, nullptr, AR_INT, 0) &&
                  _store(_language.axesID, nullptr, AR_FLOAT, 0) &&
                  _store(_language.matricesID, value.v, AR_FLOAT, 16);
  if (!ok) ar_log_error() << "arInputSource: problem in sendMatrix.\n";
  _sendData(nullptr);
}

// Sends a whole batch in one record, independent of the staging area. A null index array stands
// for the indices 0, 1, 2 and so on of that kind.
void arInputSource::sendButtonsAxesMatrices(int numButtons, const int* buttonIndices,
                                            const int* buttonValues, int numAxes,
                                            const int* axisIndices, const float* axisValues,
                                            int numMatrices, const int* matrixIndices,
                                            const arMatrix4* matrixValues) {
  if (!_data) return;
  // Dividing by 16 keeps 16 * numMatrices within an int, which allows 134217727 events at most;
  // the 0ll keeps the sum itself from overflowing.
  if (numButtons < 0 || numAxes < 0 || numMatrices < 0 ||
      0ll + numButtons + numAxes + numMatrices > 0x7fffffffll / 16) {
    ar_log_error() << "arInputSource: numThings miscounted.\n";
    return;
  }
  const int n = numButtons + numAxes + numMatrices;
  // The arrays only grow, so repeated batches of the same size allocate nothing. They may be
  // longer than n, which is why n and not their size is passed on below.
  if (_batchCapacity < n) {
    _batchIndices.assign(size_t(n), 0);
    _batchTypes.assign(size_t(n), 0);
    _batchCapacity = n;
  }
  // j continues through all three loops, so the events stand in the same kind order as the value
  // fields. Two buttons and one axis with null index arrays give the indices 0, 1, 0.
  int j = 0;
  for (int i = 0; i < numButtons; ++i, ++j) {
    _batchTypes[j] = button;
    _batchIndices[j] = buttonIndices ? buttonIndices[i] : i;
  }
  for (int i = 0; i < numAxes; ++i, ++j) {
    _batchTypes[j] = axis;
    _batchIndices[j] = axisIndices ? axisIndices[i] : i;
  }
  for (int i = 0; i < numMatrices; ++i, ++j) {
    _batchTypes[j] = matrix;
    _batchIndices[j] = matrixIndices ? matrixIndices[i] : i;
  }
  const float* matrixFloats = nullptr;
  if (numMatrices > 0 && matrixValues) {
    if (_batchMatrices.size() < 16 * size_t(numMatrices))
      _batchMatrices.resize(16 * size_t(numMatrices));
    for (int i = 0; i < numMatrices; ++i)
      std::memcpy(&_batchMatrices[16 * size_t(i)], matrixValues[i].v, sizeof(float) * 16);
    matrixFloats = _batchMatrices.data();
  }
  const bool ok = _fillCommonData(_data) &&
                  _store(_language.typesID, _batchTypes.data(), AR_INT, n) &&
                  _store(_language.indicesID, _batchIndices.data(), AR_INT, n) &&
                  _store(_language.buttonsID, buttonValues, AR_INT, numButtons) &&
                  _store(_language.axesID, axisValues, AR_FLOAT, numAxes) &&
                  _store(_language.matricesID, matrixFloats, AR_FLOAT, 16 * numMatrices);
  if (!ok) ar_log_error() << "arInputSource: dataIn failed in sendButtonsAxesMatrices.\n";
  _sendData(nullptr);
}

bool arInputSource::_fillCommonData(arStructuredData* record) {
  if (!record) return false;
  // The signature carries the declared counts of the device, not the number of values in this
  // record, so a single button event still announces all elements.
  const int signature[3] = {_numberButtons, _numberAxes, _numberMatrices};
  if (!record->dataIn(_language.signatureID, signature, AR_INT, 3)) return false;
  const ar_timeval now = ar_time();
  const int stamp[2] = {now.sec, now.usec};
  return record->dataIn(_language.timestampID, stamp, AR_INT, 2);
}

// Null stands for the source's own record. The sink is called directly on the sending thread, and
// the next send overwrites that record, so a sink must copy what it wants to keep.
void arInputSource::_sendData(arStructuredData* record) {
  if (!_sink) {
    ar_log_error() << "arInputSource: undefined input sink.\n";
    return;
  }
  if (!record) record = _data;
  if (record) _sink->receiveData(_channel, record);
}

// Passes the request on with this source's channel, by which a sink with several sources can tell
// them apart; the result is the sink's answer.
bool arInputSource::_reconfig() {
  if (!_sink) {
    ar_log_error() << "arInputSource: undefined input sink.\n";
    return false;
  }
  return _sink->sourceReconfig(_channel);
}
