"""Pictures: one small image in PNG, PPM and JPEG measures the same through the image
helpers (JPEG within its loss); compare passes identical JPEGs, passes a one-pixel change
with a fuzz and fails it without (keeping both images and the difference), and fails
images of different sizes naming both sizes. Bad inputs give clear errors."""

import os
import subprocess

import harness
from common import Checks

s = harness.session()
check = Checks()
img = harness.image


def make(name, *draw, size="64x48"):
    path = s.path(name)
    subprocess.run(["convert", "-size", size, "xc:black"] + list(draw) + [path], check=True)
    return path


rect = ["-fill", "red", "-draw", "rectangle 10,10 19,14"]
png, ppm, jpg = make("base.png", *rect), make("base.ppm", *rect), make("base.jpg", *rect)
# (file, exact?) -- JPEG is measured with tolerances.
for path, exact in ((png, True), (ppm, True), (jpg, False)):
    name = os.path.basename(path)
    px = img.pixel(path, 15, 12)
    check(px == (255, 0, 0) if exact else abs(px[0] - 255) <= 12 and max(px[1:]) <= 12,
          "%s: pixel (15, 12) is red: %s" % (name, px))
    check(img.size(path) == (64, 48), "%s: size 64x48" % name)
    if exact:
        check(img.lit(path) == 50 and img.count(path, (255, 0, 0), 0) == 50,
              "%s: 50 lit pixels, all red" % name)
        check(img.bbox(path) == (10, 10, 19, 14), "%s: bounding box" % name)
        check(img.mean(path, 10, 10, 19, 14) == (255.0, 0.0, 0.0), "%s: mean of the box" % name)
        check(img.mean(path, 0, 0, 63, 47)[0] == round(255 * 50 / (64 * 48), 3),
              "%s: mean of the whole image" % name)
    else:
        check(img.count(path, (255, 0, 0), 40) >= 40, "%s: about 50 red pixels" % name)
        check(img.bbox(path, 60) == (10, 10, 19, 14), "%s: bounding box above 60" % name)
check(img.bbox(make("black.png")) is None, "nothing lit: no bounding box")

keep = s.path("kept")
jpg2 = s.path("copy.jpg")
subprocess.run(["cp", jpg, jpg2], check=True)
ok, msg = img.compare(jpg, jpg2, keep_dir=keep)
check(ok, "identical JPEGs match: " + msg)
dot = make("dot.png", *rect, "-fill", "rgb(8,0,0)", "-draw", "point 40,30")
ok, msg = img.compare(png, dot, fuzz=5, keep_dir=keep)
check(ok, "a one-pixel change of 8/255 matches with a 5% fuzz: " + msg)
ok, msg = img.compare(png, dot, keep_dir=keep)
check(not ok and msg.startswith("1 pixels differ"), "and fails without: " + msg)
check(sorted(os.listdir(keep)) == ["actual-dot.png", "diff-base-dot.png", "expected-base.png"],
      "the failure kept both images and the difference: %s" % sorted(os.listdir(keep)))
small = make("small.png", size="32x32")
ok, msg = img.compare(png, small)
check(not ok and "64x48" in msg and "32x32" in msg, "different sizes fail naming both: " + msg)
kept = sorted(os.listdir(s.path("compare")))
check(kept == ["actual-small.png", "expected-base.png"], "by default beside the log: %s" % kept)


def error_of(fn):
    try:
        fn()
    except harness.HarnessError as e:
        return str(e)
    return "no error"


text, notppm = s.path("not-an-image.png"), s.path("not-an-image.ppm")
for path in (text, notppm):
    with open(path, "w") as f:
        f.write("hello\n")
# (what, call, text the error must hold)
ERRORS = [
    ("a pixel outside", lambda: img.pixel(png, 64, 0), "outside the 64x48 image"),
    ("a missing file", lambda: img.lit(s.path("missing.png")), "no image"),
    ("not an image", lambda: img.lit(text), "convert"),
    ("a .ppm that is no PPM", lambda: img.lit(notppm), "no P6/P5 magic"),
]
for what, fn, want in ERRORS:
    e = error_of(fn)
    check(want in e, "%s: %s" % (what, e))
check.done()
