"""Two private-loopback tests at the same time: both bind TCP 8675 and UDP 4620 and both
pass, because each runs in a namespace of its own."""

import os
import subprocess
import sys

import harness
from common import HERE, Checks, need_root

need_root("parallel_ports")
check = Checks()
log_dir = harness.session().log_dir
runs = [subprocess.Popen([sys.executable, "-m", "harness", "--name", "ports-%d" % i, "--log-dir",
                          os.path.join(log_dir, "ports-%d" % i), "--netns", "--", sys.executable,
                          os.path.join(HERE, "fixed_ports.py")], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT) for i in range(2)]
outs = [r.communicate(timeout=30)[0].decode("utf-8", "replace") for r in runs]
for i, (r, out) in enumerate(zip(runs, outs)):
    check(r.returncode == 0, "run %d passed alongside the other:\n%s" % (i, out))
check.done()
