// The rendering side of spatial sound: a sound tree of its own, filled from a sound server's
// records, rendered through the audio system once per frame with the listener placed from the
// tree. The record stream comes through a synchronised data client (_cliSync), which calls the
// frame steps below as its callbacks from consume(): remotely from a sound server's
// "KVH_SOUND" service, or in-process from a local server's sync server
// (_cliSync.registerLocalConnection).
#ifndef AR_SOUND_CLIENT_H
#define AR_SOUND_CLIENT_H

#include <atomic>
#include <string>

#include "arDataType.h"
#include "arSoundDatabase.h"
#include "arSyncDataClient.h"

class arKVHClient;
class arSpeakerObject;
class arTemplateDictionary;
class arSoundClient;

// The most recently constructed client (cleared when it goes); sample nodes read its render mode.
extern std::atomic<arSoundClient*> __globalSoundClient;

class arSoundClient {
 public:
  arSoundClient();
  ~arSoundClient();
  arSoundClient(const arSoundClient&) = delete;
  arSoundClient& operator=(const arSoundClient&) = delete;

  // Reads this computer's KVH_SOUND/path, render, fmod_rolloff and output. Always true; run it
  // before _initSound.
  bool configure(arKVHClient* client);
  // The sync client's label, or "arSoundClient" while it has none of its own.
  const std::string& getLabel() const;

  // "kvh_sound_stream_info" -> "now/length" in milliseconds, or "KVH_ERROR"; other types
  // "KVH_UNHANDLED".
  std::string processMessage(const std::string& type, const std::string& body);
  // Releases the audio system unless silent. The tree and its sounds go first, while the
  // system can still release them.
  void terminateSound();
  // Where the mix goes ("device", "null", "wav:FILE"); read before _initSound.
  void setOutput(const std::string& output) { _output = output; }
  const std::string& getOutput() const { return _output; }

  // Sets up and starts the audio system; false (the owner then sets _fSilent) without one.
  bool _initSound();
  // Places the listener from the tree, then renders the tree.
  bool _render();
  std::string _processStreamInfo(const std::string& body);

  arSyncDataClient _cliSync;
  arSpeakerObject* _speakerObject;
  arSoundDatabase _soundDatabase;
  float _rolloff;
  bool _fSilent;

 private:
  std::string _output;
};

// The frame steps, as the synchronised data client calls them (client: the bonded client).
// After each connect, on the sync client's connection thread: touches nothing.
bool ar_soundClientConnectionCallback(void* client, arTemplateDictionary* dictionary);
// The frame's records: false, with "failed to consume buffer.", when the buffer is bad.
bool ar_soundClientConsumptionCallback(void* client, ARchar* buffer);
// Listener and render.
bool ar_soundClientActionCallback(void* client);
// The audio system's update, once per frame.
bool ar_soundClientPostSyncCallback(void* client);
bool ar_soundClientNullCallback(void* client);
// The connection was lost: the tree and the bundle are emptied.
bool ar_soundClientDisconnectCallback(void* client);

#endif
