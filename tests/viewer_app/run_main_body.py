"""scripts/run's last step without a display: it starts its own Xvfb, captures the viewer's
window, ends the viewer through its command port and prints where the picture is; the picture
shows the sample data. Its Xvfb leaves the display numbers of other namespaces' servers
alone."""

import os
import re
import subprocess
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness",
                                "selftest"))
from common import Checks, FilesOnlyDisplays  # noqa: E402

check = Checks()
source = os.environ["AMBREL_SOURCE_DIR"]
build = os.path.dirname(os.environ["AMBREL_TEST_BIN_DIR"].rstrip("/"))
env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
with FilesOnlyDisplays() as elsewhere:
    r = subprocess.run([os.path.join(source, "scripts", "run-main"), build], env=env,
                       capture_output=True, text=True, timeout=120)
    print(r.stdout, r.stderr)
    check(not elsewhere.replaced(), "its Xvfb left the socket files of servers elsewhere %s "
          "alone (replaced: %s)" % (elsewhere.numbers, elsewhere.replaced()))
check(r.returncode == 0, "run-main ends with status 0 (got %d)" % r.returncode)
m = re.search(r"its window is in (\S+)$", r.stdout.strip())
check(m is not None, "it says where the picture is")
if m:
    path = m.group(1)
    check(os.path.exists(path), "the picture exists")
    lit = harness.image.lit(path, 40) if os.path.exists(path) else 0
    check(lit > 2000, "the picture shows the sample data (%d lit pixels)" % lit)

# Further words the viewer cannot use are shown on the terminal, not only in its log, and the
# run fails; the sample is still drawn.
r = subprocess.run([os.path.join(source, "scripts", "run-main"), build, "nosuch.dat", "-c",
                    "colr age", "-c", "color age"], env=env, capture_output=True, text=True,
                   timeout=120)
print(r.stdout, r.stderr)
check(r.returncode == 1, "run-main with words the viewer cannot use ends with status 1 (got %d)"
      % r.returncode)
said = r.stdout.splitlines()
check("  nosuch.dat: can't open: No such file or directory" in said,
      "the unreadable data file is named on the terminal")
check("  -c: Unrecognized control command: colr age" in said,
      "the unknown command is named on the terminal")
check(any(l.startswith("  coloring-by 2(age)") for l in said), "the known command's reply is shown")
check(not any(re.search(r"\b(CRITICAL|WARNING|REMARK):", l) for l in said),
      "the framework's log lines are left out")
check(re.search(r"could not use all the further words \(above\); its window is in \S+; its "
                r"output is in \S+sample-viewer\.log$", r.stderr.strip()) is not None,
      "it says it could not use them and where the picture and the log are")
check("the viewer drew data/sample/sample.dat;" not in r.stdout,
      "it does not say all went well")
check.done()
