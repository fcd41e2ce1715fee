// TCP sockets over the POSIX socket interface. Every descriptor is
// close-on-exec, every send suppresses SIGPIPE, and interrupted calls are
// retried, so a peer that vanishes never takes the process down with it.
#include "arSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include "arLogStream.h"

// [SECTION] start-up

bool ar_winSockInit() {
  // POSIX sockets need no library start-up.
  return true;
}

bool ar_winSockHelper() {
  static arLock startLock("WINSOCK");
  static bool tried = false;
  static bool result = false;
  arGuard guard(startLock, "arWinSockHelper");
  if (!tried) {
    tried = true;
    result = ar_winSockInit();
    if (!result) {
      ar_log_error() << "WinSock failed to initialize.\n";
    }
  }
  return result;
}

arCommunicator::arCommunicator() {
  ar_winSockHelper();
}

// [SECTION] descriptor ownership

// One open descriptor. It is closed when the last holder lets go: the socket
// object holds one reference while open, and every operation in progress
// holds another.
//
// Reads go through a read-ahead buffer that belongs to the connection: each
// receive takes what the caller asked for and whatever else has already
// arrived behind it, and later reads on the connection are served from those
// bytes first. A record's size word and body thus cost one receive instead of
// two. The buffer lives here rather than in the socket object, so a new
// connection always starts with an empty one and a reader that is still
// finishing with a closed connection keeps its own.
struct arSocket::Descriptor {
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    const int d = fd.load();
    if (d >= 0) {
      ::close(d);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // Bytes read ahead and not yet handed out. Readiness tests on any thread
  // read it; only the reader whose turn it is changes it.
  int buffered() const { return aheadLeft.load(std::memory_order_relaxed); }

  // Copies up to n read-ahead bytes to dst; the number copied. Needs the turn.
  int takeBuffered(char* dst, int n) {
    const int left = aheadLeft.load(std::memory_order_relaxed);
    const int m = n < left ? n : left;
    if (m > 0) {
      std::memcpy(dst, ahead.get() + aheadAt, size_t(m));
      aheadAt += m;
      aheadLeft.store(left - m, std::memory_order_relaxed);
    }
    return m;
  }

  // One receive into dst (up to n bytes) and, behind it, into the empty
  // read-ahead buffer. The bytes that went to dst, 0 at the end of the stream,
  // or -1. Needs the turn and an empty buffer.
  ssize_t receive(char* dst, int n) {
    if (!ahead) {
      ahead.reset(new char[kReadAhead]);
    }
    iovec parts[2] = {{dst, size_t(n)}, {ahead.get(), size_t(kReadAhead)}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    ssize_t r;
    do {
      r = ::recvmsg(fd.load(std::memory_order_relaxed), &m, 0);
    } while (r < 0 && errno == EINTR);
    if (r > n) {
      aheadAt = 0;
      aheadLeft.store(int(r - n), std::memory_order_relaxed);
      return n;
    }
    return r;
  }

  // Holds a record of a few kilobytes whole, and keeps what a large transfer
  // copies twice small.
  static constexpr int kReadAhead = 32 * 1024;

  // Atomic because ar_close() may take it over right after another thread's
  // last use, with only the reference count between them.
  std::atomic<int> fd;
  // One reader at a time owns the read-ahead buffer: the one whose turn it is. A reader with
  // a time-out waits for its turn no longer than that, even behind a reader blocked in a
  // receive without one; false when the time ran out first.
  bool beginRead(double usecTimeout) {
    std::unique_lock<std::mutex> l(turnLock);
    if (usecTimeout > 0) {
      if (!turnFree.wait_for(
              l, std::chrono::microseconds(static_cast<long long>(std::ceil(usecTimeout))),
              [this] { return !reading; })) {
        return false;
      }
    } else {
      turnFree.wait(l, [this] { return !reading; });
    }
    reading = true;
    return true;
  }
  void endRead() {
    {
      std::lock_guard<std::mutex> l(turnLock);
      reading = false;
    }
    turnFree.notify_one();
  }
  std::mutex turnLock;
  std::condition_variable turnFree;
  bool reading = false;
  std::unique_ptr<char[]> ahead;
  int aheadAt = 0;
  std::atomic<int> aheadLeft{0};
};

namespace {

std::string errorText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  return strerror_r(err, buf, sizeof(buf));
}

int pollOne(int fd, short events, int msec) {
  pollfd p;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  int r;
  do {
    r = ::poll(&p, 1, msec);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    return r;
  }
  return p.revents;
}

int msecOf(const ar_timeval& t) {
  const double ms = double(t.sec) * 1000.0 + double(t.usec) / 1000.0;
  if (ms <= 0) {
    return 0;
  }
  return ms > 2.0e9 ? 2000000000 : int(std::ceil(ms));
}

}  // namespace

arSocket::arSocket(int type) : _type(type), _ID(-1) {
  _usageCount.set(0);
  if (type != AR_LISTENING_SOCKET && type != AR_STANDARD_SOCKET) {
    ar_log_error() << "arSocket ignoring unexpected type " << type << ".\n";
    _type = AR_STANDARD_SOCKET;
  }
}

arSocket::~arSocket() {
  // Owners close first; this only keeps a forgotten descriptor from leaking.
  std::lock_guard<std::mutex> g(_fdLock);
  _socketFD.reset();
}

std::shared_ptr<arSocket::Descriptor> arSocket::_use() {
  std::lock_guard<std::mutex> g(_fdLock);
  return _socketFD;
}

bool arSocket::isOpen() {
  return bool(_use());
}

int arSocket::ar_create() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ar_log_error() << "arSocket: socket() failed: " << errorText(errno) << "\n";
    return -1;
  }
  auto d = std::make_shared<Descriptor>(fd);
  std::lock_guard<std::mutex> g(_fdLock);
  if (_socketFD) {
    ::shutdown(_socketFD->fd, SHUT_RDWR);
  }
  _socketFD = d;
  return 0;
}

