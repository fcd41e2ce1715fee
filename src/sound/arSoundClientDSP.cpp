// The sound client's tap on the final mix: the microphone recording, the DSP unit and its
// callback, the relay of each block's waveform and the waveform service "KVH_WAVEFORM".
// Threads: startDSP, microphoneVolume and the service's start run on the thread that drives the
// client; the callback, the tap function and relayWaveform on the mixer thread, which only
// queues the blocks (at most 8; the oldest go first) for the sender thread, so a slow waveform
// client never holds up the mix; the accept thread adds connections under the data server's
// own lock. `dspClientLock` is held while the callback uses a client: a client's destructor,
// having cleared __globalSoundClient, takes it once so no callback still uses it.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "arAudioLibrary.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSoundClient.h"

namespace {

std::mutex dspClientLock;

const int waveFloats = 1024;
const float waveScale = 14000.0f;
// A waveform client that takes nothing for this long is dropped.
const double waveSendTimeoutUsec = 2e6;
// The accept thread ends after this many failures in a row: the listener is broken.
const int acceptFailuresToStop = 50;

bool check(FMOD_RESULT r, int line) {
  return ar_fmodcheck3(r, __FILE__, line);
}

// The block passed on: per frame the channels both sides have, the output's others silent.
void passOn(const float* in, float* out, unsigned int length, int inChannels, int outChannels) {
  if (inChannels == outChannels) {
    if (in != out) std::memmove(out, in, sizeof(float) * length * unsigned(inChannels));
    return;
  }
  const int both = std::min(inChannels, outChannels);
  for (unsigned int i = 0; i < length; ++i) {
    for (int c = 0; c < both; ++c) out[i * outChannels + c] = in[i * inChannels + c];
    for (int c = both; c < outChannels; ++c) out[i * outChannels + c] = 0.0f;
  }
}

}  // namespace

void arSoundClient::_initWaveform() {
  _waveTemplate.add("data", AR_FLOAT);
  _dspLanguage.add(&_waveTemplate);
  _waveData = new arStructuredData(&_waveTemplate);
  _waveData->setDataDimension("data", waveFloats);
  _waveDataPtr = static_cast<float*>(_waveData->getDataPtr("data", AR_FLOAT));
  if (_waveDataPtr) std::fill(_waveDataPtr, _waveDataPtr + waveFloats, 0.0f);
  _dataServer.setSendTimeout(waveSendTimeoutUsec);
  _waveRing.assign(size_t(waveQueueBlocks) * waveFloats, 0.0f);
}

void arSoundClient::_stopDSP() {
  arSoundClient* self = this;
  __globalSoundClient.compare_exchange_strong(self, nullptr);
  // Returns after the block in progress; a released system answers at once.
  if (_DSPunit) (void)FMOD_DSP_Remove(_DSPunit);
  _DSPunit = nullptr;
  { std::lock_guard<std::mutex> g(dspClientLock); }
  {
    std::lock_guard<std::mutex> g(_waveLock);
    _waveStop = true;
  }
  _waveReady.notify_all();
  if (_sendThread.joinable()) _sendThread.join();
  _acceptStop = true;
  _dataServer.stopListening();
  if (_connectionThread.joinable()) _connectionThread.join();
}

bool arSoundClient::startDSP() {
  if (_dspStarted) return true;
  _dspStarted = true;  // before anything can fail: a failed start is not retried
  ar_log_remark() << "DSP started.\n";
  FMOD_SYSTEM* system = ar_fmod();
  if (!system) return false;

  FMOD_CREATESOUNDEXINFO info;
  std::memset(&info, 0, sizeof(info));
  info.cbsize = int(sizeof(info));
  info.length = 441000;  // 5 s of 16-bit mono at 44100 Hz
  info.numchannels = 1;
  info.defaultfrequency = 44100;
  info.format = FMOD_SOUND_FORMAT_PCM16;
  FMOD_SOUND* recording = nullptr;
  if (!check(FMOD_System_CreateSound(system, nullptr,
                                     FMOD_OPENUSER | FMOD_SOFTWARE | FMOD_3D | FMOD_LOOP_NORMAL,
                                     &info, &recording),
             __LINE__))
    return false;
  if (!check(FMOD_System_RecordStart(system, recording, true), __LINE__))
    ar_log_error() << "failed to start recording.\n";
  if (!check(FMOD_System_PlaySound(system, FMOD_CHANNEL_FREE, recording, true, &_recordChannel),
             __LINE__))
    return false;
  if (!check(FMOD_Channel_SetVolume(_recordChannel, float(_microphoneVolume) / 255.0f), __LINE__))
    return false;
  if (!check(FMOD_Channel_SetPaused(_recordChannel, true), __LINE__)) return false;

  FMOD_DSP_DESCRIPTION description;
  std::memset(&description, 0, sizeof(description));
  description.read = ar_soundClientDSPCallback;
  if (!check(FMOD_System_CreateDSP(system, &description, &_DSPunit), __LINE__)) return false;
  if (!check(FMOD_System_AddDSP(system, _DSPunit), __LINE__)) return false;
  return check(FMOD_DSP_SetActive(_DSPunit, true), __LINE__);
}

