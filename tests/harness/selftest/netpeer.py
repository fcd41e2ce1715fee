"""Small network peers for the harness's own tests, one mode per run:

  udp-recv PORT COUNT SECONDS   prints "ready", then "got ADDR TEXT" per datagram, "done N"
  udp-send ADDR PORT TEXT [N]   sends TEXT N times (broadcast allowed)
  tcp-echo PORT                 prints "listening", echoes every connection
  tcp-rtt ADDR PORT N           prints "rtt MS MS ..." for N one-byte round trips
  tcp-connect ADDR PORT SECONDS prints "connected", "timeout" or "error TEXT"
"""

import socket
import sys
import threading
import time


def out(*words):
    print(*words, flush=True)


def udp_recv(port, count, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.bind(("0.0.0.0", int(port)))
    out("ready")
    n, deadline = 0, time.monotonic() + float(seconds)
    while n < int(count):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            data, peer = s.recvfrom(2048)
        except socket.timeout:
            break
        n += 1
        out("got", peer[0], data.decode("utf-8", "replace"))
    out("done", n)


def udp_send(addr, port, text, n=1):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    for i in range(int(n)):
        s.sendto(text.encode(), (addr, int(port)))
        if i % 20 == 19:
            time.sleep(0.002)  # paced, so a busy receiver's buffer never overflows
    out("sent", n)


def tcp_echo(port):
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("0.0.0.0", int(port)))
    ls.listen(64)
    out("listening")

    def serve(c):
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with c:
            for data in iter(lambda: c.recv(65536), b""):
                c.sendall(data)

    while True:
        c, _ = ls.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


def tcp_rtt(addr, port, n):
    s = socket.create_connection((addr, int(port)), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(b"w")  # the first exchange also settles ARP
    s.recv(1)
    times = []
    for _ in range(int(n)):
        t = time.perf_counter()
        s.sendall(b"x")
        if s.recv(1) != b"x":
            out("error short echo")
            return
        times.append((time.perf_counter() - t) * 1000)
    out("rtt", *("%.3f" % v for v in times))


def tcp_connect(addr, port, seconds):
    try:
        socket.create_connection((addr, int(port)), timeout=float(seconds)).close()
        out("connected")
    except socket.timeout:
        out("timeout")
    except OSError as e:
        out("error", e)


if __name__ == "__main__":
    modes = {"udp-recv": udp_recv, "udp-send": udp_send, "tcp-echo": tcp_echo,
             "tcp-rtt": tcp_rtt, "tcp-connect": tcp_connect}
    if len(sys.argv) < 2 or sys.argv[1] not in modes:
        sys.exit(__doc__)
    modes[sys.argv[1]](*sys.argv[2:])
