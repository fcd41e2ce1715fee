// The node database: construction, queries, the record handlers that reshape
// the tree, packed records and batches, database files, and the filter that
// renumbers foreign records for attaching and merging.
// [SECTION] construction
// [SECTION] queries
// [SECTION] changes
// [SECTION] alter and handlers
// [SECTION] packed records
// [SECTION] files
// [SECTION] filtering foreign records
#include "arDatabase.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "arFileUtilities.h"
#include "arLogStream.h"
#include "arNameNode.h"
#include "arStringUtilities.h"
#include "arTextStream.h"

namespace {

// One AR_INT out of a record field; fallback when it cannot be read.
int readInt(arStructuredData* r, int field, int fallback = -1) {
  // The default of -1 is also the value that asks for a new ID or stands for no child.
  // _createChildNode enters no node under it, so a lookup with the fallback finds nothing.
  int v = fallback;
  if (!r->dataOut(field, &v, AR_INT, 1)) return fallback;
  return v;
}

}  // namespace

// [SECTION] construction

arDatabase::arDatabase()
    : _eraseData(nullptr),
      _makeNodeData(nullptr),
      _lang(nullptr),
      _l("DATABASE"),
      _typeCode(0),
      _typeString("generic"),
      _server(false),
      _bundlePathName("NULL"),
      _bundleName("NULL"),
      _nextAssignedID(1),
      _dataParser(nullptr) {
  // The root is a member of the database and not a heap node. It holds ID 0 from the start, which
  // is why assigned IDs begin at 1.
  _rootNode._setOwner(this);
  _nodeIDContainer[0] = &_rootNode;
  // The three tables are indexed by record ID. A null handler sends a record to a node, and a null
  // parsing record makes alterRaw refuse that ID.
  for (int i = 0; i < 256; ++i) {
    _databaseReceive[i] = nullptr;
    _parsingData[i] = nullptr;
    _routingField[i] = 0;
  }
}

// The erase leaves the root itself alone, since it is destroyed as a member. The deletes also
// cover a database whose language was never set up, where these pointers are still null.
arDatabase::~arDatabase() {
  {
    arGuard g(_l, "arDatabase::~arDatabase");
    _eraseNodeRecursive(&_rootNode);
  }
  delete _eraseData;
  delete _makeNodeData;
  for (int i = 0; i < 256; ++i) delete _parsingData[i];
  delete _dataParser;
}

// _lang must be set before the call. Until this has succeeded there is no _dataParser, and the
// methods that build change records send none.
bool arDatabase::_initDatabaseLanguage() {
  if (!_lang) return false;
  arTemplateDictionary* d = _lang->getDictionary();
  _eraseData = new arStructuredData(d, "erase");
  _makeNodeData = new arStructuredData(d, "make node");
  if (!*_eraseData || !*_makeNodeData) {
    delete _eraseData;
    delete _makeNodeData;
    _eraseData = _makeNodeData = nullptr;
    return false;
  }
  for (auto& entry : *d) {
    arDataTemplate* t = entry.second;
    const int id = t->getID();
    if (id < 0 || id > 255) {
      ar_log_error() << "arDatabase: template '" << t->getName() << "' has ID " << id
                     << " outside 0 to 255; its records are refused.\n";
      continue;
    }
    // If two templates share an ID, the record made for the earlier one is freed and the later one
    // takes the slot.
    delete _parsingData[id];
    _parsingData[id] = new arStructuredData(t);
    // The field that names the target node, or -1 for a template without an "ID" attribute. The
    // structural handlers below read fields of their own instead.
    _routingField[id] = t->getAttributeID("ID");
  }
  // These five records reshape the tree and are handled by the database; alter passes the others
  // on to the node they name. The IDs index the table directly, so they must lie within 0 to 255.
  _databaseReceive[_lang->AR_ERASE] = &arDatabase::_eraseNode;
  _databaseReceive[_lang->AR_MAKE_NODE] = &arDatabase::_makeDatabaseNode;
  _databaseReceive[_lang->AR_INSERT] = &arDatabase::_insertDatabaseNode;
  _databaseReceive[_lang->AR_CUT] = &arDatabase::_cutDatabaseNode;
  _databaseReceive[_lang->AR_PERMUTE] = &arDatabase::_permuteDatabaseNodes;
  _dataParser = new arStructuredDataParser(d);
  _rootNode._dLang = _lang;
  return true;
}

// Only "name" nodes are built here. The null for another type makes _createChildNode fail before
// it has changed the tree.
arDatabaseNode* arDatabase::_makeNode(const std::string& type) {
  return type == "name" ? new arNameNode() : nullptr;
}

// [SECTION] queries

arDatabaseNode* arDatabase::_ref(arDatabaseNode* node, bool refNode) {
  // Callers hold _l here, so the node cannot be erased between being found and being referenced.
  if (node && refNode) node->ref();
  return node;
}

// Erasing or cutting a node deactivates it, so a pointer kept past that point by a holder of a
// reference is refused here.
bool arDatabase::_ownedActive(arDatabaseNode* node) {
  return node && node->active() && node->getOwner() == this;
}

// Without refNode the result is protected only while the lock is held; a caller that keeps it
// while others may erase nodes should ask for the reference and release it later.
arDatabaseNode* arDatabase::getNode(int ID, bool warn, bool refNode) {
  arGuard g(_l, "arDatabase::getNode id");
  return _ref(_getNodeNoLock(ID, warn), refNode);
}

arDatabaseNode* arDatabase::getNodeRef(int ID, bool warn) {
  return getNode(ID, warn, true);
}

arDatabaseNode* arDatabase::getNode(const std::string& name, bool warn, bool refNode) {
  arGuard g(_l, "arDatabase::getNode name");
  arDatabaseNode* result = nullptr;
  bool found = false;
  _rootNode._findNode(result, name, found, nullptr, true);
  if (!result && warn) ar_log_warning() << "arDatabase warning: no node '" << name << "'.\n";
  return _ref(result, refNode);
}

arDatabaseNode* arDatabase::getNodeRef(const std::string& name, bool warn) {
  return getNode(name, warn, true);
}

int arDatabase::getNodeID(const std::string& name, bool warn) {
  arDatabaseNode* n = getNode(name, warn, false);
  // The root has ID 0, so a missing node has to be reported as -1.
  return n ? n->getID() : -1;
}

arDatabaseNode* arDatabase::findNode(const std::string& name, bool refNode) {
  return getNode(name, false, refNode);
}

arDatabaseNode* arDatabase::findNodeRef(const std::string& name) {
  return findNode(name, true);
}

