#!/usr/bin/env python3
# An independent peer of the cluster protocol, in the Python standard library only: it dials a
# central server as a big-endian machine, reads the server's template dictionary off the wire,
# prints each template as "ID name field,field,...", then names itself with a connection_ack
# (tag 5) and asks for its own component ID with process_info "self" (tag 6), printing
# "ack TAG LABEL" and "self TAG ID". Usage: kvh_protocol_peer.py PORT
import socket
import struct
import sys

AR_CHAR, AR_INT = 1, 2


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            sys.exit("server closed the connection")
        data += chunk
    return data


def fields_of(record, order):
    """The (type, values) of every field of a packed record in the given byte order."""
    size, record_id, count = struct.unpack(order + "iii", record[:12])
    pos = 12
    out = []
    for _ in range(count):
        dim, ftype = struct.unpack(order + "ii", record[pos:pos + 8])
        pos += 8
        if ftype == AR_CHAR:
            out.append((ftype, record[pos:pos + dim].decode()))
            pos += dim + (-dim % 4)
        elif ftype == AR_INT:
            out.append((ftype, list(struct.unpack(order + "%di" % dim, record[pos:pos + 4 * dim]))))
            pos += 4 * dim
        else:
            sys.exit("unexpected field type %d" % ftype)
    return record_id, out


def pack(record_id, fields):
    body = b""
    for ftype, values in fields:
        if ftype == AR_CHAR:
            data = values.encode()
            body += struct.pack(">ii", len(data), ftype) + data + b"\0" * (-len(data) % 4)
        else:
            body += struct.pack(">ii", len(values), ftype) + struct.pack(">%di" % len(values), *values)
    size = 12 + len(body)
    body += b"\0" * (-size % 8)
    return struct.pack(">iii", size + (-size % 8), record_id, len(fields)) + body


def read_record(conn):
    size = struct.unpack("<i", recv_exact(conn, 4))[0]
    if size < 12 or size > 1 << 20:
        sys.exit("impossible record size %d" % size)
    return struct.pack("<i", size) + recv_exact(conn, size - 4)


def main(port):
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    got = b""
    while not got.endswith(b"</config>"):
        got += recv_exact(conn, 1)
    conn.sendall(b"<config> <keys> endian=big version=2 ID=0</keys> </config>")
    _, entries = fields_of(read_record(conn), "<")
    templates = {}
    current = None
    i = 0
    while i < len(entries):
        name = entries[i][1]
        code = entries[i + 1][1][0]
        if code == 0:  # a template: its name, a zero, then its ID
            current = (entries[i + 2][1][0], name)
            templates[current] = []
            i += 3
        else:
            templates[current].append(name)
            i += 2
    for (tid, name), names in sorted(templates.items()):
        print("%d %s %s" % (tid, name, ",".join(names)))
    ids = {name: tid for (tid, name) in templates}
    common = [(AR_CHAR, ""), (AR_CHAR, ""), (AR_CHAR, "")]
    conn.sendall(pack(ids["connection_ack"], common + [(AR_INT, [5]), (AR_CHAR, "py/peer")]))
    reply_id, reply = fields_of(read_record(conn), "<")
    print("ack %d %s" % (reply[3][1][0], reply[4][1]))
    conn.sendall(pack(ids["process_info"], common + [(AR_INT, [6]), (AR_CHAR, "self"),
                                                    (AR_INT, [0]), (AR_CHAR, "NULL")]))
    reply_id, reply = fields_of(read_record(conn), "<")
    print("self %d %d" % (reply[3][1][0], reply[5][1][0]), flush=True)
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
