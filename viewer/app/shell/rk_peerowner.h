// Who owns the other end of a loopback TCP connection: the uid the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6, what `ss -e` shows) give for the client's socket. Only
// libc; the scanner takes the table's text so that it can be tested and fuzzed without a kernel.
#ifndef RK_PEEROWNER_H
#define RK_PEEROWNER_H

#include <stddef.h>
#include <stdint.h>

enum {
  RK_OWNER_NONE = -1,     // no socket of the tables is that end
  RK_OWNER_UNKNOWN = -2,  // closed (a time-wait entry shows no owner), or two entries disagree
};

// Folds the sockets of one table's text (len bytes; tcp6 when v6) whose local end is
// peerAddr:peerPort (IPv4, peerAddr in network order; in tcp6 as ::ffff:a.b.c.d) and whose remote
// port is listenPort into *owner, which starts as RK_OWNER_NONE: the uid of the first such
// socket, RK_OWNER_UNKNOWN when one of them shows no owner or a second one names another uid.
// Lines that do not parse are skipped.
void rk_tcp_owner_scan(const char* text, size_t len, bool v6, uint32_t peerAddr, uint16_t peerPort,
                       uint16_t listenPort, long* owner);

// The owner of the loopback client peerAddr:peerPort connected to listenPort: the kernel's
// socket diagnostics for the connection to 127.0.0.1 (as `ss -e` shows it), else both tables.
long rk_tcp_owner(uint32_t peerAddr, uint16_t peerPort, uint16_t listenPort);

#endif
