"""The viewer program in a real window on the test's own Xvfb and private loopback: start-up
words and files, the command port's lines and bounds, and the ways it ends. One scenario per
registered test (the first argument)."""

import ipaddress
import os
import re
import socket
import sys
import tempfile
import time

import harness
from harness import cmdport

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness",
                                "selftest"))
from common import Checks, bin_path  # noqa: E402

PORT = 8675
SOURCE = os.environ.get("AMBREL_SOURCE_DIR", ".")
SAMPLE = os.path.join(SOURCE, "data", "sample", "sample.dat")
check = Checks()
s = harness.session()


def viewer(args, env=None, cwd=None, name="tovkalens"):
    return s.start([bin_path("tovkalens")] + args, display=0, env=env, cwd=cwd, name=name)


def listening(p):
    p.wait_for_line(r"master on pid -1 listening on port 8675", 30)


def send(data, **kw):
    kw.setdefault("read", False)
    return cmdport.send("127.0.0.1", PORT, data, **kw)


def wait(p, pattern, timeout=10, what=None):
    try:
        return p.wait_for_line(pattern, timeout)
    except harness.HarnessError as e:
        check(False, "%s: %s" % (what or pattern, e))
        return None


def shot(name):
    return harness.image.capture(s.displays[0], s.path(name))


def port_and_files():
    home = tempfile.mkdtemp(dir=s.path("."))
    work = tempfile.mkdtemp(dir=s.path("."))
    with open(os.path.join(home, ".tovkalensrc"), "w") as f:
        f.write("eval echo from-home-rc\n")
    with open(os.path.join(work, ".tovkalensrc"), "w") as f:
        f.write("eval echo from-work-rc\n")
    env = {"HOME": home, "CMDTEST": "1"}
    p = viewer(["-plog", "-c", "clip 1 100", SAMPLE], env=env, cwd=work)
    check(wait(p, r"^from-home-rc$", 30) is not None, "~/.tovkalensrc is read")
    check(wait(p, r"^from-work-rc$") is not None, "./.tovkalensrc is read")
    check(wait(p, r"^clip 1 100$") is not None, "-c \"clip 1 100\" runs")
    listening(p)
    time.sleep(1.0)
    try:
        harness.image.capture(s.displays[0], s.path("titled.png"), title="tovkalens")
        check(True, "a window titled tovkalens")
    except harness.HarnessError as e:
        check(False, "a window titled tovkalens: %s" % e)
    before = shot("before.png")
    send(b"jump 0 0 30\n")
    check(wait(p, r"pid -1 accepted connection") is not None, "the client is accepted")
    check(wait(p, r"^jump 0 0 30  ") is not None, "jump runs")
    time.sleep(1.0)
    after = shot("after.png")
    same, why = harness.image.compare(before, after, fuzz=1)
    check(not same, "the picture changes after the jump (%s)" % why)

    # Two lines in one read run in order, in one frame's packet.
    send(b"fov 30\r\nfovy 40\n")
    check(wait(p, r"^Offset 0\.\.10: command \[2\] fov 30$") is not None, "fov 30 first")
    check(wait(p, r"^Offset 10\.\.21: command \[2\] fovy 40$") is not None,
          "fovy 40 second, in the same packet")
    # A line split over two reads runs once.
    send(b"censize 2.5\n", mode="split", delay=0.3)
    check(wait(p, r"^censize 2\.5  \(interest-marker size\)$") is not None, "the split line runs")
    # An HTTP request is closed and runs nothing.
    send(cmdport.HTTP_REQUEST + b"censize 9\n", read=True, idle=2)
    check(wait(p, r"sent an HTTP request") is not None, "the HTTP client is closed")
    # A 10 MB line is discarded; the viewer goes on.
    send(cmdport.big_line() + b"\ncensize 3\n", timeout=60)
    check(wait(p, r"a line of more than 65536 bytes from 127\.0\.0\.1:\d+ is discarded", 30)
          is not None, "the 10 MB line is discarded")
    check(wait(p, r"^censize 3  ", 30) is not None, "the line after it runs")
    # 200 clients at once leave the frame loop running.
    cmdport.many("127.0.0.1", PORT, 200, b"", read=False)
    send(b"censize 4\n")
    check(wait(p, r"^censize 4  ", 30) is not None, "commands run after 200 clients")
    check(all("censize 9" not in l for l in p.lines), "nothing the HTTP client sent ran")
    # "exit" without a newline, then the close.
    send(b"exit")
    code = p.wait_exit(20)
    check(code == 0, "exit ends the viewer with status 0 (got %s)" % code)
    with open(os.path.join(work, "tovka.log")) as f:
        log = f.read().splitlines()
    check(log and all(l.startswith("[-1]: ") for l in log) and "[-1]: clip 1 100" in log,
          "-plog appends [-1]: lines to tovka.log")


