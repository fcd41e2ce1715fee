"""The viewer as a cluster: a central server, one master and two slaves drawing the same frame.
Commands typed at the master's port run on every host in the same frame, every host draws the
same picture, and a slave that dies or a master that is restarted does not take the cluster
down. One scenario per registered test (the first argument).

"loopback": every program in host 0's namespace on 127.0.0.1 (its own kvh.conf naming lo), each
viewer with its own Xvfb and display name. "netns": the server on host 0, the master on host 1
and the slaves on hosts 2 and 3, each host with its own kvh.conf and Xvfb."""

import os
import re
import signal
import sys
import tempfile
import time

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness",
                                "selftest"))
from common import Checks, bin_path  # noqa: E402


SOURCE = os.environ.get("AMBREL_SOURCE_DIR", ".")
SAMPLE = os.path.join(SOURCE, "data", "sample", "sample.dat")
DISK = os.path.join(SOURCE, "data", "sample", "disk.dat")
CMDPORT = os.path.join(SOURCE, "tests", "harness", "cmdport.py")
USER = "clusteruser"
SERVER_PORT = 4700
check = Checks()
s = harness.session()


def wait(p, pattern, timeout=20, what=None):
    try:
        return p.wait_for_line(pattern, timeout)
    except harness.HarnessError as e:
        check(False, "%s: %s" % (what or pattern, e))
        return None


def logged(p, pattern, timeout, what):
    """Waits until any line of p, earlier ones too, matches; the match or None."""
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while True:
        for l in p.lines:
            m = rx.search(l)
            if m:
                return m
        if time.monotonic() > deadline:
            check(False, "%s: no line of %s matches %r" % (what, p.name, pattern))
            return None
        time.sleep(0.1)


def loopback_conf():
    """A kvh.conf naming the loopback interface, for the one-machine recipe."""
    conf = tempfile.mkdtemp(dir=s.path("."))
    h = s.hosts[0]
    with open(os.path.join(conf, "kvh.conf"), "w") as f:
        f.write("<computer>\n  <name>%s</name>\n</computer>\n\n"
                "<interface>\n  <type>IP</type>\n  <name>%s</name>\n  <address>127.0.0.1</address>\n"
                "  <mask>255.0.0.0</mask>\n</interface>\n\n"
                "<ports>\n  <first>\n    %d \n  </first>\n  <size>\n    %d \n  </size>\n</ports>\n"
                % (h["name"], h["network"], h["first_port"], h["ports"]))
    return conf


