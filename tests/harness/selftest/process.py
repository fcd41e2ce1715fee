"""Processes started through the session: exit statuses, signals, environment, waiting for
lines (a later match each time, a time-out, a program that ends first), a program that
ignores SIGTERM stopped with SIGKILL, and log lines without abandoned-lock notes."""

import signal
import time

import harness
from common import Checks

s = harness.session()
check = Checks()


def error_of(fn):
    try:
        fn()
    except harness.HarnessError as e:
        return str(e)
    return "no error"


p = s.start(["sh", "-c", "echo one; echo two; echo one again; exit 3"], name="counter")
check(p.wait_for_line(r"^one").string == "one", "first match")
check(p.wait_for_line(r"one").string == "one again", "the next wait finds a later line")
check(p.wait_exit(5) == 3, "exit status 3")
check("ended its output (status 3) before printing a line matching 'four'" in error_of(
    lambda: p.wait_for_line("four", 5)), "waiting on an ended program says so")

p = s.start(["sh", "-c", 'echo "v=$HARNESS_X"; exec sleep 30'], env={"HARNESS_X": 42})
check(p.wait_for_line(r"^v=").string == "v=42", "the environment reaches the program")
t0 = time.monotonic()
check("printed no line matching 'never' within 0.3 s" in error_of(
    lambda: p.wait_for_line("never", 0.3)), "a wait times out with a message")
check(time.monotonic() - t0 < 2, "and does not wait longer")
check("still running after 0.2 s" in error_of(lambda: p.wait_exit(0.2)), "wait_exit times out")
p.signal(signal.SIGTERM)
check(p.wait_exit(5) == -signal.SIGTERM, "SIGTERM ends it: status -15")

p = s.start(["sh", "-c", "trap 'echo usr1; exit 7' USR1; echo up; while :; do sleep 0.05; done"])
p.wait_for_line("up", 5)
p.signal(signal.SIGUSR1)
p.wait_for_line("usr1", 5)
check(p.wait_exit(5) == 7, "a handled signal: the program's own status")

p = s.start(["sh", "-c", "trap '' TERM; echo up; while :; do sleep 0.05; done"])
p.wait_for_line("up", 5)
t0 = time.monotonic()
check(p.stop() == -signal.SIGKILL, "a program ignoring SIGTERM gets SIGKILL")
check(1.5 < time.monotonic() - t0 < 4, "after the 2 s grace")

p = s.start(["sh", "-c", "head -c 5000 /dev/zero | tr '\\0' y; echo"], name="long")
check(len(p.wait_for_line("^y").string) == 5000, "a long line is kept whole")
p.wait_exit(5)
with open(p.log_path) as f:
    check(f.read() == "y" * 5000 + "\n", "and logged whole")

check("can't start /no/such/program" in error_of(lambda: s.start(["/no/such/program"])),
      "a missing program is reported")
check(harness.log_lines("a\narLock acquired abandoned lock.\nb\n") == ["a", "b"],
      "log lines drop abandoned-lock notes")
check.done()
