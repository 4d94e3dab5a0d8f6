#!/usr/bin/env python3
"""Presents a standard RFB server to the Halvora client at protocol level 3.42.

Standard servers announce 3.3 to 3.8, which the client refuses. The relay answers the client
with "RFB 003.042", asks the server for 3.3 (whose handshake is the one level 3.42 uses),
passes authentication and ClientInit through, and then copies the server's stream unchanged
while dropping the client messages a standard server does not know: the cache-reset notice
(252), the capability report (253) and the application message (254).

Usage: rfb_relay.py SERVER_HOST SERVER_PORT
Listens on an ephemeral loopback port, prints "PORT <n>" on a line of its own once it
listens, serves one client and exits when either side closes.
"""
import socket
import struct
import sys
import threading

CLIENT_LEVEL = b"RFB 003.042\n"
SERVER_LEVEL = b"RFB 003.003\n"
DROPPED = {252, 253, 254}


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return bytes(data)


def relay_handshake(client, server):
    version = read_exact(server, 12)
    if not version.startswith(b"RFB "):
        raise ValueError("server sent no RFB version line: %r" % version)
    client.sendall(CLIENT_LEVEL)
    read_exact(client, 12)
    server.sendall(SERVER_LEVEL)

    scheme_bytes = read_exact(server, 4)
    client.sendall(scheme_bytes)
    (scheme,) = struct.unpack(">I", scheme_bytes)
    if scheme == 0:
        length = read_exact(server, 4)
        client.sendall(length + read_exact(server, struct.unpack(">I", length)[0]))
        raise EOFError("server refused the connection")
    if scheme == 2:
        client.sendall(read_exact(server, 16))
        server.sendall(read_exact(client, 16))
        result = read_exact(server, 4)
        client.sendall(result)
        if result != b"\0\0\0\0":
            raise EOFError("authentication failed")
    server.sendall(read_exact(client, 1))  # ClientInit


def client_message_length(header, client):
    """Returns the whole message (type byte included) that starts with `header`."""
    kind = header[0]
    fixed = {0: 20, 3: 10, 4: 8, 5: 6, 252: 4, 253: 12}
    if kind in fixed:
        return header + read_exact(client, fixed[kind] - 1)
    if kind == 2:
        head = header + read_exact(client, 3)
        (count,) = struct.unpack(">H", head[2:4])
        return head + read_exact(client, 4 * count)
    if kind == 6:
        head = header + read_exact(client, 7)
        (length,) = struct.unpack(">I", head[4:8])
        return head + read_exact(client, length)
    if kind == 254:
        head = header + read_exact(client, 7)
        (length,) = struct.unpack(">I", head[4:8])
        return head + read_exact(client, head[1] + head[2] + length)
    raise ValueError("unknown client message type %d" % kind)


def pump_client(client, server):
    try:
        while True:
            message = client_message_length(read_exact(client, 1), client)
            if message[0] not in DROPPED:
                server.sendall(message)
    except (EOFError, OSError, ValueError):
        pass
    finally:
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def pump_server(server, client):
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            client.sendall(data)
    except OSError:
        pass
    finally:
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    listener.close()
    server = socket.create_connection((sys.argv[1], int(sys.argv[2])))
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        relay_handshake(client, server)
    except (EOFError, OSError, ValueError) as e:
        sys.stderr.write("relay: handshake ended: %s\n" % e)
        client.close()
        server.close()
        return 1
    upstream = threading.Thread(target=pump_client, args=(client, server), daemon=True)
    upstream.start()
    pump_server(server, client)
    upstream.join(timeout=5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
