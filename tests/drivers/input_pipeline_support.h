// Shared by the source, filter and node tests: a sink that records what it receives, a stand-in
// for the cluster client that the lifecycle calls only pass along, and readers of record fields.
#pragma once

#include <mutex>
#include <vector>

#include "arInputSink.h"
#include "arKVHClient.h"
#include "arStructuredData.h"

// A standalone client that never connects: the node takes its label, sources and sinks get it.
inline arKVHClient& noClient() {
  static arKVHClient client;
  return client;
}

inline std::vector<int> intField(const arStructuredData& r, const char* name) {
  std::vector<int> v(size_t(r.getDataDimension(name)));
  if (!v.empty()) r.dataOut(name, v.data(), AR_INT, int(v.size()));
  return v;
}

inline std::vector<float> floatField(const arStructuredData& r, const char* name) {
  std::vector<float> v(size_t(r.getDataDimension(name)));
  if (!v.empty()) r.dataOut(name, v.data(), AR_FLOAT, int(v.size()));
  return v;
}

struct Received {
  int channel;
  std::vector<int> signature, types, indices, buttons;
  std::vector<float> axes, matrices;
};

class RecordingSink : public arInputSink {
 public:
  void receiveData(int channel, arStructuredData* r) override {
    std::lock_guard<std::mutex> g(_m);
    records.push_back({channel, intField(*r, "signature"), intField(*r, "types"),
                       intField(*r, "indices"), intField(*r, "buttons"), floatField(*r, "axes"),
                       floatField(*r, "matrices")});
  }
  bool sourceReconfig(int channel) override {
    reconfigured.push_back(channel);
    return true;
  }
  bool start() override {
    ++starts;
    return true;
  }
  std::vector<Received> taken() {
    std::lock_guard<std::mutex> g(_m);
    return records;
  }

  std::vector<Received> records;
  std::vector<int> reconfigured;
  int starts = 0;

 private:
  std::mutex _m;
};
