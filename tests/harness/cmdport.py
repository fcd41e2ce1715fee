#!/usr/bin/env python3
"""Command-port client for tests: sends lines or raw bytes to a TCP port in the ways a
careless or hostile client would, and prints (or returns) what comes back.

Modes: whole writes, a line split over two writes, byte by byte with a delay, half-close
(shut the sending side, then read to the end), many clients at once, raw bytes (an
HTTP-looking request, a very long line without a newline). Lines end in LF, or CR LF
with --crlf. Standard library only; importable (send, many, lines, HTTP_REQUEST,
big_line) and a tool: cmdport.py --help.
"""

import argparse
import socket
import sys
import threading
import time

HTTP_REQUEST = b"GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: cmdport\r\nAccept: */*\r\n\r\n"


def lines(texts, crlf=False):
    end = b"\r\n" if crlf else b"\n"
    return b"".join((t.encode() if isinstance(t, str) else t) + end for t in texts)


def big_line(size=10 * 1024 * 1024, fill=b"x"):
    """A line of size bytes and no newline."""
    return fill * size


def connect(host, port, timeout=5.0):
    s = socket.create_connection((host, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def _read(s, idle):
    """Reads until the peer closes, or until idle seconds pass without data."""
    out = bytearray()
    s.settimeout(idle)
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return bytes(out)


def send(host, port, data, mode="whole", delay=0.01, half_close=False, read=True, idle=1.0,
         timeout=10.0):
    """Sends data in the given mode ("whole", "split": two writes with a pause after the
    first half, "bytewise": one byte per write with delay between) and returns the reply."""
    with connect(host, port, timeout) as s:
        if mode == "whole":
            s.sendall(data)
        elif mode == "split":
            half = max(1, len(data) // 2)
            s.sendall(data[:half])
            time.sleep(max(delay, 0.05))
            s.sendall(data[half:])
        elif mode == "bytewise":
            for i in range(len(data)):
                s.sendall(data[i:i + 1])
                time.sleep(delay)
        else:
            raise ValueError("unknown mode %r" % mode)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return _read(s, idle) if read else b""


def many(host, port, n, data, **kw):
    """n clients at once, each sending data; returns their replies in order (an exception
    text in place of a reply for a client that failed)."""
    replies = [None] * n
    go = threading.Barrier(n)

    def one(i):
        try:
            go.wait(10)
            replies[i] = send(host, port, data, **kw)
        except Exception as e:  # noqa: BLE001 - reported in the reply slot
            replies[i] = "error: %s" % e

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return replies


def _unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("address", metavar="HOST:PORT")
    p.add_argument("line", nargs="*", help="lines to send (default: standard input)")
    p.add_argument("--crlf", action="store_true", help="end lines in CR LF")
    p.add_argument("--split", action="store_true", help="split the data over two writes")
    p.add_argument("--bytewise", action="store_true", help="write one byte at a time")
    p.add_argument("--delay", type=float, default=10, metavar="MS",
                   help="pause between writes in ms (default 10)")
    p.add_argument("--half-close", action="store_true", help="shut the sending side after it")
    p.add_argument("--clients", type=int, default=1, metavar="N", help="N clients at once")
    p.add_argument("--raw", metavar="TEXT", help="send these bytes (\\n, \\r, \\xNN escapes)")
    p.add_argument("--http", action="store_true", help="send an HTTP-looking request")
    p.add_argument("--big", type=int, metavar="BYTES", help="send one line of BYTES, no newline")
    p.add_argument("--wait", type=float, default=1.0, metavar="S",
                   help="read replies until S seconds pass without data (default 1)")
    a = p.parse_intermixed_args(argv)
    host, _, port = a.address.rpartition(":")
    if not host or not port.isdigit() or not 0 < int(port) < 65536:
        p.error("address must be HOST:PORT")
    if a.raw is not None:
        data = _unescape(a.raw)
    elif a.http:
        data = HTTP_REQUEST
    elif a.big is not None:
        if not 0 < a.big <= 1 << 30:
            p.error("--big must be 1..%d" % (1 << 30))
        data = big_line(a.big)
    else:
        data = lines(a.line if a.line else sys.stdin.read().splitlines(), a.crlf)
    if not 1 <= a.clients <= 10000:
        p.error("--clients must be 1..10000")
    mode = "bytewise" if a.bytewise else "split" if a.split else "whole"
    kw = dict(mode=mode, delay=a.delay / 1000.0, half_close=a.half_close, idle=a.wait)
    try:
        replies = many(host, int(port), a.clients, data, **kw) if a.clients > 1 else [
            send(host, int(port), data, **kw)]
    except OSError as e:
        print("cmdport: %s: %s" % (a.address, e), file=sys.stderr)
        return 1
    failed = 0
    for r in replies:
        if isinstance(r, str):
            print("cmdport: %s" % r, file=sys.stderr)
            failed += 1
        else:
            sys.stdout.buffer.write(r)
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
