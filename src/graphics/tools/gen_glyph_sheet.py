#!/usr/bin/env python3
"""Writes data/fonts/courier-bold.ppm, the texture font's glyph sheet.

Usage: gen_glyph_sheet.py [FONT.ttf] [OUT.ppm]
  FONT defaults to Debian's DejaVu Sans Mono Bold (fonts-dejavu-core), OUT to
  data/fonts/courier-bold.ppm of this repository.

The sheet is a 16 x 16 grid of square cells, row 0 at the top: character code c
(taken as ISO 8859-1) sits in column c % 16, row c // 16, white on black (the font
loads with colour key 0, so black is transparent). The texture font draws the middle
0.6 of a cell's width, so each glyph is centred horizontally; control codes (0-31,
127-159) and the two spaces get empty cells. ImageMagick's convert draws the text.
"""
import os
import subprocess
import sys

CELL = 32  # pixels; the sheet is 16 * CELL on a side (512, a power of two)
# A cell is one glyph height: ascent + descent of DejaVu Sans Mono (0.928 + 0.236 em).
POINTSIZE = CELL / 1.164
ADVANCE = 0.602 * POINTSIZE  # the font's advance width, in pixels
DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"


def drawn(code):
    return 33 <= code <= 126 or code >= 161


def annotation(code):
    # convert reads '%' and '\' in a text as escapes, and a leading '@' as a file name.
    ch = chr(code)
    return {"%": "%%", "\\": "\\\\", "@": "\\@"}.get(ch, ch)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.normpath(os.path.join(here, "..", "..", ".."))
    font = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_FONT
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "data", "fonts", "courier-bold.ppm")
    side = 16 * CELL
    cmd = ["convert", "-size", "%dx%d" % (side, side), "xc:black", "-font", font,
           "-pointsize", "%.2f" % POINTSIZE, "-fill", "white", "-gravity", "NorthWest"]
    for code in filter(drawn, range(256)):
        x = (code % 16) * CELL + (CELL - ADVANCE) / 2
        y = (code // 16) * CELL
        cmd += ["-annotate", "+%d+%d" % (round(x), y), annotation(code)]
    cmd += ["-colorspace", "sRGB", "-type", "TrueColor", "-depth", "8", "ppm:" + out]
    subprocess.run(cmd, check=True)


if __name__ == "__main__":
    main()
