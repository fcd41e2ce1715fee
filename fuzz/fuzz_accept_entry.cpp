// Fuzz target: reading one accept-list entry (kvhserver --accept, the command port's setting,
// any data server's mask), checked against the system's strict converter and against the
// filter that uses it: an entry that does not read admits nobody, and one that reads admits
// exactly the addresses its network holds.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "arLogStream.h"
#include "arSocketAddress.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static bool quiet = (ar_log().setLogLevel(AR_LOG_CRITICAL), true);
  (void)quiet;
  const std::string text((const char*)data, size);
  const arAcceptEntry e = arSocketAddress::readAcceptEntry(text);
  check(e.valid() == e.error().empty());
  if (e.fault == arAcceptEntry::badAddress || e.valid()) {
    // The address part is what the strict converter takes (decimal, no leading zeros), all
    // ones aside.
    in_addr a{};
    const bool converts = e.addressText.find('\0') == std::string::npos &&
                          inet_pton(AF_INET, e.addressText.c_str(), &a) == 1 && a.s_addr != ~0u;
    check(converts == (e.fault != arAcceptEntry::badAddress));
    if (converts) check(a.s_addr == e.address);
  }
  if (e.valid()) {
    // Read again from its own text, it is the same entry.
    const arAcceptEntry again = arSocketAddress::readAcceptEntry(e.text);
    check(again.valid() && again.address == e.address && again.mask == e.mask);
    check(e.hasMask || e.mask == ~0u);
  }
  // Addresses near the entry's and one taken from the input: the filter agrees with the entry,
  // and an invalid entry admits none of them.
  uint32_t fromInput = 0;
  if (size > 0) std::memcpy(&fromInput, data, size < 4 ? size : 4);
  const uint32_t peers[] = {e.address, e.address ^ htonl(1), e.address ^ htonl(0x80000000u),
                            fromInput, htonl(0x7f000001u)};
  std::list<std::string> mask = {text};
  for (uint32_t p : peers) {
    arSocketAddress peer;
    in_addr in{};
    in.s_addr = p;
    char dotted[INET_ADDRSTRLEN];
    check(inet_ntop(AF_INET, &in, dotted, sizeof(dotted)) != nullptr);
    if (!peer.setAddress(dotted, 0)) continue;  // all ones
    const bool admitted = peer.checkMask(mask);
    check(admitted == e.admits(p));
    if (!e.valid()) check(!admitted);
    if (e.valid()) check(admitted == ((p & e.mask) == (e.address & e.mask)));
  }
  (void)e.caution();
  return 0;
}
