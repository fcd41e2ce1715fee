// The waveform service's client side: discovery, the connection and the record check.
#include "arWaveformClient.h"

#include <algorithm>

#include "arDataType.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"

namespace {
// Finds and dials the waveform service and turns its records into blocks of 1024 floats. The
// cluster connect resolves an address and a port and hands them to the direct one. read then
// fetches records into _buffer and offers each to ar_waveformDecode until one is accepted or the
// connection ends. A refused record leaves the caller's block as it was.
const int waveFloats = 1024;
}

bool ar_waveformDecode(arTemplateDictionary* dictionary, const char* record, int length,
                       std::vector<float>& block) {
  // The ID is read straight from the bytes before unpack sees the length, so a shorter record must
  // be turned away first.
  if (!dictionary || !record || length < int(2 * sizeof(ARint))) return false;
  arDataTemplate* wave = nullptr;
  for (auto& t : *dictionary)
    if (t.first == "wave") wave = t.second;
  if (!wave || ar_rawDataGetID(record) != wave->getID()) return false;
  arStructuredData r(wave);
  if (!r.unpack(record, length)) return false;
  if (r.getDataDimension("data") != waveFloats) return false;
  const float* data = static_cast<const float*>(r.getDataPtr("data", AR_FLOAT));
  if (!data) return false;
  // The floats belong to r, which ends with this call, so they are copied out.
  block.assign(data, data + waveFloats);
  return true;
}

arWaveformClient::arWaveformClient()
    : _data("arWaveformClient"), _buffer(new char[8192]), _bufferSize(8192) {}

arWaveformClient::~arWaveformClient() {
  _data.closeConnection();
  delete[] _buffer;
}

bool arWaveformClient::connect(arKVHClient& client, const std::string& networks) {
  const arKorvalAddress a =
      client.discoverService(client.createComplexServiceName("KVH_WAVEFORM"), networks, false);
  if (!a.valid || a.numberPorts < 1) {
    ar_log_error() << "arWaveformClient found no waveform service.\n";
    return false;
  }
  return connect(a.address, a.portIDs[0]);
}

bool arWaveformClient::connect(const std::string& address, int port) {
  return _data.dialUpFallThrough(address.c_str(), port);
}

bool arWaveformClient::read(std::vector<float>& block) {
  for (;;) {
    if (!_data.getData(_buffer, _bufferSize)) return false;
    const int size = ar_rawDataGetSize(_buffer);
    // The size comes from the record itself, so it is capped at the buffer: a claimed 9000 in a
    // buffer of 8192 is decoded as 8192 bytes.
    if (ar_waveformDecode(_data.getDictionary(), _buffer, std::min(size, _bufferSize), block))
      return true;
    ar_log_warning() << "arWaveformClient skipping a record that is not a whole wave record.\n";
  }
}

void arWaveformClient::close() {
  _data.closeConnection();
}