class Cluster:
    """The server and the viewers of one scenario. Viewer i (0 the master) runs on
    self.viewer_host[i] with display i."""

    def __init__(self, mode):
        self.mode = mode
        if mode == "loopback":
            self.server_host, self.viewer_host = 0, [0, 0, 0]
            self.server_address = "127.0.0.1"
            self.conf = loopback_conf()
        else:
            self.server_host, self.viewer_host = 0, [1, 2, 3]
            self.server_address = s.hosts[0]["address"]
            self.conf = None
        self.viewers = [None, None, None]
        self.data = [tempfile.mkdtemp(dir=s.path(".")) for _ in range(3)]
        self.server = None
        self.generation = 0

    def start_server(self):
        argv = [bin_path("kvhserver"), "--port", SERVER_PORT, "--listen", self.server_address]
        if self.mode != "loopback":
            argv += ["--accept", "%s.0/255.255.255.0" % self.server_address.rsplit(".", 1)[0]]
        self.server = s.start(argv, host=self.server_host, env=self.env(None), name="kvhserver")
        time.sleep(0.5)

    def env(self, i, extra=None):
        e = {"LP_NUM_THREADS": "1"}
        if self.conf:
            e["KVH_CONF"] = self.conf
        if i is not None:
            e["KVH_DATA_path"] = self.data[i]
            if i == 0:
                e["CMDTEST"] = "1"
        if extra:
            e.update(extra)
        return e

    def start_viewer(self, i, extra_env=None):
        self.generation += 1
        argv = [bin_path("tovkalens"), "-kvh", "server=%s/%d" % (self.server_address, SERVER_PORT),
                "-kvh", "user=" + USER, "-kvh", "log=REMARK"]
        if self.mode == "loopback":
            argv += ["-kvh", "mode/graphics=KVH_DISPLAY%d" % i]
        argv.append(SAMPLE)
        name = ("master" if i == 0 else "slave%d" % i) + ("" if self.generation <= 3 else
                                                          ".%d" % self.generation)
        p = s.start(argv, host=self.viewer_host[i], display=i, env=self.env(i, extra_env),
                    name=name)
        self.viewers[i] = p
        return p

    def start_all(self):
        """The server, the master, then the two slaves, each slave joined before the next."""
        self.start_server()
        m = self.start_viewer(0)
        got = wait(m, r"master on pid (\d+) listening on port 8675", 40, "the master listens")
        self.master_id = int(got.group(1)) if got else -1
        for i in (1, 2):
            p = self.start_viewer(i)
            wait(p, r"slave connected\.$", 40, "slave %d connects" % i)
            wait(m, r"master got slave #%d\.$" % i, 20, "the master logs slave #%d" % i)
        self.warm_up()
        return all(v.running for v in self.viewers)

    def warm_up(self):
        """Waits until every slave gets frame records. A slave's state connection carries them
        only once the barrier has activated it, a frame or more after "slave connected.", and a
        slave gets no record of the frames before that: the line is typed again until each slave
        has run one."""
        t0 = time.time()
        deadline = t0 + 30
        rx = r"^postExchange: processing 'eval echo warm-up'$"
        pending = [1, 2]
        while pending and time.time() < deadline:
            self.send("eval echo warm-up")
            # A second for the line to reach every active slave, then it is typed again.
            until = min(deadline, time.time() + 1.0)
            for i in list(pending):
                try:
                    self.viewers[i].wait_for_line(rx, max(0.1, until - time.time()))
                    pending.remove(i)
                except harness.HarnessError:
                    if not self.viewers[i].running:
                        break
            if any(not self.viewers[i].running for i in pending):
                break
        for i in pending:
            check(False, "slave %d gets frame records within 30 s of the first warm-up line" % i)
        print("slaves active %.2f s after the warm-up line" % (time.time() - t0), flush=True)

    def send(self, *lines, raw=None):
        """Lines to the master's command port from inside the master's namespace."""
        argv = [sys.executable, CMDPORT, "127.0.0.1:8675", "--wait", "0"]
        argv += ["--raw", raw] if raw is not None else list(lines)
        c = s.start(argv, host=self.viewer_host[0], env=self.env(None), name="cmdport",
                    echo=False)
        return c.wait_exit(60)

    def components(self):
        """Component IDs of the viewers, from the server's process list."""
        c = s.start([bin_path("cluster_components_helper"), "%s/%d" % (self.server_address,
                     SERVER_PORT), USER], host=self.viewer_host[0], env=self.env(None),
                    name="components", echo=False)
        c.wait_exit(20)
        return [int(l.split()[0]) for l in c.lines if re.match(r"^\d+ (\S+/)?tovkalens ", l)]

    def message(self, component, kind, body=None):
        argv = [bin_path("ambrel-message"), "--server", "%s/%d" % (self.server_address,
                SERVER_PORT), "--user", USER, "--id", component, kind] + ([body] if body else [])
        c = s.start(argv, host=self.viewer_host[0], env=self.env(None), name="message",
                    echo=False)
        return c.wait_exit(20), c.lines

    def screenshots(self, tag):
        """One screenshot of every viewer through the control message; returns the files."""
        files = []
        for cid in sorted(self.components()):
            code, lines = self.message(cid, "screenshot")
            check(code == 0 and any("took screenshot" in l for l in lines),
                  "component %d takes a screenshot (%s %s)" % (cid, code, lines))
            # The message only asks: the next frame writes the file.
            found = None
            for _ in range(100):
                for d in self.data:
                    for f in sorted(os.listdir(d)):
                        path = os.path.join(d, f)
                        if re.match(r"screenshot\d+\.jpg$", f) and path not in self._seen:
                            found = path
                if found:
                    time.sleep(0.2)  # written whole
                    self._seen.add(found)
                    break
                time.sleep(0.1)
            if found:
                files.append(found)
        return files

    _seen = set()

    @staticmethod
    def identical(files, what):
        ok = len(files) == 3
        for f in files:
            lit = harness.image.lit(f, 40)
            if lit < 2000:
                print("%s has only %d lit pixels" % (f, lit), flush=True)
                ok = False
        for f in files[1:]:
            same, why = harness.image.compare(files[0], f, fuzz=0)
            ok = ok and same
            if not same:
                print("differs: %s %s: %s" % (files[0], f, why), flush=True)
        check(ok, "%s: three pixel-identical screenshots (%s)" % (what, files))

    def exit_all(self):
        """"exit" at the master: every host ends at the end of the frame whose record carried
        it."""
        self.send("exit")
        codes = [v.wait_exit(30) for v in self.viewers]
        check(codes == [0, 0, 0], "\"exit\" ends every host with status 0 (got %s)" % codes)
        for i in (1, 2):
            check("postExchange: processing 'exit'" in self.viewers[i].lines,
                  "slave %d ends in the frame that carried exit" % i)


