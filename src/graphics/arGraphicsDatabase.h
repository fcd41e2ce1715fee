// The scene graph: a node database whose records are those of the graphics
// language. It makes graphics nodes from their type strings, handles its own
// "graphics admin" record (texture bundle, viewer node), keeps the texture
// directories and the font directory, and is drawn by the walk from its root.
//
// Threads: records are applied on the thread that constructed the database
// (the framework's main thread), never while a draw walk runs; the walk may run
// on a window's own thread. alter() holds the re-entrant "DATABASE" lock, so
// record handlers run under it. "TEXTURE_PATH" guards the texture directories.
#ifndef AR_GRAPHICS_DATABASE_H
#define AR_GRAPHICS_DATABASE_H

#include <list>
#include <map>
#include <mutex>
#include <stack>
#include <string>
#include <thread>
#include <vector>

#include "arBoundingSphere.h"
#include "arDatabase.h"
#include "arGraphicsLanguage.h"
#include "arLight.h"
#include "arMath.h"
#include "arRay.h"
#include "arTexFont.h"
#include "arThread.h"

class arBumpMap;
class arGraphicsContext;
class arGraphicsNode;
class arGraphicsWindow;
class arHead;
class arPerspectiveCamera;
class arTexture;
class arViewport;

class arGraphicsDatabase : public arDatabase {
 public:
  arGraphicsDatabase();
  ~arGraphicsDatabase() override;

  arDatabaseNode* alter(arStructuredData* record, bool refNode = false) override;
  // Empties the tree and releases the texture cache; keeps the texture
  // directories, the font directory and the viewer node ID.
  bool reset() override;

  // Chooses the viewer node that carries the head, through a "graphics admin" record.
  void setVRCameraID(int nodeID);

  // Maps the coordinates of the node with that ID to the root's: the product of
  // its transform ancestors' matrices, not its own. The identity for an unknown ID.
  arMatrix4 accumulateTransform(int nodeID);
  // Maps coordinates under node B into coordinates under node A.
  arMatrix4 accumulateTransform(int nodeA, int nodeB);

  // Light slots 0..7, filled by light nodes as their records arrive. The slots
  // hold plain pointers and have no lock: they change only while records are
  // applied, and activateLights() runs under the database lock.
  bool registerLight(arGraphicsNode* node, arLight* light);
  // The node need not be attached: erasing detaches a subtree before deactivating it.
  bool removeLight(arGraphicsNode* node);
  // Switches on each registered light placed by the transforms above its node,
  // and switches off the OpenGL lights of the empty slots.
  void activateLights();

  // Camera slots 0..7, filled by camera nodes as their records arrive; like the light slots.
  bool registerCamera(arGraphicsNode* node, arPerspectiveCamera* camera);
  bool removeCamera(arGraphicsNode* node);
  // NULL for an empty slot; NULL with a message for an ID above 7.
  arPerspectiveCamera* getCamera(unsigned int cameraID);

  // The head of the viewer node chosen by setVRCameraID(), else of the node
  // named "kvh_viewer"; NULL with a message when neither is a viewer node.
  arHead* getHead();

  // ";"-separated directories; "NULL" entries are skipped. The current
  // directory (the empty entry) always comes first.
  void setTexturePath(const std::string& path);
  // Stores the directory of the texture font; nothing is loaded here.
  void loadAlphabet(const std::string& directory);
  // The texture font, loaded from that directory on the first call only. Windows drawing on
  // their own threads may call it together: one loads, the others wait for the loaded font.
  arTexFont* getTexFont();

  // The texture of an image file, one per name and database, with one
  // reference for the caller (unref it); never NULL. The current data bundle is
  // searched first, then the texture directories; a file found nowhere gives a
  // 1x1 blue texture. *alphaColour is the transparent colour key (-1: none).
  // Texture records call this; it must not overlap reset() or the destructor.
  arTexture* addTexture(const std::string& name, int* alphaColour);

  // A new bump map owned by the caller, its height image read as PPM along the
  // texture directories. The arrays are kept, not copied: they must outlive it.
  arBumpMap* addBumpMap(const std::string& name, int numberPoints, int numberIndices, float* points,
                        int* indices, float* texCoords, float height, arTexture* texture);
  // The same from vectors, copied into arrays that the bump map frees; NULL on failure.
  arBumpMap* addBumpMap(const std::string& name, std::vector<arVector3>& points,
                        std::vector<int>& indices, std::vector<arVector2>& texCoords, float height,
                        arTexture* texture);

