#!/usr/bin/env python3
"""Writes disk.dat: a flat disk of 20,000 particles in the x-z plane, laid out as
four straight arms, with a warp line that turns the inside faster than the
outside, so the arms wind into a spiral as time runs.

    python3 data/sample/make_disk.py > data/sample/disk.dat
"""
import math
import random

rng = random.Random(20261226)
print("# A disk of four straight arms in the x-z plane; the warp winds them up.")
print("# Made by make_disk.py. Try: tovkarender -e 0,40,0 -u 0,0,-1 -t 5 data/sample/disk.dat")
print("datavar 0 radius")
print("eval psize 8")
print("warp -r 2 -p 60")
for i in range(20000):
    arm = i % 4
    r = 0.3 + 9.7 * math.sqrt(rng.random())
    a = arm * math.pi / 2 + rng.gauss(0, 0.25) / r
    y = rng.gauss(0, 0.05)
    print("%.3f %.3f %.3f %.2f" % (r * math.cos(a), y, r * math.sin(a), r))
