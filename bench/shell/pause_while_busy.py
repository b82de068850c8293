#!/usr/bin/env python3
"""How long PAUSE takes while other work runs.

For each test transport given (spindrel-test-server of one build or more,
measured one after the other in this run), a 10-minute tone plays and then,
one at a time, each of these stalls is started and PAUSE sent while it runs:

  fill       fill_cassette with FILL_PATHS (10000) paths of a music folder
  stats      report_stats while the web service does not answer (a curl
             stand-in that waits as curl's --max-time 15 would)
  read_tags  read_tags of a READ_TAGS_MB (64) MB file of zeros named .mp3
  fifo       export_cassette to a FIFO that nothing reads (read after CAP_S)
  nested     radio_countries answered by 7 MB of nested arrays

Per stall: the time from sending pause to its reply (answered) and to the
first status that shows the player paused (applied), in ms. A pause that has
no reply after CAP_S (20) s is reported as such and the stall let go. The goal
is both within 100 ms.

Usage: pause_while_busy.py SERVER [SERVER ...]; with two, they are named
before and after.
"""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

FILL_PATHS = int(os.environ.get("FILL_PATHS", "10000"))
READ_TAGS_MB = int(os.environ.get("READ_TAGS_MB", "64"))
CAP_S = float(os.environ.get("CAP_S", "20"))
NESTED_BYTES = 7 * 1024 * 1024
GOAL_MS = 100

STUB_CURL = """#!/bin/sh
d=$(dirname "$0")
: > "$d/started"
case "$(cat "$d/mode" 2>/dev/null)" in
  stall) sleep 15 ;;
  nested) cat "$d/nested.json" ;;
  *) echo '{}' ;;
esac
"""


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