// Searches from start and not from the root. A search without a match returns null and logs
// nothing, unlike a start node that is not owned.
arDatabaseNode* arDatabase::findNode(arDatabaseNode* start, const std::string& name, bool refNode) {
  if (!_ownedActive(start)) {
    ar_log_error() << "arDatabaseNode::findNode from non-owned node.\n";
    return nullptr;
  }
  arGuard g(_l, "arDatabase::findNode");
  arDatabaseNode* result = nullptr;
  bool found = false;
  start->_findNode(result, name, found, nullptr, true);
  return _ref(result, refNode);
}

arDatabaseNode* arDatabase::findNodeRef(arDatabaseNode* start, const std::string& name) {
  return findNode(start, name, true);
}

arDatabaseNode* arDatabase::findNodeByType(arDatabaseNode* start, const std::string& type,
                                           bool refNode) {
  if (!_ownedActive(start)) {
    ar_log_error() << "arDatabase can't find from null, inactive, or unowned node.\n";
    return nullptr;
  }
  arGuard g(_l, "arDatabase::findNodeByType");
  arDatabaseNode* result = nullptr;
  bool found = false;
  start->_findNodeByType(result, type, found, nullptr, true);
  return _ref(result, refNode);
}

arDatabaseNode* arDatabase::findNodeByTypeRef(arDatabaseNode* start, const std::string& type) {
  return findNodeByType(start, type, true);
}

arDatabaseNode* arDatabase::getParentRef(arDatabaseNode* node) {
  arGuard g(_l, "arDatabase::getParentRef");
  if (!_ownedActive(node)) return nullptr;
  // The root has no parent; _ref lets that null through without counting anything.
  return _ref(node->_parent, true);
}

// Returns a copy of the list, with each child referenced before the lock is released. The caller
// gives the references back with ar_unrefNodeList, as _writeChildren does.
std::list<arDatabaseNode*> arDatabase::getChildrenRef(arDatabaseNode* node) {
  arGuard g(_l, "arDatabase::getChildrenRef");
  if (!_ownedActive(node)) return std::list<arDatabaseNode*>();
  std::list<arDatabaseNode*> kids = node->_children;
  ar_refNodeList(kids);
  return kids;
}

bool arDatabase::empty() {
  arGuard g(_l, "arDatabase::empty");
  return _rootNode.empty();
}

void arDatabase::printStructure(int maxLevel, std::ostream& s) {
  s << "Database structure: \n";
  _rootNode.printStructure(maxLevel, s);
}

void arDatabase::printStructure(int maxLevel) {
  printStructure(maxLevel, std::cout);
}

std::string arDatabase::_getDefaultName() {
  arGuard g(_l, "arDatabase::_getDefaultName");
  // Reads the next ID without taking it: with the counter at 7 the name is "kvh_default_7", and a
  // second call before a node is made gives the same name.
  return "kvh_default_" + std::to_string(_nextAssignedID);
}

// The caller holds _l. With warn set, empty() locks it once more, so the lock must let its own
// thread in again.
arDatabaseNode* arDatabase::_getNodeNoLock(int ID, bool warn) {
  auto i = _nodeIDContainer.find(ID);
  if (i != _nodeIDContainer.end()) return i->second;
  if (warn) {
    ar_log_error() << "arDatabase: no node with ID " << ID
                   << (empty() ? " in empty database.\n" : ".\n");
    ar_log_debug() << "arDatabase: nodes are (ID, name, info):\n";
    // Copied into an ordered map so that the listing comes out by ID.
    std::map<int, arDatabaseNode*> byID(_nodeIDContainer.begin(), _nodeIDContainer.end());
    for (auto& n : byID) {
      ar_log_debug() << "\t" << n.first << ", " << n.second->getName() << ", "
                     << n.second->getInfo() << "\n";
    }
  }
  return nullptr;
}

// [SECTION] changes

arDatabaseNode* arDatabase::newNode(arDatabaseNode* parent, const std::string& type,
                                    const std::string& name, bool refNode) {
  // Even a local change is written as a record and sent through alter, so it takes the same path
  // as one read from a file. The parent check comes first because its ID goes into the record.
  arStructuredData* r =
      _ownedActive(parent) && _dataParser ? _dataParser->getStorage(_lang->AR_MAKE_NODE) : nullptr;
  if (!r) {
    ar_log_error() << "arDatabaseNode::newNode got non-owned parent.\n";
    return nullptr;
  }
  const int parentID = parent->getID();
  // -1 asks _createChildNode for the next free ID; the handler writes the ID it chose back into
  // the record.
  const int ID = -1;
  r->dataIn(_lang->AR_MAKE_NODE_PARENT_ID, &parentID, AR_INT, 1);
  r->dataIn(_lang->AR_MAKE_NODE_ID, &ID, AR_INT, 1);
  r->dataInString(_lang->AR_MAKE_NODE_NAME, name.empty() ? _getDefaultName() : name);
  r->dataInString(_lang->AR_MAKE_NODE_TYPE, type);
  arDatabaseNode* result = alter(r, refNode);
  _dataParser->recycle(r);
  return result;
}

arDatabaseNode* arDatabase::newNodeRef(arDatabaseNode* parent, const std::string& type,
                                       const std::string& name) {
  return newNode(parent, type, name, false);
}

arDatabaseNode* arDatabase::insertNode(arDatabaseNode* parent, arDatabaseNode* child,
                                       const std::string& type, const std::string& name,
                                       bool refNode) {
  // A null child is allowed and goes into the record as -1. The new node then takes over all of
  // the parent's children instead of just one.
  if (!_ownedActive(parent) || (child && !_ownedActive(child)) || !_dataParser) {
    ar_log_error() << "arDatabaseNode: can't insert with non-owned nodes.\n";
    return nullptr;
  }
  arStructuredData* r = _dataParser->getStorage(_lang->AR_INSERT);
  if (!r) return nullptr;
  const int parentID = parent->getID();
  const int childID = child ? child->getID() : -1;
  const int ID = -1;
  r->dataIn(_lang->AR_INSERT_PARENT_ID, &parentID, AR_INT, 1);
  r->dataIn(_lang->AR_INSERT_CHILD_ID, &childID, AR_INT, 1);
  r->dataIn(_lang->AR_INSERT_ID, &ID, AR_INT, 1);
  r->dataInString(_lang->AR_INSERT_NAME, name.empty() ? _getDefaultName() : name);
  r->dataInString(_lang->AR_INSERT_TYPE, type);
  arDatabaseNode* result = alter(r, refNode);
  _dataParser->recycle(r);
  return result;
}

arDatabaseNode* arDatabase::insertNodeRef(arDatabaseNode* parent, arDatabaseNode* child,
                                          const std::string& type, const std::string& name) {
  return insertNode(parent, child, type, name, true);
}

