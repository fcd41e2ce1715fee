// A stream node: one sound file played as a stream, with paused state,
// amplitude and a seek request carried by "stream" records.
#ifndef AR_STREAM_NODE_H
#define AR_STREAM_NODE_H

#include <string>

#include "arSoundNode.h"

class arStreamNode : public arSoundNode {
 public:
  arStreamNode();

  // "time" carries the current playback position.
  arStructuredData* dumpData() override;
  // Reads "paused", "amplitude" and "time" (a seek request) in that order,
  // stopping at the first that cannot be read; true only when all three were read.
  bool receiveData(arStructuredData* record) override;
  // This build has no audio output: the node keeps its state and opens nothing.
  bool render() override;

  std::string getFileName() const { return _fileName; }
  int getPaused() const { return _paused; }
  int getRequestedTime() const { return _msecRequested; }
  int getTime() const { return _msecNow; }
  int getDuration() const { return _msecDuration; }

 private:
  std::string _fileName;
  std::string _fileNamePrev;
  int _paused;
  int _msecRequested;
  int _msecNow;
  int _msecDuration;
};

#endif
