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
#include <string>
#include <thread>

#include "arDatabase.h"
#include "arGraphicsLanguage.h"
#include "arLight.h"
#include "arMath.h"
#include "arThread.h"

class arGraphicsNode;
class arHead;
class arPerspectiveCamera;

class arGraphicsDatabase : public arDatabase {
 public:
  arGraphicsDatabase();
  ~arGraphicsDatabase() override;

  arDatabaseNode* alter(arStructuredData* record, bool refNode = false) override;
  // Empties the tree; keeps the texture directories, the font directory and the viewer node ID.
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

  // A non-NULL cullMatrix (a projection matrix) culls at bounding-sphere nodes.
  void draw(const arMatrix4* cullMatrix = nullptr);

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
  std::string _fontDirectory;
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

  friend class arGraphicsNode;
};

#endif
