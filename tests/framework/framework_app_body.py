"""The standalone test application (framework_app_helper) in a real window on the test's own
Xvfb: what it prints and shows, screenshots, the input simulator's navigation, pause, and the
ways it stops. One case per run: python3 framework_app_body.py CASE."""

import os
import subprocess
import sys
import tempfile
import time

import harness

TITLE = "framework_app_helper"
RED, GREEN, BLUE, WHITE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (255, 255, 0)
# Probes of a 640 x 480 picture (top-left origin), one per quadrant and clear of the lower-right
# corner, where the simulator's overlay goes.
PROBES = [((100, 100), BLUE), ((540, 100), WHITE), ((100, 380), RED), ((360, 300), GREEN)]

s = harness.session()
d = s.displays[0]
xi = harness.xinput
failed = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAILED", what), flush=True)
    if not ok:
        failed.append(what)
    return ok


def app_path():
    return os.path.join(os.environ.get("AMBREL_TEST_BIN_DIR", ""), "framework_app_helper")


def start(*args, env=None):
    p = s.start([app_path()] + list(args), display=0, env=env)
    return p


def near(got, want, tolerance):
    return all(abs(g - w) <= tolerance for g, w in zip(got, want))


def check_scene(path, tolerance, what):
    check(harness.image.size(path) == (640, 480), "%s is 640x480: %s" % (what, harness.image.size(path)))
    for (x, y), colour in PROBES:
        got = harness.image.pixel(path, x, y)
        check(near(got, colour, tolerance), "%s at %d,%d is %s: %s" % (what, x, y, colour, got))


def escape_and_wait(p):
    xi.key(d, TITLE, "Escape")
    code = p.wait_exit(20)
    check(code == 0, "Escape ends the process with status 0 (got %s)" % code)
    lines = p.lines
    check(any(l == "cleanup windows=0" for l in lines),
          "onCleanup ran after the windows were gone")


def case_basic():
    p = start("-kvh", "log=REMARK")
    p.wait_for_line(r"^frame 3$", 30)
    lines = p.lines
    check("label framework_app_helper" in lines, "the label is the program's name")
    check(any("default KVH_DISPLAY0/name." in l for l in lines), "the default display is reported")
    check(any("arGUIXML using default config." in l for l in lines), "the default description is used")
    shot = s.path("window.png")
    harness.image.capture(d, shot, title=TITLE)  # the window is found by its title, the label
    check_scene(shot, 8, "the window")
    escape_and_wait(p)
    check(any("stopped." in l for l in p.lines), "stop reports itself")