def escape_and_plog2():
    work = tempfile.mkdtemp(dir=s.path("."))
    p = viewer(["-plog", "-plog", SAMPLE], cwd=work)
    listening(p)
    time.sleep(1.0)
    harness.xinput.key(s.displays[0], "tovkalens", "Escape")
    code = p.wait_exit(20)
    check(code == 0, "Escape ends the viewer with status 0 (got %s)" % code)
    check(os.path.exists(os.path.join(work, "tovka.-001.log")),
          "-plog twice writes tovka.-001.log")


def help_version():
    p = s.start([bin_path("tovkalens"), "--version"])
    check(p.wait_exit(10) == 0 and p.lines and p.lines[0].startswith("tovkalens "), "--version")
    p = s.start([bin_path("tovkalens"), "--help"])
    check(p.wait_exit(10) == 0 and p.lines and p.lines[0].startswith("Usage: tovkalens"),
          "--help")
    text = "\n".join(p.lines)
    check("append the viewer's own messages" in text and "every message" not in text,
          "--help says -plog appends the viewer's own messages, as README does")
    # A user name the cluster cannot carry stops the viewer before it starts, with the reason.
    for name, fault in (("a b", "'a b' holds a blank"), ("a/b", "'a/b' holds '/'"),
                        ("x;y", "holds ';'"), ("k=v", "holds '='"), ("t\tb", "holds a tab"),
                        ("bell\x07", "holds the byte 0x07"), ("", "an empty user name")):
        p = s.start([bin_path("tovkalens"), "-kvh", "user=" + name, SAMPLE])
        code = p.wait_exit(20)
        said = [l for l in p.lines if l.startswith("tovkalens: -kvh user=: ")]
        check(code == 2 and len(said) == 1 and fault in said[0],
              "-kvh user=%r is refused with status 2 and why (%s, %s)" % (name, code, said))


def init_fails():
    """init fails when the cluster server named for it cannot be reached."""
    p = viewer(["-kvh", "server=127.0.0.1/1", "-kvh", "user=tester", SAMPLE])
    code = p.wait_exit(30)
    check(code == 1, "status 1 (got %s)" % code)
    check("arMasterSlaveFramework::init() failed, giving up..." in p.lines,
          "the exact failure line")


CLIENT = ("import socket, sys\n"
          "try:\n"
          "    c = socket.create_connection((sys.argv[1], 8675), 5)\n"
          "except OSError as e:\n"
          "    print('refused: %s' % e); sys.exit(3)\n"
          "c.sendall(sys.argv[2].encode() + b'\\n'); c.close(); print('sent')\n")


