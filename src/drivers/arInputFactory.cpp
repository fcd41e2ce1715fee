/*
 * Turns the names in a device configuration into live objects and hands them to an arInputNode.
 * configure() comes first, since plug-ins are looked up along the path it stores and named filter
 * programs are read through the client it keeps. Net sources, sinks and filters pass into the
 * node's ownership; plug-in sources stay owned here, so the node must be done with them before
 * this object goes. A load method that fails returns false and leaves what it had already added in
 * the node.
 */
#include "arInputFactory.h"

#include "arIOFilter.h"
#include "arInputNode.h"
#include "arInputSink.h"
#include "arInputSource.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arNetInputSource.h"
#include "arPForthDatabaseVocabulary.h"
#include "arPForthFilter.h"
#include "arSharedLib.h"

arInputFactory::~arInputFactory() {
  _deleteSources();
}

bool arInputFactory::configure(arKVHClient& client) {
  ar_log_debug() << "Configuring arInputFactory.\n";
  _execPath = client.getAttribute("NULL", "KVH_EXEC", "path", "");
  _client = &client;
  return true;
}

// The result is a bare void pointer that the callers cast, so baseType has to name the very class
// they cast to. A loader failure is logged and gives null; otherwise the object is the caller's to
// own.
void* arInputFactory::_createPlugin(const std::string& name, const std::string& baseType) {
  arSharedLib* lib = new arSharedLib;
  std::string error;
  if (!lib->createFactory(name, _execPath, baseType, error)) {
    ar_log_error() << error;
    delete lib;
    return nullptr;
  }
  void* object = lib->createObject();
  // The library stays loaded, so the object's code outlives the loader.
  delete lib;
  return object;
}

arInputSource* arInputFactory::getInputSource(const std::string& name) {
  return static_cast<arInputSource*>(_createPlugin(name, "arInputSource"));
}

arInputSink* arInputFactory::getInputSink(const std::string& name) {
  return static_cast<arInputSink*>(_createPlugin(name, "arInputSink"));
}

arIOFilter* arInputFactory::getFilter(const std::string& name) {
  return static_cast<arIOFilter*>(_createPlugin(name, "arIOFilter"));
}

arInputSource* arInputFactory::findInputSource(const std::string& name) {
  auto it = _inputSources.find(name);
  return it == _inputSources.end() ? nullptr : it->second;
}

// Each listed net source takes one slot and the implicit one moves the counter by two: from slot
// 0, one listed source gets 0, the implicit one gets 1, and slot ends at 3.
bool arInputFactory::loadInputSources(arInputNode& node, unsigned int& slot, bool addNetInput) {
  ar_log_debug() << "SLOT NUMBER: " << slot << "\n";
  for (const std::string& name : _config.inputSources) {
    ar_log_debug() << "SLOT NUMBER: " << slot << "\n";
    if (name == "arNetInputSource") {
      arNetInputSource* source = new arNetInputSource;
      source->setSlot(slot);
      ar_log_debug() << "arInputFactory adding arNetInputSource with slot " << slot << "\n";
      ++slot;
      node.addInputSource(source, true);
      continue;
    }
    arInputSource* source = getInputSource(name);
    if (!source) {
      ar_log_error() << "arInputFactory failed to create source '" << name << "'.\n";
      _printDriverNames(ar_log_error());
      return false;
    }
    ar_log_debug() << "arInputFactory created source '" << name << "'.\n";
    // operator[] creates a null entry for a new name, so a non-null entry means that the name was
    // loaded before. findInputSource returns the latest one.
    arInputSource*& entry = _inputSources[name];
    // An earlier source of that name stays in its node, which does not own it: keep it to delete.
    if (entry) _replacedSources.push_back(entry);
    entry = source;
    node.addInputSource(source, false);
  }
  ar_log_debug() << "SLOT NUMBER: " << slot << "\n";
  if (addNetInput) {
    arNetInputSource* source = new arNetInputSource;
    source->setSlot(slot);
    node.addInputSource(source, true);
    ar_log_debug() << "arInputFactory added implicit arNetInputSource in slot " << slot << "\n";
    slot += 2;
  }
  return true;
}

bool arInputFactory::loadInputSinks(arInputNode& node) {
  for (const std::string& name : _config.inputSinks) {
    arInputSink* sink = getInputSink(name);
    if (!sink) {
      ar_log_error() << "arInputFactory::loadInputSinks out of memory.\n";
      return false;
    }
    ar_log_debug() << "arInputFactory created input sink '" << name << "'.\n";
    node.addInputSink(sink, true);
    // A buffered node refuses sinks with its own error line; the refused sink is nobody's.
    if (node.buffered()) delete sink;
  }
  return true;
}

bool arInputFactory::loadFilters(arInputNode& node, const std::string& programName) {
  std::string program = _config.pforthProgram;
  if (!programName.empty()) {
    // Without configure() there is no client, and the lookup counts as a missing parameter.
    program = _client ? _client->getGlobalAttribute(programName) : std::string("NULL");
    if (program == "NULL") {
      ar_log_error() << "arInputFactory: no global PForth program parameter '" << programName
                     << "'.\n";
      return false;
    }
  }
  arPForthFilter* filter = new arPForthFilter(0);
  ar_PForthSetKVHClient(_client);
  if (!filter->loadProgram(program)) {
    delete filter;
    return false;
  }
  // Added before the plug-ins and so run before them, as the node filters in the order of adding.
  node.addFilter(filter, true);
  for (const std::string& name : _config.inputFilters) {
    arIOFilter* plugin = getFilter(name);
    if (!plugin) {
      ar_log_error() << "arInputFactory failed to create filter.\n";
      return false;
    }
    // Configured before the node takes it, so a filter that refuses is still owned here and can be
    // deleted.
    if (!plugin->configure(_client)) {
      ar_log_error() << "arInputFactory failed to configure filter.\n";
      delete plugin;
      return false;
    }
    node.addFilter(plugin, true);
    ar_log_debug() << "arInputFactory created filter '" << name << ".\n";
  }
  return true;
}

// Clearing both containers lets this run again, as it does from the destructor after an explicit
// call, without deleting a source twice.
void arInputFactory::_deleteSources() {
  for (auto& entry : _inputSources) delete entry.second;
  _inputSources.clear();
  for (arInputSource* source : _replacedSources) delete source;
  _replacedSources.clear();
}

arLogStream& arInputFactory::_printDriverNames(arLogStream& s) {
  s << "[Cannot enumerate available drivers. Is the dll missing?]\n";
  return s;
}
