// The sound database: construction with its prebuilt records, the node
// factory, the "sound_admin" handler, the search path and file cache, and the
// render traversal.
// [SECTION] construction
// [SECTION] records and nodes
// [SECTION] files
// [SECTION] rendering
#include "arSoundDatabase.h"

#include <atomic>

#include "arFileUtilities.h"
#include "arLogStream.h"
#include "arPlayerNode.h"
#include "arSoundFile.h"
#include "arSoundFileNode.h"
#include "arSoundTransformNode.h"
#include "arSpeakerObject.h"
#include "arSpeechNode.h"
#include "arStreamNode.h"
#include "arStringUtilities.h"

// Builds a tree of sound nodes from records, resolves sound names to loaded files and walks the
// tree to render it. Nodes made by the factory ask addFile() for their sound, and the database
// owns the result in a cache keyed by name. The search tries the directories of the current
// bundle, which "sound_admin" records select, and then the search path. During a render pass the
// nodes read their placement from the top of this shared stack, so pushes and pops must balance.
std::stack<arMatrix4> ar_transformStack;

namespace {

// The missing-file line is logged once per process, whichever database misses first.
std::atomic<bool> fComplained(false);

// Pairs a type string with its factory. The lambdas in the table capture nothing, which is what
// lets them convert to plain function pointers.
struct NodeType {
  const char* type;
  arSoundNode* (*make)();
};

// A type missing here makes _makeNode() fail. The strings match the record names in the
// constructor.
const NodeType nodeTypes[] = {
    {"transform", []() -> arSoundNode* { return new arSoundTransformNode(); }},
    {"fileWav", []() -> arSoundNode* { return new arSoundFileNode(); }},
    {"player", []() -> arSoundNode* { return new arPlayerNode(); }},
    {"speech", []() -> arSoundNode* { return new arSpeechNode(); }},
    {"stream", []() -> arSoundNode* { return new arStreamNode(); }},
};

}  // namespace

// [SECTION] construction

arSoundDatabase::arSoundDatabase()
    : _transformData(nullptr),
      _fileWavData(nullptr),
      _playerData(nullptr),
      _speechData(nullptr),
      _streamData(nullptr),
      _renderMode(0),
      _path(1, std::string()) {
  _typeCode = 2;
  _typeString = "sound";
  _lang = &_soundLanguage;
  // An early return leaves the five record pointers null, as the initialiser list set them, and
  // "sound_admin" without its handler.
  if (!_initDatabaseLanguage()) return;
  // The callback table is indexed by template ID, so this must follow the language setup that the
  // line above checks.
  _databaseReceive[_soundLanguage.AR_SOUND_ADMIN] =
      static_cast<arDatabaseProcessingCallback>(&arSoundDatabase::_processAdmin);
  arTemplateDictionary* d = _soundLanguage.getDictionary();
  arStructuredData** records[] = {&_transformData, &_fileWavData, &_playerData, &_speechData,
                                  &_streamData};
  // Runs parallel to records[]: names[i] is the template for the pointer at records[i], so both
  // lists must keep the same order.
  const char* names[] = {"transform", "fileWav", "player", "speech", "stream"};
  bool complete = true;
  for (int i = 0; i < 5; ++i) {
    arStructuredData* r = new arStructuredData(d, names[i]);
    // A record whose template could not be used is dropped and its pointer stays null. The loop
    // goes on, so the other records are still built and the error is logged once.
    if (!*r) {
      delete r;
      r = nullptr;
      complete = false;
    }
    *records[i] = r;
  }
  if (!complete) ar_log_error() << "arSoundDatabase: incorrect dictionary.\n";
}

arSoundDatabase::~arSoundDatabase() {
  // Sample nodes point into the file cache: the tree goes first.
  {
    arGuard g(_l, "arSoundDatabase::~arSoundDatabase");
    _eraseNodeRecursive(&_rootNode);
  }
  delete _transformData;
  delete _fileWavData;
  delete _playerData;
  delete _speechData;
  delete _streamData;
  // The cache owns its files. Each node holds a borrowed pointer, which is why this comes last.
  for (auto& f : _soundFiles) delete f.second;
}

