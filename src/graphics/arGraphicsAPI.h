// The procedural scene-building calls: they edit the graphics database set here.
#ifndef AR_GRAPHICS_API_H
#define AR_GRAPHICS_API_H

class arGraphicsDatabase;

// Makes `database` the target of the calls; the module neither owns nor deletes it.
void dgSetGraphicsDatabase(arGraphicsDatabase* database);

#endif
