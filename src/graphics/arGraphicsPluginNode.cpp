// The graphics plug-in node: the library cache, making the drawing object,
// the "graphics plugin" record in both directions and drawing through the object.
#include "arGraphicsPluginNode.h"

#include <climits>
#include <map>
#include <memory>

#include "arGraphicsContext.h"
#include "arGraphicsLanguage.h"
#include "arGraphicsPlugin.h"
#include "arLogStream.h"
#include "arSharedLib.h"
#include "arStringUtilities.h"

// Connects a node to a drawing object made by a plug-in library. receiveData() takes the library
// name from a record, gets an object through _makeObject() and getSharedLib(), stores the record's
// values and passes them to setState(); draw() then uses that object, and dumpData() writes the
// stored values back into a record. The node lock guards a node's own members, while the library
// cache and the search path are shared between nodes and lie outside it. The path has to be set
// before a library is first requested, because a failed attempt stays in the cache under its name.
std::string arGraphicsPluginNode::__sharedLibSearchPath;

namespace {

// Entries are never removed and the libraries never closed, so objects made
// from them stay valid; only the wrappers go at process exit.
std::map<std::string, std::unique_ptr<arSharedLib>>& sharedLibMap() {
  // Built on the first call, so the map exists whenever a caller reaches it, whatever order the
  // program's other statics are set up in.
  static std::map<std::string, std::unique_ptr<arSharedLib>> libs;
  return libs;
}

// Copies a field's elements of type T (stored as S) into v; false when it holds none.
template <class T, class S>
bool readField(const arStructuredData* record, int field, arDataType type, std::vector<T>& v) {
  // Each early return leaves v as it was, so a caller that ignores the result keeps its former
  // values.
  if (record->getDataType(field) != type) return false;
  const int n = record->getDataDimension(field);
  if (n <= 0) return false;
  const S* p = static_cast<const S*>(record->getConstDataPtr(field, type));
  if (!p) return false;
  // Converts element by element from S to T, which is how 32-bit ARlong values become long.
  v.assign(p, p + n);
  return true;
}

}  // namespace

// Touches no library: the name is known only once a record arrives, and until then draw() finds no
// object and returns.
arGraphicsPluginNode::arGraphicsPluginNode(bool stateOnly)
    : _stateOnly(stateOnly), _object(nullptr), _triedToLoad(false) {
  _name = "graphics_plugin";
  _typeCode = 18;
  _typeString = "graphics plugin";
}

// The node owns the object. The delete goes through the virtual destructor into code inside the
// plug-in library, which works because that library is still loaded.
arGraphicsPluginNode::~arGraphicsPluginNode() {
  delete _object;
  _object = nullptr;
}

// A later change of path affects only names not yet requested, since getSharedLib() looks in the
// cache before it looks at the path.
void arGraphicsPluginNode::setSharedLibSearchPath(const std::string& path) {
  __sharedLibSearchPath = path;
}

std::string arGraphicsPluginNode::getSharedLibSearchPath() {
  return __sharedLibSearchPath;
}

// The wrapper enters the cache before the load is tried, so a failure is remembered as well as a
// success. A non-null result therefore does not prove that the library loaded, and callers must
// still check what createObject() returns.
arSharedLib* arGraphicsPluginNode::getSharedLib(const std::string& name) {
  ar_log_debug() << "arGraphicsPluginNode loading " << name << ar_endl;
  auto& libs = sharedLibMap();
  auto found = libs.find(name);
  if (found != libs.end()) {
    ar_log_debug() << "arGraphicsPluginNode found loaded plugin " << name << ar_endl;
    return found->second.get();
  }
  arSharedLib* lib = new arSharedLib;
  // The map owns the wrapper. The raw pointer stays good while other names are added, because the
  // map holds a pointer to the wrapper and not the wrapper itself.
  libs[name].reset(lib);
  std::string error;
  const std::string& path = __sharedLibSearchPath;
  // The text NULL counts as an unset path, just as an empty one does.
  if (path.empty() || path == "NULL") {
    // With no search path the loader's own search would apply: a record may
    // not choose among the libraries the process could otherwise reach.
    error = "arSharedLib failed to load '" + name + "' on path ''.\n";
  } else if (lib->createFactory(name, path, "arGraphicsPlugin", error)) {
    return lib;
  }
  ar_log_error() << "arGraphicsPlugin createFactory: " << error;
  return nullptr;
}

