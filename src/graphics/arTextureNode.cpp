// The texture node: file and local textures, their records and setters.
#include "arTextureNode.h"

#include <GL/gl.h>

#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"
#include "arLogStream.h"
#include "arTexture.h"

namespace {

// Bytes of a width x height image, or -1 when a side is nonpositive or beyond
// what a texture may hold.
long long imageBytes(int width, int height, int alpha) {
  // Limiting both sides before multiplying bounds the result: the largest image, 16384 x 16384
  // with alpha, takes 2^30 bytes, which still fits the int that _dumpData narrows it to.
  if (width <= 0 || height <= 0 || width > arTextureNamespace::maxSide ||
      height > arTextureNamespace::maxSide) {
    return -1;
  }
  return static_cast<long long>(width) * height * (alpha ? 4 : 3);
}

// Gives -1 for a field of another type, an empty field or a failed read, so a stored -1 looks the
// same as an unreadable value. For a side, -1 makes imageBytes refuse the size; for a local
// texture's alpha it counts as true, meaning four bytes a pixel.
int readInt(arStructuredData* r, int field) {
  int v = -1;
  if (r->getDataType(field) != AR_INT || r->getDataDimension(field) < 1 ||
      !r->dataOut(field, &v, AR_INT, 1)) {
    v = -1;
  }
  return v;
}

}  // namespace

// A new node has no texture object, so getTexture() is null until a setter or a record supplies
// one, although isLocal() already answers true.
arTextureNode::arTextureNode()
    : _alpha(0), _width(0), _height(0), _texture(nullptr), _locallyHeldTexture(true) {
  _name = "texture_node";
  _typeCode = 1;
  _typeString = "texture";
}

arTextureNode::~arTextureNode() {
  _release();
}

// Gives up this node's single reference; the image lives on if others still hold one. Clearing the
// pointer makes a second call harmless.
void arTextureNode::_release() {
  if (_texture) _texture->unref();
  _texture = nullptr;
}

std::string arTextureNode::getFileName() {
  arGuard g(_nodeLock, "arTextureNode::getFileName");
  return _fileName;
}

bool arTextureNode::isLocal() {
  arGuard g(_nodeLock, "arTextureNode::isLocal");
  return _locallyHeldTexture;
}

// Builds one of two record forms: a non-empty name gives a file record without pixels, an empty
// one gives a local record with size and pixels. The callers here hold the node lock. A failed
// field write hands the record back and yields null, so no half-filled record gets out.
arStructuredData* arTextureNode::_dumpData(const std::string& name, int alpha, int width,
                                           int height, const char* pixels, bool pooled) {
  if (!_graphicsLanguage) return nullptr;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  arStructuredData* r = _getRecord(pooled, l.AR_TEXTURE);
  if (!r) return nullptr;
  bool ok = r->dataIn(l.AR_TEXTURE_ID, &_ID, AR_INT, 1);
  if (!name.empty()) {
    // The empty width field marks a file record: receiveData looks at that dimension, not at the
    // name, to choose its branch.
    ok = ok && r->setDataDimension(l.AR_TEXTURE_WIDTH, 0) &&
         r->setDataDimension(l.AR_TEXTURE_PIXELS, 0) &&
         r->dataIn(l.AR_TEXTURE_ALPHA, &alpha, AR_INT, 1) &&
         r->dataInString(l.AR_TEXTURE_FILE, name);
  } else {
    // A refused size gives -1 here. The record then still carries the width and height as passed,
    // but an empty pixel field.
    const long long bytes = imageBytes(width, height, alpha);
    ok = ok && r->dataInString(l.AR_TEXTURE_FILE, "") &&
         r->dataIn(l.AR_TEXTURE_ALPHA, &alpha, AR_INT, 1) &&
         r->dataIn(l.AR_TEXTURE_WIDTH, &width, AR_INT, 1) &&
         r->dataIn(l.AR_TEXTURE_HEIGHT, &height, AR_INT, 1);
    if (ok && bytes > 0 && pixels) {
      ok = r->dataIn(l.AR_TEXTURE_PIXELS, pixels, AR_CHAR, int(bytes));
    } else if (ok) {
      ok = r->setDataDimension(l.AR_TEXTURE_PIXELS, 0);
    }
  }
  if (!ok) {
    _discardRecord(r, pooled);
    return nullptr;
  }
  return r;
}

arStructuredData* arTextureNode::dumpData() {
  arGuard g(_nodeLock, "arTextureNode::dumpData");
  // A file name wins over any pixels in memory: the record names the file and the image itself is
  // left out.
  if (!_fileName.empty()) return _dumpData(_fileName, _alpha, _width, _height, nullptr, false);
  // The stored size may be that of a refused fill, or the last local size of a
  // texture now shared: describe what the texture really holds then.
  const arTexture* t = _texture;
  const bool matches = t && t->getPixels() && t->getWidth() == _width &&
                       t->getHeight() == _height && t->hasAlpha() == (_alpha != 0);
  if (matches) return _dumpData("", _alpha, _width, _height, t->getPixels(), false);
  if (t && t->getPixels()) {
    return _dumpData("", t->hasAlpha() ? 1 : 0, t->getWidth(), t->getHeight(), t->getPixels(),
                     false);
  }
  // Without pixels the record describes a 0 x 0 RGB image. Its width field still holds one value,
  // so receiveData treats it as local.
  return _dumpData("", 0, 0, 0, nullptr, false);
}

