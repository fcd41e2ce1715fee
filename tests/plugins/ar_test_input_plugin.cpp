// Input plug-ins for the factory's tests; the build picks what each makes (AR_TEST_MAKE_SOURCE,
// AR_TEST_MAKE_SINK, AR_TEST_MAKE_FILTER, and AR_TEST_REFUSE_CONFIGURE for a filter).
#include <cstring>

#include "arIOFilter.h"
#include "arInputEvent.h"
#include "arInputSink.h"
#include "arInputSource.h"

namespace {

#if defined(AR_TEST_MAKE_SOURCE)
// A device of 3 buttons and 1 axis.
class TestSource : public arInputSource {
 public:
  bool init(arKVHClient&) override {
    _setDeviceElements(3, 1, 0);
    return true;
  }
};
#define AR_TEST_TYPE "arInputSource"
#define AR_TEST_OBJECT TestSource
#define AR_TEST_BASE_CLASS arInputSource
#elif defined(AR_TEST_MAKE_SINK)
class TestSink : public arInputSink {};
#define AR_TEST_TYPE "arInputSink"
#define AR_TEST_OBJECT TestSink
#define AR_TEST_BASE_CLASS arInputSink
#elif defined(AR_TEST_MAKE_FILTER)
// Adds 10 to every button value.
class TestFilter : public arIOFilter {
 public:
  bool configure(arKVHClient*) override {
#ifdef AR_TEST_REFUSE_CONFIGURE
    return false;
#else
    return true;
#endif
  }

 protected:
  bool _processEvent(arInputEvent& event) override {
    if (event.getType() == AR_EVENT_BUTTON) event.setButton(unsigned(event.getButton() + 10));
    return true;
  }
};
#define AR_TEST_TYPE "arIOFilter"
#define AR_TEST_OBJECT TestFilter
#define AR_TEST_BASE_CLASS arIOFilter
#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void baseType(char* buffer, int size) {
  strncpy(buffer, AR_TEST_TYPE, size_t(size));
}

__attribute__((visibility("default"))) void* factory() {
  return static_cast<AR_TEST_BASE_CLASS*>(new AR_TEST_OBJECT);
}
}
