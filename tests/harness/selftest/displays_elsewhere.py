"""Display numbers another network namespace's servers hold: this namespace sees them only by
their socket and lock files. A test's Xvfb passes those numbers and leaves the files alone,
it holds its number's lock file, and while it runs a server started with its number in
another namespace refuses it."""

import os
import re
import subprocess
import sys

import harness
from harness import core
from common import Checks, FilesOnlyDisplays, need_root

check = Checks()
need_root("displays_elsewhere")
log_dir = harness.session().log_dir

# Servers seen only by their socket files (as those of another namespace are), on the lowest
# numbers free here: the ones a test's Xvfb would take first.
with FilesOnlyDisplays() as fakes:
    served = core._numbers_with_files()
    # Inside its private loopback the body starts an Xvfb with the test's display number, as a
    # server of another namespace would.
    body = ('echo "display $DISPLAY"; echo "lock $(cat /tmp/.X${DISPLAY#:}-lock)"; '
            'timeout 5 Xvfb "$DISPLAY" -screen 0 64x64x24 -nolisten tcp 2>&1; '
            'echo "fixed status $?"')
    r = subprocess.run([sys.executable, "-m", "harness", "--name", "inner-elsewhere",
                        "--log-dir", os.path.join(log_dir, "inner-elsewhere"), "--xvfb",
                        "--netns", "--", "sh", "-c", body],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    out = r.stdout.decode("utf-8", "replace")
    got = re.search(r"^display :(\d+)$", out, re.M)
    ran = r.returncode == 0 and got is not None
    check(ran, "the inner test ran (status %d)%s" % (r.returncode, "" if ran else ":\n" + out))
    number = int(got.group(1)) if got else -1
    check(number not in served, "its Xvfb passed the numbers with files %s (:%d)"
          % (sorted(served), number))
    replaced = fakes.replaced()
    check(not replaced, "their socket files are still theirs (replaced: %s)" % replaced)
    lock = re.search(r"^lock +(\d+)$", out, re.M)
    check(lock is not None, "it held the number's lock file")
    check("Server is already active for display %d" % number in out
          and "fixed status 124" not in out,
          "a server started with its number in another namespace refused it")
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            left = f.read().strip()
    except OSError:
        left = None
    check(lock is None or left != lock.group(1), "its lock file went with it (%s)" % left)
check.done()
