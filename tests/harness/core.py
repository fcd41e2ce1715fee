"""Processes, displays, network namespaces and link faults for system tests.

The runner (``python3 -m harness``) owns a Session: it starts the Xvfbs and builds the
namespaces, runs the test body, and tears everything down afterwards, also when the body
fails, aborts or runs past its time-out. A Python body attaches to that session with
``harness.session()`` and starts its programs through it, so the runner can end them.

Only processes the harness started are ever signalled (by PID and process group; the
vde_switch daemons by the PID in their pid files), and only namespaces whose names carry
the runner's PID are removed.
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for system tests
SESSION_ENV = "AMBREL_HARNESS_SESSION"
SUBNET = "10.77.0"
MASK = "255.255.255.0"
NETWORK = "internet"  # the network name written into each host's kvh.conf
PORT_BLOCK = 200
FIRST_PORT = 20000  # host i's block starts at FIRST_PORT + i * PORT_BLOCK
SCREEN = "1280x1024x24"
XVFB_WAIT = 10.0
GRACE = 2.0  # SIGTERM, then SIGKILL after this many seconds


class HarnessError(Exception):
    """A setup step, a wait or a check of the harness failed; the text says which."""


ABANDONED = "arLock acquired abandoned lock."


def log_lines(text):
    """The lines of a log, without the notes of an abandoned log lock: all test hosts share
    the one machine-wide log lock, so a process killed while logging makes the next line
    anywhere be that note."""
    return [ln for ln in text.splitlines() if ln.strip() != ABANDONED]


def log(msg):
    sys.stdout.write("harness: %s\n" % msg)
    sys.stdout.flush()


# --- processes ---------------------------------------------------------------------------


def _stat(pid):
    """(state, start time) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            s = f.read().decode("ascii", "replace")
    except OSError:
        return None
    rest = s[s.rfind(")") + 2:].split()
    return rest[0], rest[19]


def start_time(pid):
    st = _stat(pid)
    return st[1] if st else None


def alive(pid, started=None):
    """True while pid runs (zombies count as ended) and, when given, still has that start time."""
    st = _stat(pid)
    if st is None or st[0] in ("Z", "X"):
        return False
    return started is None or st[1] == started


_managed = set()  # PIDs whose exit status a Popen object collects itself


def _reap():
    """Collects ended orphans that came to the runner (it is a subreaper), leaving alone the
    children whose status a Popen object still has to read."""
    me = os.getpid()
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) in _managed:
            continue
        try:
            with open("/proc/%s/stat" % d, "rb") as f:
                st = f.read().decode("ascii", "replace")
        except OSError:
            continue
        rest = st[st.rfind(")") + 2:].split()
        if len(rest) > 1 and rest[0] == "Z" and rest[1] == str(me):
            try:
                os.waitpid(int(d), os.WNOHANG)
            except ChildProcessError:
                pass


def become_subreaper():
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def _kill(pid, started, sig, group):
    if not alive(pid, started):
        return
    try:
        if group and os.getpgid(pid) == pid:
            os.killpg(pid, sig)
        else:
            os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def end_processes(entries, grace=GRACE, reap=False):
    """SIGTERM to each (pid, start time, group) entry, SIGKILL to those left after grace."""
    entries = [e for e in entries if alive(e[0], e[1])]
    for pid, started, group in entries:
        _kill(pid, started, signal.SIGTERM, group)
    for sig in (signal.SIGKILL, None):
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(alive(p, s) for p, s, _ in entries):
            if reap:
                _reap()
            time.sleep(0.02)
        if sig is None:
            break
        for pid, started, group in entries:
            _kill(pid, started, sig, group)
    if reap:
        _reap()


