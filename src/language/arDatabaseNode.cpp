// Database nodes: tree links with reference counts, the search, the printout,
// and the setters that reach an owned node's database as records.
#include "arDatabaseNode.h"

#include <algorithm>
#include <iostream>

#include "arDatabase.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

// The count starts at 1, which stands for the creator's own reference. With ID 0 a new node
// answers true to isroot() until _setID() gives it another ID, though active() still needs an
// owner.
arDatabaseNode::arDatabaseNode()
    : _textLock("DBASENODE_TEXT"),
      _ID(0),
      _name("root"),
      _typeCode(-1),
      _typeString("root"),
      _owner(nullptr),
      _dLang(nullptr),
      _parent(nullptr),
      _refs(1),
      _nodeLevel(AR_STRUCTURE_NODE) {}

// Linked children each hold a reference to this node, so unref() cannot bring it here while it has
// any. The child cleanup matters for a node destroyed directly, such as the root held by value in
// its database.
arDatabaseNode::~arDatabaseNode() {
  _removeParentLeavingInParentsChildren();
  _removeAllChildren();
}

// [SECTION] virtual operations

arStructuredData* arDatabaseNode::dumpData() {
  // The language comes from initialize(), so a node without an owner has no template to fill.
  if (!_dLang) return nullptr;
  arStructuredData* r = _dLang->makeDataRecord(_dLang->AR_NAME);
  if (!r) return nullptr;
  _dumpGenericNode(r, _dLang->AR_NAME_ID);
  {
    arGuard g(_textLock, "arDatabaseNode::dumpData name");
    r->dataInString(_dLang->AR_NAME_NAME, _name);
  }
  arGuard g(_textLock, "arDatabaseNode::dumpData info");
  r->dataInString(_dLang->AR_NAME_INFO, _info);
  return r;
}

namespace {

// A record's text field copied into out without a temporary string, so that a
// per-frame rename reuses the node's storage; any other field kind takes the
// record's own path and its messages.
void assignText(arStructuredData* record, int field, std::string& out) {
  // The checks come first because getConstDataPtr() is asked for characters, which suits just a
  // valid AR_CHAR field.
  if (field >= 0 && field < record->numberDataItems() && record->getDataType(field) == AR_CHAR) {
    const char* p = static_cast<const char*>(record->getConstDataPtr(field, AR_CHAR));
    const int d = record->getDataDimension(field);
    if (p && d > 0) {
      // The field's dimension sets the length, so the copy does not depend on a terminating zero.
      out.assign(p, static_cast<size_t>(d));
    } else {
      // An empty field must erase the old text, or the node would keep a value the record no
      // longer carries.
      out.clear();
    }
    return;
  }
  out = record->getDataString(field);
}

}  // namespace

// Overwrites name and info together, so a sender has to fill in both even when one changes. For
// the root the name is left alone, but the info is still stored and the result is true.
bool arDatabaseNode::receiveData(arStructuredData* record) {
  if (!record || !_dLang || record->getID() != _dLang->AR_NAME) return false;
  if (isroot()) ar_log_error() << "arDatabaseNode::receiveData cannot rename root node.\n";
  arGuard g(_textLock, "arDatabaseNode::receiveData");
  if (!isroot()) assignText(record, _dLang->AR_NAME_NAME, _name);
  assignText(record, _dLang->AR_NAME_INFO, _info);
  return true;
}

// Passing null clears the language too, after which dumpData() returns null and setName() writes
// straight to the node.
void arDatabaseNode::initialize(arDatabase* owner) {
  _owner = owner;
  _dLang = owner ? owner->getLanguage() : nullptr;
}

// [SECTION] name and info

std::string arDatabaseNode::getName() {
  arGuard g(_textLock, "arDatabaseNode::getName");
  return _name;
}

std::string arDatabaseNode::getInfo() {
  arGuard g(_textLock, "arDatabaseNode::getInfo");
  return _info;
}

bool arDatabaseNode::hasInfo() {
  arGuard g(_textLock, "arDatabaseNode::hasInfo");
  return !_info.empty();
}

// Bypasses the record path, so no mirroring database hears of this change.
void arDatabaseNode::_setName(const std::string& name) {
  arGuard g(_textLock, "arDatabaseNode::_setName");
  _name = name;
}

void arDatabaseNode::setName(const std::string& name) {
  // Without an active owner, a language and record storage there is nothing to send, and the name
  // is set locally.
  arStructuredData* r = active() && _dLang ? getStorage(_dLang->AR_NAME) : nullptr;
  if (!r) {
    _setName(name);
    return;
  }
  // The current info travels with the new name, because receiveData() would otherwise replace it
  // with whatever the record held. The guard ends with the block, before alter(), since
  // receiveData() takes _textLock itself.
  std::string info;
  {
    arGuard g(_textLock, "arDatabaseNode::setName");
    info = _info;
  }
  r->dataIn(_dLang->AR_NAME_ID, &_ID, AR_INT, 1);
  r->dataInString(_dLang->AR_NAME_NAME, name);
  r->dataInString(_dLang->AR_NAME_INFO, info);
  _owner->alter(r, false);
  getParser()->recycle(r);
}

