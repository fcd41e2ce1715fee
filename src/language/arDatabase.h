// A tree of nodes under a fixed root, every node also reachable by ID, that
// changes only by applying records of a database language. The same records in
// the same order give identical trees and IDs, which is what lets databases be
// mirrored to peers and saved to files.
#ifndef AR_DATABASE_H
#define AR_DATABASE_H

#include <cstdio>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "arDatabaseLanguage.h"
#include "arDatabaseNode.h"
#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arThread.h"

class arDatabase;
class arTextStream;

// Carries out the records of one template; returns the affected node or NULL.
typedef arDatabaseNode* (arDatabase::*arDatabaseProcessingCallback)(arStructuredData*);

class arDatabase {
 public:
  arDatabase();
  virtual ~arDatabase();
  arDatabase(const arDatabase&) = delete;
  arDatabase& operator=(const arDatabase&) = delete;

  // Applies one record under the database lock.
  virtual arDatabaseNode* alter(arStructuredData* record, bool refNode = false);

  // [SECTION] files (binary: packed records back to back; XML: the tagged-text form)
  virtual bool readDatabase(const std::string& fileName, const std::string& path = "");
  virtual bool readDatabaseXML(const std::string& fileName, const std::string& path = "");
  virtual bool attach(arDatabaseNode* parent, const std::string& fileName,
                      const std::string& path = "");
  virtual bool attachXML(arDatabaseNode* parent, const std::string& fileName,
                         const std::string& path = "");
  virtual bool merge(arDatabaseNode* parent, const std::string& fileName,
                     const std::string& path = "");
  virtual bool mergeXML(arDatabaseNode* parent, const std::string& fileName,
                        const std::string& path = "");
  virtual bool writeDatabase(const std::string& fileName, const std::string& path = "");
  virtual bool writeDatabaseXML(const std::string& fileName, const std::string& path = "");
  virtual bool writeRooted(arDatabaseNode* start, const std::string& fileName,
                           const std::string& path = "");
  virtual bool writeRootedXML(arDatabaseNode* start, const std::string& fileName,
                              const std::string& path = "");

  // Erases every node below the root; IDs are not handed out again.
  virtual bool reset();

  // [SECTION] queries
  arDatabaseNode* getRoot() { return &_rootNode; }
  arDatabaseLanguage* getLanguage() { return _lang; }
  arStructuredDataParser* getDataParser() { return _dataParser; }
  int getTypeCode() const { return _typeCode; }
  std::string getTypeString() const { return _typeString; }

  arDatabaseNode* getNode(int ID, bool warn = true, bool refNode = false);
  arDatabaseNode* getNodeRef(int ID, bool warn = true);
  arDatabaseNode* getNode(const std::string& name, bool warn = true, bool refNode = false);
  arDatabaseNode* getNodeRef(const std::string& name, bool warn = true);
  int getNodeID(const std::string& name, bool warn = true);
  arDatabaseNode* findNode(const std::string& name, bool refNode = false);
  arDatabaseNode* findNodeRef(const std::string& name);
  arDatabaseNode* findNode(arDatabaseNode* start, const std::string& name, bool refNode);
  arDatabaseNode* findNodeRef(arDatabaseNode* start, const std::string& name);
  arDatabaseNode* findNodeByType(arDatabaseNode* start, const std::string& type, bool refNode);
  arDatabaseNode* findNodeByTypeRef(arDatabaseNode* start, const std::string& type);
  arDatabaseNode* getParentRef(arDatabaseNode* node);
  std::list<arDatabaseNode*> getChildrenRef(arDatabaseNode* node);
  bool empty();
  void printStructure(int maxLevel, std::ostream& s);
  void printStructure(int maxLevel = 10000);

  // [SECTION] changes, each made as a record and applied with alter()
  arDatabaseNode* newNode(arDatabaseNode* parent, const std::string& type,
                          const std::string& name = "", bool refNode = false);
  // Takes no reference, unlike the other ...Ref operations.
  arDatabaseNode* newNodeRef(arDatabaseNode* parent, const std::string& type,
                             const std::string& name = "");
  arDatabaseNode* insertNode(arDatabaseNode* parent, arDatabaseNode* child, const std::string& type,
                             const std::string& name = "", bool refNode = false);
  arDatabaseNode* insertNodeRef(arDatabaseNode* parent, arDatabaseNode* child,
                                const std::string& type, const std::string& name = "");
  bool cutNode(int ID);
  bool cutNode(arDatabaseNode* node);
  // True whatever the erase did, so callers cannot tell a missing ID.
  bool eraseNode(int ID);
  bool eraseNode(arDatabaseNode* node);
  void permuteChildren(arDatabaseNode* parent, std::list<arDatabaseNode*>& order);
  void permuteChildren(arDatabaseNode* parent, int count, int* IDs);

