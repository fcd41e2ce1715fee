// Draw callbacks: the per-viewport base every display draw callback derives from, the
// window's draw callback, and a forwarder to plain functions for applications without a
// callback class of their own.
#ifndef AR_GUI_RENDER_CALLBACK_H
#define AR_GUI_RENDER_CALLBACK_H

class arGraphicsWindow;
class arViewport;
class arGUIWindowInfo;

class arRenderCallback {
 public:
  virtual ~arRenderCallback() = default;
  virtual void operator()(arGraphicsWindow&, arViewport&) = 0;
  void enable(bool enabled = true) { _enabled = enabled; }
  bool enabled() const { return _enabled; }

 private:
  bool _enabled = true;
};

class arGUIRenderCallback : public arRenderCallback {
 public:
  ~arGUIRenderCallback() override = default;
  void operator()(arGraphicsWindow&, arViewport&) override = 0;
  virtual void operator()(arGUIWindowInfo*, arGraphicsWindow*) = 0;
  virtual void operator()(arGUIWindowInfo*) = 0;
};

class arDefaultGUIRenderCallback : public arGUIRenderCallback {
 public:
  typedef void (*WindowDraw)(arGUIWindowInfo*, arGraphicsWindow*);
  typedef void (*InfoDraw)(arGUIWindowInfo*);
  typedef void (*ViewportDraw)(arGraphicsWindow&, arViewport&);

  arDefaultGUIRenderCallback(WindowDraw windowDraw = nullptr, InfoDraw infoDraw = nullptr,
                             ViewportDraw viewportDraw = nullptr)
      : _windowDraw(windowDraw), _infoDraw(infoDraw), _viewportDraw(viewportDraw) {}

  void operator()(arGUIWindowInfo* info, arGraphicsWindow* gw) override;
  void operator()(arGUIWindowInfo* info) override;
  void operator()(arGraphicsWindow& gw, arViewport& vp) override;

 private:
  WindowDraw _windowDraw;
  InfoDraw _infoDraw;
  ViewportDraw _viewportDraw;
};

#endif
