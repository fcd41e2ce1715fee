"""Delaying links: host1 runs a TCP echo; host2 reaches it straight over the bridge (the
baseline), host0 through a link adding 10 ms each way (+20 ms per round trip) and host3
through one adding 10 +- 5 ms each way, whose round trips spread over 10..30 ms extra."""

import statistics

import harness
from common import NETPEER, Checks

N = 30
s = harness.session()
check = Checks()
check([(ln["host"], ln["delay"]) for ln in s.links] == [(0, "10"), (3, "10+5")],
      "links on host0 and host3: %s" % s.links)
echo = s.start(NETPEER + ["tcp-echo", 7000], host=1)
echo.wait_for_line("listening", 5)


def rtts(host):
    p = s.start(NETPEER + ["tcp-rtt", s.hosts[1]["address"], 7000, N], host=host)
    line = p.wait_for_line(r"^(rtt|error)", 20).string
    return [float(v) for v in line.split()[1:]] if line.startswith("rtt") else []


base, fixed, jittered = rtts(2), rtts(0), rtts(3)
check(len(base) == len(fixed) == len(jittered) == N, "%d round trips from each host" % N)
if check.failed == 0:
    b = statistics.median(base)
    extra = statistics.median(fixed) - b
    check(15.0 <= extra <= 25.0, "the 10 ms link adds %.2f ms to the round trip (20 +- 5), "
          "baseline %.3f ms" % (extra, b))
    lo, hi = min(jittered) - b, max(jittered) - b
    check(lo >= 8.0 and hi <= 36.0, "jittered round trips stay in 10..30 ms extra (with "
          "slack): %.2f..%.2f" % (lo, hi))
    check(hi - lo >= 6.0 and statistics.pstdev(jittered) >= 2.0,
          "jitter spreads the round trips: range %.2f ms, deviation %.2f ms"
          % (hi - lo, statistics.pstdev(jittered)))
check.done()
