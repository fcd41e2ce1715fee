// The array node of positions, three floats per point.
#ifndef AR_POINTS_NODE_H
#define AR_POINTS_NODE_H

#include <vector>

#include "arGraphicsArrayNode.h"
#include "arMath.h"

class arPointsNode : public arGraphicsArrayNode {
 public:
  arPointsNode();
  ~arPointsNode() override;
  void initialize(arDatabase* owner) override;

  // No lock: the pointer stays valid until the storage next grows.
  float* getPoints(int& count);
  std::vector<arVector3> getPoints();
  // NULL IDs sets elements 0..count-1.
  void setPoints(int count, const float* components, const int* IDs = nullptr);
  void setPoints(const std::vector<arVector3>& elements);
  // Only the first min(elements, IDs) are set.
  void setPoints(const std::vector<arVector3>& elements, const std::vector<int>& IDs);
};

#endif
