"""Shared bits of the harness's own test bodies: a check that collects failures, and the
paths of the peers."""

import os
import socket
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


class FilesOnlyDisplays:
    """Stand-ins for X servers of another network namespace on the lowest free display numbers:
    a listening socket file each and no abstract socket name here, which is all this namespace
    sees of such servers. numbers: theirs; replaced(): those whose socket file is not theirs
    any more. A context manager; its end removes the files still theirs."""

    def __init__(self, count=4):
        from harness import core
        self._dir = core.X_SOCKETS
        self._fakes = {}
        for n in range(0, 200):
            if len(self._fakes) == count:
                break
            if n in core._numbers_with_files() or not core._abstract_free(n):
                continue
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                listener.bind(self._path(n))
            except OSError:
                listener.close()
                continue
            listener.listen(1)
            self._fakes[n] = (listener, os.stat(self._path(n)).st_ino)
        self.numbers = sorted(self._fakes)

    def _path(self, n):
        return "%s/X%d" % (self._dir, n)

    def _theirs(self, n):
        try:
            return os.stat(self._path(n)).st_ino == self._fakes[n][1]
        except OSError:
            return False

    def replaced(self):
        return [n for n in self.numbers if not self._theirs(n)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for n, (listener, _) in self._fakes.items():
            listener.close()
            if self._theirs(n):
                os.unlink(self._path(n))
