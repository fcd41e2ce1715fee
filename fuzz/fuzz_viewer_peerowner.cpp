// Fuzz target: the socket-table scanner that tells who owns a loopback client. The first two
// bytes choose the table kind and the end looked for; the rest is the table's text. Whatever it
// reads, the owner is one of the table's uids, "none" or "unknown".
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

#include "rk_peerowner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const bool v6 = (data[0] & 1) != 0;
  const uint16_t peerPort = (uint16_t)(data[1] * 257);
  long owner = RK_OWNER_NONE;
  rk_tcp_owner_scan((const char*)data + 2, size - 2, v6, htonl(0x7f000001), peerPort, 8675, &owner);
  if (owner < RK_OWNER_UNKNOWN || owner > 9999999999L) abort();
  return 0;
}
