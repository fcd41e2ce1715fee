// The array node of RGBA colours, four floats per colour.
#ifndef AR_COLOR4_NODE_H
#define AR_COLOR4_NODE_H

#include <vector>

#include "arGraphicsArrayNode.h"
#include "arMath.h"

class arColor4Node : public arGraphicsArrayNode {
 public:
  arColor4Node();
  ~arColor4Node() override;
  void initialize(arDatabase* owner) override;

  // No lock: the pointer stays valid until the storage next grows.
  float* getColor4(int& count);
  std::vector<arVector4> getColor4();
  // NULL IDs sets elements 0..count-1.
  void setColor4(int count, const float* components, const int* IDs = nullptr);
  void setColor4(const std::vector<arVector4>& elements);
  // Only the first min(elements, IDs) are set.
  void setColor4(const std::vector<arVector4>& elements, const std::vector<int>& IDs);
};

#endif
