// ambrel-vircomp: shows the plan of a virtual computer (its screens, master, trigger and services
// with their command lines and contexts) and runs the launcher's cluster-wide operations on it.
//   ambrel-vircomp [-kvh PAIR ...] VIRCOMP [plan | killall | screensaver | restart |
//                  update ATTRIBUTE_PATH VALUE]
// Exit status: 0 when the operation succeeded, 1 when it failed, 2 for a wrong command line.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "arAppLauncher.h"
#include "arKVHClient.h"
#include "arStringUtilities.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: ambrel-vircomp [-kvh PAIR ...] VIRCOMP [plan | killall | screensaver | restart |"
         " update ATTRIBUTE_PATH VALUE]\n";
}

void printPlan(arAppLauncher& l) {
  std::cout << "virtual computer " << l.getVircomp() << " at location " << l.getLocation() << "\n";
  std::cout << "master screen " << l.getMasterName() << "\n";
  std::cout << "trigger " << l.getTriggerName() << "\n";
  for (int i = 0; i < l.getNumberDisplays(); ++i) {
    std::cout << "screen " << i << " " << l.getDisplayName(i) << " context "
              << l.getPipes()[static_cast<size_t>(i)].renderer.context << "\n";
  }
  for (const arLaunchInfo& s : l.getServices()) {
    std::cout << "service " << s.tradingTag << " on " << s.computer << ": " << s.process
              << " (info '" << s.info << "') context " << s.context << "\n";
  }
}

// The command line without its "-kvh PAIR" words checks out: VIRCOMP and a known operation.
bool wordsMakeSense(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string op = words.size() > 1 ? words[1] : "plan";
  if (op == "update") return words.size() == 4;
  return words.size() <= 2 &&
         (op == "plan" || op == "killall" || op == "screensaver" || op == "restart");
}

std::vector<std::string> wordsWithoutPairs(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-kvh") && i + 1 < argc) {
      ++i;
      continue;
    }
    words.push_back(argv[i]);
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      usage(std::cout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::cout << "ambrel-vircomp " << ar_versionString() << "\n";
      return 0;
    }
  }
  // A wrong command line is told before any server is asked.
  if (!wordsMakeSense(wordsWithoutPairs(argc, argv))) {
    usage(std::cerr);
    return 2;
  }
  arAppLauncher launcher("ambrel-vircomp", nullptr);
  if (!launcher.connectKVH(argc, argv)) return 1;
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (!wordsMakeSense(words)) {
    usage(std::cerr);
    return 2;
  }
  const std::string name = words[0];
  const std::string op = words.size() > 1 ? words[1] : "plan";
  if (!launcher.setVircomp(name) || !launcher.setParameters()) return 1;
  if (op == "plan") {
    printPlan(launcher);
    return 0;
  }
  if (op == "killall") return launcher.killAll() ? 0 : 1;
  if (op == "screensaver") return launcher.screenSaver() ? 0 : 1;
  if (op == "restart") return launcher.restartServices() ? 0 : 1;
  launcher.updateRenderers(words[2], words[3]);
  return 0;
}
