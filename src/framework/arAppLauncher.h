// Launches an application across a virtual computer: a named set of hosts and screens in the
// cluster parameters. The launcher reads the definition once into a list of screens (host,
// display, render program) and a list of services (input and sound), answers questions about it
// (screens, master, trigger), and starts, restarts and kills components through each host's
// launch daemon "kvhd" under the virtual computer's demo lock.
//
// Threads: one thread at a time; every request blocks on the cluster server.
#pragma once

#include <iosfwd>
#include <list>
#include <string>
#include <vector>

class arKVHClient;
class arLogStream;

// One component to start: the host, the command line its daemon runs, its process context, the
// full name of the service it registers ("<location>/<service>", empty for render programs) and
// the info that service must publish to count as compatible.
struct arLaunchInfo {
  std::string computer;
  std::string process;
  std::string context;
  std::string tradingTag;
  std::string info;
};

// One screen: its host, "KVH_DISPLAY<k>" on that host, and the start of its render program.
struct arPipe {
  std::string hostname;
  std::string displayname;
  arLaunchInfo renderer;
};

std::ostream& operator<<(std::ostream& s, const arLaunchInfo& info);
std::ostream& operator<<(std::ostream& s, const arPipe& pipe);
arLogStream& operator<<(arLogStream& s, const arLaunchInfo& info);
arLogStream& operator<<(arLogStream& s, const arPipe& pipe);

class arAppLauncher {
 public:
  explicit arAppLauncher(const char* exeName = nullptr, arKVHClient* client = nullptr);
  ~arAppLauncher();
  arAppLauncher(const arAppLauncher&) = delete;
  arAppLauncher& operator=(const arAppLauncher&) = delete;

  bool setKVHClient(arKVHClient* client);
  bool connectKVH(int& argc, char** argv);

  // "distapp" or "distgraphics".
  bool setAppType(const std::string& type);
  // Before setParameters: the screens copy it when the definition is read.
  bool setRenderProgram(const std::string& commandLine);
  bool setVircomp(const std::string& name);
  // The virtual computer that the process context names.
  bool setVircomp();
  bool setParameters();
  std::string getVircomp() const { return _vircomp; }
  std::string getLocation() const { return _location; }
  int getNumberDisplays() const { return static_cast<int>(_pipes.size()); }

  // "<host>/KVH_DISPLAY<k>" of a screen, also the name of the screen lock its program holds.
  std::string getDisplayName(int screen) const;
  std::string getMasterName() const;
  bool isMaster() const;
  std::string getTriggerName() const;

  // Launching, relaunching and killing.
  bool launchApp();
  void killApp();
  // Serves the trigger's messages until "quit" (true) or until the server is gone (false).
  bool waitForKill();
  bool killAll();
  bool screenSaver();
  bool restartServices();
  void updateRenderers(const std::string& attributePath, const std::string& value);
  bool getRenderProgram(int screen, std::string& computer, std::string& renderName);

  // What the definition became, for tools and tests.
  const std::string& getExeName() const { return _exeName; }
  const std::string& getAppType() const { return _appType; }
  const std::string& getRenderProgram() const { return _renderer; }
  arKVHClient* getKVHClient() const { return _kvhClient; }
  const std::vector<arPipe>& getPipes() const { return _pipes; }
  const std::list<arLaunchInfo>& getServices() const { return _serviceList; }
  bool onlyIncompatibleServices() const { return _onlyIncompatibleServices; }
  // The start of the render program of a screen as a context string ("NULL" out of range).
  std::string getRenderContext(int screen) const { return _getRenderContext(screen); }

 private:
  bool _kvhClientOK() const;
  std::string _displayName(int i) const;
  std::string _firstToken(const std::string& text) const;
  bool _isSpecialDeviceName(const std::string& name) const;
  void _addService(const std::string& computer, const std::string& process,
                   const std::string& context, const std::string& service, const std::string& info);
  std::string _getRenderContext(int screen) const;
  std::string _getInputContext() const;
  std::string _getSoundContext() const;
  std::string _attribute(const std::string& group, const std::string& parameter) const;

  bool _prepareCommand();
  bool _trylock();
  void _unlock();
  bool _demoKill();
  void _graphicsKill(const std::string& keep);
  void _blockingKillByID(std::list<int>* ids);
  void _relaunchIncompatibleServices(std::list<arLaunchInfo>& launch, std::list<int>& kill);
  void _relaunchAllServices(std::list<arLaunchInfo>& launch, std::list<int>& kill);
  bool _execList(std::list<arLaunchInfo>* launch);
  std::string _demoLockName() const { return _location + "/KVH_DEMO/lock"; }
  std::string _appLockName() const { return _location + "/KVH_DEMO/app"; }

  arKVHClient* _kvhClient;
  bool _ownedClient;
  bool _vircompDefined;
  bool _onlyIncompatibleServices;
  std::string _appType;
  std::string _renderer;
  std::string _vircomp;
  std::string _location;
  std::string _exeName;
  std::vector<arPipe> _pipes;
  std::list<arLaunchInfo> _serviceList;
};
