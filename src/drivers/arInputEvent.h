// One value of one element of an input device: a button, an axis or a matrix with its index.
// Events are copied freely by queues and states; only matrix events own heap storage.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "arMath.h"

// The highest element index that input from outside may name: records and the state's setters
// refuse anything beyond it, so a stray index cannot make a state allocate billions of elements.
const unsigned AR_INPUT_MAX_INDEX = 65535;

enum arInputEventType : int32_t {
  AR_EVENT_GARBAGE = -1,
  AR_EVENT_BUTTON = 0,
  AR_EVENT_AXIS = 1,
  AR_EVENT_MATRIX = 2
};

class arInputEvent {
 public:
  arInputEvent();
  arInputEvent(arInputEventType type, unsigned index);
  arInputEvent(arInputEventType type, unsigned index, int button);
  arInputEvent(arInputEventType type, unsigned index, float axis);
  // A new matrix of the 16 floats in storage order, whatever the type.
  arInputEvent(arInputEventType type, unsigned index, const float* matrix);
  arInputEvent(const arInputEvent& e);
  arInputEvent& operator=(const arInputEvent& e);
  virtual ~arInputEvent();

  arInputEventType getType() const { return _type; }
  unsigned getIndex() const { return _index; }
  void setIndex(unsigned index) { _index = index; }

  // Reading the value of another kind logs one error line and returns the stored field.
  int getButton() const;
  float getAxis() const;
  arMatrix4 getMatrix() const;

  // Writing a value of another kind is refused silently.
  bool setButton(unsigned value);
  bool setAxis(float value);
  bool setMatrix(const float* m);
  bool setMatrix(const arMatrix4& m);

  void trash();
  void zero();

 private:
  arInputEventType _type;
  unsigned _index;
  int _button;
  float _axis;
  arMatrix4* _matrix;
};

class arButtonEvent : public arInputEvent {
 public:
  arButtonEvent(unsigned index, int value) : arInputEvent(AR_EVENT_BUTTON, index, value) {}
};

class arAxisEvent : public arInputEvent {
 public:
  arAxisEvent(unsigned index, float value) : arInputEvent(AR_EVENT_AXIS, index, value) {}
};

class arMatrixEvent : public arInputEvent {
 public:
  arMatrixEvent(unsigned index, const float* value) : arInputEvent(AR_EVENT_MATRIX, index, value) {}
  arMatrixEvent(unsigned index, const arMatrix4& value)
      : arInputEvent(AR_EVENT_MATRIX, index, value.v) {}
};

class arGarbageEvent : public arInputEvent {
 public:
  arGarbageEvent() : arInputEvent() {}
};

std::ostream& operator<<(std::ostream& os, const arInputEvent& e);
