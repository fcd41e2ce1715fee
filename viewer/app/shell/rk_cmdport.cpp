// The command port and the master's per-frame command step. Input is bounded: a line over
// RK_MAXLINE bytes is dropped with one message naming the peer, each client is read at most
// RK_READ_BUDGET bytes a frame, at most RK_MAXCLIENTS are connected. A client whose first line
// is an HTTP request is closed before anything it sent runs: a web page can make a browser post
// to localhost, and this port's language reads and writes files.
#include "rk_cmdport.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "futil.h"
#include "rk_cmd.h"
#include "rk_shell.h"
#include "tovka_host.h"
#include "tovka_parse.h"

bufferedSocket::bufferedSocket() : arSocket(AR_STANDARD_SOCKET) {
  buf.reserve(100);
}

bufferedSocket::~bufferedSocket() {
  ar_close();
}

void bufferedSocket::_line(std::string&& text) {
  if (text.size() > RK_MAXLINE) {
    warn("command port: a line of more than %d bytes from %s is discarded", RK_MAXLINE,
         peer.c_str());
    return;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  _lines.push_back(std::move(text));
}

void bufferedSocket::_take(const char* data, int n) {
  const char* end = data + n;
  while (data < end) {
    const char* nl = (const char*)memchr(data, '\n', end - data);
    if (_discarding) {
      if (nl == nullptr) return;
      _discarding = false;
      data = nl + 1;
      continue;
    }
    if (nl == nullptr) {
      buf.append(data, end - data);
      if (buf.size() > RK_MAXLINE) {
        warn("command port: a line of more than %d bytes from %s is discarded", RK_MAXLINE,
             peer.c_str());
        buf.clear();
        buf.shrink_to_fit();
        _discarding = true;
      }
      return;
    }
    buf.append(data, nl - data);
    std::string line;
    line.swap(buf);
    _line(std::move(line));
    data = nl + 1;
  }
}

void bufferedSocket::poll() {
  char chunk[RK_READ_CHUNK];
  int got = 0;
  while (!seeneof && got < RK_READ_BUDGET && readable()) {
    int n = ar_read(chunk, sizeof(chunk));
    if (n <= 0) {
      seeneof = true;
      break;
    }
    got += n;
    _take(chunk, n);
    if (n < (int)sizeof(chunk)) break;
  }
  if (seeneof && !buf.empty() && !_discarding) {
    std::string rest;
    rest.swap(buf);
    _line(std::move(rest));
  }
}

bool rk_looks_like_http(const std::string& line) {
  if (strncasecmp(line.c_str(), "host:", 5) == 0) return true;
  // METHOD TARGET HTTP/x
  size_t i = 0;
  while (i < line.size() && isupper((unsigned char)line[i])) i++;
  if (i == 0 || i >= line.size() || line[i] != ' ') return false;
  size_t target = line.find_first_not_of(' ', i);
  if (target == std::string::npos) return false;
  size_t gap = line.find(' ', target);
  if (gap == std::string::npos) return false;
  size_t version = line.find_first_not_of(' ', gap);
  return version != std::string::npos && line.compare(version, 5, "HTTP/") == 0;
}

RkCommandPort::~RkCommandPort() {
  delete _spare;
  while (_head != nullptr) {
    bufferedSocket* next = _head->next;
    delete _head;
    _head = next;
  }
  if (_listener != nullptr) {
    _listener->ar_close();
    delete _listener;
  }
}

bool RkCommandPort::listen(int port, const std::list<std::string>& accept) {
  if (_listener == nullptr) _listener = new arSocket(AR_LISTENING_SOCKET);
  arSocket& l = *_listener;
  if (l.ar_create() < 0) return false;
  l.setSendBufferSize(2048);
  l.setReceiveBufferSize(2048);
  l.reuseAddress(true);
  std::list<std::string> mask;
  if (!accept.empty()) {
    mask = accept;
    mask.push_back("127.0.0.1");
  }
  l.setAcceptMask(mask);
  if (l.ar_bind(accept.empty() ? "127.0.0.1" : nullptr, port) < 0) return false;
  return l.ar_listen(256) == 0;
}

int RkCommandPort::clients() const {
  int n = 0;
  for (bufferedSocket* c = _head; c != nullptr; c = c->next) n++;
  return n;
}

void RkCommandPort::frame(Runner run, void* etc, std::string& packet) {
  if (_listener != nullptr && _listener->isOpen()) {
    // The socket for the next client is made once and kept until a client takes it.
    if (_spare == nullptr) _spare = new bufferedSocket();
    arSocketAddress addr;
    if (_listener->ar_acceptNonBlocking(_spare, &addr) == 1) {
      bufferedSocket* fresh = _spare;
      _spare = nullptr;
      fresh->peer = addr.getRepresentation() + ":" + std::to_string(addr.getPort());
      if (clients() >= RK_MAXCLIENTS) {
        warn("command port: %d clients connected already; closing %s", RK_MAXCLIENTS,
             fresh->peer.c_str());
        delete fresh;
      } else {
        warn("pid %d accepted connection", processid);
        fresh->setID(_nextid++);
        fresh->next = _head;
        _head = fresh;
      }
    }
  }
  std::vector<char*> words;
  std::vector<char> scratch;
  for (bufferedSocket** link = &_head; *link != nullptr;) {
    bufferedSocket* c = *link;
    c->poll();
    bool drop = false;
    for (std::string& line : c->lines()) {
      // Judged on the first line with something in it (a request may follow blank lines).
      if (c->firstline && line.find_first_not_of(" \t\r") != std::string::npos) {
        c->firstline = false;
        if (rk_looks_like_http(line)) {
          warn("command port: %s sent an HTTP request; closing it, nothing it sent runs",
               c->peer.c_str());
          drop = true;
          break;
        }
      }
      // Room for every word of the line and the closing null; the scratch on the heap.
      words.assign(line.size() / 2 + 2, nullptr);
      scratch.assign(2 * line.size() + 1024, '\0');
      int n = tokenize(&line[0], scratch.data(), (int)words.size(), words.data(), nullptr);
      if (n < 1) continue;
      if (run(n, words.data(), etc) == 0) msg("Unrecognized control command: %s", line.c_str());
      RkCmd(CMD_CONTROL, n, words.data()).freezeInto(packet);
    }
    c->lines().clear();
    if (drop || c->expired()) {
      *link = c->next;
      delete c;
    } else {
      link = &c->next;
    }
  }
}

std::list<std::string> rk_accept_list(const std::string& text) {
  std::list<std::string> out;
  if (text == "NULL") return out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(" \t,;", i);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(" \t,;", start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    i = end == std::string::npos ? text.size() : end;
  }
  return out;
}

int rk_run_words(int argc, char** argv, void*) {
  return dazure_parse_args(&rk().st, argc, argv);
}

int rk_master_commands(RkCommandPort& port, int portnumber, const std::list<std::string>& accept) {
  std::string& packet = rk().cmdbuf;
  if (!port.listening()) {
    msg("master on pid %d listening on port %d", processid, portnumber);
    port.listen(portnumber, accept);
  }
  packet.clear();
  port.frame(rk_run_words, nullptr, packet);
  if (packet.empty()) packet.push_back('\0');
  int len = (int)packet.size();
  if (len > 1 && getenv("CMDTEST") != nullptr) {
    msg("Got %d-bytes of command packet", len - 1);
    int offset = 0;
    while (offset + 1 < len) {
      int was = offset;
      RkCmd cmd(CMD_NONE, 0, nullptr);
      int n = cmd.thawFrom(packet.data(), offset, false, len);
      if (n < 0) break;
      msg("Offset %d..%d: command [%d] %s", was, offset, cmd.argc,
          rejoinargs(0, cmd.argc, cmd.argv));
      cmd.release(false);
      if (n < 1 || offset <= was) {
        msg("Had enough: tcmd.argc=%d, offset %d, room %d", n, offset, len);
        break;
      }
    }
  }
  return len;
}
