// The graphics plug-in node's class-wide settings: the search path along which
// plug-in libraries named in records are loaded (through arSharedLib, which
// refuses names with "/", "\" or "..").
#ifndef AR_GRAPHICS_PLUGIN_NODE_H
#define AR_GRAPHICS_PLUGIN_NODE_H

#include <string>

class arGraphicsPluginNode {
 public:
  // Set once at start-up, before records are applied; takes no lock.
  static void setSharedLibSearchPath(const std::string& path);
  static std::string getSharedLibSearchPath();

 private:
  static std::string __sharedLibSearchPath;
};

#endif
