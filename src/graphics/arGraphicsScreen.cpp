// Tile geometry and the fixed-head words of a projection screen.
#include "arGraphicsScreen.h"

#include <cstdio>

#include "arMathUtilities.h"

void arGraphicsScreen::setCenter(const arVector3& center) {
  _center = center;
  _updateTileCenter();
}

void arGraphicsScreen::setDimensions(float width, float height) {
  _width = width;
  _height = height;
  _updateTileCenter();
}

void arGraphicsScreen::setTile(int tileX, int numTilesX, int tileY, int numTilesY) {
  _tileX = tileX;
  _numTilesX = numTilesX;
  _tileY = tileY;
  _numTilesY = numTilesY;
  _updateTileCenter();
}

// The offset always comes from the full size, so recomputing an already tiled screen gives
// the same tile.
void arGraphicsScreen::_updateTileCenter() {
  if (_numTilesX <= 1 && _numTilesY <= 1) {
    _tileCenter = _center;
    _tileHeight = _height;
    _tileWidth = _width;
    return;
  }
  _tileCenter = _center + ar_tileScreenOffset(_normal, _up, _width, _height, float(_tileX),
                                              _numTilesX, float(_tileY), _numTilesY);
  _tileWidth = _numTilesX != 0 ? _width / float(_numTilesX) : _width;
  _tileHeight = _numTilesY != 0 ? _height / float(_numTilesY) : _height;
}

bool arGraphicsScreen::setUseFixedHeadMode(const std::string& mode) {
  if (mode == "allow") {
    _alwaysFixedHeadMode = _ignoreFixedHeadMode = false;
  } else if (mode == "always") {
    _alwaysFixedHeadMode = true;
    _ignoreFixedHeadMode = false;
  } else if (mode == "ignore") {
    _ignoreFixedHeadMode = true;
    _alwaysFixedHeadMode = false;
  } else {
    std::fprintf(stderr, "arGraphicsScreen error: fixed head usage mode %s not recognized.\n",
                 mode.c_str());
    return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const arGraphicsScreen& s) {
  return os << "arGraphicsScreen:\n"
            << "  Center = " << s._tileCenter << "\n"
            << "  Normal = " << s._normal << "\n"
            << "  Up = " << s._up << "\n"
            << "  Width x Height = (" << s._tileWidth << "," << s._tileHeight << ")\n"
            << "  Head-mounted = " << (s._headMounted ? 1 : 0) << "\n";
}
