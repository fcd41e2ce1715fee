// A program for launch daemons to start in tests, and README's stand-in for the input device
// program of a virtual computer. Its name (argv[0], given by the daemon) says what it is:
// "Tarnhost <device> <slot> [-netinput]" registers "KVH_INPUT<slot>" with the device as its info
// and serves the input protocol there (it accepts consumers and sends them no events),
// "Belmuse" registers "KVH_WAVEFORM", any other name is a render program that takes its screen
// lock. It answers its launch with the full handshake; its init response carries
// "args: " and the packed words it got and "context: " and its KVHCONTEXT. Then it obeys "quit".
// The environment variable AMBREL_TEST_SERVICE changes that: "silent" never claims its launch,
// "partial" sends its init response but no start response, "deaf" ignores "quit", "fail" fails
// its init. It prints "started <name>" when its start is done and ends when the server goes away.
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "arDataServer.h"
#include "arFileUtilities.h"
#include "arInputLanguage.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

namespace {

// Listens on the registered port, or on a new one when that is taken, and confirms it: a master
// searching the service dials the confirmed port as soon as the server tells it.
bool serveInput(arKVHClient& client, const std::string& service, arDataServer& server) {
  static arInputLanguage language;
  int port = 0;
  if (!client.registerService(service, "input", 1, &port)) return false;
  server.setInterface("INADDR_ANY");
  for (int tries = 0;; ++tries) {
    if (server.setPort(port) && server.beginListening(language.getDictionary())) break;
    if (tries == 10 || !client.requestNewPorts(service, "input", 1, &port)) return false;
  }
  if (!client.confirmPorts(service, "input", 1, &port)) return false;
  std::thread([&server] {
    while (server.acceptConnection()) {
    }
  }).detach();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = ar_getenv("AMBREL_TEST_SERVICE");
  if (mode == "silent") unsetenv("KVHPIPEID");
  std::vector<std::string> words(argv, argv + argc);
  const std::string context = ar_getenv("KVHCONTEXT");
  const std::string name = ar_stripExeName(argv[0]);

  arKVHClient client;
  client.simpleHandshaking(false);
  if (!client.init(argc, argv) || !client.connected()) return 1;
  client.initResponse() << "args: " << ar_packCommandLine(words) << "\ncontext: " << context
                        << "\n";
  if (mode == "fail") {
    client.sendInitResponse(false);
    return 1;
  }
  bool ok = true;
  // Never destroyed: its accepting thread runs until the process ends.
  static arDataServer* input = nullptr;
  if (name == "Tarnhost" && words.size() >= 3) {
    const std::string service = client.createComplexServiceName("KVH_INPUT" + words[2]);
    input = new arDataServer(1000);
    ok = serveInput(client, service, *input) && client.setServiceInfo(service, words[1]);
  } else if (name == "Belmuse") {
    int port[1];
    const std::string service = client.createComplexServiceName("KVH_WAVEFORM");
    ok = client.registerService(service, "sound", 1, port) &&
         client.confirmPorts(service, "sound", 1, port);
  } else {
    int owner = -1;
    ok = client.getLock(client.getComputerName() + "/" + client.getMode("graphics"), owner);
  }
  if (mode != "silent") {
    client.sendInitResponse(ok);
    if (mode != "partial") client.sendStartResponse(ok);
  }
  std::cout << "started " << name << std::endl;
  std::string type, body;
  for (;;) {
    const int id = client.receiveMessage(nullptr, &type, &body, nullptr);
    if (id == 0) return 0;
    if (type == "quit" && mode != "deaf") {
      std::cout.flush();
      _exit(0);
    }
  }
}