void arDatabaseNode::setInfo(const std::string& info) {
  if (isroot()) {
    std::cout << "arDatabaseNode warning: can't set info of root.\n";
    return;
  }
  arStructuredData* r = active() && _dLang ? getStorage(_dLang->AR_NAME) : nullptr;
  if (!r) {
    arGuard g(_textLock, "arDatabaseNode::setInfo inactive");
    _info = info;
    return;
  }
  // Mirror image of setName(): the unchanged name is copied under the lock and sent along.
  std::string name;
  {
    arGuard g(_textLock, "arDatabaseNode::setInfo active");
    name = _name;
  }
  r->dataIn(_dLang->AR_NAME_ID, &_ID, AR_INT, 1);
  r->dataInString(_dLang->AR_NAME_NAME, name);
  r->dataInString(_dLang->AR_NAME_INFO, info);
  _owner->alter(r, false);
  getParser()->recycle(r);
}

// [SECTION] tree queries and reference counts

std::list<arDatabaseNode*> arDatabaseNode::getChildrenRef() {
  // Either way the caller owns one reference per returned node and must release them, as
  // _printStructureOneLine() does with ar_unrefNodeList().
  if (_owner) return _owner->getChildrenRef(this);
  ar_refNodeList(_children);
  return _children;
}

arDatabaseNode* arDatabaseNode::getParentRef() {
  if (_owner) return _owner->getParentRef(this);
  if (_parent) _parent->ref();
  return _parent;
}

void arDatabaseNode::ref() {
  ++_refs;
}

// The node may be gone when this returns, so a caller that goes on using it needs a reference of
// its own.
void arDatabaseNode::unref() {
  // Only the caller that takes the count to zero deletes.
  if (--_refs == 0) delete this;
}

int arDatabaseNode::getRef() {
  return _refs;
}

arStructuredDataParser* arDatabaseNode::getParser() {
  return _owner ? _owner->getDataParser() : nullptr;
}

// Null without an owner. A record obtained here goes back through the parser's recycle() once
// applied, as in setName().
arStructuredData* arDatabaseNode::getStorage(int templateID) {
  arStructuredDataParser* p = getParser();
  return p ? p->getStorage(templateID) : nullptr;
}

// [SECTION] changes through the owner

arDatabaseNode* arDatabaseNode::newNode(const std::string& type, const std::string& name,
                                        bool refNode) {
  // An inactive node cannot create children this way and yields null; free-standing trees grow
  // through addChild().
  return active() ? _owner->newNode(this, type, name, refNode) : nullptr;
}

arDatabaseNode* arDatabaseNode::newNodeRef(const std::string& type, const std::string& name) {
  return newNode(type, name, true);
}

void arDatabaseNode::permuteChildren(std::list<arDatabaseNode*>& order) {
  if (active()) _owner->permuteChildren(this, order);
}

void arDatabaseNode::permuteChildren(int count, int* IDs) {
  if (active()) _owner->permuteChildren(this, count, IDs);
}

// [SECTION] search

arDatabaseNode* arDatabaseNode::findNode(const std::string& name, bool refNode) {
  // The database handles the referenced search when there is one. Without refNode the result
  // carries no reference.
  if (refNode && _owner) return _owner->findNode(this, name, true);
  arDatabaseNode* result = nullptr;
  bool found = false;
  _findNode(result, name, found, nullptr, true);
  if (result && refNode) result->ref();
  return result;
}

arDatabaseNode* arDatabaseNode::findNodeRef(const std::string& name) {
  return findNode(name, true);
}

arDatabaseNode* arDatabaseNode::findNodeByType(const std::string& type, bool refNode) {
  if (refNode && _owner) return _owner->findNodeByType(this, type, true);
  arDatabaseNode* result = nullptr;
  bool found = false;
  _findNodeByType(result, type, found, nullptr, true);
  if (result && refNode) result->ref();
  return result;
}

arDatabaseNode* arDatabaseNode::findNodeByTypeRef(const std::string& type) {
  return findNodeByType(type, true);
}

// A near match beats a deep one: if B and C are children in that order, C is named "x" and B has a
// child "x", C is returned, as both children are compared before B's subtree is entered. When
// nothing matches, result is left untouched, so callers start it at null.
template <class Key>
void arDatabaseNode::_search(arDatabaseNode*& result, const std::string& wanted, bool& found,
                             const std::map<int, int>* exclude, bool checkTop, Key key) {
  if (found) return;
  if (checkTop && key(this) == wanted) {
    found = true;
    result = this;
    return;
  }
  for (arDatabaseNode* c : _children) {
    if (key(c) == wanted && (!exclude || exclude->find(c->_ID) == exclude->end())) {
      found = true;
      result = c;
      return;
    }
  }
  for (arDatabaseNode* c : _children) {
    c->_search(result, wanted, found, exclude, true, key);
    if (found) return;
  }
}

void arDatabaseNode::_findNode(arDatabaseNode*& result, const std::string& name, bool& found,
                               const std::map<int, int>* exclude, bool checkTop) {
  _search(result, name, found, exclude, checkTop, [](arDatabaseNode* n) { return n->getName(); });
}

