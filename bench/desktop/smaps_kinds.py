#!/usr/bin/env python3
"""Where the memory of a process and its descendants lies, from /proc/<pid>/smaps.

smaps_kinds.py PID
Prints, for each process, its PSS with the anonymous and file-backed parts,
then the PSS by kind of mapping: the malloc heap ("heap"), other anonymous
memory (the JavaScript heap and WebKit's allocator live there; "anon-x" is
executable, the JIT's), stacks, shared memory, fonts, Mesa's GL drivers
("mesa"), the shared libraries (the biggest named), and its threads by name.
"""
import os
import re
import sys

MAPPING = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def kind(name, perms):
    if name == "[heap]":
        return "heap"
    if name.startswith("[stack"):
        return "stack"
    if name == "":
        return "anon-x" if "x" in perms else "anon"
    if name.startswith("[") :
        return "other"
    if "memfd:" in name or name.startswith("/dev/shm") or "SYSV" in name:
        return "shm"
    if re.search(r"\.(ttf|otf|ttc|pfb|woff2?)$", name) or "fontconfig" in name:
        return "fonts"
    if re.search(r"/dri/|libgallium|libLLVM|libGLX_mesa|libEGL_mesa|libglapi|/dev/dri", name):
        return "mesa"
    if ".so" in name:
        return "lib:" + os.path.basename(name).split(".so")[0]
    return "file:" + os.path.basename(name)


def by_kind(pid):
    out, current = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if MAPPING.match(line):
                fields = line.split(None, 5)
                current = kind(fields[5].strip() if len(fields) > 5 else "", fields[1])
            elif line.startswith("Pss:"):
                out[current] = out.get(current, 0) + int(line.split()[1])
    return out


def rollup(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"^(\w+):\s+(\d+) kB", line)
            if m:
                out[m.group(1)] = int(m.group(2))
    return out


def threads(pid):
    names = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = re.sub(r"\d+$", "#", f.read().strip())
        except OSError:
            continue
        names[name] = names.get(name, 0) + 1
    return names


def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    text = f.read()
            except OSError:
                continue
            children.setdefault(int(text[text.rindex(")") + 2 :].split()[1]), []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def mib(kib):
    return f"{kib / 1024:.1f}"


def main():
    for pid in tree(int(sys.argv[1])):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            kinds, total = by_kind(pid), rollup(pid)
            names = threads(pid)
        except OSError:
            continue
        libs = sorted(((v, k[4:]) for k, v in kinds.items() if k.startswith("lib:")), reverse=True)
        rest = sorted(((v, k) for k, v in kinds.items() if not k.startswith("lib:") and v >= 100), reverse=True)
        print(f"  {name} ({pid}): PSS {mib(total['Pss'])} MiB = anonymous {mib(total.get('Pss_Anon', 0))}"
              f" + files {mib(total.get('Pss_File', 0))} + shared {mib(total.get('Pss_Shmem', 0))}")
        print("    " + ", ".join(f"{k} {mib(v)}" for v, k in rest)
              + f"; libraries {mib(sum(v for v, _ in libs))} (" + ", ".join(f"{k} {mib(v)}" for v, k in libs[:4]) + ")")
        print("    threads: " + ", ".join(f"{k}×{v}" for k, v in sorted(names.items(), key=lambda kv: -kv[1])))


main()
