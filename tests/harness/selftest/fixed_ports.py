"""A private loopback: the body listens on the fixed ports TCP 8675 and UDP 4620, which
other tests running at the same time in their own namespaces use too, and talks to itself
on them. It holds the ports for a moment so that parallel runs overlap."""

import socket
import time

import harness
from common import Checks

s = harness.session()
check = Checks()
h = s.hosts[0]
check(h["netns"] is None and h["address"] == "127.0.0.1", "one host on the private loopback")
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.bind(("0.0.0.0", 8675))
tcp.listen(4)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("0.0.0.0", 4620))
c = socket.create_connection(("127.0.0.1", 8675), timeout=5)
a, _ = tcp.accept()
c.sendall(b"ping")
check(a.recv(4) == b"ping", "TCP 8675 on the private loopback")
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
out.sendto(b"dgram", ("127.0.0.1", 4620))
udp.settimeout(5)
check(udp.recvfrom(16)[0] == b"dgram", "UDP 4620 on the private loopback")
check(open("/proc/net/dev").read().count(":") == 1, "only lo in this namespace")
time.sleep(1.0)
check.done()
