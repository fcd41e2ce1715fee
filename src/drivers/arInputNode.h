// The hub of the input pipeline: merges its sources into one combined device (channel = device),
// shifts incoming indices into that index space, runs the events through its filter chain (one
// state per filter), applies them to its state and forwards the record to its sinks. Buffered,
// it keeps a frame's events for processBufferedEvents() on the frame thread instead.
// Lock order: "DATA_SERIALIZE" is always taken before a state's "INPUT_STATE".
#pragma once

#include <string>
#include <vector>

#include "arIOFilter.h"
#include "arInputEventQueue.h"
#include "arInputLanguage.h"
#include "arInputSink.h"
#include "arInputSource.h"
#include "arInputState.h"
#include "arThread.h"

class arInputNode : public arInputSink {
 public:
  explicit arInputNode(bool bufferEvents = false);
  // Deletes every source, filter and sink that was added with owned true (an owned source is
  // stopped first, as its threads deliver into the node), and none added with owned false: their
  // callers keep them alive longer than the node. A filter that replaceFilter or removeFilter
  // takes out is not deleted, whatever its flag.
  ~arInputNode() override;
  arInputNode(const arInputNode&) = delete;
  arInputNode& operator=(const arInputNode&) = delete;

  void addInputSource(arInputSource* source, bool owned);
  int addFilter(arIOFilter* filter, bool owned);
  bool replaceFilter(int ID, arIOFilter* filter, bool owned);
  bool removeFilter(int ID);
  void addInputSink(arInputSink* sink, bool owned);

  bool init(arKVHClient& client) override;
  bool start() override;
  bool stop() override;
  bool restart() override;
  void receiveData(int channel, arStructuredData* record) override;
  bool sourceReconfig(int channel) override;
  void processBufferedEvents();

  int getButton(int i) { return _inputState.getButton(unsigned(i)); }
  float getAxis(int i) { return _inputState.getAxis(unsigned(i)); }
  arMatrix4 getMatrix(int i) { return _inputState.getMatrix(unsigned(i)); }
  int getNumberButtons() { return int(_inputState.getNumberButtons()); }
  int getNumberAxes() { return int(_inputState.getNumberAxes()); }
  int getNumberMatrices() { return int(_inputState.getNumberMatrices()); }
  void _setSignature(int buttons, int axes, int matrices);

  // What has been added: sources by channel, filters in chain order (NULL out of range).
  int getNumberSources() const { return int(_inputSourceList.size()); }
  arInputSource* getInputSource(int channel) const {
    return channel >= 0 && channel < getNumberSources() ? _inputSourceList[size_t(channel)]
                                                        : nullptr;
  }
  bool buffered() const { return _bufferInputEvents; }
  int getNumberSinks() const { return int(_inputSinkList.size()); }
  int getNumberFilters() const { return int(_inputFilterList.size()); }
  arIOFilter* getFilter(int position) const {
    return position >= 0 && position < getNumberFilters() ? _inputFilterList[size_t(position)]
                                                          : nullptr;
  }

  // The combined state; the framework reads it as its input state.
  arInputState _inputState;

 private:
  bool _remapData(unsigned channel, arStructuredData* record);
  void _filterEventQueue(arInputEventQueue& queue);
  void _updateState(arInputEventQueue& queue);
  int _findUnusedFilterID() const;
  int _filterPosition(int ID) const;

  arInputLanguage _inputLanguage;
  arInputEventQueue _eventQueue;
  std::vector<arInputState> _filterStates;
  arLock _dataSerializationLock;
  std::vector<arInputSource*> _inputSourceList;
  std::vector<arIOFilter*> _inputFilterList;
  std::vector<arInputSink*> _inputSinkList;
  std::vector<bool> _iOwnSources;
  std::vector<bool> _iOwnFilters;
  std::vector<bool> _iOwnSinks;
  int _currentChannel;
  const bool _bufferInputEvents;
  arInputEventQueue _bufferedEvents;
  bool _initialized;
  std::string _label;
};