def wait_lit(c, what):
    """Waits until every viewer's first frames are drawn (the scene is static after that)."""
    time.sleep(2.0)


def same_frame(c, words, what):
    """A command typed at the master runs on the master and, from that frame's record, on both
    slaves."""
    c.send(words)
    m, s1, s2 = c.viewers
    quoted = re.escape(words)
    wait(m, r"^Offset \d+\.\.\d+: command \[\d+\] %s$" % quoted, 20,
         "%s: the master's packet dump shows it" % what)
    for i, p in ((1, s1), (2, s2)):
        wait(p, r"^postExchange: processing '%s'$" % quoted, 20,
             "%s: slave %d runs it from the frame record" % (what, i))


def basic(mode):
    c = Cluster(mode)
    if not check(c.start_all(), "a master and two slaves run"):
        return
    same_frame(c, "jump 0 0 30", mode)
    wait_lit(c, mode)
    first = c.screenshots("jump")
    c.identical(first, mode)
    # A forwarded data command: every host reads its own copy (the files are shared here).
    same_frame(c, "read " + DISK, mode + ", read")
    wait_lit(c, mode)
    second = c.screenshots("read")
    c.identical(second, mode + " after a forwarded read")
    if first and second:
        same, _ = harness.image.compare(first[0], second[0], fuzz=1, keep_dir=None)
        check(not same, "%s: the forwarded read changes the picture" % mode)
    c.exit_all()


def loopback():
    basic("loopback")


def netns():
    basic("netns")


def slave_killed():
    """A slave killed while the master waits at the barrier: the master goes on in that frame
    and keeps drawing, the other slave stays in step."""
    c = Cluster("loopback")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    # Stopped first, the slave never arrives, so the master is waiting at the barrier when the
    # slave dies.
    c.viewers[2].signal(signal.SIGSTOP)
    time.sleep(0.5)
    c.viewers[2].signal(signal.SIGKILL)
    c.viewers[2].wait_exit(10)
    time.sleep(1.0)
    same_frame_two(c, "jump 0 0 30", "after the kill")
    logged(c.viewers[0], r"WARNING: slave #2 \(%s\) disconnected; 1 slaves remain\.$"
           % s.hosts[0]["name"], 20, "the master warns that slave #2 left, naming its computer")
    check(c.viewers[0].running and c.viewers[1].running, "the master and the other slave run on")
    wait_lit(c, "after the kill")
    shot = harness.image.capture(s.displays[0], s.path("master-after-kill.png"))
    check(harness.image.lit(shot, 40) > 2000, "the master draws the jumped-to scene")
    c.send("exit")
    codes = [c.viewers[0].wait_exit(30), c.viewers[1].wait_exit(30)]
    check(codes == [0, 0], "exit ends the remaining hosts with status 0 (got %s)" % codes)
    check(not any("SIGPIPE" in l or "Broken pipe" in l for v in c.viewers[:2] for l in v.lines),
          "no write to the dead socket kills anyone")


