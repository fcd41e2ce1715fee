// The command port: TCP clients write command lines to the master, which runs each at once and
// freezes it into the frame's command packet for the slaves. Only the frame loop's thread uses
// it; every test of the listener and the clients is a zero-timeout poll, and the accept is
// non-blocking, so no client can hold up a frame.
#ifndef RK_CMDPORT_H
#define RK_CMDPORT_H

#include <list>
#include <string>
#include <vector>

#include "arSocket.h"

enum {
  RK_COMMAND_PORT = 8675,
  RK_MAXLINE = 65536,      // longer lines are discarded
  RK_READ_BUDGET = 65536,  // bytes read from one client in one frame
  RK_MAXCLIENTS = 64,      // connections beyond this are closed at once
  RK_READ_CHUNK = 512,
};

// One accepted client: what it sent that is not yet a complete line, and its complete lines.
class bufferedSocket : public arSocket {
 public:
  bufferedSocket();
  ~bufferedSocket() override;

  // Reads what the socket holds, in chunks of 512 bytes continued while each comes back full,
  // at most RK_READ_BUDGET bytes; the peer's close or a read error ends its input.
  void poll();
  // Complete lines not yet run, oldest first; at the end of input the unterminated rest too.
  std::vector<std::string>& lines() { return _lines; }
  bool expired() const { return seeneof && _lines.empty(); }

  std::string buf;
  bool seeneof = false;
  bufferedSocket* next = nullptr;
  std::string peer;
  bool firstline = true;

 private:
  void _take(const char* data, int n);
  void _line(std::string&& text);
  bool _discarding = false;
  std::vector<std::string> _lines;
};

// A first line that a web browser's request would begin with.
bool rk_looks_like_http(const std::string& line);

class RkCommandPort {
 public:
  typedef int (*Runner)(int argc, char** argv, void* etc);
  RkCommandPort() = default;
  ~RkCommandPort();
  RkCommandPort(const RkCommandPort&) = delete;
  RkCommandPort& operator=(const RkCommandPort&) = delete;

  // Listens on 127.0.0.1 only, or, with an accept list, on every interface admitting the
  // listed peers and loopback. The result of the socket calls; the caller runs on either way.
  bool listen(int port, const std::list<std::string>& accept);
  bool listening() const { return _listener != nullptr; }
  // One frame: accepts at most one client, reads every client (newest first) and runs each
  // complete line through run, freezing the words of each into packet (not emptied here).
  void frame(Runner run, void* etc, std::string& packet);
  int clients() const;

 private:
  arSocket* _listener = nullptr;
  bufferedSocket* _head = nullptr;
  bufferedSocket* _spare = nullptr;
  int _nextid = 0;
};

// The accept list of a parameter text: addresses or address/mask pairs separated by blanks or
// commas; "NULL" (a missing parameter) is empty.
std::list<std::string> rk_accept_list(const std::string& text);

// The master's command step of one frame: the listener on the first call (with its line), the
// clients, the packet in rk().cmdbuf (one 0 byte when no command ran) and, with CMDTEST set,
// the packet dump. Returns the packet's length.
int rk_master_commands(RkCommandPort& port, int portnumber, const std::list<std::string>& accept);
// Runs one command's words on the current set (what the master and the slaves run).
int rk_run_words(int argc, char** argv, void* etc);

#endif
