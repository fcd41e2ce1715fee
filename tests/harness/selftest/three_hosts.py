"""Three hosts on one bridge: a broadcast from host0 reaches host1 and host2 (to the subnet's
broadcast address and to 255.255.255.255), and host1 and host2 exchange a TCP echo."""

import harness
from common import NETPEER, Checks

s = harness.session()
check = Checks()
check(len(s.hosts) == 3 and all(h["netns"] for h in s.hosts), "three host namespaces")
for target in (s.hosts[0]["broadcast"], "255.255.255.255"):
    rx = [s.start(NETPEER + ["udp-recv", 4620, 1, 5], host=i) for i in (1, 2)]
    for r in rx:
        r.wait_for_line("ready", 5)
    s.start(NETPEER + ["udp-send", target, 4620, "hello-" + target], host=0).wait_exit(5)
    for i, r in zip((1, 2), rx):
        line = r.wait_for_line(r"^(got|done)", 6).string
        check(line == "got 10.77.0.1 hello-" + target, "host%d got the broadcast to %s (%s)"
              % (i, target, line))
        r.wait_exit(6)
echo = s.start(NETPEER + ["tcp-echo", 7000], host=2)
echo.wait_for_line("listening", 5)
rtt = s.start(NETPEER + ["tcp-rtt", s.hosts[2]["address"], 7000, 3], host=1)
line = rtt.wait_for_line(r"^(rtt|error)", 10).string
check(line.startswith("rtt ") and len(line.split()) == 4, "host1 echoes through host2: " + line)
for h in s.hosts:
    with open(h["kvh_conf"] + "/kvh.conf") as f:
        conf = f.read()
    check("<name>%s</name>" % h["name"] in conf and "<address>%s</address>" % h["address"]
          in conf, "%s's kvh.conf names it and its address" % h["name"])
check.done()
