// kvhserver: the cluster's central server. Serves until it is ended by a signal.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "arFileUtilities.h"
#include "arKVHClient.h"
#include "arKVHServer.h"
#include "arLogStream.h"
#include "arProcessResources.h"
#include "arSocketAddress.h"
#include "arStringUtilities.h"

namespace {

const char* usageHead =
    "Usage: kvhserver [OPTION]...\n"
    "The cluster's central server: names components, routes their requests and replies.\n"
    "\n"
    "  --listen ADDR   address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)\n"
    "  --port N        TCP port, 1024-50000 (default 4700)\n"
    "  --name NAME     the server's name (default: this host's name)\n"
    "  --accept LIST   peers allowed to connect, separated by commas (not blanks), each\n"
    "                  ADDR or ADDR/MASK: ADDR dotted decimal (10.1.0.0), MASK dotted\n"
    "                  (255.255.0.0) or a prefix length 0-32 (16); any other entry ends\n"
    "                  the start (status 2); peers it does not admit, 127.0.0.1 among\n"
    "                  them unless it is listed, are closed at once and logged\n"
    "                  (default: everyone who can reach the address)\n"
    "  --parameters FILE  load a cluster parameter file at start (computer NULL and\n"
    "                  USER_NAME stand for this host and the user running the server)\n"
    "  --max-record N  largest record a component may send, in bytes (default 16777216);\n"
    "                  a component that announces a larger one is disconnected\n"
    "  --memory-budget N  bytes all components together may hold in replies waiting to be\n"
    "                  read and records arriving or being handled, counting only bytes that\n"
    "                  exist (a record by what has arrived of it, not the size it announces,\n"
    "                  and a whole one with the server's copies of it; default 268435456, at\n"
    "                  least --max-record); past it the component holding the most is\n"
    "                  disconnected\n";
// The connection bound's default depends on this process, so its line is made at run time.
const char* usageTail =
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n";

std::string usageText() {
  return std::string(usageHead) +
         "  --max-connections N  most connections at once; more are refused (default: the\n"
         "                  open-file limit less " +
         std::to_string(arKVHServer::kOwnFiles) + ", here " +
         std::to_string(arKVHServer::defaultMaxConnections()) +
         ")\n"
         "                  a client refused here or by --accept is told that the server\n"
         "                  closed the connection before its handshake\n" +
         usageTail;
}

// Blocks of at least this size, above what records commonly take, are mapped on their own and
// given back when freed; a fresh mapping for every record would cost a fault per page.
const size_t kMappedBlocks = size_t(2) << 20;
// Free memory at the end of the heap is kept up to this much for the next records; the main loop
// gives it back, and the free pages within the heap.
const size_t kKeptAtHeapEnd = size_t(32) << 20;
// The main loop gives freed memory back once components have let go of this much.
const long long kReturnAfter = 1LL << 20;

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) {
  stopRequested = 1;
}

std::string hostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "kvhserver";
  return name;
}

