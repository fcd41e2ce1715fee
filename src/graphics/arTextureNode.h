// The texture for the geometry below it: a file texture shared through the
// database's texture cache, or a local texture whose pixels travel in its own
// record. It draws nothing; the draw walk's context activates its texture.
#ifndef AR_TEXTURE_NODE_H
#define AR_TEXTURE_NODE_H

#include <string>

#include "arGraphicsNode.h"

class arTexture;

class arTextureNode : public arGraphicsNode {
 public:
  arTextureNode();
  ~arTextureNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

  // Read without the node lock: drawing and texture records never overlap.
  arTexture* getTexture() const { return _texture; }
  std::string getFileName();
  bool isLocal();

  void setFileName(const std::string& name, int alpha = -1);
  // pixels: width x height x 4 bytes with alpha, else x 3.
  void setPixels(int width, int height, const char* pixels, bool alpha);

 protected:
  arStructuredData* _dumpData(const std::string& name, int alpha, int width, int height,
                              const char* pixels, bool pooled);
  // Called with the node lock held. pixelBytes is how many bytes pixels holds
  // (-1: as many as the size needs).
  void _addLocalTexture(int alpha, int width, int height, const char* pixels,
                        long long pixelBytes = -1);
  void _release();

  std::string _fileName;
  int _alpha;
  int _width;
  int _height;
  arTexture* _texture;
  bool _locallyHeldTexture;
};

#endif
