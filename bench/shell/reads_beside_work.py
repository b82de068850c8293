#!/usr/bin/env python3
"""How long the library, the settings and the status take while long work runs,
and how long quit takes during an export, through the test transport.

For each test transport given (spindrel-test-server of one build or more, one
after the other in this run, each case on a fresh server with a home of its
own):

  fill     fill_cassette of FILL_PATHS (100,000) paths of a music folder (hard
           links of four short tagged tracks); meanwhile, every half second,
           list_cassettes, read_cassette of a local tape, load_settings and
           status, one after the other
  radio    radio_countries while the directory does not answer (a curl
           stand-in that waits 12 s, as curl's --max-time would); meanwhile
           the same reads
  quit     quit during an export whose tar is held back (a stand-in that waits
           until released, as the tar of a big tape runs): the time from
           sending quit until the process has ended

Figures: the median and the largest answer time of each read (ms), and the
time quit took; a call that has no answer after CAP_S (30) s counts as CAP_S.
The goal is 200 ms for each read and 2 s for quit.

Usage: reads_beside_work.py SERVER [SERVER ...]; with two, they are named
before and after.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "library"))
from collection_bench import APP_ID, make_home, make_music  # noqa: E402

FILL_PATHS = int(os.environ.get("FILL_PATHS", "100000"))
CAP_S = float(os.environ.get("CAP_S", "30"))
SAMPLES = int(os.environ.get("SAMPLES", "8"))
READS = ["list_cassettes", "read_cassette", "load_settings", "status"]

STUB_CURL = "#!/bin/sh\nsleep 12\n"
STUB_TAR = """#!/bin/sh
d=$(dirname "$0")
while [ ! -e "$d/open" ]; do sleep 0.05; done
exec /usr/bin/tar "$@"
"""


class Server:
    def __init__(self, exe, root, path_prefix=None):
        self.home = make_home(root)
        env = dict(os.environ)
        env.update(HOME=os.path.join(self.home, "home"), XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   SDL_AUDIODRIVER="dummy")
        if path_prefix:
            env["PATH"] = path_prefix + ":" + env.get("PATH", "/usr/bin:/bin")
        self.proc = subprocess.Popen([exe, "--port", "0"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            raise RuntimeError("test server did not start: " + line)
        self.url = line.split()[2]

    def call(self, command, args=None, timeout=600):
        request = urllib.request.Request(self.url + "/invoke/" + command, data=json.dumps(args or {}).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.read()

    def timed(self, command, args=None):
        start = time.monotonic()
        try:
            self.call(command, args, CAP_S)
        except (TimeoutError, OSError):
            return CAP_S
        return time.monotonic() - start

    def close(self):
        try:
            self.proc.kill()
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass


def local_tape(server, root):
    track = os.path.join(root, "source.mp3")
    server.call("create_cassette", {"name": "Local", "lengthMin": 60, "color": "", "design": ""})
    server.call("add_to_cassette", {"name": "Local", "paths": [track], "side": 0})


def reads_while(server, busy):
    """Answer times (s) of each read, sampled while `busy()` is true."""
    times = {name: [] for name in READS}
    args = {"read_cassette": {"name": "Local"}}
    for _ in range(SAMPLES):
        if not busy():
            break
        for name in READS:
            times[name].append(server.timed(name, args.get(name)))
        time.sleep(0.5)
    return times


def in_background(server, command, args):
    done = threading.Event()

    def run():
        try:
            server.call(command, args, 900)
        except Exception:
            pass
        done.set()

    threading.Thread(target=run, daemon=True).start()
    return done


def case_fill(exe, root, paths):
    s = Server(exe, root)
    try:
        local_tape(s, root)
        s.call("create_cassette", {"name": "Big", "lengthMin": 0, "color": "", "design": ""})
        done = in_background(s, "fill_cassette", {"name": "Big", "paths": paths})
        time.sleep(1.0)
        return reads_while(s, lambda: not done.is_set())
    finally:
        s.close()


def case_radio(exe, root):
    stub = tempfile.mkdtemp(dir=root, prefix="curl-")
    with open(os.path.join(stub, "curl"), "w") as f:
        f.write(STUB_CURL)
    os.chmod(os.path.join(stub, "curl"), 0o755)
    s = Server(exe, root, stub)
    try:
        local_tape(s, root)
        done = in_background(s, "radio_countries", {})
        time.sleep(0.5)
        return reads_while(s, lambda: not done.is_set())
    finally:
        s.close()


def case_quit(exe, root):
    stub = tempfile.mkdtemp(dir=root, prefix="tar-")
    with open(os.path.join(stub, "tar"), "w") as f:
        f.write(STUB_TAR)
    os.chmod(os.path.join(stub, "tar"), 0o755)
    s = Server(exe, root, stub)
    try:
        local_tape(s, root)
        in_background(s, "export_cassette", {"name": "Local", "dest": os.path.join(s.home, "local.cass")})
        time.sleep(1.0)
        start = time.monotonic()
        in_background(s, "quit", {})
        try:
            s.proc.wait(timeout=CAP_S)
            took = time.monotonic() - start
        except subprocess.TimeoutExpired:
            took = CAP_S
        open(os.path.join(stub, "open"), "w").close()
        return took
    finally:
        s.close()


def cell(values):
    if not values:
        return "no sample (the work ended first)"
    capped = " (no answer within %g s)" % CAP_S if max(values) >= CAP_S else ""
    return "median %7.1f  max %7.1f%s" % (statistics.median(values) * 1000, max(values) * 1000, capped)


def main():
    servers = sys.argv[1:]
    if not servers:
        sys.exit(__doc__)
    labels = ["before", "after"] if len(servers) == 2 else [os.path.basename(os.path.dirname(os.path.dirname(s)))
                                                            for s in servers]
    root = tempfile.mkdtemp(prefix="spindrel-beside-")
    try:
        print("-- making %d music files" % FILL_PATHS, flush=True)
        music = make_music(root, FILL_PATHS)
        paths = sorted(os.path.join(d, f) for d, _, files in os.walk(music) for f in files)
        results = {}
        for label, exe in zip(labels, servers):
            results[label] = {"fill": case_fill(exe, root, paths), "radio": case_radio(exe, root),
                              "quit": case_quit(exe, root)}
        for case, what in (("fill", "during fill_cassette of {:,} paths".format(len(paths))),
                           ("radio", "while radio_countries waits for the directory")):
            print("-- reads %s, ms (goal 200)" % what)
            for name in READS:
                for label in labels:
                    print("  %-15s %-7s %s" % (name, label, cell(results[label][case][name])))
        print("-- quit during an export, s (goal 2)")
        for label in labels:
            took = results[label]["quit"]
            print("  %-7s %6.2f%s" % (label, took, " (still running after %g s)" % CAP_S if took >= CAP_S else ""))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
