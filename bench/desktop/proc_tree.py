#!/usr/bin/env python3
"""CPU and memory of a process and all its descendants, from /proc.

proc_tree.py PID SECONDS [EXTRA_PID...]
Prints one line: "<cpu % of one core> <total PSS MiB> <processes> <by name>",
the CPU averaged over SECONDS (processes that start or end inside the window
count for the part they were seen), PSS read at the end, and at its end
"anonymous NMiB" (the part of that PSS that is not file-backed) and
"wake-ups N/s": how often the processes' threads were put on a CPU
(/proc/<pid>/task/<tid>/schedstat), over all of them. With THREADS=N in the
environment it then names the N threads that took the most CPU, as
"threads: <process>/<thread> <cpu %> <wake-ups>/s, ...". EXTRA_PIDs (such as
the X server) are measured alone and shown apart, never in the totals.
"""
import os
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1 : text.rindex(")")]
    fields = text[text.rindex(")") + 2 :].split()
    return {"ppid": int(fields[1]), "ticks": int(fields[11]) + int(fields[12]), "name": name}


def tree(root):
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            s = stat(int(entry))
            if s:
                stats[int(entry)] = s
    members, todo = set(), [root]
    while todo:
        pid = todo.pop()
        if pid in members or pid not in stats:
            continue
        members.add(pid)
        todo.extend(p for p, s in stats.items() if s["ppid"] == pid)
    return {p: stats[p] for p in members}


def runs(pid):
    """(times scheduled in, CPU ticks, name) of each of the process's threads, by thread."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                woken = int(f.read().split()[2])
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
            fields = text[text.rindex(")") + 2 :].split()
            out[tid] = (woken, int(fields[11]) + int(fields[12]), text[text.index("(") + 1 : text.rindex(")")])
        except (OSError, IndexError, ValueError):
            pass
    return out


def pss_kib(pid, field="Pss:"):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def short(name):
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "WebKitGPUProces": "gpu"}.get(name, name)


def main():
    root, seconds = int(sys.argv[1]), float(sys.argv[2])
    extra = [int(p) for p in sys.argv[3:]]
    before = tree(root)
    runs_before = {p: runs(p) for p in before}
    extra_before = {p: stat(p) for p in extra}
    start = time.monotonic()
    time.sleep(seconds)
    after = tree(root)
    runs_after = {p: runs(p) for p in after}
    extra_after = {p: stat(p) for p in extra}
    wall = time.monotonic() - start
    by_name = {}
    total_cpu = 0.0
    for pid, s in after.items():
        ticks = s["ticks"] - (before[pid]["ticks"] if pid in before else 0)
        pct = 100.0 * ticks / TICK / wall
        total_cpu += pct
        key = short(s["name"])
        cpu, pss, n = by_name.get(key, (0.0, 0, 0))
        by_name[key] = (cpu + pct, pss + pss_kib(pid), n + 1)
    total_pss = sum(v[1] for v in by_name.values()) / 1024
    parts = [f"{k}{'×%d' % v[2] if v[2] > 1 else ''} {v[0]:.1f}% {v[1] / 1024:.0f}MiB" for k, v in sorted(by_name.items())]
    # The shared libraries' part of the PSS shifts with whatever else on the
    # machine maps them; the anonymous part is the program's own.
    parts.append(f"anonymous {sum(pss_kib(p, 'Pss_Anon:') for p in after) / 1024:.0f}MiB")
    for p in extra:
        if extra_before[p] and extra_after[p]:
            pct = 100.0 * (extra_after[p]["ticks"] - extra_before[p]["ticks"]) / TICK / wall
            parts.append(f"(X server {pct:.1f}%)")
    # A thread seen only at the end counts from 0; one gone by then is lost.
    gone = (0, 0, "")
    woken = sum(n[0] - runs_before.get(p, {}).get(t, gone)[0] for p, threads in runs_after.items() for t, n in threads.items())
    parts.append(f"wake-ups {woken / wall:.1f}/s")
    top = int(os.environ.get("THREADS", "0") or 0)
    if top > 0:
        rows = []
        for p, threads in runs_after.items():
            for t, n in threads.items():
                b = runs_before.get(p, {}).get(t, gone)
                rows.append((100.0 * (n[1] - b[1]) / TICK / wall, (n[0] - b[0]) / wall, f"{short(after[p]['name'])}/{n[2]}"))
        rows.sort(reverse=True)
        parts.append("threads: " + ", ".join(f"{name} {c:.1f}% {w:.0f}/s" for c, w, name in rows[:top]))
    print(f"{total_cpu:.1f} {total_pss:.0f} {len(after)} {'; '.join(parts)}")


main()
