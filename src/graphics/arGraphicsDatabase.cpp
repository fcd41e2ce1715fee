// The graphics database: construction with its prebuilt records, the node
// factory, the "graphics admin" handler, accumulated transforms, the light
// slots, the texture and font directories.
// [SECTION] construction
// [SECTION] records
// [SECTION] node factory
// [SECTION] transforms
// [SECTION] light slots
// [SECTION] camera slots and the head
// [SECTION] directories
// [SECTION] drawing
#include "arGraphicsDatabase.h"

#include <GL/gl.h>

#include <cassert>

#include "arBlendNode.h"
#include "arBoundingSphereNode.h"
#include "arColor4Node.h"
#include "arFileUtilities.h"
#include "arGraphicsNode.h"
#include "arGraphicsStateNode.h"
#include "arIndexNode.h"
#include "arLightNode.h"
#include "arLogStream.h"
#include "arMaterialNode.h"
#include "arNormal3Node.h"
#include "arPerspectiveCameraNode.h"
#include "arPointsNode.h"
#include "arStringUtilities.h"
#include "arTex2Node.h"
#include "arTransformNode.h"
#include "arViewerNode.h"
#include "arVisibilityNode.h"

namespace {

// The prebuilt records in member order, with their template names.
struct PrebuiltRecord {
  arStructuredData* arGraphicsDatabase::*record;
  const char* templateName;
};

const PrebuiltRecord prebuiltRecords[] = {
    {&arGraphicsDatabase::transformRecord, "transform"},
    {&arGraphicsDatabase::pointsRecord, "points"},
    {&arGraphicsDatabase::textureRecord, "texture"},
    {&arGraphicsDatabase::boundingSphereRecord, "bounding sphere"},
    {&arGraphicsDatabase::billboardRecord, "billboard"},
    {&arGraphicsDatabase::visibilityRecord, "visibility"},
    {&arGraphicsDatabase::viewerRecord, "viewer"},
    {&arGraphicsDatabase::blendRecord, "blend"},
    {&arGraphicsDatabase::normal3Record, "normal3"},
    {&arGraphicsDatabase::color4Record, "color4"},
    {&arGraphicsDatabase::tex2Record, "tex2"},
    {&arGraphicsDatabase::indexRecord, "index"},
    {&arGraphicsDatabase::drawableRecord, "drawable"},
    {&arGraphicsDatabase::lightRecord, "light"},
    {&arGraphicsDatabase::materialRecord, "material"},
    {&arGraphicsDatabase::perspCameraRecord, "persp camera"},
    {&arGraphicsDatabase::bumpMapRecord, "bump map"},
    {&arGraphicsDatabase::graphicsStateRecord, "graphics state"},
    {&arGraphicsDatabase::graphicsPluginRecord, "graphics plugin"},
};

// The graphics node types by type string. A row without a maker names a type
// whose node class this library does not hold yet: its records are refused
// like those of an unknown type.
struct NodeType {
  const char* type;
  arGraphicsNode* (*make)();
};

template <class T>
arGraphicsNode* make() {
  return new T();
}

const NodeType nodeTypes[] = {
    {"transform", make<arTransformNode>},
    {"texture", nullptr},
    {"bounding sphere", make<arBoundingSphereNode>},
    {"billboard", nullptr},
    {"visibility", make<arVisibilityNode>},
    {"viewer", make<arViewerNode>},
    {"blend", make<arBlendNode>},
    {"light", make<arLightNode>},
    {"material", make<arMaterialNode>},
    {"persp camera", make<arPerspectiveCameraNode>},
    {"points", make<arPointsNode>},
    {"normal3", make<arNormal3Node>},
    {"color4", make<arColor4Node>},
    {"tex2", make<arTex2Node>},
    {"index", make<arIndexNode>},
    {"drawable", nullptr},
    {"bump map", nullptr},
    {"graphics state", make<arGraphicsStateNode>},
    {"state", make<arGraphicsStateNode>},
    {"graphics plugin", nullptr},
};

}  // namespace

// [SECTION] construction

