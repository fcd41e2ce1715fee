"""A GL window on the test's own Xvfb: cleared to red, the root capture reads (255, 0, 0) at
the window's centre, its red-pixel count equals the window's area and its lit pixels'
bounding box is the window (the root is black). The window's own capture is its size."""

import harness
from common import Checks, bin_path

X, Y, W, H = 100, 80, 320, 240
s = harness.session()
check = Checks()
check(len(s.displays) == 1, "one display: %s" % s.displays)
win = s.start([bin_path("harness_window_helper"), "--title", "red", "--geometry",
               "%dx%d+%d+%d" % (W, H, X, Y), "--color", "255,0,0"], display=0)
win.wait_for_line(r"^ready", 10)
shot = harness.image.capture(s.displays[0], s.path("root.png"))
check(harness.image.size(shot) == (1280, 1024), "the root capture is the screen's size")
check(harness.image.pixel(shot, X + W // 2, Y + H // 2) == (255, 0, 0), "red at the centre")
check(harness.image.count(shot, (255, 0, 0), 0) == W * H, "red pixels: the window's area")
check(harness.image.bbox(shot) == (X, Y, X + W - 1, Y + H - 1), "lit box: the window")
m = harness.image.mean(shot, X, Y, X + W - 1, Y + H - 1)
check(m == (255.0, 0.0, 0.0), "mean over the window %s" % (m,))
own = harness.image.capture(s.displays[0], s.path("window.png"), title="red")
check(harness.image.size(own) == (W, H), "the window's own capture is %dx%d" % (W, H))
check.done()
