// Scene-graph test support: a database that shows its slots and viewer choice,
// and records of a graphics template addressed to one node.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "arGraphicsDatabase.h"
#include "arStructuredData.h"

class SceneDb : public arGraphicsDatabase {
 public:
  arGraphicsNode* lightSlot(int i) const { return _lightSlots[i].node; }
  int viewerNodeID() const { return _viewerNodeID; }
  arGraphicsLanguage& language() { return _graphicsLanguage; }
  arDatabaseNode* make(const std::string& type) { return _makeNode(type); }
  // With the server flag set no image or font file is read.
  void setServer(bool server) { _server = server; }
  size_t cachedTextures() const { return _textureCache.size(); }
  const std::list<std::string>& textureDirectories() const { return _textureDirectories; }
  // A node of `type` under `parent` (the root when NULL).
  template <class T>
  T* add(const std::string& type, const std::string& name = "", arDatabaseNode* parent = nullptr) {
    arDatabaseNode* n = newNode(parent ? parent : getRoot(), type, name);
    T* t = dynamic_cast<T*>(n);
    EXPECT_NE(t, nullptr) << type;
    return t;
  }
};

// An empty record of `templ` whose "ID" field addresses `nodeID`.
inline arStructuredData sceneRecord(arGraphicsDatabase& db, const char* templ, int nodeID) {
  arStructuredData r(db.getLanguage()->getDictionary(), templ);
  EXPECT_TRUE(bool(r)) << templ;
  r.dataIn("ID", &nodeID, AR_INT, 1);
  return r;
}

// Holds what the record layer writes to stdout and stderr about unreadable
// fields, from construction until text() (or the end of the scope).
class QuietStreams {
 public:
  QuietStreams() {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
  }
  ~QuietStreams() { text(); }
  std::string text() {
    if (!_open) return _err;
    _open = false;
    testing::internal::GetCapturedStdout();
    _err = testing::internal::GetCapturedStderr();
    return _err;
  }

 private:
  bool _open = true;
  std::string _err;
};
