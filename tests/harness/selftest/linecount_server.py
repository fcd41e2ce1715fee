"""A line-counting TCP server for the command-port client's test: usage linecount_server.py
PORT (0: any). Prints "listening PORT". On each connection it answers every complete line
(LF, a CR before it not counted) with "line N LENGTH"; when the client ends its side it
answers "end lines=N partial=BYTES bytes=TOTAL reads=READS" and closes. Each closed
connection is also printed: "conn lines=N partial=BYTES bytes=TOTAL"."""

import socket
import sys
import threading

lock = threading.Lock()


def serve(c):
    lines = total = reads = 0
    pending = bytearray()
    with c:
        while True:
            try:
                data = c.recv(1 << 20)
            except OSError:
                break
            if not data:
                break
            reads += 1
            total += len(data)
            pending += data
            out = []
            while True:
                nl = pending.find(b"\n")
                if nl < 0:
                    break
                n = nl - 1 if nl > 0 and pending[nl - 1] == 13 else nl
                lines += 1
                out.append(b"line %d %d\n" % (lines, n))
                del pending[:nl + 1]
            if out:
                c.sendall(b"".join(out))
        try:
            c.sendall(b"end lines=%d partial=%d bytes=%d reads=%d\n"
                      % (lines, len(pending), total, reads))
        except OSError:
            pass
    with lock:
        print("conn lines=%d partial=%d bytes=%d" % (lines, len(pending), total), flush=True)


def main():
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", int(sys.argv[1])))
    ls.listen(512)
    print("listening %d" % ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(c,), daemon=True).start()


if __name__ == "__main__":
    main()
