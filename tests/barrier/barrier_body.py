"""The barrier with a master and slave processes: in every frame the latest arrival comes before
the earliest release, every slave gets every frame from its activation on, a slave that joins
mid-run or dies is handled between two frames. Modes: loopback, hosts, kill, soak."""

import os
import random
import signal
import sys
import time

import harness

MODE = sys.argv[1]
BIN = os.environ["AMBREL_TEST_BIN_DIR"]
MASTER = os.path.join(BIN, "barrier_master_helper")
SLAVE = os.path.join(BIN, "barrier_slave_helper")
s = harness.session()
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def read(path):
    rows = {}
    if not os.path.exists(path):
        return rows  # a slave stopped before it began
    with open(path) as f:
        for line in f:
            parts = [int(x) for x in line.split()]
            rows[parts[0]] = parts[1:]
    return rows


def start_master(frames, min_slaves, host=None, draw_us=0):
    out = s.path("master.txt")
    p = s.start([MASTER, "--frames", frames, "--min-slaves", min_slaves, "--out", out,
                 "--draw-us", draw_us],
                host=host, name="master")
    m = p.wait_for_line(r"^ports (\d+) (\d+)", 10)
    return p, out, m.group(1), m.group(2)


n_slaves = [0]


def start_slave(address, ports, host=None, frames=None, draw_us=0):
    n_slaves[0] += 1
    out = s.path("slave%d.txt" % n_slaves[0])
    argv = [SLAVE, "--host", address, "--data", ports[0], "--barrier", ports[1], "--out", out,
            "--draw-us", draw_us]
    if frames:
        argv += ["--frames", frames]
    p = s.start(argv, host=host, name="slave%d" % n_slaves[0])
    return p, out


def check_frames(master_out, slave_outs, expect_continuous=True, allow_empty=False):
    master = read(master_out)
    slaves = [read(o) for o in slave_outs]
    bad = 0
    for k, (arrival, release, _active) in master.items():
        arrivals = [arrival] + [sl[k][0] for sl in slaves if k in sl]
        releases = [release] + [sl[k][1] for sl in slaves if k in sl]
        if max(arrivals) >= min(releases):
            bad += 1
    check(bad == 0, "latest arrival before earliest release in all %d frames (%d not)"
          % (len(master), bad))
    if expect_continuous:
        for i, sl in enumerate(slaves):
            ks = sorted(sl)
            if not ks and allow_empty:
                continue  # started as the run ended
            check(ks and ks == list(range(ks[0], ks[-1] + 1)),
                  "slave %d got every frame from its first (%s..%s)"
                  % (i + 1, ks[0] if ks else None, ks[-1] if ks else None))
    return master, slaves


if MODE in ("loopback", "hosts"):
    on_hosts = MODE == "hosts"
    master, master_out, dport, bport = start_master(1000, 3, host=0 if on_hosts else None)
    address = s.hosts[0]["address"] if on_hosts else "127.0.0.1"
    slaves = []
    for i in range(2 if not on_hosts else 3):
        slaves.append(start_slave(address, (dport, bport), host=(i + 1) if on_hosts else None))
    for p, _ in slaves:
        p.wait_for_line("^activated", 10)
    if not on_hosts:
        time.sleep(0.3)  # the third slave joins a running barrier
        slaves.append(start_slave(address, (dport, bport)))
        slaves[-1][0].wait_for_line("^activated", 10)
    master.wait_for_line("^done", 60)
    check(master.wait_exit(10) == 0, "master ends cleanly")
    for p, _ in slaves:
        check(p.wait_exit(10) == 0, "slave ends when the master is gone")
    m, sl = check_frames(master_out, [o for _, o in slaves])
    check(len(m) == 1000, "1000 frames with three slaves (%d)" % len(m))
    first = min(m)
    for i, rows in enumerate(sl):
        check(all(k in rows for k in m), "slave %d took part in every frame with three slaves"
              % (i + 1))
    if not on_hosts:
        check(min(sl[2]) == first, "the joining slave counts from its activation frame (%d, %d)"
              % (min(sl[2]), first))

elif MODE == "kill":
    master, master_out, dport, bport = start_master(5000, 2)
    slaves = [start_slave("127.0.0.1", (dport, bport)) for _ in range(3)]
    for p, _ in slaves:
        p.wait_for_line("^activated", 10)
    time.sleep(0.1)
    slaves[2][0].signal(signal.SIGKILL)
    master.wait_for_line("^done", 60)
    check(master.wait_exit(10) == 0, "master goes on and ends cleanly after a slave is killed")
    for p, _ in slaves[:2]:
        check(p.wait_exit(10) == 0, "the other slaves go on")
    m, sl = check_frames(master_out, [o for _, o in slaves[:2]])
    killed = read(slaves[2][1])
    after = [k for k in m if k > max(killed, default=-1)]
    check(len(after) > 0, "frames go on after the kill (%d)" % len(after))

elif MODE == "foreign":
    # A slave on host 2 names the companion connection of host 1 as its own.
    master, master_out, dport, bport = start_master(100, 0, host=0)
    address = s.hosts[0]["address"]
    watcher = s.start([SLAVE, "--host", address, "--data", dport, "--barrier", bport, "--out",
                       s.path("watcher.txt"), "--companion-only", "1"], host=1, name="watcher")
    other_id = watcher.wait_for_line(r"^id (\d+)", 10).group(1)
    thief = s.start([SLAVE, "--host", address, "--data", dport, "--barrier", bport, "--out",
                     s.path("thief.txt"), "--bonded", other_id], host=2, name="thief")
    thief.wait_for_line("^activated", 10)
    line = master.wait_for_line(r"companion connection", 10).string
    check("is from %s, not from %s; not activated" % (s.hosts[1]["address"],
                                                      s.hosts[2]["address"]) in line,
          "the master refuses another host's companion connection: " + line)
    thief.signal(signal.SIGKILL)
    master.wait_for_line("^done", 30)
    check(master.wait_exit(10) == 0, "master ends cleanly")
    watcher.wait_exit(10)
    check(not any(l.startswith("frame") for l in watcher.lines),
          "the named companion connection got no frame")
    check(sum("companion connection" in l for l in master.lines) == 1, "one log line")

elif MODE == "soak":
    frames = 10000
    # Frames that take a while to draw, as real ones do: a leaving slave's last arrival and its
    # disconnect then fall into one frame.
    draw = 3000
    master, master_out, dport, bport = start_master(frames, 1, draw_us=draw)
    rng = random.Random(7)
    running = []
    outs = []
    for _ in range(3):
        p, o = start_slave("127.0.0.1", (dport, bport), frames=rng.randint(50, 150),
                                   draw_us=draw)
        running.append(p)
        outs.append(o)
    deadline = time.time() + 200
    while master.running and time.time() < deadline:
        time.sleep(0.02)
        still = []
        for p in running:
            if p.running:
                still.append(p)
                continue
            if not master.running:
                continue  # a slave started as the run ended may find no master
            check(p.returncode == 0, "a leaving slave ends cleanly")
            if master.running:
                q, o = start_slave("127.0.0.1", (dport, bport), frames=rng.randint(50, 150),
                                   draw_us=draw)
                still.append(q)
                outs.append(o)
        running = still
    check(master.wait_exit(10) == 0, "master ends cleanly")
    for p in running:
        p.stop()
    check_frames(master_out, outs, allow_empty=True)
    check(n_slaves[0] > 20, "slaves joined and left (%d slaves)" % n_slaves[0])

if failures:
    sys.exit(1)
print("all checks passed")