arGraphicsDatabase::arGraphicsDatabase()
    : transformRecord(nullptr),
      pointsRecord(nullptr),
      textureRecord(nullptr),
      boundingSphereRecord(nullptr),
      billboardRecord(nullptr),
      visibilityRecord(nullptr),
      viewerRecord(nullptr),
      blendRecord(nullptr),
      normal3Record(nullptr),
      color4Record(nullptr),
      tex2Record(nullptr),
      indexRecord(nullptr),
      drawableRecord(nullptr),
      lightRecord(nullptr),
      materialRecord(nullptr),
      perspCameraRecord(nullptr),
      bumpMapRecord(nullptr),
      graphicsStateRecord(nullptr),
      graphicsPluginRecord(nullptr),
      _textureDirectoriesLock("TEXTURE_PATH"),
      _textureDirectories(1, std::string()),
      _viewerNodeID(-1),
      _applyThread(std::this_thread::get_id()) {
  _typeCode = 1;
  _typeString = "graphics";
  _lang = &_graphicsLanguage;
  if (!_initDatabaseLanguage()) return;
  _databaseReceive[_graphicsLanguage.AR_GRAPHICS_ADMIN] =
      static_cast<arDatabaseProcessingCallback>(&arGraphicsDatabase::_processAdmin);
  bool complete = true;
  for (const PrebuiltRecord& p : prebuiltRecords) {
    arStructuredData* r = new arStructuredData(_graphicsLanguage.getDictionary(), p.templateName);
    if (!*r) {
      delete r;
      r = nullptr;
      complete = false;
    }
    this->*p.record = r;
  }
  if (!complete) ar_log_error() << "arGraphicsDatabase: incomplete dictionary.\n";
}

arGraphicsDatabase::~arGraphicsDatabase() {
  // The nodes point at this class's language: they go before it does, not in
  // the base destructor (and not through alter(), which may be on another thread now).
  {
    arGuard g(_l, "arGraphicsDatabase::~arGraphicsDatabase");
    _eraseNodeRecursive(&_rootNode);
  }
  for (const PrebuiltRecord& p : prebuiltRecords) {
    delete (this->*p.record);
    this->*p.record = nullptr;
  }
}

bool arGraphicsDatabase::reset() {
  return arDatabase::reset();
}

// [SECTION] records

arDatabaseNode* arGraphicsDatabase::alter(arStructuredData* record, bool refNode) {
  assert(std::this_thread::get_id() == _applyThread &&
         "graphics records are applied on the thread that made the database");
  return arDatabase::alter(record, refNode);
}

arDatabaseNode* arGraphicsDatabase::_processAdmin(arStructuredData* record) {
  const arGraphicsLanguage& l = _graphicsLanguage;
  const std::string name = record->getDataString(l.AR_GRAPHICS_ADMIN_NAME);
  const std::string action = record->getDataString(l.AR_GRAPHICS_ADMIN_ACTION);
  if (action == "remote_path") {
    ar_log_remark() << "arGraphicsDatabase using texture bundle " << name << "\n";
    const arSlashString bundle(name);
    if (bundle.size() != 2) {
      ar_log_error() << "arGraphicsDatabase ignoring garbled texture bundle ID.\n";
    } else {
      setDataBundlePath(bundle[0], bundle[1]);
    }
  } else if (action == "camera_node") {
    int ID = -1;
    if (record->getDataType(l.AR_GRAPHICS_ADMIN_NODE_ID) != AR_INT ||
        record->getDataDimension(l.AR_GRAPHICS_ADMIN_NODE_ID) < 1 ||
        !record->dataOut(l.AR_GRAPHICS_ADMIN_NODE_ID, &ID, AR_INT, 1)) {
      ID = -1;
    }
    arDatabaseNode* node = _getNodeNoLock(ID, false);
    if (node && node->getTypeString() == "viewer") {
      _viewerNodeID = ID;
    } else {
      ar_log_remark() << "arGraphicsDatabase: no viewer node with "
                      << "ID=" << ID << ".\n";
    }
  }
  return &_rootNode;
}

void arGraphicsDatabase::setVRCameraID(int nodeID) {
  arStructuredData record(_graphicsLanguage.getDictionary(), "graphics admin");
  if (!record) return;
  record.dataInString(_graphicsLanguage.AR_GRAPHICS_ADMIN_ACTION, "camera_node");
  record.dataIn(_graphicsLanguage.AR_GRAPHICS_ADMIN_NODE_ID, &nodeID, AR_INT, 1);
  (void)alter(&record, false);
}

// [SECTION] node factory

arDatabaseNode* arGraphicsDatabase::_makeNode(const std::string& type) {
  arDatabaseNode* node = arDatabase::_makeNode(type);
  if (node) return node;
  for (const NodeType& t : nodeTypes) {
    if (type == t.type && t.make) return t.make();
  }
  ar_log_error() << "arGraphicsDatabase: makeNode factory got unknown type '" << type << "'.\n";
  return nullptr;
}

// [SECTION] transforms

arMatrix4 arGraphicsDatabase::accumulateTransform(int nodeID) {
  arDatabaseNode* node = getNodeRef(nodeID, true);
  if (!node) {
    ar_log_error() << "arGraphicsDatabase: invalid node ID for accumulateTransform.\n";
    return arMatrix4();
  }
  arMatrix4 m;
  for (;;) {
    arDatabaseNode* parent = getParentRef(node);
    node->unref();
    node = parent;
    if (!node) break;
    if (node->getID() == 0) {
      node->unref();
      break;
    }
    if (node->getTypeCode() == 0) {
      if (arTransformNode* t = dynamic_cast<arTransformNode*>(node)) m = t->getTransform() * m;
    }
  }
  return m;
}

