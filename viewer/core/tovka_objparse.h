// What the mesh reader and the model reader share: one face corner of an OBJ
// "f" line, and filing a finished mesh on a set (for all times or one step).
#ifndef TOVKA_OBJPARSE_H
#define TOVKA_OBJPARSE_H

struct stuff;
struct mesh;

// One corner "p", "p/t", "p/t/n" or "p//n" as written (1-based, 64 bits); false when the word
// holds anything else.
struct objcorner {
  long long v, t, n;
  bool hast, hasn;
};
bool obj_parse_corner(const char* s, objcorner* c);

// Puts m on the set's static meshes, or on the current dataset's list of the timestep (grown
// when needed); a timestep out of range prints "<what>: bad timestep N" and frees m.
void file_mesh(stuff* st, mesh* m, bool isstatic, int timestep, const char* what);

#endif
