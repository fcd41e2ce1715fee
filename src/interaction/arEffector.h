// A tracked pointer seen through a slice of the input: one input matrix, a range of buttons and a
// range of axes, kept in a small input state of its own and placed in the navigated world. It
// touches at most one interactable and grabs at most one. Frame-loop thread only.
#pragma once

#include <memory>

#include "arDragManager.h"
#include "arInputEvent.h"
#include "arInputState.h"
#include "arMath.h"

class arInteractable;
class arInteractionSelector;
class arGrabCondition;
class arDragBehavior;

class arEffector {
 public:
  typedef void (*DrawCallback)(const arEffector&);

  arEffector();
  arEffector(unsigned matrixIndex, unsigned numButtons, unsigned loButton, unsigned buttonOffset,
             unsigned numAxes, unsigned loAxis, unsigned axisOffset);
  arEffector(unsigned matrixIndex, unsigned numButtons, unsigned loButton, unsigned numAxes,
             unsigned loAxis);
  // The copy starts untouched, with an identity input matrix and a copy of the selector.
  arEffector(const arEffector& e);
  // Lets go of the target's objects; the target keeps its input matrix and its selector.
  arEffector& operator=(const arEffector& e);
  virtual ~arEffector();

  void updateState(const arInputEvent& event);
  void updateState(arInputState* state);
  virtual void setMatrix(const arMatrix4& m);
  void setTipOffset(const arVector3& offset);

  // The tip: the placement every drag reads.
  arMatrix4 getMatrix() const { return _tipMatrix; }
  arMatrix4 getBaseMatrix() const { return _baseMatrix; }
  arMatrix4 getInputMatrix() const { return _inputMatrix; }
  arMatrix4 getCenterMatrix() const;

  // Addressed from the offsets on: getButton(buttonOffset) is the first button of the range.
  int getButton(unsigned b);
  float getAxis(unsigned a);
  bool getOnButton(unsigned b);
  bool getOffButton(unsigned b);

  void setInteractionSelector(const arInteractionSelector& selector);
  // -1.0 (out of reach) with a message on standard error when no selector is set.
  float calcDistance(const arMatrix4& objectMatrix) const;

  void setDrag(const arGrabCondition& condition, const arDragBehavior& behavior);
  void deleteDrag(const arGrabCondition& condition);
  const arDragManager* getDragManager() const { return &_dragManager; }

  virtual bool requestGrab(arInteractable* object);
  virtual void requestUngrab(arInteractable* object);
  virtual void forceUngrab();
  // Both drop a disabled object first.
  virtual arInteractable* getGrabbedObject();
  virtual void setTouchedObject(arInteractable* object);
  virtual arInteractable* getTouchedObject();

  void setDrawCallback(DrawCallback callback) { _drawCallback = callback; }
  virtual void draw() const;

 protected:
  arInputState _inputState;
  arMatrix4 _inputMatrix;
  arMatrix4 _baseMatrix;
  arMatrix4 _centerOffsetMatrix;
  arMatrix4 _tipOffsetMatrix;
  arMatrix4 _tipMatrix;
  unsigned _matrixIndex;
  unsigned _numButtons;
  unsigned _loButton;
  unsigned _buttonOffset;
  unsigned _numAxes;
  unsigned _loAxis;
  unsigned _axisOffset;
  float _unitConversion;
  std::unique_ptr<arInteractionSelector> _selector;
  arInteractable* _touchedObject;
  arInteractable* _grabbedObject;
  arDragManager _dragManager;
  DrawCallback _drawCallback;

 private:
  void _copyFrom(const arEffector& e);
};
