#!/usr/bin/env python3
"""Writes packed records and a template dictionary in big-endian byte order,
laid out independently of the C++ packer, for the translation tests.

Usage: records_bigendian.py OUTDIR   (writes be_record.bin, be_dictionary.bin,
be_overcount.bin)."""
import os
import struct
import sys

CHAR, INT, LONG, FLOAT, DOUBLE, INT64 = 1, 2, 3, 4, 5, 6
FORMAT = {INT: "i", LONG: "i", FLOAT: "f", DOUBLE: "d", INT64: "q"}

# The record the tests expect: (field type, values), in attribute-ID order.
RECORD_ID = 7
RECORD_FIELDS = [
    (CHAR, b"hello"),
    (INT, [1, -2]),
    (LONG, [2147483647]),
    (FLOAT, [1.5, -0.25]),
    (DOUBLE, [3.141592653589793]),
    (INT64, [-1234567890123]),
    (INT, []),
]

# Templates: (name, ID, [(attribute name, type) in ID order]).
DICTIONARY = [
    ("erase", 0, [("ID", INT)]),
    ("point", 1, [("b", FLOAT), ("a", INT64), ("label", CHAR)]),
]


def field(offset, ftype, values):
    """One field starting at offset (relative to the record start)."""
    out = struct.pack(">ii", len(values), ftype)
    offset += 8
    if ftype == DOUBLE and offset % 8:
        out += b"\0" * 4
    if ftype == CHAR:
        data = bytes(values)
        data += b"\0" * (-len(data) % 4)
    else:
        data = struct.pack(">" + FORMAT[ftype] * len(values), *values)
    return out + data


def record(record_id, fields, announced=None):
    body = b""
    for ftype, values in fields:
        body += field(12 + len(body), ftype, values)
    size = 12 + len(body)
    size += -size % 8
    count = len(fields) if announced is None else announced
    head = struct.pack(">iii", size, record_id, count)
    return (head + body).ljust(size, b"\0")


def dictionary(templates):
    fields = []
    for name, tid, attrs in sorted(templates):
        fields += [(CHAR, name.encode()), (INT, [0]), (INT, [tid])]
        for aname, atype in attrs:
            fields += [(CHAR, aname.encode()), (INT, [atype])]
    return record(0, fields)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    files = {
        "be_record.bin": record(RECORD_ID, RECORD_FIELDS),
        "be_dictionary.bin": dictionary(DICTIONARY),
        "be_overcount.bin": record(RECORD_ID, RECORD_FIELDS, announced=9),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