class Process:
    """A started program: its output (standard output and error together) is kept in a log
    file and echoed, prefixed with its name, to the test's own output.

    wait_for_line(pattern, timeout) -> re.Match of the first later line matching pattern
    signal(sig)                       -> sends sig to the program's process group
    wait_exit(timeout)                -> exit status (negative: the signal that ended it)
    stop()                            -> SIGTERM, SIGKILL after 2 s; the exit status
    """

    def __init__(self, argv, name=None, env=None, log_dir=None, cwd=None, close_stdin=False,
                 echo=True, on_start=None):
        self.argv = [str(a) for a in argv]
        self.name = name or os.path.basename(self.argv[0])
        self._lines = []
        self._cursor = 0
        self._cond = threading.Condition()
        self._eof = False
        self._echo = echo
        self.log_path = None
        self._log = None
        if log_dir:
            os.makedirs(log_dir, exist_ok=True)
            self.log_path = _unique(os.path.join(log_dir, _safe(self.name) + ".log"))
            self._log = open(self.log_path, "wb")
        # wirefilter reads commands from an open standard input: it gets none at all (the
        # shell closes it and execs, so the PID stays the program's).
        argv = ["sh", "-c", 'exec "$@" <&-', "sh"] + self.argv if close_stdin else self.argv
        try:
            self._p = subprocess.Popen(
                argv, env=env, cwd=cwd, stdin=None if close_stdin else subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            if self._log:
                self._log.close()
            raise HarnessError("can't start %s: %s" % (self.argv[0], e)) from None
        self.pid = self._p.pid
        _managed.add(self.pid)
        self.started = start_time(self.pid)
        if on_start:
            on_start(self)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self._p.stdout.readline, b""):
            if self._log:
                self._log.write(raw)
                self._log.flush()
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if self._echo:
                shown = line if len(line) <= 2000 else "%s... (%d more characters in %s)" % (
                    line[:2000], len(line) - 2000, self.log_path or "the process's lines")
                sys.stdout.write("[%s] %s\n" % (self.name, shown))
                sys.stdout.flush()
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._eof = True
            self._cond.notify_all()
        if self._log:
            self._log.close()

    @property
    def lines(self):
        with self._cond:
            return list(self._lines)

    @property
    def running(self):
        return self._p.poll() is None

    @property
    def returncode(self):
        return self._p.poll()

    def wait_for_line(self, pattern, timeout=10.0):
        """Waits for a line (after the last one matched) that matches the regular expression."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                while self._cursor < len(self._lines):
                    line = self._lines[self._cursor]
                    self._cursor += 1
                    m = rx.search(line)
                    if m:
                        return m
                if self._eof:
                    code = self._p.poll()
                    if code is None:  # its output closed, it may still end in a moment
                        try:
                            code = self._p.wait(0.5)
                        except subprocess.TimeoutExpired:
                            code = "still running"
                    raise HarnessError("%s ended its output (status %s) before printing a line "
                                       "matching %r" % (self.name, code, pattern))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError("%s printed no line matching %r within %.1f s"
                                       % (self.name, pattern, timeout))
                self._cond.wait(left)

    def signal(self, sig=signal.SIGTERM):
        if self._p.poll() is None:
            _kill(self.pid, self.started, sig, True)

    def wait_exit(self, timeout=10.0):
        try:
            code = self._p.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("%s still running after %.1f s" % (self.name, timeout)) from None
        self._reader.join(2.0)
        return code

    def stop(self, grace=GRACE):
        if self._p.poll() is None:
            end_processes([(self.pid, self.started, True)], grace)
        return self.wait_exit(grace)


def _safe(name):
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name)[:60] or "proc"


def _unique(path):
    base, ext = os.path.splitext(path)
    n = 1
    while os.path.exists(path):
        n += 1
        path = "%s-%d%s" % (base, n, ext)
    return path


def run(argv, check=True, timeout=20.0, input=None):
    """Runs a short setup command and returns its output; HarnessError names it when it fails."""
    try:
        r = subprocess.run([str(a) for a in argv], input=input, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout, stdin=None if input else
                           subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise HarnessError("%s: %s" % (" ".join(map(str, argv)), e)) from None
    out = r.stdout.decode("utf-8", "replace")
    if check and r.returncode != 0:
        raise HarnessError("%s failed (status %d): %s" % (" ".join(map(str, argv)), r.returncode,
                                                          out.strip()))
    return out


# --- displays ----------------------------------------------------------------------------


X_SOCKETS = "/tmp/.X11-unix"
MAX_DISPLAY = 59535  # 6000 + N, the TCP port of display N, stays a port number


def _numbers_with_files():
    """The display numbers that have a socket file or a lock file: each is (or was) served,
    maybe by a server of another network namespace, which this one sees only by its files."""
    numbers = set()
    for folder, pattern in ((X_SOCKETS, r"X(\d+)"), ("/tmp", r"\.X(\d+)-lock")):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            m = re.fullmatch(pattern, name)
            if m:
                numbers.add(int(m.group(1)))
    return numbers


def _abstract_free(number):
    """True when no server of this namespace holds the display's abstract socket name."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        try:
            sock.bind("\0%s/X%d" % (X_SOCKETS, number))
        except OSError:
            return False
    return True


