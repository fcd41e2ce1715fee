"""nftables faults: while host0 and host1 are partitioned a connect from host0 to host1
times out and host1's broadcast does not reach host0 (host2 still gets it); after heal both
work again. A 50 % loss on host2 drops about half of 200 datagrams, and healing ends it."""

import harness
from common import NETPEER, Checks

s = harness.session()
check = Checks()
echo = s.start(NETPEER + ["tcp-echo", 7000], host=1, name="echo@host1")
echo.wait_for_line("listening", 5)


def connect(src, dst, seconds):
    p = s.start(NETPEER + ["tcp-connect", s.hosts[dst]["address"], 7000, seconds], host=src)
    return p.wait_for_line(r"^(connected|timeout|error)", seconds + 5).string


def broadcast(seconds):
    """Which of host0 and host2 receive one broadcast from host1."""
    rx = {i: s.start(NETPEER + ["udp-recv", 4620, 1, seconds], host=i) for i in (0, 2)}
    for r in rx.values():
        r.wait_for_line("ready", 5)
    s.start(NETPEER + ["udp-send", s.hosts[1]["broadcast"], 4620, "b"], host=1).wait_exit(5)
    return {i: r.wait_for_line(r"^(got|done)", seconds + 5).string.startswith("got")
            for i, r in rx.items()}


check(connect(0, 1, 2) == "connected", "host0 connects to host1 before the partition")
s.partition(0, 1)
check(connect(0, 1, 1) == "timeout", "the connect times out while partitioned")
got = broadcast(0.7)
check(got == {0: False, 2: True}, "the broadcast misses host0 and reaches host2: %s" % got)
s.heal(0, 1)
check(connect(0, 1, 2) == "connected", "host0 connects again after heal")
check(broadcast(3) == {0: True, 2: True}, "the broadcast reaches both after heal")


def datagrams(n):
    r = s.start(NETPEER + ["udp-recv", 4620, n, 1.5], host=2, echo=False)
    r.wait_for_line("ready", 5)
    s.start(NETPEER + ["udp-send", s.hosts[2]["address"], 4620, "d", n], host=0).wait_exit(5)
    return int(r.wait_for_line(r"^done", 10).string.split()[1])


s.loss(2, 50)
n = datagrams(200)
check(60 <= n <= 140, "50 %% loss lets %d of 200 datagrams through" % n)
s.heal_loss(2)
n = datagrams(200)
check(n == 200, "all 200 arrive after the loss is healed (%d)" % n)
for what, fn in (("a host with itself", lambda: s.partition(1, 1)),
                 ("a host that does not exist", lambda: s.partition(0, 7)),
                 ("loss on a host that does not exist", lambda: s.loss(9, 10)),
                 ("a loss above 100 %", lambda: s.loss(0, 101))):
    try:
        fn()
        check(False, "%s is refused" % what)
    except harness.HarnessError as e:
        check(True, "%s is refused: %s" % (what, e))
check.done()