  // Draws the tree from the current modelview matrix. A non-NULL cullMatrix (a
  // projection matrix) culls the subtrees of bounding spheres outside the view.
  void draw(const arMatrix4* cullMatrix = nullptr);
  // Draws for one viewport, culling with its camera's projection (none without a camera).
  void draw(arGraphicsWindow& window, arViewport& viewport);
  // The root and name nodes are plain database nodes, so the step takes any node.
  void _draw(arDatabaseNode* node, std::stack<arMatrix4>& matrices, arGraphicsContext* context,
             const arMatrix4* cullMatrix);

  // [SECTION] picking. Each query walks the tree from the root depth-first,
  // taking a referenced snapshot of every child list, and holds no lock for
  // the whole query. Only transform, bounding-sphere and (for geometry)
  // drawable nodes are examined; visibility plays no part.
  //
  // Every bounding-sphere node whose sphere overlaps the query sphere (root
  // coordinates), the nearest (centre distance in the node's coordinates)
  // last. With addRef each listed node holds one reference for the caller.
  std::list<arDatabaseNode*> intersect(const arBoundingSphere& sphere, bool addRef);
  std::list<arDatabaseNode*> intersectRef(const arBoundingSphere& sphere);
  // The ID of the bounding-sphere node the ray hits nearest, distances taken
  // in each sphere's own coordinates; -1 for none.
  int intersect(const arRay& ray);
  // The IDs of every bounding-sphere node the ray hits, in traversal order; the caller deletes it.
  std::list<int>* intersectList(const arRay& ray);
  // The triangle drawable hit nearest (world distance), or NULL. Missed
  // bounding spheres prune their subtrees; the subtree of excludeID is ignored.
  // The arrays are read in place: they must not change while the query runs.
  arGraphicsNode* intersectGeometry(const arRay& ray, int excludeID);

  void _intersect(arDatabaseNode* node, const arBoundingSphere& sphere,
                  std::stack<arMatrix4>& matrices, std::list<arDatabaseNode*>& nodes,
                  arDatabaseNode*& bestNode, float& bestDistance, bool addRef);
  void _intersect(arDatabaseNode* node, float& bestDistance, int& bestNodeID,
                  std::stack<arRay>& rays);
  void _intersectList(arDatabaseNode* node, std::list<int>& result, std::stack<arRay>& rays);
  void _intersectGeometry(arDatabaseNode* node, arGraphicsContext* context, std::stack<arRay>& rays,
                          int excludeID, arGraphicsNode*& bestNode, float& bestDistance);
  // The nearest distance along the ray's normalised direction at which it
  // meets one of the drawable's triangles, or -1.
  float _intersectSingleGeometry(arGraphicsNode* node, arGraphicsContext* context,
                                 const arRay& ray);

  // The base database's "make node" and "erase" records, lent to the scene-building calls.
  arStructuredData* getMakeNodeRecord() { return _makeNodeData; }
  arStructuredData* getEraseRecord() { return _eraseData; }

  // Prebuilt records, one per node template, owned by the database.
  arStructuredData* transformRecord;
  arStructuredData* pointsRecord;
  arStructuredData* textureRecord;
  arStructuredData* boundingSphereRecord;
  arStructuredData* billboardRecord;
  arStructuredData* visibilityRecord;
  arStructuredData* viewerRecord;
  arStructuredData* blendRecord;
  arStructuredData* normal3Record;
  arStructuredData* color4Record;
  arStructuredData* tex2Record;
  arStructuredData* indexRecord;
  arStructuredData* drawableRecord;
  arStructuredData* lightRecord;
  arStructuredData* materialRecord;
  arStructuredData* perspCameraRecord;
  arStructuredData* bumpMapRecord;
  arStructuredData* graphicsStateRecord;
  arStructuredData* graphicsPluginRecord;

 protected:
  arDatabaseNode* _makeNode(const std::string& type) override;
  // Always answers the root, so alter() never reports an admin record as failed.
  arDatabaseNode* _processAdmin(arStructuredData* record);

  arGraphicsLanguage _graphicsLanguage;
  arLock _textureDirectoriesLock;
  std::list<std::string> _textureDirectories;
  // Guards _fontDirectory, _fontPending and the font's one load.
  std::mutex _fontLock;
  std::string _fontDirectory;
  std::map<std::string, arTexture*> _textureCache;
  arTexFont _texFont;
  bool _fontPending;
  bool _textureMissingReported;
  bool _bumpMissingReported;
  // -1 until a "camera_node" admin record names a viewer node.
  int _viewerNodeID;
  std::thread::id _applyThread;
  struct LightSlot {
    arGraphicsNode* node = nullptr;
    arLight* light = nullptr;
  };
  LightSlot _lightSlots[8];
  struct CameraSlot {
    arGraphicsNode* node = nullptr;
    arPerspectiveCamera* camera = nullptr;
  };
  CameraSlot _cameraSlots[8];

  void _loadAlphabet(const std::string& directory);
  void _releaseTextures();

  friend class arGraphicsNode;
};

#endif
