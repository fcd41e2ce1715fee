// What a graphics plug-in's drawing object implements. A plug-in library
// exports baseType(), which writes "arGraphicsPlugin", and factory(), which
// returns a new object of a class derived from this one.
#ifndef AR_GRAPHICS_PLUGIN_H
#define AR_GRAPHICS_PLUGIN_H

#include <string>
#include <vector>

class arGraphicsWindow;
class arViewport;

class arGraphicsPlugin {
 public:
  virtual ~arGraphicsPlugin() {}
  // Draws with OpenGL in the window and viewport of the walk.
  virtual void draw(arGraphicsWindow& window, arViewport& viewport) = 0;
  // Takes the node's current values; false when the object refuses them.
  virtual bool setState(std::vector<int>& intData, std::vector<long>& longData,
                        std::vector<float>& floatData, std::vector<double>& doubleData,
                        std::vector<std::string>& stringData) = 0;
};

#endif
