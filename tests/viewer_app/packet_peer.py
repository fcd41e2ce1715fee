#!/usr/bin/env python3
"""An independent writer of the viewer's command packet: each argument is one command (its
words separated by blanks); prints the packet's bytes in hexadecimal. Every word is its type
byte (2, a control command), its characters and a 0 byte; each command ends with one more 0
byte; no commands make the one byte 00."""

import sys


def packet(commands):
    out = bytearray()
    for c in commands:
        for w in c.split(" "):
            out += b"\x02" + w.encode() + b"\x00"
        out += b"\x00"
    return bytes(out) if out else b"\x00"


if __name__ == "__main__":
    print(packet(sys.argv[1:]).hex())
