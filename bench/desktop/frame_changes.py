#!/usr/bin/env python3
"""How often parts of a capture change: gray frames on standard input.

frame_changes.py WIDTH HEIGHT SECONDS NAME:X:W [NAME:X:W ...]
For each named column band (x from X, W wide, all rows), prints how many
frames differ from the one before, a second, and how many frames came.
"""
import sys

w, h, secs = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
bands = [(n, int(x), int(cw)) for n, x, cw in (a.split(":") for a in sys.argv[4:])]
frame = w * h
changed = {n: 0 for n, _, _ in bands}
prev, count = None, 0
while True:
    cur = sys.stdin.buffer.read(frame)
    if len(cur) < frame:
        break
    count += 1
    if prev is not None:
        for n, x, cw in bands:
            if any(cur[r * w + x:r * w + x + cw] != prev[r * w + x:r * w + x + cw] for r in range(h)):
                changed[n] += 1
    prev = cur
for n, _, _ in bands:
    print(f"{n}: {changed[n] / secs:.1f} changed frames a second, of {count / secs:.0f} captured")
