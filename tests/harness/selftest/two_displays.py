"""Two hosts with a display each: a window started on each host (inside its namespace) shows
on that host's own display only, so captures stay per host."""

import harness
from common import Checks, bin_path

s = harness.session()
check = Checks()
check(len(s.displays) == 2 and s.displays[0] != s.displays[1], "two displays: %s" % s.displays)
check([h["display"] for h in s.hosts] == s.displays, "each host has its own")
COLOURS = ((255, 0, 0), (0, 255, 0))
for i, rgb in enumerate(COLOURS):
    w = s.start([bin_path("harness_window_helper"), "--title", "host%d" % i, "--geometry",
                 "100x50+10+10", "--color", "%d,%d,%d" % rgb], host=i)
    w.wait_for_line("^ready", 10)
for i, rgb in enumerate(COLOURS):
    shot = harness.image.capture(s.displays[i], s.path("host%d.png" % i))
    check(harness.image.count(shot, rgb, 0) == 5000 and harness.image.lit(shot) == 5000,
          "display %d shows only host%d's window" % (i, i))
check.done()