// Removes one node and hands its children to its parent, where eraseNode takes the whole subtree.
// The handler answers with the root, so a non-null result means only that the node was found.
bool arDatabase::cutNode(int ID) {
  arStructuredData* r = _dataParser ? _dataParser->getStorage(_lang->AR_CUT) : nullptr;
  if (!r) return false;
  r->dataIn(_lang->AR_CUT_ID, &ID, AR_INT, 1);
  const bool ok = alter(r, false) != nullptr;
  _dataParser->recycle(r);
  return ok;
}

// The ownership check matters because only the ID travels in the record, and an ID from another
// database could name an unrelated node here.
bool arDatabase::cutNode(arDatabaseNode* node) {
  if (!_ownedActive(node)) {
    ar_log_error() << "arDatabaseNode: can't cut non-owned node.\n";
    return false;
  }
  return cutNode(node->getID());
}

bool arDatabase::eraseNode(int ID) {
  arStructuredData* r = _dataParser ? _dataParser->getStorage(_lang->AR_ERASE) : nullptr;
  if (!r) return true;
  r->dataIn(_lang->AR_ERASE_ID, &ID, AR_INT, 1);
  (void)alter(r, false);
  _dataParser->recycle(r);
  return true;
}

bool arDatabase::eraseNode(arDatabaseNode* node) {
  if (!_ownedActive(node)) {
    ar_log_error() << "arDatabaseNode: can't erase non-owned node.\n";
    return false;
  }
  return eraseNode(node->getID());
}

void arDatabase::permuteChildren(arDatabaseNode* parent, std::list<arDatabaseNode*>& order) {
  if (!parent || order.empty() || !_dataParser) return;
  std::vector<int> IDs;
  for (arDatabaseNode* n : order) {
    // Nodes that are null, inactive or from another database are left out of the order, and if
    // none remain no record is sent.
    if (_ownedActive(n)) IDs.push_back(n->getID());
  }
  if (IDs.empty()) return;
  arStructuredData* r = _dataParser->getStorage(_lang->AR_PERMUTE);
  if (!r) return;
  const int parentID = parent->getID();
  r->dataIn(_lang->AR_PERMUTE_PARENT_ID, &parentID, AR_INT, 1);
  r->dataIn(_lang->AR_PERMUTE_CHILD_IDS, IDs.data(), AR_INT, static_cast<int>(IDs.size()));
  (void)alter(r, false);
  _dataParser->recycle(r);
}

void arDatabase::permuteChildren(arDatabaseNode* parent, int count, int* IDs) {
  if (!IDs) return;
  std::list<arDatabaseNode*> order;
  for (int i = 0; i < count; ++i) {
    // The references keep the nodes alive until the record has been built and applied; they are
    // dropped after the call. An ID without a node is logged and skipped.
    arDatabaseNode* n = getNodeRef(IDs[i], true);
    if (n) order.push_back(n);
  }
  permuteChildren(parent, order);
  ar_unrefNodeList(order);
}

bool arDatabase::reset() {
  // Erasing ID 0 removes everything below the root and keeps the root. _nextAssignedID is not set
  // back, so assigned numbers go on rising.
  return eraseNode(0);
}

bool arDatabase::fillNodeData(arStructuredData* record, arDatabaseNode* node) {
  // The root and nodes without a parent are refused, since a make node record has to name a
  // parent. The record must be built from the make node template, whose field numbers are used
  // below.
  if (!record || !node || !_lang || node->getID() <= 0 || !node->getParent()) return false;
  const int parentID = node->getParent()->getID();
  const int ID = node->getID();
  return record->dataIn(_lang->AR_MAKE_NODE_PARENT_ID, &parentID, AR_INT, 1) &&
         record->dataIn(_lang->AR_MAKE_NODE_ID, &ID, AR_INT, 1) &&
         record->dataInString(_lang->AR_MAKE_NODE_NAME, node->getName()) &&
         record->dataInString(_lang->AR_MAKE_NODE_TYPE, node->getTypeString());
}

void arDatabase::setDataBundlePath(const std::string& bundlePathName,
                                   const std::string& bundleName) {
  _bundlePathName = bundlePathName;
  _bundleName = bundleName;
}

void arDatabase::addDataBundlePathMap(const std::string& bundlePathName,
                                      const std::string& bundlePath) {
  // The text "NULL" means that no path is configured; an entry made earlier under this name is
  // kept.
  if (bundlePath == "NULL") {
    ar_log_remark() << "no " << bundlePathName << "/path.\n";
    return;
  }
  _bundlePathMap[bundlePathName] = bundlePath;
}

// [SECTION] alter and handlers

arDatabaseNode* arDatabase::alter(arStructuredData* record, bool refNode) {
  if (!record) return nullptr;
  // Held until the change is complete. alterRaw calls in here with the lock already taken, so this
  // too relies on the lock being re-entrant.
  arGuard g(_l, "arDatabase::alter");
  const int t = record->getID();
  if (t < 0 || t > 255) return nullptr;
  // A handler answers with a node on success and null on failure. Those with no node left to show,
  // such as erase, return the root.
  if (_databaseReceive[t]) {
    arDatabaseNode* result = (this->*_databaseReceive[t])(record);
    if (!result) ar_log_remark() << "arDatabase::alter() failed.\n";
    return _ref(result, refNode);
  }
  const int target = readInt(record, _routingField[t]);
  arDatabaseNode* node = _getNodeNoLock(target, false);
  if (!node) {
    ar_log_error() << "arDatabaseNode::alter() _getNodeNoLock() failed:\n";
    (void)_getNodeNoLock(target, true);
    return nullptr;
  }
  if (!node->receiveData(record)) {
    std::cerr << "arDatabase warning: receiveData() of child \"" << node->getName()
              << "\" failed.\n";
    return nullptr;
  }
  return node;
}

bool arDatabase::_checkExplicitID(int ID, const char* where) {
  // An explicit ID moves the counter to ID + 1, which would overflow for INT_MAX. The value -1
  // passes because it asks for an assigned ID.
  if (ID == -1 || ID < INT_MAX) return true;
  std::cout << "arDatabase error: " << where << " refuses node ID " << ID
            << ", the largest ID it can number past.\n";
  return false;
}

arDatabaseNode* arDatabase::_eraseNode(arStructuredData* record) {
  arDatabaseNode* node = _getNodeNoLock(readInt(record, _lang->AR_ERASE_ID), false);
  if (!node) {
    ar_log_error() << "arDatabaseNode: no such node to erase.\n";
    return nullptr;
  }
  // Unlinked from its parent first, so the tree no longer reaches the node while its subtree is
  // taken apart. The root has no parent and skips this.
  if (node->_parent) node->_parent->_removeChild(node);
  // The map's reference keeps the node alive while its subtree goes.
  _eraseNodeRecursive(node);
  return &_rootNode;
}

