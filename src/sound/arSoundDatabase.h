// The sound tree: a node database whose records are those of the sound
// language. It makes the five sound node types, handles "sound_admin"
// records (the data bundle), finds and caches sound files along a search path
// and renders the tree once per frame with a stack of transform matrices.
//
// Threads: only the search path is locked ("arSoundDatabase::..." labels on
// _pathLock). Rendering, addFile, reset and the sound-building calls must not
// overlap on one database, and one database of a process renders at a time,
// since ar_transformStack is shared.
#ifndef AR_SOUND_DATABASE_H
#define AR_SOUND_DATABASE_H

#include <list>
#include <map>
#include <stack>
#include <string>

#include "arDatabase.h"
#include "arMath.h"
#include "arSoundLanguage.h"
#include "arThread.h"

class arSoundFile;
class arSpeakerObject;

// The matrix stack of the render traversal, shared by every sound database and node.
extern std::stack<arMatrix4> ar_transformStack;

class arSoundDatabase : public arDatabase {
 public:
  arSoundDatabase();
  ~arSoundDatabase() override;

  arDatabaseNode* alter(arStructuredData* record, bool refNode = false) override;
  // Empties the tree and the file cache; keeps the search path and the bundle.
  bool reset() override;

  // ";"-separated directories; "NULL" items are skipped. The bare name (the
  // empty entry) is always tried first.
  void setPath(const std::string& path);
  // The directories, each followed by ";".
  std::string getPath() const;
  // NULL in a server; otherwise the cached file for the name (a substitute
  // when no candidate exists), searched for once per name.
  arSoundFile* addFile(const std::string& name, bool loop);
  // True when every node rendered.
  bool render();
  // Places the listener from the node "kvh_player" (the identity and unit conversion 1 without
  // one), in this database's render mode.
  void setPlayTransform(arSpeakerObject* speaker);

  bool isServer() const { return _server; }
  // The base's prebuilt records, lent to the sound-building calls.
  arStructuredData* getMakeNodeRecord() { return _makeNodeData; }
  arStructuredData* getEraseRecord() { return _eraseData; }

  // Prebuilt records that the sound-building calls fill and apply.
  arStructuredData* _transformData;
  arStructuredData* _fileWavData;
  arStructuredData* _playerData;
  arStructuredData* _speechData;
  arStructuredData* _streamData;

  // Set by the sound client; handed to file loading.
  int _renderMode;

 protected:
  arDatabaseNode* _makeNode(const std::string& type) override;
  // Always answers the root, so alter() never reports an admin record as failed.
  arDatabaseNode* _processAdmin(arStructuredData* record);
  bool _render(arDatabaseNode* node);

  arSoundLanguage _soundLanguage;
  mutable arLock _pathLock;
  std::list<std::string> _path;
  std::map<std::string, arSoundFile*> _soundFiles;
};

#endif
