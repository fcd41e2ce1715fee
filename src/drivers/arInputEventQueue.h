// A first-in-first-out batch of input events with per-kind counts and the signature (numbers of
// buttons, axes and matrices) of the device the batch speaks for. No lock: its owner serialises.
#pragma once

#include <deque>

#include "arInputEvent.h"

class arInputEventQueue {
 public:
  arInputEventQueue();
  arInputEventQueue(const arInputEventQueue& q);
  arInputEventQueue& operator=(const arInputEventQueue& q);
  ~arInputEventQueue();

  bool empty() const { return _queue.empty(); }
  unsigned size() const { return static_cast<unsigned>(_queue.size()); }
  unsigned getNumberButtons() const { return _numButtons; }
  unsigned getNumberAxes() const { return _numAxes; }
  unsigned getNumberMatrices() const { return _numMatrices; }
  unsigned getButtonSignature() const { return _buttonSignature; }
  unsigned getAxisSignature() const { return _axisSignature; }
  unsigned getMatrixSignature() const { return _matrixSignature; }

  void appendEvent(const arInputEvent& event);
  void appendQueue(const arInputEventQueue& q);
  // A garbage event (index 0) when the queue is empty.
  arInputEvent popNextEvent();
  // Drops the events; the signatures stay.
  void clear();
  // Raises freely; lowers a signature only down to the highest queued index of its kind + 1.
  void setSignature(unsigned buttons, unsigned axes, unsigned matrices);

  // The flat form: types and indices per event, values per kind in queue order. The caller sizes
  // the arrays from size() and the three counts.
  bool saveToBuffers(int* types, int* indices, int* buttons, float* axes, float* matrices) const;
  // Appends the events of a flat form of numButtons + numAxes + numMatrices entries; false when
  // an entry could not become an event (the valid ones are still appended).
  bool setFromBuffers(const int* types, const int* indices, const int* buttons, unsigned numButtons,
                      const float* axes, unsigned numAxes, const float* matrices,
                      unsigned numMatrices);

 private:
  std::deque<arInputEvent> _queue;
  unsigned _numButtons;
  unsigned _numAxes;
  unsigned _numMatrices;
  unsigned _buttonSignature;
  unsigned _axisSignature;
  unsigned _matrixSignature;

  int _highestIndex(arInputEventType type) const;
};
