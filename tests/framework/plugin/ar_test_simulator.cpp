// A plug-in input simulator for the simulator factory's tests: it starts in mode 3.
#include <cstring>

#include "arInputSimulator.h"

namespace {

class PluginSimulator : public arInputSimulator {
 public:
  PluginSimulator() { _interactionMode = 3; }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void baseType(char* buffer, int size) {
  strncpy(buffer, "arInputSimulator", size_t(size));
}

__attribute__((visibility("default"))) void* factory() {
  return static_cast<arInputSimulator*>(new PluginSimulator);
}
}
