// A node carrying one material for the geometry below it.
#ifndef AR_MATERIAL_NODE_H
#define AR_MATERIAL_NODE_H

#include "arGraphicsNode.h"
#include "arMaterial.h"

// Keeps one material that travels in and out as records or as copies through the getter and
// setter; draw is empty, so the node itself sends nothing to OpenGL.
class arMaterialNode : public arGraphicsNode {
 public:
  arMaterialNode();
  ~arMaterialNode() override;

  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  void draw(arGraphicsContext*) override {}

  arMaterial getMaterial();
  void setMaterial(const arMaterial& material);

 protected:
  arStructuredData* _dumpData(const arMaterial& material, bool fromPool);

  arMaterial _material;
};

#endif
