// Plug-in libraries: load one from a search path, check the kind of plug-in it
// declares ("baseType") and make objects with its "factory".
#pragma once

#include <string>

class arSharedLib {
 public:
  arSharedLib();
  // Leaves the library loaded, so objects its factory made stay valid.
  virtual ~arSharedLib();
  arSharedLib(const arSharedLib&) = delete;
  arSharedLib& operator=(const arSharedLib&) = delete;

  // Loads name + ar_addSharedLibExtension(). name must be a bare library name
  // (no directory, no ".."); with a path only a file lying under one of the
  // path's entries is loaded, and an empty or "NULL" path uses the loader's
  // own search.
  bool open(const std::string& name, const std::string& path);
  void* sym(const std::string& symbol);
  std::string error();
  bool close();

  // Opens the library, checks its base type and maps its factory; on failure
  // error holds the reason.
  bool createFactory(const std::string& name, const std::string& path,
                     const std::string& expectedBaseType, std::string& error);
  // A new object made by the plug-in (owned by the caller), or null.
  virtual void* createObject();

 private:
  void* _handle;
  void* (*_factory)();
  void (*_baseType)(char* buffer, int size);
  bool _fLoaded;
};

// Appends the platform's library extension (".so").
void ar_addSharedLibExtension(std::string& name);
