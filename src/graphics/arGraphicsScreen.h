// One physical projection surface: centre, normal, up and size in the cluster's shared
// coordinates, optionally cut into tiles of which this screen shows one, plus its rules for
// the fixed-head mode. A plain value: windows and viewports hold copies.
#ifndef AR_GRAPHICS_SCREEN_H
#define AR_GRAPHICS_SCREEN_H

#include <ostream>
#include <string>

#include "arMath.h"

class arKVHClient;

class arGraphicsScreen {
 public:
  arGraphicsScreen() = default;
  virtual ~arGraphicsScreen() = default;

  // setCenter, setDimensions and setTile recompute the tile; setNormal and setUp store their
  // vector unchanged and do not, so callers set them first.
  void setCenter(const arVector3& center);
  void setNormal(const arVector3& normal) { _normal = normal; }
  void setUp(const arVector3& up) { _up = up; }
  void setDimensions(float width, float height);
  void setTile(int tileX, int numTilesX, int tileY, int numTilesY);
  // "allow", "always" or "ignore"; any other word is reported and changes nothing.
  bool setUseFixedHeadMode(const std::string& mode);

  // Reads the screen from the parameter group of that name for this computer; what is unset or
  // malformed takes its default. Always true.
  virtual bool configure(const std::string& screenName, arKVHClient& client);
  // From this process's own screen group, the graphics mode.
  virtual bool configure(arKVHClient& client);

  // The whole screen's centre differs from the tile's until a recomputing setter runs: the
  // cameras use the tile's centre, width and height.
  arVector3 _center{0, 5, -5};
  float _height = 10;
  float _width = 13.333f;
  arVector3 _tileCenter{0, 0, -5};
  arVector3 _normal{0, 0, -1};
  arVector3 _up{0, 1, 0};
  float _tileHeight = 10;
  float _tileWidth = 13.333f;
  int _tileX = 0;
  int _numTilesX = 1;
  int _tileY = 0;
  int _numTilesY = 1;
  bool _headMounted = true;
  bool _ignoreFixedHeadMode = false;
  bool _alwaysFixedHeadMode = false;
  arVector3 _fixedHeadPosition{0, 5, 0};
  float _fixedHeadUpAngle = 0;  // radians, about the normal

 private:
  void _updateTileCenter();
};

std::ostream& operator<<(std::ostream& os, const arGraphicsScreen& screen);

#endif
