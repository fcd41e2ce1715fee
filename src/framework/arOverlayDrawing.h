// What the framework's overlays share around their drawing: the check that freeglut can be
// called (before glutInit it ends the process), and a scissor box that keeps an overlay's own
// drawing, bitmap text included, inside its rectangle.
#pragma once

// True once glutInit has run in this process; otherwise one warning per process, then false.
bool ar_overlayGlutReady();

// Between preComposition and postComposition: clips to the composed viewport for the life of
// the object and restores the scissor and enable state after it.
class arOverlayScissor {
 public:
  arOverlayScissor();
  ~arOverlayScissor();
  arOverlayScissor(const arOverlayScissor&) = delete;
  arOverlayScissor& operator=(const arOverlayScissor&) = delete;
  // The rectangle has no pixels: draw nothing.
  bool empty() const { return _empty; }

 private:
  bool _empty;
};