class Server:
    def __init__(self, program, work, name):
        self.home = os.path.join(work, "home-" + name)
        for sub in ("", ".local/share", ".config", ".cache", "run"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        data = os.path.join(self.home, ".local/share/dir.azavovizizavav.adi")
        os.makedirs(data, exist_ok=True)
        # A token in the settings file as an older version kept it: the
        # statistics are then posted.
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"app_token": "bench-token"}, f)
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_DATA_HOME=self.home + "/.local/share", XDG_CONFIG_HOME=self.home + "/.config",
                   XDG_CACHE_HOME=self.home + "/.cache", XDG_RUNTIME_DIR=self.home + "/run",
                   SDL_AUDIODRIVER="dummy", PATH=os.path.join(work, "stub") + ":" + env.get("PATH", "/usr/bin:/bin"),
                   SPINDREL_WEB_BASE="http://127.0.0.1:9")
        env.pop("USERPROFILE", None)
        self.proc = subprocess.Popen([program, "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on http://127.0.0.1:"):
            raise RuntimeError(program + ": " + line)
        self.port = int(line.rsplit(":", 1)[1])

    def invoke(self, command, args=None, timeout=600):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            body = json.dumps(args or {})
            conn.request("POST", "/invoke/" + command, body, {"Content-Type": "application/json"})
            r = conn.getresponse()
            return r.status, json.loads(r.read() or b"null")
        finally:
            conn.close()

    def status(self):
        return self.invoke("status")[1]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wait_until(pred, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return False


def measure(server, stub, start, release):
    """Starts the stall, sends pause while it runs: (answered ms, applied ms, stall s)."""
    server.invoke("play")
    if not wait_until(lambda: server.status().get("playing")):
        raise RuntimeError("the tone does not play")
    started = os.path.join(stub, "started")
    if os.path.exists(started):
        os.remove(started)
    stall = {}

    def run_stall():
        t = time.monotonic()
        stall["reply"] = start()
        stall["secs"] = time.monotonic() - t

    worker = threading.Thread(target=run_stall)
    worker.start()
    # Under way: the curl stand-in has started, or half a second has passed.
    wait_until(lambda: os.path.exists(started) or "secs" in stall, 0.5)
    time.sleep(0.05)
    answer = {}

    def send_pause():
        t = time.monotonic()
        server.invoke("pause")
        answer["ms"] = (time.monotonic() - t) * 1000

    t0 = time.monotonic()
    pauser = threading.Thread(target=send_pause)
    pauser.start()
    applied = None
    end = t0 + CAP_S
    while time.monotonic() < end:
        if not server.status().get("playing"):
            applied = (time.monotonic() - t0) * 1000
            break
        time.sleep(0.005)
    pauser.join(max(0.0, end - time.monotonic()))
    capped = pauser.is_alive()
    if capped or "secs" not in stall:
        release()
    pauser.join()
    worker.join()
    if applied is None:
        wait_until(lambda: not server.status().get("playing"), 600)
    return (None if capped else answer["ms"]), applied, stall.get("secs", 0.0)


def main():
    programs = sys.argv[1:]
    if not programs:
        print(__doc__)
        return 2
    names = ["before", "after"] if len(programs) == 2 else ["program %d" % (i + 1) for i in range(len(programs))]
    work = tempfile.mkdtemp(prefix="pause-bench-")
    try:
        stub = os.path.join(work, "stub")
        os.makedirs(stub)
        with open(os.path.join(stub, "curl"), "w") as f:
            f.write(STUB_CURL)
        os.chmod(os.path.join(stub, "curl"), 0o755)
        half = NESTED_BYTES // 2
        with open(os.path.join(stub, "nested.json"), "w") as f:
            f.write("[" * half + "]" * half)
        tone = os.path.join(work, "tone.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=600", "-ac", "2", "-b:a", "64k", tone)
        music = os.path.join(work, "music")
        os.makedirs(music)
        one = os.path.join(work, "one.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-ac", "2", "-b:a", "64k", one)
        paths = []
        for i in range(FILL_PATHS):
            p = os.path.join(music, "%05d track.mp3" % i)
            os.link(one, p)
            paths.append(p)
        zeros = os.path.join(work, "zeros.mp3")
        with open(zeros, "wb") as f:
            f.truncate(READ_TAGS_MB << 20)
        fifo = os.path.join(work, "dest.cass")

        def set_mode(mode):
            with open(os.path.join(stub, "mode"), "w") as f:
                f.write(mode)

        def drain_fifo():
            def read():
                with open(fifo, "rb") as f:
                    while f.read(1 << 20):
                        pass
            threading.Thread(target=read, daemon=True).start()

        def nothing():
            pass

        stalls = [
            ("fill", "fill_cassette, %d paths" % FILL_PATHS, None,
             lambda s: s.invoke("fill_cassette", {"name": "Big", "paths": paths}), nothing),
            ("stats", "report_stats, service silent", "stall", lambda s: s.invoke("report_stats"), nothing),
            ("read_tags", "read_tags, %d MB of zeros" % READ_TAGS_MB, None,
             lambda s: s.invoke("read_tags", {"path": zeros}), nothing),
            ("fifo", "export_cassette to a FIFO", None,
             lambda s: s.invoke("export_cassette", {"name": "Small", "dest": fifo}), drain_fifo),
            ("nested", "radio_countries, 7 MB nested", "nested", lambda s: s.invoke("radio_countries"), nothing),
        ]
        results = {}
        for name, program in zip(names, programs):
            server = Server(program, work, name.replace(" ", "-"))
            try:
                for tape, length in (("Big", 0), ("Small", 90)):
                    server.invoke("create_cassette", {"name": tape, "lengthMin": length, "color": "", "design": ""})
                server.invoke("add_to_cassette", {"name": "Small", "paths": paths[:2], "side": 0})
                server.invoke("load_queue", {"paths": [tone], "start": 0})
                for key, label, mode, start, release in stalls:
                    set_mode(mode or "")
                    if os.path.exists(fifo):
                        os.remove(fifo)
                    if key == "fifo":
                        os.mkfifo(fifo)
                    results[name, key] = measure(server, stub, lambda s=server, st=start: st(s), release)
                    a, p, secs = results[name, key]
                    print("  %s, %s: pause answered %s, applied %s (the stall took %.1f s)" % (
                        name, label, "after more than %d s" % CAP_S if a is None else "%.0f ms" % a,
                        "after more than %d s" % CAP_S if p is None else "%.0f ms" % p, secs), flush=True)
            finally:
                server.close()

        def cell(v):
            return "> %d s" % CAP_S if v is None else "%.0f ms" % v

        print("-- pause while busy: answered / applied" + (" (before | after)" if len(names) == 2 else ""))
        for key, label, *_ in stalls:
            row = "  %-34s" % label
            for name in names:
                a, p, _ = results[name, key]
                row += " %s: %9s / %9s " % (name, cell(a), cell(p))
            a, p, _ = results[names[-1], key]
            met = a is not None and p is not None and a <= GOAL_MS and p <= GOAL_MS
            print(row + " goal <= %d ms: %s" % (GOAL_MS, "met" if met else "NOT met"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
