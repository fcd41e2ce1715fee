// A stream node: one sound file played as a stream, with paused state,
// amplitude and a seek request carried by "stream" records.
#ifndef AR_STREAM_NODE_H
#define AR_STREAM_NODE_H

#include <atomic>
#include <string>

#include "arAudio.h"
#include "arSoundNode.h"

class arStreamNode : public arSoundNode {
 public:
  arStreamNode();
  // Releases the stream in a client database.
  ~arStreamNode() override;

  // "time" carries the current playback position.
  arStructuredData* dumpData() override;
  // Reads "paused", "amplitude" and "time" (a seek request) in that order,
  // stopping at the first that cannot be read; true only when all three were read.
  bool receiveData(arStructuredData* record) override;
  // Opens the file named last (once per name), then applies volume, a pending seek and the
  // paused state and reads the position. A server, or a process without an audio system,
  // keeps the state only.
  bool render() override;

  std::string getFileName() const { return _fileName; }
  int getPaused() const { return _paused; }
  int getRequestedTime() const { return _msecRequested; }
  // Read by the stream-information reply, possibly on another thread.
  int getTime() const { return _msecNow; }
  int getDuration() const { return _msecDuration; }

 private:
  FMOD_CHANNEL* _channel;
  FMOD_SOUND* _stream;
  std::string _fileName;
  std::string _fileNamePrev;
  int _paused;
  int _msecRequested;
  std::atomic<int> _msecNow;
  std::atomic<int> _msecDuration;
  bool _complained;
};

#endif
