// Tile geometry and the fixed-head words of a projection screen.
#include "arGraphicsScreen.h"

#include <cstdio>
#include <iostream>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arMathUtilities.h"
#include "arStringUtilities.h"

// Keeps the size and centre of a whole screen apart from those of the tile shown, and derives the
// second from the first. The setters here store their input and call _updateTileCenter(), which
// also uses the normal and up vectors, so those must be in place beforehand. configure() follows
// the same order: size, centre and directions are read first and the tile is applied after them.
void arGraphicsScreen::setCenter(const arVector3& center) {
  _center = center;
  _updateTileCenter();
}

// Takes the size of the whole screen; the size of one tile follows from it.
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
  // With one tile each way the tile is the screen. Otherwise a screen 12 wide and 10 high, cut 3
  // across and 1 down, gives tiles 4 wide and 10 high.
  if (_numTilesX <= 1 && _numTilesY <= 1) {
    _tileCenter = _center;
    _tileHeight = _height;
    _tileWidth = _width;
    return;
  }
  _tileCenter = _center + ar_tileScreenOffset(_normal, _up, _width, _height, float(_tileX),
                                              _numTilesX, float(_tileY), _numTilesY);
  // A count of 0 can reach this point when the other count is above 1; the full size is then kept
  // instead of dividing by zero.
  _tileWidth = _numTilesX != 0 ? _width / float(_numTilesX) : _width;
  _tileHeight = _numTilesY != 0 ? _height / float(_numTilesY) : _height;
}

// The two flags are never set together by this function; "allow" clears both.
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

bool arGraphicsScreen::configure(arKVHClient& client) {
  return configure(client.getMode("graphics"), client);
}

// The parameter readers write what they parsed before they fail, so every list is read into
// scratch storage and copied only on success. A configured screen's centre is its tile's centre
// until the tile is applied below.
bool arGraphicsScreen::configure(const std::string& name, arKVHClient& client) {
  _headMounted = client.getAttribute("NULL", name, "head_mounted", "|true|false|") == "true";

  float dim[2];
  if (client.getAttributeFloats(name, "screen_dim", dim, 2)) {
    _tileWidth = dim[0];
    _tileHeight = dim[1];
  } else {
    _tileWidth = 13.333f;
    _tileHeight = 10;
  }
  _height = _tileHeight;
  _width = _tileWidth;

  arVector3 v;
  _center = client.getAttributeVector3(name, "screen_center", v) ? v : arVector3(0, 0, -5);
  _tileCenter = _center;
  _normal = client.getAttributeVector3(name, "screen_normal", v) ? v : arVector3(0, 0, -1);
  _up = client.getAttributeVector3(name, "screen_up", v) ? v : arVector3(0, 1, 0);
  // The test is on the squared length, so vectors shorter than 0.001 are replaced: (0, 0, 0.0005)
  // gives 0.00000025. Normalizing a zero vector would divide by zero.
  if (_normal.magnitude2() < 1e-6f) {
    ar_log_error() << "arGraphicsScreen overriding zero " << name << "/screen_normal.\n";
    _normal = arVector3(0, 0, -1);
  }
  _normal = _normal.normalize();
  if (_up.magnitude2() < 1e-6f) {
    ar_log_error() << "arGraphicsScreen overriding zero " << name << "/screen_up.\n";
    _up = arVector3(0, 1, 0);
  }
  _up = _up.normalize();

  int tile[4];
  // All four integers are needed, in the order of setTile()'s parameters. The fallback also
  // removes a tiling left by an earlier configure().
  if (ar_parseIntString(client.getAttribute("NULL", name, "tile", ""), tile, 4) == 4)
    setTile(tile[0], tile[1], tile[2], tile[3]);
  else
    setTile(0, 1, 0, 1);

  _fixedHeadPosition =
      client.getAttributeVector3(name, "fixed_head_position", v) ? v : arVector3(0, 5.5f, 0);
  float angle = 0;
  // The parameter is in degrees and the member in radians: 90 becomes about 1.5708.
  _fixedHeadUpAngle = client.getAttributeFloats(name, "fixed_head_up_angle", &angle, 1)
                          ? float(angle * 0.017453292519943295)
                          : 0;
  // An unrecognized word leaves the previous mode in force and does not make configure() fail.
  setUseFixedHeadMode(
      client.getAttribute("NULL", name, "use_fixed_head_mode", "|allow|always|ignore|"));
  std::cout << "arGraphicsScreen demo parameters: " << _fixedHeadPosition << ", "
            << _fixedHeadUpAngle << ", (" << (_alwaysFixedHeadMode ? 1 : 0) << ","
            << (_ignoreFixedHeadMode ? 1 : 0) << ").\n";
  return true;
}

// Prints the tile's centre and size, which differ from the whole screen's when it is tiled.
std::ostream& operator<<(std::ostream& os, const arGraphicsScreen& s) {
  return os << "arGraphicsScreen:\n"
            << "  Center = " << s._tileCenter << "\n"
            << "  Normal = " << s._normal << "\n"
            << "  Up = " << s._up << "\n"
            << "  Width x Height = (" << s._tileWidth << "," << s._tileHeight << ")\n"
            << "  Head-mounted = " << (s._headMounted ? 1 : 0) << "\n";
}
