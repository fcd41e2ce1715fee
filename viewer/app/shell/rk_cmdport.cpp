// The command port and the master's per-frame command step. Input is bounded: a line over
// RK_MAXLINE bytes is dropped with one message naming the peer, each client is read at most
// RK_READ_BUDGET bytes a frame, at most RK_MAXCLIENTS are connected (a full list closes its
// longest-idle client for a new one, and a client silent for the idle time-out is closed),
// and replies to one client's bad lines stop after RK_BAD_REPLIES in a second. A client whose
// first line is an HTTP request is closed before anything it sent runs: a web page can make a
// browser post to localhost, and this port's language reads and writes files. For the same
// reason a client on this host of another user is refused (whatever the accept list says): the
// port obeys its own user only.
// Threads: the gate thread alone accepts and reads owners; it hands admitted connections and
// refusal notes to the frame through _pending and _refused under _lock (and waits on _room
// while RK_PENDING are waiting). The client list, the reads, the lines and every message
// belong to the frame loop's thread.
#include "rk_cmdport.h"

#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "futil.h"
#include "rk_cmd.h"
#include "rk_peerowner.h"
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

bool bufferedSocket::poll() {
  char chunk[RK_READ_CHUNK];
  int got = 0;
  const bool was = seeneof;
  while (!seeneof && got < RK_READ_BUDGET && readable()) {
    int n = ar_read(chunk, sizeof(chunk));
    if (n <= 0) {
      seeneof = true;
      break;
    }
    got += n;
    _take(chunk, n);
    // A short read took what was there: the rest waits for the next frame. A client that has
    // closed has sent everything it will (it is all in the receive buffer), so it is read to
    // its end, and a one-line client is done in the frame of its line.
    if (n < (int)sizeof(chunk) && !peerHungUp(0)) break;
  }
  if (seeneof && !buf.empty() && !_discarding) {
    std::string rest;
    rest.swap(buf);
    _line(std::move(rest));
  }
  return got > 0 || seeneof != was;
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

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The clients admitted in the frame, at the head of the list in the order they came, turned
// newest first as the older clients behind them are: they ran in their order in the frame that
// admitted them, and from the next frame on the newer runs first.
void newestFirst(bufferedSocket** head, long frame) {
  bufferedSocket* const first = *head;
  bufferedSocket* rest = first;
  bufferedSocket* turned = nullptr;
  while (rest != nullptr && rest->admitted == frame) {
    bufferedSocket* c = rest;
    rest = c->next;
    c->next = turned;
    turned = c;
  }
  if (turned == nullptr) return;
  first->next = rest;
  *head = turned;
}

}  // namespace

RkCommandPort::~RkCommandPort() {
  if (_gate.joinable()) {
    {
      std::lock_guard<std::mutex> g(_lock);
      _stop = true;
    }
    _room.notify_all();
    _listener->ar_close();  // wakes the gate from its wait on the listener
    _gate.join();
  }
  for (bufferedSocket* c : _pending) delete c;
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
  _tried = true;
  if (_gate.joinable()) return true;
  if (_listener == nullptr) _listener = new arSocket(AR_LISTENING_SOCKET);
  arSocket& l = *_listener;
  if (l.ar_create() < 0) return false;
  l.setSendBufferSize(2048);
  l.setReceiveBufferSize(2048);
  l.reuseAddress(true);
  // Judged here, once: the gate then compares addresses only, and a bad entry is reported once
  // instead of with every peer.
  _admitted.clear();
  for (const std::string& entry : rk_accept_checked(accept))
    _admitted.push_back(arSocketAddress::readAcceptEntry(entry));
  _admitAll = _admitted.empty();
  if (!_admitAll) _admitted.push_back(arSocketAddress::readAcceptEntry("127.0.0.1"));
  if (l.ar_bind(_admitAll ? "127.0.0.1" : nullptr, port) < 0 || l.ar_listen(256) != 0) {
    l.ar_close();
    return false;
  }
  _port = port;
  _uid = (unsigned)geteuid();
  _gate = std::thread(&RkCommandPort::_gateLoop, this);
  return true;
}