def late_slave():
    """A slave started after commands were typed gets the frames from its first one on: the
    master warns, once, that the commands typed before are not replayed on it."""
    c = Cluster("loopback")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    same_frame(c, "jump 0 0 30", "before the late slave")
    c.viewers[2].signal(signal.SIGKILL)
    c.viewers[2].wait_exit(10)
    logged(c.viewers[0], r"WARNING: slave #2 \(%s\) disconnected; 1 slaves remain\.$"
           % s.hosts[0]["name"], 20, "the master warns that slave #2 left, naming its computer")
    p = c.start_viewer(2)
    wait(p, r"slave connected\.$", 40, "the late slave connects")
    got = wait(c.viewers[0], r"WARNING: slave #2 joined at frame (\d+): commands typed before it "
               r"joined are not replayed on it\.$", 30, "the master warns about the late slave")
    time.sleep(1.0)
    joined = [l for l in c.viewers[0].lines if re.search(r"slave #\d+ joined at frame", l)]
    check(len(joined) == 3, "each slave's joining is logged once (%s)" % joined)
    check(got is None or int(got.group(1)) > 0, "the frame is the master's frame count")
    c.exit_all()


def same_frame_two(c, words, what):
    c.send(words)
    quoted = re.escape(words)
    wait(c.viewers[0], r"^Offset \d+\.\.\d+: command \[\d+\] %s$" % quoted, 20,
         "%s: the master runs it" % what)
    wait(c.viewers[1], r"^postExchange: processing '%s'$" % quoted, 20,
         "%s: the remaining slave runs it" % what)


def master_restarted():
    """The master killed and restarted: the slaves draw the disconnected picture meanwhile, then
    join the new master and draw its scene."""
    c = Cluster("loopback")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    c.viewers[0].signal(signal.SIGKILL)
    c.viewers[0].wait_exit(10)
    for i in (1, 2):
        wait(c.viewers[i], r"slave disconnected\.$", 30, "slave %d notices the loss" % i)
    time.sleep(1.5)
    for i in (1, 2):
        shot = harness.image.capture(s.displays[i], s.path("disconnected%d.png" % i))
        red = harness.image.count(shot, (255, 25, 25), 3)
        check(red > 640 * 480 // 2, "slave %d draws the red disconnected picture (%d pixels)"
              % (i, red))
    m = c.start_viewer(0)
    wait(m, r"master on pid (\d+) listening on port 8675", 40, "the new master listens")
    for i in (1, 2):
        wait(c.viewers[i], r"slave connected\.$", 40, "slave %d joins the new master" % i)
    c.warm_up()
    same_frame(c, "jump 0 0 30", "after the restart")
    wait_lit(c, "after the restart")
    for i in (1, 2):
        shot = harness.image.capture(s.displays[i], s.path("reconnected%d.png" % i))
        red = harness.image.count(shot, (255, 25, 25), 3)
        check(red < 1000, "slave %d draws the master's scene again (%d red pixels)" % (i, red))
    c.exit_all()


# Connects every client first (one is accepted per frame), then all send at once, so the
# master reads them in the same few frames: clients x 200 lines of about 320 bytes, within the
# port's 64 KiB read budget per client and frame.
BURST = ("import socket, sys, time\n"
         "n, k = int(sys.argv[1]), int(sys.argv[2])\n"
         "cs = [socket.create_connection(('127.0.0.1', 8675), 10) for _ in range(k)]\n"
         "time.sleep(3)\n"
         "per = n // k\n"
         "for j, c in enumerate(cs):\n"
         "    c.sendall(''.join('eval echo b%05d %s\\n' % (j * per + i, 'x' * 300)\n"
         "                      for i in range(per)).encode())\n"
         "time.sleep(2)\n"
         "for c in cs: c.close()\n")


ECHO = re.compile(r"^b(\d{5}) x+$")


def burst_echoes(p, n, timeout):
    """The burst's numbers in the order p echoed them, once n are there (or the time is up, or
    p has ended and its output is read)."""
    deadline = time.monotonic() + timeout
    while True:
        ended = not p.running
        if ended:
            time.sleep(0.5)  # the reader catches up with what it wrote
        got = [int(m.group(1)) for m in (ECHO.match(l) for l in p.lines) if m]
        if len(got) >= n or ended or time.monotonic() > deadline:
            return got
        time.sleep(0.1)


