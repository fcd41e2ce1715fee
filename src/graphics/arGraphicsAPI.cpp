// Module state of the scene-building calls.
#include "arGraphicsAPI.h"

#include "arGraphicsDatabase.h"

namespace {
arGraphicsDatabase* __database = nullptr;
}

void dgSetGraphicsDatabase(arGraphicsDatabase* database) {
  __database = database;
}