// Accepts each connection as it comes; the owner of a peer on this host is read at once, while
// the client's socket still shows it. At most RK_PENDING wait for a frame; beyond that the
// listener's own queue holds them. A failed accept (out of descriptors or memory) pauses the
// gate, longer while it goes on, and never ends it. So does an owner lookup that has no
// descriptor to ask with: the client waits for it (a client not found would be refused as gone).
// A client that closes while it waits for descriptors, held or in the listener's queue, is
// refused as one that closed for want of them.
void RkCommandPort::_gateLoop() {
  bufferedSocket* spare = nullptr;
  RkTcpOwner owners;
  int pause = 0;  // milliseconds, while accepts fail
  // The connections now taken waited for descriptors (to be accepted or looked up): until the
  // listener's queue is empty. An episode of lookups without descriptors (one message) ends then
  // too: a lookup that runs after a wait may only have had the one descriptor that was freed.
  bool waited = false;
  bool starved = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(_lock);
      _room.wait(g, [&] { return _stop || _pending.size() < RK_PENDING; });
      if (_stop) break;
    }
    if (waited && !_listener->readable(ar_timeval(0, 0))) waited = starved = false;
    if (!_listener->readable(ar_timeval(0, 200000))) continue;
    if (spare == nullptr) spare = new bufferedSocket();
    arSocketAddress addr;
    const int r = _listener->ar_acceptNonBlocking(spare, &addr);
    if (r < 0) {
      const int e = errno;
      pause = pause == 0 ? 100 : std::min(2 * pause, 1000);
      std::unique_lock<std::mutex> g(_lock);
      if (!_troubled) {
        _troubled = true;
        _acceptErrors.push_back(e);
      }
      _room.wait_for(g, std::chrono::milliseconds(pause), [&] { return _stop; });
      continue;
    }
    if (pause != 0) {
      pause = 0;
      waited = true;
      std::lock_guard<std::mutex> g(_lock);
      _troubled = false;
    }
    if (r != 1) continue;
    bufferedSocket* fresh = spare;
    spare = nullptr;
    fresh->peer = addr.getRepresentation() + ":" + std::to_string(addr.getPort());
    if (!_admits(addr.getAddress()->sin_addr.s_addr)) {
      // Counted here, so that the count line covers every refusal, told by the frame.
      const bool tell = _logNotListed.allow();
      std::lock_guard<std::mutex> g(_lock);
      if (tell && _refused.size() < RK_MAXCLIENTS) _refused.push_back({fresh->peer, 0, true});
      delete fresh;  // closed before anything it sent is read
      continue;
    }
    long owner = (long)_uid;
    // A peer on this host is any local user, whatever the accept list says: only its socket's
    // owner tells. The address it dialled is looked at first, the interfaces only for a peer
    // that dialled another.
    const uint32_t from = addr.getAddress()->sin_addr.s_addr;
    arSocketAddress here;
    const bool known = fresh->getLocalAddress(&here);
    const uint32_t to = here.getAddress()->sin_addr.s_addr;
    if (!known) {
      owner = RK_OWNER_NONE;  // reset before it could be looked at
    } else if (from == to || rk_local_address(from)) {
      int hold = 0;  // milliseconds, as for a failed accept
      for (;;) {
        owner = owners.owner(from, (uint16_t)addr.getPort(), to, (uint16_t)_port);
        if (owner != RK_OWNER_NO_DESCRIPTOR) break;
        hold = hold == 0 ? 100 : std::min(2 * hold, 1000);
        std::unique_lock<std::mutex> g(_lock);
        waited = true;
        if (!starved) {
          starved = true;
          _shortages.push_back({fresh->peer, owners.shortage()});
        }
        if (_room.wait_for(g, std::chrono::milliseconds(hold), [&] { return _stop; })) break;
      }
      if (owner == RK_OWNER_NO_DESCRIPTOR) {  // stopping
        delete fresh;
        break;
      }
    }
    if (waited && (owner == RK_OWNER_NONE || owner == RK_OWNER_UNKNOWN))
      owner = RK_OWNER_NO_DESCRIPTOR;  // the refusal says why it could not be looked at
    // Seen before it is handed on, so that a connection that comes after it never counts as
    // one that waited.
    if (waited && !_listener->readable(ar_timeval(0, 0))) waited = starved = false;
    std::lock_guard<std::mutex> g(_lock);
    if (owner == (long)_uid) {
      _pending.push_back(fresh);
    } else {
      if (_refused.size() < RK_MAXCLIENTS) _refused.push_back({fresh->peer, owner, false});
      delete fresh;  // closed before anything it sent is read
    }
  }
  delete spare;
}

bool RkCommandPort::_admits(uint32_t address) const {
  if (_admitAll) return true;
  for (const arAcceptEntry& e : _admitted)
    if (e.admits(address)) return true;
  return false;
}

int RkCommandPort::pending() {
  std::lock_guard<std::mutex> g(_lock);
  return (int)_pending.size();
}

