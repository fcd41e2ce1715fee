// A node that shows or hides its subtree; a new one hides it.
#ifndef AR_VISIBILITY_NODE_H
#define AR_VISIBILITY_NODE_H

#include "arGraphicsNode.h"

class arVisibilityNode : public arGraphicsNode {
 public:
  arVisibilityNode();
  ~arVisibilityNode() override;

  arStructuredData* dumpData() override;
  // An unreadable value shows the subtree.
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

  bool getVisibility();
  void setVisibility(bool visibility);

 protected:
  arStructuredData* _dumpData(bool visibility, bool fromPool);

  bool _visibility;
};

#endif
