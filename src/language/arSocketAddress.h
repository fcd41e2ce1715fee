// An IPv4 address and port, with the netmask arithmetic and accept filter that
// servers use to decide which peers may connect.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <list>
#include <string>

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

 private:
  sockaddr_in _theAddress;
  socklen_t _addressLength;
};
