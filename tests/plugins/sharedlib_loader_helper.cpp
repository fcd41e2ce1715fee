// Child process of the shared-library tests: createFactory(argv[1], argv[2],
// argv[3]) and, on success, the plug-in object's answer. Prints one line:
// "ok <answer>" or "failed <error>".

#include <cstdio>

#include "arSharedLib.h"
#include "arTestPlugin.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s name path baseType\n", argv[0]);
    return 2;
  }
  arSharedLib lib;
  std::string error;
  if (!lib.createFactory(argv[1], argv[2], argv[3], error)) {
    printf("failed %s", error.c_str());
    return 1;
  }
  arTestPluginObject* object = static_cast<arTestPluginObject*>(lib.createObject());
  if (!object) {
    printf("failed no object\n");
    return 1;
  }
  printf("ok %d\n", object->answer());
  delete object;
  return 0;
}
