// The sound tree of the process that owns the sound scene (the master, or a standalone process).
// Every change is applied here and, in the same step, queued for the sound renderers, which a
// synchronised data server sends the frame's records once per frame; a renderer that joins gets
// the whole tree first. In standalone mode the local sound client registers with
// getSyncServer() instead of init().
//
// Threads: alter() runs on the thread that edits the scene and takes the "DATABASE" lock, then
// the sync server's queue lock. The dump for joining renderers runs on the sync server's send
// thread under that queue lock, without the "DATABASE" lock (every change needs the queue lock
// first); _connectionQueue is touched only there.
#ifndef AR_SOUND_SERVER_H
#define AR_SOUND_SERVER_H

#include <list>

#include "arQueuedData.h"
#include "arSoundDatabase.h"
#include "arSyncDataServer.h"

class arKVHClient;
class arSocket;

class arSoundServer : public arSoundDatabase {
 public:
  arSoundServer();
  // Stops the sync server first when it was started.
  ~arSoundServer() override;

  // Registers "KVH_SOUND" (channel "sound") and its barrier with the cluster. Master only.
  bool init(arKVHClient& client);
  // The sync server's threads; only the local send loop when a local client is registered.
  bool start();
  void stop();

  // Applies the record locally and queues it for the renderers; the affected node (with a
  // reference added when refNode) or NULL.
  arDatabaseNode* alter(arStructuredData* record, bool refNode = false) override;

  // For the in-process hand-over of a standalone process's sound client.
  arSyncDataServer* getSyncServer() { return &_syncServer; }

  // The whole tree to each new socket: the bundle's "sound_admin" record when both halves are
  // set, then every node below the root as "make node" + state, pre-order. False when a send
  // failed (the other sockets still get theirs).
  bool _connectionCallback(std::list<arSocket*>* sockets);
  // Appends node's make record and state record, then its children's, to _connectionQueue.
  void _recSerialize(arDatabaseNode* node, arStructuredData& makeNode);

 private:
  arSyncDataServer _syncServer;
  arQueuedData* _connectionQueue;
  bool _started;
};

// The sync server's callbacks (server: the bonded arSoundServer). The message callback applies
// the record with the database's own alter, not re-entering arSoundServer::alter.
arDatabaseNode* ar_soundServerMessageCallback(void* server, arStructuredData* record);
bool ar_soundServerConnectionCallback(void* server, arQueuedData* queue,
                                      std::list<arSocket*>* sockets);

#endif
