// IPv4 datagram sockets with broadcast, used for server discovery.
#pragma once

#include <string>

#include "arSocket.h"
#include "arSocketAddress.h"

class arUDPSocket : public arCommunicator {
 public:
  arUDPSocket();
  ~arUDPSocket() override;
  arUDPSocket(const arUDPSocket&) = delete;
  arUDPSocket& operator=(const arUDPSocket&) = delete;

  void setID(int theID) { _ID = theID; }
  int getID() const { return _ID; }

  // 0 on success, -1 when no descriptor could be opened.
  int ar_create();
  int setBroadcast(bool state);
  int reuseAddress(bool flag);
  int setReceiveBufferSize(int size);
  int setSendBufferSize(int size);
  int ar_bind(arSocketAddress* addr);
  int ar_read(char* theData, int numBytes, arSocketAddress* addr);
  int ar_write(const char* theData, int numBytes, arSocketAddress* addr);
  // As ar_read, and also names the local interface the datagram arrived on: its address as
  // dotted text and its interface index (needs receivingInterface(true) first).
  int receivingInterface(bool flag);
  int ar_readWithInterface(char* theData, int numBytes, arSocketAddress* addr,
                           std::string& localAddress, int& interfaceIndex);
  int ar_close();
  // Wakes a thread blocked in ar_read(), which then returns at once.
  void ar_shutdown();

 private:
  int _setOption(int name, int value);

  [[maybe_unused]] int _type;  // kept for the layout; nothing reads it
  int _ID;
  int _socketFD;
};
