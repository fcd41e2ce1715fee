// The command port: TCP clients write command lines to the master, which runs each at once and
// freezes it into the frame's command packet for the slaves. A gate thread accepts each
// connection as it comes and, for a peer on this host, reads its owner while the client's socket
// still exists (a client such as `printf ... >/dev/tcp/...` has closed long before the next
// frame); the frame loop's thread takes the admitted connections, reads the clients with
// zero-timeout polls and runs their lines, so no client can hold up a frame.
#ifndef RK_CMDPORT_H
#define RK_CMDPORT_H

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arLogLimiter.h"
#include "arSocket.h"
#include "arSocketAddress.h"

enum {
  RK_COMMAND_PORT = 8675,
  RK_MAXLINE = 65536,      // longer lines are discarded
  RK_READ_BUDGET = 65536,  // bytes read from one client in one frame
  RK_MAXCLIENTS = 64,      // a full list closes its longest-idle client to admit a new one
  RK_READ_CHUNK = 512,
  RK_PENDING = 256,      // connections accepted and checked, waiting for a frame
  RK_BAD_REPLIES = 100,  // replies to one client's bad lines in one second
};
// Seconds a client may send nothing before it is closed.
const double RK_IDLE_TIMEOUT = 60.0;

// One accepted client: what it sent that is not yet a complete line, and its complete lines.
class bufferedSocket : public arSocket {
 public:
  bufferedSocket();
  ~bufferedSocket() override;

  // Reads what the socket holds in chunks of 512 bytes, on only while each read fills its chunk
  // (or the peer has closed), at most RK_READ_BUDGET bytes; the peer's close or a read error
  // ends its input. True when it read something or saw the end.
  bool poll();
  // Complete lines not yet run, oldest first; at the end of input the unterminated rest too.
  std::vector<std::string>& lines() { return _lines; }
  bool expired() const { return seeneof && _lines.empty(); }

  std::string buf;
  bool seeneof = false;
  bufferedSocket* next = nullptr;
  std::string peer;
  bool firstline = true;
  double lastinput = 0;  // when it last sent something (or was admitted), monotonic seconds
  long admitted = -1;    // the frame that admitted it
  long served = -1;      // the last frame that read it
  // The bad lines of the current second and the replies to them not written.
  double badsince = 0;
  int bad = 0;
  int dropped = 0;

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
  // listed peers and loopback, and starts the gate thread. A peer on this host (loopback or an
  // address of one of its interfaces) is admitted only when its socket belongs to this
  // process's user, listed or not; only peers on other hosts are admitted by the list alone.
  // The list is read here (rk_accept_checked): an entry that does not read is reported once and
  // skipped, and a peer it does not admit is closed at once and logged.
  // False when the port could not be set up (the caller runs on without it).
  bool listen(int port, const std::list<std::string>& accept);
  bool listening() const { return _gate.joinable(); }
  // listen() was called (whatever came of it).
  bool tried() const { return _tried; }
  // Seconds without input after which a client is closed; 0 or less: never.
  void setIdleTimeout(double seconds) { _idle = seconds; }
  // One frame: takes every connection admitted since the last frame while the client list
  // has room (closing its longest-idle older client when it is full), reads every client
  // (those of this frame first, in the order they came, then the older ones newest first)
  // and runs each complete line through run, freezing the words of each into
  // packet (not emptied here). The replies of the frame are written together at its end.
  void frame(Runner run, void* etc, std::string& packet);
  int clients() const;
  // Connections admitted by the gate and not yet taken by a frame.
  int pending();

 private:
  struct Refusal {
    std::string peer;
    long owner;      // RK_OWNER_NO_DESCRIPTOR: it closed while it waited for descriptors
    bool notListed;  // by the accept list, not by its owner
  };
  struct Shortage {
    std::string peer;
    int error;
  };
  bool _admits(uint32_t address) const;
  void _gateLoop();
  int _admit(long frame, double now);
  void _serve(bufferedSocket* c, Runner run, void* etc, std::string& packet, double now,
              bool* drop);
  void _reportDropped(bufferedSocket* c);

  arSocket* _listener = nullptr;
  bufferedSocket* _head = nullptr;
  int _nextid = 0;
  int _port = 0;
  bool _tried = false;
  long _frame = 0;
  double _idle = RK_IDLE_TIMEOUT;
  unsigned _uid = 0;
  std::set<long> _reported;  // owners whose refusal was logged (once each)
  // The accept list as listen() read it, loopback added; set before the gate starts.
  std::vector<arAcceptEntry> _admitted;
  bool _admitAll = true;
  arLogLimiter _logNotListed{"command port refusing peers its accept list does not admit",
                             AR_LOG_WARNING};

  std::thread _gate;
  std::mutex _lock;  // guards what follows, shared with the gate thread
  std::condition_variable _room;
  bool _stop = false;
  std::deque<bufferedSocket*> _pending;
  std::vector<Refusal> _refused;
  bool _troubled = false;          // accepts are failing (one message an episode)
  std::vector<int> _acceptErrors;  // errno of each episode's first failure, for the frame
  // The first client of each episode whose owner could not be looked up for want of a
  // descriptor, for the frame.
  std::vector<Shortage> _shortages;
};

// The setting that holds the accept list, as its messages name it.
constexpr const char RK_ACCEPT_SETTING[] = "TOVKALENS/command_port_accept";
// The accept list of a parameter text: addresses or address/mask pairs separated by blanks,
// tabs, CR, LF, commas or semicolons; "NULL" (a missing parameter) is empty.
std::list<std::string> rk_accept_list(const std::string& text);
// The entries of a list that read as accept entries (see arAcceptEntry); those that do not are
// named in one error, and each that admits every address or has a scattered mask in a warning.
std::list<std::string> rk_accept_checked(const std::list<std::string>& entries);
// The idle time-out of a parameter text in seconds (0 or less: never); "NULL" or empty is the
// default, text that is not a number is reported and gives the default.
double rk_idle_setting(const std::string& text);

// The master's command step of one frame: the listener on the first call (with its line), the
// clients, the packet in rk().cmdbuf (one 0 byte when no command ran) and, with CMDTEST set,
// the packet dump. Returns the packet's length.
// The listener is made on the first call: "listening" is logged once it is bound; a port that
// cannot be bound is logged as an ERROR and the viewer runs on without one (not tried again).
int rk_master_commands(RkCommandPort& port, int portnumber, const std::list<std::string>& accept);
// Runs one command's words on the current set (what the master and the slaves run).
int rk_run_words(int argc, char** argv, void* etc);

#endif
