// Drives the PForth compiler with arbitrary program text, the way a device configuration or a
// cluster parameter hands it over, and runs whatever compiles twice. A step bound keeps chains of
// definitions from running for long; output and the log are silenced.
#include <cstdint>
#include <iostream>
#include <string>

#include "arLogStream.h"
#include "arPForth.h"

namespace {
struct Silence {
  Silence() {
    ar_log().setLogLevel(AR_LOG_SILENT);
    // A stream without a buffer is bad, so every write to it is skipped at once.
    std::cout.rdbuf(nullptr);
    std::cerr.rdbuf(nullptr);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Silence silence;
  // Longer texts only repeat what short ones reach, at the cost of time per input.
  if (size > 16384) return 0;
  arPForth machine;
  // A word that walks cells or logs stack lines counts one step for each, so a run stays near
  // 2,000 steps; programs with a large data space are only compiled.
  machine.setStepLimit(2000);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (machine.compileProgram(text) && machine.dataspaceSize() <= 1024) {
    machine.runProgram();
    machine.runProgram();
  }
  return 0;
}
