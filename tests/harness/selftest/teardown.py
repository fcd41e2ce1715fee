"""The runner's teardown, seen from outside: for a body that passes, fails, aborts, hangs
past its time-out or whose runner is signalled, the exit status is as expected, and
afterwards none of its namespaces is listed and no process it started (the delaying link's
vde_switch and wirefilter included) is alive. An Xvfb that cannot start fails the test
within 10 s with Xvfb's own message. A test whose Xvfb is missing is skipped, or fails when
CI is set."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import harness
from common import HERE, Checks, need_root

check = Checks()
scratch = tempfile.mkdtemp(prefix="teardown-")
log_dir = harness.session().log_dir


def runner(name, opts, body):
    return [sys.executable, "-m", "harness", "--name", name, "--log-dir",
            os.path.join(log_dir, name)] + opts + ["--"] + body


# Honest skips: no Xvfb on the path.
for ci, want, text in ((None, harness.SKIP, "skipped: no Xvfb"), ("1", 1, "cannot run: no Xvfb")):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    env["PATH"] = "/nonexistent"
    if ci:
        env["CI"] = ci
    r = subprocess.run(runner("inner-noxvfb", ["--xvfb"], ["true"]), env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = r.stdout.decode("utf-8", "replace")
    check(r.returncode == want and text in out, "without Xvfb and CI %s: status %d, %s"
          % ("set" if ci else "unset", r.returncode, out.strip()))

need_root("teardown")


# (mode, runner time-out, expected status, text expected in the output, signal to the runner)
CASES = [
    ("pass", 20, 0, "passed", None),
    ("fail", 20, 3, "failed (status 3)", None),
    ("abort", 20, 1, "ended by signal 6", None),
    ("hang", 3, 1, "ran past its time-out of 3 s", None),
    ("hang", 20, 1, "stopped by signal 15", signal.SIGTERM),
]
for mode, timeout, want, text, sig in CASES:
    name = "inner-%s%s" % (mode, "-signalled" if sig else "")
    out = os.path.join(scratch, name + ".json")
    argv = runner(name, ["--timeout", str(timeout), "--hosts", "3", "--delay", "1=1"],
                  [sys.executable, os.path.join(HERE, "inner_body.py"), mode, out])
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if sig:
        deadline = time.monotonic() + 10
        while not os.path.exists(out) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        p.send_signal(sig)
    output = p.communicate(timeout=timeout + 15)[0].decode("utf-8", "replace")
    took = time.monotonic() - t0
    check(p.returncode == want, "%s: runner status %d (want %d)" % (name, p.returncode, want))
    check(text in output, "%s: says %r" % (name, text))
    if mode == "hang" and not sig:
        check(took < timeout + 5, "%s: done %.1f s after start (time-out %d s)"
              % (name, took, timeout))
    try:
        with open(out) as f:
            made = json.load(f)
    except (OSError, ValueError):
        check(False, "%s: the body noted what it made\n%s" % (name, output))
        continue
    left = set(made["netns"]) & set(harness.list_netns())
    check(len(made["netns"]) == 4 and not left, "%s: namespaces %s removed (left: %s)"
          % (name, " ".join(made["netns"]), " ".join(sorted(left)) or "none"))
    running = [pid for pid, st in made["pids"] if harness.alive(pid, st)]
    check(len(made["pids"]) >= 6 and not running, "%s: %d started processes ended (alive: %s)"
          % (name, len(made["pids"]), running or "none"))

# Xvfb with an argument it refuses.
t0 = time.monotonic()
r = subprocess.run(runner("inner-badxvfb", ["--xvfb", "--xvfb-arg=-no-such-option"], ["true"]),
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
output = r.stdout.decode("utf-8", "replace")
check(r.returncode == 1 and time.monotonic() - t0 < 10, "a bad Xvfb argument fails the test "
      "at once (status %d, %.1f s)" % (r.returncode, time.monotonic() - t0))
check("Unrecognized option: -no-such-option" in output, "and shows Xvfb's message")
check.done()