void arDatabase::_eraseNodeRecursive(arDatabaseNode* node) {
  // A copy, in one allocation: the children are gone through while the list may change.
  const std::vector<arDatabaseNode*> kids(node->_children.begin(), node->_children.end());
  // Goes depth first, so each child is out of the ID map and deactivated before its parent is.
  for (arDatabaseNode* c : kids) _eraseNodeRecursive(c);
  node->_removeAllChildren();
  // The root lives inside the database: it loses its children but stays active and in the map.
  if (node == &_rootNode) return;
  _nodeIDContainer.erase(node->getID());
  node->deactivate();
  // Comes last because it gives up the map's reference and may free the node; a holder of another
  // reference is left with an inactive node.
  node->unref();
}

arDatabaseNode* arDatabase::_makeDatabaseNode(arStructuredData* record) {
  const int parentID = readInt(record, _lang->AR_MAKE_NODE_PARENT_ID);
  const int ID = readInt(record, _lang->AR_MAKE_NODE_ID);
  const std::string name = record->getDataString(_lang->AR_MAKE_NODE_NAME);
  const std::string type = record->getDataString(_lang->AR_MAKE_NODE_TYPE);
  arDatabaseNode* parent = _getNodeNoLock(parentID, false);
  if (!parent) {
    std::cout << "arDatabase warning: no parent (ID=" << parentID << ").\n";
    return nullptr;
  }
  arDatabaseNode* result = nullptr;
  arDatabaseNode* existing = ID != -1 ? _getNodeNoLock(ID, false) : nullptr;
  // A make node record for an ID already in use is accepted if the type agrees. The existing node
  // is returned as it is: neither its name nor its parent is changed to match the record.
  if (existing) {
    if (existing->getTypeString() != type) {
      std::cout << "arDatabase error: tried to map node type " << type << " to node with ID=" << ID
                << " and name=" << existing->getName() << ".\n";
      return nullptr;
    }
    result = existing;
  } else {
    if (!_checkExplicitID(ID, "make node")) return nullptr;
    result = _createChildNode(parent, type, ID, name, false);
  }
  if (result) {
    // Puts the real ID into the record for whoever reads it after alter. A record that came with
    // -1 while the counter stood at 5 leaves with 5.
    const int used = result->getID();
    record->dataIn(_lang->AR_MAKE_NODE_ID, &used, AR_INT, 1);
  }
  return result;
}

arDatabaseNode* arDatabase::_insertDatabaseNode(arStructuredData* record) {
  const int parentID = readInt(record, _lang->AR_INSERT_PARENT_ID);
  const int childID = readInt(record, _lang->AR_INSERT_CHILD_ID);
  const int ID = readInt(record, _lang->AR_INSERT_ID);
  const std::string name = record->getDataString(_lang->AR_INSERT_NAME);
  const std::string type = record->getDataString(_lang->AR_INSERT_TYPE);
  arDatabaseNode* parent = _getNodeNoLock(parentID, false);
  arDatabaseNode* child = childID != -1 ? _getNodeNoLock(childID, false) : nullptr;
  if (!parent || (childID != -1 && !child)) {
    std::cout << "arDatabase error: either parent or child does not exist.\n";
    return nullptr;
  }
  // The child must sit directly under the named parent, since the new node is placed on the link
  // between those two.
  if (child && child->_parent != parent) {
    std::cout << "arDatabase error: insert database node failed. Not parent's child.\n";
    return nullptr;
  }
  // Any explicit ID already in use is refused, negative ones too: entering a
  // second node under a used ID would orphan the first.
  if (ID != -1 && _getNodeNoLock(ID, false)) return nullptr;
  if (!_checkExplicitID(ID, "insert_node")) return nullptr;
  // Without a child the new node steals all of the parent's children; with one, only that child is
  // moved below.
  arDatabaseNode* result = _createChildNode(parent, type, ID, name, !child);
  if (result && child) {
    // With A and B under P, inserting N above A leaves B and N under P, and A under N. The child
    // leaves its old parent before it joins the new one.
    if (!parent->_removeChild(child) || !result->_addChild(child)) {
      std::cout << "arDatabase internal error: insertion failed to switch child's parent.\n";
    }
  }
  if (result) {
    const int used = result->getID();
    record->dataIn(_lang->AR_INSERT_ID, &used, AR_INT, 1);
  }
  return result;
}

arDatabaseNode* arDatabase::_cutDatabaseNode(arStructuredData* record) {
  arDatabaseNode* node = _getNodeNoLock(readInt(record, _lang->AR_CUT_ID), false);
  if (!node) {
    ar_log_error() << "arDatabaseNode: no such node to cut.\n";
    return nullptr;
  }
  _cutNode(node);
  // The cut node may already be freed, so the root is returned as the sign of success. Naming the
  // root itself also ends here, with nothing changed.
  return &_rootNode;
}

void arDatabase::_cutNode(arDatabaseNode* node) {
  if (node->isroot()) return;
  arDatabaseNode* parent = node->_parent;
  if (!parent) {
    std::cout << "arDatabase internal error: failed in _cutNode.\n";
    return;
  }
  // The node is detached before its children move up: cutting N, which sits under P and holds A
  // and B, leaves A and B directly under P.
  parent->_removeChild(node);
  parent->_stealChildren(node);
  // Logged before the unref below, which may free the node.
  ar_log_debug() << "\t" << _typeString << " cutting node " << node->dumpOneline();
  _nodeIDContainer.erase(node->getID());
  node->deactivate();
  node->unref();
}

arDatabaseNode* arDatabase::_permuteDatabaseNodes(arStructuredData* record) {
  arDatabaseNode* parent = _getNodeNoLock(readInt(record, _lang->AR_PERMUTE_PARENT_ID), false);
  if (!parent) {
    ar_log_error() << "arDatabaseNode: _permuteDatabaseNodes failed: no such parent.\n";
    return nullptr;
  }
  const int n = record->getDataDimension(_lang->AR_PERMUTE_CHILD_IDS);
  // A record parsed in place may sit at any address inside its batch: read the IDs bytewise.
  const char* IDs =
      static_cast<const char*>(record->getConstDataPtr(_lang->AR_PERMUTE_CHILD_IDS, AR_INT));
  std::list<arDatabaseNode*> order;
  // A missing ID array counts as an empty order, as the loop tests the pointer before each read.
  for (int i = 0; IDs && i < n; ++i) {
    ARint id;
    std::memcpy(&id, IDs + (size_t)i * sizeof(ARint), sizeof(id));
    arDatabaseNode* c = _getNodeNoLock(id, false);
    // IDs that are unknown or belong to children of another node are skipped, so the order holds
    // only children of this parent.
    if (c && c->_parent == parent) order.push_back(c);
  }
  parent->_permuteChildren(order);
  return &_rootNode;
}

