// Prints what the central server knows of a launch, so a test can compare it before and after:
//   process ID LABEL          every component
//   service COMPUTER NAME ID  every active service, then "info NAME TEXT" with its info
//   lock NAME free|ID         for each lock named on the command line (free: nobody held it;
//                             the helper takes and releases it to find out)
// Usage: cluster_state_helper IP/PORT USER [LOCK]... Exit status 0, or 1 when the server is not
// reached.
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "arKVHClient.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "Usage: cluster_state_helper IP/PORT USER [LOCK]...\n";
    return 2;
  }
  arKVHClient c;
  c._takeConfig();
  if (!c._parseContextPair(std::string("server=") + argv[1]) ||
      !c._parseContextPair(std::string("user=") + argv[2]) || !c._connect() ||
      !c._setLabel("cluster_state_helper")) {
    std::cerr << "cluster_state_helper: cannot reach the server at " << argv[1] << "\n";
    return 1;
  }
  const std::string list = c.getProcessList();
  if (list == "NULL") return 1;
  std::istringstream processes(list);
  for (std::string line; std::getline(processes, line);)
    if (!line.empty()) std::cout << "process " << line << "\n";

  // The client prints the service list as "computer;name;ID" lines on standard output.
  std::ostringstream services;
  std::streambuf* out = std::cout.rdbuf(services.rdbuf());
  c.printServices();
  std::cout.rdbuf(out);
  std::istringstream in(services.str());
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(';'), b = line.rfind(';');
    if (a == std::string::npos || a == b) continue;
    const std::string name = line.substr(a + 1, b - a - 1);
    std::cout << "service " << line.substr(0, a) << " " << name << " " << line.substr(b + 1)
              << "\n";
    std::cout << "info " << name << " " << c.getServiceInfo(name) << "\n";
  }

  for (int i = 3; i < argc; ++i) {
    int owner = -1;
    if (c.getLock(argv[i], owner)) {
      c.releaseLock(argv[i]);
      std::cout << "lock " << argv[i] << " free\n";
    } else {
      std::cout << "lock " << argv[i] << " " << owner << "\n";
    }
  }
  return 0;
}
