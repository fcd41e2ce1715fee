// Launching, relaunching and killing on a virtual computer: the demo lock around each
// reorganisation, the application lock that names the running application, the screen locks,
// and the "exec" messages to each host's launch daemon with the collection of their answers.
#include <algorithm>

#include "arAppLauncher.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"
#include "arTime.h"

namespace {

constexpr int kAppLockWaitMs = 15000;
// In microseconds, unlike its neighbours: 20 seconds for all the waiting in _execList. It is
// tested only between waits of up to kResponseWaitMs, so a wait begun at 19 seconds can stretch
// the total to about 29.
constexpr double kLaunchLimitUs = 20000000.0;
constexpr int kResponseWaitMs = 10000;

// A text shorter than the prefix simply does not match; compare at offset 0 cannot throw.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The definition comes first because the lock's name contains the location. True means that this
// process holds the demo lock, so each later return of the caller must be preceded by _unlock.
bool arAppLauncher::_prepareCommand() {
  return setParameters() && _trylock();
}

// Tries once without retrying. When the lock is taken, owner holds the id of its holder, which the
// message turns into a label.
bool arAppLauncher::_trylock() {
  if (!_kvhClient || !_vircompDefined) return false;
  int owner = -1;
  if (_kvhClient->getLock(_demoLockName(), owner)) return true;
  ar_log_critical() << "demo lock held for virtual computer " << _vircomp << ".  Application "
                    << _kvhClient->getProcessLabel(owner) << " is reorganizing the cluster.\n";
  return false;
}

void arAppLauncher::_unlock() {
  if (!_kvhClient || !_vircompDefined) return;
  if (!_kvhClient->releaseLock(_demoLockName()))
    ar_log_error() << "failed to release KVH_DEMO lock.\n";
}

// True means that this client now has the application lock. A running application is asked to quit
// and the lock is tried once more after its release. A forced kill returns false without another
// try, which stops launchApp, while killAll and screenSaver carry on.
bool arAppLauncher::_demoKill() {
  int owner = -1;
  if (_kvhClient->getLock(_appLockName(), owner)) return true;
  (void)_kvhClient->sendMessage("quit", "scratch", owner, false);
  const int tag = _kvhClient->requestLockReleaseNotification(_appLockName());
  // A negative tag leaves nothing to wait for, so the owner is then killed without the 15-second
  // delay.
  if (tag < 0 || _kvhClient->getLockReleaseNotification({tag}, kAppLockWaitMs) < 0) {
    _kvhClient->killProcessID(owner);
    ar_log_error() << "killing slowly-exiting app.\n";
    return false;
  }
  if (_kvhClient->getLock(_appLockName(), owner)) return true;
  ar_log_critical() << "failed twice to get demo lock. (Check for rogue processes.)\n";
  return false;
}

// A render program holds the lock named after its screen, so the lock owners show what is running.
// The program named by keep is spared; killApp and killAll pass "" to spare none.
void arAppLauncher::_graphicsKill(const std::string& keep) {
  std::list<int> kill;
  for (int i = 0; i < getNumberDisplays(); ++i) {
    const std::string name = getDisplayName(i);
    int owner = -1;
    // Getting the lock means that no program is on this screen. It was only a probe and must be
    // given back, or this process would hold the lock that the screen's next program needs.
    if (_kvhClient->getLock(name, owner)) {
      _kvhClient->releaseLock(name);
      continue;
    }
    if (owner < 0) continue;
    const std::string label = _kvhClient->getProcessLabel(owner);
    if (label == "NULL") continue;
    if (arSlashString(label)[1] != keep) kill.push_back(owner);
  }
  _blockingKillByID(&kill);
}

// An empty list or an unread definition makes this a no-op, so callers can pass what they gathered
// without testing it.
void arAppLauncher::_blockingKillByID(std::list<int>* ids) {
  if (!_kvhClient || !_vircompDefined || !ids || ids->empty()) return;
  _kvhClient->killIDs(ids);
}

// Only sorts the services into the two lists; launchApp then kills and starts. A service stays
// untouched only if it runs on the right host with the expected info. One with wrong info or on
// another host enters both lists, and an absent one only launch.
void arAppLauncher::_relaunchIncompatibleServices(std::list<arLaunchInfo>& launch,
                                                  std::list<int>& kill) {
  for (const arLaunchInfo& s : _serviceList) {
    const int id = _kvhClient->getServiceComponentID(s.tradingTag);
    if (id == -1) {
      ar_log_remark() << "host " << s.computer << " starting service " << s.tradingTag << ".\n";
      launch.push_back(s);
      continue;
    }
    const arSlashString label(_kvhClient->getProcessLabel(id));
    if (label.size() == 2 && label[0] == s.computer) {
      const std::string info = _kvhClient->getServiceInfo(s.tradingTag);
      if (info != s.info) {
        ar_log_remark() << "host " << s.computer << " restarting service " << s.tradingTag
                        << ", because of mismatched info '" << s.info << "'.\n";
        kill.push_back(id);
        launch.push_back(s);
      } else {
        ar_log_debug() << "host " << s.computer << " keeping service " << s.tradingTag << ".\n";
      }
    } else if (label.size() == 2) {
      ar_log_remark() << "moving service " << s.tradingTag << " from host " << label[0] << " to "
                      << s.computer << ".\n";
      kill.push_back(id);
      launch.push_back(s);
    } else {
      // The id no longer has a "<host>/<program>" label, so the process is taken as gone: it is
      // started again but not put on the kill list.
      ar_log_remark() << "relaunching disappeared service " << s.tradingTag << ".\n";
      launch.push_back(s);
    }
  }
}

void arAppLauncher::_relaunchAllServices(std::list<arLaunchInfo>& launch, std::list<int>& kill) {
  for (const arLaunchInfo& s : _serviceList) {
    const int id = _kvhClient->getServiceComponentID(s.tradingTag);
    if (id >= 0) kill.push_back(id);
    launch.push_back(s);
  }
}

// All messages are sent before any answer is collected, so the components start side by side and
// one time limit covers them together.
bool arAppLauncher::_execList(std::list<arLaunchInfo>* launch) {
  // Each sent "exec" waits here until its final answer: pending holds the match numbers without
  // one, silent those without any answer yet; computerOf names the host in failure lines.
  std::list<int> pending, silent;
  std::vector<std::pair<int, std::string>> computerOf;
  for (const arLaunchInfo& entry : *launch) {
    const int id = _kvhClient->getProcessID(entry.computer, "kvhd");
    if (id == -1) {
      ar_log_error() << "no kvhd on host " << entry.computer << ".\n";
      continue;
    }
    const int m = _kvhClient->sendMessage("exec", entry.process, entry.context, id, true);
    if (m < 0) {
      ar_log_error() << "failed to send exec message.\n";
      continue;
    }
    pending.push_back(m);
    silent.push_back(m);
    computerOf.emplace_back(m, entry.computer);
  }
  auto hostOf = [&computerOf](int m) {
    for (const auto& c : computerOf)
      if (c.first == m) return c.second;
    return std::string("NULL");
  };
  // A nonzero id means that this process was itself started by a message; the components' answers
  // then go back to that sender instead of the log.
  const bool launched = _kvhClient->getLaunchingMessageID() != 0;
  bool ok = true;
  const ar_timeval start = ar_time();
  while (!pending.empty()) {
    if (ar_difftime(ar_time(), start) > kLaunchLimitUs) {
      // Say message 7 has had a partial answer and 8 none: silent is {8} and the launch fails. If
      // both have had partial answers, silent is empty, the outstanding final answers are given up
      // and ok is returned as it stands.
      if (!silent.empty()) {
        ar_log_error() << "timed out before getting component messages.  Aborting.\n";
        return false;
      }
      if (launched) {
        _kvhClient->messageResponse(
            _kvhClient->getLaunchingMessageID(),
            _exeName + " remark: ignored launch messages after 20-second timeout.\n", false);
      } else {
        ar_log_remark() << "ignored launch messages after 20-second timeout.\n";
      }
      return ok;
    }
    std::string body;
    int match = -1;
    const int r = _kvhClient->getMessageResponse(pending, body, match, kResponseWaitMs);
    if (!_kvhClient->connected()) {
      ar_log_error() << "lost kvhserver while launching.\n";
      return false;
    }
    // If nothing arrived for a pending message, the r == 0 branch just goes round again to the
    // time check.
    const bool ours = std::find(pending.begin(), pending.end(), match) != pending.end();
    if (r == 0) {
      // Nothing in time, or a failure response: the component died before its final answer,
      // or (nothing from it at all) it never answered, which ends the launch as the time limit
      // does.
      if (ours) {
        const bool ended = !body.empty() && body.back() == '\n';
        ar_log_error() << hostOf(match) << ": " << body << (ended ? "" : "\n");
        if (std::find(silent.begin(), silent.end(), match) != silent.end()) {
          ar_log_error() << "timed out before getting component messages.  Aborting.\n";
          return false;
        }
        pending.remove(match);
        ok = false;
      }
      continue;
    }
    if (launched)
      _kvhClient->messageResponse(_kvhClient->getLaunchingMessageID(), body, true);
    else
      ar_log_remark() << body << "\n";
    // A code of 1 or more is a final answer and finishes the component. -1 is a partial one: the
    // component is no longer silent but stays pending. A final answer starting with "ERROR: "
    // makes the result false, yet the other answers are still collected.
    if (r >= 1) {
      if (startsWith(body, "ERROR: ")) {
        ar_log_error() << hostOf(match) << ": " << body << "\n";
        ok = false;
      }
      pending.remove(match);
      silent.remove(match);
    } else if (r == -1) {
      silent.remove(match);
    } else {
      ar_log_error() << "got an invalid success code.\n";
    }
  }
  return ok;
}

// The order matters: the old application goes first, then render programs of another name, then
// the services to be replaced, and only then are the exec messages sent, because new services
// register under the same names as the old ones.
bool arAppLauncher::launchApp() {
  if (!_prepareCommand()) {
    ar_log_error() << "failed to prepare launch.\n";
    return false;
  }
  if (_appType == "NULL") {
    ar_log_error() << "undefined control host or application type.\n";
    _unlock();
    return false;
  }
  if (!_demoKill()) {
    ar_log_error() << "failed to kill previous application.\n";
    _unlock();
    return false;
  }
  const std::string renderName = _firstToken(_renderer);
  _graphicsKill(renderName);
  std::list<arLaunchInfo> launch;
  std::list<int> kill;
  if (_onlyIncompatibleServices)
    _relaunchIncompatibleServices(launch, kill);
  else
    _relaunchAllServices(launch, kill);
  for (const arPipe& pipe : _pipes) {
    // With distgraphics, a render program of this name already running on the host was spared by
    // _graphicsKill and is used again. With distapp, one is started for every screen.
    if (_appType == "distgraphics" && _kvhClient->getProcessID(pipe.hostname, renderName) != -1)
      continue;
    launch.push_back(pipe.renderer);
  }
  _blockingKillByID(&kill);
  const bool ok = _execList(&launch);
  if (!ok) ar_log_error() << "some components failed to launch.\n";
  _unlock();
  return ok;
}

// Services keep running, and with distgraphics so do the render programs, which the next launch
// can use again.
void arAppLauncher::killApp() {
  if (_kvhClient && _appType == "distapp") _graphicsKill("");
}

bool arAppLauncher::waitForKill() {
  if (!_kvhClientOK()) return false;
  for (;;) {
    std::string user, type, body;
    const int id = _kvhClient->receiveMessage(&user, &type, &body, nullptr);
    if (id == 0) {
      ar_log_critical() << "no kvhserver.\n";
      return false;
    }
    if (type == "quit") {
      ar_log_remark() << "quit from user " << user << ".\n";
      killApp();
      return true;
    }
    _kvhClient->messageResponse(
        id, "ERROR: " + _location + " trigger: unknown message type '" + type + "'", false);
  }
}

// A failed _demoKill does not stop the rest: screens and services are still killed. Having no
// service to kill also counts as success.
bool arAppLauncher::killAll() {
  if (!_prepareCommand()) return false;
  (void)_demoKill();
  _graphicsKill("");
  std::string names;
  std::list<int> kill;
  for (const arLaunchInfo& s : _serviceList) {
    names += " " + s.tradingTag;
    const int id = _kvhClient->getServiceComponentID(s.tradingTag);
    ar_log_debug() << "killAll() " << s.tradingTag << " id = " << id << "\n";
    if (id != -1) kill.push_back(id);
  }
  if (kill.empty()) {
    ar_log_debug() << "no services to kill.\n";
  } else {
    ar_log_remark() << "killing services" << names << ".\n";
    _blockingKillByID(&kill);
  }
  _unlock();
  return true;
}

// Services are left alone and screens already showing kvhrender are spared. Hosts without kvhd are
// passed over, as nothing there could receive the exec message.
bool arAppLauncher::screenSaver() {
  if (!_prepareCommand()) return false;
  (void)_demoKill();
  _graphicsKill("kvhrender");
  std::list<arLaunchInfo> launch;
  for (int i = 0; i < getNumberDisplays(); ++i) {
    const arPipe& pipe = _pipes[static_cast<size_t>(i)];
    if (_kvhClient->getProcessID(pipe.hostname, "kvhrender") == -1 &&
        _kvhClient->getProcessID(pipe.hostname, "kvhd") != -1)
      launch.push_back({pipe.hostname, "kvhrender", _getRenderContext(i), "", ""});
  }
  const bool ok = _execList(&launch);
  _unlock();
  return ok;
}

// Neither the application lock nor the screens are touched, so a running application stays up
// while its services are replaced.
bool arAppLauncher::restartServices() {
  if (!_prepareCommand()) return false;
  std::list<int> kill;
  for (const arLaunchInfo& s : _serviceList) {
    const int id = _kvhClient->getServiceComponentID(s.tradingTag);
    if (id != -1) kill.push_back(id);
  }
  _blockingKillByID(&kill);
  std::list<arLaunchInfo> launch;
  for (const arLaunchInfo& s : _serviceList) {
    if (_kvhClient->getProcessID(s.computer, "kvhd") != -1) launch.push_back(s);
  }
  const bool ok = _execList(&launch);
  _unlock();
  return ok;
}

// Probes the screen lock as _graphicsKill does. When no program holds it the answer is false,
// though computer is already filled in; renderName is set only on true.
bool arAppLauncher::getRenderProgram(int screen, std::string& computer, std::string& renderName) {
  const std::string name = getDisplayName(screen);
  if (name == "NULL" || !_kvhClientOK()) return false;
  computer = _pipes[static_cast<size_t>(screen)].hostname;
  int owner = -1;
  if (_kvhClient->getLock(name, owner)) {
    _kvhClient->releaseLock(name);
    return false;
  }
  const std::string label = _kvhClient->getProcessLabel(owner);
  if (label == "NULL") return false;
  renderName = arSlashString(label)[1];
  return true;
}

void arAppLauncher::updateRenderers(const std::string& attributePath, const std::string& value) {
  if (!setParameters()) {
    ar_log_error() << "updateRenderers got invalid virtual computer definition.\n";
    return;
  }
  for (int i = 0; i < getNumberDisplays(); ++i) {
    const arPipe& pipe = _pipes[static_cast<size_t>(i)];
    const std::string config =
        _kvhClient->getAttribute(pipe.hostname, pipe.displayname, "name", "");
    // The value is stored before the reload is sent, so the program can find it. With config
    // "wall" and attributePath "fov" the path is "wall/kvh_window/fov/value". A screen without a
    // config is logged, but its program still gets the reload.
    if (config != "NULL") {
      (void)_kvhClient->getSetGlobalXML(
          _kvhClient->getUserName(),
          arSlashString(config + "/kvh_window/" + attributePath + "/value"), value);
    } else {
      ar_log_error() << "no config for screen " << getDisplayName(i) << ".\n";
    }
    std::string computer, renderName;
    if (getRenderProgram(i, computer, renderName)) _kvhClient->sendReload(computer, renderName);
  }
}
