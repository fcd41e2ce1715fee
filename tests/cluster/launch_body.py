"""The viewer launched on the virtual computer "wall" by a trigger: hosts h0, h1 and h2 (harness
hosts 0-2), each with its own Xvfb and launch daemon kvhd, and the central server on host 3 with
a parameter file defining the wall (a screen on each host, the master screen on h0, the input
device "pad" on h0). One scenario per registered test (the first argument).

"trigger": a trigger on h0 starts the viewer on every screen and the test service as h0's input
service; "quit" to the trigger ends the viewers and the trigger and frees the screens.
"takeover": the daemons also take the user bob; bob's trigger, while ann's application runs,
ends it and runs its own, keeping the input service that ann's launch started."""

import os
import pwd
import re
import sys
import tempfile
import time

import harness
from harness.core import kvh_conf_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness",
                                "selftest"))
from common import Checks, bin_path  # noqa: E402

SOURCE = os.environ.get("AMBREL_SOURCE_DIR", ".")
SERVER_PORT = 4700
SERVER_HOST = 3
LOCATION = "lab"
SCREENS = ["h%d/KVH_DISPLAY0" % i for i in range(3)]
INPUT = LOCATION + "/KVH_INPUT0"
APP_LOCK = LOCATION + "/KVH_DEMO/app"
DEMO_LOCK = LOCATION + "/KVH_DEMO/lock"
# The screens' command line as each daemon logs it: the -c command stays one quoted word.
RENDER_LINE = 'tovkalens -c "jump 0 0 30" data/sample/sample.dat -kvh log=REMARK'
WALL = """# The virtual computer of the launch tests.
wall KVH_CONF virtual true
wall KVH_CONF location %s
wall KVH_DISPLAY number_screens 3
wall KVH_DISPLAY0 map h0/KVH_DISPLAY0
wall KVH_DISPLAY1 map h1/KVH_DISPLAY0
wall KVH_DISPLAY2 map h2/KVH_DISPLAY0
wall KVH_INPUT0 map h0/pad
wall KVH_MASTER map KVH_DISPLAY0
""" % LOCATION

check = Checks()
s = harness.session()


def wait_line(p, pattern, timeout, what, start=0):
    """The index and match of the first line of p from index start on that matches; waits for it
    (the lines of a daemon interleave with those of the programs it started)."""
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    quiet_since, seen = None, 0
    while True:
        lines = p.lines
        for i in range(start, len(lines)):
            m = rx.search(lines[i])
            if m:
                return i, m
        if p.running:
            quiet_since = None
        elif quiet_since is None or len(lines) != seen:
            quiet_since, seen = time.monotonic(), len(lines)
        # A program that ended has its last lines read within a moment.
        if time.monotonic() > deadline or (quiet_since and time.monotonic() - quiet_since > 1):
            check(False, "%s: no line matching %r from %s" % (what, pattern, p.name))
            return None, None
        time.sleep(0.05)


