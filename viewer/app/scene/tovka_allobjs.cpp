// Applying one command to every object of the scene. Kept apart from the rest
// of the scene because it needs the command interpreter.
#include "tovka_parse.h"
#include "tovka_scene.h"
#include "tovkabrains.h"

void tovka_allobjs(int argc, char** argv, int verbose) {
  stuff* cur = *tovka_scene_currentref();
  if (tovka_parse_args(&cur, argc, argv, nullptr) != 0) return;
  for (int i = 0; i < tovka_scene_count(); i++) {
    stuff* st = tovka_scene_set(i);
    if (st == nullptr) continue;
    if (verbose) {
      if (st->alias != nullptr)
        msg("g%d=%s: (%s)", i, st->alias, st->useme ? "on" : "off");
      else
        msg("g%d: (%s)", i, st->useme ? "on" : "off");
    }
    dazure_parse_args(&st, argc, argv);
  }
}
