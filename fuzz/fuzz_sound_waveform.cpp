// Fuzz target: arbitrary bytes as a record that a waveform client received, decoded against the
// waveform service's dictionary.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arDataTemplate.h"
#include "arTemplateDictionary.h"
#include "arWaveformClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static arDataTemplate wave("wave");
  static arTemplateDictionary dictionary;
  static bool built = false;
  if (!built) {
    wave.add("data", AR_FLOAT);
    dictionary.add(&wave);
    built = true;
  }
  // Received records are aligned as the client's buffer is.
  std::vector<uint64_t> storage(size / 8 + 1);
  char* buf = reinterpret_cast<char*>(storage.data());
  if (size > 0) memcpy(buf, data, size);
  std::vector<float> block;
  if (ar_waveformDecode(&dictionary, buf, static_cast<int>(size), block) && block.size() != 1024)
    __builtin_trap();
  return 0;
}
