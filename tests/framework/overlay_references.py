"""The overlay pictures against their references in tests/data/overlays: each may differ from
its reference in at most 0.5 % of its rectangle's pixels by more than 10 %. The references
come from `overlay_reference_helper --write` and were looked at before they were checked in.
On a mismatch both pictures and their difference are kept beside the test's log."""

import os
import re
import sys

import harness

s = harness.session()
data = os.path.join(os.environ["AMBREL_TEST_DATA_DIR"], "overlays")
out = s.path("pictures")
os.makedirs(out, exist_ok=True)
helper = os.path.join(os.environ.get("AMBREL_TEST_BIN_DIR", ""), "overlay_reference_helper")
p = s.start([helper, "--out", out], display=0)
status = p.wait_exit(30)
if status == 77:
    sys.exit(77)
if status != 0:
    print("FAILED: the helper exited with %d" % status, flush=True)
    sys.exit(1)
failed = 0
pictures = [m.groups() for m in (re.match(r"^wrote (\S+) (\S+) (\d+)$", l) for l in p.lines) if m]
if len(pictures) != 4:
    print("FAILED: expected 4 pictures, got %s" % pictures, flush=True)
    sys.exit(1)
for name, path, pixels in pictures:
    ok, msg = harness.image.compare(os.path.join(data, name + ".png"), path, fuzz=10,
                                    max_pixels=int(pixels) * 5 // 1000)
    print("%s: %s: %s" % ("ok" if ok else "FAILED", name, msg), flush=True)
    failed += not ok
sys.exit(1 if failed else 0)
