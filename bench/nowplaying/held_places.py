#!/usr/bin/env python3
"""Holds more connections than the server has places for, then times one
ordinary request of the same kind: /api/health beside silent connections,
a new event stream (up to its first record) beside held event streams.
Usage: held_places.py PORT silent|events COUNT"""
import socket
import sys
import time

port, kind, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    if kind == "events":
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    held.append(s)
time.sleep(0.5)  # let the server take them all in

path = b"/api/health" if kind == "silent" else b"/api/events"
start = time.monotonic()
c = socket.create_connection(("127.0.0.1", port))
c.settimeout(30)
c.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
reply = b""
done = (lambda r: r.startswith(b"HTTP/1.1 200 OK") and b"\r\n\r\n" in r) if kind == "silent" else \
    (lambda r: r.startswith(b"HTTP/1.1 200 OK") and b"\n\n" in r.split(b"\r\n\r\n", 1)[-1])
try:
    while not done(reply) and (chunk := c.recv(4096)):
        reply += chunk
except (socket.timeout, ConnectionError):
    pass
elapsed = time.monotonic() - start
answered = done(reply)
label = f"{count} silent connections" if kind == "silent" else f"{count} event streams"
print(f"{path.decode()} with {label} held: {'answered' if answered else 'NOT answered'} in {elapsed * 1000:.1f} ms")
for s in held:
    s.close()
sys.exit(0 if answered else 1)
