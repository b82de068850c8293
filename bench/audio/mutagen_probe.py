#!/usr/bin/python3
"""mutagen_probe.py DIR RUNS: what a Python player reads of each file with
mutagen, in-process (tags, length, rate, channels; a file it cannot read
still counts), over every regular file of DIR, RUNS times. Prints the median
seconds of one pass."""
import os
import statistics
import sys
import time

import mutagen

files = sorted(os.path.join(sys.argv[1], n) for n in os.listdir(sys.argv[1]))
files = [f for f in files if os.path.isfile(f)]
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    for path in files:
        try:
            audio = mutagen.File(path)
            if audio is not None:
                info = audio.info
                _ = (getattr(info, "length", 0), getattr(info, "sample_rate", 0), getattr(info, "channels", 0))
                if audio.tags is not None:
                    _ = dict(audio.tags)
        except Exception:
            pass
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times):.4f}")
