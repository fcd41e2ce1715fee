// The producing end of an input channel: a driver declares its device's numbers of buttons, axes
// and matrices, stages values and sends them as one "input" record to its sink. No lock: one
// thread at a time uses a source; a send runs the sink on the sending thread.
#pragma once

#include <string>
#include <vector>

#include "arInputLanguage.h"
#include "arMath.h"

class arInputSink;
class arKVHClient;
class arStructuredData;

class arInputSource {
 public:
  arInputSource();
  virtual ~arInputSource();
  arInputSource(const arInputSource&) = delete;
  arInputSource& operator=(const arInputSource&) = delete;

  virtual bool init(arKVHClient&) { return true; }
  virtual bool start() { return true; }
  virtual bool stop() { return true; }
  virtual bool restart() { return stop() && start(); }
  virtual void handleMessage(const std::string& /*type*/, const std::string& /*body*/) {}

  int getNumberButtons() const { return _numberButtons; }
  int getNumberAxes() const { return _numberAxes; }
  int getNumberMatrices() const { return _numberMatrices; }
  int getChannel() const { return _channel; }

  // Wiring, called by the input node as it adds the source.
  void _setInputSink(int channel, arInputSink* sink);
  void setInputNode(arInputSink* sink) { _sink = sink; }

  // Staging: one record for everything queued since the last sendQueue().
  void queueButton(int index, int value);
  void queueAxis(int index, float value);
  void queueMatrix(int index, const arMatrix4& value);
  void sendQueue();

  // One value in a record of its own; the staging is left alone.
  void sendButton(int index, int value);
  void sendAxis(int index, float value);
  void sendMatrix(int index, const arMatrix4& value);
  // NULL index lists mean 0, 1, 2, ...; indices are not tested against the declared counts.
  void sendButtonsAxesMatrices(int numButtons, const int* buttonIndices, const int* buttonValues,
                               int numAxes, const int* axisIndices, const float* axisValues,
                               int numMatrices, const int* matrixIndices,
                               const arMatrix4* matrixValues);

  static const int maxStagedEvents = 768;
  static const int maxStagedValues = 256;
  static const int maxElements = 254;

 protected:
  // Counts are cut to 0..254 with an error line.
  void _setDeviceElements(int buttons, int axes, int matrices);
  bool _fillCommonData(arStructuredData* record);
  // NULL sends the source's own record.
  void _sendData(arStructuredData* record = nullptr);
  bool _reconfig();

  arInputLanguage _language;
  int _channel;
  arInputSink* _sink;
  arStructuredData* _data;
  int _numberButtons;
  int _numberAxes;
  int _numberMatrices;

 private:
  enum Kind { button = 0, axis = 1, matrix = 2 };
  bool _inRange(Kind kind, int index, const char* call);
  bool _store(int field, const void* values, arDataType type, int n);
  void _stage(Kind kind, int index);

  int _stagedTypes[maxStagedEvents];
  int _stagedIndices[maxStagedEvents];
  int _stagedButtons[maxStagedValues];
  float _stagedAxes[maxStagedValues];
  arMatrix4 _stagedMatrices[maxStagedValues];
  float _stagedMatrixFloats[16 * maxStagedValues];
  int _stagedEvents;
  int _stagedButtonCount;
  int _stagedAxisCount;
  int _stagedMatrixCount;
  std::vector<int> _batchIndices;
  std::vector<int> _batchTypes;
  std::vector<float> _batchMatrices;
  int _batchCapacity;
  // Per kind: which indices 0..255 were reported, and whether one outside them was.
  bool _warned[3][maxStagedValues];
  bool _warnedBeyond[3];
};

// A source without a device of its own: whoever holds it declares the counts and queues values.
class arGenericDriver : public arInputSource {
 public:
  // A value above the largest int counts as negative and becomes 0.
  void setSignature(unsigned buttons, unsigned axes, unsigned matrices) {
    _setDeviceElements(static_cast<int>(buttons), static_cast<int>(axes),
                       static_cast<int>(matrices));
  }
};
