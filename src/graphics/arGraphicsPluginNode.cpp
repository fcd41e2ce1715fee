// Class-wide state of the graphics plug-in node.
#include "arGraphicsPluginNode.h"

std::string arGraphicsPluginNode::__sharedLibSearchPath;

void arGraphicsPluginNode::setSharedLibSearchPath(const std::string& path) {
  __sharedLibSearchPath = path;
}

std::string arGraphicsPluginNode::getSharedLibSearchPath() {
  return __sharedLibSearchPath;
}
