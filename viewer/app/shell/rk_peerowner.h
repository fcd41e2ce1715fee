// Who owns the other end of a TCP connection from this host: the uid the kernel's socket
// diagnostics, or else its socket tables (/proc/net/tcp and /proc/net/tcp6), give for the
// client's socket (what `ss -e` shows). Only libc; the table scanner takes the table's text so
// that it can be tested and fuzzed without a kernel.
#ifndef RK_PEEROWNER_H
#define RK_PEEROWNER_H

#include <stddef.h>
#include <stdint.h>

enum {
  RK_OWNER_NONE = -1,     // no socket of the tables is that end
  RK_OWNER_UNKNOWN = -2,  // closed (a time-wait entry shows no owner), or two entries disagree
  RK_OWNER_NO_DESCRIPTOR = -3,  // not looked up: the process (or system) is out of descriptors
};

// Folds the sockets of one table's text (len bytes; tcp6 when v6) whose local end is
// peerAddr:peerPort (IPv4, peerAddr in network order; in tcp6 as ::ffff:a.b.c.d) and whose remote
// port is listenPort into *owner, which starts as RK_OWNER_NONE: the uid of the first such
// socket, RK_OWNER_UNKNOWN when one of them shows no owner or a second one names another uid.
// Lines that do not parse are skipped.
void rk_tcp_owner_scan(const char* text, size_t len, bool v6, uint32_t peerAddr, uint16_t peerPort,
                       uint16_t listenPort, long* owner);

enum RkDiagAnswer {
  RK_DIAG_OWNER,           // the socket was found: its owner
  RK_DIAG_NO_SUCH_SOCKET,  // the diagnostics answer, and know no such socket
  RK_DIAG_UNAVAILABLE,     // no answer (no socket diagnostics in this kernel)
  RK_DIAG_NO_DESCRIPTOR,   // not asked: no descriptor for the question (errno says which)
};
// The kernel's socket diagnostics (what `ss -e` asks) for the client socket
// peerAddr:peerPort -> localAddr:listenPort (addresses in network order): its owner in *owner
// (RK_OWNER_UNKNOWN for a closed socket's time-wait entry), microseconds where reading the
// tables walks every socket.
RkDiagAnswer rk_diag_owner(uint32_t peerAddr, uint16_t peerPort, uint32_t localAddr,
                           uint16_t listenPort, long* owner);

// The owner of a client on this host, for one thread: the socket diagnostics; only where they
// do not answer, both tables, read at most tableReadsPerSecond times a second (beyond that the
// owner is RK_OWNER_UNKNOWN). A client the diagnostics do not know (it reset or closed before
// it was asked about) is RK_OWNER_NONE at once. Out of descriptors, neither can be asked: the
// owner is RK_OWNER_NO_DESCRIPTOR, and shortage() tells which limit (EMFILE or ENFILE).
class RkTcpOwner {
 public:
  explicit RkTcpOwner(int tableReadsPerSecond = 4);
  long owner(uint32_t peerAddr, uint16_t peerPort, uint32_t localAddr, uint16_t listenPort);
  // The errno of the last lookup that could not run for want of a descriptor.
  int shortage() const { return _shortage; }
  // Times the tables were read.
  int tableReads() const { return _tableReads; }
  // Acts as on a kernel without socket diagnostics.
  void useTablesOnly() { _forceTables = true; }

 private:
  int _diagnostics();
  int _limit;
  bool _forceTables = false;
  bool _diag = false;
  double _probed = -1e9;
  double _window = -1e9;
  int _inWindow = 0;
  int _tableReads = 0;
  int _shortage = 0;
};

// Whether addr (network order) is an address of this host: 127/8, or an address of one of its
// interfaces as they are now.
bool rk_local_address(uint32_t addr);

#endif