def accept_list():
    """Host 0 runs the viewer; host 1 dials its non-loopback address."""
    address = s.hosts[0]["address"]
    client = [sys.executable, "-c", CLIENT, address]
    for accept, word, admitted in ((None, "censize 6", False),
                                   (s.hosts[1]["address"], "censize 7", True)):
        env = {"TOVKALENS_command_port_accept": accept} if accept else None
        p = s.start([bin_path("tovkalens"), SAMPLE], host=0, display=0, env=env)
        listening(p)
        c = s.start(client + [word], host=1)
        code = c.wait_exit(15)
        if admitted:
            check(code == 0, "host 1 connects with the accept list (status %s)" % code)
            check(wait(p, r"^%s  " % word) is not None, "its line runs")
        else:
            check(code == 3, "host 1 is refused by default (status %s)" % code)
        # Loopback is always admitted.
        loop = s.start([sys.executable, "-c", CLIENT, "127.0.0.1", "exit"], host=0)
        check(loop.wait_exit(15) == 0, "loopback connects")
        check(p.wait_exit(20) == 0, "exit from loopback ends the viewer")
        check(all(word not in l for l in p.lines) == (not admitted),
              "the refused line never ran" if not admitted else "the admitted line ran")

    # The list names the hosts' network, which holds the viewer's own address: a user of the
    # viewer's host dialling that address is still asked for its owner, a peer on another host
    # is admitted by the list alone.
    address1 = s.hosts[1]["address"]
    net = ipaddress.ip_network("%s/%s" % (address, s.hosts[0]["mask"]), strict=False)
    victim = os.path.join(s.path("."), "victim.txt")
    with open(victim, "w") as f:
        f.write("seventeen bytes.\n")
    env = {"TOVKALENS_command_port_accept": "%s/%s" % (net.network_address, net.netmask)}
    p = s.start([bin_path("tovkalens"), SAMPLE], host=0, display=0, env=env)
    listening(p)
    as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "bash", "-c"]
    waits = s.start(as_nobody + ["exec 3<>/dev/tcp/%s/8675; printf 'rawdump %s\\n' >&3; "
                                 "read -t 10 <&3; exec 3>&-" % (address, victim)], host=0,
                    name="nobody-waits")
    check(waits.wait_exit(15) is not None, "nobody's client on the viewer's host ends")
    check(wait(p, r"command port: refused %s:\d+ of uid 65534" % re.escape(address)) is not None,
          "nobody dialling the viewer's own listed address is refused with its uid")
    quick = s.start(as_nobody + ["printf 'rawdump %s\\n' > /dev/tcp/%s/8675" % (victim, address)],
                    host=0, name="nobody")
    check(quick.wait_exit(15) is not None, "nobody's printf ends")
    c = s.start(client + ["echo from-host1"], host=1)
    check(c.wait_exit(15) == 0, "host 1 connects")
    check(wait(p, r"^from-host1$") is not None, "host 1's echo runs, admitted by the list")
    mine = s.start([sys.executable, "-c", CLIENT, address, "echo from-own-user"], host=0)
    check(mine.wait_exit(15) == 0, "the viewer's own user dials the listed address")
    check(wait(p, r"^from-own-user$") is not None, "and is served")
    loop = s.start([sys.executable, "-c", CLIENT, "127.0.0.1", "exit"], host=0)
    check(loop.wait_exit(15) == 0 and p.wait_exit(20) == 0, "exit from loopback")
    with open(victim) as f:
        check(f.read() == "seventeen bytes.\n", "nobody's rawdump changed nothing")
    check(all("rawdump" not in l for l in p.lines), "nothing nobody sent ran")
    check(not any(address1 in l and "refused" in l for l in p.lines), "host 1 was not refused")

    # A list naming only the viewer's host, ending in a line end (a file edited elsewhere) or
    # holding a hex mask, admits no other host: host 1's line never runs, and no connection
    # logs anything about the list's text.
    for accept in ("%s/32\r" % address, "%s/32\n" % address, "%s/0x18" % address,
                   "%s/0x18 %s" % (address, address)):
        p = s.start([bin_path("tovkalens"), SAMPLE], host=0, display=0,
                    env={"TOVKALENS_command_port_accept": accept})
        listening(p)
        c = s.start(client + ["censize 9"], host=1)
        check(c.wait_exit(15) is not None, "host 1's client ends (%r)" % accept)
        loop = s.start([sys.executable, "-c", CLIENT, "127.0.0.1", "exit"], host=0)
        check(loop.wait_exit(15) == 0 and p.wait_exit(20) == 0, "exit from loopback (%r)" % accept)
        check(all("censize 9" not in l for l in p.lines), "host 1's line never ran (%r)" % accept)
        check(not any("invalid mask" in l or "invalid address" in l for l in p.lines),
              "no connection logs the list's text (%r)" % accept)
        if "0x18" in accept:
            check(sum(1 for l in p.lines if "ERROR: command port: " in l and
                      "'%s/0x18'" % address in l) == 1,
                  "the hex entry is named in one ERROR (%r)" % accept)


