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

#include "arBillboardNode.h"
#include "arBlendNode.h"
#include "arBoundingSphereNode.h"
#include "arBumpMap.h"
#include "arBumpMapNode.h"
#include "arColor4Node.h"
#include "arDrawableNode.h"
#include "arFileUtilities.h"
#include "arGraphicsContext.h"
#include "arGraphicsNode.h"
#include "arGraphicsPluginNode.h"
#include "arGraphicsStateNode.h"
#include "arGraphicsWindow.h"
#include "arIndexNode.h"
#include "arLightNode.h"
#include "arLogStream.h"
#include "arMaterialNode.h"
#include "arMathUtilities.h"
#include "arNormal3Node.h"
#include "arPerspectiveCameraNode.h"
#include "arPointsNode.h"
#include "arStringUtilities.h"
#include "arTex2Node.h"
#include "arTexture.h"
#include "arTextureNode.h"
#include "arTransformNode.h"
#include "arViewerNode.h"
#include "arViewport.h"
#include "arVisibilityNode.h"

namespace {

// The prebuilt records in member order, with their template names.
struct PrebuiltRecord {
  // Applies graphics records to a node tree and serves what the nodes share: textures, bump maps,
  // the font, and eight light and eight camera slots. Records enter through alter() on the thread
  // that built the database; the base class applies them, using the node factory and the admin
  // handler supplied here. Drawing and picking walk the tree depth first from the root, each with
  // a stack of matrices or rays for the transforms passed, plus a context holding the current
  // state nodes where geometry is involved. What a walk pushes on entering a node it pops on
  // leaving.
  arStructuredData* arGraphicsDatabase::*record;
  const char* templateName;
};

// The constructor and destructor both loop over this table, so a record member needs an entry here
// to be built and deleted. Each name must match a template in the dictionary.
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

// The graphics node types by type string.
struct NodeType {
  // Compared with the requested type by exact string equality; the first match in the table wins.
  const char* type;
  arGraphicsNode* (*make)();
};

template <class T>
arGraphicsNode* make() {
  return new T();
}

// Plug-in nodes made from records draw: they are not state-only.
arGraphicsNode* makePlugin() {
  return new arGraphicsPluginNode(false);
}

// Both "graphics state" and "state" make the same class, so either spelling in a record yields a
// working node.
const NodeType nodeTypes[] = {
    {"transform", make<arTransformNode>},
    {"texture", make<arTextureNode>},
    {"bounding sphere", make<arBoundingSphereNode>},
    {"billboard", make<arBillboardNode>},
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
    {"drawable", make<arDrawableNode>},
    {"bump map", make<arBumpMapNode>},
    {"graphics state", make<arGraphicsStateNode>},
    {"state", make<arGraphicsStateNode>},
    {"graphics plugin", makePlugin},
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
      _fontPending(true),
      _textureMissingReported(false),
      _bumpMissingReported(false),
      _viewerNodeID(-1),
      _applyThread(std::this_thread::get_id()) {
  _typeCode = 1;
  _typeString = "graphics";
  _lang = &_graphicsLanguage;
  // On failure the record pointers are still null from the initializer list, so the destructor can
  // delete them without harm.
  if (!_initDatabaseLanguage()) return;
  _databaseReceive[_graphicsLanguage.AR_GRAPHICS_ADMIN] =
      static_cast<arDatabaseProcessingCallback>(&arGraphicsDatabase::_processAdmin);
  bool complete = true;
  for (const PrebuiltRecord& p : prebuiltRecords) {
    arStructuredData* r = new arStructuredData(_graphicsLanguage.getDictionary(), p.templateName);
    // A template missing from the dictionary leaves its member null instead of pointing at an
    // unusable record. The loop goes on, so the other records are still built.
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
    // The lock covers only the erasing of the tree and is released before textures and records go.
    arGuard g(_l, "arGraphicsDatabase::~arGraphicsDatabase");
    _eraseNodeRecursive(&_rootNode);
  }
  _releaseTextures();
  for (const PrebuiltRecord& p : prebuiltRecords) {
    delete (this->*p.record);
    this->*p.record = nullptr;
  }
}

bool arGraphicsDatabase::reset() {
  const bool ok = arDatabase::reset();
  _releaseTextures();
  return ok;
}

// The cache owns one reference per entry, given up here. Textures that callers obtained from
// addTexture stay alive through the reference they hold themselves.
void arGraphicsDatabase::_releaseTextures() {
  for (auto& entry : _textureCache) entry.second->unref();
  _textureCache.clear();
}

// [SECTION] records

arDatabaseNode* arGraphicsDatabase::alter(arStructuredData* record, bool refNode) {
  // The check exists only in builds with assertions; with NDEBUG defined nothing enforces the
  // thread.
  assert(std::this_thread::get_id() == _applyThread &&
         "graphics records are applied on the thread that made the database");
  return arDatabase::alter(record, refNode);
}

// Handles "graphics admin" records, registered for them in the constructor. It returns the root
// node in all cases, including for unknown actions and for names or IDs it ignores.
arDatabaseNode* arGraphicsDatabase::_processAdmin(arStructuredData* record) {
  const arGraphicsLanguage& l = _graphicsLanguage;
  const std::string name = record->getDataString(l.AR_GRAPHICS_ADMIN_NAME);
  const std::string action = record->getDataString(l.AR_GRAPHICS_ADMIN_ACTION);
  if (action == "remote_path") {
    ar_log_remark() << "arGraphicsDatabase using texture bundle " << name << "\n";
    const arSlashString bundle(name);
    // The name must split into exactly two parts at the slash: "path/app" is accepted, while
    // "path" or "a/b/c" is logged and ignored.
    if (bundle.size() != 2) {
      ar_log_error() << "arGraphicsDatabase ignoring garbled texture bundle ID.\n";
    } else {
      setDataBundlePath(bundle[0], bundle[1]);
    }
  } else if (action == "camera_node") {
    int ID = -1;
    // The type and dimension are checked before reading, and any failure puts ID back to -1, so a
    // malformed record ends in the "no viewer node" remark below.
    if (record->getDataType(l.AR_GRAPHICS_ADMIN_NODE_ID) != AR_INT ||
        record->getDataDimension(l.AR_GRAPHICS_ADMIN_NODE_ID) < 1 ||
        !record->dataOut(l.AR_GRAPHICS_ADMIN_NODE_ID, &ID, AR_INT, 1)) {
      ID = -1;
    }
    arDatabaseNode* node = _getNodeNoLock(ID, false);
    // The viewer ID changes only once the node is known to exist and to be a viewer. A bad ID
    // leaves the earlier choice in force.
    if (node && node->getTypeString() == "viewer") {
      _viewerNodeID = ID;
    } else {
      ar_log_remark() << "arGraphicsDatabase: no viewer node with "
                      << "ID=" << ID << ".\n";
    }
  }
  return &_rootNode;
}

// Sends the choice through alter() as an admin record instead of setting the field, so it gets the
// same checks in _processAdmin and falls under the same thread rule. A rejected ID is only logged.
void arGraphicsDatabase::setVRCameraID(int nodeID) {
  arStructuredData record(_graphicsLanguage.getDictionary(), "graphics admin");
  if (!record) return;
  record.dataInString(_graphicsLanguage.AR_GRAPHICS_ADMIN_ACTION, "camera_node");
  record.dataIn(_graphicsLanguage.AR_GRAPHICS_ADMIN_NODE_ID, &nodeID, AR_INT, 1);
  (void)alter(&record, false);
}

// [SECTION] node factory

arDatabaseNode* arGraphicsDatabase::_makeNode(const std::string& type) {
  // The base factory goes first, so a type it knows takes precedence over the table.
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
    // The parent is referenced before the child is released, so the climb always holds a reference
    // to the node it stands on.
    arDatabaseNode* parent = getParentRef(node);
    node->unref();
    node = parent;
    if (!node) break;
    // ID 0 is the root, which contributes no transform and ends the climb.
    if (node->getID() == 0) {
      node->unref();
      break;
    }
    if (node->getTypeCode() == 0) {
      // Outer transforms go on the left, as the climb runs from the inside out.
      if (arTransformNode* t = dynamic_cast<arTransformNode*>(node)) m = t->getTransform() * m;
    }
  }
  return m;
}

// Maps coordinates at nodeB into those at nodeA. The own transforms of both nodes are left out, as
// in the single-node form.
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
  // The unsigned conversion turns a negative ID into a very large number, so one comparison
  // rejects both ends of the range: -1 becomes 4294967295 with 32-bit integers.
  const unsigned int ID = unsigned(light->lightID);
  if (ID > 7) {
    ar_log_error() << "arGraphicsDatabase: light has invalid ID.\n";
    return false;
  }
  (void)removeLight(node);
  // The node has just been taken out of any slot it held, so a light whose ID changed from 2 to 5
  // does not stay active in slot 2 as well.
  _lightSlots[ID].node = node;
  _lightSlots[ID].light = light;
  return true;
}

