// A node carrying the tracked viewer's head; the database's getHead() hands
// out the head of the current viewer node.
#ifndef AR_VIEWER_NODE_H
#define AR_VIEWER_NODE_H

#include "arGraphicsNode.h"
#include "arHead.h"

class arViewerNode : public arGraphicsNode {
 public:
  arViewerNode();
  ~arViewerNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

  // Valid while the node stays in its database.
  arHead* getHead() { return &_head; }
  void setHead(const arHead& head);

 protected:
  arStructuredData* _dumpData(const arHead& head, bool fromPool);

  arHead _head;
};

#endif
