"""Pictures: capture a display (or a window found by title), measure an image with the
project's image helpers, compare two images with ImageMagick.

PPM, PNG and JPEG (anything ImageMagick reads) are turned into 8-bit PPM by
``convert IN -depth 8 ppm:-`` and measured by harness_image_helper (found through
AMBREL_TEST_BIN_DIR), so captures and GL read-backs share one set of measurements.
"""

import os
import re
import shutil
import subprocess
import time

from .core import SESSION_ENV, HarnessError, run, session


def _env(display):
    e = dict(os.environ)
    if display:
        e["DISPLAY"] = display
    return e


def window_id(display, title, timeout=5.0):
    """The id of the first window on display whose title is exactly title."""
    deadline = time.monotonic() + timeout
    rx = "^" + re.escape(title) + "$"
    while True:
        r = subprocess.run(["xdotool", "search", "--name", rx], env=_env(display),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        if ids:
            return ids[0].decode()
        if time.monotonic() > deadline:
            raise HarnessError("no window titled %r on %s" % (title, display))
        time.sleep(0.05)


def capture(display, path, title=None):
    """Captures the root window of display (or the window titled title) into path."""
    target = window_id(display, title) if title else "root"
    r = subprocess.run(["import", "-window", target, path], env=_env(display),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
    if r.returncode != 0 or not os.path.exists(path):
        raise HarnessError("capture of %s on %s failed: %s"
                           % (title or "the root window", display,
                              r.stdout.decode("utf-8", "replace").strip()))
    return path


def _helper():
    exe = os.path.join(os.environ.get("AMBREL_TEST_BIN_DIR", ""), "harness_image_helper")
    if not os.access(exe, os.X_OK):
        raise HarnessError("harness_image_helper not found (AMBREL_TEST_BIN_DIR=%r)"
                           % os.environ.get("AMBREL_TEST_BIN_DIR"))
    return exe


def measure(path, *queries):
    """Runs the helper's queries on the image; returns its output lines (one per query)."""
    if not os.path.exists(path):
        raise HarnessError("no image %s" % path)
    data = None
    if not path.endswith(".ppm"):
        r = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        if r.returncode != 0:
            raise HarnessError("convert %s failed: %s"
                               % (path, r.stderr.decode("utf-8", "replace").strip()))
        data = r.stdout
    r = subprocess.run([_helper(), "-" if data is not None else path] + [str(q) for q in queries],
                       input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if r.returncode != 0:
        raise HarnessError(r.stderr.decode("utf-8", "replace").strip())
    return r.stdout.decode().splitlines()


def size(path):
    return tuple(int(v) for v in measure(path, "size")[0].split())


def pixel(path, x, y):
    """(r, g, b) at (x, y), top-left origin."""
    return tuple(int(v) for v in measure(path, "pixel", x, y)[0].split())


def mean(path, x0, y0, x1, y1):
    """Mean (r, g, b) over the inclusive rectangle."""
    return tuple(float(v) for v in measure(path, "mean", x0, y0, x1, y1)[0].split())


def lit(path, threshold=0):
    """Pixels whose brightest component exceeds threshold."""
    return int(measure(path, "lit", threshold)[0])


def count(path, rgb, tol=0):
    """Lit pixels within tol of the colour in every component."""
    return int(measure(path, "count", rgb[0], rgb[1], rgb[2], tol)[0])


def bbox(path, threshold=0):
    """(x0, y0, x1, y1) of the lit pixels, inclusive; None when nothing is lit."""
    out = measure(path, "bbox", threshold)[0]
    return None if out == "none" else tuple(int(v) for v in out.split())


def _identify(path):
    out = run(["identify", "-format", "%w %h", path + "[0]"])
    w, h = out.split()
    return int(w), int(h)


def compare(a, b, fuzz=0.0, max_pixels=0, keep_dir="log"):
    """Compares two images: (ok, message). Pixels count as different when they differ by
    more than fuzz percent; the images match when at most max_pixels differ. When they do
    not match, copies of both and their difference go to keep_dir: by default the folder
    "compare" beside the test's log (none outside a session), None keeps nothing."""
    if keep_dir == "log":
        keep_dir = session().path("compare") if os.environ.get(SESSION_ENV) else None
    sa, sb = _identify(a), _identify(b)
    if sa != sb:
        msg = "images differ in size: %s is %dx%d, %s is %dx%d" % (a, sa[0], sa[1], b, sb[0], sb[1])
        _keep(keep_dir, a, b, None)
        return False, msg
    diff = None
    if keep_dir:
        os.makedirs(keep_dir, exist_ok=True)
        diff = os.path.join(keep_dir, "diff-%s-%s.png" % (_stem(a), _stem(b)))
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "%g%%" % fuzz, a, b,
                        diff or "null:"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    text = r.stderr.decode("utf-8", "replace").strip()
    try:
        ae = int(float(text.split()[0]))
    except (ValueError, IndexError):
        raise HarnessError("compare %s %s failed: %s" % (a, b, text)) from None
    if ae <= max_pixels:
        if diff and os.path.exists(diff):
            os.remove(diff)
        return True, "%d pixels differ (fuzz %g%%)" % (ae, fuzz)
    _keep(keep_dir, a, b, diff)
    where = " (kept in %s)" % keep_dir if keep_dir else ""
    return False, "%d pixels differ by more than %g%% (at most %d allowed): %s vs %s%s" % (
        ae, fuzz, max_pixels, a, b, where)


def _stem(p):
    return os.path.splitext(os.path.basename(p))[0]


def _keep(keep_dir, a, b, diff):
    if not keep_dir:
        return
    os.makedirs(keep_dir, exist_ok=True)
    for i, p in enumerate((a, b)):
        dest = os.path.join(keep_dir, "%s-%s" % ("expected" if i == 0 else "actual",
                                                 os.path.basename(p)))
        if os.path.abspath(p) != os.path.abspath(dest):
            shutil.copyfile(p, dest)
