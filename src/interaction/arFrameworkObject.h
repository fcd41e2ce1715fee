// Base of the framework's add-on objects (performance graph, input simulator, data router): a
// small protocol for state that travels from the master to the slaves in the frame record, and
// the overlay composition that draws an object into a corner of the current viewport.
// Main thread only; drawing with the window's context current.
#pragma once

#include "arStreamConfig.h"
#include "arTemplateDictionary.h"

class arStructuredData;

class arFrameworkObject {
 public:
  arFrameworkObject();
  virtual ~arFrameworkObject() = default;
  arFrameworkObject(const arFrameworkObject&) = delete;
  arFrameworkObject& operator=(const arFrameworkObject&) = delete;

  virtual void draw() {}
  virtual void drawWithComposition() {}
  virtual void update() { _changed = true; }
  virtual bool changed() const { return _changed; }
  virtual void setRemoteStreamConfig(const arStreamConfig& config) { _remoteStreamConfig = config; }
  virtual bool start() { return true; }
  virtual arTemplateDictionary* getDictionary() { return &_dictionary; }
  // A new record owned by the caller, or NULL; clears "changed".
  virtual arStructuredData* dumpData();
  virtual bool receiveData(arStructuredData*) { return false; }

  // Fractions of the current viewport's size, measured from the window's lower-left corner.
  // Leaves the orthographic overlay view in place and the depth buffer cleared.
  void preComposition(float left, float bottom, float width, float height);
  // Restores the viewport, lighting and the texture, colour-buffer and enable attributes.
  void postComposition();

 protected:
  arTemplateDictionary _dictionary;
  arStreamConfig _remoteStreamConfig;
  bool _changed;

 private:
  int _savedViewport[4];
  bool _lightingWasOn;
};
