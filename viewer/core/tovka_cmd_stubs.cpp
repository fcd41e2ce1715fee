// Stand-ins for the command families the keyword chain hands over to, until
// each family's own file defines its handlers: every one answers that the
// command is not available yet. Delete a family's block when its file lands.
#include "tovka_host.h"
#include "tovka_parse.h"

namespace {

int unavailable(int argc, char** argv) {
  msg("%s: not available yet", argc > 0 && argv[0] != nullptr ? argv[0] : "?");
  return 1;
}

}  // namespace

#define TOVKA_STUB(name)                                           \
  __attribute__((weak)) int name(stuff**, int argc, char** argv) { \
    return unavailable(argc, argv);                                \
  }

// [SECTION] time, animation and objects
TOVKA_STUB(tovka_cmd_fspeed)
TOVKA_STUB(tovka_cmd_speed)
TOVKA_STUB(tovka_cmd_timealign)
TOVKA_STUB(tovka_cmd_timebase)
TOVKA_STUB(tovka_cmd_skipblanktimes)
TOVKA_STUB(tovka_cmd_run)
TOVKA_STUB(tovka_cmd_object)
TOVKA_STUB(tovka_cmd_gall)
TOVKA_STUB(tovka_cmd_tfm)
TOVKA_STUB(tovka_cmd_move)
TOVKA_STUB(tovka_cmd_step)
TOVKA_STUB(tovka_cmd_trange)
TOVKA_STUB(tovka_cmd_fwd)
TOVKA_STUB(tovka_cmd_gscale)
TOVKA_STUB(tovka_cmd_clearobj)
TOVKA_STUB(tovka_cmd_datawait)
TOVKA_STUB(tovka_cmd_where)

// [SECTION] display
TOVKA_STUB(tovka_cmd_depthsort)
TOVKA_STUB(tovka_cmd_fade)
TOVKA_STUB(tovka_cmd_clipbox)
TOVKA_STUB(tovka_cmd_bgcolor)
TOVKA_STUB(tovka_cmd_every)
TOVKA_STUB(tovka_cmd_everycomp)
TOVKA_STUB(tovka_cmd_chromaparams)
TOVKA_STUB(tovka_cmd_chromadepth)
TOVKA_STUB(tovka_cmd_showhide)
TOVKA_STUB(tovka_cmd_boxes)
TOVKA_STUB(tovka_cmd_boxlabels)
TOVKA_STUB(tovka_cmd_boxaxes)
TOVKA_STUB(tovka_cmd_boxscale)
TOVKA_STUB(tovka_cmd_gobox)
TOVKA_STUB(tovka_cmd_goboxscale)
TOVKA_STUB(tovka_cmd_psize)
TOVKA_STUB(tovka_cmd_polysize)
TOVKA_STUB(tovka_cmd_polylum)
TOVKA_STUB(tovka_cmd_polymin)
TOVKA_STUB(tovka_cmd_labelmin)
TOVKA_STUB(tovka_cmd_labelsize)
TOVKA_STUB(tovka_cmd_points)
TOVKA_STUB(tovka_cmd_polygons)
TOVKA_STUB(tovka_cmd_texture)
TOVKA_STUB(tovka_cmd_txscale)
TOVKA_STUB(tovka_cmd_polyorivar)
TOVKA_STUB(tovka_cmd_texturevar)
TOVKA_STUB(tovka_cmd_ellipsoids)
TOVKA_STUB(tovka_cmd_meshes)
TOVKA_STUB(tovka_cmd_mullions)
TOVKA_STUB(tovka_cmd_labels)
TOVKA_STUB(tovka_cmd_laxes)
TOVKA_STUB(tovka_cmd_polysides)
TOVKA_STUB(tovka_cmd_gamma)
TOVKA_STUB(tovka_cmd_setgamma)
TOVKA_STUB(tovka_cmd_alpha)
TOVKA_STUB(tovka_cmd_fast)
TOVKA_STUB(tovka_cmd_ptsize)
TOVKA_STUB(tovka_cmd_fog)
TOVKA_STUB(tovka_cmd_menu)

// [SECTION] colour, data variables and data reports
TOVKA_STUB(tovka_cmd_hist)
TOVKA_STUB(tovka_cmd_bound)
TOVKA_STUB(tovka_cmd_color)
TOVKA_STUB(tovka_cmd_datavar)
TOVKA_STUB(tovka_cmd_lum)
TOVKA_STUB(tovka_cmd_cmap)
TOVKA_STUB(tovka_cmd_vcmap)
TOVKA_STUB(tovka_cmd_cment)
TOVKA_STUB(tovka_cmd_rawdump)
TOVKA_STUB(tovka_cmd_slum)
TOVKA_STUB(tovka_cmd_seedata)
TOVKA_STUB(tovka_cmd_datascale)

// [SECTION] selections and thresholds
TOVKA_STUB(tovka_cmd_only)
TOVKA_STUB(tovka_cmd_thresh)
TOVKA_STUB(tovka_cmd_see)
TOVKA_STUB(tovka_cmd_emph)
TOVKA_STUB(tovka_cmd_sel)
TOVKA_STUB(tovka_cmd_pick)
