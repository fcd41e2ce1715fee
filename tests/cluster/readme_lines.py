"""README's shell blocks run as a user runs them: copied line by line into one bash, from a
folder that looks like the top of the tree (the sample data; build/release, the build tree of
the programs under test, so that its bin and a "cmake --build build/release" line work; and
build/test/bin). The X displays :1, :2 and :3 the lines name are the session's displays, or,
in a run without a display, no X server's."""

import os
import re
import subprocess
import tempfile
import time

import harness

SOURCE = os.environ.get("AMBREL_SOURCE_DIR", ".")
BIN = os.path.abspath(os.environ.get("AMBREL_TEST_BIN_DIR", "."))


def block(section, contains):
    """The lines of the first sh block of README's section that holds the text."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    parts = text.split("\n## " + section + "\n", 1)
    if len(parts) != 2:
        raise harness.HarnessError("README has no section %r" % section)
    body = parts[1].split("\n## ", 1)[0]
    for b in re.findall(r"```sh\n(.*?)```", body, re.S):
        if contains in b:
            return b.rstrip("\n").split("\n")
    raise harness.HarnessError("README's section %r has no sh block with %r" % (section,
                                                                                contains))


def waits(lines):
    """The block's lines that define shell functions, and its waits: "until" loops and calls of
    those functions."""
    defs = [l for l in lines if re.match(r"^\w+\(\) *\{", l)]
    names = tuple(l.split("(", 1)[0] + " " for l in defs)
    return defs, [l for l in lines if l.startswith("until ") or (names and l.startswith(names))]


def noisy_waits(s, lines):
    """The block's waits that print something while the file they wait on is not there yet (as
    before the background job that makes it has started), each with what it printed. Each runs
    alone, after the block's function definitions, with none of the block's programs."""
    empty = tempfile.mkdtemp(dir=s.path("."), prefix="nofiles-")
    defs, found = waits(lines)
    noisy = []
    for line in found:
        r = subprocess.run(["timeout", "1.5", "bash", "-c", "\n".join(defs + [line])], cwd=empty,
                           capture_output=True, text=True)
        if r.stdout or r.stderr:
            noisy.append((line, (r.stdout + r.stderr).strip()))
    return noisy


def without_display(line):
    """The line with each DISPLAY=:n naming a display no X server has. (A private network
    namespace hides the X servers' abstract sockets, not their socket files.)"""
    n = 64000
    while any(os.path.exists(p % n) for p in ("/tmp/.X11-unix/X%d", "/tmp/.X%d-lock")):
        n += 1
    return re.sub(r"\bDISPLAY=:[0-9]+\b", "DISPLAY=:%d" % n, line)


def running_in(top):
    """The processes (not zombies) whose working folder is top or a folder in it, as
    "PID command line"."""
    top = os.path.realpath(top)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except (OSError, IndexError):
            continue
        if state != "Z" and (cwd == top or cwd.startswith(top + "/")):
            found.append("%s %s" % (pid, argv))
    return found


def ends_by_itself(s, check, lines, waited_on, fix=lambda line: line, limit=90):
    """Runs the block as a user would on a machine without an X display (DISPLAY unset, every
    DISPLAY=:n naming no X server), each line as fix makes it, and checks that it ends by itself
    within limit seconds, saying that it gave up waiting on the file waited_on, and that nothing
    it started still runs from its folder a moment later."""
    top = tree(s)
    sh = Shell(s, 0, top, nodisplay=True)
    deadline = time.monotonic() + limit
    ended = True
    for line in lines:
        if not sh.run(without_display(fix(line)), max(0.1, deadline - time.monotonic())):
            ended = False
            break
    if ended:
        try:
            sh.close(max(0.1, deadline - time.monotonic()))
        except harness.HarnessError:
            ended = False
    check(ended, "the block ends by itself within %d s" % limit)
    # What the block ended, and what follows it (a launched program that loses the server),
    # goes within a few seconds.
    left = running_in(top)
    until = time.monotonic() + 10
    while left and time.monotonic() < until:
        time.sleep(0.2)
        left = running_in(top)
    check(not left, "nothing the block started still runs (%s)" % left)
    check(any("waiting for" in l and waited_on in l for l in sh.p.lines),
          "the block says it gave up waiting on %s" % waited_on)


def tree(s):
    """A folder standing for the top of the tree."""
    top = tempfile.mkdtemp(dir=s.path("."), prefix="tree-")
    os.symlink(os.path.abspath(os.path.join(SOURCE, "data")), os.path.join(top, "data"))
    os.makedirs(os.path.join(top, "build", "test"))
    os.symlink(BIN, os.path.join(top, "build", "test", "bin"))
    os.symlink(os.path.dirname(BIN), os.path.join(top, "build", "release"))
    return top


def displays(s, line):
    """The line with DISPLAY=:n naming the session's display n-1."""
    return re.sub(r"\bDISPLAY=:([1-9])\b", lambda m: "DISPLAY=" + s.displays[int(m.group(1)) - 1],
                  line)


class Shell:
    """One bash reading the lines as they are typed; after each line it echoes a marker, so
    the next line goes in once the shell has run the one before."""

    def __init__(self, s, host, cwd, name="readme", nodisplay=False):
        fifo = os.path.join(cwd, ".lines")
        os.mkfifo(fifo)
        unset = "unset DISPLAY; " if nodisplay else ""
        self.p = s.start(["bash", "-c", unset + 'exec bash -s < "$0" 2>&1', fifo], host=host,
                         cwd=cwd, name=name)
        deadline = time.monotonic() + 20
        while True:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() > deadline or not self.p.running:
                    raise harness.HarnessError("the shell does not read its lines")
                time.sleep(0.05)
        os.set_blocking(fd, True)
        self.w = os.fdopen(fd, "w")
        self.n = 0

    def run(self, line, timeout):
        """Types the line; True once the shell has run it (within timeout seconds)."""
        self.n += 1
        self.w.write(line + "\necho __line %d done\n" % self.n)
        self.w.flush()
        try:
            self.p.wait_for_line(r"^__line %d done$" % self.n, timeout)
            return True
        except harness.HarnessError as e:
            print("line %d did not finish: %s" % (self.n, e), flush=True)
            return False

    def close(self, timeout=30):
        """Ends the input: the shell exits; its exit status."""
        self.w.close()
        return self.p.wait_exit(timeout)