// Runs with the node lock held by receiveData(). The flag is set before the attempt, so a failure
// at either step below counts as tried and later records do not repeat it.
arGraphicsPlugin* arGraphicsPluginNode::_makeObject() {
  _triedToLoad = true;
  arSharedLib* lib = getSharedLib(_fileName);
  if (!lib) {
    ar_log_error() << "arGraphicsPluginNode failed to load shared library " << _fileName << ar_endl;
    return nullptr;
  }
  void* object = lib->createObject();
  if (!object) {
    ar_log_error() << "arGraphicsPluginNode failed to create object from shared library "
                   << _fileName << ar_endl;
    return nullptr;
  }
  // The cast from void* is right only if the factory converted an arGraphicsPlugin pointer to
  // void*. With a class that has several bases, the address of the derived object could differ
  // from that of its arGraphicsPlugin part.
  return static_cast<arGraphicsPlugin*>(object);
}

bool arGraphicsPluginNode::receiveData(arStructuredData* record) {
  // Records that the base class handles end here; the rest must be plug-in records addressed to
  // this node, which is checked before anything changes.
  if (arDatabaseNode::receiveData(record)) return true;
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_GRAPHICS_PLUGIN, record->getID(), "arGraphicsPluginNode")) return false;
  // Held to the end, through object creation and setState(), so draw() cannot run on an object
  // that is being replaced or updated.
  arGuard g(_nodeLock, "arGraphicsPluginNode::receiveData");
  const std::string name = record->getDataString(l.AR_GRAPHICS_PLUGIN_NAME);
  if (!_object && name.empty()) {
    ar_log_error() << "arGraphicsPluginNode ignoring empty file name.\n";
    return false;
  }
  // A different name drops the old object and clears the flag, so the new library gets an attempt
  // of its own. The stored values stay until the fields below replace them.
  if (_object && name != _fileName) {
    ar_log_remark() << "arGraphicsPluginNode converting " << _fileName << " to " << name << "\n";
    delete _object;
    _object = nullptr;
    _triedToLoad = false;
  }
  _fileName = name;
  if (!_stateOnly && !_object) {
    // After a failed attempt further records are accepted without another load, and they return
    // here before their values are read.
    if (_triedToLoad) return true;
    ar_log_debug() << "arGraphicsPluginNode creating " << _fileName << " object.\n";
    _object = _makeObject();
    if (!_object) {
      ar_log_error() << "arGraphicsPluginNode failed to create " << _fileName << " object.\n";
      return false;
    }
    ar_log_debug() << "arGraphicsPluginNode created " << _fileName << "object.\n";
  }
  // -1 stands for a count that is absent, of the wrong type, empty or unreadable, so one test
  // below covers these cases. A refusal there leaves the stored values alone, though the name and
  // object are already updated.
  int numStrings = -1;
  if (record->getDataType(l.AR_GRAPHICS_PLUGIN_NUMSTRINGS) != AR_INT ||
      record->getDataDimension(l.AR_GRAPHICS_PLUGIN_NUMSTRINGS) < 1 ||
      !record->dataOut(l.AR_GRAPHICS_PLUGIN_NUMSTRINGS, &numStrings, AR_INT, 1)) {
    numStrings = -1;
  }
  if (numStrings == -1) {
    ar_log_error() << "arGraphicsPluginNode got numStrings==-1 in receiveData().\n";
    return false;
  }
  // The results are ignored on purpose of the rule in readField(): a field that is missing or has
  // no elements keeps the vector it would have filled.
  readField<int, ARint>(record, l.AR_GRAPHICS_PLUGIN_INT, AR_INT, _intData);
  readField<long, ARlong>(record, l.AR_GRAPHICS_PLUGIN_LONG, AR_LONG, _longData);
  readField<float, ARfloat>(record, l.AR_GRAPHICS_PLUGIN_FLOAT, AR_FLOAT, _floatData);
  readField<double, ARdouble>(record, l.AR_GRAPHICS_PLUGIN_DOUBLE, AR_DOUBLE, _doubleData);
  // The field's size in bytes goes to the unpacking call along with the string count, since the
  // count alone says nothing about where the block ends.
  const int stringBytes = record->getDataDimension(l.AR_GRAPHICS_PLUGIN_STRING);
  if (numStrings > 0 && stringBytes > 0 &&
      record->getDataType(l.AR_GRAPHICS_PLUGIN_STRING) == AR_CHAR) {
    const char* block =
        static_cast<const char*>(record->getConstDataPtr(l.AR_GRAPHICS_PLUGIN_STRING, AR_CHAR));
    if (block) {
      // Unpacked into a local vector first, so the stored strings are replaced in one step.
      std::vector<std::string> strings;
      ar_unpackStringVector(block, unsigned(numStrings), strings, unsigned(stringBytes));
      _stringData.swap(strings);
    }
  }
  // The object's own verdict becomes the result. Values it refuses remain stored, and dumpData()
  // will report them.
  if (!_stateOnly && _object)
    return _object->setState(_intData, _longData, _floatData, _doubleData, _stringData);
  return true;
}

