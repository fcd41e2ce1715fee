// An input source fed by a remote input service: finds "KVH_INPUT" + slot through the cluster
// client, dials it, follows the sender's signature and hands every record to its sink. While the
// service is gone the source shows a device without elements and searches again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "arDataClient.h"
#include "arInputSource.h"
#include "arThread.h"
#include "arTime.h"

class arKVHClient;

class arNetInputSource : public arInputSource {
 public:
  arNetInputSource();
  // Ends and joins the connection thread (see stop()).
  ~arNetInputSource() override;

  bool setSlot(unsigned slot);
  unsigned getSlot() const { return _slot; }
  bool init(arKVHClient& client) override;
  // Refused while the connection thread runs.
  bool start() override;
  // Ends the connection thread and waits for it: a search the cluster server has not answered
  // yet and the pause between searches are given up at once (within a tenth of a second).
  bool stop() override;

  // The back-off between failed searches; tests replace its sleep.
  arSleepBackoff& backoff() { return _backoff; }
  bool running() const { return _running.load(); }

  void _connectionTask();
  void _dataTask();
  void _closeConnection();
  // One record as read from the service (size: the readable bytes): reconfigures on a new
  // signature, then delivers. false: dropped with an error line.
  bool _handleRecord(const char* record, int size);

 private:
  arDataClient _dataClient;
  arKVHClient* _client;
  char* _dataBuffer;
  int _dataBufferSize;
  unsigned _slot;
  std::string _previousHost;
  bool _connected;
  bool _sourceConfigured;
  arSleepBackoff _backoff;
  arThread _thread;
  std::atomic<bool> _running;
  std::atomic<bool> _stopRequested;
  // The back-off's pause waits here, so that stop() cuts it short.
  std::mutex _pauseLock;
  std::condition_variable _pauseSignal;
};

void ar_netInputSourceConnectionTask(void* source);
