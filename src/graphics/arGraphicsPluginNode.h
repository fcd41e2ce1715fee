// A node whose drawing is done by an object that a plug-in library makes: the
// record names the library, its values reach the object through setState()
// and the walk calls the object's draw() with the current window and viewport.
//
// Libraries are cached by name for the life of the process and are loaded
// only from files under the class-wide search path (KVH_EXEC/path): a record
// names a bare library name, never a directory, and with the path unset
// nothing is loaded. A name that failed to load once is never loaded again.
// The cache and the path have no lock: records are applied on one thread.
#ifndef AR_GRAPHICS_PLUGIN_NODE_H
#define AR_GRAPHICS_PLUGIN_NODE_H

#include <string>
#include <vector>

#include "arGraphicsNode.h"

class arGraphicsPlugin;
class arSharedLib;

class arGraphicsPluginNode : public arGraphicsNode {
 public:
  // stateOnly: keep the values, never make an object.
  explicit arGraphicsPluginNode(bool stateOnly = false);
  ~arGraphicsPluginNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext* context) override;

  // Set once at start-up, before records are applied.
  static void setSharedLibSearchPath(const std::string& path);
  static std::string getSharedLibSearchPath();
  // The cached library of that name, loading it on the first request; NULL
  // when that first load failed (later requests get the failed library back).
  static arSharedLib* getSharedLib(const std::string& name);

  bool hasObject();
  std::string getFileName();

 protected:
  arGraphicsPlugin* _makeObject();
  arStructuredData* _dumpData(const std::string& name, std::vector<int>& ints,
                              std::vector<long>& longs, std::vector<float>& floats,
                              std::vector<double>& doubles, std::vector<std::string>& strings,
                              bool fromPool);

  bool _stateOnly;
  arGraphicsPlugin* _object;
  bool _triedToLoad;
  std::string _fileName;
  std::vector<int> _intData;
  // The record carries 32-bit values; they are widened for setState().
  std::vector<long> _longData;
  std::vector<float> _floatData;
  std::vector<double> _doubleData;
  std::vector<std::string> _stringData;

 private:
  static std::string __sharedLibSearchPath;
};

#endif
