"""Two windows of one standalone application: the overlays (here the simulator's hint bar and,
after 'P', the graph's half-scale line) appear only in the window with the lower ID."""

import os
import sys
import time

import harness
from harness.core import run

W, H = 320, 240
TITLES = ("overlay first", "overlay second")
s = harness.session()
d = s.displays[0]
window = ("<kvh_window><size width=\"%d\" height=\"%d\"/><position x=\"%d\" y=\"0\"/>"
          "<decorate value=\"false\"/><title value=\"%s\"/></kvh_window>")
params = s.path("params.xml")
with open(params, "w") as f:
    f.write("<kvh_config>\n<assign>\nNULL KVH_DISPLAY0 name two_windows\n</assign>\n"
            "<param><name>two_windows</name><value><kvh_display>%s%s</kvh_display></value>"
            "</param>\n</kvh_config>\n" % (window % (W, H, 0, TITLES[0]),
                                           window % (W, H, W + 20, TITLES[1])))
helper = os.path.join(os.environ.get("AMBREL_TEST_BIN_DIR", ""), "overlay_app_helper")
app = s.start([helper], display=0, env={"KVH_PARAM": params})
app.wait_for_line(r"^ready", 20)
failed = 0
n = 0


def check(ok, what):
    global failed
    print("%s: %s" % ("ok" if ok else "FAILED", what), flush=True)
    failed += not ok


def count_in(path, box, rgb, tol):
    global n
    n += 1
    out = s.path("crop%d.png" % n)
    run(["convert", path, "-crop", "%dx%d+%d+%d" % (box[2] - box[0] + 1, box[3] - box[1] + 1,
                                                    box[0], box[1]), "+repage", out])
    return harness.image.count(out, rgb, tol)


SX0, SH = int(0.66 * W), int(0.33 * H)
BAR = (SX0 + 3, H - SH + 1, int(0.99 * W) - 3, H - SH + int(SH * 0.06) - 1)
GH = int(0.3333 * H)
HALF = (int(0.3333 * W) // 2, H - GH + GH // 2 - 2, int(0.3333 * W) - 2, H - GH + GH // 2 + 2)


def shots():
    global n
    n += 1
    return [harness.image.capture(d, s.path("w%d_%d.png" % (i, n)), title=t)
            for i, t in enumerate(TITLES)]


def settle(pred, timeout=5.0):
    end = time.time() + timeout
    while True:
        pics = shots()
        if pred(pics) or time.time() > end:
            return pics
        time.sleep(0.1)


bar = lambda p: count_in(p, BAR, (51, 51, 128), 3)
pics = settle(lambda p: bar(p[0]) > 50)
check(bar(pics[0]) > 50, "the first window shows the hint bar")
check(bar(pics[1]) == 0, "the second window shows no hint bar")
m = harness.image.mean(pics[1], *BAR)
check(all(abs(c - 128) < 3 for c in m), "the second window draws the grey scene there: %s" % (m,))
harness.xinput.key(d, TITLES[0], "P")
white = lambda p: count_in(p, HALF, (255, 255, 255), 3)
pics = settle(lambda p: white(p[0]) > 20)
check(white(pics[0]) > 20, "after 'P' the first window shows the graph")
check(white(pics[1]) == 0, "the second window shows no graph")
harness.xinput.key(d, TITLES[0], "Escape")
try:
    app.wait_exit(10)
except harness.HarnessError as e:
    check(False, "the application ends on Escape: %s" % e)
sys.exit(1 if failed else 0)
