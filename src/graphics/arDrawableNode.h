// The node that emits geometry: a primitive type and count, drawn from the
// arrays that are current on the walk's context, with the count clamped to
// what those arrays can feed.
#ifndef AR_DRAWABLE_NODE_H
#define AR_DRAWABLE_NODE_H

#include <string>

#include "arGraphicsNode.h"

enum arDrawableType {
  DG_POINTS = 0,
  DG_LINES = 1,
  DG_LINE_STRIP = 2,
  DG_TRIANGLES = 3,
  DG_TRIANGLE_STRIP = 4,
  DG_QUADS = 5,
  DG_QUAD_STRIP = 6,
  DG_POLYGON = 7
};

class arDrawableNode : public arGraphicsNode {
 public:
  arDrawableNode();
  ~arDrawableNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext* context) override;

  int getType();
  int getNumber();
  std::string getTypeAsString();

  void setDrawable(arDrawableType type, int number);
  void setDrawableViaString(const std::string& type, int number);

  // Unknown names give DG_POINTS; values outside 1..7 give "points".
  static int _convertStringToType(const std::string& type);
  static std::string _convertTypeToString(int type);

 protected:
  arStructuredData* _dumpData(int type, int number, bool pooled);
  bool _0DPreDraw(arGraphicsNode* points, arGraphicsContext* context, float& blend);
  bool _1DPreDraw(arGraphicsNode* points, arGraphicsContext* context, float& blend);
  bool _2DPreDraw(arGraphicsNode* points, arGraphicsNode* normals, arGraphicsContext* context,
                  float& blend);

  bool _received;
  int _type;
  int _number;
};

#endif
