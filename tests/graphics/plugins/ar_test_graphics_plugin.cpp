// One source for the graphics test plug-ins; the build picks what each one
// exports (AR_TEST_BASE_TYPE, AR_TEST_NO_FACTORY, AR_TEST_NULL_FACTORY). The
// object paints the viewport in the colour of its first three floats and
// writes every state it is given into a text that testPluginLog() returns.
#include <GL/gl.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "arGraphicsPlugin.h"

namespace {

std::string& log() {
  static std::string text;
  return text;
}

int objects = 0;

template <class T>
void list(std::ostringstream& s, const char* name, const std::vector<T>& v) {
  s << " " << name << "=";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
}

class Painter : public arGraphicsPlugin {
 public:
  Painter() : _id(++objects) { log() += "object " + std::to_string(_id) + " made\n"; }
  ~Painter() override { log() += "object " + std::to_string(_id) + " deleted\n"; }
  void draw(arGraphicsWindow&, arViewport&) override {
    glClearColor(_colour[0], _colour[1], _colour[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  bool setState(std::vector<int>& ints, std::vector<long>& longs, std::vector<float>& floats,
                std::vector<double>& doubles, std::vector<std::string>& strings) override {
    std::ostringstream s;
    s << "object " << _id << " state";
    list(s, "ints", ints);
    list(s, "longs", longs);
    list(s, "floats", floats);
    list(s, "doubles", doubles);
    list(s, "strings", strings);
    log() += s.str() + "\n";
    for (size_t i = 0; i < 3 && i < floats.size(); ++i) _colour[i] = floats[i];
    // Refuses a state whose first int is negative.
    return ints.empty() || ints[0] >= 0;
  }

 private:
  int _id;
  float _colour[3] = {0, 0, 0};
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void baseType(char* buffer, int size) {
  strncpy(buffer, AR_TEST_BASE_TYPE, size_t(size));
}

#ifndef AR_TEST_NO_FACTORY
__attribute__((visibility("default"))) void* factory() {
#ifdef AR_TEST_NULL_FACTORY
  return nullptr;
#else
  return static_cast<arGraphicsPlugin*>(new Painter);
#endif
}
#endif

__attribute__((visibility("default"))) const char* testPluginLog() {
  return log().c_str();
}
}
