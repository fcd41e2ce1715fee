// ambrel-message: sends one control message (such as "screenshot" or "quit") to a running
// component through the central server and prints every response as it arrives.
// Exit status: 0 final response (or, for "quit", the component ended), 1 a final response that
// begins "ERROR: ", a failure response, a time-out or no server, 2 no such component or usage.
#include <iostream>
#include <string>

#include "arKVHClient.h"
#include "arLogStream.h"

namespace {

const char* usageText =
    "Usage: ambrel-message [OPTION]... (--label LABEL | --id N) TYPE [BODY]\n"
    "Sends a control message to a running component and prints its responses.\n"
    "\n"
    "  --server IP/PORT  the central server (default: from the login file)\n"
    "  --user NAME       the cluster user (default: from the login file)\n"
    "  --computer NAME   the target's computer (default: this computer)\n"
    "  --label LABEL     the target's component label\n"
    "  --id N            the target's component ID\n"
    "  --timeout MS      how long to wait for each response (default 10000)\n"
    "  --help            show this text and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when the final response came (for \"quit\": or the component ended),\n"
    "1 for a final response beginning \"ERROR: \", a failure response, a time-out or no\n"
    "server, 2 when there is no such component or the command line is wrong.\n";

}  // namespace

// Arguments are checked in full before the client connects, so a usage error returns 2 without a
// server being contacted.
int main(int argc, char** argv) {
  std::string server, user, computer = "NULL", label, type, body;
  int id = -1, timeout = 10000;
  bool haveID = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Arguments act in order: --help returns 0 whatever follows it, but a bad option before it has
    // already returned 2.
    if (arg == "--help") {
      std::cout << usageText;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "ambrel-message " << ar_versionString() << "\n";
      return 0;
    }
    if (arg == "--server" || arg == "--user" || arg == "--computer" || arg == "--label" ||
        arg == "--id" || arg == "--timeout") {
      if (i + 1 >= argc) {
        std::cerr << "ambrel-message: " << arg << " needs a value\n";
        return 2;
      }
      // The next word is taken as the value whatever it looks like: "--label --help" asks for the
      // label "--help".
      const std::string value = argv[++i];
      if (arg == "--server") {
        server = value;
      } else if (arg == "--user") {
        const std::string fault = ar_userNameFault(value);
        if (!fault.empty()) {
          std::cerr << "ambrel-message: --user: " << fault << "\n";
          return 2;
        }
        user = value;
      } else if (arg == "--computer") {
        computer = value;
      } else if (arg == "--label") {
        label = value;
      } else if (arg == "--id") {
        if (!ar_stringToIntValid(value, id) || id < 0) {
          std::cerr << "ambrel-message: --id needs a component ID, not '" << value << "'\n";
          return 2;
        }
        haveID = true;
      } else if (!ar_stringToIntValid(value, timeout) || timeout < 0) {
        std::cerr << "ambrel-message: --timeout needs milliseconds, not '" << value << "'\n";
        return 2;
      }
      continue;
    }
    // A single dash passes as a word, so "-5" can be a TYPE or BODY, while a bare "--" is refused.
    if (arg.size() > 1 && arg.compare(0, 2, "--") == 0) {
      std::cerr << "ambrel-message: unknown option '" << arg << "'\n" << usageText;
      return 2;
    }
    words.push_back(arg);
  }
  // The last test is true when both or neither of --label and --id are given; an empty label
  // counts as none.
  if (words.empty() || words.size() > 2 || label.empty() == !haveID) {
    std::cerr << usageText;
    return 2;
  }
  type = words[0];
  body = words.size() > 1 ? words[1] : "";

  arKVHClient c;
  c._takeConfig();
  if (!server.empty() && !c._parseContextPair("server=" + server)) return 1;
  if (!user.empty() && !c._parseContextPair("user=" + user)) return 1;
  if (c.getServerIP() == "NULL" || c.getServerPort() <= 0) {
    std::cerr << "ambrel-message: no server known; log in or give --server IP/PORT\n";
    return 1;
  }
  if (!c._connect() || !c._setLabel("ambrel-message")) {
    std::cerr << "ambrel-message: cannot reach kvhserver at " << c.getServerIP() << ":"
              << c.getServerPort() << "\n";
    return 1;
  }
  // With --id there is no look-up, and --computer plays no part.
  if (!haveID) id = c.getProcessID(computer, label);
  if (id < 0) {
    std::cerr << "ambrel-message: no component " << label << " on computer " << computer << "\n";
    return 2;
  }
  // A component may obey "quit" by ending without an answer: its end is then the answer.
  const bool quit = type == "quit";
  // Asked for before the message goes out, so the watch is in place when the component obeys; -1
  // turns off the ending test below for other types.
  const int ending = quit ? c.requestKillNotification(id) : -1;
  const int handle = c.sendMessage(type, body, id, true);
  // The component can end between the look-up and the send, so an ID just found can still fail
  // here.
  if (handle < 0) {
    std::cerr << "ambrel-message: no component with ID " << id << "\n";
    return 2;
  }
  for (;;) {
    std::string text;
    // Reset on each pass: a handle left from the previous response would hide a time-out. The
    // time-out also starts afresh for each response.
    int from = -1;
    const int result = c.getMessageResponse({handle}, text, from, timeout);
    if (from != handle) {
      std::cerr << "ambrel-message: no response within " << timeout << " ms\n";
      return 1;
    }
    // When the target ends with the message unanswered, the server's clean-up sends a failure
    // response first and the kill notification after it. Result 0 therefore leads to a second
    // wait, and without the notification it falls through to exit status 1.
    if (result == 0 && ending >= 0 && c.getKillNotification({ending}, timeout) == ending) {
      std::cout << "component " << id << " ended." << std::endl;
      return 0;
    }
    std::cout << text;
    if (!text.empty() && text.back() != '\n') std::cout << "\n";
    std::cout.flush();
    // A final "ERROR: no file" gives 1 and "done" gives 0; a result other than 1 or 0 goes round
    // again for the next response.
    if (result == 1) return text.compare(0, 7, "ERROR: ") == 0 ? 1 : 0;
    if (result == 0) return 1;
  }
}
