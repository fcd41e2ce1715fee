// The lights and material the viewer draws its meshes and models under, shared by the
// viewer shell and the render tool so both show the same shading.
#ifndef TOVKA_LIGHTING_H
#define TOVKA_LIGHTING_H

// Sets up three white directional lights, two-sided lighting and a white material in the
// current modelview (the lights' directions are fixed in it), leaving lighting itself off:
// the viewer core turns it on for each mesh that has normals. Needs a current GL context;
// the state is kept in one display list per display-context slot and replayed on later calls.
void tovka_lighting();

#endif
