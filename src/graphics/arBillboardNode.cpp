// The billboard node: its record, its text setter and the framed text panel.
#include "arBillboardNode.h"

#include <GL/gl.h>

#include <cmath>
#include <list>

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"
#include "arTexFont.h"

arBillboardNode::arBillboardNode() : _visible(true) {
  _name = "billboard_node";
  _typeCode = 3;
  _typeString = "billboard";
}

arBillboardNode::~arBillboardNode() {}

// Builds the record from the arguments and not from _text and _visible, so setText can describe a
// new text before the node holds it. It takes no lock itself: dumpData and setText both hold
// _nodeLock around the call. The result is null without a language, without a record, or when a
// field is refused.
arStructuredData* arBillboardNode::_dumpData(const std::string& text, bool visible, bool pooled) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(pooled, l.AR_BILLBOARD);
  if (!r) return nullptr;
  const int visibility = visible ? 1 : 0;
  if (!r->dataIn(l.AR_BILLBOARD_ID, &_ID, AR_INT, 1) ||
      !r->dataIn(l.AR_BILLBOARD_VISIBILITY, &visibility, AR_INT, 1) ||
      !r->dataIn(l.AR_BILLBOARD_TEXT, text.data(), AR_CHAR, int(text.size()))) {
    // The half-filled record is given up with the same pooled flag it was obtained with.
    _discardRecord(r, pooled);
    return nullptr;
  }
  return r;
}

arStructuredData* arBillboardNode::dumpData() {
  arGuard g(_nodeLock, "arBillboardNode::dumpData");
  return _dumpData(_text, _visible, false);
}

bool arBillboardNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_BILLBOARD, record->getID(), "arBillboardNode")) return false;
  // -1 stands for "not readable" and counts as visible below, where only an exact 0 hides the
  // sign.
  int visibility = -1;
  if (record->getDataDimension(l.AR_BILLBOARD_VISIBILITY) < 1 ||
      !record->dataOut(l.AR_BILLBOARD_VISIBILITY, &visibility, AR_INT, 1)) {
    visibility = -1;
  }
  const std::string text = record->getDataString(l.AR_BILLBOARD_TEXT);
  // The record is read before the lock is taken, so the lock covers just the two assignments and
  // other threads see both change together.
  arGuard g(_nodeLock, "arBillboardNode::receiveData");
  _visible = visibility != 0;
  _text = text;
  return true;
}

std::string arBillboardNode::getText() {
  arGuard g(_nodeLock, "arBillboardNode::getText");
  return _text;
}

// On an active node the text travels as a record and _text is not touched here; otherwise it is
// stored directly. The lock is needed while the record is built, because _visible is read, and is
// released before _applyRecord runs.
void arBillboardNode::setText(const std::string& text) {
  if (active()) {
    _nodeLock.lock("arBillboardNode::setText active");
    arStructuredData* r = _dumpData(text, _visible, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
  } else {
    arGuard g(_nodeLock, "arBillboardNode::setText inactive");
    _text = text;
  }
}

void arBillboardNode::draw(arGraphicsContext*) {
  std::string text;
  bool visible;
  {
    // Copies are taken so that the lock is not held during text measuring and GL calls.
    arGuard g(_nodeLock, "arBillboardNode::draw");
    text = _text;
    visible = _visible;
  }
  if (!visible || !_owningDatabase) return;
  arTexFont* font = _owningDatabase->getTexFont();
  std::list<std::string> lines = ar_parseLineBreaks(text);
  arTextBox box;
  // Measuring with 1000 columns across a width of 1 makes a column 0.001 wide. Scaling by 1000
  // afterwards makes it one unit: w = 0.5 gives a panel 500 wide with 500 columns, running from x
  // = -250 to 250.
  box.width = 1.0f;
  box.columns = 1000;
  box.lineSpacing = 1.0f;
  box.upperLeft = arVector3(-0.5f, 0.5f, 0);
  box.color = arVector3(1, 1, 1);
  box.tabWidth = 2;
  float w = 0, h = 0;
  font->getTextMetrics(lines, box, w, h);
  const float W = 1000.0f * w;
  const float H = 1000.0f * h;
  box.width = W;
  // From the single-precision w: when it rounded upward the text gets one more
  // column than the panel is wide.
  box.columns = int(std::ceil(1000.0 * double(w)));
  box.upperLeft = arVector3(-W / 2, H / 2, 0);

  glDisable(GL_LIGHTING);
  // A texture that textured geometry drawn before left enabled would tint the
  // panel and the frame; the font binds its own for the text.
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glColor3f(0, 0, 0);
  glVertex3f(-W / 2, -H / 2, -0.01f);
  glVertex3f(-W / 2, H / 2, -0.01f);
  glVertex3f(W / 2, H / 2, -0.01f);
  glVertex3f(W / 2, -H / 2, -0.01f);
  // The frame is a larger quad behind the panel, so only its rim of 0.2 on each side shows. The
  // small z steps keep text, panel and frame apart in the depth test, with the text in front at z
  // = 0.
  glColor3f(1, 0, 0);
  glVertex3f(-W / 2 - 0.2f, -H / 2 - 0.2f, -0.02f);
  glVertex3f(-W / 2 - 0.2f, H / 2 + 0.2f, -0.02f);
  glVertex3f(W / 2 + 0.2f, H / 2 + 0.2f, -0.02f);
  glVertex3f(W / 2 + 0.2f, -H / 2 - 0.2f, -0.02f);
  glEnd();
  // Lines that are all empty leave no columns: panel and frame only.
  if (box.columns >= 1) font->renderText(lines, box);
}
