"""A master on one host and the sound renderer program on another, through the cluster's
central server: the renderer's WAV holds the 440 Hz tone on the right and the voice at the
centre, and the renderer ends cleanly on SIGTERM."""

import math
import os
import shutil
import struct
import sys
import tempfile
import time
import wave

import harness

BIN = os.environ["AMBREL_TEST_BIN_DIR"]
s = harness.session()
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


master_host, render_host = s.hosts[0], s.hosts[1]
context = "server=%s/4700;user=tester" % master_host["address"]
server = s.start([os.path.join(BIN, "kvhserver"), "--listen", "0.0.0.0", "--port", "4700",
                  "--name", "central"], host=0, name="kvhserver")
time.sleep(0.5)
scratch = tempfile.mkdtemp(prefix="ambrel_sound_hosts_")
master = s.start([os.path.join(BIN, "sound_master_helper"), "--dir", scratch,
                  "--renderer", render_host["name"], "--text", "node two is ready"],
                 host=0, env={"KVHCONTEXT": context}, name="master")
master.wait_for_line(r"^ready", 20)
out = os.path.join(scratch, "r.wav")
renderer = s.start([os.path.join(BIN, "ambrel-sound"), "--output", "wav:" + out], host=1,
                   env={"KVHCONTEXT": context}, name="renderer")
time.sleep(5)
renderer.signal()
check(renderer.wait_exit(10) == 0, "the renderer ends with 0 on SIGTERM")
master.stop()
server.stop()

with wave.open(out) as w:
    frames = w.readframes(w.getnframes())
    rate = w.getframerate()
shutil.rmtree(scratch, ignore_errors=True)
samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
left, right = samples[0::2], samples[1::2]


def rms(v):
    return math.sqrt(sum(x * x for x in v) / len(v)) / 32768.0 if v else 0.0


start = next((i for i, x in enumerate(right) if abs(x) > 0.05 * 32768), len(right))
window = slice(start, start + 2 * rate)
check(len(right) > start + 2 * rate, "the renderer wrote %d frames after the sound began"
      % (len(right) - start))
r, l = rms(right[window]), rms(left[window])
check(r > 0.1, "the tone on the right (RMS %.3f)" % r)
check(l > 0.01, "the voice on the left (RMS %.3f)" % l)
check(r > 2 * l, "right-heavy (%.3f against %.3f)" % (r, l))
seg = right[window]
crossings = sum(1 for a, b in zip(seg, seg[1:]) if (a < 0) != (b < 0))
hz = crossings / 2.0 / 2.0
check(abs(hz - 440) < 15, "about 440 Hz on the right (%.1f)" % hz)
sys.exit(1 if failures else 0)