void arGraphicsPluginNode::draw(arGraphicsContext* context) {
  arGuard g(_nodeLock, "arGraphicsPluginNode::draw");
  // A state-only node, one that has had no record yet and one whose library failed all come
  // through here.
  if (!_object) {
    ar_log_debug() << "arGraphicsPluginNode draw(): invalid plugin object.\n";
    return;
  }
  // The plug-in takes references, so both pointers must be tested before they are dereferenced
  // below.
  if (!context || !context->_window) {
    ar_log_error() << "arGraphicsPluginNode draw(): invalid arGraphicsWindow.\n";
    return;
  }
  if (!context->_viewport) {
    ar_log_error() << "arGraphicsPluginNode draw(): invalid arViewport.\n";
    return;
  }
  _object->draw(*context->_window, *context->_viewport);
}

bool arGraphicsPluginNode::hasObject() {
  arGuard g(_nodeLock, "arGraphicsPluginNode::hasObject");
  return _object != nullptr;
}

// Gives the name last accepted from a record, even if its library failed to load.
std::string arGraphicsPluginNode::getFileName() {
  arGuard g(_nodeLock, "arGraphicsPluginNode::getFileName");
  return _fileName;
}

// Takes the lock on behalf of _dumpData(), which does not lock for itself.
arStructuredData* arGraphicsPluginNode::dumpData() {
  arGuard g(_nodeLock, "arGraphicsPluginNode::dumpData");
  return _dumpData(_fileName, _intData, _longData, _floatData, _doubleData, _stringData, false);
}

arStructuredData* arGraphicsPluginNode::_dumpData(const std::string& name, std::vector<int>& ints,
                                                  std::vector<long>& longs,
                                                  std::vector<float>& floats,
                                                  std::vector<double>& doubles,
                                                  std::vector<std::string>& strings,
                                                  bool fromPool) {
  // The values come from the arguments and only the ID from the node. The same fromPool must go to
  // _getRecord() and _discardRecord(), so that a record goes back the way it came.
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(fromPool, l.AR_GRAPHICS_PLUGIN);
  if (!r) return nullptr;
  // The record's longs are 32 bits; values were read from such a record, and
  // one that does not fit (set by hand) is refused rather than cut.
  std::vector<ARlong> longs32;
  longs32.reserve(longs.size());
  bool fits = true;
  for (long v : longs) {
    // Where long has 64 bits, 3000000000 exceeds 2147483647 and clears fits. The cut value is
    // still pushed, but the record is then discarded unfilled.
    if (v < long(INT32_MIN) || v > long(INT32_MAX)) fits = false;
    longs32.push_back(ARlong(v));
  }
  unsigned packedSize = 0;
  // A null block is an error only when there were strings to pack. The block belongs to this
  // function and is freed below whether or not the record was filled.
  char* packed = ar_packStringVector(strings, packedSize);
  if (!packed && !strings.empty()) {
    ar_log_error() << "arGraphicsPluginNode _dumpData() out of memory.\n";
    _discardRecord(r, fromPool);
    return nullptr;
  }
  const int numStrings = int(strings.size());
  // An empty vector has no data pointer; the field then gets 0 elements.
  const double none = 0;
  auto put = [r, &none](int field, const void* data, arDataType type, size_t n) {
    return r->dataIn(field, n ? data : &none, type, int(n));
  };
  // The chain stops at the first failure, and fits stands first so that an unsuitable long writes
  // nothing. The name is stored by its length, without a terminating zero.
  const bool ok = fits && put(l.AR_GRAPHICS_PLUGIN_ID, &_ID, AR_INT, 1) &&
                  put(l.AR_GRAPHICS_PLUGIN_NAME, name.data(), AR_CHAR, name.size()) &&
                  put(l.AR_GRAPHICS_PLUGIN_INT, ints.data(), AR_INT, ints.size()) &&
                  put(l.AR_GRAPHICS_PLUGIN_LONG, longs32.data(), AR_LONG, longs32.size()) &&
                  put(l.AR_GRAPHICS_PLUGIN_FLOAT, floats.data(), AR_FLOAT, floats.size()) &&
                  put(l.AR_GRAPHICS_PLUGIN_DOUBLE, doubles.data(), AR_DOUBLE, doubles.size()) &&
                  put(l.AR_GRAPHICS_PLUGIN_STRING, packed, AR_CHAR, packedSize) &&
                  put(l.AR_GRAPHICS_PLUGIN_NUMSTRINGS, &numStrings, AR_INT, 1);
  delete[] packed;
  if (!ok) {
    ar_log_error() << "arGraphicsPluginNode _dumpData() failed.\n";
    _discardRecord(r, fromPool);
    return nullptr;
  }
  return r;
}
