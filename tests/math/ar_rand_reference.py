#!/usr/bin/env python3
"""Independent model of the framework's uniform random numbers: the Park-Miller minimal standard
generator with a 32-entry Bays-Durham shuffle table shared by every seed of the process.

Prints the sequence that tests/math/arMathUtilities_test.cpp draws, one draw a line:
  f <value> <seed after>   for ar_randUniformFloat
  i <value> <seed after>   for ar_randUniformInt(seed, 1, 6)
Values are printed with 9 significant digits, enough to name a float exactly.
"""
import math
import struct

A, M, Q, R = 16807, 2147483647, 127773, 2836
NTAB = 32
NDIV = 1 + (M - 1) // NTAB


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


SCALE = f32(4.656613e-10)
CAP = f32(0.99999988)


def c_div(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def step(seed):
    k = c_div(seed, Q)
    seed = A * (seed - k * Q) - R * k
    return seed + M if seed < 0 else seed


class Generator:
    def __init__(self):
        self.iy = 0
        self.iv = [0] * NTAB

    def uniform(self, seed):
        if seed <= 0 or self.iy == 0:
            seed = 1 if -seed < 1 else -seed
            for j in range(NTAB + 7, -1, -1):
                seed = step(seed)
                if j < NTAB:
                    self.iv[j] = seed
            self.iy = self.iv[0]
        seed = step(seed)
        j = self.iy // NDIV
        self.iy = self.iv[j]
        self.iv[j] = seed
        return min(f32(f32(self.iy) * SCALE), CAP), seed

    def uniform_int(self, seed, lo, hi):
        u, seed = self.uniform(seed)
        return int(math.floor(u * (hi - lo + 1)) + lo), seed


def main():
    g = Generator()
    first = -1
    for _ in range(40):
        u, first = g.uniform(first)
        print("f %.9g %d" % (u, first))
    # A second caller with its own positive seed draws from the same table, without reinitialising.
    second = 5
    for _ in range(10):
        u, second = g.uniform(second)
        print("f %.9g %d" % (u, second))
    for _ in range(5):
        u, first = g.uniform(first)
        print("f %.9g %d" % (u, first))
    for _ in range(20):
        n, first = g.uniform_int(first, 1, 6)
        print("i %d %d" % (n, first))


if __name__ == "__main__":
    main()