def start_fails():
    """start fails when no window can be opened: a display nobody serves."""
    p = s.start([bin_path("tovkalens"), SAMPLE], env={"DISPLAY": harness.unserved_display()})
    code = p.wait_exit(30)
    check(code == 1, "status 1 (got %s)" % code)
    check("arMasterSlaveFramework::start() failed, giving up..." in p.lines,
          "the exact failure line")


def as_a_user_meets_it():
    """What README's viewer section and --help promise, and the object the commands act on."""
    two = os.path.join(s.path("."), "two.dat")
    with open(two, "w") as f:
        f.write("object g1=first\n0 0 0 1\nobject g2=second\n1 1 1 1\n2 2 2 1\n")
    # Started from /, with a mistyped -kvh pair, the sample, a second file and a -c after both.
    p = viewer(["-kvh", "sever=x", SAMPLE, two, "-c", "jump 0 0 30"], cwd="/")
    listening(p)
    time.sleep(1.0)  # the line comes just before the port opens
    bad = [l for l in p.lines if "context pair 'sever'" in l]
    check(len(bad) == 1, "the bad -kvh pair is reported once (%d times)" % len(bad))
    check(not any("-kvh" in l and "can't open" in l for l in p.lines) and
          not any("sever=x:" in l for l in p.lines), "neither -kvh nor its pair is read as a file")
    check(not any("can't find" in l for l in p.lines),
          "from / the sample finds its colour map, boxes and model")
    jumps = [l for l in p.lines if l.startswith("jump ")]
    check(len(jumps) >= 2 and jumps[0].startswith("jump 0 -17.5 14  42 0 0") and
          jumps[-1].startswith("jump 0 0 30  "),
          "the sample's own view, then the -c after it (%s)" % jumps)

    # After a naming and a command for g2, "object" names what later commands change.
    send(b"g1\ng2 = dust\ng2 psize 3\nobject\n")
    time.sleep(1.0)
    named = [l for l in p.lines if re.match(r"^object g\d+(=\S*)?$", l)]
    obj = named[-1].split()[1].split("=")[0] if named else "g1"
    send(b"psize 7\n")
    time.sleep(0.5)
    send(("%s psize\n" % obj).encode())
    time.sleep(0.5)
    sizes = [l for l in p.lines if l.startswith("pointsize ")]
    check(named and sizes[-1].startswith("pointsize 7 "),
          "%s, which object names, is the object whose psize changed (%s)" % (obj, sizes[-1]))

    # jump given its own reply keeps the camera where it is.
    for pose in (b"0 -17.5 14 42 0 0", b"3 1 -2 -30 120 10", b"1 2 3 5 -60 0"):
        send(b"jump " + pose + b"\njump\n")
        time.sleep(0.5)
        first = [l for l in p.lines if l.startswith("jump ")][-1]
        words = first.split("(XYZ")[0].split()[1:]
        send(("jump %s\njump\n" % " ".join(words)).encode())
        time.sleep(0.5)
        again = [l for l in p.lines if l.startswith("jump ")][-1]
        check(again == first, "jump %s round-trips (%s / %s)" % (pose.decode(), first, again))

    send(b"snapshot\ncolor nosuchvar\n")
    snap = wait(p, r"^snapshot .* not written")
    check(snap is not None and "screenshot control message" in snap.string and
          "tovkarender" in snap.string,
          "snapshot says it wrote nothing and what does")
    check(wait(p, r"^color nosuchvar: no such variable") is not None,
          "an unknown colour variable is a warning")
    send(b"help\n")
    check(wait(p, r"^tovkalens commands") is not None, "help speaks of this viewer")
    check(not any("dazure" in l or "Halmek" in l for l in p.lines), "help has no foreign names")
    send(b"exit\n")
    check(p.wait_exit(20) == 0, "exit")

    # README: a -c after the data files changes them.
    p = viewer([SAMPLE, "-c", "color age"])
    listening(p)
    time.sleep(1.0)  # the line comes just before the port opens
    colours = [l for l in p.lines if l.startswith("coloring-by")]
    check(colours and colours[-1].startswith("coloring-by 2(age)"),
          "-c \"color age\" after the sample colours by age (%s)" % colours[-1:])
    send(b"exit\n")
    p.wait_exit(20)
    # The sample looks the same whichever folder the viewer starts in.
    pictures = []
    for cwd in (SOURCE, "/"):
        p = viewer([os.path.abspath(SAMPLE)], cwd=cwd)
        listening(p)
        time.sleep(1.5)
        pictures.append(shot("sample-from-%d.png" % len(pictures)))
        send(b"exit\n")
        p.wait_exit(20)
    same, why = harness.image.compare(pictures[0], pictures[1], fuzz=1)
    check(same, "from / the sample looks as from the top of the tree (%s)" % why)
    h = s.start([bin_path("tovkalens"), "--help"])
    h.wait_exit(10)
    text = "\n".join(h.lines)
    for word in ("-c COMMAND", "-plog", "-kvh PAIR", "server=IP/PORT", "user=NAME", "log=LEVEL",
                 "Escape", "Mouse", "8675", "words run in order"):
        check(word in text, "--help names %s" % word)


