// Fuzz target: arbitrary bytes as a Wavefront .obj mesh ("waveobj"), read as a static and as a timed
// model of a fresh set.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tovka_auxfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 32768) return 0;
  fuzz::MemFile file(data, size);
  if (!file.ok()) return 0;
  fuzz::quietstderr();
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  stuff* st = dazure_init(0, nullptr);
  if (st == nullptr) return 0;
  std::string path = file.path();
  char w0[] = "waveobj", w1[] = "-static", w2[] = "-c", w3[] = "2", w4[] = "-s", w5[] = "wire";
  char* argv1[] = {w0, w1, w2, w3, &path[0], nullptr};
  char* argv2[] = {w0, w4, w5, &path[0], nullptr};
  char line[2048] = "";
  dazure_read_waveobj(st, 5, argv1, line, nullptr);
  dazure_read_waveobj(st, 4, argv2, line, nullptr);
  testhost_freeset(st);
  testhost_clear();
  return 0;
}
