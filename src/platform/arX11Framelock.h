// Hardware swap synchronisation through GLX swap groups: looked up with glXGetProcAddressARB
// on the calling thread's current context, and used only when the server and driver offer
// GLX_NV_swap_group. Mesa offers nothing, so the lookup finds nothing there.
#pragma once

// Nonzero for success, as the card's functions report it.
typedef int (*arFramelockFunction)();

// Looks the swap-group functions up for the context current on the calling thread. Each
// found function acts on the context current when it is called: enable joins the drawable
// to swap group 1 and binds swap barrier 1, disable binds barrier 0. Null when missing.
void ar_x11FindFramelock(arFramelockFunction& enable, arFramelockFunction& disable);