int RkCommandPort::clients() const {
  int n = 0;
  for (bufferedSocket* c = _head; c != nullptr; c = c->next) n++;
  return n;
}

// Moves admitted connections into the list while it has room; a full list closes its
// longest-idle client admitted before this frame.
int RkCommandPort::_admit(long frame, double t) {
  std::vector<Refusal> refused;
  std::deque<bufferedSocket*> fresh;
  std::vector<int> errors;
  std::vector<Shortage> shortages;
  {
    std::lock_guard<std::mutex> g(_lock);
    refused.swap(_refused);
    fresh.swap(_pending);
    errors.swap(_acceptErrors);
    shortages.swap(_shortages);
  }
  for (int e : errors)
    warn(
        "command port: a connection cannot be accepted (%s); trying again, more slowly while "
        "this lasts",
        strerror(e));
  for (const Shortage& s : shortages)
    warn(
        "command port: out of descriptors, the owner of %s cannot be looked up (%s); it waits "
        "and is looked up again, more slowly while this lasts",
        s.peer.c_str(), strerror(s.error));
  for (const Refusal& r : refused) {
    if (r.notListed) {
      warn("command port: refused %s: not admitted by %s", r.peer.c_str(), RK_ACCEPT_SETTING);
      continue;
    }
    if (!_reported.insert(r.owner).second) continue;  // each owner once
    if (r.owner == RK_OWNER_NO_DESCRIPTOR)
      warn(
          "command port: refused %s: it closed while it waited for a descriptor, before its "
          "owner could be told; only uid %u may connect, and further such refusals are not "
          "logged",
          r.peer.c_str(), _uid);
    else if (r.owner == RK_OWNER_UNKNOWN || r.owner == RK_OWNER_NONE)
      warn(
          "command port: refused %s: its owner cannot be told (it closed before it was "
          "seen); only uid %u may connect, and further such refusals are not logged",
          r.peer.c_str(), _uid);
    else
      warn(
          "command port: refused %s of uid %ld: only uid %u (this viewer's user) may connect; "
          "further refusals of uid %ld are not logged",
          r.peer.c_str(), r.owner, _uid, r.owner);
  }
  int n = clients();
  int got = 0;
  // The clients of this frame stay ahead of the older ones in the order they came: a line on
  // each of several connections runs in the order of the connections.
  bufferedSocket** at = &_head;
  while (*at != nullptr && (*at)->admitted == frame) at = &(*at)->next;
  while (!fresh.empty()) {
    if (n >= RK_MAXCLIENTS) {
      bufferedSocket** oldest = nullptr;
      for (bufferedSocket** link = &_head; *link != nullptr; link = &(*link)->next)
        if ((*link)->admitted != frame &&
            (oldest == nullptr || (*link)->lastinput < (*oldest)->lastinput))
          oldest = link;
      if (oldest == nullptr) break;  // every client came this frame: the rest wait
      bufferedSocket* c = *oldest;
      warn("command port: %d clients connected; closing %s, idle for %.0f s, to admit %s",
           RK_MAXCLIENTS, c->peer.c_str(), t - c->lastinput, fresh.front()->peer.c_str());
      *oldest = c->next;
      _reportDropped(c);
      delete c;
      n--;
    }
    bufferedSocket* c = fresh.front();
    fresh.pop_front();
    warn("pid %d accepted connection", processid);
    c->setID(_nextid++);
    c->lastinput = t;
    c->admitted = frame;
    c->next = *at;
    *at = c;
    at = &c->next;
    n++;
    got++;
  }
  if (!fresh.empty()) {
    std::lock_guard<std::mutex> g(_lock);
    _pending.insert(_pending.begin(), fresh.begin(), fresh.end());
  }
  _room.notify_all();
  return got;
}

void RkCommandPort::_reportDropped(bufferedSocket* c) {
  if (c->dropped > 0)
    warn("command port: %d replies to bad lines from %s not written (more than %d in a second)",
         c->dropped, c->peer.c_str(), RK_BAD_REPLIES);
  c->dropped = 0;
}

