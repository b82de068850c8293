#!/usr/bin/env python3
"""Holds N event-stream clients open and reports how many still receive
messages. Usage: sse_clients.py PORT N SECONDS"""
import selectors
import socket
import sys
import time

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
sel = selectors.DefaultSelector()
clients = {}
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    s.setblocking(False)
    clients[s] = {"bytes": b"", "messages": 0, "closed": False}
    sel.register(s, selectors.EVENT_READ)

print(f"holding {count} event-stream clients for {seconds:.0f} s", flush=True)
end = time.time() + seconds
while time.time() < end:
    for key, _ in sel.select(timeout=0.2):
        s = key.fileobj
        data = s.recv(65536)
        c = clients[s]
        if not data:
            c["closed"] = True
            sel.unregister(s)
            continue
        c["bytes"] += data
        c["messages"] += data.count(b"\n\n")

alive = sum(1 for c in clients.values() if not c["closed"])
fed = sum(1 for c in clients.values() if c["messages"] >= 3)
print(f"event-stream clients open at the end: {alive}/{count}; with 3 or more messages: {fed}/{count}")
sys.exit(0 if alive == count and fed == count else 1)