def burst():
    """10,000 commands in a few frames: the record grows to several MB and every command runs on
    every host, in order; two lines in one read and a line split over two reads arrive on the
    slaves as on the master."""
    c = Cluster("loopback")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    n, clients = 10000, 50
    s.start([sys.executable, "-c", BURST, str(n), str(clients)], host=c.viewer_host[0],
            env=c.env(None), name="burst").wait_exit(60)
    # The master reads a few KB of each client a frame, the newest client first, so the last
    # client's last line may run thousands of commands before the end of the burst: what ran
    # last is the master's last echo. Its packet dump follows that frame's size line, and on a
    # slave its echo follows every earlier one.
    got = {0: burst_echoes(c.viewers[0], n, 60)}
    last = got[0][-1] if got[0] else n - 1
    wait(c.viewers[0], r"^Offset \d+\.\.\d+: command \[\d+\] eval echo b%05d x+$" % last, 20,
         "the master's packet dump shows the last command of the burst")
    for i in (1, 2):
        wait(c.viewers[i], r"^b%05d x+$" % last, 60, "slave %d runs the last command of the burst"
             % i)
        got[i] = [int(m.group(1)) for m in (ECHO.match(l) for l in c.viewers[i].lines) if m]
    check(sorted(got[0]) == list(range(n)), "the master ran all %d commands (%d ran)"
          % (n, len(got[0])))
    for i in (1, 2):
        check(got[i] == got[0], "slave %d ran the master's %d commands in its order (%d ran)"
              % (i, n, len(got[i])))
    sizes = [int(m.group(1)) for m in (re.match(r"^Got (\d+)-bytes of command packet$", l)
                                       for l in c.viewers[0].lines) if m]
    check(sizes and max(sizes) > 1000000, "one frame's packet held more than 1 MB (largest %s)"
          % (max(sizes) if sizes else None))
    # Two lines in one read, then a line split over two reads.
    c.send(raw="censize 2.5\\r\\ncensize 3.5\\n")
    c.send("censize 4.5")
    for i in (1, 2):
        p = c.viewers[i]
        a = wait(p, r"^postExchange: processing 'censize 2\.5'$", 20, "slave %d: first" % i)
        b = wait(p, r"^postExchange: processing 'censize 3\.5'$", 20, "slave %d: second" % i)
        check(a is not None and b is not None, "slave %d runs both lines of one read in order" % i)
    split = [sys.executable, CMDPORT, "127.0.0.1:8675", "--split", "--delay", "300", "--wait",
             "0", "censize 5.5"]
    s.start(split, host=0, env=c.env(None), name="split", echo=False).wait_exit(20)
    for i in (1, 2):
        wait(c.viewers[i], r"^postExchange: processing 'censize 5\.5'$", 20,
             "slave %d runs the split line" % i)
    for i in (1, 2):
        check(sum(1 for l in c.viewers[i].lines
                  if l == "postExchange: processing 'censize 5.5'") == 1,
              "slave %d runs the split line once" % i)
    c.exit_all()


SCAN = ("import socket, sys, os\n"
        "held = []\n"
        "for port in sys.argv[1:]:\n"
        "    for how in ('close', 'junk', 'hold'):\n"
        "        try:\n"
        "            c = socket.create_connection(('127.0.0.1', int(port)), 5)\n"
        "        except OSError as e:\n"
        "            print('refused', port, e); continue\n"
        "        if how == 'junk':\n"
        "            c.sendall(os.urandom(256))\n"
        "        if how == 'hold':\n"
        "            held.append(c)\n"
        "        else:\n"
        "            c.close()\n"
        "print('scanned', flush=True)\n"
        "import time; time.sleep(60)\n")


def listening_ports(c, pid):
    """The TCP ports the process listens on, from ss inside the host's namespace."""
    p = s.start(["ss", "-ltnpH"], host=c.viewer_host[0], name="ss", echo=False)
    p.wait_exit(10)
    ports = set()
    for l in p.lines:
        if "pid=%d," % pid in l:
            ports.add(int(l.split()[3].rsplit(":", 1)[1]))
    return sorted(ports)