// Replaces the node's texture from a record. A record of another type is turned away before any
// member changes; after that check the result is true even if the image is refused.
bool arTextureNode::receiveData(arStructuredData* record) {
  if (!_graphicsLanguage) return false;
  const arGraphicsLanguage& l = *_graphicsLanguage;
  if (!l.checkNodeID(l.AR_TEXTURE, record->getID(), "arTextureNode")) return false;
  arGuard g(_nodeLock, "arTextureNode::receiveData");
  // The file branch below passes this name on to the database; the local branch clears it again in
  // _addLocalTexture.
  _fileName = record->getDataString(l.AR_TEXTURE_FILE);
  if (record->getDataDimension(l.AR_TEXTURE_WIDTH) > 0) {
    const int height = readInt(record, l.AR_TEXTURE_HEIGHT);
    const int width = readInt(record, l.AR_TEXTURE_WIDTH);
    const int alpha = readInt(record, l.AR_TEXTURE_ALPHA);
    const char* pixels = nullptr;
    long long held = 0;
    // A pixel field of another type, or an empty one, leaves pixels null; _addLocalTexture then
    // skips its length check and passes the null on to fill().
    if (record->getDataType(l.AR_TEXTURE_PIXELS) == AR_CHAR) {
      held = record->getDataDimension(l.AR_TEXTURE_PIXELS);
      if (held > 0)
        pixels = static_cast<const char*>(record->getDataPtr(l.AR_TEXTURE_PIXELS, AR_CHAR));
    }
    _addLocalTexture(alpha, width, height, pixels, pixels ? held : 0);
  } else {
    int alpha = readInt(record, l.AR_TEXTURE_ALPHA);
    _release();
    arGraphicsDatabase* db = getOwningDatabase();
    if (db) {
      _texture = db->addTexture(_fileName, &alpha);
    } else {
      _texture = new arTexture();
    }
    // Marks the texture as not this node's own, even when no database supplied it, so a later
    // local image replaces the object instead of being written into it.
    _locallyHeldTexture = false;
  }
  return true;
}

void arTextureNode::_addLocalTexture(int alpha, int width, int height, const char* pixels,
                                     long long pixelBytes) {
  // Size and alpha are stored before the image is accepted, so they can differ from what the
  // texture holds; dumpData compares the two for that reason.
  _width = width;
  _height = height;
  _alpha = alpha;
  _fileName.clear();
  // A shared texture may be in use by other nodes, so it is released rather than overwritten. A
  // local one is refilled in place and keeps its address.
  if (_texture && !_locallyHeldTexture) _release();
  if (!_texture) _texture = new arTexture();
  _locallyHeldTexture = true;
  _texture->setTextureFunc(GL_MODULATE);
  const long long needed = imageBytes(width, height, alpha);
  // A pixelBytes of -1 skips this check and relies on the caller's array being long enough.
  // Otherwise, a 4 x 2 RGBA image needs 32 bytes; a field with 24 is logged and the texture keeps
  // its earlier image.
  if (needed > 0 && pixels && pixelBytes >= 0 && pixelBytes < needed) {
    ar_log_error() << "arTextureNode: pixel field holds " << pixelBytes << " bytes, " << width
                   << " x " << height << " needs " << needed << ".\n";
    return;
  }
  // Sides beyond a texture's limit are refused by fill() with its own message.
  (void)_texture->fill(width, height, alpha != 0, pixels);
}

void arTextureNode::setFileName(const std::string& name, int alpha) {
  // On an active node the members stay untouched here and the change travels as a record. The lock
  // covers only the building of it and is released before _applyRecord, because receiveData takes
  // the same lock. If no record can be built, the call has no effect.
  if (active()) {
    _nodeLock.lock("arTextureNode::setFileName active");
    arStructuredData* r = _dumpData(name, alpha, 0, 0, nullptr, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
    return;
  }
  arGuard g(_nodeLock, "arTextureNode::setFileName inactive");
  _fileName = name;
  _alpha = alpha;
  _release();
  // A fresh object is used, so other holders of the old texture keep their image. The alpha
  // argument serves as the colour key: -1 reads plain RGB, while 0 makes pure black pixels
  // transparent. The name stays set even if reading fails.
  _texture = new arTexture();
  (void)_texture->readImage(name, alpha, true);
  _locallyHeldTexture = true;
}

void arTextureNode::setPixels(int width, int height, const char* pixels, bool alpha) {
  if (active()) {
    _nodeLock.lock("arTextureNode::setPixels active");
    arStructuredData* r = _dumpData("", alpha ? 1 : 0, width, height, pixels, true);
    _nodeLock.unlock();
    if (r) _applyRecord(r);
    return;
  }
  arGuard g(_nodeLock, "arTextureNode::setPixels inactive");
  // No byte count is passed, so the array's length goes unchecked: a 2 x 2 image must supply 12
  // bytes, or 16 with alpha.
  _addLocalTexture(alpha ? 1 : 0, width, height, pixels);
}
