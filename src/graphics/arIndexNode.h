// The array node of vertex indices, one int each, kept bit for bit in the 4-byte slots.
#ifndef AR_INDEX_NODE_H
#define AR_INDEX_NODE_H

#include <vector>

#include "arGraphicsArrayNode.h"
#include "arMath.h"

class arIndexNode : public arGraphicsArrayNode {
 public:
  arIndexNode();
  ~arIndexNode() override;
  void initialize(arDatabase* owner) override;

  // No lock: the pointer stays valid until the storage next grows.
  int* getIndices(int& count);
  std::vector<int> getIndices();
  // NULL IDs sets elements 0..count-1.
  void setIndices(int count, const int* components, const int* IDs = nullptr);
  void setIndices(const std::vector<int>& indices);
  void setIndices(const std::vector<int>& indices, const std::vector<int>& IDs);
};

#endif
