// The receiving end of an input channel: anything that takes "input" records from a source (the
// input node, recorders, forwarders). Every operation has a do-nothing default.
#pragma once

class arKVHClient;
class arStructuredData;

class arInputSink {
 public:
  arInputSink() : _autoActivate(true) {}
  virtual ~arInputSink() = default;

  virtual bool init(arKVHClient&) { return true; }
  virtual bool start() { return true; }
  virtual bool stop() { return true; }
  // start() runs only when stop() succeeded.
  virtual bool restart() { return stop() && start(); }
  virtual void receiveData(int /*channel*/, arStructuredData* /*record*/) {}
  virtual bool sourceReconfig(int /*channel*/) { return true; }

  // Whether an input node starts this sink from its own start().
  bool _autoActivate;
};