class Wall:
    def __init__(self, users=None):
        self.server_address = s.hosts[SERVER_HOST]["address"]
        self.server = "%s/%d" % (self.server_address, SERVER_PORT)
        self.users = users
        self.os_user = pwd.getpwuid(os.geteuid()).pw_name
        self.dirs = [self._host_files(i) for i in range(3)]
        self.programs = s.path("programs")
        with open(self.programs, "w") as f:
            f.write("tovkalens %s\nTarnhost %s\n" % (bin_path("tovkalens"),
                                                     bin_path("launch_service_helper")))
        self.daemons = []

    def _host_files(self, i):
        """Configuration and login folders naming host i "h<i>", logged in as ann."""
        h = s.hosts[i]
        base = tempfile.mkdtemp(dir=s.path("."), prefix="h%d-" % i)
        conf, login = os.path.join(base, "conf"), os.path.join(base, "login")
        os.makedirs(conf)
        os.makedirs(login, 0o700)
        with open(os.path.join(conf, "kvh.conf"), "w") as f:
            f.write(kvh_conf_text("h%d" % i, h["address"], h["first_port"]))
        path = os.path.join(login, "kvh_%s.conf" % self.os_user)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("<login>\n  <user>ann</user>\n  <server_name>central</server_name>\n"
                    "  <server_IP>%s</server_IP>\n  <server_port>\n    %d \n  </server_port>\n"
                    "</login>\n" % (self.server_address, SERVER_PORT))
        return conf, login

    def env(self, i):
        conf, login = self.dirs[i]
        return {"KVH_CONF": conf, "KVH_LOGIN": login, "LP_NUM_THREADS": "1"}

    def start(self):
        """The server with the wall's definition, then a daemon on each host."""
        params = s.path("wall.txt")
        with open(params, "w") as f:
            f.write(WALL)
        subnet = self.server_address.rsplit(".", 1)[0] + ".0/255.255.255.0"
        s.start([bin_path("kvhserver"), "--port", SERVER_PORT, "--listen", self.server_address,
                 "--accept", subnet, "--name", "central", "--parameters", params],
                host=SERVER_HOST, name="kvhserver")
        deadline = time.monotonic() + 20
        while self.state() is None:
            if time.monotonic() > deadline:
                return check(False, "the server answers")
            time.sleep(0.1)
        for i in range(3):
            argv = [bin_path("kvhd"), "--programs", self.programs, "--chdir", SOURCE]
            if self.users:
                argv += ["--users", self.users]
            if os.geteuid() == 0:
                argv.append("--allow-root")
            d = s.start(argv, host=i, env=self.env(i), name="h%d" % i)
            self.daemons.append(d)
        ok = True
        for i, d in enumerate(self.daemons):
            ok = wait_line(d, r"kvhd on h%d for user ann ready" % i, 20,
                           "the daemon of h%d starts" % i)[0] is not None and ok
        return ok

    def state(self, locks=()):
        """The server's processes, services (with info) and the given locks, or None."""
        p = s.start([bin_path("cluster_state_helper"), self.server, "ann"] + list(locks),
                    host=0, env=self.env(0), name="state", echo=False)
        if p.wait_exit(20) != 0:
            return None
        st = {"process": {}, "service": {}, "info": {}, "lock": {}}
        for line in p.lines:
            w = line.split(" ", 3)
            if w[0] == "process" and len(w) >= 3 and w[1].isdigit():
                st["process"][int(w[1])] = w[2]
            elif w[0] == "service" and len(w) == 4:
                st["service"][w[2]] = (w[1], int(w[3]))
            elif w[0] == "info" and len(w) >= 2:
                st["info"][w[1]] = line.split(" ", 2)[2] if len(w) > 2 else ""
            elif w[0] == "lock" and len(w) == 3:
                st["lock"][w[1]] = w[2]
        return st

    def trigger(self, host, user=None):
        argv = [bin_path("tovkalens")] + (["-kvh", "user=" + user] if user else [])
        argv += ["-kvh", "virtual=wall", "-kvh", "mode/default=trigger", "-kvh", "log=REMARK",
                 "-c", "jump 0 0 30", "data/sample/sample.dat"]
        return s.start(argv, host=host, env=self.env(host), cwd=SOURCE,
                       name="trigger-" + (user or "ann"))

    def launched(self, user, starts, what):
        """Waits until each daemon, from line starts[i] on, logs the screen's command line from
        user and the viewer's pid, and h0's viewer has both slaves. Returns the pids and where
        each daemon's lines go on."""
        pids, after = [], []
        for i, d in enumerate(self.daemons):
            at, _ = wait_line(d, r"exec message (\d+) from user %s: %s$" % (user,
                              re.escape(RENDER_LINE)), 60, "%s: h%d's daemon gets the screen's "
                              "command line as sent" % (what, i), starts[i])
            if at is None:
                return None, None
            at, m = wait_line(d, r"started tovkalens pid (\d+)\.$", 30,
                              "%s: h%d's daemon starts the viewer" % (what, i), at)
            if at is None:
                return None, None
            pids.append(int(m.group(1)))
            after.append(at)
        if wait_line(self.daemons[0], r"master got slave #2\.$", 90,
                     "%s: h0's viewer is the master and gets both slaves" % what,
                     after[0])[0] is None:
            return None, None
        return pids, after

    def ended(self, pids, starts, what):
        for i, d in enumerate(self.daemons):
            at, m = wait_line(d, r"tovkalens pid %d ended, (.*)\.$" % pids[i], 30,
                              "%s: the viewer of h%d ends" % (what, i), starts[i])
            if at is not None:
                check(m.group(1) == "exit status 0", "%s: the viewer of h%d exits 0 (%s)"
                      % (what, i, m.group(1)))

    def quit(self, component, user):
        """"quit" to a component through ambrel-message (a trigger answers nothing to it)."""
        p = s.start([bin_path("ambrel-message"), "--server", self.server, "--user", user,
                     "--id", component, "--timeout", "1000", "quit"], host=0, env=self.env(0),
                    name="message", echo=False)
        p.wait_exit(30)

    def check_master_only(self, st, what):
        """Every service belongs to h0 (the slaves register none), and the input service is the
        test service on h0 with the device as its info."""
        hosts = sorted(set(c for c, _ in st["service"].values()))
        check(hosts == ["h0"], "%s: only h0 registers services (%s)" % (what, st["service"]))
        entry = st["service"].get(INPUT)
        check(entry is not None and st["process"].get(entry[1]) == "h0/Tarnhost" and
              st["info"].get(INPUT) == "pad", "%s: %s is h0's Tarnhost with info pad (%s)"
              % (what, INPUT, entry))

    def check_free(self, what):
        st = self.state(SCREENS + [APP_LOCK, DEMO_LOCK])
        check(st is not None and all(st["lock"].get(n) == "free" for n in SCREENS + [APP_LOCK,
                                                                                       DEMO_LOCK]),
              "%s: the screen, application and demo locks are free (%s)" % (what, st and
                                                                              st["lock"]))
        return st


