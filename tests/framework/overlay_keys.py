"""The overlays in a running standalone application: at first the simulator's hint bar in the
bottom-right corner and no graph; 'P' shows the graph in the bottom-left third (its white
half-scale line and label pixels); 'S' then removes the simulator, leaving the scene there;
'P' again removes the graph."""

import os
import sys
import time

import harness
from harness.core import run

TITLE = "overlay keys"
W, H = 640, 480
s = harness.session()
d = s.displays[0]
params = s.path("params.xml")
with open(params, "w") as f:
    f.write("<kvh_config>\n<assign>\nNULL KVH_DISPLAY0 name overlay_window\n</assign>\n"
            "<param><name>overlay_window</name><value><kvh_display><kvh_window>"
            "<size width=\"%d\" height=\"%d\"/><position x=\"0\" y=\"0\"/>"
            "<decorate value=\"false\"/><title value=\"%s\"/>"
            "</kvh_window></kvh_display></value></param>\n</kvh_config>\n" % (W, H, TITLE))
helper = os.path.join(os.environ.get("AMBREL_TEST_BIN_DIR", ""), "overlay_app_helper")
app = s.start([helper], display=0, env={"KVH_PARAM": params})
app.wait_for_line(r"^ready", 20)

failed = 0
shots = 0


def check(ok, what):
    global failed
    print("%s: %s" % ("ok" if ok else "FAILED", what), flush=True)
    failed += not ok


def capture():
    global shots
    shots += 1
    return harness.image.capture(d, s.path("shot%d.png" % shots), title=TITLE)


# The simulator's hint bar: the top 6 % of the bottom-right rectangle, (51, 51, 128).
SX0, SW, SH = int(0.66 * W), int(0.33 * W), int(0.33 * H)
SY0 = H - SH
BAR = (SX0 + 5, SY0 + 2, SX0 + SW - 5, SY0 + int(SH * 0.06) - 2)
# The graph's rectangle, the bottom-left third, and its half-scale line.
GW, GH = int(0.3333 * W), int(0.3333 * H)
GX0, GY0 = 0, H - GH
HALF_ROW = GY0 + GH // 2


crops = 0


def count_in(path, box, rgb, tol):
    """Pixels of the inclusive box within tol of the colour."""
    global crops
    crops += 1
    out = s.path("crop%d.png" % crops)
    run(["convert", path, "-crop", "%dx%d+%d+%d" % (box[2] - box[0] + 1,
                                                            box[3] - box[1] + 1, box[0], box[1]),
                 "+repage", out])
    return harness.image.count(out, rgb, tol)


def simulator_shown(path):
    return count_in(path, BAR, (51, 51, 128), 3) > (BAR[2] - BAR[0]) * 2


def scene_in(path, box):
    m = harness.image.mean(path, *box)
    return all(abs(c - 128) < 3 for c in m)


def graph_shown(path):
    white = 0
    for dy in (-2, -1, 0, 1, 2):
        white = max(white, count_in(path, (GX0 + GW // 2, HALF_ROW + dy, GX0 + GW - 2,
                                           HALF_ROW + dy), (255, 255, 255), 3))
    return white > GW // 3


def wait_for(pred, what, timeout=5.0):
    end = time.time() + timeout
    while True:
        path = capture()
        if pred(path):
            return path, True
        if time.time() > end:
            return path, False
        time.sleep(0.1)


def key(k):
    harness.xinput.key(d, TITLE, k)


shot, ok = wait_for(simulator_shown, "simulator")
check(ok, "the first picture shows the hint bar in the bottom-right corner")
check(scene_in(shot, (GX0 + 2, GY0 + 2, GX0 + GW - 2, H - 2)), "no graph at first")

key("P")
shot, ok = wait_for(graph_shown, "graph")
check(ok, "after 'P' the bottom-left third holds the white half-scale line")
check(scene_in(shot, (GX0 + 2, GY0 + 2, GX0 + GW - 2, H - 2)) is False,
      "after 'P' the bottom-left third is no longer the bare scene")
check(simulator_shown(shot), "the simulator stays")

key("S")
shot, ok = wait_for(lambda p: scene_in(p, (SX0 + 2, SY0 + 2, W - 2, H - 2)), "no simulator")
check(ok, "after 'S' the bottom-right corner is the scene")
check(graph_shown(shot), "the graph stays after 'S'")

key("P")
shot, ok = wait_for(lambda p: scene_in(p, (GX0 + 2, GY0 + 2, GX0 + GW - 2, H - 2)), "no graph")
check(ok, "'P' again removes the graph")

key("Escape")
try:
    app.wait_exit(10)
except harness.HarnessError as e:
    check(False, "the application ends on Escape: %s" % e)
sys.exit(1 if failed else 0)
