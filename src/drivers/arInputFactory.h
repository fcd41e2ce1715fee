// Builds an input node's pipeline from a device configuration record: network sources, plug-in
// sources, sinks and filters loaded by name along KVH_EXEC/path, and the filter program first.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "arInputNodeConfig.h"

class arIOFilter;
class arInputNode;
class arInputSink;
class arInputSource;
class arKVHClient;
class arLogStream;

class arInputFactory {
 public:
  arInputFactory() = default;
  explicit arInputFactory(const arInputNodeConfig& config) : _config(config) {}
  virtual ~arInputFactory();
  arInputFactory(const arInputFactory&) = delete;
  arInputFactory& operator=(const arInputFactory&) = delete;

  void setConfig(const arInputNodeConfig& config) { _config = config; }
  const arInputNodeConfig& getConfig() const { return _config; }

  bool configure(arKVHClient& client);
  // slot: the next network input slot, advanced by what is added.
  bool loadInputSources(arInputNode& node, unsigned int& slot, bool addNetInput);
  bool loadInputSinks(arInputNode& node);
  // An empty programName runs the record's own program.
  bool loadFilters(arInputNode& node, const std::string& programName);

  arInputSource* getInputSource(const std::string& name);
  arInputSink* getInputSink(const std::string& name);
  arIOFilter* getFilter(const std::string& name);
  arInputSource* findInputSource(const std::string& name);

  void _deleteSources();
  arLogStream& _printDriverNames(arLogStream& s);

 private:
  void* _createPlugin(const std::string& name, const std::string& baseType);

  arInputNodeConfig _config;
  arKVHClient* _client = nullptr;
  std::map<std::string, arInputSource*> _inputSources;
  std::string _execPath;
  std::vector<arInputSource*> _replacedSources;
};
