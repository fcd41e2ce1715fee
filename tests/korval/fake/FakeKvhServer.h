// A central server for tests that misbehaves on command: per template it answers normally, late,
// never, with another template, twice, with a kill_ID, by closing, or with a malformed or an
// oversized record. It records every request for assertions. Threads: one accept thread, the
// data server's read threads (one record at a time), and one thread per delayed answer.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arDataServer.h"
#include "arKorvalOSLanguage.h"
#include "arStructuredData.h"

enum class FakeAction {
  normal,
  delayed,
  never,
  wrongTemplate,
  twice,
  killID,
  close,
  malformed,
  oversized
};

// "normal", "delayed:300", ... as the helper program's arguments spell them; false when unknown.
bool fakeActionFromText(const std::string& text, FakeAction& action, int& delayMs);

class FakeKvhServer {
 public:
  typedef std::function<void(const arStructuredData& request, arStructuredData& reply)> Filler;

  explicit FakeKvhServer(const std::string& name = "fake");
  ~FakeKvhServer();
  FakeKvhServer(const FakeKvhServer&) = delete;
  FakeKvhServer& operator=(const FakeKvhServer&) = delete;

  // Listens on a free loopback port; false when none could be had.
  bool start();
  int port() const { return _port; }

  void script(const std::string& templateName, FakeAction action, int delayMs = 0);
  // How a normal answer to that template is filled (after the tag is copied). Without one, the
  // answer to connection_ack carries the server's name, to process_info "self" the component's ID,
  // and every other answer echoes the request.
  void setFiller(const std::string& templateName, Filler filler);

  int count(const std::string& templateName);
  std::vector<arStructuredData> requests(const std::string& templateName);
  int connections() const { return _server ? _server->getNumberConnected() : 0; }
  // The component that sent the latest request; -1 before any.
  int lastComponent() const { return _lastComponent; }

  // Unsolicited records to one component.
  bool send(int componentID, arStructuredData& record);
  bool sendKillID(int componentID);
  bool sendRaw(int componentID, const std::vector<char>& bytes);
  void disconnect(int componentID);

  arKorvalOSLanguage& language() { return _l; }

 private:
  struct Script {
    FakeAction action = FakeAction::normal;
    int delayMs = 0;
  };
  static void _consumeCallback(arStructuredData* record, void* server, arSocket* socket);
  void _consume(arStructuredData* record, arSocket* socket);
  void _answer(const arStructuredData& request, int componentID);
  arStructuredData _normalAnswer(const arStructuredData& request, int componentID);
  std::vector<char> _malformed(const arStructuredData& record);

  arKorvalOSLanguage _l;
  std::string _name;
  int _port = -1;
  arDataServer* _server = nullptr;
  std::atomic<bool> _running{false};
  std::thread _acceptThread;
  std::mutex _m;
  std::map<std::string, Script> _scripts;
  std::map<std::string, Filler> _fillers;
  std::map<std::string, std::vector<arStructuredData>> _requests;
  std::vector<std::thread> _late;
  std::atomic<int> _lastComponent{-1};
};
