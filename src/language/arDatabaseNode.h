// One node of a node database: ID, name, type, info text, parent, ordered
// children and a reference count. An owned, active node turns every change into
// a record applied through its database, so a mirroring database sees it.
#ifndef AR_DATABASE_NODE_H
#define AR_DATABASE_NODE_H

#include <iosfwd>
#include <list>
#include <map>
#include <string>

#include "arStructuredData.h"
#include "arThread.h"

class arDatabase;
class arDatabaseLanguage;
class arStructuredDataParser;

enum arNodeLevel {
  AR_IGNORE_NODE = -1,
  AR_STRUCTURE_NODE = 0,
  AR_STABLE_NODE = 1,
  AR_OPTIONAL_NODE = 2,
  AR_TRANSIENT_NODE = 3
};

class arDatabaseNode {
 public:
  arDatabaseNode();
  virtual ~arDatabaseNode();
  arDatabaseNode(const arDatabaseNode&) = delete;
  arDatabaseNode& operator=(const arDatabaseNode&) = delete;

  // A new "name_node" record (or the subclass's own) describing the node; the caller deletes it.
  virtual arStructuredData* dumpData();
  virtual bool receiveData(arStructuredData* record);
  virtual void initialize(arDatabase* owner);
  // Called when the node leaves its database's tree, before the database lets go of it.
  virtual void deactivate() {}

  int getID() const { return _ID; }
  arDatabase* getOwner() const { return _owner; }
  arDatabaseNode* getParent() const { return _parent; }
  int getTypeCode() const { return _typeCode; }
  std::string getTypeString() const { return _typeString; }
  bool isroot() const { return _ID == 0; }
  bool active() const { return _owner && (_parent || isroot()); }
  arNodeLevel getNodeLevel() const { return _nodeLevel; }
  void setNodeLevel(arNodeLevel level) { _nodeLevel = level; }

  std::string getName();
  std::string getInfo();
  bool hasInfo();
  void setName(const std::string& name);
  void setInfo(const std::string& info);

  bool empty() const { return _children.empty(); }
  std::list<arDatabaseNode*> getChildren() const { return _children; }
  std::list<arDatabaseNode*> getChildrenRef();
  arDatabaseNode* getParentRef();

  void ref();
  void unref();
  int getRef();

  arStructuredDataParser* getParser();
  arStructuredData* getStorage(int templateID);

  arDatabaseNode* newNode(const std::string& type, const std::string& name = "",
                          bool refNode = false);
  arDatabaseNode* newNodeRef(const std::string& type, const std::string& name = "");
  void permuteChildren(std::list<arDatabaseNode*>& order);
  void permuteChildren(int count, int* IDs);

  arDatabaseNode* findNode(const std::string& name, bool refNode = false);
  arDatabaseNode* findNodeRef(const std::string& name);
  arDatabaseNode* findNodeByType(const std::string& type, bool refNode = false);
  arDatabaseNode* findNodeByTypeRef(const std::string& type);

  // Free-standing trees only: false when either node has an owner.
  bool addChild(arDatabaseNode* child);
  bool removeChild(arDatabaseNode* child);

  void printStructure(int maxLevel, std::ostream& s);
  std::string dumpOneline();

  // Used by the owning database, which holds its lock around them.
  void _setOwner(arDatabase* owner) { _owner = owner; }
  void _setID(int ID) { _ID = ID; }
  void _setName(const std::string& name);
  bool _setParentNotAddingToParentsChildren(arDatabaseNode* parent);
  void _removeParentLeavingInParentsChildren();
  bool _addChild(arDatabaseNode* child);
  bool _removeChild(arDatabaseNode* child);
  void _removeAllChildren();
  void _stealChildren(arDatabaseNode* other);
  void _permuteChildren(std::list<arDatabaseNode*> order);
  // Depth-first: this node (when checkTop), then its direct children (skipping
  // IDs that are keys of exclude), then each child's subtree.
  void _findNode(arDatabaseNode*& result, const std::string& name, bool& found,
                 const std::map<int, int>* exclude, bool checkTop);
  void _findNodeByType(arDatabaseNode*& result, const std::string& type, bool& found,
                       const std::map<int, int>* exclude, bool checkTop);
  void _dumpGenericNode(arStructuredData* record, int fieldID);
  void _printStructureOneLine(int level, int maxLevel, std::ostream& s);

 protected:
  std::string _info;
  // Guards _name and _info: one lock per node keeps making and freeing nodes cheap.
  arLock _textLock;
  int _ID;
  std::string _name;
  int _typeCode;
  std::string _typeString;
  arDatabase* _owner;
  arDatabaseLanguage* _dLang;
  arDatabaseNode* _parent;
  std::list<arDatabaseNode*> _children;
  // For a subclass's own data.
  arLock _nodeLock;
  arIntAtom _refs;
  arNodeLevel _nodeLevel;

 private:
  template <class Key>
  void _search(arDatabaseNode*& result, const std::string& wanted, bool& found,
               const std::map<int, int>* exclude, bool checkTop, Key key);

  friend class arDatabase;
};

#endif