def other_user():
    """The port obeys its own user: a loopback client of another user (nobody) is refused and
    runs nothing; the viewer's own user is served, also with 64 idle clients connected."""
    p = viewer([SAMPLE])
    listening(p)
    # One sender waits until the port closes it, so its owner is seen however loaded the
    # machine; the others close at once, as printf does.
    as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "bash", "-c"]
    waiting = s.start(as_nobody + ["exec 3<>/dev/tcp/127.0.0.1/8675; printf 'censize 9\\n' >&3; "
                                   "read -t 10 <&3; exec 3>&-"], name="nobody-waits")
    check(waiting.wait_exit(15) is not None, "nobody's waiting client ends")
    nobody = as_nobody + ["printf 'censize 9\\nexit\\n' > /dev/tcp/127.0.0.1/8675"]
    for _ in range(3):
        # Its write may fail once the port has closed it: only its end is awaited.
        c = s.start(nobody, name="nobody")
        check(c.wait_exit(15) is not None, "nobody's client ends")
    check(wait(p, r"command port: refused 127\.0\.0\.1:\d+ of uid 65534") is not None,
          "the refusal is logged with the uid")
    # The viewer's own user, as README says.
    mine = s.start(["bash", "-c", "printf 'censize 7\\n' > /dev/tcp/127.0.0.1/8675"], name="mine")
    check(mine.wait_exit(15) == 0, "the own user's printf sends")
    check(wait(p, r"^censize 7  ") is not None, "the own user's line runs")
    check(all("censize 9" not in l for l in p.lines), "nothing nobody sent ran")
    check(sum(l.startswith("command port: refused") for l in p.lines) == 1,
          "the refusal is logged once (on standard error)")
    # 64 idle clients, then one more with a command.
    idle = [cmdport.connect("127.0.0.1", PORT) for _ in range(64)]
    time.sleep(1.0)
    t0 = time.monotonic()
    send(b"censize 5\n")
    check(wait(p, r"^censize 5  ") is not None, "a new client is served with 64 idle ones open")
    check(time.monotonic() - t0 < 5, "at once (%.2f s)" % (time.monotonic() - t0))
    for c in idle:
        c.close()
    send(b"exit\n")
    check(p.wait_exit(20) == 0, "exit ends the viewer")