bool parsePort(const std::string& text, int& port) {
  return ar_stringToIntValid(text, port) && port >= 1024 && port <= 50000;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  int port = 4700;
  std::string name = hostName();
  std::list<std::string> accept;
  std::vector<std::string> parameterFiles;
  int maxRecord = arKVHServer::kDefaultMaxRecordBytes;
  long memoryBudget = long(arKVHServer::kDefaultMemoryBudget);
  int maxConnections = arKVHServer::defaultMaxConnections();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << usageText();
      return 0;
    }
    if (arg == "--version") {
      std::cout << "kvhserver " << ar_versionString() << "\n";
      return 0;
    }
    const bool takesValue = arg == "--listen" || arg == "--port" || arg == "--name" ||
                            arg == "--accept" || arg == "--parameters" || arg == "--max-record" ||
                            arg == "--memory-budget" || arg == "--max-connections";
    if (!takesValue) {
      std::cerr << "kvhserver: unknown option '" << arg << "'\n" << usageText();
      return 2;
    }
    if (i + 1 >= argc) {
      std::cerr << "kvhserver: " << arg << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--listen") {
      address = value;
    } else if (arg == "--port") {
      if (!parsePort(value, port)) {
        std::cerr << "kvhserver: --port needs a number from 1024 to 50000, not '" << value << "'\n";
        return 2;
      }
    } else if (arg == "--name") {
      if (value.empty()) {
        std::cerr << "kvhserver: --name needs a non-empty name\n";
        return 2;
      }
      name = value;
    } else if (arg == "--max-record") {
      // Below 1 KiB not even a login fits.
      if (!ar_stringToIntValid(value, maxRecord) || maxRecord < 1024) {
        std::cerr << "kvhserver: --max-record needs a number of bytes from 1024 up, not '" << value
                  << "'\n";
        return 2;
      }
    } else if (arg == "--memory-budget") {
      if (!ar_stringToLongValid(value, memoryBudget) || memoryBudget < 1024) {
        std::cerr << "kvhserver: --memory-budget needs a number of bytes from 1024 up, not '"
                  << value << "'\n";
        return 2;
      }
    } else if (arg == "--max-connections") {
      if (!ar_stringToIntValid(value, maxConnections) || maxConnections < 1) {
        std::cerr << "kvhserver: --max-connections needs a number from 1 up, not '" << value
                  << "'\n";
        return 2;
      }
    } else if (arg == "--parameters") {
      parameterFiles.push_back(value);
    } else {
      std::vector<std::string> entries;
      ar_getTokenList(value, entries, ',');
      if (entries.empty()) {
        std::cerr << "kvhserver: --accept needs at least one ADDR or ADDR/MASK\n";
        return 2;
      }
      for (const std::string& text : entries) {
        const arAcceptEntry entry = arSocketAddress::readAcceptEntry(text);
        if (!entry.valid()) {
          std::cerr << "kvhserver: --accept entry " << entry.error() << "\n";
          return 2;
        }
        accept.push_back(entry.text);
      }
    }
  }

  // A record that may be as large as --max-record must fit.
  if (memoryBudget < maxRecord) {
    std::cerr << "kvhserver: --memory-budget " << memoryBudget << " is below --max-record "
              << maxRecord << "\n";
    return 2;
  }
  // Blocks of the sizes records commonly have stay with the allocator for the next record (a
  // fresh mapping each would cost a fault per page); larger ones go back to the system at once.
  ar_returnLargeBlocksAtOnce(kMappedBlocks, kKeptAtHeapEnd);
  // One heap, so that the main loop's give-back reaches all that the readers freed.
  ar_oneHeapForAllThreads();

  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The server's threads inherit the blocked mask, so the signals reach the waiting main thread.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  ar_setLogLabel("kvhserver");
  arKVHServer server(name);
  server.setAcceptMask(accept);
  server.setMaxRecordSize(maxRecord);
  server.setMemoryBudget(memoryBudget);
  server.setMaxConnections(maxConnections);
  if (!parameterFiles.empty()) {
    // The files are read as a standalone process on this host reads them.
    arKVHClient reader;
    reader._takeConfig();
    reader._parseContextPair("user=" + ar_getUser());
    for (const std::string& file : parameterFiles) {
      if (!reader.parseParameterFile(file, true)) {
        std::cerr << "kvhserver: failed to load parameter file '" << file << "'\n";
        return 1;
      }
    }
    server.setParameters(reader.localParameters());
  }
  if (!server.start(address, port)) return 1;
  server.startDiscovery();
  // On standard output whatever the log level: the one line that says the server is up.
  std::cout << "kvhserver " << name << " listening on " << address << ":" << port << std::endl;
  // What the allocator keeps once components have let go of their records and replies goes
  // back to the system within a second.
  long long givenBack = server.memoryGivenBack();
  const timespec second = {1, 0};
  while (!stopRequested) {
    ppoll(nullptr, 0, &second, &previous);
    const long long now = server.memoryGivenBack();
    if (now - givenBack >= kReturnAfter) {
      ar_returnFreeMemory();
      givenBack = now;
    }
  }
  server.stop();
  return 0;
}
