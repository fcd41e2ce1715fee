// Datagram sockets. Unlike the stream sockets these are used by one thread at
// a time (discovery sends a request and waits for the answers), so the
// descriptor is held directly.
#include "arUDPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

arUDPSocket::arUDPSocket() : _type(0), _ID(-1), _socketFD(-1) {}

arUDPSocket::~arUDPSocket() {
  // Owners normally close first; this only keeps a descriptor from leaking.
  if (_socketFD >= 0) {
    ::close(_socketFD);
  }
}

// Closing a descriptor that is still open lets the socket be created again without a leak. The new
// socket has default options, so broadcast, address reuse and buffer sizes must be set again.
int arUDPSocket::ar_create() {
  if (_socketFD >= 0) {
    ::close(_socketFD);
  }
  _socketFD = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return _socketFD < 0 ? -1 : 0;
}

// Covers SOL_SOCKET options that take an int. It returns setsockopt's result, 0 or -1 with errno
// set.
int arUDPSocket::_setOption(int name, int value) {
  return ::setsockopt(_socketFD, SOL_SOCKET, name, &value, sizeof(value));
}

int arUDPSocket::setBroadcast(bool state) {
  return _setOption(SO_BROADCAST, state ? 1 : 0);
}
int arUDPSocket::reuseAddress(bool flag) {
  return _setOption(SO_REUSEADDR, flag ? 1 : 0);
}
int arUDPSocket::setReceiveBufferSize(int size) {
  return _setOption(SO_RCVBUF, size);
}
int arUDPSocket::setSendBufferSize(int size) {
  return _setOption(SO_SNDBUF, size);
}

int arUDPSocket::ar_bind(arSocketAddress* addr) {
  int r = -1;
  // A null address never reaches bind, so EINVAL is preset as the reason to report.
  int err = EINVAL;
  if (addr) {
    r = ::bind(_socketFD, reinterpret_cast<sockaddr*>(addr->getAddress()),
               addr->getAddressLength());
    // Saved at once, because the stream output below may itself change errno.
    err = errno;
  }
  if (r < 0) {
    char buf[256];
    std::cerr << "arUDPSocket bind failed: " << strerror_r(err, buf, sizeof(buf)) << "\n";
  }
  return r;
}

int arUDPSocket::ar_read(char* theData, int numBytes, arSocketAddress* addr) {
  if (numBytes < 0 || !theData) {
    return -1;
  }
  ssize_t r;
  do {
    // The address length is both input and output of recvfrom, so it is set to the full capacity
    // again before each attempt. A datagram longer than numBytes is cut and the rest is lost; a
    // return of 0 can be an empty datagram.
    if (addr) {
      *addr->getAddressLengthPtr() = sizeof(sockaddr_in);
      r = ::recvfrom(_socketFD, theData, size_t(numBytes), 0,
                     reinterpret_cast<sockaddr*>(addr->getAddress()), addr->getAddressLengthPtr());
    } else {
      r = ::recvfrom(_socketFD, theData, size_t(numBytes), 0, nullptr, nullptr);
    }
  } while (r < 0 && errno == EINTR);
  return int(r);
}

// Unlike ar_read, a destination is required here. A call interrupted by a signal is repeated.
int arUDPSocket::ar_write(const char* theData, int numBytes, arSocketAddress* addr) {
  if (numBytes < 0 || !theData || !addr) {
    return -1;
  }
  ssize_t r;
  do {
    r = ::sendto(_socketFD, theData, size_t(numBytes), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(addr->getAddress()), addr->getAddressLength());
  } while (r < 0 && errno == EINTR);
  return int(r);
}

int arUDPSocket::ar_close() {
  if (_socketFD < 0) {
    return -1;
  }
  const int r = ::close(_socketFD);
  // Marks the socket closed, so neither a second ar_close() nor the destructor closes a number the
  // system may have given to another file.
  _socketFD = -1;
  return r;
}

// The descriptor stays open and owned here; ar_close() must still follow.
void arUDPSocket::ar_shutdown() {
  if (_socketFD >= 0) ::shutdown(_socketFD, SHUT_RDWR);
}

int arUDPSocket::receivingInterface(bool flag) {
  const int on = flag ? 1 : 0;
  // IP_PKTINFO belongs to the IP level, so _setOption, which is fixed to SOL_SOCKET, cannot set
  // it.
  return ::setsockopt(_socketFD, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
}

int arUDPSocket::ar_readWithInterface(char* theData, int numBytes, arSocketAddress* addr,
                                      std::string& localAddress, int& interfaceIndex) {
  // These values remain if the read fails or no packet information comes with the datagram.
  localAddress = "NULL";
  interfaceIndex = -1;
  if (numBytes < 0 || !theData) return -1;
  iovec io{theData, size_t(numBytes)};
  // The kernel writes cmsghdr records into this buffer, so it needs their alignment; CMSG_SPACE
  // includes header and padding.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  if (addr) {
    m.msg_name = addr->getAddress();
    m.msg_namelen = sizeof(sockaddr_in);
  }
  ssize_t r;
  do {
    r = ::recvmsg(_socketFD, &m, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (addr) *addr->getAddressLengthPtr() = m.msg_namelen;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    // Copied out because CMSG_DATA need not be aligned for an in_pktinfo.
    std::memcpy(&info, CMSG_DATA(c), sizeof(info));
    char text[INET_ADDRSTRLEN] = {0};
    // ipi_spec_dst is the local address; for a broadcast, the destination in the packet header
    // would be the broadcast address instead.
    if (inet_ntop(AF_INET, &info.ipi_spec_dst, text, sizeof(text))) localAddress = text;
    interfaceIndex = info.ipi_ifindex;
  }
  return int(r);
}