def unserved_display(first=65535):
    """A display name nobody serves (no socket or lock file, no server on it here), for a test
    of a program that finds no X server; counts down from first."""
    taken = _numbers_with_files()
    for n in range(first, 0, -1):
        if n not in taken and _abstract_free(n):
            return ":%d" % n
    raise HarnessError("every display number from :%d down is served" % first)


def _lock_display(number, pid):
    """Creates the display's lock file as an X server does (the PID in ten columns); its
    path, or None when the number is locked already."""
    path = "/tmp/.X%d-lock" % number
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
    except FileExistsError:
        return None
    except OSError as e:
        raise HarnessError("can't lock display :%d: %s" % (number, e)) from None
    with os.fdopen(fd, "w") as f:
        f.write("%10d\n" % pid)
    return path


def _unlock_display(path, pid):
    """Removes a lock file if it still names pid."""
    try:
        with open(path) as f:
            if f.read().strip() != str(pid):
                return
        os.unlink(path)
    except OSError:
        pass


# Xvfb's words when a server of this namespace holds its number.
_NUMBER_TAKEN = "Cannot establish any listening sockets"


def start_xvfb(log_dir, extra_args=(), name="Xvfb"):
    """Starts an Xvfb in this (the machine's own) network namespace and returns (Process,
    ":N"), N the lowest free number: no socket file, no lock file, no server on its abstract
    socket name here.

    -displayfd alone would choose the lowest number whose abstract name is free in this
    namespace, replace the socket file of a server of another namespace (which this one sees
    only by its files), and write no lock file, so that a server started later with our
    number would take our socket file. So the harness takes the number as X servers do, by
    creating its lock file, before Xvfb starts on it; -displayfd only says when it is ready.
    Parallel tests never race for a number, and one that a server of this namespace took
    meanwhile is given up for the next."""
    deadline = time.monotonic() + XVFB_WAIT
    number = 0
    while True:
        taken = _numbers_with_files()
        while number in taken or not _abstract_free(number):
            number += 1
        if number > MAX_DISPLAY:
            raise HarnessError("no display number is free")
        lock = _lock_display(number, os.getpid())
        if lock:
            try:
                p, started = _start_xvfb(number, lock, log_dir, extra_args, name, deadline)
                return _Adopted(p, started, name, lock), ":%d" % number
            except _XvfbFailed as e:
                if _NUMBER_TAKEN not in e.err or time.monotonic() > deadline:
                    lines = e.err.splitlines()
                    if len(lines) > 12:
                        lines = lines[:2] + ["..."] + lines[-8:]
                    why = ("it exited (status %d)" % e.status if e.status is not None
                           else "no number")
                    raise HarnessError("Xvfb%s not up within %.0f s: %s; its standard error:"
                                       "\n%s" % ("".join(" " + a for a in extra_args),
                                                 XVFB_WAIT, why, "\n".join(lines))) from None
        number += 1


class _XvfbFailed(Exception):
    def __init__(self, status, err):
        super().__init__(err)
        self.status, self.err = status, err


