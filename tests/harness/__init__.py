"""System-test harness: real processes, windows and sockets, safe to run in parallel.

A test is registered with ``ambrel_system_test(...)`` (cmake/Ambrel.cmake), which runs it as
``python3 -m harness [--xvfb] [--netns | --hosts N [--delay H=MS[+J]]] -- COMMAND``. A Python
body uses this package:

    import harness
    s = harness.session()                   # what the runner built
    srv = s.start([prog, "--port", 8675], host=1)
    srv.wait_for_line(r"listening", 5)
    s.partition(0, 1); ...; s.heal(0, 1)
    shot = harness.image.capture(s.displays[0], s.path("shot.png"))
    assert harness.image.pixel(shot, 10, 10) == (255, 0, 0)

Modules: core (Session, Process, the runner's teardown), image (capture, measure, compare),
xinput (xdotool input into a window found by title), cmdport (command-port client, also a
tool), faultproxy (TCP fault proxy, also a tool). See README.md beside this file.
"""

from .core import (SKIP, HarnessError, Process, Session, alive, list_netns, log_lines,  # noqa: F401
                   session, unserved_display)
from . import image, xinput  # noqa: F401,E402