def no_failure(trigger, what):
    bad = [l for l in trigger.lines if "failed to launch" in l or "some components failed" in l]
    check(not bad, "%s: the trigger reports no failed launch (%s)" % (what, bad))


def triggered():
    w = Wall()
    if not check(w.start(), "the server and three daemons run"):
        return
    t = w.trigger(0)
    pids, after = w.launched("ann", [0, 0, 0], "launch")
    if pids is None:
        return
    d0 = w.daemons[0]
    check(wait_line(d0, r"exec message \d+ from user ann: Tarnhost pad 0$", 5,
                    "h0's daemon starts the input service")[0] is not None,
          "the trigger starts the input service on h0")
    check(wait_line(d0, r"expects 2 slaves\.$", 5, "h0's viewer expects two slaves")[0]
          is not None, "h0's viewer expects 2 slaves")
    for i in (1, 2):
        d = w.daemons[i]
        check(not any("expects" in l or "master got slave" in l for l in d.lines),
              "the viewer of h%d is a slave" % i)
    st = w.state([APP_LOCK])
    check(st is not None, "the server lists the launch")
    if st:
        w.check_master_only(st, "launch")
        trigger_id = int(st["lock"].get(APP_LOCK, "-1"))
        check(st["process"].get(trigger_id) == "h0/tovkalens",
              "the trigger holds the application lock (%s)" % trigger_id)
        w.quit(trigger_id, "ann")
    else:
        t.stop()
    check(wait_line(t, r"quit from user ann\.$", 30, "the trigger gets quit")[0] is not None,
          "the trigger gets \"quit\"")
    code = t.wait_exit(60)
    check(code == 0, "the trigger exits 0 (%s)" % code)
    no_failure(t, "launch")
    w.ended(pids, after, "quit")
    st = w.check_free("after quit")
    if st:
        check(INPUT in st["service"], "the input service keeps running")


def takeover():
    w = Wall(users="bob")
    if not check(w.start(), "the server and three daemons run with --users bob"):
        return
    first = w.trigger(0)
    pids, after = w.launched("ann", [0, 0, 0], "ann's launch")
    if pids is None:
        return
    st = w.state([APP_LOCK])
    if not check(st is not None, "the server lists ann's launch"):
        return
    w.check_master_only(st, "ann's launch")
    service = st["service"].get(INPUT)
    marks = [len(d.lines) for d in w.daemons]

    second = w.trigger(1, user="bob")
    check(wait_line(first, r"quit from user bob\.$", 60, "ann's trigger gets quit")[0]
          is not None, "bob's launch sends \"quit\" to ann's trigger")
    code = first.wait_exit(60)
    check(code == 0, "ann's trigger exits 0 (%s)" % code)
    no_failure(first, "ann's launch")
    w.ended(pids, after, "take-over")
    bob_pids, bob_after = w.launched("bob", marks, "bob's launch")
    if bob_pids is None:
        second.stop()
        return
    check(not any(re.search(r"from user bob: Tarnhost", l) for l in w.daemons[0].lines),
          "bob's launch starts no input service")
    st = w.state([APP_LOCK])
    if st:
        w.check_master_only(st, "bob's launch")
        check(st["service"].get(INPUT) == service and st["info"].get(INPUT) == "pad",
              "the input service of ann's launch is kept: same host, component and info "
              "(%s, then %s)" % (service, st["service"].get(INPUT)))
        trigger_id = int(st["lock"].get(APP_LOCK, "-1"))
        check(st["process"].get(trigger_id) == "h1/tovkalens",
              "bob's trigger holds the application lock (%s)" % trigger_id)
        w.quit(trigger_id, "bob")
    else:
        second.stop()
    code = second.wait_exit(60)
    check(code == 0, "bob's trigger exits 0 (%s)" % code)
    no_failure(second, "bob's launch")
    w.ended(bob_pids, bob_after, "bob's quit")
    w.check_free("after bob's quit")


def wall_drawn(shot, what):
    """The three 400x300 tiles side by side at the top left each draw the scene (lit, not the
    red waiting picture), and nothing is drawn beside them."""
    for i in range(3):
        x0 = 400 * i
        r, g, b = harness.image.mean(shot, x0, 0, x0 + 399, 299)
        check(max(r, g, b) > 1.0 and not (r > 100 and g < 60),
              "%s: tile %d draws the scene (mean %.1f %.1f %.1f)" % (what, i, r, g, b))
    rest = harness.image.mean(shot, 0, 320, 1279, 1023)
    check(max(rest) < 1.0, "%s: nothing below the wall (mean %s)" % (what, rest))