  // [SECTION] packed records
  // length is the number of readable bytes at buffer; the record must fit in it.
  arDatabaseNode* alterRaw(ARchar* buffer, int length);
  // Trusts the record's own size word: only for buffers already checked.
  arDatabaseNode* alterRaw(ARchar* buffer);
  // A batch of packed records (total size, count, records); false when a record
  // does not fit in the batch, after applying the records before it.
  bool handleDataQueue(ARchar* buffer, int length);
  bool handleDataQueue(ARchar* buffer);

  bool fillNodeData(arStructuredData* record, arDatabaseNode* node);
  void setDataBundlePath(const std::string& bundlePathName, const std::string& bundleName);
  void addDataBundlePathMap(const std::string& bundlePathName, const std::string& bundlePath);

  // [SECTION] filtering foreign records into this database
  // 0: drop the record; -1: apply it; n > 0: apply it, then map n to the node alter() returned.
  int filterIncoming(arDatabaseNode* mapRoot, arStructuredData* record, std::map<int, int>& nodeMap,
                     int* outFilter = nullptr, std::map<int, int>* nodeLevels = nullptr,
                     arNodeLevel level = AR_IGNORE_NODE, bool allNew = false);
  bool filterData(arStructuredData* record, std::map<int, int>& nodeMap);
  bool createNodeMap(int remoteTopID, arDatabase* other, std::map<int, int>& nodeMap);

  // Assumes the caller holds the database lock.
  arDatabaseNode* _getNodeNoLock(int ID, bool warn = true);
  std::string _getDefaultName();

 protected:
  arDatabaseNode* _ref(arDatabaseNode* node, bool refNode);
  bool _initDatabaseLanguage();
  // The node factory: "name" gives an arNameNode, anything else NULL.
  virtual arDatabaseNode* _makeNode(const std::string& type);
  arDatabaseNode* _createChildNode(arDatabaseNode* parent, const std::string& type, int ID,
                                   const std::string& name, bool steal);

  arDatabaseNode* _eraseNode(arStructuredData* record);
  arDatabaseNode* _makeDatabaseNode(arStructuredData* record);
  arDatabaseNode* _insertDatabaseNode(arStructuredData* record);
  arDatabaseNode* _cutDatabaseNode(arStructuredData* record);
  arDatabaseNode* _permuteDatabaseNodes(arStructuredData* record);
  void _eraseNodeRecursive(arDatabaseNode* node);
  void _cutNode(arDatabaseNode* node);
  bool _ownedActive(arDatabaseNode* node);
  bool _checkExplicitID(int ID, const char* where);

  arDatabaseNode* _mapNodeBelow(arDatabaseNode* start, const std::string& type,
                                const std::string& name, const std::map<int, int>& exclude);
  void _insertOutFilter(std::map<int, int>& outFilter, int ID, arNodeLevel level);
  int _filterIncomingMakeNode(arDatabaseNode* mapRoot, arStructuredData* record,
                              std::map<int, int>& nodeMap, int* outFilter,
                              std::map<int, int>* nodeLevels, arNodeLevel level, bool allNew);
  int _filterIncomingInsert(arDatabaseNode* mapRoot, arStructuredData* record,
                            std::map<int, int>& nodeMap, int* outFilter);
  int _filterIncomingErase(arDatabaseNode* mapRoot, arStructuredData* record,
                           std::map<int, int>& nodeMap);
  int _filterIncomingCut(arStructuredData* record, std::map<int, int>& nodeMap);
  int _filterIncomingPermute(arStructuredData* record, std::map<int, int>& nodeMap);
  void _createNodeMap(arDatabaseNode* localNode, int remoteID, arDatabase* other,
                      std::map<int, int>& nodeMap, bool& failure);

  FILE* _openFile(const std::string& fileName, const std::string& path, const char* mode);
  bool _load(arDatabaseNode* parent, const std::string& fileName, const std::string& path,
             bool text, bool allNew);
  bool _write(arDatabaseNode* start, const std::string& fileName, const std::string& path,
              bool text);
  void _writeChildren(arDatabaseNode* node, arStructuredData* makeNode, std::vector<char>& buffer,
                      FILE* file, bool text);

  arStructuredData* _eraseData;
  arStructuredData* _makeNodeData;
  arDatabaseLanguage* _lang;
  arLock _l;
  int _typeCode;
  std::string _typeString;
  bool _server;
  std::string _bundlePathName;
  std::string _bundleName;
  std::map<std::string, std::string> _bundlePathMap;
  // Hashed: every applied record finds its node here.
  std::unordered_map<int, arDatabaseNode*> _nodeIDContainer;
  int _nextAssignedID;
  arDatabaseNode _rootNode;
  arDatabaseProcessingCallback _databaseReceive[256];
  arStructuredData* _parsingData[256];
  int _routingField[256];
  arStructuredDataParser* _dataParser;
};

#endif
