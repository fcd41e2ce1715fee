// A component for process-control tests: connects to the server at the given port under a label,
// prints "ready ID", then either runs the message task (obeys "quit") or, with "stubborn",
// takes every message and ignores it until the server cuts it off; "responder" answers each
// message with a partial and a final response, except "quit" (answered, then it ends), "bad"
// (a final "ERROR: " answer) and "die" (it ends without an answer).
#include <cstdio>
#include <iostream>
#include <string>

#include "arKVHClient.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: component_helper PORT LABEL cooperative|stubborn|responder\n";
    return 2;
  }
  arKVHClient c;
  c.setServerLocation("127.0.0.1", std::atoi(argv[1]));
  if (!c._connect() || !c._setLabel(argv[2])) return 1;
  std::cout << "ready " << c.getProcessID() << std::endl;
  if (std::string(argv[3]) == "cooperative") c.messageTask();
  std::string type, body;
  if (std::string(argv[3]) == "responder") {
    // Answers every message with one partial and one final response.
    int id;
    while ((id = c.receiveMessage(nullptr, &type, &body, nullptr)) != 0) {
      if (type == "quit") {
        c.messageResponse(id, "quitting", false);
        return 0;
      }
      if (type == "die") return 4;
      if (type == "bad") {
        c.messageResponse(id, "ERROR: unknown message type 'bad'.", false);
        continue;
      }
      c.messageResponse(id, "working on " + type, true);
      c.messageResponse(id, "done " + body, false);
    }
    return 0;
  }
  while (c.receiveMessage(nullptr, &type, &body, nullptr) != 0) {
  }
  std::cout << "ended" << std::endl;
  return 3;
}