def cluster_file(top, name):
    """A file the README block wrote into build/cluster, or "" when it wrote none."""
    try:
        with open(os.path.join(top, "build", "cluster", name)) as f:
            return f.read()
    except OSError:
        return ""


def as_this_user(line):
    """A README line as the user running the test types it: as root, kvhd needs --allow-root."""
    if os.geteuid() == 0 and "/kvhd " in line:
        return line.replace(" --programs", " --allow-root --programs", 1)
    return line


def readme():
    """README's trigger lines, line by line, on one machine: the stand-in input service is built
    in the release tree, one daemon starts the viewer on the three screens of "wall" and the
    stand-in, whose input service the master connects to at once, the three tiles are drawn side
    by side, every start-up line shows once, and "quit" through ambrel-message ends the
    trigger."""
    import readme_lines
    top = readme_lines.tree(s)
    sh = readme_lines.Shell(s, 0, top)
    built = None
    lines = readme_lines.block("The cluster services", "launch_service_helper")
    noisy = readme_lines.noisy_waits(s, lines)
    check(not noisy, "README's waits print nothing before their file exists (%s)" % noisy)
    for line in lines:
        line = as_this_user(line)
        if "ambrel-message" in line:
            wall_drawn(harness.image.capture(s.displays[0], s.path("wall.png")), "README's launch")
        if not check(sh.run(readme_lines.displays(s, line), 90), "README line runs: " + line):
            break
        if line.startswith("cmake --build build/release --target launch_service_helper"):
            sh.run('echo "__built $?"', 10)
            built = [l for l in sh.p.lines if l.startswith("__built ")]
    check(built == ["__built 0"], "README builds the stand-in in the release tree (%s)" % built)
    code = sh.close(30)
    check(code == 0, "the shell ends with status 0 (%s)" % code)
    out = [l for l in sh.p.lines]
    missing = [l for l in out if "No such file" in l]
    check(not missing, "no line of the block says \"No such file\" (%s)" % missing[:3])
    quit = [int(m.group(1)) for m in (re.match(r"^ambrel-message exit status (\d+)$", l)
                                      for l in out) if m]
    check(len(quit) == 1 and quit[0] == 0,
          "\"quit\" through ambrel-message works (exit status %s)" % quit)
    check("trigger exit status 0" in out, "the trigger exits 0")
    daemon = cluster_file(top, "kvhd.log")
    check(len(re.findall(r"started tovkalens pid \d+\.", daemon)) == 3,
          "the daemon starts the viewer on each of the three screens")
    check(re.search(r"exec message \d+ from user me: Tarnhost pad 0$", daemon, re.M) is not None,
          "the daemon starts the input service as Tarnhost")
    programs = cluster_file(top, "programs")
    check(re.search(r"^Tarnhost \S*/build/release/bin/launch_service_helper$", programs, re.M)
          is not None, "the release tree's stand-in is Tarnhost (%r)" % programs)
    trigger = cluster_file(top, "trigger.log")
    check(re.search(r"^tovkalens \d+ REMARK: connected to lab/KVH_INPUT0, ", daemon, re.M)
          is not None, "the master connects to the stand-in's input service")
    again = [l for l in (daemon + trigger).splitlines() if "reconnecting" in l]
    check(not again, "nobody reconnects to the input service (%s)" % again[:3])
    # Each viewer's lines reach the daemon's log; the trigger logs its own and, inside the
    # responses, the viewers'.
    for name, text, count in (("the daemon's log", daemon, 3), ("the trigger's log", trigger, 4)):
        for pattern in (r"tovkalens \d+ REMARK: component ID (\d+)\.$",
                        r"tovkalens (\d+) CRITICAL: Directory: "):
            seen = re.findall(pattern, text, re.M)
            check(len(seen) == count and len(set(seen)) == count,
                  "%s holds each viewer's %r line once (%s)" % (name, pattern, seen))


def readme_without_display():
    """README's trigger lines where there is no X display: the viewers the daemon launches cannot
    open their windows, the trigger's launch fails, and the block gives up waiting for the
    master, says on which file, ends the server, the daemon and the trigger and comes to its end
    by itself, leaving nothing running (the stand-in input service ends with the server)."""
    import readme_lines
    lines = readme_lines.block("The cluster services", "launch_service_helper")
    readme_lines.ends_by_itself(s, check, lines, "build/cluster/kvhd.log", as_this_user)


SCENARIOS = {"trigger": triggered, "takeover": takeover, "readme": readme,
             "nodisplay": readme_without_display}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
    check.done()
