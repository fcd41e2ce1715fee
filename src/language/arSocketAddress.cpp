// Address conversion and accept-mask checks. Conversion deliberately keeps the
// classic dotted-text converter, whose failure value is the all-ones address.
#include "arSocketAddress.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "arLogStream.h"

namespace {

// Dotted text of a network-order address, or "NULL".
std::string dotted(in_addr_t a) {
  in_addr addr;
  addr.s_addr = a;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &addr, text, sizeof(text))) {
    std::cerr << "arSocketAddress error: internal address format invalid.\n";
    return "NULL";
  }
  return text;
}

// A netmask as dotted text (255.255.255.0) or as a prefix length (24). The dotted converter alone
// would read "24" as 0.0.0.24, a mask that admits nearly every address, so a text of digits
// only is a prefix length or nothing.
bool netmaskOf(const char* text, in_addr_t& m) {
  if (!text) return false;
  const size_t n = std::strlen(text);
  if (n > 0 && std::strspn(text, "0123456789") == n) {
    if (n > 2) return false;
    const int bits = std::atoi(text);
    if (bits > 32) return false;
    m = htonl(bits == 0 ? 0u : ~0u << (32 - bits));
    return true;
  }
  m = inet_addr(text);
  return m != INADDR_NONE;
}

}  // namespace

arSocketAddress::arSocketAddress() : _addressLength(sizeof(sockaddr_in)) {
  std::memset(&_theAddress, 0, sizeof(_theAddress));
}

bool arSocketAddress::setAddress(const char* IPaddress, int port) {
  std::memset(&_theAddress, 0, sizeof(_theAddress));
  _theAddress.sin_family = AF_INET;
  _theAddress.sin_port = htons(static_cast<uint16_t>(port));
  if (!IPaddress) {
    _theAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  _theAddress.sin_addr.s_addr = inet_addr(IPaddress);
  return _theAddress.sin_addr.s_addr != INADDR_NONE;
}

void arSocketAddress::setPort(int port) {
  _theAddress.sin_port = htons(static_cast<uint16_t>(port));
}

int arSocketAddress::getPort() const {
  return ntohs(_theAddress.sin_port);
}

std::string arSocketAddress::getRepresentation() const {
  return dotted(_theAddress.sin_addr.s_addr);
}

std::string arSocketAddress::mask(const char* maskAddress) const {
  in_addr_t m;
  if (!netmaskOf(maskAddress, m)) {
    return "NULL";
  }
  return dotted(_theAddress.sin_addr.s_addr & m);
}

std::string arSocketAddress::broadcastAddress(const char* maskAddress) const {
  in_addr_t m;
  if (!netmaskOf(maskAddress, m)) {
    return "NULL";
  }
  return dotted((_theAddress.sin_addr.s_addr & m) | ~m);
}

bool arSocketAddress::checkMask(std::list<std::string>& criteria) const {
  if (criteria.empty()) {
    return true;
  }
  const std::string me = getRepresentation();
  for (const std::string& entry : criteria) {
    const std::string::size_type slash = entry.find('/');
    if (slash == std::string::npos) {
      if (entry == me) {
        return true;
      }
      continue;
    }
    if (slash == entry.size() - 1) {
      ar_log_error() << "checkMask() skipping weird address/netmask string '" << entry << ";.\n";
      continue;
    }
    const std::string address = entry.substr(0, slash);
    const std::string netmask = entry.substr(slash + 1);
    arSocketAddress other;
    if (!other.setAddress(address.c_str(), 0)) {
      ar_log_error() << "arSocketAddress: invalid address '" << address << "'.\n";
      continue;
    }
    const std::string theirs = other.mask(netmask.c_str());
    if (theirs == "NULL") {
      ar_log_error() << "arSocketAddress: invalid mask '" << netmask << "'.\n";
      continue;
    }
    if (theirs == mask(netmask.c_str())) {
      return true;
    }
  }
  return false;
}
