#include "arFramerateGraph.h"

#include "arLogStream.h"

namespace {
float validScale(float fullScale) {
  if (fullScale > 0) return 2.0f / fullScale;
  ar_log_error() << "arPerformanceElement ignoring nonpositive scale " << fullScale << ".\n";
  return 1.0f;
}
}  // namespace

arPerformanceElement::arPerformanceElement(int numberEntries, float fullScale,
                                           const arVector3& color, int index,
                                           const std::string& name)
    : _scale(validScale(fullScale)),
      _color(color),
      _data(nullptr),
      _numberEntries(0),
      _fInit(false),
      _i(index),
      _name(name) {
  setNumberEntries(numberEntries);
}

arPerformanceElement::~arPerformanceElement() {
  delete[] _data;
}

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

void arPerformanceElement::draw() {}

arFramerateGraph::~arFramerateGraph() {
  for (auto& e : _elements) delete e.second;
  _elements.clear();
}

void arFramerateGraph::draw() {}

void arFramerateGraph::drawWithComposition() {
  drawPlaced(0, 0, 0.3333f, 0.3333f);
}

void arFramerateGraph::drawPlaced(float left, float bottom, float width, float height) {
  preComposition(left, bottom, width, height);
  draw();
  postComposition();
}

void arFramerateGraph::addElement(const std::string& name, int numberEntries, float fullScale,
                                  const arVector3& color) {
  if (_elements.count(name)) {
    ar_log_error() << "arFramerateGraph ignoring duplicate type '" << name << "'.\n";
    return;
  }
  _elements[name] =
      new arPerformanceElement(numberEntries, fullScale, color, int(_elements.size()), name);
}

arPerformanceElement* arFramerateGraph::getElement(const std::string& name) const {
  auto it = _elements.find(name);
  return it == _elements.end() ? nullptr : it->second;
}
