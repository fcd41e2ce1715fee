// The rendering side of spatial sound: a sound tree of its own, filled from a sound server's
// records, rendered through the audio system once per frame with the listener placed from the
// tree. The record stream comes through a synchronised data client (_cliSync), which calls the
// frame steps below as its callbacks from consume(): remotely from a sound server's
// "KVH_SOUND" service, or in-process from a local server's sync server
// (_cliSync.registerLocalConnection). The client can also tap the final mix (startDSP): each
// block's waveform goes to an application function and, through the waveform service
// "KVH_WAVEFORM", to network clients as "wave" records; a microphone recording can be mixed in.
#ifndef AR_SOUND_CLIENT_H
#define AR_SOUND_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arAudio.h"
#include "arDataServer.h"
#include "arDataTemplate.h"
#include "arDataType.h"
#include "arSoundDatabase.h"
#include "arStructuredData.h"
#include "arSyncDataClient.h"
#include "arTemplateDictionary.h"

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

  // Renders a remote master's scene: starts the waveform service, then the record stream of
  // "KVH_SOUND" (the result is the record stream's).
  bool start(arKVHClient& client);
  // The networks (slash-separated) on which the sound service and its barrier are found.
  void setNetworks(const std::string& networks) { _cliSync.setNetworks(networks); }

  // The tap and the microphone, once: a failed start is not retried.
  bool startDSP();
  // 0 (muted) to 255; before startDSP only stored.
  bool microphoneVolume(int level);
  // Called on the mixer thread with the 1024 waveform floats after every block; null: none.
  void setDSPTap(void (*tap)(float*)) { _dspTap.store(tap); }
  // The waveform to the tap and, without waiting, to the waveform clients.
  void relayWaveform();
  // Registers "KVH_WAVEFORM" on channel "sound" and listens; failures leave it off.
  bool _startWaveformService(arKVHClient& client);

  // Sets up and starts the audio system; false (the owner then sets _fSilent) without one.
  bool _initSound();
  // Places the listener from the tree, then renders the tree.
  bool _render();
  std::string _processStreamInfo(const std::string& body);

  arSyncDataClient _cliSync;
  arSpeakerObject* _speakerObject;
  arSoundDatabase _soundDatabase;
  // The waveform: one "wave" record whose 1024 floats the mixer thread writes.
  arDataTemplate _waveTemplate;
  arStructuredData* _waveData;
  arTemplateDictionary _dspLanguage;
  float* _waveDataPtr;
  std::atomic<bool> _dataServerRegistered;
  arDataServer _dataServer;
  FMOD_DSP* _DSPunit;
  bool _dspStarted;
  std::atomic<void (*)(float*)> _dspTap;
  FMOD_CHANNEL* _recordChannel;
  int _microphoneVolume;
  float _rolloff;
  bool _fSilent;

  // The accept thread's body.
  void _acceptLoop();

 private:
  void _sendLoop();
  // Builds the "wave" record; removes the tap, ends the relay and the waveform service.
  void _initWaveform();
  void _stopDSP();

  std::string _output;
  // Waveform relay: blocks queued by the mixer thread, sent by the sender thread.
  enum { waveQueueBlocks = 8 };
  std::thread _connectionThread;
  std::thread _sendThread;
  std::mutex _waveLock;
  std::condition_variable _waveReady;
  std::vector<float> _waveRing;  // waveQueueBlocks blocks of 1024 floats
  size_t _waveFirst, _waveCount;
  bool _waveStop;
  std::atomic<bool> _acceptStop;
  long _waveDropped;
};

// The DSP unit's read callback: the waveform of the block, the block passed on, the relay.
FMOD_RESULT ar_soundClientDSPCallback(FMOD_DSP_STATE* state, float* in, float* out,
                                      unsigned int length, int inChannels, int outChannels);
// The waveform service's accept thread.
void ar_soundClientWaveformConnectionTask(void* client);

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
