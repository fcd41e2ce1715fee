"""The central server killed under a running cluster and started again: hosts h0, h1 and h2
(harness hosts 0-2) each with a launch daemon, h1 also with a viewer, the server on host 3 as in
the launch tests. The viewer, whose server went away, ends with status 1; every daemon logs the
loss, registers again on the new server within 10 s and serves there; "quit" through
ambrel-message ends each daemon with status 0."""

import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch_body  # noqa: E402
from launch_body import SOURCE, Wall, bin_path, check, s, wait_line  # noqa: E402

# The server's start is kept, so that the same server can be started again.
_start = s.start
_servers = []


def _keeping_start(argv, **kw):
    p = _start(argv, **kw)
    if os.path.basename(str(argv[0])) == "kvhserver":
        _servers.append((argv, kw, p))
    return p


s.start = _keeping_start


def message(w, component, kind, body=None):
    """ambrel-message to a component: its exit status and output lines."""
    argv = [bin_path("ambrel-message"), "--server", w.server, "--user", "ann", "--id", component,
            "--timeout", "5000", kind] + ([body] if body else [])
    p = s.start(argv, host=0, env=w.env(0), name="message-" + kind, echo=False)
    return p.wait_exit(30), p.lines


def daemons_of(st):
    return {label: cid for cid, label in st["process"].items() if label.endswith("/kvhd")}


def main():
    w = Wall()
    if not check(w.start(), "the server and three daemons run"):
        return
    argv, kw, server = _servers[0]
    check(wait_line(server, r"^kvhserver central listening on %s:%d$"
                    % (re.escape(w.server_address), launch_body.SERVER_PORT), 5,
                    "the server says where it listens")[0] is not None,
          "kvhserver prints its listening line")
    viewer = s.start([bin_path("tovkalens"), "-kvh", "log=REMARK", "data/sample/sample.dat"],
                     host=1, env=w.env(1), cwd=SOURCE, name="viewer")
    check(wait_line(viewer, r"listening on port 8675", 60, "the viewer runs")[0] is not None,
          "the viewer on h1 runs")
    marks = [len(d.lines) for d in w.daemons]

    server.signal(signal.SIGKILL)
    server.wait_exit(10)
    for i, d in enumerate(w.daemons):
        check(wait_line(d, r"kvhd lost kvhserver", 10, "h%d's daemon sees the loss" % i,
                        marks[i])[0] is not None, "h%d's daemon logs the lost server" % i)
    try:
        code = viewer.wait_exit(30)
    except Exception as e:  # noqa: BLE001 - the harness's own error names what is wrong
        code = str(e)
    check(code == 1, "the viewer that lost its server exits 1 (%s)" % code)
    for i, d in enumerate(w.daemons):
        check(d.running, "h%d's daemon still runs without a server" % i)

    time.sleep(2)
    again = _start(argv, **kw)
    begun = time.monotonic()
    st, found = None, {}
    while time.monotonic() - begun < 15:
        st = w.state()
        found = daemons_of(st) if st else {}
        if len(found) == 3:
            break
        time.sleep(0.2)
    took = time.monotonic() - begun
    check(sorted(found) == ["h0/kvhd", "h1/kvhd", "h2/kvhd"] and took < 10,
          "every daemon is registered again within 10 s of the restart (%s after %.1f s)"
          % (sorted(found), took))
    if len(found) != 3:
        again.stop()
        return
    code, lines = message(w, found["h0/kvhd"], "ping")
    check(code == 1 and any("ERROR: kvhd on h0: unknown message type 'ping'." in l
                            for l in lines),
          "h0's daemon serves again: an unknown type gets its ERROR answer, exit 1 (%s, %s)"
          % (code, lines))
    for i, d in enumerate(w.daemons):
        code, lines = message(w, found["h%d/kvhd" % i], "quit")
        check(code == 0, "\"quit\" to h%d's daemon: ambrel-message exits 0 (%s, %s)"
              % (i, code, lines))
        try:
            status = d.wait_exit(20)
        except Exception as e:  # noqa: BLE001
            status = str(e)
        check(status == 0, "h%d's daemon exits 0 after quit (%s)" % (i, status))
    again.stop()


if __name__ == "__main__":
    main()
    check.done()