def two_viewers():
    """A second viewer started by scripts/run-main while the first holds the port: the first
    runs on, run-main ends its own viewer and exits non-zero with the reason."""
    first = viewer([SAMPLE], name="first")
    listening(first)
    build = os.path.dirname(os.environ["AMBREL_TEST_BIN_DIR"].rstrip("/"))
    t0 = time.monotonic()
    second = s.start([os.path.join(SOURCE, "scripts", "run-main"), build], display=0,
                     name="run-main")
    code = second.wait_exit(30)
    took = time.monotonic() - t0
    check(code not in (0, None), "run-main exits non-zero (got %s)" % code)
    check(took < 15, "within 15 s (%.1f s)" % took)
    check(any("port 8675 is taken by another viewer" in l for l in second.lines),
          "it says why")
    check(any("cannot be bound" in l for l in second.lines), "its viewer logged the ERROR")
    check(all("listening on port" not in l for l in second.lines),
          "its viewer never said it listens")
    send(b"censize 6\n")
    check(wait(first, r"^censize 6  ") is not None, "the first viewer runs on and takes commands")
    send(b"exit\n")
    check(first.wait_exit(20) == 0, "exit ends the first viewer")
    m = [re.search(r"viewer \(pid (\d+)\)", l) for l in second.lines]
    m = [x for x in m if x]
    check(bool(m) and not os.path.exists("/proc/%s" % m[0].group(1)),
          "run-main's own viewer is gone")


def readme_views():
    """README's example views of the sample show the whole galaxy: its viewer line (the sample,
    then a -c) and each jump it types at a running viewer's port. What the window draws, apart
    from the input simulator's picture at the lower right, keeps clear of the window's edges and
    is not squeezed into its bottom or top."""
    import shlex
    import subprocess
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    start = [l for l in readme.splitlines()
             if l.startswith("build/release/bin/tovkalens data/sample/sample.dat -c ")]
    jumps = re.findall(r"^printf '(jump [^'\\]*)\\n' > /dev/tcp/127\.0\.0\.1/8675", readme, re.M)
    if not check(len(start) == 1 and len(jumps) >= 2,
                 "README shows the viewer line and its jumps (%s, %s)" % (start, jumps)):
        return

    def whole(what):
        path = harness.image.capture(s.displays[0], s.path("view-%d.png" % whole.n), "tovkalens")
        whole.n += 1
        w, h = harness.image.size(path)
        scene = path[:-4] + "-scene.png"
        subprocess.run(["convert", path, "-fill", "black", "-draw",
                        "rectangle %d,%d %d,%d" % (w * 0.65, h * 0.65, w - 1, h - 1), scene],
                       check=True, timeout=30)
        box = harness.image.bbox(scene, 20)
        check(box is not None and box[0] >= 3 and box[1] >= 3 and box[2] <= w - 4 and
              box[3] <= h - 4 and h / 4 < (box[1] + box[3]) / 2 < 3 * h / 4,
              "%s shows the whole galaxy (drawn %s in %dx%d)" % (what, box, w, h))
    whole.n = 0

    words = shlex.split(start[0], comments=True)[1:]
    p = viewer(words, cwd=SOURCE)
    listening(p)
    time.sleep(1.5)
    whole(start[0].split("#")[0].strip())
    for jump in jumps:
        replies = sum(1 for l in p.lines if l.startswith("jump "))
        send((jump + "\n").encode())
        deadline = time.monotonic() + 10
        while sum(1 for l in p.lines if l.startswith("jump ")) == replies:
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        time.sleep(1.0)
        whole(jump)
    send(b"exit\n")
    check(p.wait_exit(20) == 0, "exit")


SCENARIOS = {"readmeviews": readme_views, "accept": accept_list, "otheruser": other_user, "twoviewers": two_viewers, "startfail": start_fails, "port": port_and_files, "escape": escape_and_plog2, "help": help_version,
             "initfail": init_fails, "user": as_a_user_meets_it}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
    check.done()
