// The current value of every button, axis and matrix of one combined input device, the buttons
// remembered for press and release edges, and the per-device ranges. Every public operation
// takes the state's own re-entrant lock, so any thread may call it.
#pragma once

#include <iosfwd>
#include <vector>

#include "arInputDeviceMap.h"
#include "arInputEvent.h"
#include "arMath.h"
#include "arThread.h"

class arStructuredData;

class arInputState {
 public:
  arInputState();
  arInputState(const arInputState& s);
  arInputState& operator=(const arInputState& s);
  ~arInputState();

  unsigned getNumberButtons() const;
  unsigned getNumberAxes() const;
  unsigned getNumberMatrices() const;

  // Out-of-range reads give resting values: 0, 0.0, the identity, false.
  int getButton(unsigned i) const;
  float getAxis(unsigned i) const;
  arMatrix4 getMatrix(unsigned i) const;
  bool getOnButton(unsigned i) const;
  bool getOffButton(unsigned i) const;

  // Grow on demand up to AR_INPUT_MAX_INDEX; an index beyond it is refused with false.
  bool setButton(unsigned i, int value);
  bool setAxis(unsigned i, float value);
  bool setMatrix(unsigned i, const arMatrix4& m);
  bool update(const arInputEvent& event);

  // Resizes the value arrays to exactly these lengths; the devices are not touched.
  void setSignature(unsigned buttons, unsigned axes, unsigned matrices, bool printWarnings);
  void addInputDevice(unsigned buttons, unsigned axes, unsigned matrices);
  void remapInputDevice(unsigned device, unsigned buttons, unsigned axes, unsigned matrices);
  bool getButtonOffset(unsigned device, unsigned& offset) const;
  bool getAxisOffset(unsigned device, unsigned& offset) const;
  bool getMatrixOffset(unsigned device, unsigned& offset) const;

  bool saveToBuffers(int* buttons, float* axes, float* matrices) const;
  bool setFromBuffers(const int* buttons, unsigned numButtons, const float* axes, unsigned numAxes,
                      const float* matrices, unsigned numMatrices);

  void updateLastButtons();
  void updateLastButton(unsigned i);

  arIntInputDeviceMap getButtonDeviceMap() const;
  arFloatInputDeviceMap getAxisDeviceMap() const;
  arMatrixInputDeviceMap getMatrixDeviceMap() const;

 private:
  std::vector<int> _buttons;
  std::vector<float> _axes;
  std::vector<arMatrix4> _matrices;
  std::vector<int> _lastButtons;
  arIntInputDeviceMap _buttonInputMap;
  arFloatInputDeviceMap _axisInputMap;
  arMatrixInputDeviceMap _matrixInputMap;
  mutable arLock _l;

  void _init();
  void _copyValues(const arInputState& s);
  int _getButton(unsigned i) const;
  float _getAxis(unsigned i) const;
  arMatrix4 _getMatrix(unsigned i) const;
  bool _getOnButton(unsigned i) const;
  bool _getOffButton(unsigned i) const;
  bool _setButton(unsigned i, int value);
  bool _setAxis(unsigned i, float value);
  bool _setMatrix(unsigned i, const arMatrix4& m);
  void _setSignature(unsigned buttons, unsigned axes, unsigned matrices, bool printWarnings);

  // Writes the counts and values of one locked view of the state.
  friend bool ar_saveInputStateToStructuredData(const arInputState* state,
                                                arStructuredData* record);
};

std::ostream& operator<<(std::ostream& os, const arInputState& s);
