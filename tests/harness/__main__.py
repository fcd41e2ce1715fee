"""python3 -m harness [options] -- COMMAND [ARGS...]: runs one system test.

Sets up what the options ask for, runs COMMAND, and always tears down (after a failure,
an abort, a time-out or a signal). The exit status is COMMAND's; 77 means skipped.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

from . import core


class _Stop(Exception):
    pass


def _on_signal(sig, _frame):
    raise _Stop("signal %d" % sig)


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m harness",
        description="Runs one system test: its own Xvfb, a private loopback or a set of host "
        "namespaces, a time-out, and a teardown that always runs.")
    p.add_argument("--name", help="the test's name (logs, messages; default: the program's)")
    p.add_argument("--log-dir", help="where process logs and kept images go (default: %s)"
                   % os.path.join(tempfile.gettempdir(), "ambrel-harness-logs", "NAME"))
    p.add_argument("--timeout", type=float, default=30.0, help="seconds for setup and body")
    p.add_argument("--xvfb", action="store_true", help="an Xvfb of its own (one per host)")
    p.add_argument("--xvfb-arg", action="append", default=[], metavar="ARG",
                   help="one more Xvfb argument (repeatable; --xvfb-arg=-ARG for one starting with -)")
    p.add_argument("--netns", action="store_true",
                   help="run COMMAND in a private network namespace (lo up)")
    p.add_argument("--hosts", type=int, default=0, metavar="N",
                   help="N host namespaces on a bridge; COMMAND runs outside them")
    p.add_argument("--delay", action="append", default=[], metavar="H=MS[+J]",
                   help="a link adding MS (+-J) ms each way in front of host H (repeatable)")
    p.add_argument("command", nargs=argparse.REMAINDER, help="-- COMMAND [ARGS...]")
    return p


def _skip(name, why):
    if os.environ.get("CI"):
        core.log("%s: cannot run: %s (CI is set, so this fails)" % (name, why))
        return 1
    core.log("%s: skipped: %s" % (name, why))
    return core.SKIP


def main(argv=None):
    args = _parser().parse_args(argv)
    cmd = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not cmd:
        _parser().error("no COMMAND after --")
    if not 0 < args.timeout <= 3600:
        _parser().error("--timeout must be more than 0 and at most 3600 s")
    if args.hosts < 0 or args.hosts > 200:
        _parser().error("--hosts must be 0..200")
    if args.netns and args.hosts:
        _parser().error("--netns and --hosts exclude each other")
    try:
        delays = [core.parse_delay(d) for d in args.delay]
    except core.HarnessError as e:
        _parser().error(str(e))
    if delays and not args.hosts:
        _parser().error("--delay needs --hosts")
    prog = cmd[1] if os.path.basename(cmd[0]).startswith("python") and len(cmd) > 1 else cmd[0]
    name = args.name or os.path.splitext(os.path.basename(prog))[0] or "systest"
    if args.xvfb and not _which("Xvfb"):
        return _skip(name, "no Xvfb installed")
    if (args.netns or args.hosts) and os.geteuid() != 0:
        return _skip(name, "network namespaces need root")
    if delays and not (_which("vde_switch") and _which("wirefilter")):
        return _skip(name, "no vde_switch/wirefilter installed")

    core.become_subreaper()
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, _on_signal)
    t0 = time.monotonic()
    log_dir = args.log_dir or os.path.join(tempfile.gettempdir(), "ambrel-harness-logs", name)
    runner = core.Runner(name, log_dir, xvfb=args.xvfb, netns=args.netns, hosts=args.hosts,
                         delays=delays, xvfb_args=args.xvfb_arg)
    body = None
    status = 1
    try:
        runner.setup()
        env = runner.host_env(0 if args.netns else None, 0 if args.xvfb else None)
        env[core.SESSION_ENV] = runner.dir
        argv = list(cmd)
        if args.netns:
            argv = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$@"',
                    "harness-netns"] + argv
        left = args.timeout - (time.monotonic() - t0)
        body = subprocess.Popen(argv, env=env, start_new_session=True)
        core._managed.add(body.pid)
        body.started = core.start_time(body.pid)
        runner._record(body)
        try:
            status = body.wait(max(left, 0.1))
        except subprocess.TimeoutExpired:
            core.log("%s: ran past its time-out of %g s; ending it" % (name, args.timeout))
            status = 1
        if status is not None and status < 0:
            core.log("%s: the body ended by signal %d" % (name, -status))
            status = 1
    except core.HarnessError as e:
        core.log("%s: %s" % (name, e))
        status = 1
    except _Stop as e:
        core.log("%s: stopped by %s" % (name, e))
        status = 1
    finally:
        runner.teardown()
    core.log("%s: %s in %.2f s" % (name, "passed" if status == 0 else
                                   "skipped" if status == core.SKIP else
                                   "failed (status %d); logs in %s" % (status, runner.log_dir),
                                   time.monotonic() - t0))
    return status


def _which(prog):
    from shutil import which
    return which(prog) is not None


if __name__ == "__main__":
    sys.exit(main())
