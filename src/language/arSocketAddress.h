// An IPv4 address and port, with the netmask arithmetic and accept filter that
// servers use to decide which peers may connect.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <list>
#include <string>

// One entry of an accept list: an address alone, which admits exactly that peer, or an address
// and a mask joined by '/', which admits every peer that agrees with the address where the mask
// has ones. Blanks, tabs, CR and LF around the entry and around its two parts are not part of
// it. An address is four decimal numbers 0..255 joined by dots; a mask is such a quad (not
// 255.255.255.255) or a prefix length 0..32. Numbers are digits only, without leading zeros (other
// converters read those as octal): any other text makes the entry invalid, and an invalid entry
// admits nobody.
struct arAcceptEntry {
  enum Fault { none, empty, nothingAfterSlash, badAddress, badMask };
  Fault fault = empty;
  std::string text;         // the entry without its surrounding blanks
  std::string addressText;  // its two parts, likewise
  std::string maskText;
  bool hasMask = false;
  uint32_t address = 0;  // network order
  uint32_t mask = ~0u;   // network order; all ones for an address alone

  bool valid() const { return fault == none; }
  bool admits(uint32_t peer) const { return valid() && (peer & mask) == (address & mask); }
  // Why it is invalid ("" when valid); the entry's own text in it is escaped for a log line.
  std::string error() const;
  // What deserves a warning about a valid entry ("" when nothing): one that admits every
  // address, or a mask whose ones are not all leading.
  std::string caution() const;
};

class arSocketAddress {
 public:
  arSocketAddress();

  // A null ip means every interface. False when the text does not convert;
  // 255.255.255.255 also gives false (it is the converter's failure value).
  bool setAddress(const char* IPaddress, int port);
  void setPort(int port);

  sockaddr_in* getAddress() { return &_theAddress; }
  const sockaddr_in* getAddress() const { return &_theAddress; }
  int getAddressLength() const { return static_cast<int>(_addressLength); }
  socklen_t* getAddressLengthPtr() { return &_addressLength; }

  std::string getRepresentation() const;
  int getPort() const;
  std::string mask(const char* maskAddress) const;
  std::string broadcastAddress(const char* maskAddress) const;
  bool checkMask(std::list<std::string>& criteria) const;
  // The one reading of an accept-list entry, used wherever such a list is taken.
  static arAcceptEntry readAcceptEntry(const std::string& text);

 private:
  sockaddr_in _theAddress;
  socklen_t _addressLength;
};