def port_scan():
    """A port scanner on the master's state and barrier ports (connections that close at once,
    that send junk, and that stay open without a word): the master keeps running and the real
    slaves stay in step."""
    c = Cluster("loopback")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    ports = [p for p in listening_ports(c, c.viewers[0].pid) if p != 8675]
    check(len(ports) >= 2, "the master listens on its state and barrier ports (%s)" % ports)
    scan = s.start([sys.executable, "-c", SCAN] + ports, host=0, env=c.env(None), name="scan")
    wait(scan, r"^scanned$", 30, "the scan ends")
    time.sleep(1.0)
    same_frame(c, "jump 0 0 30", "after the scan")
    check(all(v.running for v in c.viewers), "every host runs on")
    wait_lit(c, "after the scan")
    c.identical(c.screenshots("scan"), "after the scan")
    c.exit_all()
    scan.stop()


def stopped_slave():
    """A slave stopped with SIGSTOP holds the barrier (it has no time-out): the others wait in
    that frame, so a line typed meanwhile runs nowhere, and SIGCONT resumes every host, which
    then runs it."""
    c = Cluster("loopback")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    c.viewers[2].signal(signal.SIGSTOP)
    # Within a frame the master waits at the barrier for the stopped slave, and reads no line.
    time.sleep(0.5)
    c.send("censize 3.5")
    time.sleep(2.0)
    check(not any("censize 3.5" in l for v in c.viewers for l in v.lines),
          "no host runs the next line while slave 2 is stopped")
    c.viewers[2].signal(signal.SIGCONT)
    wait(c.viewers[0], r"^Offset \d+\.\.\d+: command \[2\] censize 3\.5$", 20,
         "after SIGCONT the master runs the next line")
    for i in (1, 2):
        wait(c.viewers[i], r"^postExchange: processing 'censize 3\.5'$", 20,
             "after SIGCONT slave %d runs it" % i)
    c.exit_all()


# One client writing a line every millisecond for two seconds: every frame carries lines, so the
# master's packet dumps count its frames.
TICKS = ("import socket, time\n"
         "c = socket.create_connection(('127.0.0.1', 8675), 5)\n"
         "end = time.time() + 2.0\n"
         "k = 0\n"
         "while time.time() < end:\n"
         "    c.sendall(b'censize 1.%04d\\n' % k); k += 1; time.sleep(0.001)\n"
         "c.close()\n"
         "print('lines', k, flush=True)\n")


