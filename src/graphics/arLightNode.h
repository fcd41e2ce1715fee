// A node carrying one light. Each record it receives (re)registers the light
// in its database's slot of the light's ID; leaving the tree withdraws it.
#ifndef AR_LIGHT_NODE_H
#define AR_LIGHT_NODE_H

#include "arGraphicsNode.h"
#include "arLight.h"

class arLightNode : public arGraphicsNode {
 public:
  arLightNode();
  ~arLightNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void deactivate() override;
  void draw(arGraphicsContext*) override {}

  arLight getLight();
  void setLight(arLight& light);

 protected:
  arStructuredData* _dumpData(arLight& light, bool fromPool);

  arLight _light;
};

#endif
