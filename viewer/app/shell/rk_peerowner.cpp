// The kernel's socket tables, one socket a line after a header line:
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
// with addresses in hex as the kernel holds them in memory ("0100007F:1FE3" is 127.0.0.1:8163
// on a little-endian machine) and tcp6 addresses as four such 32-bit words. A time-wait entry
// (timer 3) is what is left of a closed socket: it shows uid 0 whoever owned the socket.
#include "rk_peerowner.h"

#include <errno.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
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

// Out of descriptors: per process or system-wide.
bool noDescriptor(int e) {
  return e == EMFILE || e == ENFILE;
}

// False when the table cannot be opened (errno says why).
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

// One netlink request to the kernel's socket diagnostics; the first message of the answer in
// buf. The message's length, 0 for no answer (no such family, a time-out), -1 when the socket
// cannot be made (errno says why).
ssize_t askDiag(const inet_diag_req_v2& r, uint16_t flags, char* buf, size_t size) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  timeval tv = {0, 200000};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req;
  memset(&req, 0, sizeof(req));
  req.h.nlmsg_len = sizeof(req);
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = (uint16_t)(NLM_F_REQUEST | flags);
  req.r = r;
  ssize_t n = 0;
  if (send(nl, &req, sizeof(req), 0) == (ssize_t)sizeof(req)) n = recv(nl, buf, size, 0);
  close(nl);
  const nlmsghdr* h = (const nlmsghdr*)buf;
  if (n < (ssize_t)sizeof(nlmsghdr) || !NLMSG_OK(h, (size_t)n)) return 0;
  return n;
}

// The error code of an NLMSG_ERROR answer (negative), 0 for any other answer.
int diagError(const char* buf, ssize_t n) {
  const nlmsghdr* h = (const nlmsghdr*)buf;
  if (h->nlmsg_type != NLMSG_ERROR) return 0;
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)) || (size_t)n < NLMSG_LENGTH(sizeof(nlmsgerr)))
    return -EINVAL;
  return ((const nlmsgerr*)NLMSG_DATA(h))->error;
}

// Whether the diagnostics answer at all: a listing of the listening TCP sockets (its first
// message is enough) comes back, where a kernel without them answers "no such family" with the
// same "not found" that a lookup of an unknown socket gets. 1 when they answer, 0 when they do
// not, -1 when they cannot be asked for want of a descriptor (errno says which).
int diagAnswers() {
  inet_diag_req_v2 r;
  memset(&r, 0, sizeof(r));
  r.sdiag_family = AF_INET;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = 1u << 10;  // TCP_LISTEN
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = askDiag(r, NLM_F_DUMP, buf, sizeof(buf));
  if (n < 0 && noDescriptor(errno)) return -1;
  if (n <= 0) return 0;
  const nlmsghdr* h = (const nlmsghdr*)buf;
  return h->nlmsg_type == SOCK_DIAG_BY_FAMILY || h->nlmsg_type == NLMSG_DONE ? 1 : 0;
}

// An address of a diagnostics answer is addr: an IPv4 socket's, or an IPv6 socket's as
// ::ffff:a.b.c.d (a client's IPv6 socket dialling an IPv4 address).
bool sameV4(uint8_t family, const uint32_t* words, uint32_t addr) {
  if (family == AF_INET) return words[0] == addr;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
         words[3] == addr;
}

double monotonic() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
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

