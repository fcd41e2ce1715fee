// The state stacks of one draw walk: while the walk is inside a state node's
// subtree the node sits on the stack of its kind, and drawables ask the context
// to set the OpenGL state for points, lines or filled primitives from the
// nearest node of every kind.
#ifndef AR_GRAPHICS_CONTEXT_H
#define AR_GRAPHICS_CONTEXT_H

#include <GL/gl.h>

#include <utility>
#include <vector>

#include "arGraphicsStateNode.h"

class arDatabaseNode;
class arGraphicsNode;
class arGraphicsWindow;
class arViewport;

class arGraphicsContext {
 public:
  arGraphicsContext(arGraphicsWindow* window, arViewport* viewport);
  virtual ~arGraphicsContext();

  // Called by the walk on entering and on leaving every node.
  void pushNode(arDatabaseNode* node);
  void popNode(arDatabaseNode* node);
  // The innermost node of type code 1, 6, 8, 10, 11, 12, 13, 14 or 16; NULL otherwise.
  arGraphicsNode* getNode(int typeCode);

  // blendFactor comes in as the caller's factor and goes out as the one in effect.
  void setPointState(float& blendFactor);
  void setLineState(float& blendFactor);
  void setTriangleState(float& blendFactor);

  void clear();

  arGraphicsWindow* _window;
  arViewport* _viewport;

 private:
  std::vector<arGraphicsNode*>* _nodeStack(int typeCode);
  void _pushGraphicsState(arDatabaseNode* node);
  void _popGraphicsState(arDatabaseNode* node);
  void _setState(float& blendFactor, bool forceBlend);
  static GLenum _decodeBlendFunction(arGraphicsStateValue value);

  std::vector<arGraphicsNode*> _pointsStack;
  std::vector<arGraphicsNode*> _blendStack;
  std::vector<arGraphicsNode*> _normal3Stack;
  std::vector<arGraphicsNode*> _color4Stack;
  std::vector<arGraphicsNode*> _tex2Stack;
  std::vector<arGraphicsNode*> _indexStack;
  std::vector<arGraphicsNode*> _materialStack;
  std::vector<arGraphicsNode*> _textureStack;
  std::vector<arGraphicsNode*> _bumpMapStack;
  std::vector<float> _pointSizeStack;
  std::vector<float> _lineWidthStack;
  std::vector<arGraphicsStateValue> _shadeModelStack;
  std::vector<bool> _lightingStack;
  std::vector<bool> _depthTestStack;
  // Kept in step with the tree like the others, but no state selection reads
  // it: how a blend state should combine with the blend factor and a
  // texture's alpha is not settled.
  std::vector<bool> _blendEnableStack;
  std::vector<std::pair<arGraphicsStateValue, arGraphicsStateValue>> _blendFuncStack;
};

#endif
