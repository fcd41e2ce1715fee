// The scriptable test server as a program of its own: arguments TEMPLATE=ACTION[:MS] script it,
// "port N" on standard output says where it listens, and it serves until standard input closes.
// Its log goes to standard error as well as to standard output, where the log always writes: a
// port it tried and found taken can come before that line.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "arLogStream.h"
#include "fake/FakeKvhServer.h"

int main(int argc, char** argv) {
  ar_log().setStream(std::cerr);
  FakeKvhServer server;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    FakeAction action;
    int delay = 0;
    if (eq == std::string::npos || !fakeActionFromText(arg.substr(eq + 1), action, delay)) {
      std::cerr << "fake_server_helper: bad script '" << arg << "'\n";
      return 2;
    }
    server.script(arg.substr(0, eq), action, delay);
  }
  if (!server.start()) return 1;
  std::cout << "port " << server.port() << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