arDatabaseNode* arDatabase::_createChildNode(arDatabaseNode* parent, const std::string& type,
                                             int ID, const std::string& name, bool steal) {
  // Taking INT_MAX would overflow the counter, so the last ID handed out is INT_MAX - 1. The test
  // precedes _makeNode, so there is nothing to undo.
  if (ID == -1 && _nextAssignedID == INT_MAX) {
    std::cout << "arDatabase error: no node IDs left.\n";
    return nullptr;
  }
  arDatabaseNode* node = _makeNode(type);
  if (!node) {
    std::cout << "arDatabase error: failed to create node of type=" << type << ".\n";
    return nullptr;
  }
  node->_setName(name);
  // Must run before the new node is added to the parent; otherwise the node would be among the
  // children it steals.
  if (steal) node->_stealChildren(parent);
  parent->_addChild(node);
  if (ID == -1) {
    ID = _nextAssignedID++;
  } else if (ID >= _nextAssignedID) {
    _nextAssignedID = ID + 1;
  }
  node->_setID(ID);
  _nodeIDContainer[ID] = node;
  // Runs last, when the node already has its name, its parent, its ID and its place in the map.
  node->initialize(this);
  return node;
}

// [SECTION] packed records

arDatabaseNode* arDatabase::alterRaw(ARchar* buffer, int length) {
  // 12 bytes are the three header words: size, ID and field count.
  if (!buffer || length < 12) return nullptr;
  // The parsing record for each ID is shared, so the lock covers both filling it and applying it.
  // The aligned copy also has to outlive alter, as the fields point into it.
  arGuard g(_l, "arDatabase::alterRaw");
  const int t = ar_rawDataGetID(buffer);
  if (t < 0 || t > 255 || !_parsingData[t]) return nullptr;
  // The parsed fields point into the buffer and are read as typed arrays, so a
  // record at an odd address (a batch whose earlier record had an odd size) is
  // decoded from an aligned copy.
  std::vector<uint64_t> aligned;
  if (reinterpret_cast<uintptr_t>(buffer) % alignof(uint64_t) != 0) {
    const int size = ar_rawDataGetSize(buffer);
    // Copies just the record when its size word is plausible, and otherwise all that was given,
    // leaving the size word to parse. With a size of 40 and a length of 100, 40 bytes are copied.
    const int n = size > 0 && size < length ? size : length;
    // The extra word covers a remainder: 41 bytes need 41 / 8 + 1 = 6 words.
    aligned.resize(static_cast<size_t>(n) / 8 + 1);
    memcpy(aligned.data(), buffer, static_cast<size_t>(n));
    buffer = reinterpret_cast<ARchar*>(aligned.data());
    length = n;
  }
  if (!_parsingData[t]->parse(buffer, length)) return nullptr;
  return alter(_parsingData[t], false);
}

arDatabaseNode* arDatabase::alterRaw(ARchar* buffer) {
  if (!buffer) return nullptr;
  // Takes the record's own size word as the buffer length, so the whole record must be readable at
  // buffer.
  return alterRaw(buffer, ar_rawDataGetSize(buffer));
}

bool arDatabase::handleDataQueue(ARchar* buffer, int length) {
  if (!buffer || length < 8) {
    ar_log_error() << "arDatabase::handleDataQueue buffer overflow.\n";
    return false;
  }
  // A batch begins with two words, its total size and its record count. They lie where a record
  // keeps its size and ID, so the record helpers read them.
  const int total = ar_rawDataGetSize(buffer);
  const int count = ar_rawDataGetID(buffer);
  if (total < 8 || total > length || count < 0) {
    ar_log_error() << "arDatabase::handleDataQueue buffer overflow.\n";
    return false;
  }
  // Records follow the 8-byte batch header back to back: two records of 24 bytes in a batch of 56
  // start at 8 and 32. Bytes left over after the last counted record are ignored.
  int64_t position = 8;
  for (int i = 1; i <= count; ++i) {
    const int64_t left = total - position;
    // The size word is read only if four bytes remain; otherwise size is 0 and the test below
    // fails.
    const int size = left >= 4 ? ar_rawDataGetSize(buffer + position) : 0;
    if (left < 12 || size < 12 || size > left) {
      ar_log_error() << "arDatabase::handleDataQueue buffer overflow.\n";
      return false;
    }
    // A record that cannot be applied is logged and passed over, as its size still shows where the
    // next one starts. Only a broken size or count makes the batch return false.
    if (!alterRaw(buffer + position, size)) {
      ar_log_error() << "arDatabase::handleDataQueue failure in record " << i << " of " << count
                     << ".\n";
    }
    position += size;
  }
  return true;
}

bool arDatabase::handleDataQueue(ARchar* buffer) {
  // A null buffer goes on with length 0, so it meets the same error message and no size word is
  // read from it.
  if (!buffer) return handleDataQueue(buffer, 0);
  return handleDataQueue(buffer, ar_rawDataGetSize(buffer));
}

// [SECTION] files

FILE* arDatabase::_openFile(const std::string& fileName, const std::string& path,
                            const char* mode) {
  return ar_fileOpen(fileName, "", path, mode, "arDatabase");
}

