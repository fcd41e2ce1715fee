#!/usr/bin/env python3
"""Independent decoder of binary node-database files, for cross-checking the writer.

Reads packed records (little-endian), rebuilds the tree from the "make node"
(template 1) and "name_node" (template 2) records, and prints one line per node
in depth-first order: ID, parent ID, type, name and info, separated by tabs.
Exit status 2 on a malformed file.
"""
import struct
import sys

ELEMENT = {1: ("s", 1), 2: ("i", 4), 3: ("i", 4), 4: ("f", 4), 5: ("d", 8), 6: ("q", 8)}
MAKE_NODE, NAME_NODE = 1, 2


def fail(text):
    sys.stderr.write("db_reader: %s\n" % text)
    sys.exit(2)


def decode_record(buf, start):
    size, rid, nfields = struct.unpack_from("<iii", buf, start)
    if size < 12 or size % 8 or start + size > len(buf):
        fail("bad record size %d at offset %d" % (size, start))
    p = 12
    fields = []
    for _ in range(nfields):
        if p + 8 > size:
            fail("field header beyond record at offset %d" % start)
        dim, typ = struct.unpack_from("<ii", buf, start + p)
        if typ not in ELEMENT or dim < 0:
            fail("bad field (type %d, dimension %d)" % (typ, dim))
        p += 8
        code, width = ELEMENT[typ]
        if typ == 5 and p % 8:
            p += 4
        length = dim * width
        if p + length > size:
            fail("field data beyond record at offset %d" % start)
        raw = buf[start + p:start + p + length]
        fields.append(raw.decode("latin-1") if typ == 1 else list(struct.unpack("<%d%s" % (dim, code), raw)))
        p += length + ((-length) % 4 if typ == 1 else 0)
    if (p + 7) // 8 * 8 != size:
        fail("record at offset %d: fields end at %d, size says %d" % (start, p, size))
    return size, rid, fields


def main():
    if len(sys.argv) != 2:
        fail("usage: db_reader.py FILE")
    with open(sys.argv[1], "rb") as f:
        buf = f.read()
    nodes = {0: {"parent": None, "type": "root", "name": "root", "info": "", "kids": []}}
    pos = 0
    while pos < len(buf):
        if pos + 12 > len(buf):
            fail("truncated record header at offset %d" % pos)
        size, rid, fields = decode_record(buf, pos)
        pos += size
        if rid == MAKE_NODE:
            parent, nid, name, typ = fields[0][0], fields[1][0], fields[2], fields[3]
            if parent not in nodes or nid in nodes:
                fail("make node %d under %d does not fit the tree" % (nid, parent))
            nodes[nid] = {"parent": parent, "type": typ, "name": name, "info": "", "kids": []}
            nodes[parent]["kids"].append(nid)
        elif rid == NAME_NODE:
            nid = fields[0][0]
            if nid not in nodes:
                fail("name_node for unknown node %d" % nid)
            nodes[nid]["name"], nodes[nid]["info"] = fields[1], fields[2]

    def walk(nid):
        for k in nodes[nid]["kids"]:
            n = nodes[k]
            print("%d\t%d\t%s\t%s\t%s" % (k, n["parent"], n["type"], n["name"], n["info"]))
            walk(k)

    walk(0)


if __name__ == "__main__":
    main()
