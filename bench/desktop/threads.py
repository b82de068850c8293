#!/usr/bin/env python3
"""Wake-ups a second of each thread of some processes, from /proc.

threads.py SECONDS PID...
For each process, its total and then its threads by name (comm), busiest
first: how often they were put on a CPU (schedstat, as proc_tree.py counts
them), and of those how often they had gone to sleep (voluntary context
switches) or were taken off (involuntary). Threads of one name are summed
and, when there are several, each with 0.5 or more a second is shown by id.
"""
import os
import sys
import time


def threads(pid):
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"{base}/schedstat") as f:
                runs = int(f.read().split()[2])
            out[tid] = (name, int(status["voluntary_ctxt_switches"]), int(status["nonvoluntary_ctxt_switches"]), runs)
        except (OSError, KeyError, IndexError, ValueError):
            pass
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main():
    seconds = float(sys.argv[1])
    pids = [int(p) for p in sys.argv[2:]]
    before = {p: threads(p) for p in pids}
    start = time.monotonic()
    time.sleep(seconds)
    after = {p: threads(p) for p in pids}
    wall = time.monotonic() - start
    for pid in pids:
        rates = {}
        for tid, (name, vol, invol, runs) in after[pid].items():
            _, v0, i0, r0 = before[pid].get(tid, (name, 0, 0, 0))
            rates[tid] = (name, (runs - r0) / wall, (vol - v0) / wall, (invol - i0) / wall)
        by_name = {}
        for tid, (name, runs, vol, invol) in rates.items():
            s = by_name.setdefault(name, [0.0, 0.0, 0.0, []])
            s[0] += runs
            s[1] += vol
            s[2] += invol
            s[3].append(tid)
        print(f"  {name_of(pid)} ({pid}): {sum(s[0] for s in by_name.values()):.1f} wake-ups/s")
        for name, (runs, vol, invol, tids) in sorted(by_name.items(), key=lambda kv: -kv[1][0]):
            if runs < 0.5:
                continue
            print(f"    {name:<18} x{len(tids):<3} {runs:7.1f}/s  (slept {vol:.1f}, taken off {invol:.1f})")
            if len(tids) > 1:
                for tid in sorted(tids, key=lambda t: -rates[t][1]):
                    if rates[tid][1] >= 0.5:
                        print(f"      thread {tid}{' (main)' if int(tid) == pid else ''}: {rates[tid][1]:.1f}/s")


main()
