#!/usr/bin/env python3
# A record server that runs on a big-endian byte order: it announces
# endian=big and packs its dictionary, records and batches with '>'.
# Prints its port, serves one client, exits 0 when the client hangs up.
# With "client PORT [LENGTH]" it dials a record server instead, sends it one
# record (its text LENGTH bytes long, when given) and exits 0 once the server
# answers with a record.
import socket
import struct
import sys

AR_CHAR, AR_INT, AR_DOUBLE = 1, 2, 5


def field(ftype, values):
    if ftype == AR_CHAR:
        data = values.encode()
        dim = len(data)
        data += b"\0" * (-len(data) % 4)
    elif ftype == AR_INT:
        dim = len(values)
        data = struct.pack(">%di" % dim, *values)
    else:
        dim = len(values)
        data = struct.pack(">%dd" % dim, *values)
    return ftype, dim, data


def record(record_id, fields):
    body = b""
    pos = 12
    for ftype, dim, data in fields:
        body += struct.pack(">ii", dim, ftype)
        pos += 8
        if ftype == AR_DOUBLE and pos % 8:
            body += b"\0" * 4
            pos += 4
        body += data
        pos += len(data)
    pad = -pos % 8
    body += b"\0" * pad
    return struct.pack(">iii", pos + pad, record_id, len(fields)) + body


def dictionary():
    fields = [field(AR_CHAR, "pt"), field(AR_INT, [0]), field(AR_INT, [3])]
    for name, code in (("x", AR_INT), ("name", AR_CHAR), ("v", AR_DOUBLE)):
        fields += [field(AR_CHAR, name), field(AR_INT, [code])]
    return record(0, fields)


def point(x0, name, v):
    return record(3, [field(AR_INT, [x0, -1]), field(AR_CHAR, name), field(AR_DOUBLE, [v])])


def batch(records, claimed=None):
    body = b"".join(records)
    count = len(records) if claimed is None else claimed
    return struct.pack(">ii", 8 + len(body), count) + body


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    conn.sendall(b"<config> <keys> endian=big version=2 ID=9</keys> </config>")
    got = b""
    while not got.endswith(b"</config>"):
        chunk = conn.recv(1)
        if not chunk:
            sys.exit("client closed during the handshake")
        got += chunk
    if b"endian=little" not in got:
        sys.exit("unexpected client handshake " + got.decode(errors="replace"))
    conn.sendall(dictionary())
    conn.sendall(point(7, "hello", 1.5))
    conn.sendall(batch([point(100, "hello", 1.5), point(200, "world", -2.25)]))
    conn.sendall(batch([]))
    conn.sendall(batch([point(1, "liar", 0.0)], claimed=3))
    while conn.recv(4096):
        pass
    conn.close()
    return 0


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            sys.exit("server closed the connection")
        data += chunk
    return data


def client(port, name_length=0):
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    got = b""
    while not got.endswith(b"</config>"):
        got += recv_exact(conn, 1)
    conn.sendall(b"<config> <keys> endian=big version=2 ID=0</keys> </config>")
    # The server's dictionary comes in its own (little-endian) order.
    size = struct.unpack("<i", recv_exact(conn, 4))[0]
    recv_exact(conn, size - 4)
    conn.sendall(point(7, "h" * name_length if name_length > 0 else "hello", 1.5))
    size = struct.unpack("<i", recv_exact(conn, 4))[0]
    recv_exact(conn, size - 4)
    conn.close()
    return 0


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "client":
        sys.exit(client(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 0))
    sys.exit(main())
