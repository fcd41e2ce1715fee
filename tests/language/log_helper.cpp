// Child process for the log tests.
//   log_helper lines COUNT LENGTH CHAR   writes COUNT log lines of LENGTH copies of CHAR
//   log_helper hold LOCKNAME              takes that global lock, says "held", waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arLogStream.h"

int main(int argc, char** argv) {
  if (argc == 5 && !std::strcmp(argv[1], "lines")) {
    const int count = std::atoi(argv[2]);
    const int length = std::atoi(argv[3]);
    if (count < 0 || length < 0 || length > 100000) return 2;
    const std::string text = std::string(size_t(length), argv[4][0]) + "\n";
    for (int i = 0; i < count; ++i) ar_log_warning() << text;
    return 0;
  }
  if (argc == 3 && !std::strcmp(argv[1], "hold")) {
    arGlobalLock lock(argv[2]);
    if (!lock.machineWide()) return 3;
    lock.lock("log_helper hold");
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    for (;;) pause();
  }
  std::fputs("usage: log_helper lines COUNT LENGTH CHAR | hold LOCKNAME\n", stderr);
  return 2;
}
