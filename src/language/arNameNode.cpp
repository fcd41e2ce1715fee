// The base database's own node type.
#include "arNameNode.h"

arNameNode::arNameNode() {
  _typeCode = 100;
  _typeString = "name";
}

arNameNode::~arNameNode() {}
