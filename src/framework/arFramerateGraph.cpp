/*
 * Keeps named series of smoothed performance values and draws them as scrolling line graphs in an
 * overlay. A series is made by addElement, found again by getElement and fed through pushNewValue;
 * the graph owns it until its own destruction. Drawing runs from drawWithComposition through
 * drawPlaced, which sets up the area, to draw and then to each series. A series draws nothing
 * until its first value arrives.
 */
#include "arFramerateGraph.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "arLogStream.h"
#include "arOverlayDrawing.h"

namespace {
// The graph is 2 units high, from -1 to 1, so a full scale of 100 gives 0.02 and the value 50
// lands at 0.02 * 50 - 1 = 0, the middle. NaN fails the test too and gets 1.
float validScale(float fullScale) {
  if (fullScale > 0) return 2.0f / fullScale;
  ar_log_error() << "arPerformanceElement ignoring nonpositive scale " << fullScale << ".\n";
  return 1.0f;
}
}  // namespace

// The label buffer holds the name, a space, the 11 characters of the longest int (-2147483648) and
// the closing null.
arPerformanceElement::arPerformanceElement(int numberEntries, float fullScale,
                                           const arVector3& color, int index,
                                           const std::string& name)
    : _scale(validScale(fullScale)),
      _color(color),
      _data(nullptr),
      _numberEntries(0),
      _fInit(false),
      _i(index),
      _name(name),
      _labelText(name.size() + 1 + 11 + 1, '\0') {
  setNumberEntries(numberEntries);
}

arPerformanceElement::~arPerformanceElement() {
  delete[] _data;
}

// pushNewValue reads three entries back, so minimumEntries must not fall below 3. A changed size
// discards the old values.
void arPerformanceElement::setNumberEntries(int numberEntries) {
  if (numberEntries < minimumEntries) {
    ar_log_warning() << "arPerformanceElement '" << _name << "' using " << minimumEntries
                     << " entries, not " << numberEntries << ".\n";
    numberEntries = minimumEntries;
  }
  if (numberEntries == _numberEntries) return;
  delete[] _data;
  _data = new float[size_t(numberEntries)]();
  _numberEntries = numberEntries;
  // A resized series starts again from its next value.
  _fInit = false;
}

float arPerformanceElement::getValue(int i) const {
  if (!_fInit || i < 0 || i >= _numberEntries) return 0.0f;
  return _data[i];
}

// The first value fills the whole series. Later ones are mixed with the last three smoothed
// values, read before the shift overwrites them. The weights add up to 1, so a steady value is
// kept: after 10s, a push of 20 gives 8 + 3 + 2 + 1 = 14.
void arPerformanceElement::pushNewValue(float value) {
  const int n = _numberEntries;
  if (!_fInit) {
    _fInit = true;
    for (int i = 0; i < n; ++i) _data[i] = value;
    return;
  }
  const double p1 = _data[n - 1];
  const double p2 = _data[n - 2];
  const double p3 = _data[n - 3];
  for (int i = 0; i < n - 1; ++i) _data[i] = _data[i + 1];
  _data[n - 1] = float(0.4 * double(value) + 0.3 * p1 + 0.2 * p2 + 0.1 * p3);
}

// Converting an out-of-range or NaN float to int is undefined, so such values are clamped or made
// 0 first. The comparison uses double because float cannot hold INT_MAX exactly.
int arPerformanceElement::labelValue(float value) {
  if (std::isnan(value)) return 0;
  const double v = std::trunc(double(value));
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

// The pointer leads into _labelText, so the next call overwrites the text.
const char* arPerformanceElement::label() {
  const int newest = labelValue(_fInit ? _data[_numberEntries - 1] : 0.0f);
  std::snprintf(_labelText.data(), _labelText.size(), "%s %5d", _name.c_str(), newest);
  return _labelText.data();
}

float arPerformanceElement::height(float value) const {
  const float y = _scale * value - 1;
  if (std::isnan(y) || y < -1e30f) return -1;  // NaN and -inf lie on the bottom edge
  return y >= 0.99f ? 0.99f : y;
}

void arPerformanceElement::draw() {
  if (!_fInit) return;
  const int n = _numberEntries;
  // Dividing by n - 1 puts the first point at -1 and the last, the newest, at 1.
  const float step = 2.0f / float(n - 1);
  glLineWidth(9);
  glColor3f(0, 0, 0);
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < n; ++i) glVertex3f(-1 + float(i) * step, height(_data[i]), 30);
  glEnd();
  glLineWidth(3);
  glColor3f(_color.v[0], _color.v[1], _color.v[2]);
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < n; ++i) glVertex3f(-1 + float(i) * step, height(_data[i]), 0.02f);
  glEnd();
  glRasterPos2f(-0.8f, 0.3f - 0.17f * float(_i));
  for (const char* c = label(); *c; ++c) glutBitmapCharacter(GLUT_BITMAP_8_BY_13, *c);
  glLineWidth(1);
}

arFramerateGraph::~arFramerateGraph() {
  for (auto& e : _elements) delete e.second;
  _elements.clear();
}

// glOrtho and gluLookAt multiply the current matrices, which are neither reset nor restored here;
// the caller must prepare them.
void arFramerateGraph::draw() {
  if (!ar_overlayGlutReady()) return;
  glMatrixMode(GL_PROJECTION);
  glOrtho(-1, 1, -1, 1, 0, 100);
  glMatrixMode(GL_MODELVIEW);
  gluLookAt(0, 0, 1, 0, 0, 0, 0, 1, 0);
  glBegin(GL_LINES);
  for (int i = 0; i <= 10; ++i) {
    if (i == 5) {
      glColor3f(1, 1, 1);
    } else {
      glColor3f(1, 0, 1);
    }
    const float y = 0.2f * float(i) - 1;
    glVertex3f(-1, y, 42);
    glVertex3f(1, y, 42);
  }
  glEnd();
  for (auto& e : _elements) e.second->draw();
}

void arFramerateGraph::drawWithComposition() {
  drawPlaced(0, 0, 0.3333f, 0.3333f);
}

// The readiness test comes before preComposition, so that call is always paired with
// postComposition. The inner block ends the scissor's life before postComposition runs.
void arFramerateGraph::drawPlaced(float left, float bottom, float width, float height) {
  if (!ar_overlayGlutReady()) return;
  preComposition(left, bottom, width, height);
  {
    arOverlayScissor scissor;
    if (!scissor.empty()) draw();
  }
  postComposition();
}

void arFramerateGraph::addElement(const std::string& name, int numberEntries, float fullScale,
                                  const arVector3& color) {
  if (_elements.count(name)) {
    ar_log_error() << "arFramerateGraph ignoring duplicate type '" << name << "'.\n";
    return;
  }
  // From C++17 on the right side is evaluated first, so size() does not yet count the new entry:
  // the first series gets index 0, the second 1, each with its own label row.
  _elements[name] =
      new arPerformanceElement(numberEntries, fullScale, color, int(_elements.size()), name);
}

arPerformanceElement* arFramerateGraph::getElement(const std::string& name) const {
  auto it = _elements.find(name);
  return it == _elements.end() ? nullptr : it->second;
}