void RkCommandPort::_serve(bufferedSocket* c, Runner run, void* etc, std::string& packet, double t,
                           bool* drop) {
  if (c->poll()) c->lastinput = t;
  std::vector<char*> words;
  std::vector<char> scratch;
  for (std::string& line : c->lines()) {
    // Judged on the first line with something in it (a request may follow blank lines).
    if (c->firstline && line.find_first_not_of(" \t\r") != std::string::npos) {
      c->firstline = false;
      if (rk_looks_like_http(line)) {
        warn("command port: %s sent an HTTP request; closing it, nothing it sent runs",
             c->peer.c_str());
        *drop = true;
        break;
      }
    }
    // Room for every word of the line and the closing null; the scratch on the heap.
    words.assign(line.size() / 2 + 2, nullptr);
    scratch.assign(2 * line.size() + 1024, '\0');
    int n = tokenize(&line[0], scratch.data(), (int)words.size(), words.data(), nullptr);
    if (n < 1) continue;
    size_t mark = rk_msg_held();
    if (run(n, words.data(), etc) == 0) {
      msg("Unrecognized control command: %s", line.c_str());
      if (t - c->badsince >= 1.0) {
        _reportDropped(c);
        c->badsince = t;
        c->bad = 0;
      }
      if (++c->bad > RK_BAD_REPLIES) {
        rk_msg_drop(mark);
        c->dropped++;
      }
    }
    RkCmd(CMD_CONTROL, n, words.data()).freezeInto(packet);
  }
  c->lines().clear();
  if (!*drop && !c->expired() && _idle > 0 && t - c->lastinput >= _idle) {
    warn("command port: closing %s, idle for %.0f s", c->peer.c_str(), t - c->lastinput);
    *drop = true;
  }
  if (*drop || c->expired() || t - c->badsince >= 1.0) _reportDropped(c);
}

void RkCommandPort::frame(Runner run, void* etc, std::string& packet) {
  rk_msg_hold();
  const long f = ++_frame;
  const double t = now();
  // Every connection admitted since the last frame, as far as the list has room; those that
  // came this frame are read in it too. Clients whose input ended make room for more.
  for (int round = 0; round < RK_PENDING / RK_MAXCLIENTS + 2; round++) {
    if (_admit(f, t) == 0 && round > 0) break;
    for (bufferedSocket** link = &_head; *link != nullptr;) {
      bufferedSocket* c = *link;
      if (c->served == f) {  // read in an earlier round of this frame
        link = &c->next;
        continue;
      }
      c->served = f;
      bool drop = false;
      _serve(c, run, etc, packet, t, &drop);
      if (drop || c->expired()) {
        *link = c->next;
        delete c;
      } else {
        link = &c->next;
      }
    }
    std::lock_guard<std::mutex> g(_lock);
    if (_pending.empty()) break;
  }
  newestFirst(&_head, f);
  rk_msg_release();
}

double rk_idle_setting(const std::string& text) {
  if (text == "NULL" || text.empty()) return RK_IDLE_TIMEOUT;
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  while (end != nullptr && isspace((unsigned char)*end)) end++;
  if (end == text.c_str() || end == nullptr || *end != '\0' || !(v == v) || v > 1e9) {
    warn("command port: idle time-out \"%s\" is not a number of seconds; using %g", text.c_str(),
         RK_IDLE_TIMEOUT);
    return RK_IDLE_TIMEOUT;
  }
  return v;
}

std::list<std::string> rk_accept_list(const std::string& text) {
  std::list<std::string> out;
  if (text == "NULL") return out;
  // CR and LF too: a value from a file edited elsewhere may end in either.
  const char* const separators = " \t\r\n,;";
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(separators, i);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(separators, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    i = end == std::string::npos ? text.size() : end;
  }
  return out;
}

std::list<std::string> rk_accept_checked(const std::list<std::string>& entries) {
  std::list<std::string> good;
  std::string bad;
  for (const std::string& text : entries) {
    const arAcceptEntry e = arSocketAddress::readAcceptEntry(text);
    if (!e.valid()) {
      bad += (bad.empty() ? "" : "; ") + e.error();
      continue;
    }
    const std::string caution = e.caution();
    if (!caution.empty()) warn("command port: %s entry %s", RK_ACCEPT_SETTING, caution.c_str());
    good.push_back(e.text);
  }
  if (!bad.empty())
    rk_error("command port: %s: skipping what admits nobody: %s", RK_ACCEPT_SETTING, bad.c_str());
  return good;
}

int rk_run_words(int argc, char** argv, void*) {
  return dazure_parse_args(&rk().st, argc, argv);
}

int rk_master_commands(RkCommandPort& port, int portnumber, const std::list<std::string>& accept) {
  std::string& packet = rk().cmdbuf;
  if (!port.tried()) {
    if (port.listen(portnumber, accept))
      msg("master on pid %d listening on port %d", processid, portnumber);
    else
      rk_error(
          "master on pid %d: the command port %d cannot be bound (another viewer may hold "
          "it); running without a command port",
          processid, portnumber);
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
