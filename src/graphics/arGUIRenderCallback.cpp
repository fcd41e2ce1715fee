// Each call of the forwarder tries the plain functions in its own fixed order.
#include "arGUIRenderCallback.h"

void arDefaultGUIRenderCallback::operator()(arGUIWindowInfo* info, arGraphicsWindow* gw) {
  if (_windowDraw)
    _windowDraw(info, gw);
  else if (_infoDraw)
    _infoDraw(info);
}

void arDefaultGUIRenderCallback::operator()(arGUIWindowInfo* info) {
  if (_infoDraw)
    _infoDraw(info);
  else if (_windowDraw)
    _windowDraw(info, nullptr);
}

void arDefaultGUIRenderCallback::operator()(arGraphicsWindow& gw, arViewport& vp) {
  if (_viewportDraw)
    _viewportDraw(gw, vp);
  else if (_windowDraw)
    _windowDraw(nullptr, nullptr);
  else if (_infoDraw)
    _infoDraw(nullptr);
}
