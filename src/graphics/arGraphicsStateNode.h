// A node that sets one piece of drawing state for its subtree: point size or
// line width (a float), or shade model, lighting, blending, depth test or the
// blend function (two enumerated values). The state is named by text.
#ifndef AR_GRAPHICS_STATE_NODE_H
#define AR_GRAPHICS_STATE_NODE_H

#include <string>

#include "arGraphicsNode.h"

enum arGraphicsStateID : int {
  AR_G_GARBAGE_STATE = 0,
  AR_G_POINT_SIZE = 1,
  AR_G_LINE_WIDTH = 2,
  AR_G_SHADE_MODEL = 3,
  AR_G_LIGHTING = 4,
  AR_G_BLEND = 5,
  AR_G_DEPTH_TEST = 6,
  AR_G_BLEND_FUNC = 7
};

enum arGraphicsStateValue : int {
  AR_G_FALSE = 0,
  AR_G_TRUE = 1,
  AR_G_SMOOTH = 2,
  AR_G_FLAT = 3,
  AR_G_ZERO = 4,
  AR_G_ONE = 5,
  AR_G_DST_COLOR = 6,
  AR_G_SRC_COLOR = 7,
  AR_G_ONE_MINUS_DST_COLOR = 8,
  AR_G_ONE_MINUS_SRC_COLOR = 9,
  AR_G_SRC_ALPHA = 10,
  AR_G_ONE_MINUS_SRC_ALPHA = 11,
  AR_G_DST_ALPHA = 12,
  AR_G_ONE_MINUS_DST_ALPHA = 13,
  AR_G_SRC_ALPHA_SATURATE = 14
};

class arGraphicsStateNode : public arGraphicsNode {
 public:
  arGraphicsStateNode();
  ~arGraphicsStateNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

  std::string getStateName();
  arGraphicsStateID getStateID();
  bool isFloatState();
  bool isFloatState(const std::string& name);
  // False (outputs untouched) for a float state.
  bool getStateValuesInt(arGraphicsStateValue& first, arGraphicsStateValue& second);
  // AR_G_FALSE for a float state or a `which` other than 0 and 1.
  arGraphicsStateValue getStateValueInt(int which);
  std::string getStateValueString(int which);
  // False (output untouched) for an int state.
  bool getStateValueFloat(float& value);
  float getStateValueFloat();

  bool setGraphicsStateFloat(const std::string& name, float value);
  bool setGraphicsStateInt(const std::string& name, arGraphicsStateValue first,
                           arGraphicsStateValue second);
  bool setGraphicsStateString(const std::string& name, const std::string& first,
                              const std::string& second);

  static arGraphicsStateID _convertStringToStateID(const std::string& name);
  static std::string _convertStateIDToString(arGraphicsStateID ID);
  static arGraphicsStateValue _convertStringToStateValue(const std::string& name);
  static std::string _convertStateValueToString(arGraphicsStateValue value);
  static bool _checkFloatState(arGraphicsStateID ID);

 protected:
  // NULL values: (AR_G_FALSE, AR_G_FALSE).
  arStructuredData* _dumpData(const std::string& name, const arGraphicsStateValue* values,
                              float value, bool fromPool);

  std::string _stateName;
  arGraphicsStateID _stateID;
  arGraphicsStateValue _stateValueInt[2];
  float _stateValueFloat;
};

#endif