def _start_xvfb(number, lock, log_dir, extra_args, name, deadline):
    """Xvfb on the locked number: (Popen, its start time) once it is ready; _XvfbFailed with
    its exit status and standard error, the lock removed, when not."""
    rfd, wfd = os.pipe()
    # -noreset: without it the server resets whenever its last client leaves (a capture after
    # the program ended would see a fresh screen, and a connection meanwhile is refused).
    argv = ["Xvfb", ":%d" % number, "-displayfd", str(wfd), "-screen", "0", SCREEN,
            "-nolisten", "tcp", "-br", "-noreset"]
    argv += list(extra_args)
    try:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, pass_fds=(wfd,), start_new_session=True)
    except OSError as e:
        os.close(rfd)
        os.close(wfd)
        _unlock_display(lock, os.getpid())
        raise HarnessError("can't start Xvfb: %s" % e) from None
    os.close(wfd)
    _managed.add(p.pid)
    started = start_time(p.pid)
    # From now on the lock names the server, which may outlive a runner that was killed.
    tmp = "%s.%d" % (lock, os.getpid())
    with open(tmp, "w") as f:
        f.write("%10d\n" % p.pid)
    os.chmod(tmp, 0o444)
    os.replace(tmp, lock)
    text = b""
    try:
        while b"\n" not in text:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([rfd], [], [], left)[0]:
                break
            chunk = os.read(rfd, 64)
            if not chunk:
                break
            text += chunk
    finally:
        os.close(rfd)
    if text.decode("ascii", "replace").strip() != str(number):
        end_processes([(p.pid, started, True)], 0.5)
        err = p.stderr.read().decode("utf-8", "replace").strip() if p.poll() is not None else ""
        p.wait()
        _unlock_display(lock, p.pid)
        raise _XvfbFailed(p.returncode, err)
    # Its standard error goes on into the test's output.
    threading.Thread(target=_drain, args=(p.stderr, name, log_dir), daemon=True).start()
    return p, started


def _drain(stream, name, log_dir):
    path = os.path.join(log_dir, _safe(name) + ".log") if log_dir else None
    out = open(path, "ab") if path else None
    for raw in iter(stream.readline, b""):
        if out:
            out.write(raw)
            out.flush()
    if out:
        out.close()


class _Adopted:
    """A server process the runner started itself (Xvfb): just its PID for the teardown."""

    def __init__(self, popen, started, name, lock=None):
        self._p, self.pid, self.started, self.name = popen, popen.pid, started, name
        self.lock = lock

    @property
    def running(self):
        return self._p.poll() is None


# --- namespaces and links ----------------------------------------------------------------

_NS_RX = re.compile(r"^amb(\d+)(h\d+|sw)$")


def list_netns():
    out = run(["ip", "netns", "list"], check=False)
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def sweep_stale_netns():
    """Removes namespaces left by a harness run that was killed outright (its PID is gone)."""
    for ns in list_netns():
        m = _NS_RX.match(ns)
        if m and not alive(int(m.group(1))):
            run(["ip", "netns", "del", ns], check=False)


def parse_delay(text):
    """'H=MS' or 'H=MS+JITTER' -> (host index, wirefilter delay text)."""
    m = re.fullmatch(r"(\d+)=(\d+(?:\.\d+)?)(?:\+(\d+(?:\.\d+)?))?", text)
    if not m:
        raise HarnessError("bad delay %r (expected HOST=MS or HOST=MS+JITTER)" % text)
    delay_ms = m.group(2) + ("+" + m.group(3) if m.group(3) else "")
    return int(m.group(1)), delay_ms


def kvh_conf_text(name, address, first_port):
    return ("<computer>\n  <name>%s</name>\n</computer>\n\n"
            "<interface>\n  <type>IP</type>\n  <name>%s</name>\n  <address>%s</address>\n"
            "  <mask>%s</mask>\n</interface>\n\n"
            "<ports>\n  <first>\n    %d \n  </first>\n  <size>\n    %d \n  </size>\n</ports>\n\n"
            % (name, NETWORK, address, MASK, first_port, PORT_BLOCK))


# --- the session -------------------------------------------------------------------------


