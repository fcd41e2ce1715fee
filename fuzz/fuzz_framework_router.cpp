// A slave's data router reading the "kvh_data_router" bytes of a frame record. The first input
// byte picks the master's byte order (odd: big-endian), the rest is the field. Two objects are
// registered: "router_a" {kvh_router_id, value: floats} and "router_b" {kvh_router_id, name:
// chars, counts: ints}.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arDataTemplate.h"
#include "arFrameworkObject.h"
#include "arLogStream.h"
#include "arMasterSlaveDataRouter.h"
#include "arStructuredData.h"

namespace {

class FuzzObject : public arFrameworkObject {
 public:
  FuzzObject(const char* name, const char* field, arDataType type, const char* field2,
             arDataType type2)
      : _template(name) {
    _template.add("kvh_router_id", AR_INT);
    _template.add(field, type);
    if (field2) _template.add(field2, type2);
    _dictionary.add(&_template);
  }
  bool receiveData(arStructuredData* r) override {
    // Touch every element the record claims to hold.
    for (int i = 0; i < r->numberDataItems(); ++i) {
      const int n = r->getDataDimension(i);
      const char* p = static_cast<const char*>(r->getConstDataPtr(i, r->getDataType(i)));
      const int bytes = n * arDataTypeSize(r->getDataType(i));
      for (int k = 0; p && k < bytes; ++k) sum += p[k];
    }
    return true;
  }
  long sum = 0;

 private:
  arDataTemplate _template;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzObject a("router_a", "value", AR_FLOAT, nullptr, AR_GARBAGE);
  static FuzzObject b("router_b", "name", AR_CHAR, "counts", AR_INT);
  static arMasterSlaveDataRouter* router = [] {
    ar_log().setLogLevel(AR_LOG_SILENT);
    auto* r = new arMasterSlaveDataRouter;
    r->registerFrameworkObject(&a);
    r->registerFrameworkObject(&b);
    r->start();
    return r;
  }();
  if (size < 1 || size > (1 << 20)) return 0;
  arStreamConfig config;
  config.valid = true;
  config.endian = (data[0] & 1) ? 1 : 0;
  router->setRemoteStreamConfig(config);
  std::vector<char> field(data + 1, data + size);
  (void)router->routeMessages(field.data(), int(field.size()));
  return 0;
}
