// A few named performance series (frame rate, computation time, barrier time) kept as smoothed
// samples and drawn as line graphs in a corner of the first window. Main thread only; drawing
// needs the window's context current, and freeglut initialised for the labels (without it the
// composed drawing is skipped with a warning).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "arFrameworkObject.h"
#include "arMath.h"

class arPerformanceElement {
 public:
  // numberEntries below 4 becomes 4: the smoothing reads the three previous samples.
  arPerformanceElement(int numberEntries, float fullScale, const arVector3& color, int index,
                       const std::string& name);
  ~arPerformanceElement();
  arPerformanceElement(const arPerformanceElement&) = delete;
  arPerformanceElement& operator=(const arPerformanceElement&) = delete;

  // The first value fills the series; later ones shift it by one and append a smoothed value.
  void pushNewValue(float value);
  void setNumberEntries(int numberEntries);
  // Outline and line of the series, then its label, into the graph's view.
  void draw();
  // The label of the newest sample: the name, a blank and the value in at least five columns.
  const char* label();
  // The newest sample as the label shows it: truncated toward zero, clamped to the int range,
  // 0 for NaN.
  static int labelValue(float value);
  // Height of a sample in the graph's view: 0 at -1, the full scale at 1, at most 0.99.
  float height(float value) const;

  int getNumberEntries() const { return _numberEntries; }
  // Sample i, oldest first; 0 outside the series or before the first value.
  float getValue(int i) const;
  float getScale() const { return _scale; }
  const arVector3& getColor() const { return _color; }
  int getIndex() const { return _i; }
  const std::string& getName() const { return _name; }
  bool initialized() const { return _fInit; }

  static constexpr int minimumEntries = 4;

 private:
  const float _scale;
  const arVector3 _color;
  float* _data;
  int _numberEntries;
  bool _fInit;
  const int _i;
  const std::string _name;
  std::vector<char> _labelText;
};

class arFramerateGraph : public arFrameworkObject {
 public:
  arFramerateGraph() = default;
  ~arFramerateGraph() override;

  void draw() override;
  void drawWithComposition() override;
  // Fractions of the current viewport, as for preComposition.
  void drawPlaced(float left, float bottom, float width, float height);

  void addElement(const std::string& name, int numberEntries, float fullScale,
                  const arVector3& color);
  arPerformanceElement* getElement(const std::string& name) const;
  int getNumberElements() const { return int(_elements.size()); }

 private:
  std::map<std::string, arPerformanceElement*> _elements;
};
