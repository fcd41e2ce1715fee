// A program started by the fake launcher: runs the client's start-up (with the full launch
// handshake when its first argument is "full"), writes one line into its init response and ends
// its init and start phases.
#include <string>

#include "arKVHClient.h"

int main(int argc, char** argv) {
  arKVHClient c;
  if (argc > 1 && std::string(argv[1]) == "full") c.simpleHandshaking(false);
  if (!c.init(argc, argv, "NULL")) return 1;
  c.initResponse() << "textures loaded\n";
  c.sendInitResponse(true);
  c.sendStartResponse(true);
  return 0;
}
