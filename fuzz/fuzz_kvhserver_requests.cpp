// Fuzz target: arbitrary bytes as the record stream of one component of the central server,
// sent after a well-formed handshake to a server running in this process. The stream's end
// closes the connection, so every record it holds has been handled when the server hangs up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arDataPoint.h"
#include "arKVHServer.h"
#include "arLogStream.h"

namespace {

int serverPort() {
  static int port = [] {
    ar_log().setLogLevel(AR_LOG_CRITICAL);
    auto* server = new arKVHServer("fuzz");  // lives as long as the process
    server->setRecordTimeout(0.2);
    server->setSendTimeout(1.0);
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 200; ++i) {
      const int p = 20000 + int(rng() % 29000);
      if (server->start("127.0.0.1", p)) return p;
    }
    return -1;
  }();
  return port;
}

// Waits up to msec for fd to become readable; false when it did not.
bool waitReadable(int fd, int msec) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, msec) > 0;
}

bool readExactly(int fd, char* p, size_t n) {
  while (n) {
    if (!waitReadable(fd, 2000)) return false;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n) {
    pollfd w{fd, POLLOUT, 0};
    if (::poll(&w, 1, 2000) <= 0) return false;
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Connects and plays the component's side of the set-up: the handshake, then the dictionary.
int connectComponent(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::string text;
  char c;
  while (text.find("</config>") == std::string::npos && text.size() < 4096) {
    if (!readExactly(fd, &c, 1)) break;
    text += c;
  }
  arStreamConfig local = ar_getLocalStreamConfig();
  local.ID = 0;
  const std::string ours = ar_handshakeText(local);
  char size[4];
  int n = 0;
  if (!writeAll(fd, ours.data(), ours.size()) || !readExactly(fd, size, 4)) {
    ::close(fd);
    return -1;
  }
  std::memcpy(&n, size, 4);
  std::vector<char> rest(size_t(n > 4 && n < (1 << 20) ? n - 4 : 0));
  if (rest.empty() || !readExactly(fd, rest.data(), rest.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int port = serverPort();
  if (port < 0) return 0;
  const int fd = connectComponent(port);
  if (fd < 0) return 0;
  (void)writeAll(fd, reinterpret_cast<const char*>(data), size);
  ::shutdown(fd, SHUT_WR);
  // The replies are read and dropped until the server hangs up.
  char buf[65536];
  while (waitReadable(fd, 3000) && ::recv(fd, buf, sizeof(buf), 0) > 0) {
  }
  ::close(fd);
  return 0;
}
