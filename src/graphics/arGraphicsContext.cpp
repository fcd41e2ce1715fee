// The draw walk's state stacks and the OpenGL state chosen from them.
#include "arGraphicsContext.h"

#include "arBlendNode.h"
#include "arDatabaseNode.h"
#include "arMaterialNode.h"
#include "arTexture.h"
#include "arTextureNode.h"

namespace {

// Keeps one stack per kind of state during a depth-first walk and turns the stack tops into OpenGL
// calls. pushNode and popNode sort a node by its type code: code 17 goes to value stacks chosen by
// state ID, the other known codes to node stacks. The three public state setters handle what is
// particular to points, lines or triangles, then share _setState for blending, material and depth
// test. An empty stack selects a default. Pushes and pops must nest strictly, since a pop removes
// the top without comparing nodes.
template <class T>
void popTop(std::vector<T>& stack) {
  // pop_back on an empty vector is undefined, so a pop without a matching push is ignored.
  if (!stack.empty()) stack.pop_back();
}

}  // namespace

arGraphicsContext::arGraphicsContext(arGraphicsWindow* window, arViewport* viewport)
    : _window(window), _viewport(viewport) {}

arGraphicsContext::~arGraphicsContext() {
  clear();
}

// Null means the type code has no stack. clear() uses the result untested, so each code in its
// list needs a case here.
std::vector<arGraphicsNode*>* arGraphicsContext::_nodeStack(int typeCode) {
  switch (typeCode) {
    case 1:
      return &_textureStack;
    case 6:
      return &_blendStack;
    case 8:
      return &_materialStack;
    case 10:
      return &_pointsStack;
    case 11:
      return &_normal3Stack;
    case 12:
      return &_color4Stack;
    case 13:
      return &_tex2Stack;
    case 14:
      return &_indexStack;
    case 16:
      return &_bumpMapStack;
    default:
      return nullptr;
  }
}

void arGraphicsContext::pushNode(arDatabaseNode* node) {
  if (!node) return;
  const int code = node->getTypeCode();
  if (code == 17) {
    _pushGraphicsState(node);
    return;
  }
  std::vector<arGraphicsNode*>* stack = _nodeStack(code);
  if (!stack) return;
  arGraphicsNode* g = dynamic_cast<arGraphicsNode*>(node);
  // A foreign class with a graphics type code still keeps the stack in step with the walk.
  stack->push_back(g);
}

void arGraphicsContext::popNode(arDatabaseNode* node) {
  if (!node) return;
  const int code = node->getTypeCode();
  if (code == 17) {
    _popGraphicsState(node);
    return;
  }
  if (std::vector<arGraphicsNode*>* stack = _nodeStack(code)) popTop(*stack);
}

// The result can be null even when the stack holds entries, because pushNode stores a null for a
// node that is not an arGraphicsNode. Callers therefore test the result of their cast.
arGraphicsNode* arGraphicsContext::getNode(int typeCode) {
  std::vector<arGraphicsNode*>* stack = _nodeStack(typeCode);
  return stack && !stack->empty() ? stack->back() : nullptr;
}

void arGraphicsContext::clear() {
  for (int code : {1, 6, 8, 10, 11, 12, 13, 14, 16}) _nodeStack(code)->clear();
  _pointSizeStack.clear();
  _lineWidthStack.clear();
  _shadeModelStack.clear();
  _lightingStack.clear();
  _depthTestStack.clear();
  _blendEnableStack.clear();
  _blendFuncStack.clear();
}

// Copies the state's values instead of keeping the node, so the subtree sees the values as they
// were on entry.
void arGraphicsContext::_pushGraphicsState(arDatabaseNode* node) {
  arGraphicsStateNode* s = dynamic_cast<arGraphicsStateNode*>(node);
  if (!s) return;
  arGraphicsStateValue first = AR_G_FALSE, second = AR_G_FALSE;
  float f = 1.0f;
  switch (s->getStateID()) {
    case AR_G_POINT_SIZE:
      // A node that yields no float still pushes the default size of 1, so that the later pop
      // finds an entry of its own.
      if (!s->getStateValueFloat(f)) f = 1.0f;
      _pointSizeStack.push_back(f);
      break;
    case AR_G_LINE_WIDTH:
      if (!s->getStateValueFloat(f)) f = 1.0f;
      _lineWidthStack.push_back(f);
      break;
    case AR_G_SHADE_MODEL:
      _shadeModelStack.push_back(s->getStateValueInt(0));
      break;
    case AR_G_LIGHTING:
      _lightingStack.push_back(s->getStateValueInt(0) != AR_G_FALSE);
      break;
    case AR_G_BLEND:
      _blendEnableStack.push_back(s->getStateValueInt(0) != AR_G_FALSE);
      break;
    case AR_G_DEPTH_TEST:
      _depthTestStack.push_back(s->getStateValueInt(0) != AR_G_FALSE);
      break;
    case AR_G_BLEND_FUNC:
      // The pair is source factor, then destination factor, the order in which _setState passes it
      // to glBlendFunc.
      s->getStateValuesInt(first, second);
      _blendFuncStack.emplace_back(first, second);
      break;
    default:
      break;
  }
}

void arGraphicsContext::_popGraphicsState(arDatabaseNode* node) {
  arGraphicsStateNode* s = dynamic_cast<arGraphicsStateNode*>(node);
  if (!s) return;
  // The state ID is read again on leaving. It must be the same as on entry, or the pop would take
  // from a different stack than the push filled.
  switch (s->getStateID()) {
    case AR_G_POINT_SIZE:
      popTop(_pointSizeStack);
      break;
    case AR_G_LINE_WIDTH:
      popTop(_lineWidthStack);
      break;
    case AR_G_SHADE_MODEL:
      popTop(_shadeModelStack);
      break;
    case AR_G_LIGHTING:
      popTop(_lightingStack);
      break;
    case AR_G_BLEND:
      popTop(_blendEnableStack);
      break;
    case AR_G_DEPTH_TEST:
      popTop(_depthTestStack);
      break;
    case AR_G_BLEND_FUNC:
      popTop(_blendFuncStack);
      break;
    default:
      break;
  }
}

