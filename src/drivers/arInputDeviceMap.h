// Which stretch of one of an input state's value vectors belongs to which device. The map holds
// counts and offsets only; the values belong to the caller, who passes the same vector each time.
#pragma once

#include <algorithm>
#include <vector>

#include "arLogStream.h"
#include "arMath.h"

template <class T>
class arInputDeviceMap {
 public:
  arInputDeviceMap() {
    _deviceNumEvents.reserve(10);
    _deviceEventOffsets.reserve(10);
  }

  void addInputDevice(unsigned numEvents, std::vector<T>& values) {
    const unsigned offset =
        _deviceEventOffsets.empty() ? 0 : _deviceEventOffsets.back() + _deviceNumEvents.back();
    _deviceEventOffsets.push_back(offset);
    _deviceNumEvents.push_back(numEvents);
    if (numEvents > 0) _insert(values, offset, numEvents);
  }

  bool remapInputEvents(unsigned device, unsigned numEvents, std::vector<T>& values) {
    if (!_valid(device)) return false;
    const unsigned old = _deviceNumEvents[device];
    if (numEvents == old) return true;
    const unsigned offset = _deviceEventOffsets[device];
    if (numEvents < old) {
      // The values may have been cut below the registered stretches (a state resized from a
      // record); erase only what is there.
      const size_t size = values.size();
      const size_t from = std::min<size_t>(size, size_t(offset) + numEvents);
      const size_t to = std::min<size_t>(size, size_t(offset) + old);
      values.erase(values.begin() + from, values.begin() + to);
      for (size_t d = device + 1; d < _deviceEventOffsets.size(); ++d)
        _deviceEventOffsets[d] -= old - numEvents;
    } else {
      _insert(values, offset + old, numEvents - old);
      for (size_t d = device + 1; d < _deviceEventOffsets.size(); ++d)
        _deviceEventOffsets[d] += numEvents - old;
    }
    _deviceNumEvents[device] = numEvents;
    return true;
  }

  bool getEventOffset(unsigned device, unsigned& offset) const {
    if (!_valid(device)) return false;
    offset = _deviceEventOffsets[device];
    return true;
  }

  unsigned getNumberDeviceEvents(unsigned device) const {
    return _valid(device) ? _deviceNumEvents[device] : 0;
  }

  unsigned getNumberDevices() const { return static_cast<unsigned>(_deviceNumEvents.size()); }

  // The elements of all devices together.
  unsigned getNumberEvents() const {
    return _deviceEventOffsets.empty() ? 0 : _deviceEventOffsets.back() + _deviceNumEvents.back();
  }

 private:
  std::vector<unsigned> _deviceNumEvents;
  std::vector<unsigned> _deviceEventOffsets;

  bool _valid(unsigned device) const {
    if (device < _deviceNumEvents.size()) return true;
    ar_log_error() << "arInputDeviceMap ignoring out-of-range device " << device << ".\n";
    return false;
  }

  // Grows the vector in steps of 256 elements rather than by doubling.
  static void _insert(std::vector<T>& values, unsigned at, unsigned count) {
    if (values.size() + count > values.capacity()) values.reserve(values.capacity() + 256);
    if (at > values.size()) at = static_cast<unsigned>(values.size());
    values.insert(values.begin() + at, count, _resting());
  }

  static T _resting() { return T(); }
};

template <>
inline int arInputDeviceMap<int>::_resting() {
  return 0;
}
template <>
inline float arInputDeviceMap<float>::_resting() {
  return 0.0f;
}

typedef arInputDeviceMap<int> arIntInputDeviceMap;
typedef arInputDeviceMap<float> arFloatInputDeviceMap;
typedef arInputDeviceMap<arMatrix4> arMatrixInputDeviceMap;
