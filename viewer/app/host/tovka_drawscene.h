// Drawing the shell's scene: the world axes and the centre-of-interest marker, then every
// object's particle set under its object-to-world matrix, in object order.
#ifndef TOVKA_DRAWSCENE_H
#define TOVKA_DRAWSCENE_H

#include "geometry.h"

// The lights, then (lighting off) axes of length size from the origin when size > 0, and the
// marker at center, |size| across each way, for any size but 0.
void drawetc(const Point* center, float size);
// drawetc with the scene's centre and the given marker size, then every object that holds a
// set: its step for the clock's time, its frame captured, drawn with the picking flag.
void tovka_drawscene(float censize, bool picking);

#endif