arMatrix4 arGraphicsDatabase::accumulateTransform(int nodeA, int nodeB) {
  return accumulateTransform(nodeA).inverse() * accumulateTransform(nodeB);
}

// [SECTION] light slots

bool arGraphicsDatabase::registerLight(arGraphicsNode* node, arLight* light) {
  if (!light) {
    ar_log_error() << "arGraphicsDatabase: no light pointer.\n";
    return false;
  }
  if (!_ownedActive(node)) {
    ar_log_error() << "arGraphicsDatabase: unowned node.\n";
    return false;
  }
  const unsigned int ID = unsigned(light->lightID);
  if (ID > 7) {
    ar_log_error() << "arGraphicsDatabase: light has invalid ID.\n";
    return false;
  }
  (void)removeLight(node);
  _lightSlots[ID].node = node;
  _lightSlots[ID].light = light;
  return true;
}

bool arGraphicsDatabase::removeLight(arGraphicsNode* node) {
  if (!node || node->getOwner() != this) {
    ar_log_error() << "arGraphicsDatabase: unowned node.\n";
    return false;
  }
  for (LightSlot& s : _lightSlots) {
    if (s.node == node) s = LightSlot();
  }
  return true;
}

void arGraphicsDatabase::activateLights() {
  arGuard g(_l, "arGraphicsDatabase::activateLights");
  for (int i = 0; i < 8; ++i) {
    const LightSlot& s = _lightSlots[i];
    if (s.node) {
      s.light->activateLight(s.node->accumulateTransform());
    } else {
      glDisable(GLenum(GL_LIGHT0 + i));
    }
  }
}

// [SECTION] camera slots and the head

bool arGraphicsDatabase::registerCamera(arGraphicsNode* node, arPerspectiveCamera* camera) {
  if (!camera) {
    ar_log_error() << "arGraphicsDatabase: no camera pointer.\n";
    return false;
  }
  const unsigned int ID = unsigned(camera->getID());
  if (ID > 7) {
    ar_log_error() << "arGraphicsDatabase: camera has invalid ID.\n";
    return false;
  }
  if (!_ownedActive(node)) {
    ar_log_error() << "arGraphicsDatabase: unowned node.\n";
    return false;
  }
  (void)removeCamera(node);
  _cameraSlots[ID].node = node;
  _cameraSlots[ID].camera = camera;
  return true;
}

bool arGraphicsDatabase::removeCamera(arGraphicsNode* node) {
  if (!node || node->getOwner() != this) {
    ar_log_error() << "arGraphicsDatabase: unowned node.\n";
    return false;
  }
  for (CameraSlot& s : _cameraSlots) {
    if (s.node == node) s = CameraSlot();
  }
  return true;
}

arPerspectiveCamera* arGraphicsDatabase::getCamera(unsigned int cameraID) {
  if (cameraID > 7) {
    ar_log_error() << "arGraphicsDatabase: invalid camera ID.\n";
    return nullptr;
  }
  return _cameraSlots[cameraID].camera;
}

arHead* arGraphicsDatabase::getHead() {
  arDatabaseNode* node = _viewerNodeID != -1 ? getNodeRef(_viewerNodeID, true) : nullptr;
  if (!node) node = getNodeRef("kvh_viewer", true);
  arViewerNode* viewer =
      node && node->getTypeString() == "viewer" ? dynamic_cast<arViewerNode*>(node) : nullptr;
  if (node) node->unref();
  if (!viewer) {
    ar_log_error() << "arGraphicsDatabase: getHead() failed.\n";
    return nullptr;
  }
  return viewer->getHead();
}

// [SECTION] directories

void arGraphicsDatabase::setTexturePath(const std::string& path) {
  arGuard g(_textureDirectoriesLock, "arGraphicsDatabase::setTexturePath");
  _textureDirectories.assign(1, std::string());
  int position = 0;
  while (position < static_cast<int>(path.length())) {
    std::string entry = ar_pathToken(path, position);
    if (entry == "NULL") continue;
    _textureDirectories.push_back(ar_pathAddSlash(entry));
  }
}

void arGraphicsDatabase::loadAlphabet(const std::string& directory) {
  _fontDirectory = directory;
}

// [SECTION] drawing

void arGraphicsDatabase::draw(const arMatrix4*) {
  // The factory makes structure nodes only (the root, name nodes), and those
  // are never drawn.
}
