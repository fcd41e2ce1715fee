// A text sign in the scene: white lines of the database's texture font on a
// black panel with a red frame, centred on the node's origin in the z = 0 plane
// of the frame the walk has set up (it does not turn toward the viewer).
#ifndef AR_BILLBOARD_NODE_H
#define AR_BILLBOARD_NODE_H

#include <string>

#include "arGraphicsNode.h"

class arBillboardNode : public arGraphicsNode {
 public:
  arBillboardNode();
  ~arBillboardNode() override;

  arStructuredData* dumpData() override;
  // An unreadable "visibility" shows the sign; a missing "text" reads as empty.
  bool receiveData(arStructuredData* record) override;
  // Leaves lighting and 2-D texturing disabled.
  void draw(arGraphicsContext* context) override;

  std::string getText();
  // The visibility changes only by record.
  void setText(const std::string& text);

 protected:
  arStructuredData* _dumpData(const std::string& text, bool visible, bool pooled);

  bool _visible;
  std::string _text;
};

#endif