class Session:
    """What a test runs in. Built and torn down by the runner; a body gets the same view
    from harness.session().

    name, dir (scratch, removed afterwards), log_dir (kept)
    displays: [":N", ...]          hosts: [dict] with index, name, netns (None: the body's
    own namespace), address, interface, network, mask, broadcast, first_port, ports,
    kvh_conf, kvh_login, home, display
    start(argv, host=None, display=None, env=None, name=None) -> Process
    host_env(host) -> the environment a program on that host gets
    partition(a, b) / heal(a, b); loss(host, percent) / heal_loss(host)
    path(name) -> a path in log_dir (captures, kept files)
    """

    def __init__(self, desc):
        self.desc = desc
        self.name = desc["name"]
        self.dir = desc["dir"]
        self.log_dir = desc["log_dir"]
        self.displays = desc["displays"]
        self.hosts = desc["hosts"]
        self.switch = desc.get("switch")
        self.links = desc.get("links", [])

    # Names of the namespaces this session made (for checks).
    @property
    def namespaces(self):
        names = [h["netns"] for h in self.hosts if h.get("netns")]
        return names + ([self.switch] if self.switch else [])

    def path(self, name):
        os.makedirs(self.log_dir, exist_ok=True)
        return os.path.join(self.log_dir, _safe(name))

    def host_env(self, host, display=None, env=None):
        e = dict(os.environ)
        if host is not None:
            h = self.hosts[host]
            e.update(KVH_CONF=h["kvh_conf"], KVH_LOGIN=h["kvh_login"], HOME=h["home"])
            if h.get("display"):
                e["DISPLAY"] = h["display"]
        if display is not None:
            e["DISPLAY"] = self.displays[display]
        if env:
            e.update({k: str(v) for k, v in env.items()})
        return e

    def _record(self, proc, group=True):
        with open(os.path.join(self.dir, "procs"), "a") as f:
            f.write("%d %s %d\n" % (proc.pid, proc.started, 1 if group else 0))

    def start(self, argv, host=None, display=None, env=None, name=None, cwd=None,
              close_stdin=False, echo=True):
        """Starts argv on a host (its namespace, files and display) and/or a display."""
        argv = [str(a) for a in argv]
        label = name or os.path.basename(argv[0]) + ("@host%d" % host if host is not None else "")
        if host is not None:
            if not 0 <= host < len(self.hosts):
                raise HarnessError("no host %r (the session has %d)" % (host, len(self.hosts)))
            ns = self.hosts[host].get("netns")
            if ns:
                argv = ["ip", "netns", "exec", ns] + argv
        if display is not None and not 0 <= display < len(self.displays):
            raise HarnessError("no display %r (the session has %d)" % (display, len(self.displays)))
        return Process(argv, name=label, env=self.host_env(host, display, env),
                       log_dir=self.log_dir, cwd=cwd, close_stdin=close_stdin, echo=echo,
                       on_start=self._record)

    def started(self):
        """(pid, start time) of every process started through the session so far."""
        out = []
        try:
            with open(os.path.join(self.dir, "procs")) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 3 and parts[0].isdigit():
                        out.append((int(parts[0]), parts[1], parts[2] == "1"))
        except OSError:
            pass
        for link in self.links:
            for key in ("vde_pid", "wirefilter_pid"):
                if link.get(key):
                    out.append((link[key], link[key.replace("pid", "start")], False))
        return out

    # -- faults: nftables tables in a host's namespace; deleting the table heals --

    def _nft(self, host, script):
        if not (isinstance(host, int) and 0 <= host < len(self.hosts)):
            raise HarnessError("no host %r (the session has %d)" % (host, len(self.hosts)))
        ns = self.hosts[host].get("netns")
        if not ns:
            raise HarnessError("link faults need a host namespace (--hosts)")
        run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=script.encode())

    def _table(self, host, kind, rule):
        table = "ambrel_%s" % kind
        self._nft(host, "table inet %s {\n chain input {\n  type filter hook input priority 0;"
                  " policy accept;\n  %s\n }\n}\n" % (table, rule))
        return table

    def partition(self, a, b):
        """Drops everything between hosts a and b (broadcasts too) until heal(a, b)."""
        if a == b or not all(isinstance(h, int) and 0 <= h < len(self.hosts) for h in (a, b)):
            raise HarnessError("can't partition host %r from host %r" % (a, b))
        for x, y in ((a, b), (b, a)):
            self._table(x, "part_%d" % y, "ip saddr %s drop" % self.hosts[y]["address"])

    def heal(self, a, b):
        for x, y in ((a, b), (b, a)):
            self._nft(x, "delete table inet ambrel_part_%d\n" % y)

    def loss(self, host, percent):
        """Drops about percent % of the packets arriving at host until heal_loss(host)."""
        if not 0 <= int(percent) <= 100:
            raise HarnessError("loss %r outside 0..100" % percent)
        self._table(host, "loss", "numgen random mod 100 < %d drop" % int(percent))

    def heal_loss(self, host):
        self._nft(host, "delete table inet ambrel_loss\n")