void arDatabaseNode::_findNodeByType(arDatabaseNode*& result, const std::string& type, bool& found,
                                     const std::map<int, int>* exclude, bool checkTop) {
  _search(result, type, found, exclude, checkTop, [](arDatabaseNode* n) { return n->_typeString; });
}

// [SECTION] free-standing trees

bool arDatabaseNode::addChild(arDatabaseNode* child) {
  // Owned nodes are refused because their structure has to change through records.
  if (!child || _owner || child->_owner) return false;
  return _addChild(child);
}

bool arDatabaseNode::removeChild(arDatabaseNode* child) {
  if (!child || _owner || child->_owner) return false;
  return _removeChild(child);
}

// [SECTION] structure, for the owning database

bool arDatabaseNode::_setParentNotAddingToParentsChildren(arDatabaseNode* parent) {
  // A node has one parent at most; it must be detached before it can be linked elsewhere.
  if (_parent || !parent) return false;
  _parent = parent;
  parent->ref();
  return true;
}

// _parent is cleared before unref(), which may delete the parent. The caller has to deal with the
// parent's child list.
void arDatabaseNode::_removeParentLeavingInParentsChildren() {
  if (!_parent) return;
  arDatabaseNode* p = _parent;
  _parent = nullptr;
  p->unref();
}

// A link costs two references, one each way: a fresh parent and child both go from 1 to 2. A child
// that already has a parent is refused with nothing changed.
bool arDatabaseNode::_addChild(arDatabaseNode* child) {
  if (!child || !child->_setParentNotAddingToParentsChildren(this)) return false;
  _children.push_back(child);
  child->ref();
  return true;
}

bool arDatabaseNode::_removeChild(arDatabaseNode* child) {
  auto i = std::find(_children.begin(), _children.end(), child);
  if (i == _children.end()) return false;
  _children.erase(i);
  // The list's reference to the child is dropped last, which keeps the child alive while it lets
  // go of its parent.
  child->_removeParentLeavingInParentsChildren();
  child->unref();
  return true;
}

void arDatabaseNode::_removeAllChildren() {
  std::list<arDatabaseNode*> old;
  // Emptying the member first lets the loop run on a local list, which stays valid even if
  // releasing the last child's parent reference deletes this node.
  old.swap(_children);
  for (arDatabaseNode* c : old) {
    c->_removeParentLeavingInParentsChildren();
    c->unref();
  }
}

// Moves the children to the end of this node's list in their old order. Their own counts stay the
// same, since the list's reference moves with them; with three children, other drops by 3 and this
// node gains 3.
void arDatabaseNode::_stealChildren(arDatabaseNode* other) {
  if (!other || other == this) return;
  std::list<arDatabaseNode*> moved;
  moved.swap(other->_children);
  for (arDatabaseNode* c : moved) {
    // Take this node's reference before the old parent's goes, so neither can hit zero.
    c->_parent = this;
    ref();
    other->unref();
    _children.push_back(c);
  }
}

// Moves the listed children to the front, working backwards. With children A B C D and order C, A,
// first A and then C goes to the front, giving C A B D. Unlisted children keep their relative
// order behind, nodes that are not children are skipped, and splicing leaves reference counts
// alone.
void arDatabaseNode::_permuteChildren(std::list<arDatabaseNode*> order) {
  for (auto o = order.rbegin(); o != order.rend(); ++o) {
    auto i = std::find(_children.begin(), _children.end(), *o);
    if (i != _children.end()) _children.splice(_children.begin(), _children, i);
  }
}

void arDatabaseNode::_dumpGenericNode(arStructuredData* record, int fieldID) {
  if (record) record->dataIn(fieldID, &_ID, AR_INT, 1);
}

// [SECTION] printing

void arDatabaseNode::printStructure(int maxLevel, std::ostream& s) {
  _printStructureOneLine(0, maxLevel, s);
}

void arDatabaseNode::_printStructureOneLine(int level, int maxLevel, std::ostream& s) {
  for (int i = 0; i < level; ++i) {
    s << " ";
    // True once level exceeds maxLevel: with maxLevel 1, a node at level 2 prints two spaces and
    // the stars, and its subtree is not entered. A negative maxLevel never matches, so nothing is
    // cut.
    if (i + 1 == maxLevel + 1) {
      s << "*****\n";
      return;
    }
  }
  s << "(" << _ID << ", \"" << getName() << "\", \"" << _typeString << "\")\n";
  // The references keep the children from being freed while their subtrees print.
  std::list<arDatabaseNode*> kids = getChildrenRef();
  for (arDatabaseNode* c : kids) c->_printStructureOneLine(level + 1, maxLevel, s);
  ar_unrefNodeList(kids);
}

// Gives, for example, "7, name hand, info left." and a newline; the info part is left out when
// empty.
std::string arDatabaseNode::dumpOneline() {
  std::string s = std::to_string(_ID) + ", name " + getName();
  const std::string info = getInfo();
  if (!info.empty()) s += ", info " + info;
  return s + ".\n";
}
