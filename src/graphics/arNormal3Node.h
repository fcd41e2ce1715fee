// The array node of normals, three floats per normal.
#ifndef AR_NORMAL3_NODE_H
#define AR_NORMAL3_NODE_H

#include <vector>

#include "arGraphicsArrayNode.h"
#include "arMath.h"

class arNormal3Node : public arGraphicsArrayNode {
 public:
  arNormal3Node();
  ~arNormal3Node() override;
  void initialize(arDatabase* owner) override;

  // No lock: the pointer stays valid until the storage next grows.
  float* getNormal3(int& count);
  std::vector<arVector3> getNormal3();
  // NULL IDs sets elements 0..count-1.
  void setNormal3(int count, const float* components, const int* IDs = nullptr);
  void setNormal3(const std::vector<arVector3>& elements);
  // Only the first min(elements, IDs) are set.
  void setNormal3(const std::vector<arVector3>& elements, const std::vector<int>& IDs);
};

#endif
