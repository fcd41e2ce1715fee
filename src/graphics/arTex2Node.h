// The array node of texture coordinates, two floats per vertex.
#ifndef AR_TEX2_NODE_H
#define AR_TEX2_NODE_H

#include <vector>

#include "arGraphicsArrayNode.h"
#include "arMath.h"

class arTex2Node : public arGraphicsArrayNode {
 public:
  arTex2Node();
  ~arTex2Node() override;
  void initialize(arDatabase* owner) override;

  // No lock: the pointer stays valid until the storage next grows.
  float* getTex2(int& count);
  std::vector<arVector2> getTex2();
  // NULL IDs sets elements 0..count-1.
  void setTex2(int count, const float* components, const int* IDs = nullptr);
  void setTex2(const std::vector<arVector2>& elements);
  // Only the first min(elements, IDs) are set.
  void setTex2(const std::vector<arVector2>& elements, const std::vector<int>& IDs);
};

#endif
