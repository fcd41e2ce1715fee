// The sound client's audio set-up, frame steps and stream-information reply. All run on the
// thread that drives the frame, except processMessage, which may come on another thread while
// a frame erases nodes: it holds a reference to the node it reads.
#include "arSoundClient.h"

#include "arAudioLibrary.h"
#include "arAudioMixer.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSpeakerObject.h"
#include "arStreamNode.h"
#include "arStringUtilities.h"

std::atomic<arSoundClient*> __globalSoundClient{nullptr};

arSoundClient::arSoundClient()
    : _speakerObject(nullptr),
      _waveTemplate("wave"),
      _waveData(nullptr),
      _waveDataPtr(nullptr),
      _dataServerRegistered(false),
      _dataServer(5000),
      _DSPunit(nullptr),
      _dspStarted(false),
      _dspTap(nullptr),
      _recordChannel(nullptr),
      _microphoneVolume(0),
      _rolloff(0.08f),
      _fSilent(false),
      _output("device"),
      _waveFirst(0),
      _waveCount(0),
      _waveStop(false),
      _acceptStop(false),
      _waveDropped(0) {
  // Sets up the waveform record and the relay's ring before the client is published below, since
  // the mixer thread writes to both.
  _initWaveform();
  _cliSync.setConnectionCallback(ar_soundClientConnectionCallback);
  _cliSync.setDisconnectCallback(ar_soundClientDisconnectCallback);
  _cliSync.setConsumptionCallback(ar_soundClientConsumptionCallback);
  _cliSync.setActionCallback(ar_soundClientActionCallback);
  _cliSync.setNullCallback(ar_soundClientNullCallback);
  _cliSync.setPostSyncCallback(ar_soundClientPostSyncCallback);
  // This pointer is what the callbacks above receive as their void* argument and cast back to
  // arSoundClient.
  _cliSync.setBondedObject(this);
  // Comes last, so that other threads reading the global find a fully built client. A client
  // constructed later takes the place of this one.
  __globalSoundClient.store(this);
}

arSoundClient::~arSoundClient() {
  // Must come before the delete: it removes the DSP unit and joins the threads, after which
  // nothing writes through _waveDataPtr into _waveData.
  _stopDSP();
  delete _waveData;
}

bool arSoundClient::configure(arKVHClient* client) {
  // Without a client the defaults from the constructor stand.
  if (!client) return true;
  _soundDatabase.setPath(client->getAttribute("NULL", "KVH_SOUND", "path", ""));

  std::string render =
      client->getAttribute("NULL", "KVH_SOUND", "render", "|fmod|fmod_plugins|qdm|mmio|");
  ar_log_debug() << "mode KVH_SOUND/render '" << render << "'.\n";
  if (render == "fmod_plugins") {
    ar_log_warning() << "ignoring incompletely implemented mode KVH_SOUND/render " << render
                     << ".\n";
    render = "fmod";
  }
  // Any value other than qdm and mmio gives 0, including fmod_plugins, which was turned into fmod
  // above. The DSP callback switches on this number and fills and relays the waveform only for 0.
  _soundDatabase._renderMode = render == "qdm" ? 2 : render == "mmio" ? 3 : 0;

  float rolloff = 0.0f;
  // The default of 0.08 is replaced only when a number could be read.
  if (client->getAttributeFloats("KVH_SOUND", "fmod_rolloff", &rolloff, 1)) _rolloff = rolloff;

  const std::string output = client->getAttribute("NULL", "KVH_SOUND", "output", "");
  // Both "NULL" and an empty string count as unset and keep the current output.
  if (output != "NULL" && !output.empty()) _output = output;
  return true;
}

const std::string& arSoundClient::getLabel() const {
  static const std::string label("arSoundClient");
  const std::string& own = _cliSync.getLabel();
  // A label equal to "arSyncDataClient" counts as none of its own. The static string lets the
  // function return a reference in both cases.
  return own == "arSyncDataClient" ? label : own;
}

