// Launches an application across a virtual computer. This build has no virtual computers: the
// launcher knows no screens and no master, accepts the application type and render program,
// and refuses to read a definition or to launch.
#pragma once

#include <string>

class arKVHClient;

class arAppLauncher {
 public:
  explicit arAppLauncher(const char* exeName = nullptr, arKVHClient* client = nullptr);
  ~arAppLauncher() = default;
  arAppLauncher(const arAppLauncher&) = delete;
  arAppLauncher& operator=(const arAppLauncher&) = delete;

  bool setKVHClient(arKVHClient* client);
  // "distapp" or "distgraphics".
  bool setAppType(const std::string& type);
  bool setRenderProgram(const std::string& commandLine);
  bool setParameters();
  bool launchApp();
  void killApp();

  int getNumberDisplays() const { return 0; }
  std::string getMasterName() const { return "NULL"; }
  bool isMaster() const { return false; }

  const std::string& getExeName() const { return _exeName; }
  const std::string& getAppType() const { return _appType; }
  const std::string& getRenderProgram() const { return _renderer; }
  arKVHClient* getKVHClient() const { return _client; }

 private:
  std::string _exeName;
  arKVHClient* _client;
  std::string _appType;
  std::string _renderer;
};
