// Fuzz target: a slave's loop over a received command packet, as the frame record hands it
// over (the bytes and their count); every decoded command is frozen again and must thaw to the
// same words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rk_cmd.h"
#include "tovka_testhost.h"

namespace {

void refreeze(const RkCmd& cmd, const char*, void*) {
  std::string again;
  cmd.freezeInto(again);
  RkCmd back(CMD_NONE, 0, nullptr);
  int offset = 0;
  if (back.thawFrom(again.data(), offset, true, (int)again.size()) != cmd.argc ||
      offset != (int)again.size())
    abort();
  for (int i = 0; i < cmd.argc; i++)
    if (std::string(back.argv[i]) != cmd.argv[i]) abort();
  back.release(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (testhost_echo(getenv("FUZZ_VERBOSE") != nullptr), true);
  (void)quiet;
  // The field's own buffer: exactly the bytes received, nothing after them.
  std::vector<char> packet(data, data + size);
  rk_thaw_packet(packet.data(), (int)packet.size(), refreeze, nullptr);
  testhost_clear();
  return 0;
}
