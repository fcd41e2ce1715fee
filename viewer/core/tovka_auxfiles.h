// Side files and objects a data file loads beside its particles: colour maps,
// AMR box files and single boxes, quadrilateral meshes, Wavefront models and
// ellipsoids; plus centring on a box and formatting a point in the alternate system.
#ifndef TOVKA_AUXFILES_H
#define TOVKA_AUXFILES_H

#include <stdio.h>

#include "tovkabrains.h"

// Replaces *cmap/*ncmap by the file's map; any bad line leaves the old map whole.
void dazure_read_cmap(stuff* st, const char* fname, int* ncmap, cment** cmap);
// Sets the entries named by ranges ("0-2,5", ">8", "<3") to value ("r g b" in 0..1, or ":k" /
// "=k").
void editcmap(stuff* st, int ncmap, cment* cmap, const char* ranges, const char* ctxname,
              const char* value);

void dazure_read_boxes(stuff* st, const char* fname, int starttime);
// Index of the static box added, or its bitwise complement when a numbered box was replaced.
int dazure_add_box(stuff* st, const AMRbox* box, int timestep);
AMRbox* findboxno(AMRbox* list, int boxno, int* count, int* minno, int* maxno);
int dazure_gobox(stuff* st, int boxno);

// Reads the mesh's lines that follow in the data file f; linebuf holds 2048 bytes.
void dazure_read_mesh(stuff* st, FILE* f, int argc, char** argv, char* linebuf);
void dazure_read_waveobj(stuff* st, int argc, char** argv, char* linebuf, const char* datafile);
// Frees the meshes of the list from m on (each record's next links to the following one),
// with the arrays every record owns.
void free_meshes(mesh* m);
// argv[0] is the word "ellipsoid"; comment may be null.
void dazure_read_ellipsoid(stuff* st, const speck* sp, int argc, char** argv, const char* comment);

SurfStyle getstyle(const char* s);
// Next line of f (buf of 2048 bytes) that is neither blank nor a "#" comment; its first
// non-blank character, or null at the end of the file.
char* get_line(FILE* f, char* buf);

// Appends the point's formatted forms to buf (each format may be null); buf needs 200 bytes.
char* putcoords(char* buf, const Point* p, const Matrix* tfm, int isvector, const char* fmtxyz,
                const char* fmtangles, const char* fmtsexagesimal);
// The point in set coordinates, and in the alternate system when it has a name; buf needs 200
// bytes.
char* whereis(stuff* st, char* buf, const Point* p, int isvector);

#endif