// Values that are not blend factors fall through to GL_ONE.
GLenum arGraphicsContext::_decodeBlendFunction(arGraphicsStateValue value) {
  switch (value) {
    case AR_G_ZERO:
      return GL_ZERO;
    case AR_G_ONE:
      return GL_ONE;
    case AR_G_DST_COLOR:
      return GL_DST_COLOR;
    case AR_G_SRC_COLOR:
      return GL_SRC_COLOR;
    case AR_G_ONE_MINUS_DST_COLOR:
      return GL_ONE_MINUS_DST_COLOR;
    case AR_G_ONE_MINUS_SRC_COLOR:
      return GL_ONE_MINUS_SRC_COLOR;
    case AR_G_SRC_ALPHA:
      return GL_SRC_ALPHA;
    case AR_G_ONE_MINUS_SRC_ALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case AR_G_DST_ALPHA:
      return GL_DST_ALPHA;
    case AR_G_ONE_MINUS_DST_ALPHA:
      return GL_ONE_MINUS_DST_ALPHA;
    case AR_G_SRC_ALPHA_SATURATE:
      return GL_SRC_ALPHA_SATURATE;
    default:
      return GL_ONE;
  }
}

// The innermost blend node replaces the caller's factor; the two are not multiplied. Blend nodes
// further out have no effect either.
void arGraphicsContext::_setState(float& blendFactor, bool forceBlend) {
  arBlendNode* blend = dynamic_cast<arBlendNode*>(getNode(6));
  if (blend) blendFactor = blend->getBlend();
  // Blending is on for a forced request or a blend node below 1. A blend node at exactly 1 leaves
  // it off, which keeps opaque geometry out of the blend stage.
  if (forceBlend || (blend && blendFactor < 1.0f)) {
    glEnable(GL_BLEND);
    // Without a blend function state, ordinary transparency applies: source alpha against one
    // minus source alpha.
    if (_blendFuncStack.empty()) {
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glBlendFunc(_decodeBlendFunction(_blendFuncStack.back().first),
                  _decodeBlendFunction(_blendFuncStack.back().second));
    }
  } else {
    glDisable(GL_BLEND);
  }

  // From here on the current colour drives the diffuse material, so the glColor calls below decide
  // the diffuse term when lighting is on and the plain colour when it is off.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);

  arMaterialNode* materialNode = dynamic_cast<arMaterialNode*>(getNode(8));
  if (!materialNode) {
    glColor4f(1, 1, 1, 1);
  } else {
    const arMaterial m = materialNode->getMaterial();
    // Only diffuse alpha carries the blend factor, because fixed-function lighting takes the final
    // alpha from the diffuse material. With m.alpha 0.8 and factor 0.5, diffuse alpha is 0.4 while
    // the other three keep 0.8.
    const float diffuse[4] = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.alpha * blendFactor};
    const float ambient[4] = {m.ambient[0], m.ambient[1], m.ambient[2], m.alpha};
    const float specular[4] = {m.specular[0], m.specular[1], m.specular[2], m.alpha};
    const float emissive[4] = {m.emissive[0], m.emissive[1], m.emissive[2], m.alpha};
    glColor4fv(diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emissive);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.exponent);
  }

  // Depth testing is on unless the innermost depth test state turns it off.
  if (_depthTestStack.empty() || _depthTestStack.back()) {
    glEnable(GL_DEPTH_TEST);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
}

// Points are drawn unlit and untextured. Both are switched off explicitly because an earlier
// triangle drawable may have left them on.
void arGraphicsContext::setPointState(float& blendFactor) {
  glDisable(GL_LIGHTING);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_TEXTURE_2D);
  glPointSize(_pointSizeStack.empty() ? 1.0f : _pointSizeStack.back());
  _setState(blendFactor, false);
}

// Same scheme as setPointState, with the line width in place of the point size.
void arGraphicsContext::setLineState(float& blendFactor) {
  glDisable(GL_LIGHTING);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_TEXTURE_2D);
  glLineWidth(_lineWidthStack.empty() ? 1.0f : _lineWidthStack.back());
  _setState(blendFactor, false);
}

void arGraphicsContext::setTriangleState(float& blendFactor) {
  // Has OpenGL rescale normals to unit length after the modelview transform; a scaling transform
  // node would otherwise change the lighting brightness.
  glEnable(GL_NORMALIZE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  // Lighting defaults to on, and an inner lighting state overrides an outer one.
  if (_lightingStack.empty() || _lightingStack.back()) {
    glEnable(GL_LIGHTING);
  } else {
    glDisable(GL_LIGHTING);
  }
  glShadeModel(!_shadeModelStack.empty() && _shadeModelStack.back() == AR_G_FLAT ? GL_FLAT
                                                                                 : GL_SMOOTH);
  bool forced = false;
  arTextureNode* textureNode = dynamic_cast<arTextureNode*>(getNode(1));
  if (!textureNode) {
    glDisable(GL_TEXTURE_2D);
  } else if (arTexture* texture = textureNode->getTexture()) {
    // A texture with alpha needs blending even when no blend node is in effect, so it forces it in
    // _setState.
    forced = texture->hasAlpha();
    texture->activate(false);
  }
  _setState(blendFactor, forced);
}
