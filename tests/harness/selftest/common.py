"""Shared bits of the harness's own test bodies: a check that collects failures, and the
paths of the peers."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NETPEER = [sys.executable, os.path.join(HERE, "netpeer.py")]


class Checks:
    """Collects failed checks so a body reports all of them, then exits 1 if any failed."""

    def __init__(self):
        self.failed = 0

    def __call__(self, ok, what):
        print("%s: %s" % ("ok" if ok else "FAILED", what), flush=True)
        if not ok:
            self.failed += 1
        return ok

    def done(self):
        if self.failed:
            print("%d check(s) failed" % self.failed, flush=True)
        sys.exit(1 if self.failed else 0)


def bin_path(name):
    return os.path.join(os.environ.get("AMBREL_TEST_BIN_DIR", ""), name)


def need_root(name):
    """Skips (or, with CI set, fails) a body that runs namespaces itself when not root."""
    if os.geteuid() == 0:
        return
    print("%s: %s: network namespaces need root" % (name, "cannot run" if os.environ.get("CI")
                                                    else "skipped"), flush=True)
    sys.exit(1 if os.environ.get("CI") else 77)