bool arGraphicsDatabase::removeLight(arGraphicsNode* node) {
  if (!node || node->getOwner() != this) {
    ar_log_error() << "arGraphicsDatabase: unowned node.\n";
    return false;
  }
  // Slots are matched by node, not by light ID. A light that lost its slot to another node
  // therefore cannot clear the new holder's entry.
  for (LightSlot& s : _lightSlots) {
    if (s.node == node) s = LightSlot();
  }
  return true;
}

void arGraphicsDatabase::activateLights() {
  arGuard g(_l, "arGraphicsDatabase::activateLights");
  for (int i = 0; i < 8; ++i) {
    const LightSlot& s = _lightSlots[i];
    // Node and light are set and cleared together, so a slot with a node also has a light to use.
    if (s.node) {
      s.light->activateLight(s.node->accumulateTransform());
    } else {
      // Switches off the unused lights, or one removed since the last call would keep shining. The
      // OpenGL light constants are consecutive, so i selects the light directly.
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

// An empty slot gives null without a log line; only an ID above 7 is reported.
arPerspectiveCamera* arGraphicsDatabase::getCamera(unsigned int cameraID) {
  if (cameraID > 7) {
    ar_log_error() << "arGraphicsDatabase: invalid camera ID.\n";
    return nullptr;
  }
  return _cameraSlots[cameraID].camera;
}

arHead* arGraphicsDatabase::getHead() {
  // The node chosen by a camera_node record comes first. The name "kvh_viewer" is tried when none
  // was chosen or the chosen node no longer exists.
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
  // The first entry is always the empty string, so lookups try the file name as given before any
  // directory.
  _textureDirectories.assign(1, std::string());
  int position = 0;
  while (position < static_cast<int>(path.length())) {
    std::string entry = ar_pathToken(path, position);
    // A "NULL" token stands for no directory and is skipped; ar_pathToken has already moved
    // position on, so the loop still advances.
    if (entry == "NULL") continue;
    // Lookups simply append the file name to the entry, so each one must end in a slash.
    _textureDirectories.push_back(ar_pathAddSlash(entry));
  }
}

// Only remembers the directory. The font is read by the first getTexFont call, so the directory
// has to be set before then to take effect.
void arGraphicsDatabase::loadAlphabet(const std::string& directory) {
  std::lock_guard<std::mutex> g(_fontLock);
  _fontDirectory = directory;
}

arTexFont* arGraphicsDatabase::getTexFont() {
  std::lock_guard<std::mutex> g(_fontLock);
  if (_fontPending) {
    // Cleared before loading, so a failed load is not repeated on later calls. The caller gets the
    // font object either way.
    _fontPending = false;
    _loadAlphabet(_fontDirectory);
  }
  return &_texFont;
}

void arGraphicsDatabase::_loadAlphabet(const std::string& directory) {
  // A server does not read the font file.
  if (_server) return;
  if (directory == "NULL") {
    ar_log_error() << "arGraphicsDatabase: no path for texture font.\n";
    return;
  }
  std::string file = directory;
  ar_pathAddSlash(file);
  file += "courier-bold.ppm";
  if (!_texFont.load(file, 0))
    ar_log_error() << "arGraphicsDatabase failed to load texture font.\n";
}

// [SECTION] textures and bump maps

arTexture* arGraphicsDatabase::addTexture(const std::string& name, int* alphaColour) {
  auto cached = _textureCache.find(name);
  if (cached != _textureCache.end()) return cached->second->ref();
  arTexture* texture = new arTexture();
  texture->setTextureFunc(GL_MODULATE);
  const int key = alphaColour ? *alphaColour : -1;
  if (name.empty()) {
    ar_log_error() << "arGraphicsDatabase ignoring empty filename for texture.\n";
  } else if (!_server) {
    std::vector<std::string> tried;
    bool loaded = false;
    // The bundle path name keys the map of bundle directories; the bundle name is the
    // subdirectory in each.
    auto bundle = _bundlePathMap.find(_bundlePathName);
    // The bundle directories are searched before the texture path. With directories "/a;/b",
    // bundle name "app" and file "wood.ppm", the order is /a/app/wood.ppm, then /b/app/wood.ppm.
    if (_bundleName != "NULL" && _bundlePathName != "NULL" && bundle != _bundlePathMap.end()) {
      const arSemicolonString directories(bundle->second);
      for (int i = 0; i < directories.size() && !loaded; ++i) {
        // A copy is needed because the path helpers change the string they are given.
        std::string candidate = directories[i];
        ar_pathAddSlash(candidate);
        candidate += _bundleName;
        ar_pathAddSlash(candidate);
        candidate += name;
        ar_fixPathDelimiter(candidate);
        tried.push_back(candidate);
        loaded = texture->readImage(candidate, key, false);
        texture->mipmap(true);
      }
    }
    // Held while the list is walked, since setTexturePath may replace its entries from another
    // thread.
    arGuard g(_textureDirectoriesLock, "arGraphicsDatabase::addTexture");
    for (auto it = _textureDirectories.begin(); it != _textureDirectories.end() && !loaded; ++it) {
      std::string candidate = *it + name;
      ar_fixPathDelimiter(candidate);
      tried.push_back(candidate);
      loaded = texture->readImage(candidate, key, false);
      texture->mipmap(true);
    }
    if (!loaded) {
      // A missing image gets a placeholder. Only the first miss is logged, with every path tried,
      // so a scene full of missing files does not flood the log.
      texture->dummy();
      if (!_textureMissingReported) {
        _textureMissingReported = true;
        std::string line = "arGraphicsDatabase: no image file '" + name + "'. Tried ";
        for (const std::string& t : tried) line += t + " ";
        ar_log_error() << line << ".\n";
      }
    }
  }
  // Failed loads and empty names are cached too, so asking again does not search the disk again.
  _textureCache[name] = texture;
  return texture->ref();
}

// The geometry is set up before the file is looked for, so the result is never null: a missing
// name, a server or a missing file still returns a bump map. The vector form relies on this.
arBumpMap* arGraphicsDatabase::addBumpMap(const std::string& name, int numberPoints,
                                          int numberIndices, float* points, int* indices,
                                          float* texCoords, float height, arTexture* texture) {
  arBumpMap* bumpMap = new arBumpMap();
  bumpMap->setDecalTexture(texture);
  bumpMap->setHeight(height);
  bumpMap->setPIT(numberPoints, numberIndices, points, indices, texCoords);
  // Without indices each point counts as one vertex; with them, each index does.
  bumpMap->generateFrames(indices ? numberIndices : numberPoints);
  char buffer[512];
  // Passing through the 512-byte buffer bounds the name length; the candidate paths below are
  // likewise cut to 511 characters.
  ar_stringToBuffer(name, buffer, sizeof(buffer));
  const std::string fileName(buffer);
  if (fileName.empty()) {
    ar_log_error() << "arGraphicsDatabase ignoring empty filename for PPM bump texture.\n";
    return bumpMap;
  }
  if (_server) return bumpMap;
  arGuard g(_textureDirectoriesLock, "arGraphicsDatabase::addBumpMap");
  for (const std::string& entry : _textureDirectories) {
    std::string candidate = entry + fileName;
    if (candidate.size() > 511) candidate.resize(511);
    if (bumpMap->readPPM(candidate, 1, true)) return bumpMap;
  }
  bumpMap->dummy();
  if (!_bumpMissingReported) {
    _bumpMissingReported = true;
    // Fewer than two entries means only the built-in empty one is present, so the message calls
    // the path empty.
    ar_log_error() << "arGraphicsDatabase: no PPM file '" << fileName << "' in "
                   << (_textureDirectories.size() < 2 ? "empty " : "") << "bump path.\n";
  }
  return bumpMap;
}

arBumpMap* arGraphicsDatabase::addBumpMap(const std::string& name, std::vector<arVector3>& points,
                                          std::vector<int>& indices,
                                          std::vector<arVector2>& texCoords, float height,
                                          arTexture* texture) {
  // Texture coordinates go with indices, not points: a vertex used by two triangles has two
  // coordinate entries.
  if (indices.size() != texCoords.size()) {
    ar_log_error() << "addBumpMap() indices and texCoords must contain same number of entries.\n";
    return nullptr;
  }
  int* indexArray = nullptr;
  float* pointArray = nullptr;
  float* texArray = nullptr;
  // The chain stops at the first failure, leaving the later pointers null. Deleting a null array
  // does nothing, so one cleanup serves all three cases.
  if (!ar_unpackIntVector(indices, &indexArray) || !ar_unpackVector3Vector(points, &pointArray) ||
      !ar_unpackVector2Vector(texCoords, &texArray)) {
    delete[] indexArray;
    delete[] pointArray;
    delete[] texArray;
    ar_log_error() << "addBumpMap() failed to allocate buffer.\n";
    return nullptr;
  }
  arBumpMap* bumpMap = addBumpMap(name, int(points.size()), int(indices.size()), pointArray,
                                  indexArray, texArray, height, texture);
  // Hands the unpacked arrays to the bump map, which is why they are not deleted here.
  bumpMap->ownArrays(pointArray, indexArray, texArray);
  return bumpMap;
}

// [SECTION] drawing

void arGraphicsDatabase::_draw(arDatabaseNode* node, std::stack<arMatrix4>& matrices,
                               arGraphicsContext* context, const arMatrix4* cullMatrix) {
  // The node enters the context before it draws, so a drawable or state node sees the state of its
  // ancestors and itself. The matching pop comes after its children.
  context->pushNode(node);
  const int code = node->getTypeCode();
  if (code == 0) {
    // Saves the modelview matrix before a transform node's draw changes it. Keeping the copies in
    // a std::stack avoids the limited depth of OpenGL's own matrix stack.
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    matrices.push(arMatrix4(m));
  }
  if (code != -1 && code != 100) {
    if (arGraphicsNode* g = dynamic_cast<arGraphicsNode*>(node)) g->draw(context);
  }
  bool children = true;
  // Culling works on whole subtrees: when the sphere lies outside the view frustum, none of its
  // children are visited. The cull matrix times the current modelview takes the sphere from local
  // to clip coordinates.
  if (code == 2 && cullMatrix) {
    if (arBoundingSphereNode* b = dynamic_cast<arBoundingSphereNode*>(node)) {
      float m[16];
      glGetFloatv(GL_MODELVIEW_MATRIX, m);
      children = b->getBoundingSphere().intersectViewFrustum(*cullMatrix * arMatrix4(m));
    }
  }
  // An invisible node hides its subtree. Its matrix and context entries are still undone below, as
  // for any other node.
  if (children && code == 4) {
    if (arVisibilityNode* v = dynamic_cast<arVisibilityNode*>(node)) children = v->getVisibility();
  }
  if (children) {
    for (arDatabaseNode* child : node->getChildren()) _draw(child, matrices, context, cullMatrix);
  }
  if (code == 0) {
    glLoadMatrixf(matrices.top().v);
    matrices.pop();
  }
  context->popNode(node);
}

// A null cullMatrix turns culling off. No view matrix is loaded, so the modelview current at the
// call is the base for the whole tree.
void arGraphicsDatabase::draw(const arMatrix4* cullMatrix) {
  std::stack<arMatrix4> matrices;
  arGraphicsContext context(nullptr, nullptr);
  _draw(&_rootNode, matrices, &context, cullMatrix);
}

void arGraphicsDatabase::draw(arGraphicsWindow& window, arViewport& viewport) {
  std::stack<arMatrix4> matrices;
  arGraphicsContext context(&window, &viewport);
  arCamera* camera = viewport.getCamera();
  if (!camera) {
    _draw(&_rootNode, matrices, &context, nullptr);
    return;
  }
  // The projection is used only for culling here; it is not loaded into OpenGL.
  const arMatrix4 projection = camera->getProjectionMatrix();
  _draw(&_rootNode, matrices, &context, &projection);
}

// [SECTION] picking

namespace {

// Transform nodes push the ray of their children's coordinates.
bool pushRayAt(arDatabaseNode* node, std::stack<arRay>& rays) {
  if (node->getTypeCode() != 0) return false;
  arTransformNode* t = dynamic_cast<arTransformNode*>(node);
  if (!t) return false;
  arRay ray = rays.top();
  // The inverse moves the ray into child coordinates, where spheres and triangles are stored.
  // Under a translation by (5, 0, 0), an origin of (7, 0, 0) becomes (2, 0, 0).
  ray.transform(t->getTransform().inverse());
  rays.push(ray);
  // True obliges the caller to pop one ray after visiting the children.
  return true;
}

arBoundingSphereNode* sphereNode(arDatabaseNode* node) {
  return node->getTypeCode() == 2 ? dynamic_cast<arBoundingSphereNode*>(node) : nullptr;
}

}  // namespace

// Returns all bounding sphere nodes touched, with the closest one last. With addRef the caller
// must release every node in the list; without it the pointers are only borrowed.
std::list<arDatabaseNode*> arGraphicsDatabase::intersect(const arBoundingSphere& sphere,
                                                         bool addRef) {
  std::list<arDatabaseNode*> nodes;
  std::stack<arMatrix4> matrices;
  matrices.push(arMatrix4());
  arDatabaseNode* best = nullptr;
  float bestDistance = -1;
  _intersect(&_rootNode, sphere, matrices, nodes, best, bestDistance, addRef);
  if (best) nodes.push_back(best);
  return nodes;
}

std::list<arDatabaseNode*> arGraphicsDatabase::intersectRef(const arBoundingSphere& sphere) {
  return intersect(sphere, true);
}

void arGraphicsDatabase::_intersect(arDatabaseNode* node, const arBoundingSphere& sphere,
                                    std::stack<arMatrix4>& matrices,
                                    std::list<arDatabaseNode*>& nodes, arDatabaseNode*& bestNode,
                                    float& bestDistance, bool addRef) {
  bool pushed = false;
  if (node->getTypeCode() == 0) {
    if (arTransformNode* t = dynamic_cast<arTransformNode*>(node)) {
      matrices.push(matrices.top() * t->getTransform());
      pushed = true;
    }
  } else if (arBoundingSphereNode* b = sphereNode(node)) {
    arBoundingSphere local = sphere;
    // The accumulated matrix maps local to root coordinates, so its inverse brings the query
    // sphere to the node.
    local.transform(matrices.top().inverse());
    const float d = b->getBoundingSphere().intersect(local);
    if (d >= 0) {
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        // The previous best moves into the list when a closer node turns up. Distances 3, 1, 2 for
        // A, B, C give the list A, C, with B appended at the end by intersect().
        if (bestNode) nodes.push_back(bestNode);
        bestNode = node;
      } else {
        nodes.push_back(node);
      }
      if (addRef) node->ref();
    }
  }
  // The children are held by reference during the recursion and released afterwards. A sphere that
  // was missed does not prune its subtree here.
  std::list<arDatabaseNode*> children = getChildrenRef(node);
  for (arDatabaseNode* child : children)
    _intersect(child, sphere, matrices, nodes, bestNode, bestDistance, addRef);
  ar_unrefNodeList(children);
  if (pushed) matrices.pop();
}

// Gives the ID of the bounding sphere node with the smallest positive distance along the ray, or
// -1 when none is hit.
int arGraphicsDatabase::intersect(const arRay& ray) {
  std::stack<arRay> rays;
  rays.push(ray);
  float bestDistance = -1;
  int bestID = -1;
  _intersect(&_rootNode, bestDistance, bestID, rays);
  return bestID;
}

void arGraphicsDatabase::_intersect(arDatabaseNode* node, float& bestDistance, int& bestNodeID,
                                    std::stack<arRay>& rays) {
  const bool pushed = pushRayAt(node, rays);
  if (arBoundingSphereNode* b = sphereNode(node)) {
    const float d = rays.top().intersect(b->getBoundingSphere());
    // A negative bestDistance means nothing was found yet. On equal distances the node visited
    // first is kept.
    if (d > 0 && (bestDistance < 0 || d < bestDistance)) {
      bestDistance = d;
      bestNodeID = node->getID();
    }
  }
  std::list<arDatabaseNode*> children = getChildrenRef(node);
  for (arDatabaseNode* child : children) _intersect(child, bestDistance, bestNodeID, rays);
  ar_unrefNodeList(children);
  if (pushed) rays.pop();
}

// The caller owns the returned list and must delete it. IDs are in visiting order, parents before
// children, not sorted by distance; the list is empty when nothing is hit.
std::list<int>* arGraphicsDatabase::intersectList(const arRay& ray) {
  std::list<int>* result = new std::list<int>;
  std::stack<arRay> rays;
  rays.push(ray);
  _intersectList(&_rootNode, *result, rays);
  return result;
}

void arGraphicsDatabase::_intersectList(arDatabaseNode* node, std::list<int>& result,
                                        std::stack<arRay>& rays) {
  const bool pushed = pushRayAt(node, rays);
  if (arBoundingSphereNode* b = sphereNode(node)) {
    if (rays.top().intersect(b->getBoundingSphere()) > 0) result.push_back(node->getID());
  }
  std::list<arDatabaseNode*> children = getChildrenRef(node);
  for (arDatabaseNode* child : children) _intersectList(child, result, rays);
  ar_unrefNodeList(children);
  if (pushed) rays.pop();
}

// Finds the closest drawable by testing its triangles. The node is returned without an added
// reference, or null when nothing is hit.
arGraphicsNode* arGraphicsDatabase::intersectGeometry(const arRay& ray, int excludeID) {
  arGraphicsContext context(nullptr, nullptr);
  std::stack<arRay> rays;
  rays.push(ray);
  arGraphicsNode* best = nullptr;
  float bestDistance = -1;
  _intersectGeometry(&_rootNode, &context, rays, excludeID, best, bestDistance);
  return best;
}

void arGraphicsDatabase::_intersectGeometry(arDatabaseNode* node, arGraphicsContext* context,
                                            std::stack<arRay>& rays, int excludeID,
                                            arGraphicsNode*& bestNode, float& bestDistance) {
  // Leaves out the whole subtree of the excluded node. Nothing has been pushed yet, so there is
  // nothing to undo.
  if (node->getID() == excludeID) return;
  context->pushNode(node);
  const bool pushed = pushRayAt(node, rays);
  if (arBoundingSphereNode* b = sphereNode(node)) {
    // Here a missed sphere does prune its subtree, which spares the triangle tests below it. The
    // early return has to undo the context push just as the normal end does.
    if (rays.top().intersect(b->getBoundingSphere()) < 0) {
      if (pushed) rays.pop();
      context->popNode(node);
      return;
    }
  } else if (node->getTypeCode() == 15) {
    arGraphicsNode* g = dynamic_cast<arDrawableNode*>(node);
    const arRay& local = rays.top();
    const float d = g ? _intersectSingleGeometry(g, context, local) : -1;
    if (d >= 0) {
      // Local distances are not comparable between drawables under different scales, so the hit is
      // measured in root coordinates. Under a uniform scale of 2, a local distance of 3 counts as
      // 6.
      const arMatrix4 m = accumulateTransform(node->getID());
      arVector3 direction = local.getDirection();
      // The test is on the squared length, so directions shorter than 0.001 count as zero and are
      // replaced before normalize() divides by the length.
      if (direction.magnitude2() < 1e-6f) {
        ar_log_error() << "arGraphicsDatabase overriding zero ray direction\n";
        direction = arVector3(1, 0, 0);
      }
      const arVector3 hit = local.getOrigin() + d * direction.normalize();
      const float distance = (m * hit - m * local.getOrigin()).magnitude();
      if (bestDistance < 0 || bestDistance > distance) {
        bestNode = g;
        bestDistance = distance;
      }
    }
  }
  std::list<arDatabaseNode*> children = getChildrenRef(node);
  for (arDatabaseNode* child : children)
    _intersectGeometry(child, context, rays, excludeID, bestNode, bestDistance);
  ar_unrefNodeList(children);
  if (pushed) rays.pop();
  context->popNode(node);
}

// Returns the smallest ray distance to a triangle of the drawable, or -1 for a miss or a drawable
// that cannot be tested. Points and indices come from the innermost nodes in the context, as they
// do for drawing.
float arGraphicsDatabase::_intersectSingleGeometry(arGraphicsNode* node, arGraphicsContext* context,
                                                   const arRay& ray) {
  arDrawableNode* drawable = node ? dynamic_cast<arDrawableNode*>(node) : nullptr;
  if (!drawable || !context) return -1;
  if (drawable->getType() != DG_TRIANGLES) {
    ar_log_error() << "arGraphicsDatabase only able to intersect with triangle soups.\n";
    return -1;
  }
  arPointsNode* pointsNode = dynamic_cast<arPointsNode*>(context->getNode(10));
  if (!pointsNode) {
    ar_log_error() << "arGraphicsDatabase: no points node for drawable.\n";
    return -1;
  }
  arIndexNode* indexNode = dynamic_cast<arIndexNode*>(context->getNode(14));
  int pointCount = 0, indexCount = 0;
  const float* points = pointsNode->getPoints(pointCount);
  // Without an index node the points are taken in order, three per triangle.
  const int* indices = indexNode ? indexNode->getIndices(indexCount) : nullptr;
  // As drawing clamps its counts: no triangle reads past either array.
  const int available = indexNode ? indexCount / 3 : pointCount / 3;
  // The drawable's own count may exceed the data: with 10 indices at most 3 triangles are tested,
  // whatever getNumber() says.
  const int number = std::min(drawable->getNumber(), available);
  const arVector3& origin = ray.getOrigin();
  const arVector3& direction = ray.getDirection();
  float best = -1;
  for (int k = 0; k < number; ++k) {
    arVector3 corner[3];
    bool inside = true;
    for (int j = 0; j < 3; ++j) {
      const int p = indices ? indices[3 * k + j] : 3 * k + j;
      // An index outside the points array drops only its own triangle; the remaining ones are
      // still tested.
      if (p < 0 || p >= pointCount) {
        inside = false;
        break;
      }
      corner[j] = arVector3(points + 3 * size_t(p));
    }
    if (!inside) continue;
    const float t = ar_intersectRayTriangle(origin, direction, corner[0], corner[1], corner[2]);
    // A distance of 0, with the origin on the triangle, counts as a hit; negative values are
    // misses.
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}
