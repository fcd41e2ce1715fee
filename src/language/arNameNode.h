// The plain node that the base database makes for the type "name": only a
// name, an info text and a place in the tree.
#ifndef AR_NAME_NODE_H
#define AR_NAME_NODE_H

#include "arDatabaseNode.h"

class arNameNode : public arDatabaseNode {
 public:
  arNameNode();
  ~arNameNode() override;
};

#endif
