"""Input injection with xdotool into a window found by its exact title.

Without a window manager the window is given the focus first, and keys and buttons go
through the XTEST extension (real events, not synthetic ones a program may ignore).
Key names are X keysym names ("a", "Escape", "Left", "ctrl+q").
"""

import subprocess

from .core import HarnessError
from .image import _env, window_id


def _xdo(display, *args):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], env=_env(display),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    if r.returncode != 0:
        raise HarnessError("xdotool %s: %s" % (" ".join(map(str, args)),
                                               r.stdout.decode("utf-8", "replace").strip()))


def focus(display, title):
    wid = window_id(display, title)
    _xdo(display, "windowfocus", "--sync", wid)
    return wid


def key(display, title, keys):
    """Presses and releases each key (a name or a list of names)."""
    focus(display, title)
    _xdo(display, "key", *([keys] if isinstance(keys, str) else keys))


def key_down(display, title, name):
    focus(display, title)
    _xdo(display, "keydown", name)


def key_up(display, title, name):
    focus(display, title)
    _xdo(display, "keyup", name)


def mouse_move(display, title, x, y):
    """Moves the pointer to (x, y) inside the window."""
    _xdo(display, "mousemove", "--window", window_id(display, title), "--sync", x, y)


def mouse_down(display, title, button=1):
    focus(display, title)
    _xdo(display, "mousedown", button)


def mouse_up(display, title, button=1):
    focus(display, title)
    _xdo(display, "mouseup", button)
