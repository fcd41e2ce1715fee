// A desk stand-in for trackers: keys and mouse motion drive a simulated head, a wand with
// buttons and a two-axis joystick, which the simulator feeds into an input node as one device
// (matrix 0 head, matrix 1 wand, axes 0/1 joystick x/y, buttons 0..n-1). The digit keys choose
// what mouse motion does; pressing the active digit again resets that part. Main thread only;
// the overlay picture needs the window's context current and freeglut initialised.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "arFrameworkObject.h"
#include "arInputSource.h"
#include "arMath.h"
#include "arMathUtilities.h"

class arInputNode;
class arKVHClient;

// One simulated part: heading/pitch/roll about y, x, z (radians) and a position.
struct arSimulatedPose {
  arSimulatedPose(const arVector3& home = arVector3(0, 0, 0));
  // translation(position) x rotation(angles).
  arMatrix4 matrix() const;

  arEulerAngles angles;
  arVector3 position;
  arVector3 homePosition;
};

class arInputSimulator : public arFrameworkObject {
 public:
  arInputSimulator();
  ~arInputSimulator() override = default;

  void draw() override;
  void drawWithComposition() override;

  virtual bool configure(arKVHClient& client);
  virtual void advance();
  virtual void keyboard(unsigned char key, int state, int x, int y);
  virtual void mouseButton(int button, int state, int x, int y);
  virtual void mousePosition(int x, int y);
  virtual bool setMouseButtons(std::vector<unsigned int>& buttons);

  // Adds the simulator's device to the node as a source the node does not own.
  void registerInputNode(arInputNode* node);
  std::vector<unsigned int> getMouseButtons() const;
  void setNumberButtonEvents(unsigned int numButtonEvents);

  // State, for the overlay and for tests.
  unsigned int getNumberButtonEvents() const { return _numButtonEvents; }
  unsigned int getNumberButtonRows() const { return _numButtonRows; }
  int getButtonRow() const { return _buttonRow; }
  int getInteractionMode() const { return _interactionMode; }
  bool getDragNeedsButton() const { return _dragNeedsButton; }
  const std::vector<char>& getButtonLabels() const { return _buttonLabels; }
  const std::vector<int>& getButtonValues() const { return _buttonValues; }
  float getJoystickX() const { return _joystick[0]; }
  float getJoystickY() const { return _joystick[1]; }
  const arSimulatedPose& getHeadPose() const { return _headPose; }
  const arSimulatedPose& getWandPose() const { return _wandPose; }
  const arSimulatedPose& getViewPose() const { return _viewPose; }
  arMatrix4 getHeadMatrix() const { return _headPose.matrix(); }
  arMatrix4 getWandMatrix() const { return _wandPose.matrix(); }
  // The hint bar's text for the current mode; empty for a mode outside 0..9.
  std::string getHint() const;
  const char* hintText() const;
  arGenericDriver& getDriver() { return _driver; }
  // The pointer position that the next motion is measured from; false while none is known.
  bool getMousePosition(int& x, int& y) const {
    x = _mouseXPrev;
    y = _mouseYPrev;
    return _mousePositionKnown;
  }

 protected:
  bool _computeButtonRows();
  // Parts of the overlay picture, in the order draw() uses them.
  void _drawHead() const;
  void _drawWand() const;
  void _drawGamepad() const;
  void _drawHint() const;

  bool _mousePositionKnown;
  int _mouseXPrev;
  int _mouseYPrev;
  unsigned int _numButtonEvents;
  std::map<unsigned int, int> _mouseButtons;
  std::vector<char> _buttonLabels;
  int _buttonRow;
  int _interactionMode;
  arSimulatedPose _headPose;
  arSimulatedPose _wandPose;
  float _joystick[2];
  std::vector<int> _buttonValues;
  arGenericDriver _driver;
  arSimulatedPose _viewPose;
  bool _dragNeedsButton;
  unsigned int _numButtonRows;
};

// Makes a simulator from the plug-in named by KVH_INPUTSIM/sim_type, or none.
class arInputSimulatorFactory {
 public:
  explicit arInputSimulatorFactory(const std::string& searchPath = "") : _searchPath(searchPath) {}
  // A new simulator owned by the caller, or NULL (no plug-in configured, or it failed to load).
  arInputSimulator* createSimulator(arKVHClient& client);

 private:
  std::string _searchPath;
};