def case_quantum():
    p = start("--frames", "3")
    p.wait_for_line(r"^fps 10000\.0+$", 30)
    p.wait_for_line(r"^frames done 3$", 30)
    check(p.wait_exit(20) == 0, "a driven application ends with status 0")
    env = dict(os.environ, DISPLAY=d)
    r = subprocess.run([app_path(), "first", "-kvhtype", "last"], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    check(r.returncode == 0, "-kvhtype exits with status 0 (got %d)" % r.returncode)
    check(r.stdout == b"distapp\n", "-kvhtype prints exactly distapp: %r" % r.stdout)


def case_fill():
    p = start("--fill", "0,0,0")
    p.wait_for_line(r"^frame 3$", 30)
    shot = s.path("black.png")
    harness.image.capture(d, shot, title=TITLE)
    m = harness.image.mean(shot, 0, 0, 639, 479)
    check(max(m) < 1.0, "fill colour 0,0,0 blackens the window: mean %s" % (m,))
    escape_and_wait(p)
    p = start("--fill", "-1,0.5,0.5")
    p.wait_for_line(r"^frame 3$", 30)
    shot = s.path("normal.png")
    harness.image.capture(d, shot, title=TITLE)
    check_scene(shot, 8, "with fill -1,0.5,0.5 the window")
    escape_and_wait(p)


def case_shots(two_windows):
    data = tempfile.mkdtemp(prefix="a4_shots_", dir=s.path("."))
    env = {"KVH_DATA_path": data}
    if two_windows:
        params = os.path.join(data, "params.xml")
        with open(params, "w") as f:
            f.write("""<kvh_config>
<param><name>twowin</name><value><kvh_display>
 <kvh_window><size width="640" height="480"/><position x="0" y="0"/>
  <kvh_viewport_list viewmode="normal"><kvh_camera type="vr"/></kvh_viewport_list></kvh_window>
 <kvh_window><size width="320" height="240"/><position x="700" y="0"/><title value="second"/>
  <kvh_viewport_list viewmode="normal"><kvh_camera type="vr"/></kvh_viewport_list></kvh_window>
</kvh_display></value></param>
<assign>
NULL KVH_DISPLAY0 name twowin
</assign>
</kvh_config>
""")
        env["KVH_PARAM"] = params
    p = start("--shots", env=env)
    p.wait_for_line(r"^shot requested 6$", 30)
    files = [os.path.join(data, "screenshot%d.jpg" % i) for i in (0, 1)]
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not all(os.path.exists(f) for f in files):
        time.sleep(0.1)
    time.sleep(0.5)
    for f in files:
        if check(os.path.exists(f), "%s written along the data path" % os.path.basename(f)):
            check_scene(f, 40, os.path.basename(f))
    check(not os.path.exists(os.path.join(data, "screenshot2.jpg")), "one file per request")
    if two_windows:
        shot = s.path("second.png")
        harness.image.capture(d, shot, title="second")
        got = harness.image.pixel(shot, 160, 120)
        check(near(got, YELLOW, 8), "the second window draws its own scene: %s" % (got,))
    escape_and_wait(p)
    counts = [l for l in p.lines if l.startswith("overlays ")]
    if check(len(counts) == 1, "the overlay count is reported"):
        words = counts[0].split()
        check(words[1] == words[3], "onOverlay runs once a frame: %s" % counts[0])


def case_nav():
    p = start("--nav")
    p.wait_for_line(r"^frame 3$", 30)
    xi.key(d, TITLE, "7")
    xi.mouse_move(d, TITLE, 320, 240)
    xi.mouse_down(d, TITLE, 1)
    for x in (340, 370, 400, 430):
        xi.mouse_move(d, TITLE, x, 240)
    m = p.wait_for_line(r"^nav (\S+) (\S+) (\S+)$", 20)
    moved = [float(v) for v in m.groups()]
    check(any(abs(v) > 0 for v in moved), "a drag in mode 7 moves the navigation matrix: %s" % moved)
    xi.mouse_up(d, TITLE, 1)
    escape_and_wait(p)


def case_pause():
    p = start("--pause")
    m = p.wait_for_line(r"^paused (\d+) (\d+)$", 30)
    check(m.group(1) == m.group(2), "a paused loop draws no frame: %s" % m.group(0))
    p.wait_for_line(r"^resumed \d+$", 30)
    check(True, "a cleared pause resumes the loop")
    escape_and_wait(p)


def case_throw():
    p = start("--throw", "5")
    code = p.wait_exit(30)
    lines = p.lines
    check(code == 0, "a failing draw callback ends the process with status 0 (got %s)" % code)
    check(any("arMasterSlaveFramework draw callback:" in l for l in lines), "the stop is logged")
    check(any("draw gave up" in l for l in lines), "with the exception's message")
    check("overlays 5 frames 5" in lines or "overlays 4 frames 5" in lines,
          "the loop ends after the current frame: %s" % [l for l in lines if l.startswith("overlays")])
    check("cleanup windows=0" in lines, "onCleanup ran after the windows were gone")


CASES = {
    "basic": case_basic,
    "quantum": case_quantum,
    "fill": case_fill,
    "shots": lambda: case_shots(False),
    "twowindows": lambda: case_shots(True),
    "nav": case_nav,
    "pause": case_pause,
    "throw": case_throw,
}

CASES[sys.argv[1]]()
if failed:
    print("%d check(s) failed" % len(failed), flush=True)
sys.exit(1 if failed else 0)
