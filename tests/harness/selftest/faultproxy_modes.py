"""The fault proxy: passing through keeps the stream whole; dropping after N bytes resets the
stream after exactly N bytes (either direction); half-closing after N bytes ends the
receiver's stream after exactly N bytes while the other direction goes on; stalling makes
the sender block. The tool form reports its port and forwards."""

import os
import socket
import subprocess
import sys
import threading

import harness
from harness.faultproxy import FaultProxy
from common import Checks

s = harness.session()
check = Checks()


class Sink:
    """A server that reads each connection to its end, noting how many bytes came and how it
    ended, sends `reply` after the end (or `push` bytes at once), then closes."""

    def __init__(self, reply=b"", push=b""):
        self.ls = socket.socket()
        self.ls.bind(("127.0.0.1", 0))
        self.ls.listen(8)
        self.port = self.ls.getsockname()[1]
        self.reply, self.push = reply, push
        self.result = None
        self.done = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        c, _ = self.ls.accept()
        n, how = 0, "eof"
        try:
            if self.push:
                c.sendall(self.push)
            while True:
                data = c.recv(65536)
                if not data:
                    break
                n += len(data)
            if self.reply:
                c.sendall(self.reply)
        except ConnectionResetError:
            how = "reset"
        except OSError as e:
            how = "error %s" % e
        self.result = (n, how)
        c.close()
        self.done.set()


def client(port, data, read=True, shut=True):
    """Sends data, ends its side, reads to the end: (bytes read, how the read ended)."""
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    got, how = b"", "eof"
    try:
        c.sendall(data)
        if shut:
            c.shutdown(socket.SHUT_WR)
        while read:
            chunk = c.recv(65536)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        how = "reset"
    except BrokenPipeError:
        how = "reset"
    finally:
        c.close()
    return got, how


data = bytes(range(256)) * 400  # 102400 bytes
# (what, proxy mode, after, direction, sink reply/push, expected sink result, expected client)
CASES = [
    ("pass", "pass", 0, "up", dict(reply=b"ok"), (len(data), "eof"), (b"ok", "eof")),
    ("drop after 1000 up", "drop", 1000, "up", {}, (1000, "reset"), (b"", "reset")),
    ("half-close after 1000 up", "half-close", 1000, "up", dict(reply=b"bye"), (1000, "eof"),
     (b"bye", "eof")),
    ("drop after 1000 down", "drop", 1000, "down", dict(push=data), None, (data[:1000], "reset")),
    ("half-close after 1000 down", "half-close", 1000, "down", dict(push=data),
     (len(data), "eof"), (data[:1000], "eof")),
]
for what, mode, after, direction, sink_opts, want_sink, want_client in CASES:
    sink = Sink(**sink_opts)
    proxy = FaultProxy("127.0.0.1", sink.port, mode, after, direction).start()
    got = client(proxy.port, data if direction == "up" or mode != "drop" else b"")
    sink.done.wait(5)
    proxy.close()
    check(got[0] == want_client[0] and got[1] == want_client[1],
          "%s: the client got %d bytes, %s" % (what, len(got[0]), got[1]))
    if want_sink:
        check(sink.result == want_sink, "%s: the target got %s" % (what, sink.result))

# Stall: the sender blocks once the buffers are full.
sink = Sink()
with FaultProxy("127.0.0.1", sink.port, "stall", 0) as proxy:
    c = socket.create_connection(("127.0.0.1", proxy.port), timeout=1.0)
    sent, blocked = 0, False
    chunk = b"s" * 65536
    try:
        while sent < 256 * 1024 * 1024:
            sent += c.send(chunk)
    except socket.timeout:
        blocked = True
    c.close()
check(blocked and sent < 64 * 1024 * 1024, "stall: the sender blocked after %d bytes" % sent)
check(sink.result is None, "stall: nothing reached the target")

# The tool.
tool = os.path.join(os.path.dirname(harness.__file__), "faultproxy.py")
sink = Sink(reply=b"tool")
p = s.start([sys.executable, tool, "--target", "127.0.0.1:%d" % sink.port, "--drop-after", 10],
            name="faultproxy")
port = int(p.wait_for_line(r"^listening (\d+)", 5).group(1))
got = client(port, b"0123456789abcdef")
sink.done.wait(5)
check(sink.result == (10, "reset") and got[1] == "reset", "the tool drops after 10 bytes: %s %s"
      % (sink.result, got[1]))
p.stop()
r = subprocess.run([sys.executable, tool, "--help"], stdout=subprocess.PIPE)
check(r.returncode == 0 and b"--stall-after" in r.stdout, "faultproxy.py --help")
check.done()
