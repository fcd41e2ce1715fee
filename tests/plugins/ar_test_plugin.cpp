// One source for every test plug-in; the build picks what each one exports
// (AR_TEST_BASE_TYPE, AR_TEST_NO_BASE_TYPE, AR_TEST_NO_FACTORY, AR_TEST_LONG_TYPE).

#include <cstring>

#include "arTestPlugin.h"

namespace {

class Answer : public arTestPluginObject {
 public:
  int answer() const override { return AR_TEST_ANSWER; }
};

}  // namespace

extern "C" {

#ifndef AR_TEST_NO_BASE_TYPE
__attribute__((visibility("default"))) void baseType(char* buffer, int size) {
#ifdef AR_TEST_LONG_TYPE
  // A careless plug-in that fills the whole buffer without a terminator.
  memset(buffer, 'x', size);
#else
  strncpy(buffer, AR_TEST_BASE_TYPE, size);
#endif
}
#endif

#ifndef AR_TEST_NO_FACTORY
__attribute__((visibility("default"))) void* factory() {
  return new Answer;
}
#endif
}