bool arSoundClient::_initSound() {
  FMOD_SYSTEM* system = ar_fmod();
  if (!system) return false;
  // The output setting applies only to the mixer back end. A refused value is logged, and the
  // set-up goes on.
  if (ar_audioBackEnd() == ar_audioMixerBackEnd() && !ar_audioMixerSetOutput(system, _output))
    ar_log_error() << "arSoundClient ignoring KVH_SOUND/output '" << _output
                   << "': expected device, null or wav:FILE.\n";
  // FMOD takes the software format only before FMOD_System_Init, so this order matters. The 44100
  // Hz rate is also the one startDSP uses for the microphone recording.
  if (!ar_fmodcheck3(FMOD_System_SetSoftwareFormat(system, 44100, FMOD_SOUND_FORMAT_PCM16, 0, 0,
                                                   FMOD_DSP_RESAMPLER_LINEAR),
                     __FILE__, __LINE__)) {
    ar_log_error() << "fmod audio failed to init.\n";
    return false;
  }
  if (!ar_fmodcheck3(FMOD_System_Set3DSettings(system, 1.0f, 3.28f, _rolloff), __FILE__, __LINE__))
    return false;
  // Allows up to 40 channels and makes the 3D coordinates right-handed.
  return ar_fmodcheck3(FMOD_System_Init(system, 40, FMOD_INIT_3D_RIGHTHANDED, nullptr), __FILE__,
                       __LINE__);
}

void arSoundClient::terminateSound() {
  if (_fSilent) return;
  FMOD_SYSTEM* system = ar_fmod();
  if (!system) return;
  _soundDatabase.reset();
  // Forgotten as well: a later client in this process (another framework) makes its own.
  ar_fmodRelease();
}

bool arSoundClient::_render() {
  _soundDatabase.setPlayTransform(_speakerObject);
  return _soundDatabase.render();
}

std::string arSoundClient::processMessage(const std::string& type, const std::string& body) {
  if (type == "kvh_sound_stream_info") return _processStreamInfo(body);
  return "KVH_UNHANDLED";
}

std::string arSoundClient::_processStreamInfo(const std::string& body) {
  int ID = -1;
  // The body must be a valid integer, such as "12"; otherwise the reply is KVH_ERROR and no node
  // is looked up.
  if (!ar_stringToIntValid(body, ID)) {
    ar_log_error() << "stream_info message had invalid ID.\n";
    return "KVH_ERROR";
  }
  // A reference keeps the node while a frame on another thread may erase it.
  arDatabaseNode* node = _soundDatabase.getNodeRef(ID, true);
  // Null for a missing node as well as for one of another type. In the second case a reference is
  // held, so the failure branch must release it too.
  arStreamNode* stream =
      node && node->getTypeCode() == 4 ? dynamic_cast<arStreamNode*>(node) : nullptr;
  if (!stream) {
    if (node) node->unref();
    ar_log_error() << "stream_info message found no node.\n";
    return "KVH_ERROR";
  }
  // Built before unref, because the node may go away with that reference. A stream at 1500 ms of
  // 60000 gives "1500/60000".
  const std::string reply =
      std::to_string(stream->getTime()) + "/" + std::to_string(stream->getDuration());
  node->unref();
  return reply;
}

bool ar_soundClientConnectionCallback(void*, arTemplateDictionary*) {
  return true;
}

bool ar_soundClientConsumptionCallback(void* client, ARchar* buffer) {
  arSoundClient* c = static_cast<arSoundClient*>(client);
  if (!c->_soundDatabase.handleDataQueue(buffer)) {
    ar_log_error() << "failed to consume buffer.\n";
    return false;
  }
  return true;
}

bool ar_soundClientActionCallback(void* client) {
  return static_cast<arSoundClient*>(client)->_render();
}

bool ar_soundClientPostSyncCallback(void*) {
  FMOD_SYSTEM* system = ar_fmod();
  // Having no audio system counts as success here, so a silent client does not fail its frame
  // steps.
  if (!system) return true;
  return ar_fmodcheck3(FMOD_System_Update(system), __FILE__, __LINE__);
}

bool ar_soundClientNullCallback(void*) {
  return true;
}

bool ar_soundClientDisconnectCallback(void* client) {
  arSoundClient* c = static_cast<arSoundClient*>(client);
  ar_log_remark() << "disconnected.\n";
  // Clears the bundle path as well as the tree, so that neither is left over from the old server
  // when a new connection fills the tree again.
  c->_soundDatabase.setDataBundlePath("NULL", "NULL");
  c->_soundDatabase.reset();
  return true;
}
