"""Input injection with xdotool into a window found by its title: key, key down and up,
pointer motion, button down and up all arrive as the window's own events."""

import harness
from common import Checks, bin_path

s = harness.session()
check = Checks()
d = s.displays[0]
win = s.start([bin_path("harness_window_helper"), "--title", "input target", "--geometry",
               "200x150+40+30"], display=0)
win.wait_for_line(r"^ready", 10)
xi = harness.xinput
# (action, the line the window prints)
CASES = [
    (lambda: xi.key(d, "input target", "a"), r"^key down a$"),
    (lambda: None, r"^key up a$"),
    (lambda: xi.key_down(d, "input target", "Escape"), r"^key down Escape$"),
    (lambda: xi.key_up(d, "input target", "Escape"), r"^key up Escape$"),
    (lambda: xi.mouse_move(d, "input target", 50, 60), r"^motion 50 60$"),
    (lambda: xi.mouse_down(d, "input target", 1), r"^button down 1 50 60$"),
    (lambda: xi.mouse_up(d, "input target", 1), r"^button up 1 50 60$"),
    (lambda: xi.mouse_down(d, "input target", 3), r"^button down 3 50 60$"),
    (lambda: xi.mouse_up(d, "input target", 3), r"^button up 3 50 60$"),
]
for act, want in CASES:
    act()
    try:
        win.wait_for_line(want, 5)
        check(True, "the window saw " + want)
    except harness.HarnessError as e:
        check(False, str(e))
try:
    harness.image.window_id(d, "no such window", timeout=0.3)
    check(False, "a missing window is reported")
except harness.HarnessError as e:
    check("no window titled 'no such window'" in str(e), "a missing window is reported: %s" % e)
check.done()
