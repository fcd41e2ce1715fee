"""A body run by the teardown test under a runner of its own: starts an echo server on each
host, notes what the session made, then passes, fails, aborts or hangs as asked."""

import json
import os
import sys
import time

import harness
from common import NETPEER

mode, out = sys.argv[1], sys.argv[2]
s = harness.session()
procs = [s.start(NETPEER + ["tcp-echo", 7000], host=i) for i in range(len(s.hosts))]
for p in procs:
    p.wait_for_line("listening", 5)
if mode == "hang":
    # A process that ignores SIGTERM: the teardown has to use SIGKILL.
    stubborn = s.start(["sh", "-c", "trap '' TERM; echo up; while :; do sleep 0.1; done"], host=0)
    stubborn.wait_for_line("up", 5)
with open(out, "w") as f:
    json.dump({"netns": s.namespaces, "pids": [[p, st] for p, st, _ in s.started()]}, f)
if mode == "fail":
    sys.exit(3)
if mode == "abort":
    os.abort()
if mode == "hang":
    while True:
        time.sleep(1)