// Records keep the IDs stored in the file, unlike attach and merge, which renumber them. The
// result tells whether the file could be opened, not whether each record was applied.
bool arDatabase::readDatabase(const std::string& fileName, const std::string& path) {
  FILE* f = _openFile(fileName, path, "rb");
  if (!f) return false;
  struct stat st;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  // A pipe or device has no usable size, so its limit is set out of reach and only a short fread
  // reveals a cut-off record.
  const int64_t fileSize = regular ? static_cast<int64_t>(st.st_size) : INT64_MAX;
  int64_t consumed = 0;
  // vector storage is suitably aligned for the fields that parse() lends out.
  std::vector<char> buffer(1000);
  for (;;) {
    char head[4];
    // Fewer than four bytes left is the normal end of the file.
    if (fread(head, 1, 4, f) < 4) break;
    consumed += 4;
    int size;
    memcpy(&size, head, 4);
    if (size < 12) break;
    const int64_t left = fileSize - consumed;
    // The size word counts itself, so a record of 100 needs 96 more bytes. Testing this before the
    // buffer grows keeps a damaged size from causing a huge allocation.
    if (static_cast<int64_t>(size) - 4 > left) {
      std::cerr << "arDatabase error: record read only " << (left + 4) << " of " << size
                << " expected bytes.\n";
      break;
    }
    if (static_cast<size_t>(size) > buffer.size()) {
      // Grows to twice the need, so that slowly rising sizes do not reallocate each time: a record
      // of 1500 bytes makes it 3000. If doubling would pass INT_MAX, the exact size is used.
      const int64_t twice = 2 * static_cast<int64_t>(size);
      buffer.resize(static_cast<size_t>(twice <= INT_MAX ? twice : size));
    }
    // The size word was read apart from the rest and is put back, because alterRaw expects the
    // complete record.
    memcpy(buffer.data(), &size, 4);
    const size_t got = fread(buffer.data() + 4, 1, static_cast<size_t>(size) - 4, f);
    consumed += static_cast<int64_t>(got);
    if (got < static_cast<size_t>(size) - 4) {
      std::cerr << "arDatabase error: record read only " << (got + 4) << " of " << size
                << " expected bytes.\n";
      break;
    }
    (void)alterRaw(buffer.data(), size);
  }
  fclose(f);
  return true;
}

bool arDatabase::readDatabaseXML(const std::string& fileName, const std::string& path) {
  FILE* f = _openFile(fileName, path, "r");
  if (!f) return false;
  if (!_lang) {
    fclose(f);
    return false;
  }
  arStructuredDataParser parser(_lang->getDictionary());
  arFileTextStream stream;
  stream.setSource(f);
  // Ends at the first null from the parser, be it the end of the text or a record it cannot read.
  // A record that alter refuses does not stop the loop.
  while (arStructuredData* r = parser.parse(&stream)) {
    (void)alter(r, false);
    parser.recycle(r);
  }
  stream.ar_close();
  return true;
}

bool arDatabase::attach(arDatabaseNode* parent, const std::string& fileName,
                        const std::string& path) {
  // The last argument makes a new node for each make node record, even where a node of the same
  // name and type exists below parent. merge passes false and reuses such nodes.
  return _load(parent, fileName, path, false, true);
}

bool arDatabase::attachXML(arDatabaseNode* parent, const std::string& fileName,
                           const std::string& path) {
  return _load(parent, fileName, path, true, true);
}

bool arDatabase::merge(arDatabaseNode* parent, const std::string& fileName,
                       const std::string& path) {
  return _load(parent, fileName, path, false, false);
}

bool arDatabase::mergeXML(arDatabaseNode* parent, const std::string& fileName,
                          const std::string& path) {
  return _load(parent, fileName, path, true, false);
}

bool arDatabase::_load(arDatabaseNode* parent, const std::string& fileName, const std::string& path,
                       bool text, bool allNew) {
  // A node of another database would have its ID reinterpreted here.
  if (!_ownedActive(parent)) {
    ar_log_error() << "arDatabase: can't attach or merge below a null, inactive or non-owned "
                      "node.\n";
    return false;
  }
  FILE* f = _openFile(fileName, path, text ? "r" : "rb");
  if (!f) return false;
  if (!_lang) {
    fclose(f);
    return false;
  }
  arStructuredDataParser parser(_lang->getDictionary());
  arFileTextStream stream;
  if (text) stream.setSource(f);
  // Maps node IDs of the file to IDs in this database. It grows as nodes are matched or created,
  // so later records can find their parents and targets.
  std::map<int, int> nodeMap;
  for (;;) {
    arStructuredData* r = text ? parser.parse(&stream) : parser.parseBinary(f);
    if (!r) break;
    const int result = filterIncoming(parent, r, nodeMap, nullptr, nullptr, AR_IGNORE_NODE, allNew);
    arDatabaseNode* node = nullptr;
    // 0 means the record needs no applying, because it was matched or dropped. A negative result
    // is applied without a new mapping, and a positive one is the file's ID of the node about to
    // be made.
    if (result != 0) {
      node = alter(r, false);
      // If the file's node 12 is created here as 40, the pair 12 to 40 is stored, and later
      // records that name 12 are sent to 40.
      if (result > 0 && node) nodeMap.insert(std::make_pair(result, node->getID()));
    }
    parser.recycle(r);
    // A record that passed the filter but could not be applied ends the load; what was applied
    // before it stays.
    if (result != 0 && !node) break;
  }
  if (text) {
    stream.ar_close();
  } else {
    fclose(f);
  }
  return true;
}

bool arDatabase::writeDatabase(const std::string& fileName, const std::string& path) {
  return _write(&_rootNode, fileName, path, false);
}

bool arDatabase::writeDatabaseXML(const std::string& fileName, const std::string& path) {
  return writeRootedXML(&_rootNode, fileName, path);
}

bool arDatabase::writeRooted(arDatabaseNode* start, const std::string& fileName,
                             const std::string& path) {
  return _write(start, fileName, path, false);
}

bool arDatabase::writeRootedXML(arDatabaseNode* start, const std::string& fileName,
                                const std::string& path) {
  return _write(start, fileName, path, true);
}

// start itself is not written, only what lies below it, so writing from the root gives no record
// for the root.
bool arDatabase::_write(arDatabaseNode* start, const std::string& fileName, const std::string& path,
                        bool text) {
  FILE* f = _openFile(fileName, path, text ? "w" : "wb");
  if (!f) return false;
  arDataTemplate* t = _lang ? _lang->find(_lang->AR_MAKE_NODE) : nullptr;
  if (t) {
    arStructuredData makeNode(t);
    // The record and the buffer are shared by the whole recursion; writeRecord enlarges the buffer
    // when a record needs more room.
    std::vector<char> buffer(1000);
    _writeChildren(start, &makeNode, buffer, f, text);
  }
  fclose(f);
  return true;
}

namespace {

void writeRecord(arStructuredData* r, std::vector<char>& buffer, FILE* f, bool text) {
  if (text) {
    r->print(f);
    return;
  }
  const int size = r->size();
  // The size is tested before it is converted to size_t, where a negative value would turn into a
  // huge one.
  if (size < 0) {
    std::cerr << "arDatabase::writeDatabase warning: record '" << r->getName()
              << "' too large to write.\n";
    return;
  }
  if (static_cast<size_t>(size) > buffer.size()) {
    const int64_t twice = 2 * static_cast<int64_t>(size);
    buffer.resize(static_cast<size_t>(twice <= INT_MAX ? twice : size));
  }
  r->pack(buffer.data());
  if (fwrite(buffer.data(), 1, static_cast<size_t>(size), f) < static_cast<size_t>(size)) {
    std::cerr << "arDatabase::writeDatabase warning: failed to write to file.\n";
  }
}

}  // namespace

