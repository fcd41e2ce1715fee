// A client of the waveform service "KVH_WAVEFORM": it finds the service through the cluster,
// takes the service's dictionary and reads one "wave" record of 1024 floats per mixed block.
#ifndef AR_WAVEFORM_CLIENT_H
#define AR_WAVEFORM_CLIENT_H

#include <string>
#include <vector>

#include "arDataClient.h"

class arKVHClient;
class arTemplateDictionary;

class arWaveformClient {
 public:
  arWaveformClient();
  ~arWaveformClient();
  arWaveformClient(const arWaveformClient&) = delete;
  arWaveformClient& operator=(const arWaveformClient&) = delete;

  // The service of this user (or location) on networks (slash-separated), found and dialled.
  bool connect(arKVHClient& client, const std::string& networks);
  bool connect(const std::string& address, int port);
  // The next block's 1024 floats; false when the connection ends. A record that is not a
  // whole "wave" record is skipped with one line.
  bool read(std::vector<float>& block);
  // Wakes a read on another thread, which then fails.
  void close();

 private:
  arDataClient _data;
  char* _buffer;
  int _bufferSize;
};

// One received record, `length` readable bytes, decoded against the service's dictionary: true
// with the 1024 floats when it is a whole "wave" record.
bool ar_waveformDecode(arTemplateDictionary* dictionary, const char* record, int length,
                       std::vector<float>& block);

#endif
