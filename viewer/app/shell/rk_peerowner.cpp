// The kernel's socket tables, one socket a line after a header line:
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
// with addresses in hex as the kernel holds them in memory ("0100007F:1FE3" is 127.0.0.1:8163
// on a little-endian machine) and tcp6 addresses as four such 32-bit words. A time-wait entry
// (timer 3) is what is left of a closed socket: it shows uid 0 whoever owned the socket.
#include "rk_peerowner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace {

const size_t kMaxTable = 32u << 20;  // a machine with some 200,000 sockets

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly n hex digits at p (n <= 8).
bool hexWord(const char* p, const char* end, int n, uint32_t* out) {
  if (end - p < n) return false;
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    int d = hexDigit(p[i]);
    if (d < 0) return false;
    v = (v << 4) | (uint32_t)d;
  }
  *out = v;
  return true;
}

// One field of a line: [*p, end of the field); *p moves past it and the blanks after it.
bool field(const char** p, const char* end, const char** start, size_t* len) {
  const char* s = *p;
  while (s < end && (*s == ' ' || *s == '\t')) s++;
  const char* e = s;
  while (e < end && *e != ' ' && *e != '\t') e++;
  if (e == s) return false;
  *start = s;
  *len = (size_t)(e - s);
  *p = e;
  return true;
}

// An address field "ADDR:PORT": the IPv4 address in network order (tcp6: only a v4-mapped
// address converts) and the port.
bool endpoint(const char* s, size_t len, bool v6, bool* v4, uint32_t* addr, uint16_t* port) {
  const size_t words = v6 ? 4 : 1;
  if (len != words * 8 + 1 + 4 || s[words * 8] != ':') return false;
  uint32_t w[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < words; i++)
    if (!hexWord(s + 8 * i, s + len, 8, &w[i])) return false;
  uint32_t p;
  if (!hexWord(s + words * 8 + 1, s + len, 4, &p)) return false;
  *port = (uint16_t)p;
  // The words are the address's bytes as the machine stores 32-bit values.
  unsigned char bytes[16];
  for (size_t i = 0; i < words; i++) memcpy(bytes + 4 * i, &w[i], 4);
  if (!v6) {
    memcpy(addr, bytes, 4);
    *v4 = true;
    return true;
  }
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  *v4 = memcmp(bytes, mapped, 12) == 0;
  memcpy(addr, bytes + 12, 4);
  return true;
}

bool decimal(const char* s, size_t len, long* out) {
  if (len == 0 || len > 10) return false;
  long v = 0;
  for (size_t i = 0; i < len; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

void scanLine(const char* p, const char* end, bool v6, uint32_t peerAddr, uint16_t peerPort,
              uint16_t listenPort, long* owner) {
  const char* f[8];
  size_t n[8];
  for (int i = 0; i < 8; i++)
    if (!field(&p, end, &f[i], &n[i])) return;
  // f: sl, local, remote, st, tx:rx, tr:when, retrnsmt, uid
  bool v4;
  uint32_t addr;
  uint16_t port;
  if (!endpoint(f[1], n[1], v6, &v4, &addr, &port)) return;
  if (!v4 || addr != peerAddr || port != peerPort) return;
  bool rv4;
  uint32_t raddr;
  uint16_t rport;
  if (!endpoint(f[2], n[2], v6, &rv4, &raddr, &rport) || rport != listenPort) return;
  uint32_t timer;
  if (n[5] < 3 || f[5][2] != ':' || !hexWord(f[5], f[5] + 2, 2, &timer)) return;
  long uid;
  if (!decimal(f[7], n[7], &uid)) return;
  if (timer == 3) uid = RK_OWNER_UNKNOWN;
  if (*owner == RK_OWNER_NONE)
    *owner = uid;
  else if (*owner != uid)
    *owner = RK_OWNER_UNKNOWN;
}

bool readTable(const char* path, std::string* out) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return false;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0 && out->size() < kMaxTable)
    out->append(chunk, got);
  fclose(f);
  return true;
}

// The kernel's own lookup of the one socket peer -> 127.0.0.1:listenPort (what `ss` asks):
// microseconds, where reading the tables walks every hash bucket. RK_OWNER_NONE when it cannot
// be asked or knows no such socket.
long askKernel(uint32_t peerAddr, uint16_t peerPort, uint16_t listenPort) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return RK_OWNER_NONE;
  timeval tv = {0, 200000};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req;
  memset(&req, 0, sizeof(req));
  req.h.nlmsg_len = sizeof(req);
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.r.sdiag_family = AF_INET;
  req.r.sdiag_protocol = IPPROTO_TCP;
  req.r.idiag_states = ~0u;
  req.r.id.idiag_sport = htons(peerPort);
  req.r.id.idiag_dport = htons(listenPort);
  req.r.id.idiag_src[0] = peerAddr;
  req.r.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  long owner = RK_OWNER_NONE;
  if (send(nl, &req, sizeof(req), 0) == (ssize_t)sizeof(req)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = recv(nl, buf, sizeof(buf), 0);
    const nlmsghdr* h = (const nlmsghdr*)buf;
    if (n >= (ssize_t)sizeof(nlmsghdr) && NLMSG_OK(h, (size_t)n) &&
        h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const inet_diag_msg* m = (const inet_diag_msg*)NLMSG_DATA(h);
      if (m->id.idiag_src[0] == peerAddr && ntohs(m->id.idiag_sport) == peerPort &&
          ntohs(m->id.idiag_dport) == listenPort)
        owner = m->idiag_timer == 3 ? (long)RK_OWNER_UNKNOWN : (long)m->idiag_uid;
    }
  }
  close(nl);
  return owner;
}

}  // namespace

void rk_tcp_owner_scan(const char* text, size_t len, bool v6, uint32_t peerAddr, uint16_t peerPort,
                       uint16_t listenPort, long* owner) {
  const char* p = text;
  const char* end = text + len;
  while (p < end) {
    const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
    const char* lineEnd = nl != nullptr ? nl : end;
    scanLine(p, lineEnd, v6, peerAddr, peerPort, listenPort, owner);
    p = lineEnd + (nl != nullptr ? 1 : 0);
  }
}

long rk_tcp_owner(uint32_t peerAddr, uint16_t peerPort, uint16_t listenPort) {
  long owner = askKernel(peerAddr, peerPort, listenPort);
  if (owner != RK_OWNER_NONE) return owner;
  // A client that dialled another loopback address, an IPv6 socket, or no socket diagnostics.
  std::string table;
  if (readTable("/proc/net/tcp", &table))
    rk_tcp_owner_scan(table.data(), table.size(), false, peerAddr, peerPort, listenPort, &owner);
  table.clear();
  if (readTable("/proc/net/tcp6", &table))
    rk_tcp_owner_scan(table.data(), table.size(), true, peerAddr, peerPort, listenPort, &owner);
  return owner;
}