bool arSoundDatabase::reset() {
  (void)arDatabase::reset();
  // The base has emptied the tree by now, so no node is left holding a pointer to a file deleted
  // here.
  for (auto& f : _soundFiles) delete f.second;
  _soundFiles.clear();
  return true;
}

// [SECTION] records and nodes

arDatabaseNode* arSoundDatabase::alter(arStructuredData* record, bool refNode) {
  return arDatabase::alter(record, refNode);
}

// Returns a bare node: its owning database is unset until initialize() runs on it. An unknown type
// gives an error line and null.
arDatabaseNode* arSoundDatabase::_makeNode(const std::string& type) {
  for (const NodeType& t : nodeTypes)
    if (type == t.type) return t.make();
  ar_log_error() << "arSoundDatabase: makeNode got unknown type '" << type << "'.\n";
  return nullptr;
}

arDatabaseNode* arSoundDatabase::_processAdmin(arStructuredData* record) {
  const std::string action = record->getDataString(_soundLanguage.AR_SOUND_ADMIN_ACTION);
  const std::string name = record->getDataString(_soundLanguage.AR_SOUND_ADMIN_NAME);
  if (action == "remote_path" || action == "bundle_path") {
    const arSlashString bundle(name);
    // The name must split into exactly two parts. "samples/town" selects bundle "town" under the
    // path name "samples", while "samples" alone or "a/b/c" is logged and leaves the current
    // bundle as it was.
    if (bundle.size() == 2) {
      setDataBundlePath(bundle[0], bundle[1]);
      ar_log_remark() << "arSoundDatabase using sound bundle '" << name << "'\n";
    } else {
      ar_log_error() << "arSoundDatabase ignoring garbled sound bundle id for '" << name << "'.\n";
    }
  }
  return &_rootNode;
}

// [SECTION] files

void arSoundDatabase::setPath(const std::string& path) {
  arGuard g(_pathLock, "arSoundDatabase::setPath");
  // Starts over with the single empty entry. Prefixing it to a file name changes nothing, which is
  // how addFile() tries the bare name before the directories.
  _path.assign(1, std::string());
  int position = 0;
  bool any = false;
  while (position < static_cast<int>(path.length())) {
    std::string item = ar_pathToken(path, position);
    // A skipped item does not count as a directory, so a path made up of "NULL" alone still gives
    // the warning below. "NULL;/snd" yields two entries, the empty one and "/snd/".
    if (item == "NULL") continue;
    _path.push_back(ar_pathAddSlash(item));
    any = true;
  }
  if (!any) ar_log_warning() << "empty KVH_SOUND/path.\n";
}

std::string arSoundDatabase::getPath() const {
  arGuard g(_pathLock, "arSoundDatabase::getPath");
  std::string result;
  // Leaves out the empty entry, so the result can be passed back to setPath() without gaining an
  // item.
  for (const std::string& entry : _path)
    if (!entry.empty()) result += entry + ";";
  return result;
}