bool arSoundClient::microphoneVolume(int level) {
  level = std::max(0, std::min(255, level));
  _microphoneVolume = level;
  if (!_recordChannel) return true;  // used when the DSP starts
  if (!check(FMOD_Channel_SetVolume(_recordChannel, float(level) / 255.0f), __LINE__)) return false;
  return check(FMOD_Channel_SetPaused(_recordChannel, level == 0), __LINE__);
}

void arSoundClient::relayWaveform() {
  if (auto tap = _dspTap.load()) tap(_waveDataPtr);
  if (!_dataServerRegistered || !_waveDataPtr) return;
  {
    std::lock_guard<std::mutex> g(_waveLock);
    if (_waveCount == size_t(waveQueueBlocks)) {
      _waveFirst = (_waveFirst + 1) % waveQueueBlocks;
      --_waveCount;
      ++_waveDropped;
    }
    const size_t slot = (_waveFirst + _waveCount) % waveQueueBlocks;
    std::copy(_waveDataPtr, _waveDataPtr + waveFloats, _waveRing.begin() + long(slot * waveFloats));
    ++_waveCount;
  }
  _waveReady.notify_one();
}

void arSoundClient::_sendLoop() {
  arStructuredData record(&_waveTemplate);
  long reported = 0;
  std::vector<float> block(waveFloats);
  for (;;) {
    long dropped = 0;
    {
      std::unique_lock<std::mutex> g(_waveLock);
      _waveReady.wait(g, [this] { return _waveStop || _waveCount > 0; });
      if (_waveStop) return;
      const auto first = _waveRing.begin() + long(_waveFirst * waveFloats);
      std::copy(first, first + waveFloats, block.begin());
      _waveFirst = (_waveFirst + 1) % waveQueueBlocks;
      --_waveCount;
      dropped = _waveDropped;
    }
    if (dropped != reported) {
      ar_log_debug() << "arSoundClient dropped " << (dropped - reported)
                     << " waveform blocks behind a slow client.\n";
      reported = dropped;
    }
    if (_dataServer.getNumberConnectedActive() <= 0) continue;
    if (record.dataIn("data", block.data(), AR_FLOAT, waveFloats)) _dataServer.sendData(&record);
  }
}

bool arSoundClient::start(arKVHClient& client) {
  _startWaveformService(client);
  _cliSync.setServiceName("KVH_SOUND");
  return _cliSync.init(client) && _cliSync.start();
}

bool arSoundClient::_startWaveformService(arKVHClient& client) {
  if (_dataServerRegistered) return true;
  const std::string name = client.createComplexServiceName("KVH_WAVEFORM");
  int port = -1;
  if (!client.registerService(name, "sound", 1, &port)) return false;
  _dataServer.setPort(port);
  _dataServer.setInterface("INADDR_ANY");
  for (int tries = 0; tries < 10; ++tries) {
    if (_dataServer.beginListening(&_dspLanguage)) {
      client.confirmPorts(name, "sound", 1, &port);
      _sendThread = std::thread([this] { _sendLoop(); });
      _connectionThread = std::thread(ar_soundClientWaveformConnectionTask, this);
      _dataServerRegistered = true;
      return true;
    }
    ar_log_error() << "failed to listen on brokered port.\n";
    client.requestNewPorts(name, "sound", 1, &port);
    _dataServer.setPort(port);
  }
  return false;
}

void arSoundClient::_acceptLoop() {
  int failures = 0;
  while (!_acceptStop) {
    if (_dataServer.acceptConnection()) {
      failures = 0;
      continue;
    }
    if (_acceptStop) break;
    if (++failures >= acceptFailuresToStop) {
      ar_log_error() << "arSoundClient's waveform service stopped: its listener fails.\n";
      break;
    }
    ar_log_warning()
        << "arSoundClient's waveform service: a connection failed; accepting goes on.\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1000, 20 * failures)));
  }
}

void ar_soundClientWaveformConnectionTask(void* client) {
  static_cast<arSoundClient*>(client)->_acceptLoop();
}

FMOD_RESULT ar_soundClientDSPCallback(FMOD_DSP_STATE*, float* in, float* out, unsigned int length,
                                      int inChannels, int outChannels) {
  if (!in || !out || inChannels < 0 || outChannels < 0) return FMOD_OK;
  std::lock_guard<std::mutex> g(dspClientLock);
  arSoundClient* c = __globalSoundClient.load();
  if (!c) {
    passOn(in, out, length, inChannels, outChannels);
    return FMOD_OK;
  }
  switch (c->_soundDatabase._renderMode) {
    case 0: {
      float* w = c->_waveDataPtr;
      const unsigned int n = std::min<unsigned int>(length, waveFloats);
      if (w && inChannels >= 2) {
        for (unsigned int i = 0; i < n; ++i)
          w[i] = (in[i * inChannels] + in[i * inChannels + 1]) * waveScale;
      } else if (w && inChannels == 1) {
        for (unsigned int i = 0; i < n; ++i) w[i] = in[i] * waveScale;
      }
      passOn(in, out, length, inChannels, outChannels);
      c->relayWaveform();
      break;
    }
    case 1:
      if (inChannels != 2 || outChannels != 2) {
        ar_log_error() << "fmodplugin internal error: wrong number of channels.\n";
        break;
      }
      for (unsigned int i = 0; i < length; ++i) {
        const float v = i ? in[2 * (i - 1)] : 0.0f;
        out[2 * i] = v;
        out[2 * i + 1] = v;
      }
      break;
    default:
      break;
  }
  return FMOD_OK;
}