void arDatabase::_writeChildren(arDatabaseNode* node, arStructuredData* makeNode,
                                std::vector<char>& buffer, FILE* file, bool text) {
  // The lock is not held during the writing, so these references keep the children from being
  // freed meanwhile.
  std::list<arDatabaseNode*> kids = getChildrenRef(node);
  for (arDatabaseNode* c : kids) {
    if (fillNodeData(makeNode, c)) {
      // The make node record goes out before the node's own data and before its descendants, so a
      // reader has each node in place when a later record names it.
      writeRecord(makeNode, buffer, file, text);
      arStructuredData* own = c->dumpData();
      if (own) {
        writeRecord(own, buffer, file, text);
        // dumpData hands over a record of its own, which is freed here; null means there is
        // nothing to write besides the make node record.
        delete own;
      }
    }
    _writeChildren(c, makeNode, buffer, file, text);
  }
  ar_unrefNodeList(kids);
}

// [SECTION] filtering foreign records

arDatabaseNode* arDatabase::_mapNodeBelow(arDatabaseNode* start, const std::string& type,
                                          const std::string& name,
                                          const std::map<int, int>& exclude) {
  if (!start) return nullptr;
  arDatabaseNode* result = nullptr;
  bool found = false;
  // A "name" node is matched by type alone, whatever it is called. Other nodes are sought by name
  // without regard to type, so both callers compare the types of the result.
  if (type == "name") {
    start->_findNodeByType(result, "name", found, &exclude, false);
  } else {
    start->_findNode(result, name, found, &exclude, false);
  }
  return result;
}

void arDatabase::_insertOutFilter(std::map<int, int>& outFilter, int ID, arNodeLevel level) {
  // Overwrites a level stored earlier for the same node.
  outFilter[ID] = level;
}

namespace {

// The local node an incoming ID maps to; NULL when unmapped or gone.
arDatabaseNode* mappedNode(arDatabase* db, const std::map<int, int>& nodeMap, int incoming) {
  // A mapping can outlive its node, so the ID is looked up afresh each time, without a warning.
  auto i = nodeMap.find(incoming);
  return i == nodeMap.end() ? nullptr : db->getNode(i->second, false);
}

}  // namespace

int arDatabase::filterIncoming(arDatabaseNode* mapRoot, arStructuredData* record,
                               std::map<int, int>& nodeMap, int* outFilter,
                               std::map<int, int>* nodeLevels, arNodeLevel level, bool allNew) {
  // The four entries are set to -1 before any early return, so the caller never reads old values.
  // A new node fills only the first, and a matched node the first two.
  if (outFilter) {
    for (int i = 0; i < 4; ++i) outFilter[i] = -1;
  }
  if (!record || !_lang) return 0;
  const int t = record->getID();
  if (t < 0 || t > 255) return 0;
  // The structural records carry several IDs and each have a filter of their own. Other records
  // have just the routing field to renumber, which is done below.
  if (_databaseReceive[t]) {
    if (t == _lang->AR_MAKE_NODE)
      return _filterIncomingMakeNode(mapRoot, record, nodeMap, outFilter, nodeLevels, level,
                                     allNew);
    if (t == _lang->AR_INSERT) return _filterIncomingInsert(mapRoot, record, nodeMap, outFilter);
    if (t == _lang->AR_ERASE) return _filterIncomingErase(mapRoot, record, nodeMap);
    if (t == _lang->AR_CUT) return _filterIncomingCut(record, nodeMap);
    if (t == _lang->AR_PERMUTE) return _filterIncomingPermute(record, nodeMap);
    ar_log_error() << "arDatabase filterIncoming ignoring illegal message ID.\n";
    return 0;
  }
  const int field = _routingField[t];
  auto i = nodeMap.find(readInt(record, field));
  // A record for a node that was never mapped is dropped, since its foreign ID could belong to an
  // unrelated node here.
  if (i == nodeMap.end()) return 0;
  const int local = i->second;
  record->dataIn(field, &local, AR_INT, 1);
  // A record whose target maps to the local root is rewritten but reported as 0, so _load does not
  // apply it.
  return local == 0 ? 0 : -1;
}

int arDatabase::_filterIncomingMakeNode(arDatabaseNode* mapRoot, arStructuredData* record,
                                        std::map<int, int>& nodeMap, int* outFilter,
                                        std::map<int, int>* nodeLevels, arNodeLevel level,
                                        bool allNew) {
  const int parentID = readInt(record, _lang->AR_MAKE_NODE_PARENT_ID);
  const std::string name = record->getDataString(_lang->AR_MAKE_NODE_NAME);
  const std::string type = record->getDataString(_lang->AR_MAKE_NODE_TYPE);
  const int incoming = readInt(record, _lang->AR_MAKE_NODE_ID);
  // An unmapped parent, such as the foreign root, is replaced by mapRoot. A mapped parent whose
  // node is gone gives null, and the record is dropped instead of landing under mapRoot.
  arDatabaseNode* parent = nodeMap.count(parentID) ? mappedNode(this, nodeMap, parentID) : mapRoot;
  if (!parent) return 0;
  const int localParent = parent->getID();
  record->dataIn(_lang->AR_MAKE_NODE_PARENT_ID, &localParent, AR_INT, 1);
  arDatabaseNode* candidate = _mapNodeBelow(parent, type, name, nodeMap);
  // A reused node must have the same type, because the name search ignores it. With allNew set, a
  // match is not used.
  if (!allNew && candidate && candidate->getTypeString() == type) {
    const int matched = candidate->getID();
    // The pair is stored here because the result 0 tells the caller to apply nothing, so it would
    // not store one.
    nodeMap.insert(std::make_pair(incoming, matched));
    if (outFilter) {
      outFilter[0] = incoming;
      outFilter[1] = matched;
    }
    if (nodeLevels) _insertOutFilter(*nodeLevels, matched, level);
    record->dataIn(_lang->AR_MAKE_NODE_ID, &matched, AR_INT, 1);
    return 0;
  }
  // The foreign number is replaced by -1 so that alter assigns a local one. With 2 mapped to 17,
  // node 5 under 2 becomes a new node under 17, and the 5 is returned so that the caller can map
  // it.
  const int fresh = -1;
  record->dataIn(_lang->AR_MAKE_NODE_ID, &fresh, AR_INT, 1);
  if (outFilter) outFilter[0] = incoming;
  return incoming;
}