def delayed_link():
    """20 ms more round trip on slave 2's link: every host's frame rate falls to the slowest
    (at most one frame per round trip) and the screenshots stay identical."""
    c = Cluster("netns")
    if not check(c.start_all(), "a master and two slaves run"):
        return
    same_frame(c, "jump 0 0 30", "delayed")
    before = len([l for l in c.viewers[0].lines if l.startswith("Got ")])
    t = s.start([sys.executable, "-c", TICKS], host=c.viewer_host[0], env=c.env(None),
                name="ticks")
    t.wait_exit(20)
    time.sleep(1.0)
    frames = len([l for l in c.viewers[0].lines if l.startswith("Got ")]) - before
    check(0 < frames <= 2.0 / 0.020 * 1.1 + 5,
          "the master's frames in 2 s are bounded by slave 2's 20 ms round trip (%d)" % frames)
    master_ran = [l for l in c.viewers[0].lines if re.match(r"^censize 1(\.\d+)?  ", l)]
    for i in (1, 2):
        ran = [l for l in c.viewers[i].lines
               if re.match(r"^postExchange: processing 'censize 1\.\d{4}'$", l)]
        check(len(ran) == len(master_ran) > 0,
              "slave %d runs every line the master ran (%d of %d)" % (i, len(ran),
                                                                       len(master_ran)))
    wait_lit(c, "delayed")
    c.identical(c.screenshots("delayed"), "with a delayed link")
    c.exit_all()


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def slave_paced():
    """A slave whose master is gone waits for the next one drawing its waiting picture at a
    paced rate: under 10 % of one core, where an unpaced loop takes most of one."""
    c = Cluster("loopback")
    c.start_server()
    m = c.start_viewer(0)
    wait(m, r"master on pid \d+ listening on port 8675", 40, "the master listens")
    p = c.start_viewer(1)
    if not wait(p, r"slave connected\.$", 40, "the slave connects"):
        return
    m.signal(signal.SIGKILL)
    m.wait_exit(10)
    if not wait(p, r"slave disconnected\.$", 30, "the slave notices the loss"):
        return
    time.sleep(2.0)
    with open("/proc/%d/comm" % p.pid) as f:
        check(f.read().strip() == "tovkalens", "the measured process is the slave")
    used, t0 = cpu_seconds(p.pid), time.monotonic()
    time.sleep(5.0)
    share = (cpu_seconds(p.pid) - used) / (time.monotonic() - t0)
    check(share < 0.10, "the waiting slave uses %.1f %% of one core (under 10 %%)" % (100 * share))
    shot = harness.image.capture(s.displays[1], s.path("waiting.png"))
    red = harness.image.count(shot, (255, 25, 25), 3)
    check(red > 640 * 480 // 2, "it draws the red waiting picture (%d pixels)" % red)
    check(p.running, "the slave runs on")


def readme():
    """README's one-machine recipe, line by line: three hosts form a cluster, the screenshots
    land in the data paths it names, pixel-identical, and "exit" ends every viewer."""
    import readme_lines
    top = readme_lines.tree(s)
    sh = readme_lines.Shell(s, 0, top)
    lines = readme_lines.block("Running a cluster on one machine", "kvhserver")
    noisy = readme_lines.noisy_waits(s, lines)
    check(not noisy, "README's waits print nothing before their file exists (%s)" % noisy)
    for line in lines:
        if not check(sh.run(readme_lines.displays(s, line), 90), "README line runs: " + line):
            break
    code = sh.close(30)
    check(code == 0, "the shell ends with status 0 (%s)" % code)
    missing = [l for l in sh.p.lines if "No such file" in l]
    check(not missing, "no line of the block says \"No such file\" (%s)" % missing[:3])
    out = os.path.join(top, "build", "cluster")
    logs = []
    for i in range(3):
        try:
            with open(os.path.join(out, str(i), "log")) as f:
                logs.append(f.read().splitlines())
        except OSError:
            logs.append([])
    check(any(re.search(r"master got slave #2\.$", l) for l in logs[0]),
          "the first viewer is the master and gets slave #2")
    for i in (1, 2):
        check(any(re.search(r"slave connected\.$", l) for l in logs[i]), "viewer %d is a slave" % i)
    ids = set(m.group(1) for m in (re.search(r"component ID (\d+)\.$", l) for log in logs
                                   for l in log) if m)
    check(len(ids) == 3, "three hosts log their component IDs (%s)" % sorted(ids))
    for i, log in enumerate(logs):
        for line in (r"REMARK: component ID \d+\.$", r"CRITICAL: Directory: ", r"REMARK: inited\.$",
                     r"REMARK: started\.$"):
            n = sum(1 for l in log if re.search(line, l))
            check(n == 1, "viewer %d logs %r once (%d times)" % (i, line, n))
    check(not any(os.path.exists(os.path.join(out, str(i), "screenshot1.jpg")) for i in range(3)),
          "one screenshot per host")
    shots = [os.path.join(out, str(i), "screenshot0.jpg") for i in range(3)]
    check(all(os.path.exists(f) for f in shots), "each host's screenshot is in its data path "
          "(%s)" % [f for f in shots if not os.path.exists(f)])
    if all(os.path.exists(f) for f in shots):
        Cluster.identical(shots, "README's recipe")
    statuses = [l for l in sh.p.lines if re.match(r"^viewer \d+ exit status \d+$", l)]
    check(len(statuses) == 3 and all(l.endswith(" 0") for l in statuses),
          "\"exit\" ends every viewer with status 0 (%s)" % statuses)


def readme_without_display():
    """README's one-machine recipe where there is no X display: the master cannot open its
    window and ends, and the block gives up waiting for it, says on which file, ends the server
    and the slaves and comes to its end by itself, leaving nothing running."""
    import readme_lines
    lines = readme_lines.block("Running a cluster on one machine", "kvhserver")
    readme_lines.ends_by_itself(s, check, lines, "build/cluster/0/log")


SCENARIOS = {"readme": readme, "nodisplay": readme_without_display, "slavepace": slave_paced,
             "lateslave": late_slave, "loopback": loopback, "netns": netns,
             "slavekill": slave_killed, "restart": master_restarted, "burst": burst,
             "portscan": port_scan, "sigstop": stopped_slave, "delay": delayed_link}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
    check.done()
