// TCP stream sockets (listening or connected) and the "safe" exact-length
// transfers that every record connection is built on.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arSocketAddress.h"
#include "arThread.h"
#include "arTime.h"

// Starts the platform's socket library once per process; true when it runs.
bool ar_winSockHelper();
bool ar_winSockInit();

// Base of every socket class: constructing one makes sure the socket library
// is started.
class arCommunicator {
 public:
  arCommunicator();
  virtual ~arCommunicator() {}
};

enum arSocketType { AR_LISTENING_SOCKET = 1, AR_STANDARD_SOCKET = 2 };

class arSocket : public arCommunicator {
 public:
  explicit arSocket(int type);
  virtual ~arSocket();
  arSocket(const arSocket&) = delete;
  arSocket& operator=(const arSocket&) = delete;

  void setID(int theID) { _ID = theID; }
  int getID() const { return _ID; }

  int ar_create();
  bool setReceiveBufferSize(int size);
  bool setSendBufferSize(int size);
  bool smallPacketOptimize(bool flag);
  // TCP keep-alive: after idleSec without traffic, count probes intervalSec apart; a peer that
  // answers none of them fails the connection.
  bool keepAlive(bool flag, int idleSec = 10, int intervalSec = 5, int count = 3);
  bool reuseAddress(bool flag);

  int ar_connect(const char* IPaddress, int port);
  int ar_bind(const char* IPaddress, int port);
  int ar_listen(int queueSize);
  int ar_accept(arSocket* communicationSocket, arSocketAddress* addr = nullptr);
  // Takes at most one waiting connection and never waits: 1 when one was accepted into
  // communicationSocket, 0 when none was waiting or the one waiting was refused by the accept
  // mask or reset before it could be taken (it is closed, *refused is set and addr holds the
  // peer when it is known), -1 on failure. communicationSocket is left alone unless a
  // connection was accepted into it. The listener is made non-blocking for good; the
  // blocking ar_accept still waits on it.
  int ar_acceptNonBlocking(arSocket* communicationSocket, arSocketAddress* addr = nullptr,
                           bool* refused = nullptr);

  int ar_read(char* theData, int numBytes);
  int ar_write(const char* theData, int numBytes);
  bool readable(const ar_timeval& timeout);
  bool writable(const ar_timeval& timeout);
  bool readable();
  bool writable();
  // Whether the peer closed its end (or the connection failed) within `msec` milliseconds;
  // bytes that arrive do not end the wait.
  bool peerHungUp(int msec);

  // Exactly numBytes or false. usecTimeout <= 0 waits without limit.
  bool ar_safeRead(char* theData, int numBytes, double usecTimeout = 0);
  bool ar_safeWrite(const char* theData, int numBytes, double usecTimeout = 0);
  // Writes what the connection takes now, without waiting: the bytes written (0 when it takes
  // none at the moment), or -1 when the connection failed.
  int ar_writeSome(const char* theData, int numBytes);
  // Waits up to msec (-1: no limit) until at least one of the sockets can take bytes or has
  // failed; ready[i] is set for those. The number ready, 0 when the time ran out, -1 on failure.
  static int ar_waitWritable(const std::vector<arSocket*>& sockets, std::vector<char>& ready,
                             int msec);
  // Bytes written that the peer's end has not yet taken in (not sent, or not acknowledged); -1
  // when the socket is closed or the count cannot be had. Once it is 0 the peer holds everything
  // written, even if the connection is then reset.
  int ar_unacknowledged();

  int getUsageCount();

  // Safe to call while another thread is blocked on this socket: the socket is
  // shut down at once (which wakes that thread) and the descriptor itself is
  // released when its last user returns, so its number cannot be reused under
  // a reader that still holds it.
  int ar_close();

  // Shuts the connection down in both directions without releasing the
  // descriptor; wakes any thread blocked on it.
  void ar_shutdown();

  bool isOpen();
  // "address:port" of the connected peer, or "NULL".
  std::string getPeerName();
  // This end's address (the one the peer dialled, for an accepted connection); false when the
  // socket is closed.
  bool getLocalAddress(arSocketAddress* out);
  void setAcceptMask(std::list<std::string>& mask) { _acceptMask = mask; }

 private:
  struct Descriptor;
  std::shared_ptr<Descriptor> _use();
  bool _setOption(int level, int name, int value);
  bool _wait(short events, int msec);
  // Shared checks of both accepts: the roles and the listener's descriptor.
  std::shared_ptr<Descriptor> _acceptReady(arSocket* communicationSocket);

  int _type;
  int _ID;
  arIntAtom _usageCount;
  std::mutex _fdLock;
  std::shared_ptr<Descriptor> _socketFD;
  std::list<std::string> _acceptMask;
};
