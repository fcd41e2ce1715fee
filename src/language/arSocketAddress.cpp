// Address conversion and accept-mask checks. setAddress deliberately keeps the classic
// dotted-text converter, whose failure value is the all-ones address; accept entries and masks
// are read by a strict reader of their own, since that converter takes hex, octal and trailing
// blanks, and a stray byte in a mask must not widen who is admitted.
#include "arSocketAddress.h"

#include <arpa/inet.h>

#include <cstring>
#include <iostream>

#include "arLogStream.h"
#include "arStringUtilities.h"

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

const char* const kBlanks = " \t\r\n";

std::string trimmed(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A decimal number of at most `maxDigits` digits, digits only and without a leading zero.
bool readDecimal(const std::string& text, std::string::size_type begin, std::string::size_type end,
                 size_t maxDigits, unsigned& value) {
  const size_t n = end - begin;
  if (n == 0 || n > maxDigits || (n > 1 && text[begin] == '0')) return false;
  value = 0;
  for (std::string::size_type i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + unsigned(text[i] - '0');
  }
  return true;
}

// Four decimal numbers 0..255 joined by dots, nothing else; the result in network order.
bool readQuad(const std::string& text, uint32_t& out) {
  uint32_t host = 0;
  std::string::size_type begin = 0;
  for (int part = 0; part < 4; ++part) {
    std::string::size_type end = part < 3 ? text.find('.', begin) : text.size();
    if (end == std::string::npos) return false;
    unsigned v = 0;
    if (!readDecimal(text, begin, end, 3, v) || v > 255) return false;
    host = host << 8 | v;
    begin = end + 1;
  }
  out = htonl(host);
  return true;
}

// A mask part: a prefix length 0..32 or a dotted quad other than all ones (which the classic
// converter cannot tell from a failure, so it never was a mask here).
bool readMask(const std::string& text, uint32_t& out) {
  if (text.find('.') == std::string::npos) {
    unsigned bits = 0;
    if (!readDecimal(text, 0, text.size(), 2, bits) || bits > 32) return false;
    out = htonl(bits == 0 ? 0u : ~0u << (32 - bits));
    return true;
  }
  return readQuad(text, out) && out != ~0u;
}

// A netmask for the arithmetic of mask() and broadcastAddress(): read as an accept entry's mask.
bool netmaskOf(const char* text, in_addr_t& m) {
  if (!text) return false;
  uint32_t read = 0;
  if (!readMask(trimmed(text), read)) return false;
  m = read;
  return true;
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

arAcceptEntry arSocketAddress::readAcceptEntry(const std::string& text) {
  arAcceptEntry e;
  e.text = trimmed(text);
  if (e.text.empty()) return e;
  const std::string::size_type slash = e.text.find('/');
  e.hasMask = slash != std::string::npos;
  e.addressText = trimmed(e.text.substr(0, slash));
  if (e.hasMask) {
    e.maskText = trimmed(e.text.substr(slash + 1));
    if (e.maskText.empty()) {
      e.fault = arAcceptEntry::nothingAfterSlash;
      return e;
    }
  }
  // All ones is the classic converter's failure value: never an address here either.
  if (!readQuad(e.addressText, e.address) || e.address == ~0u) {
    e.fault = arAcceptEntry::badAddress;
    return e;
  }
  if (e.hasMask && !readMask(e.maskText, e.mask)) {
    e.fault = arAcceptEntry::badMask;
    return e;
  }
  e.fault = arAcceptEntry::none;
  return e;
}

std::string arAcceptEntry::error() const {
  switch (fault) {
    case none:
      return "";
    case empty:
      return "'" + ar_escapeForLog(text) + "' is empty";
    case nothingAfterSlash:
      return "'" + ar_escapeForLog(text) + "' has nothing after its '/'";
    case badAddress:
      return "'" + ar_escapeForLog(text) + "': the address '" + ar_escapeForLog(addressText) +
             "' is not four decimal numbers 0-255 joined by dots";
    case badMask:
      return "'" + ar_escapeForLog(text) + "': the mask '" + ar_escapeForLog(maskText) +
             "' is neither a prefix length 0-32 nor four decimal numbers 0-255 joined by dots "
             "(255.255.255.255 is written 32)";
  }
  return "";
}

std::string arAcceptEntry::caution() const {
  if (!valid()) return "";
  if (mask == 0) return "'" + ar_escapeForLog(text) + "' admits every address";
  // Leading ones only: the mask's zeros are then its low bits, and they plus one are a power
  // of two.
  const uint32_t zeros = ~ntohl(mask);
  if ((zeros & (zeros + 1)) != 0) {
    return "'" + ar_escapeForLog(text) +
           "' has a mask whose ones are not all leading: it admits addresses " +
           "scattered over many networks";
  }
  return "";
}

bool arSocketAddress::checkMask(std::list<std::string>& criteria) const {
  if (criteria.empty()) {
    return true;
  }
  const uint32_t me = _theAddress.sin_addr.s_addr;
  for (const std::string& text : criteria) {
    const arAcceptEntry entry = readAcceptEntry(text);
    // An address alone that does not read never equals a peer's dotted text: no message.
    switch (entry.fault) {
      case arAcceptEntry::nothingAfterSlash:
        ar_log_error() << "checkMask() skipping weird address/netmask string '"
                       << ar_escapeForLog(text) << ";.\n";
        continue;
      case arAcceptEntry::badAddress:
        if (entry.hasMask) {
          ar_log_error() << "arSocketAddress: invalid address '"
                         << ar_escapeForLog(entry.addressText) << "'.\n";
        }
        continue;
      case arAcceptEntry::badMask:
        ar_log_error() << "arSocketAddress: invalid mask '" << ar_escapeForLog(entry.maskText)
                       << "'.\n";
        continue;
      default:
        break;
    }
    if (entry.admits(me)) {
      return true;
    }
  }
  return false;
}
