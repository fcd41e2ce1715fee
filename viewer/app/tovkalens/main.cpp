// tovkalens: the particle viewer. One process runs on each render host of a cluster, or one
// alone: it opens its windows, reads the data files and start-up files, runs "-c" commands and
// the lines written to the command port 8675 of the master.
#include <stdio.h>
#include <string.h>

#include "rkkvh.h"

#ifndef TOVKALENS_VERSION
#define TOVKALENS_VERSION "0"
#endif

namespace {

const char* const usage =
    "Usage: tovkalens [-c COMMAND]... [-plog]... [DATAFILE]...\n"
    "Shows particle data files in a window, standalone or on every host of a cluster.\n"
    "\n"
    "  -c COMMAND   run a viewer command after the start-up files (repeatable;\n"
    "               -c help lists the commands)\n"
    "  -plog        also append messages to tovka.log; twice: to tovka.PID.log\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Start-up files ~/.tovkalensrc and ./.tovkalensrc are read first when they exist.\n"
    "While it runs, the master reads command lines from TCP port 8675 on 127.0.0.1\n"
    "(the cluster parameter TOVKALENS/command_port_accept, or the environment variable\n"
    "TOVKALENS_command_port_accept, lists other peers it admits). Escape ends it.\n";

}  // namespace

int main(int argc, char** argv) {
  // --help and --version wherever a data file could stand (not as the word after -c).
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-c") == 0) {
      i++;
    } else if (strcmp(argv[i], "--help") == 0) {
      fputs(usage, stdout);
      return 0;
    } else if (strcmp(argv[i], "--version") == 0) {
      printf("tovkalens %s\n", TOVKALENS_VERSION);
      return 0;
    }
  }
  globalArgc = argc;
  globalArgv = argv;
  if (!rkkvh.init(argc, argv)) {
    fputs("arMasterSlaveFramework::init() failed, giving up...\n", stderr);
    rk_quit(1);
  }
  globalArgc = argc;
  if (!rkkvh.start()) {
    fputs("arMasterSlaveFramework::start() failed, giving up...\n", stderr);
    rk_quit(1);
  }
  fputs("Shouldn't reach here.\n", stderr);
  rk_quit(2);
}
