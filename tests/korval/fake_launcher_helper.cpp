// A launcher daemon for tests only: connects as "kvhd", prints "ready ID", and answers each
// "launch" message whose body names a program of its fixed list by offering the message for
// trade and starting the program (no shell) with a real pipe in KVHPIPEID and the trading number
// in KVHTRADINGNUM; it prints "pipe N" with the byte the child wrote. Arguments: PORT BINDIR.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "arKVHClient.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string port = argv[1], bin = argv[2];
  arKVHClient c;
  c.setServerLocation("127.0.0.1", std::atoi(argv[1]));
  if (!c._connect() || !c._setLabel("kvhd")) return 1;
  std::cout << "ready " << c.getProcessID() << std::endl;
  int trading = 100;
  std::string user, type, body, context;
  int id;
  while ((id = c.receiveMessage(&user, &type, &body, &context)) != 0) {
    if (type != "launch") continue;
    std::istringstream words(body);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty() || args[0] != "launched_helper") {
      c.messageResponse(id, "kvhd: refusing to launch that program.\n", false);
      continue;
    }
    const std::string number = std::to_string(++trading);
    const int trade = c.startMessageOwnershipTrade(id, "NULL/" + number + "/" + args[0]);
    if (trade < 0) continue;
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      setenv("KVHPIPEID", std::to_string(fds[1]).c_str(), 1);
      setenv("KVHTRADINGNUM", number.c_str(), 1);
      std::vector<std::string> full = {bin + "/" + args[0]};
      full.insert(full.end(), args.begin() + 1, args.end());
      full.insert(full.end(), {"-kvh", "server=127.0.0.1/" + port, "-kvh", "user=ann"});
      std::vector<char*> v;
      for (auto& s : full) v.push_back(&s[0]);
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
    }
    close(fds[1]);
    char byte = 0;
    const ssize_t n = read(fds[0], &byte, 1);
    close(fds[0]);
    std::cout << "pipe " << (n == 1 ? int(byte) : -1) << std::endl;
    c.finishMessageOwnershipTrade(trade, 10000);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}