bool arSocket::_setOption(int level, int name, int value) {
  auto d = _use();
  if (!d) {
    errno = EBADF;
    return false;
  }
  return ::setsockopt(d->fd, level, name, &value, sizeof(value)) == 0;
}

bool arSocket::setReceiveBufferSize(int size) {
  if (!_setOption(SOL_SOCKET, SO_RCVBUF, size)) {
    std::cerr << "arSocket error: setReceiveBufferSize failed: " << errorText(errno) << "\n";
    return false;
  }
  return true;
}

bool arSocket::setSendBufferSize(int size) {
  if (!_setOption(SOL_SOCKET, SO_SNDBUF, size)) {
    std::cerr << "arSocket error: setSendBufferSize failed: " << errorText(errno) << "\n";
    return false;
  }
  return true;
}

bool arSocket::smallPacketOptimize(bool flag) {
  if (!_setOption(IPPROTO_TCP, TCP_NODELAY, flag ? 1 : 0)) {
    std::cerr << "arSocket error: smallPacketOptimize failed: " << errorText(errno) << "\n";
    return false;
  }
  return true;
}

bool arSocket::keepAlive(bool flag, int idleSec, int intervalSec, int count) {
  bool ok = _setOption(SOL_SOCKET, SO_KEEPALIVE, flag ? 1 : 0);
  if (ok && flag) {
    ok = _setOption(IPPROTO_TCP, TCP_KEEPIDLE, idleSec) &&
         _setOption(IPPROTO_TCP, TCP_KEEPINTVL, intervalSec) &&
         _setOption(IPPROTO_TCP, TCP_KEEPCNT, count);
  }
  if (!ok) {
    std::cerr << "arSocket error: keepAlive failed: " << errorText(errno) << "\n";
    return false;
  }
  return true;
}

bool arSocket::reuseAddress(bool flag) {
  if (!_setOption(SOL_SOCKET, SO_REUSEADDR, flag ? 1 : 0)) {
    std::cerr << "arSocket error: reuseAddress failed: " << errorText(errno) << "\n";
    return false;
  }
  return true;
}

// [SECTION] connection set-up

