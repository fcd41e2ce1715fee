// Prints the components the central server knows, one "ID LABEL PEER" line each, so a test can
// address every process of one label on one computer by its ID.
// Usage: cluster_components_helper IP/PORT USER. Exit status 0, or 1 when the server is not
// reached.
#include <iostream>
#include <string>

#include "arKVHClient.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: cluster_components_helper IP/PORT USER\n";
    return 2;
  }
  arKVHClient c;
  c._takeConfig();
  if (!c._parseContextPair(std::string("server=") + argv[1]) ||
      !c._parseContextPair(std::string("user=") + argv[2]) || !c._connect() ||
      !c._setLabel("cluster_components_helper")) {
    std::cerr << "cluster_components_helper: cannot reach the server at " << argv[1] << "\n";
    return 1;
  }
  const std::string list = c.getProcessList();
  if (list == "NULL") return 1;
  std::cout << list;
  return 0;
}