def session():
    """The session of the runner this body runs under."""
    path = os.environ.get(SESSION_ENV)
    if not path:
        raise HarnessError("not run by the harness: run it as python3 -m harness [options] -- "
                           "COMMAND")
    with open(os.path.join(path, "session.json")) as f:
        return Session(json.load(f))


class Runner(Session):
    """The owning side: builds the session, runs the body, always tears down."""

    def __init__(self, name, log_dir, xvfb=False, netns=False, hosts=0, delays=(),
                 xvfb_args=()):
        self.pid = os.getpid()
        scratch = tempfile.mkdtemp(prefix="amb%d-" % self.pid)
        super().__init__({"name": name, "dir": scratch, "log_dir": os.path.abspath(log_dir),
                          "displays": [], "hosts": [], "links": []})
        self._want_xvfb, self._netns, self._nhosts = xvfb, netns, hosts
        self._delays = dict(delays)
        self._xvfb_args = list(xvfb_args)
        self._servers = []
        self._wirefilters = []
        self._made_ns = []

    def setup(self):
        # The logs of the previous run go, but only from a folder the harness made.
        marker = os.path.join(self.log_dir, ".harness-logs")
        if os.path.exists(marker):
            shutil.rmtree(self.log_dir, ignore_errors=True)
        os.makedirs(self.log_dir, exist_ok=True)
        if not os.listdir(self.log_dir):
            open(marker, "w").close()
        if self._nhosts:
            sweep_stale_netns()
            self._build_hosts()
        elif self._netns:
            self.hosts.append(self._host(0, None, "127.0.0.1", "lo"))
        if self._want_xvfb:
            for i in range(max(1, len(self.hosts) if self._nhosts else 1)):
                proc, disp = start_xvfb(self.log_dir, self._xvfb_args,
                                        "Xvfb%d" % i if self._nhosts else "Xvfb")
                self._servers.append(proc)
                self.displays.append(disp)
            if len(set(self.displays)) != len(self.displays):
                raise HarnessError("two displays of this test share a number: %s"
                                   % " ".join(self.displays))
            for d in self.displays:
                sock = "/tmp/.X11-unix/X" + d[1:]
                if not os.path.exists(sock):
                    raise HarnessError("display %s has no socket file %s" % (d, sock))
            for i, h in enumerate(self.hosts):
                h["display"] = self.displays[i if self._nhosts else 0]
        self._write()

    def _write(self):
        self.desc.update(hosts=self.hosts, displays=self.displays, switch=self.switch,
                         links=self.links)
        tmp = os.path.join(self.dir, "session.json.tmp")
        with open(tmp, "w") as f:
            json.dump(self.desc, f, indent=1)
        os.replace(tmp, os.path.join(self.dir, "session.json"))

    def _host(self, i, ns, address, ifname):
        hdir = os.path.join(self.dir, "host%d" % i)
        h = {"index": i, "name": "host%d" % i, "netns": ns, "address": address,
             "interface": ifname, "network": NETWORK, "mask": MASK,
             "broadcast": SUBNET + ".255" if ns else "127.255.255.255",
             "first_port": FIRST_PORT + i * PORT_BLOCK, "ports": PORT_BLOCK,
             "kvh_conf": os.path.join(hdir, "conf"), "kvh_login": os.path.join(hdir, "login"),
             "home": os.path.join(hdir, "home"), "display": None}
        for key in ("kvh_conf", "kvh_login", "home"):
            os.makedirs(h[key])
        with open(os.path.join(h["kvh_conf"], "kvh.conf"), "w") as f:
            f.write(kvh_conf_text(h["name"], address, h["first_port"]))
        return h

    def _ip(self, *args):
        run(["ip"] + list(args))

    def _build_hosts(self):
        for idx in self._delays:
            if not 0 <= idx < self._nhosts:
                raise HarnessError("delay for host %d, but there are %d hosts" % (idx, self._nhosts))
        sw = "amb%dsw" % self.pid
        self._ip("netns", "add", sw)
        self._made_ns.append(sw)
        self.switch = sw
        self._ip("-n", sw, "link", "set", "lo", "up")
        self._ip("-n", sw, "link", "add", "br0", "type", "bridge")
        self._ip("-n", sw, "link", "set", "br0", "up")
        for i in range(self._nhosts):
            ns = "amb%dh%d" % (self.pid, i)
            self._ip("netns", "add", ns)
            self._made_ns.append(ns)
            address = "%s.%d" % (SUBNET, i + 1)
            port = "p%d" % i
            if i in self._delays:
                self._ip("-n", ns, "tuntap", "add", "dev", "eth0", "mode", "tap")
                self._ip("-n", sw, "tuntap", "add", "dev", port, "mode", "tap")
            else:
                self._ip("link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name", port,
                         "netns", sw)
            self._ip("-n", sw, "link", "set", port, "master", "br0")
            self._ip("-n", sw, "link", "set", port, "up")
            self._ip("-n", ns, "link", "set", "lo", "up")
            self._ip("-n", ns, "addr", "add", address + "/24", "brd", "+", "dev", "eth0")
            self._ip("-n", ns, "link", "set", "eth0", "up")
            self._ip("-n", ns, "route", "add", "255.255.255.255/32", "dev", "eth0")
            self.hosts.append(self._host(i, ns, address, "eth0"))
            if i in self._delays:
                self._delay_link(i, ns, sw, port, self._delays[i])

    def _delay_link(self, i, ns, sw, port, delay_ms):
        sock = os.path.join(self.dir, "vde%d" % i)
        pidfile = os.path.join(self.dir, "vde%d.pid" % i)
        run(["ip", "netns", "exec", ns, "vde_switch", "--daemon", "--hub", "--tap", "eth0",
             "--sock", sock, "--pidfile", pidfile])
        link = {"host": i, "delay": delay_ms}
        self.links.append(link)
        deadline = time.monotonic() + 5
        while True:
            try:
                with open(pidfile) as f:
                    text = f.read().strip()
                if text.isdigit() and os.path.exists(os.path.join(sock, "ctl")):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise HarnessError("vde_switch for host %d wrote no pid file" % i)
            time.sleep(0.01)
        link["vde_pid"], link["vde_start"] = int(text), start_time(int(text))
        self._write()  # the pid is on record before anything else can fail
        wf = Process(["ip", "netns", "exec", sw, "wirefilter", "-v", "%s:tap://%s" % (sock, port),
                      "-d", delay_ms], name="wirefilter%d" % i, log_dir=self.log_dir,
                     close_stdin=True, env=dict(os.environ))
        self._wirefilters.append(wf)
        link["wirefilter_pid"], link["wirefilter_start"] = wf.pid, wf.started
        self._write()
        wf.wait_for_line(r"starting", 5.0)

    def teardown(self):
        """Ends every process the session started, removes its namespaces, stops its Xvfbs."""
        old = {s: signal.signal(s, signal.SIG_IGN) for s in (signal.SIGINT, signal.SIGTERM,
                                                            signal.SIGHUP)}
        try:
            entries = self.started()
            for wf in self._wirefilters:
                entries.append((wf.pid, wf.started, True))
            # Whatever still runs inside our own namespaces was started from them.
            for ns in self._made_ns:
                for pid in run(["ip", "netns", "pids", ns], check=False).split():
                    if pid.isdigit() and int(pid) != self.pid:
                        entries.append((int(pid), start_time(int(pid)), False))
            end_processes(entries, reap=True)
            for ns in reversed(self._made_ns):
                run(["ip", "netns", "del", ns], check=False)
            end_processes([(s.pid, s.started, True) for s in self._servers], reap=True)
            for s in self._servers:
                _unlock_display(s.lock, s.pid)
            shutil.rmtree(self.dir, ignore_errors=True)
        finally:
            for s, h in old.items():
                signal.signal(s, h)
