// A framework object with one template ("value" floats beside the router's ID field) that counts
// what it receives: the smallest object the data router can carry.
#pragma once

#include <string>
#include <vector>

#include "arDataTemplate.h"
#include "arFrameworkObject.h"
#include "arStructuredData.h"

class RouterTestObject : public arFrameworkObject {
 public:
  explicit RouterTestObject(const std::string& templateName = "test_value", bool withID = true)
      : _template(templateName) {
    if (withID) _template.add("kvh_router_id", AR_INT);
    _template.add("value", AR_FLOAT);
    _dictionary.add(&_template);
  }
  // Sets the values the next dump carries and marks the object changed.
  void set(const std::vector<float>& v) {
    values = v;
    _changed = true;
  }
  arStructuredData* dumpData() override {
    _changed = false;
    auto* r = new arStructuredData(&_template);
    r->dataIn("value", values.data(), AR_FLOAT, int(values.size()));
    return r;
  }
  bool receiveData(arStructuredData* r) override {
    ++received;
    const int n = r->getDataDimension("value");
    values.resize(n > 0 ? n : 0);
    if (n > 0) r->dataOut("value", values.data(), AR_FLOAT, n);
    return accept;
  }
  bool start() override {
    started = true;
    return true;
  }
  void draw() override { ++draws; }
  void setRemoteStreamConfig(const arStreamConfig& c) override {
    arFrameworkObject::setRemoteStreamConfig(c);
    configs.push_back(c);
  }
  arDataTemplate* getTemplate() { return &_template; }
  arTemplateDictionary* dictionary() { return &_dictionary; }

  std::vector<float> values;
  int received = 0;
  int draws = 0;
  bool accept = true;
  bool started = false;
  std::vector<arStreamConfig> configs;

 private:
  arDataTemplate _template;
};
