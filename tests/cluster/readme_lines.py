"""README's shell blocks run as a user runs them: copied line by line into one bash, from a
folder that looks like the top of the tree (the sample data; build/release, the build tree of
the programs under test, so that its bin and a "cmake --build build/release" line work; and
build/test/bin). The X displays :1, :2 and :3 the lines name are the session's displays."""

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


def noisy_waits(s, lines):
    """The block's "until" waits that print something while the file they wait on is not there
    yet (as before the background job that makes it has started), each with what it printed."""
    empty = tempfile.mkdtemp(dir=s.path("."), prefix="nofiles-")
    noisy = []
    for line in lines:
        if not line.startswith("until "):
            continue
        r = subprocess.run(["timeout", "1.5", "bash", "-c", line], cwd=empty,
                           capture_output=True, text=True)
        if r.stdout or r.stderr:
            noisy.append((line, (r.stdout + r.stderr).strip()))
    return noisy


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

    def __init__(self, s, host, cwd, name="readme"):
        fifo = os.path.join(cwd, ".lines")
        os.mkfifo(fifo)
        self.p = s.start(["bash", "-c", 'exec bash -s < "$0" 2>&1', fifo], host=host, cwd=cwd,
                         name=name)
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
