// tovkalens: the particle viewer. One process runs on each render host of a cluster, or one
// alone: it opens its windows, reads the data files and start-up files, runs "-c" commands and
// the lines written to the command port 8675 of the master.
#include <stdio.h>
#include <string.h>

#include <string>

#include "rkkvh.h"

#ifndef TOVKALENS_VERSION
#define TOVKALENS_VERSION "0"
#endif

namespace {

const char* const usage =
    "Usage: tovkalens [-c COMMAND | -plog | -kvh PAIR | DATAFILE]...\n"
    "Shows particle data files in a window, standalone or on every host of a cluster.\n"
    "\n"
    "  -c COMMAND   run a viewer command (-c help lists the commands)\n"
    "  -plog        also append the viewer's own messages (its replies and warnings,\n"
    "               from the -plog on) to tovka.log; given twice, to tovka.PID.log\n"
    "               (a standalone viewer writes tovka.-001.log)\n"
    "  -kvh PAIR    a cluster setting, taken out before the other words, e.g.\n"
    "               server=IP/PORT (the cluster's kvhserver), user=NAME (the cluster\n"
    "               user), log=LEVEL (SILENT, CRITICAL, ERROR, WARNING, REMARK, DEBUG)\n"
    "  DATAFILE     any other word: a data file to read\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Start-up files ~/.tovkalensrc and ./.tovkalensrc are read first when they exist.\n"
    "Then the words run in order: a data file read after a -c can undo it, so put\n"
    "-c after the data files it is meant to change (tovkalens data.dat -c \"color age\").\n"
    "\n"
    "Keys (in the window): 0-9 choose what the mouse moves (the input simulator's modes;\n"
    "the same key again resets that mode): 0 turn the view, 1 head forward/back and\n"
    "sideways, 2 head up/down and sideways, 3 turn the head, 4 and 5 move the wand as\n"
    "1 and 2, 6 turn the wand, 7 the joystick (drag with a button held: fly forward,\n"
    "back and sideways), 8 roll the head, 9 roll the wand. Space: the next row of\n"
    "simulated buttons. B: whether the mouse moves only with a button held. S: show or\n"
    "hide the simulator's overlay. P: show or hide the frame-rate graph. f: full\n"
    "screen. F: a 600x600 window. t: log the frame time. Escape: quit.\n"
    "Mouse: moves what the mode key chose; its left, middle and right buttons are the\n"
    "simulated wand's buttons.\n"
    "\n"
    "While it runs, the master reads command lines from TCP port 8675 on 127.0.0.1\n"
    "(the cluster parameter TOVKALENS/command_port_accept, or the environment variable\n"
    "TOVKALENS_command_port_accept, lists peers on other hosts it admits; on this host\n"
    "it obeys only the viewer's own user), e.g.\n"
    "  printf 'jump 0 0 40\\n' > /dev/tcp/127.0.0.1/8675\n"
    "Replies go to standard error.\n";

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
  // A user name the cluster cannot carry is refused here, before anything starts: the framework
  // alone would drop it and run standalone.
  for (int i = 1; i + 1 < argc; i++) {
    if (strcmp(argv[i], "-kvh") != 0) continue;
    const std::string pair = argv[++i];
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || pair.substr(0, pair.find_first_of("/=")) != "user") continue;
    const std::string name = pair.substr(eq + 1);
    const std::string fault = name == "NULL" ? "" : ar_userNameFault(name);
    if (!fault.empty()) {
      fprintf(stderr, "tovkalens: -kvh user=: %s\n", fault.c_str());
      return 2;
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
