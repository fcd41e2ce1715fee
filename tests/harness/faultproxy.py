#!/usr/bin/env python3
"""TCP fault proxy for tests: forwards connections to a target and, after N bytes in one
direction, does what a link cannot show: drops the connection (reset both sides),
half-closes it (the receiver sees the end of the stream, the rest the sender sends is
dropped, the other direction goes on) or
stalls (stops reading, so the sender blocks once the buffers are full).

Standard library only; importable (FaultProxy) and a tool: faultproxy.py --help. The tool
prints "listening PORT" once it accepts connections.
"""

import argparse
import select
import socket
import struct
import sys
import threading

MODES = ("pass", "drop", "half-close", "stall")


class FaultProxy:
    """FaultProxy(target_host, target_port, mode, after=0, direction="up") forwards; `up` is
    client to target. port is the listening port; close() ends it and its connections."""

    def __init__(self, target_host, target_port, mode="pass", after=0, direction="up",
                 listen_host="127.0.0.1", listen_port=0):
        if mode not in MODES:
            raise ValueError("mode must be one of %s" % ", ".join(MODES))
        if direction not in ("up", "down"):
            raise ValueError("direction must be up or down")
        if after < 0:
            raise ValueError("after must be 0 or more")
        self.target = (target_host, target_port)
        self.mode, self.after, self.direction = mode, after, direction
        self._ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if mode == "stall":
            # Small buffers make the stall reach the sender sooner.
            self._ls.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        self._ls.bind((listen_host, listen_port))
        self._ls.listen(128)
        self.port = self._ls.getsockname()[1]
        self._closed = threading.Event()
        self._socks = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def close(self):
        self._closed.set()
        try:
            self._ls.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._ls.close()
        with self._lock:
            for s in self._socks:
                try:
                    s.close()
                except OSError:
                    pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def _accept(self):
        while not self._closed.is_set():
            try:
                c, _ = self._ls.accept()
            except OSError:
                return
            try:
                t = socket.create_connection(self.target, timeout=5)
                t.settimeout(None)
            except OSError:
                c.close()
                continue
            with self._lock:
                self._socks += [c, t]
            threading.Thread(target=self._serve, args=(c, t), daemon=True).start()

    def _serve(self, c, t):
        """Pumps both directions of one connection in one thread, so a drop can close both
        sockets while nothing else uses them (the reset then really goes out)."""
        peer = {c: t, t: c}
        faulty = c if self.direction == "up" else t
        reading = {c, t}
        discard = set()
        sent = 0
        try:
            if self.mode != "pass" and self.after == 0 and not self._fault(faulty, peer, reading,
                                                                           discard):
                return
            while not self._closed.is_set():
                if not reading:
                    if self.mode != "stall":
                        return
                    self._closed.wait(0.2)  # a stalled sender stays blocked until close()
                    continue
                ready = select.select(list(reading), [], [], 0.2)[0]
                for src in ready:
                    limit = 65536
                    if src is faulty and self.mode != "pass" and src not in discard:
                        limit = min(limit, self.after - sent)
                    data = src.recv(limit)
                    if src in discard:
                        if not data:
                            reading.discard(src)
                        continue
                    if not data:
                        peer[src].shutdown(socket.SHUT_WR)
                        reading.discard(src)
                        continue
                    peer[src].sendall(data)
                    if src is faulty:
                        sent += len(data)
                        if self.mode != "pass" and sent >= self.after:
                            if not self._fault(src, peer, reading, discard):
                                return
        except OSError:
            pass
        finally:
            for s in (c, t):
                try:
                    s.close()
                except OSError:
                    pass

    def _fault(self, src, peer, reading, discard):
        """Applies the fault to the stream read from src; False when the connection is gone."""
        if self.mode == "drop":
            for s in (src, peer[src]):
                try:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.close()
                except OSError:
                    pass
            return False
        if self.mode == "half-close":
            # The receiver sees the end; what the sender still sends is read and dropped,
            # so closing later ends the connection cleanly rather than with a reset.
            peer[src].shutdown(socket.SHUT_WR)
            discard.add(src)
        else:
            reading.discard(src)  # stall: never read that side again
        return True


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--listen", default="127.0.0.1:0", metavar="[HOST:]PORT",
                   help="where to listen (default 127.0.0.1:0, any free port)")
    p.add_argument("--target", required=True, metavar="HOST:PORT")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--drop-after", type=int, metavar="N", help="reset both sides after N bytes")
    g.add_argument("--half-close-after", type=int, metavar="N",
                   help="end the stream to the receiver after N bytes")
    g.add_argument("--stall-after", type=int, metavar="N", help="stop reading after N bytes")
    p.add_argument("--direction", choices=("up", "down"), default="up",
                   help="up: client to target (default); down: target to client")
    a = p.parse_args(argv)

    def addr(text, what):
        host, _, port = text.rpartition(":")
        if not port.isdigit() or int(port) > 65535:
            p.error("%s must be HOST:PORT" % what)
        return host or "127.0.0.1", int(port)

    mode, after = "pass", 0
    for m, v in (("drop", a.drop_after), ("half-close", a.half_close_after),
                 ("stall", a.stall_after)):
        if v is not None:
            if v < 0:
                p.error("the byte count must be 0 or more")
            mode, after = m, v
    lh, lp = addr(a.listen, "--listen")
    th, tp = addr(a.target, "--target")
    try:
        proxy = FaultProxy(th, tp, mode, after, a.direction, lh, lp).start()
    except OSError as e:
        print("faultproxy: can't listen on %s: %s" % (a.listen, e), file=sys.stderr)
        return 1
    print("listening %d" % proxy.port, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    proxy.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