int arSocket::ar_connect(const char* IPaddress, int port) {
  if (_type != AR_STANDARD_SOCKET) {
    return -1;
  }
  auto d = _use();
  arSocketAddress addr;
  if (!d || !IPaddress || !addr.setAddress(IPaddress, port)) {
    ar_log_debug() << "arSocket connection failed, winsock error " << (d ? EINVAL : EBADF) << ".\n";
    return -1;
  }
  int r = ::connect(d->fd, reinterpret_cast<sockaddr*>(addr.getAddress()), addr.getAddressLength());
  if (r < 0 && errno == EINTR) {
    // The connection goes on in the background; wait for its outcome.
    const int ready = pollOne(d->fd, POLLOUT, -1);
    int err = 0;
    socklen_t len = sizeof(err);
    if (ready > 0 && ::getsockopt(d->fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      r = 0;
    } else {
      errno = err ? err : ECONNREFUSED;
    }
  }
  if (r < 0) {
    ar_log_debug() << "arSocket connection failed, winsock error " << errno << ".\n";
  }
  return r;
}

int arSocket::ar_bind(const char* IPaddress, int port) {
  if (_type != AR_LISTENING_SOCKET) {
    ar_log_error() << "arSocket: ar_bind() needs an AR_LISTENING_SOCKET.\n";
    return -1;
  }
  auto d = _use();
  arSocketAddress addr;
  const bool converted = addr.setAddress(IPaddress, port);
  int r = -1;
  int err = EBADF;
  if (d) {
    err = EINVAL;
    if (converted) {
      r = ::bind(d->fd, reinterpret_cast<sockaddr*>(addr.getAddress()), addr.getAddressLength());
      err = errno;
    }
  }
  if (r < 0) {
    ar_log_error() << "arSocket bind failed to " << (IPaddress ? IPaddress : "(localhost)") << ":"
                   << port << ": " << errorText(err) << "\n";
  }
  return r;
}

int arSocket::ar_listen(int queueSize) {
  if (_type != AR_LISTENING_SOCKET) {
    ar_log_error() << "arSocket: ar_listen() needs an AR_LISTENING_SOCKET.\n";
    return -1;
  }
  auto d = _use();
  return d ? ::listen(d->fd, queueSize) : -1;
}

std::shared_ptr<arSocket::Descriptor> arSocket::_acceptReady(arSocket* communicationSocket) {
  if (!communicationSocket) {
    ar_log_error() << "arSocket can't accept on null socket.\n";
    return nullptr;
  }
  if (_type != AR_LISTENING_SOCKET || communicationSocket->_type != AR_STANDARD_SOCKET) {
    ar_log_error()
        << "arSocket: ar_accept() needs an AR_LISTENING_SOCKET and an AR_STANDARD_SOCKET.\n";
    return nullptr;
  }
  return _use();
}

int arSocket::ar_accept(arSocket* communicationSocket, arSocketAddress* addr) {
  if (communicationSocket) {
    std::lock_guard<std::mutex> g(communicationSocket->_fdLock);
    communicationSocket->_socketFD.reset();
  }
  auto d = _acceptReady(communicationSocket);
  if (!d) {
    return -1;
  }
  arSocketAddress peer;
  for (;;) {
    *peer.getAddressLengthPtr() = sizeof(sockaddr_in);
    const int fd = ::accept4(d->fd, reinterpret_cast<sockaddr*>(peer.getAddress()),
                             peer.getAddressLengthPtr(), SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A listener also used by ar_acceptNonBlocking: wait here instead.
        if (pollOne(d->fd, POLLIN, -1) < 0) {
          return -1;
        }
        continue;
      }
      return -1;
    }
    // The peer address comes from the kernel, so the mask cannot be fooled
    // by anything the peer sends.
    if (peer.checkMask(_acceptMask)) {
      auto nd = std::make_shared<Descriptor>(fd);
      std::lock_guard<std::mutex> g(communicationSocket->_fdLock);
      communicationSocket->_socketFD = nd;
      break;
    }
    ::close(fd);
  }
  if (addr) {
    *addr = peer;
  }
  return 0;
}

int arSocket::ar_acceptNonBlocking(arSocket* communicationSocket, arSocketAddress* addr,
                                   bool* refused) {
  if (refused) {
    *refused = false;
  }
  auto d = _acceptReady(communicationSocket);
  if (!d) {
    return -1;
  }
  // Non-blocking for good: a peer that resets between a readiness test and the accept must
  // not leave the caller waiting for the next one.
  const int flags = ::fcntl(d->fd, F_GETFL);
  if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(d->fd, F_SETFL, flags | O_NONBLOCK) < 0)) {
    return -1;
  }
  arSocketAddress peer;
  int fd;
  do {
    *peer.getAddressLengthPtr() = sizeof(sockaddr_in);
    fd = ::accept4(d->fd, reinterpret_cast<sockaddr*>(peer.getAddress()),
                   peer.getAddressLengthPtr(), SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    if (errno == ECONNABORTED) {
      if (refused) {
        *refused = true;
      }
      return 0;
    }
    return -1;
  }
  if (addr) {
    *addr = peer;
  }
  if (!peer.checkMask(_acceptMask)) {
    ::close(fd);
    if (refused) {
      *refused = true;
    }
    return 0;
  }
  auto nd = std::make_shared<Descriptor>(fd);
  std::lock_guard<std::mutex> g(communicationSocket->_fdLock);
  communicationSocket->_socketFD = nd;
  return 1;
}