RkDiagAnswer rk_diag_owner(uint32_t peerAddr, uint16_t peerPort, uint32_t localAddr,
                           uint16_t listenPort, long* owner) {
  inet_diag_req_v2 r;
  memset(&r, 0, sizeof(r));
  r.sdiag_family = AF_INET;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  r.id.idiag_sport = htons(peerPort);
  r.id.idiag_dport = htons(listenPort);
  r.id.idiag_src[0] = peerAddr;
  r.id.idiag_dst[0] = localAddr;
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = askDiag(r, 0, buf, sizeof(buf));
  if (n < 0 && noDescriptor(errno)) return RK_DIAG_NO_DESCRIPTOR;
  if (n <= 0) return RK_DIAG_UNAVAILABLE;
  const nlmsghdr* h = (const nlmsghdr*)buf;
  if (h->nlmsg_type == NLMSG_ERROR)
    return diagError(buf, n) == -ENOENT ? RK_DIAG_NO_SUCH_SOCKET : RK_DIAG_UNAVAILABLE;
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return RK_DIAG_UNAVAILABLE;
  const inet_diag_msg* m = (const inet_diag_msg*)NLMSG_DATA(h);
  // A lookup that misses the connection may find a listener on the peer's port instead.
  if (!sameV4(m->idiag_family, m->id.idiag_src, peerAddr) || ntohs(m->id.idiag_sport) != peerPort ||
      !sameV4(m->idiag_family, m->id.idiag_dst, localAddr) ||
      ntohs(m->id.idiag_dport) != listenPort)
    return RK_DIAG_NO_SUCH_SOCKET;
  *owner = m->idiag_timer == 3 ? (long)RK_OWNER_UNKNOWN : (long)m->idiag_uid;
  return RK_DIAG_OWNER;
}

RkTcpOwner::RkTcpOwner(int tableReadsPerSecond) : _limit(tableReadsPerSecond) {}

// 1 when the diagnostics answer, 0 when not, -1 when that cannot be asked for want of a
// descriptor (errno says which; not a "no", so asked again at the next lookup).
int RkTcpOwner::_diagnostics() {
  if (_forceTables) return 0;
  if (_diag) return 1;
  const double t = monotonic();
  if (t - _probed >= 1.0) {  // a "no" is asked again now and then (a module may be loaded)
    const int a = diagAnswers();
    if (a < 0) return -1;
    _probed = t;
    _diag = a > 0;
  }
  return _diag ? 1 : 0;
}

long RkTcpOwner::owner(uint32_t peerAddr, uint16_t peerPort, uint32_t localAddr,
                       uint16_t listenPort) {
  long owner = RK_OWNER_NONE;
  // Without a descriptor nothing can be asked, and a socket not found is not a socket gone.
  const int diag = _diagnostics();
  if (diag < 0) {
    _shortage = errno;
    return RK_OWNER_NO_DESCRIPTOR;
  }
  if (diag > 0) {
    RkDiagAnswer a = rk_diag_owner(peerAddr, peerPort, localAddr, listenPort, &owner);
    if (a == RK_DIAG_NO_DESCRIPTOR) {
      _shortage = errno;
      return RK_OWNER_NO_DESCRIPTOR;
    }
    // A client that closed or reset before it was looked at: the tables know it no better.
    if (a == RK_DIAG_OWNER) return owner;
    if (a == RK_DIAG_NO_SUCH_SOCKET) return RK_OWNER_NONE;
  }
  // Reading the tables takes milliseconds and more with many sockets: a flood of connections
  // must not make the gate spend its time on them.
  const double t = monotonic();
  if (t - _window >= 1.0) {
    _window = t;
    _inWindow = 0;
  }
  if (_inWindow >= _limit) return RK_OWNER_UNKNOWN;
  std::string table;
  const bool v4 = readTable("/proc/net/tcp", &table);
  if (!v4 && noDescriptor(errno)) {  // not a read: the window keeps its room
    _shortage = errno;
    return RK_OWNER_NO_DESCRIPTOR;
  }
  _inWindow++;
  _tableReads++;
  if (v4)
    rk_tcp_owner_scan(table.data(), table.size(), false, peerAddr, peerPort, listenPort, &owner);
  table.clear();
  if (readTable("/proc/net/tcp6", &table))
    rk_tcp_owner_scan(table.data(), table.size(), true, peerAddr, peerPort, listenPort, &owner);
  else if (noDescriptor(errno)) {
    _shortage = errno;
    return RK_OWNER_NO_DESCRIPTOR;
  }
  return owner;
}

bool rk_local_address(uint32_t addr) {
  if ((ntohl(addr) >> 24) == 127) return true;
  ifaddrs* all = nullptr;
  // Unknown is taken as local: such a peer is asked for its owner, the safe side.
  if (getifaddrs(&all) != 0) return true;
  bool local = false;
  for (ifaddrs* i = all; i != nullptr && !local; i = i->ifa_next)
    local = i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
            ((const sockaddr_in*)i->ifa_addr)->sin_addr.s_addr == addr;
  freeifaddrs(all);
  return local;
}
