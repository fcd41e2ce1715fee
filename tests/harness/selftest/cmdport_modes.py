"""The command-port client against the line-counting server: a split line and a line sent
byte by byte arrive as one line (in two and in many reads), CR LF lines count without the
CR, half-close gets the server's final answer, a 10 MB line without a newline arrives
whole, an HTTP-looking request is five lines, and 200 clients at once are all answered.
The tool form prints the replies."""

import os
import subprocess
import sys

import harness
from harness import cmdport
from common import HERE, Checks

s = harness.session()
check = Checks()
srv = s.start([sys.executable, os.path.join(HERE, "linecount_server.py"), 0], name="linecount")
port = int(srv.wait_for_line(r"^listening (\d+)", 5).group(1))
idle = 0.5
MB10 = 10 * 1024 * 1024
# (what, data, send() options, expected reply)
CASES = [
    ("a line split over two writes", b"hello\n", dict(mode="split"),
     b"line 1 5\nend lines=1 partial=0 bytes=6 reads=2\n"),
    ("a line byte by byte", b"abc\n", dict(mode="bytewise", delay=0.02),
     b"line 1 3\nend lines=1 partial=0 bytes=4 reads=4\n"),
    ("CR LF lines", cmdport.lines(["a", "bb"], crlf=True), {},
     b"line 1 1\nline 2 2\nend lines=2 partial=0 bytes=7 reads=1\n"),
    ("LF lines", cmdport.lines(["one", "two", ""]), {},
     b"line 1 3\nline 2 3\nline 3 0\nend lines=3 partial=0 bytes=9 reads=1\n"),
    ("half-close after a partial line", b"x\ny", dict(half_close=True),
     b"line 1 1\nend lines=1 partial=1 bytes=3 reads=1\n"),
]
for what, data, opts, want in CASES:
    opts.setdefault("half_close", True)
    got = cmdport.send("127.0.0.1", port, data, idle=idle, **opts)
    check(got == want, "%s: %r" % (what, got))

got = cmdport.send("127.0.0.1", port, cmdport.big_line(MB10), half_close=True, idle=5)
check(got.startswith(b"end lines=0 partial=%d bytes=%d " % (MB10, MB10)),
      "a 10 MB line without a newline: %r" % got)
got = cmdport.send("127.0.0.1", port, cmdport.HTTP_REQUEST, half_close=True, idle=idle)
check(got.count(b"line ") == 5 and b"end lines=5 partial=0" in got,
      "an HTTP-looking request is five lines: %r" % got)
replies = cmdport.many("127.0.0.1", port, 200, b"hi\n", half_close=True, idle=5)
good = sum(1 for r in replies if isinstance(r, bytes) and r.startswith(b"line 1 2\nend lines=1 "))
check(good == 200, "200 clients at once all answered (%d)" % good)
for _ in range(200 + len(CASES) + 2):
    srv.wait_for_line(r"^conn ", 5)
check(True, "the server saw every connection end")

tool = os.path.join(os.path.dirname(harness.__file__), "cmdport.py")
r = subprocess.run([sys.executable, tool, "--help"], stdout=subprocess.PIPE)
check(r.returncode == 0 and b"--half-close" in r.stdout, "cmdport.py --help")
r = subprocess.run([sys.executable, tool, "127.0.0.1:%d" % port, "--crlf", "--half-close",
                    "--wait", "0.5", "status", "quit"], stdout=subprocess.PIPE)
check(r.stdout == b"line 1 6\nline 2 4\nend lines=2 partial=0 bytes=14 reads=1\n",
      "the tool prints the replies: %r" % r.stdout)
r = subprocess.run([sys.executable, tool, "127.0.0.1:%d" % port, "--raw", "a\\x00b\\r\\n",
                    "--half-close", "--wait", "0.5"], stdout=subprocess.PIPE)
check(r.stdout.startswith(b"line 1 3\n"), "--raw sends escaped bytes: %r" % r.stdout)
r = subprocess.run([sys.executable, tool, "nowhere"], stdout=subprocess.PIPE,
                   stderr=subprocess.PIPE)
check(r.returncode == 2 and b"HOST:PORT" in r.stderr, "a bad address is refused")
check.done()