// [SECTION] transfers

int arSocket::ar_read(char* theData, int numBytes) {
  auto d = _use();
  if (!d || numBytes < 0) {
    return -1;
  }
  d->beginRead(0);
  ssize_t r;
  if (numBytes > 0 && d->buffered() > 0) {
    r = d->takeBuffered(theData, numBytes);
  } else {
    do {
      r = ::recv(d->fd, theData, size_t(numBytes), 0);
    } while (r < 0 && errno == EINTR);
  }
  d->endRead();
  return int(r);
}

int arSocket::ar_write(const char* theData, int numBytes) {
  auto d = _use();
  if (!d || numBytes < 0) {
    return -1;
  }
  ssize_t r;
  do {
    r = ::send(d->fd, theData, size_t(numBytes), MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return int(r);
}

bool arSocket::_wait(short events, int msec) {
  auto d = _use();
  if (!d) {
    return false;
  }
  // Bytes already read ahead are as readable as bytes in the kernel: a wait
  // that ignored them would sleep on a record that has arrived.
  if ((events & POLLIN) && d->buffered() > 0) {
    return true;
  }
  const int r = pollOne(d->fd, events, msec);
  return r > 0 && (r & (events | POLLHUP | POLLERR));
}

bool arSocket::readable(const ar_timeval& timeout) {
  return _wait(POLLIN, msecOf(timeout));
}
bool arSocket::writable(const ar_timeval& timeout) {
  return _wait(POLLOUT, msecOf(timeout));
}
bool arSocket::readable() {
  return _wait(POLLIN, 0);
}
bool arSocket::writable() {
  return _wait(POLLOUT, 0);
}
bool arSocket::peerHungUp(int msec) {
  return _wait(POLLRDHUP, msec);
}

namespace {

// Milliseconds left of a time-out started at `start`; -1 when it has passed.
int msecLeft(const ar_timeval& start, double usecTimeout) {
  const double left = usecTimeout - ar_difftime(ar_time(), start);
  if (left <= 0) {
    return -1;
  }
  return int(std::ceil(left / 1000.0));
}

// Moves exactly n bytes through `step` (one recv or send). With a positive
// time-out each step is preceded by a readiness wait bounded by what is left.
template <class Step>
bool transferExactly(int fd, int n, double usecTimeout, short events, Step step) {
  const ar_timeval start = ar_time();
  int done = 0;
  while (done < n) {
    if (usecTimeout > 0) {
      const int left = msecLeft(start, usecTimeout);
      if (left < 0) {
        return false;
      }
      const int r = pollOne(fd, events, left);
      if (r < 0) {
        return false;
      }
      if (r == 0) {
        continue;  // loops back to the time-out test
      }
    }
    const ssize_t got = step(fd, done, n - done);
    if (got <= 0) {
      return false;
    }
    done += int(got);
  }
  return true;
}

}  // namespace

bool arSocket::ar_safeRead(char* theData, int numBytes, double usecTimeout) {
  if (numBytes == 0) {
    return true;
  }
  auto d = _use();
  if (!d || numBytes < 0 || !theData) {
    return false;
  }
  ++_usageCount;
  bool ok = false;
  const ar_timeval start = usecTimeout > 0 ? ar_time() : ar_timeval(0, 0);
  if (d->beginRead(usecTimeout)) {
    const int served = d->takeBuffered(theData, numBytes);
    // The buffer is empty now unless it covered the whole read. What the wait for the turn
    // took comes off the time-out.
    const double left = usecTimeout > 0 ? usecTimeout - ar_difftime(ar_time(), start) : 0;
    ok = served == numBytes ||
         ((usecTimeout <= 0 || left > 0) &&
          transferExactly(d->fd, numBytes - served, left, POLLIN,
                          [&d, theData, served](int, int at, int count) -> ssize_t {
                            return d->receive(theData + served + at, count);
                          }));
    d->endRead();
  }
  --_usageCount;
  return ok;
}

bool arSocket::ar_safeWrite(const char* theData, int numBytes, double usecTimeout) {
  if (numBytes == 0) {
    return true;
  }
  auto d = _use();
  if (!d || numBytes < 0 || !theData) {
    return false;
  }
  ++_usageCount;
  const bool ok = transferExactly(d->fd, numBytes, usecTimeout, POLLOUT,
                                  [theData](int fd, int at, int count) -> ssize_t {
                                    ssize_t r;
                                    do {
                                      r = ::send(fd, theData + at, size_t(count), MSG_NOSIGNAL);
                                    } while (r < 0 && errno == EINTR);
                                    // A send of 0 bytes for a positive count
                                    // cannot happen; treat it as progress-free
                                    // failure rather than spinning.
                                    return r;
                                  });
  --_usageCount;
  return ok;
}

int arSocket::ar_writeSome(const char* theData, int numBytes) {
  auto d = _use();
  if (!d || numBytes < 0 || (!theData && numBytes > 0)) {
    return -1;
  }
  if (numBytes == 0) {
    return 0;
  }
  ssize_t r;
  do {
    r = ::send(d->fd, theData, size_t(numBytes), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
  return int(r);
}

int arSocket::ar_waitWritable(const std::vector<arSocket*>& sockets, std::vector<char>& ready,
                              int msec) {
  ready.assign(sockets.size(), 0);
  std::vector<std::shared_ptr<Descriptor>> held(sockets.size());
  std::vector<pollfd> p(sockets.size());
  int closed = 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    held[i] = sockets[i] ? sockets[i]->_use() : nullptr;
    p[i].fd = held[i] ? held[i]->fd.load() : -1;
    p[i].events = POLLOUT;
    p[i].revents = 0;
    if (!held[i]) {
      // A closed socket counts as failed: its owner hears of it at once.
      ready[i] = 1;
      ++closed;
    }
  }
  if (closed > 0) {
    return closed;
  }
  int r;
  do {
    r = ::poll(p.data(), nfds_t(p.size()), msec);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    return r;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    ready[i] = (p[i].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) ? 1 : 0;
  }
  return r;
}

int arSocket::ar_unacknowledged() {
  auto d = _use();
  int n = 0;
  if (!d || ::ioctl(d->fd, SIOCOUTQ, &n) != 0) return -1;
  return n;
}

std::string arSocket::getPeerName() {
  auto d = _use();
  if (!d) return "NULL";
  arSocketAddress peer;
  *peer.getAddressLengthPtr() = sizeof(sockaddr_in);
  if (::getpeername(d->fd, reinterpret_cast<sockaddr*>(peer.getAddress()),
                    peer.getAddressLengthPtr()) != 0) {
    return "NULL";
  }
  return peer.getRepresentation() + ":" + std::to_string(peer.getPort());
}

bool arSocket::getLocalAddress(arSocketAddress* out) {
  auto d = _use();
  if (!d) return false;
  *out->getAddressLengthPtr() = sizeof(sockaddr_in);
  return ::getsockname(d->fd, reinterpret_cast<sockaddr*>(out->getAddress()),
                       out->getAddressLengthPtr()) == 0;
}

int arSocket::getUsageCount() {
  return int(_usageCount);
}

void arSocket::ar_shutdown() {
  auto d = _use();
  if (d) {
    ::shutdown(d->fd, SHUT_RDWR);
  }
}

int arSocket::ar_close() {
  std::shared_ptr<Descriptor> d;
  {
    std::lock_guard<std::mutex> g(_fdLock);
    d.swap(_socketFD);
  }
  if (!d) {
    return -1;
  }
  if (d.use_count() > 1) {
    // Another thread is inside a call on it: wake it; it releases the
    // descriptor on its way out.
    return ::shutdown(d->fd, SHUT_RDWR) == 0 || errno == ENOTCONN ? 0 : -1;
  }
  // Closed by the last reference's release rather than here: a thread that has just finished
  // its call is ordered before the close only through the reference count.
  d.reset();
  return 0;
}
