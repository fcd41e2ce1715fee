// The master's sound tree and its mirror to the sound renderers.
#include "arSoundServer.h"

#include "arDataServer.h"
#include "arLogStream.h"

// Keeps the master's sound tree and mirrors it to the renderers through a sync server. alter()
// passes each record to that server, whose message callback applies it to the tree here. When
// renderers connect, the connection callback writes the whole tree into a queue of its own and
// sends that queue to each new socket.
arDatabaseNode* ar_soundServerMessageCallback(void* server, arStructuredData* record) {
  // The database's own alter: applying the record must not queue it a second time.
  return static_cast<arSoundServer*>(server)->arSoundDatabase::alter(record, false);
}

bool ar_soundServerConnectionCallback(void* server, arQueuedData*, std::list<arSocket*>* sockets) {
  return static_cast<arSoundServer*>(server)->_connectionCallback(sockets);
}

arSoundServer::arSoundServer() : _connectionQueue(new arQueuedData()), _started(false) {
  // Makes addFile() return null and keeps sample nodes from touching the audio system.
  _server = true;
  _syncServer.setDictionary(_soundLanguage.getDictionary());
  _syncServer.setBondedObject(this);
  _syncServer.setMessageCallback(ar_soundServerMessageCallback);
  _syncServer.setConnectionCallback(ar_soundServerConnectionCallback);
}

arSoundServer::~arSoundServer() {
  // The send thread reads the tree and _connectionQueue: it ends before either goes.
  if (_started) _syncServer.stop();
  delete _connectionQueue;
}

bool arSoundServer::init(arKVHClient& client) {
  _syncServer.setServiceName("KVH_SOUND");
  _syncServer.setChannel("sound");
  return _syncServer.init(client);
}

bool arSoundServer::start() {
  const bool ok = _syncServer.start();
  // Set only on success, so the destructor does not stop a server that never ran.
  if (ok) _started = true;
  return ok;
}

void arSoundServer::stop() {
  _syncServer.stop();
  _started = false;
}

arDatabaseNode* arSoundServer::alter(arStructuredData* record, bool refNode) {
  arGuard g(_l, "arSoundServer::alter");
  arDatabaseNode* node = _syncServer.receiveMessage(record);
  // The reference is taken while the lock is still held, so the node cannot be erased by another
  // alter() before the caller owns it.
  if (node && refNode) node->ref();
  return node;
}

bool arSoundServer::_connectionCallback(std::list<arSocket*>* sockets) {
  // Queued ahead of the nodes, so a renderer knows the bundle before it looks for the first sound
  // file.
  if (_bundlePathName != "NULL" && _bundleName != "NULL") {
    arStructuredData admin(_soundLanguage.getDictionary(), "sound_admin");
    admin.dataInString(_soundLanguage.AR_SOUND_ADMIN_ACTION, "remote_path");
    admin.dataInString(_soundLanguage.AR_SOUND_ADMIN_NAME, _bundlePathName + "/" + _bundleName);
    _connectionQueue->forceQueueData(&admin);
  }
  arStructuredData makeNode(_soundLanguage.getDictionary(), "make node");
  _recSerialize(getRoot(), makeNode);
  _connectionQueue->swapBuffers();

  bool ok = true;
  if (!sockets) return ok;
  for (arSocket* socket : *sockets) {
    // A failed send is noted and the loop goes on with the next socket.
    if (!_syncServer.dataServer()->sendDataQueue(_connectionQueue, socket)) {
      ar_log_error() << "arSoundServer: connection send failed.\n";
      ok = false;
    }
  }
  return ok;
}

void arSoundServer::_recSerialize(arDatabaseNode* node, arStructuredData& makeNode) {
  // A node without a make record is not queued, but its children are still visited.
  if (fillNodeData(&makeNode, node)) {
    _connectionQueue->forceQueueData(&makeNode);
    arStructuredData* state = node->dumpData();
    if (state) {
      _connectionQueue->forceQueueData(state);
      delete state;
    }
  }
  // Children follow their parent, so the parent already exists at the renderer when a child's
  // "make node" arrives.
  for (arDatabaseNode* child : node->getChildren()) _recSerialize(child, makeNode);
}