arSoundFile* arSoundDatabase::addFile(const std::string& name, bool loop) {
  if (_server) return nullptr;
  auto cached = _soundFiles.find(name);
  // The name alone is the key, so the loop flag of the first request fixes the mode of the file
  // that later requests share.
  if (cached != _soundFiles.end()) return cached->second;

  arSoundFile* file = new arSoundFile();
  std::list<std::string> tried;
  bool loaded = false;
  // Takes its argument by value because the delimiters are fixed in place. The fixed form is the
  // one both listed for the error message and opened.
  auto attempt = [&](std::string candidate) {
    ar_fixPathDelimiter(candidate);
    tried.push_back(candidate);
    loaded = file->read(candidate.c_str(), loop, _renderMode);
  };

  // The bundle is searched before the bare name and the search path, and only when both halves are
  // set. With directory "/data", bundle "town" and name "bell.wav" the candidate is
  // "/data/town/bell.wav".
  if (_bundlePathName != "NULL" && _bundleName != "NULL") {
    auto entry = _bundlePathMap.find(_bundlePathName);
    if (entry != _bundlePathMap.end()) {
      int position = 0;
      while (!loaded && position < static_cast<int>(entry->second.length())) {
        std::string directory = ar_pathToken(entry->second, position);
        std::string subdirectory = _bundleName;
        attempt(ar_pathAddSlash(directory) + ar_pathAddSlash(subdirectory) + name);
      }
    }
  }
  if (!loaded) {
    // Held while the candidates are loaded, so a setPath() on another thread waits and cannot
    // change the list during the loop.
    arGuard g(_pathLock, "arSoundDatabase::addFile");
    for (const std::string& entry : _path) {
      attempt(entry + name);
      if (loaded) break;
    }
  }
  if (!loaded) {
    // Without an audio system dummy() fails too. The file object is still cached and returned, but
    // has no sample.
    if (!file->dummy()) ar_log_error() << "arSoundDatabase failed to create dummy sound.\n";
    // exchange() returns the old value in one atomic step, so only one caller ever sees false and
    // logs, even if two databases miss at once.
    if (!fComplained.exchange(true)) {
      std::string line = "arSoundDatabase: no soundfile '" + name + "'. Tried ";
      for (const std::string& t : tried) line += t + " ";
      ar_log_error() << line << ".\n";
    }
  }
  // Misses are stored as well, so a missing file is not searched for again until reset() clears
  // the cache.
  _soundFiles[name] = file;
  return file;
}

// [SECTION] rendering

bool arSoundDatabase::render() {
  // Starts the pass with an identity matrix, so top() is valid for every node.
  ar_transformStack.push(arMatrix4());
  const bool ok = _render(&_rootNode);
  ar_transformStack.pop();
  return ok;
}

bool arSoundDatabase::_render(arDatabaseNode* node) {
  // A node of type code 0 gets its own copy of the parent's matrix. What it does to the top
  // reaches its descendants and is undone by the pop, so its siblings are unaffected.
  const bool pushed = node->getTypeCode() == 0;
  if (pushed) ar_transformStack.push(ar_transformStack.top());
  bool ok = true;
  if (node != &_rootNode) {
    arSoundNode* sound = dynamic_cast<arSoundNode*>(node);
    // A node that is not a sound node counts as rendered, and its children are still visited.
    ok = sound ? sound->render() : true;
  }
  // The recursive call stands on the left of && so that it runs even after a failure. Swapping the
  // operands would skip the remaining siblings.
  for (arDatabaseNode* child : node->getChildren()) ok = _render(child) && ok;
  if (pushed) ar_transformStack.pop();
  return ok;
}

void arSoundDatabase::setPlayTransform(arSpeakerObject* speaker) {
  if (!speaker) return;
  arMatrix4 head;
  float unitConversion = 1.0f;
  arDatabaseNode* player = getNode("kvh_player", false, false);
  if (player) {
    arStructuredData* r = player->dumpData();
    // The && chain also covers a null record. On failure the speaker is left untouched, so it
    // keeps its last placement.
    const bool ok =
        r && r->dataOut(_soundLanguage.AR_PLAYER_MATRIX, head.v, AR_FLOAT, 16) &&
        r->dataOut(_soundLanguage.AR_PLAYER_UNIT_CONVERSION, &unitConversion, AR_FLOAT, 1);
    // dumpData() hands over a new record, so it is freed here on both outcomes.
    delete r;
    if (!ok) {
      ar_log_error() << "arSoundDatabase: bogus head or unitConversion.\n";
      return;
    }
  }
  speaker->setUnitConversion(unitConversion);
  speaker->loadMatrices(head, _renderMode);
}