int arDatabase::_filterIncomingInsert(arDatabaseNode* mapRoot, arStructuredData* record,
                                      std::map<int, int>& nodeMap, int* outFilter) {
  const int childID = readInt(record, _lang->AR_INSERT_CHILD_ID);
  const int parentID = readInt(record, _lang->AR_INSERT_PARENT_ID);
  arDatabaseNode* parent = nodeMap.count(parentID) ? mappedNode(this, nodeMap, parentID) : mapRoot;
  if (!parent) return 0;
  arDatabaseNode* child = nullptr;
  if (childID != -1) {
    // An unmapped child falls back to mapRoot as an unmapped parent does. The next test drops the
    // record unless the child really is a child of that parent here.
    child = nodeMap.count(childID) ? mappedNode(this, nodeMap, childID) : mapRoot;
    if (!child || child->getParent() != parent) return 0;
  }
  const int localChild = child ? child->getID() : -1;
  const int localParent = parent->getID();
  record->dataIn(_lang->AR_INSERT_CHILD_ID, &localChild, AR_INT, 1);
  record->dataIn(_lang->AR_INSERT_PARENT_ID, &localParent, AR_INT, 1);
  // The foreign ID is saved before the field is overwritten, as it is the result by which the
  // caller maps the new node.
  const int incoming = readInt(record, _lang->AR_INSERT_ID);
  const int fresh = -1;
  record->dataIn(_lang->AR_INSERT_ID, &fresh, AR_INT, 1);
  if (outFilter) outFilter[0] = incoming;
  return incoming;
}

int arDatabase::_filterIncomingErase(arDatabaseNode* mapRoot, arStructuredData* record,
                                     std::map<int, int>& nodeMap) {
  const int incoming = readInt(record, _lang->AR_ERASE_ID);
  // The foreign root stands for mapRoot, so erasing it takes mapRoot and all below it, or only the
  // contents if mapRoot is the local root. Other IDs must have been mapped.
  arDatabaseNode* target = incoming == 0 ? mapRoot : mappedNode(this, nodeMap, incoming);
  if (!target) return 0;
  const int local = target->getID();
  record->dataIn(_lang->AR_ERASE_ID, &local, AR_INT, 1);
  return -1;
}

int arDatabase::_filterIncomingCut(arStructuredData* record, std::map<int, int>& nodeMap) {
  // There is no fallback to mapRoot, so an unmapped target just drops the record.
  arDatabaseNode* target = mappedNode(this, nodeMap, readInt(record, _lang->AR_CUT_ID));
  if (!target) return 0;
  const int local = target->getID();
  record->dataIn(_lang->AR_CUT_ID, &local, AR_INT, 1);
  return -1;
}

int arDatabase::_filterIncomingPermute(arStructuredData* record, std::map<int, int>& nodeMap) {
  arDatabaseNode* parent = mappedNode(this, nodeMap, readInt(record, _lang->AR_PERMUTE_PARENT_ID));
  if (!parent) return 0;
  const int localParent = parent->getID();
  record->dataIn(_lang->AR_PERMUTE_PARENT_ID, &localParent, AR_INT, 1);
  const int n = record->getDataDimension(_lang->AR_PERMUTE_CHILD_IDS);
  const char* IDs =
      static_cast<const char*>(record->getConstDataPtr(_lang->AR_PERMUTE_CHILD_IDS, AR_INT));
  if (n <= 0 || !IDs) return 0;
  std::vector<int> local;
  for (int i = 0; i < n; ++i) {
    ARint id;
    std::memcpy(&id, IDs + (size_t)i * sizeof(ARint), sizeof(id));
    arDatabaseNode* c = mappedNode(this, nodeMap, id);
    // Children without a local counterpart are left out; the others keep their relative order.
    if (c) local.push_back(c->getID());
  }
  // IDs may point into a parsed buffer: done reading before the field is replaced.
  record->dataIn(_lang->AR_PERMUTE_CHILD_IDS, local.data(), AR_INT, static_cast<int>(local.size()));
  return -1;
}

bool arDatabase::filterData(arStructuredData* record, std::map<int, int>& nodeMap) {
  if (!record) return false;
  const int t = record->getID();
  // An ID outside 0 to 255 would index past the table, so it gets the field number -1 instead.
  const int field = t >= 0 && t <= 255 ? _routingField[t] : -1;
  auto i = nodeMap.find(readInt(record, field));
  // Only the routing field is renumbered, and an unmapped ID is an error here, where
  // filterIncoming drops the record quietly.
  if (i == nodeMap.end()) {
    std::cout << "arDatabase error: record filter failed.\n";
    return false;
  }
  const int local = i->second;
  return record->dataIn(field, &local, AR_INT, 1);
}

bool arDatabase::createNodeMap(int remoteTopID, arDatabase* other, std::map<int, int>& nodeMap) {
  if (!other) return false;
  bool failure = false;
  // Pairs the whole local tree with the part of other below remoteTopID. After a failure nodeMap
  // still holds the pairs found up to then.
  _createNodeMap(&_rootNode, remoteTopID, other, nodeMap, failure);
  return !failure;
}

void arDatabase::_createNodeMap(arDatabaseNode* localNode, int remoteID, arDatabase* other,
                                std::map<int, int>& nodeMap, bool& failure) {
  if (failure) return;
  int partnerID;
  // The local root is paired with remoteID itself, whatever its type. For other nodes remoteID is
  // the partner of their parent, and their own partner is sought below it.
  if (localNode->getTypeString() == "root") {
    nodeMap[0] = remoteID;
    if (!other->getNode(remoteID, true)) {
      std::cout << "arDatabase error: could not map top level node in the creation of node map.\n";
      failure = true;
      return;
    }
    partnerID = remoteID;
  } else {
    arDatabaseNode* remoteParent = other->getNode(remoteID, true);
    if (!remoteParent) {
      std::cout << "arDatabase error: could not find specified node in the creation of node map.\n";
      failure = true;
      return;
    }
    arDatabaseNode* partner =
        _mapNodeBelow(remoteParent, localNode->getTypeString(), localNode->getName(), nodeMap);
    // The types are compared because a search by name may return a node of another type.
    if (!partner || partner->getTypeString() != localNode->getTypeString()) {
      std::cout << "arDatabase error: could not find suitable match in the creation of node map.\n";
      failure = true;
      return;
    }
    nodeMap[localNode->getID()] = partner->getID();
    partnerID = partner->getID();
  }
  // Each child is sought below the partner just found, so a node is paired before its children.
  // The first failure ends the recursion at every level.
  for (arDatabaseNode* c : localNode->getChildren()) {
    _createNodeMap(c, partnerID, other, nodeMap, failure);
    if (failure) return;
  }
}
