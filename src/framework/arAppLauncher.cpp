#include "arAppLauncher.h"

#include "arLogStream.h"

arAppLauncher::arAppLauncher(const char* exeName, arKVHClient* client)
    : _exeName(exeName && *exeName ? exeName : "arAppLauncher"),
      _client(nullptr),
      _appType("NULL"),
      _renderer("NULL") {
  if (client) setKVHClient(client);
}

bool arAppLauncher::setKVHClient(arKVHClient* client) {
  if (!client) {
    ar_log_error() << "ignoring setKVHClient(NULL).\n";
    return false;
  }
  _client = client;
  return true;
}

bool arAppLauncher::setAppType(const std::string& type) {
  if (type != "distapp" && type != "distgraphics") {
    ar_log_error() << "ignoring app type '" << type << "', expected distapp or distgraphics.\n";
    return false;
  }
  _appType = type;
  return true;
}

bool arAppLauncher::setRenderProgram(const std::string& commandLine) {
  ar_log_debug() << "renderer is '" << commandLine << "'.\n";
  _renderer = commandLine;
  return true;
}

bool arAppLauncher::setParameters() {
  ar_log_error() << "virtual computers are not available in this build.\n";
  return false;
}

bool arAppLauncher::launchApp() {
  ar_log_error() << "virtual computers are not available in this build.\n";
  return false;
}

void arAppLauncher::killApp() {}
