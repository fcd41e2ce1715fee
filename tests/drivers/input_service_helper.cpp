// A remote input service for the network input source's tests: registers "KVH_INPUT0" for its
// user with the central server, serves "input" records on the confirmed port and sends what its
// standard input asks for.
//   input_service_helper <config folder> <server port> <computer name> <address>
// Lines on standard input:
//   send <buttons> <axes> <matrices> <button 0 value>   one record with that signature
//   wait <n>                                             until n consumers are connected
// It answers each line, and the start, with one line on standard output ("ready", "sent",
// "connected", or "failed ..." before it ends with status 1). Its log goes to standard error, so
// that a retried port's error message never stands where the test reads an answer.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "arDataServer.h"
#include "arInputLanguage.h"
#include "arInputSink.h"
#include "arInputSource.h"
#include "arKVHClient.h"
#include "arKorvalConfig.h"
#include "arLogStream.h"

namespace {

class Forward : public arInputSink {
 public:
  explicit Forward(arDataServer& server) : _server(server) {}
  void receiveData(int, arStructuredData* record) override { _server.sendData(record); }

 private:
  arDataServer& _server;
};

int fail(const std::string& why) {
  std::cout << "failed " << why << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage");
  ar_log().setStream(std::cerr);
  const std::string folder = argv[1];
  const std::string address = argv[4];
  setenv("KVH_CONF", folder.c_str(), 1);
  setenv("KVH_LOGIN", folder.c_str(), 1);
  arKorvalConfig config;
  config.setComputerName(argv[3]);
  config.addInterface("internet", address, "255.0.0.0");
  // Below the kernel's ephemeral range (32768 up): an outgoing connection of a test beside this
  // one can hold a port there for a moment.
  config.setPortBlock(20000 + int(std::random_device{}() % 12700), 50);
  if (!config.write()) return fail("config");

  arKVHClient client;
  client._takeConfig();
  client.setServerLocation("127.0.0.1", atoi(argv[2]));
  if (!client._connect() || !client._setLabel("input_service")) return fail("connect");
  const std::string name = client.createComplexServiceName("KVH_INPUT0");
  int port = 0;
  if (!client.registerService(name, "input", 1, &port)) return fail("register");
  arInputLanguage language;
  arDataServer server(1000);
  server.setInterface(address);
  for (int attempt = 0;; ++attempt) {
    if (attempt == 20) return fail("listen");
    if (server.setPort(port) && server.beginListening(language.getDictionary())) break;
    if (!client.requestNewPorts(name, "input", 1, &port)) return fail("ports");
  }
  if (!client.confirmPorts(name, "input", 1, &port)) return fail("confirm");
  std::thread accept([&server] {
    while (server.acceptConnection()) {
    }
  });
  accept.detach();
  std::cout << "ready" << std::endl;

  arGenericDriver driver;
  Forward forward(server);
  driver._setInputSink(0, &forward);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "send") {
      unsigned buttons = 0, axes = 0, matrices = 0;
      int value = 0;
      words >> buttons >> axes >> matrices >> value;
      driver.setSignature(buttons, axes, matrices);
      driver.sendButton(0, value);
      std::cout << "sent" << std::endl;
    } else if (command == "wait") {
      int n = 0;
      words >> n;
      while (server.getNumberConnected() < n)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::cout << "connected" << std::endl;
    }
  }
  _exit(0);
}
