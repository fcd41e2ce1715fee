// Base of every node of the graphics database: the link to that database and
// its language, a float buffer for array data and the draw hook of the walk.
//
// The common setter pattern of the node classes: a setter on an active node
// builds the node's record from the owner's pool under the node lock, releases
// the lock and hands the record to _applyRecord(), which applies it through the
// database's alter() (so the change reaches the node through receiveData(),
// like a change from a peer or a file) and puts it back into the pool. On a
// node that is not active the setter stores the values under the node lock and
// sends nothing.
#ifndef AR_GRAPHICS_NODE_H
#define AR_GRAPHICS_NODE_H

#include "arDatabaseNode.h"
#include "arLightFloatBuffer.h"
#include "arMath.h"
#include "arStructuredData.h"

class arGraphicsContext;
class arGraphicsDatabase;
class arGraphicsLanguage;

class arGraphicsNode : public arDatabaseNode {
 public:
  arGraphicsNode();
  ~arGraphicsNode() override;

  // The base describes nothing and refuses every record.
  arStructuredData* dumpData() override;
  bool receiveData(arStructuredData* record) override;
  // The owner must be a graphics database; any other leaves the graphics links null.
  void initialize(arDatabase* owner) override;
  virtual void draw(arGraphicsContext* context);

  // The product of the matrices of the transform nodes above this one, the one
  // nearest the root leftmost; this node's own matrix is never part of it.
  arMatrix4 accumulateTransform();

  arGraphicsDatabase* getOwningDatabase() const { return _owningDatabase; }
  arGraphicsLanguage* getGraphicsLanguage() const { return _graphicsLanguage; }

 protected:
  // fromPool: a spare record from the owner's pool, to be recycled by the
  // caller; otherwise a new record from the language that the caller deletes.
  // NULL with a message when neither has the template.
  arStructuredData* _getRecord(bool fromPool, int templateID);
  // Applies a record taken from the pool through the owner and recycles it;
  // true when the database answered with a node.
  bool _applyRecord(arStructuredData* record);
  // Gives back a record that _getRecord() handed out and that will not be sent.
  void _discardRecord(arStructuredData* record, bool fromPool);

  arGraphicsDatabase* _owningDatabase;
  arGraphicsLanguage* _graphicsLanguage;
  arLightFloatBuffer _floatBuffer;
};

#endif
