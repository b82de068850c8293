#!/usr/bin/env python3
"""The library commands over a large collection, through the test transport.

A music folder of 50,000 files (hard links of a few small generated tracks) is
made in a private temporary folder; each case then runs against a fresh
spindrel-test-server (so nothing is remembered from an earlier case) with a
home of its own, and times the command as a caller sees it:

  fill_cassette of 5,000 and of 50,000 paths     goal: 50,000 <= 10 x 5,000
  read_cassette of 50,000 tracks                  goal: <= 3 s (first read, and again)
  load_cassette of 20,000 tracks                  goal: first track plays <= 1 s
  read_cassette of a tape of 2,000 empty files    goal: <= 5 s
  import_library of 2,000 tapes                   goal: <= 2 s

Given two servers (--server LABEL=PATH, twice), every case runs on each in
turn, so the figures of both come from one run on the same machine.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

APP_ID = "dir.azavovizizavav.adi"


class Server:
    """One test server with its own home; ends when it is closed."""

    def __init__(self, exe, home):
        env = dict(os.environ)
        env.update(HOME=os.path.join(home, "home"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   SDL_AUDIODRIVER="dummy")
        self.proc = subprocess.Popen([exe, "--port", "0"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            raise RuntimeError("test server did not start: " + line)
        self.url = line.split()[2]

    def send(self, command, args=None, timeout=3600):
        """The reply's bytes."""
        body = json.dumps(args or {}).encode()
        request = urllib.request.Request(self.url + "/invoke/" + command, data=body, method="POST")
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.read()

    def call(self, command, args=None, timeout=3600):
        return json.loads(self.send(command, args, timeout) or b"null")

    def timed(self, command, args=None, timeout=3600):
        """Seconds until the whole reply came (not parsed here), or None when it
        did not come within `timeout`."""
        start = time.monotonic()
        try:
            self.send(command, args, timeout)
        except urllib.error.HTTPError:
            raise
        except (TimeoutError, OSError) as e:
            if "timed out" in str(e):
                return None
            raise
        return time.monotonic() - start

    def peek_status(self):
        """`playing` and `index` of a status reply, read from its first bytes: they
        come before the queue, whose size would otherwise be measured too."""
        host, port = self.url.split("//")[1].split(":")
        conn = http.client.HTTPConnection(host, int(port), timeout=60)
        try:
            conn.request("POST", "/invoke/status", body=b"{}")
            head = conn.getresponse().read(256).decode(errors="replace")
        finally:
            conn.close()
        playing = re.search(r'"playing":(true|false)', head)
        index = re.search(r'"index":(-?\d+)', head)
        return {"playing": playing.group(1) == "true", "index": int(index.group(1))}

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def make_home(root):
    home = tempfile.mkdtemp(dir=root, prefix="home-")
    data = os.path.join(home, "data", APP_ID)
    os.makedirs(os.path.join(data, "cassettes"))
    for d in ("home", "config", "cache"):
        os.makedirs(os.path.join(home, d))
    # No now-playing outputs: nothing of them is measured, and port 8321 may be taken.
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"now_playing": {"files": {"enabled": False}, "http": {"enabled": False}}}, f)
    return home


def store_tape(home, slug, name, tracks, length_min=0):
    path = os.path.join(home, "data", APP_ID, "cassettes", slug + ".json")
    with open(path, "w") as f:
        json.dump({"name": name, "tracks": tracks, "tracks_b": [], "length_min": length_min, "color": "",
                   "design": ""}, f)


def make_music(root, count):
    """`count` files under root/music, hard links of four short tagged tracks."""
    sources = []
    for i, (ext, codec) in enumerate([("mp3", "libmp3lame"), ("flac", "flac"), ("ogg", "libvorbis"),
                                      ("m4a", "aac")]):
        path = os.path.join(root, "source." + ext)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=%d:duration=3" % (330 + 110 * i), "-c:a", codec, "-metadata",
                        "title=Bench %s" % ext, "-metadata", "artist=Bench Band", "-metadata",
                        "album=Bench Album", path], check=True)
        sources.append(path)
    music = os.path.join(root, "music")
    per_album, per_artist = 100, 10
    for n in range(count):
        artist, album, track = n // (per_album * per_artist), n // per_album % per_artist, n % per_album
        folder = os.path.join(music, "Artist %03d" % artist, "Album %02d" % album)
        if track == 0:
            os.makedirs(folder, exist_ok=True)
        source = sources[n % len(sources)]
        os.link(source, os.path.join(folder, "%03d Song %d%s" % (track, n, os.path.splitext(source)[1])))
    return music


def make_empty_files(root, count):
    folder = os.path.join(root, "empty")
    os.makedirs(folder)
    paths = []
    for n in range(count):
        path = os.path.join(folder, "Band - Empty %d.mp3" % n)
        open(path, "w").close()
        paths.append(path)
    return paths


def make_backup(root, tapes, tracks, paths):
    path = os.path.join(root, "backup.json")
    cassettes = [{"name": "Backup tape %d" % t, "tracks": paths[t * tracks:(t + 1) * tracks], "tracks_b": [],
                  "length_min": 90, "color": "#336699", "design": ""} for t in range(tapes)]
    with open(path, "w") as f:
        json.dump({"version": 1, "cassettes": cassettes}, f, indent=2)
    return path


def wait_status(server, pred, timeout):
    """Seconds until a status reply satisfies `pred`, polled every 20 ms; None past `timeout`."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if pred(server.peek_status()):
            return time.monotonic() - start
        time.sleep(0.02)
    return None


class Case:
    """One figure per server label: seconds, None when given up, or a text."""

    def __init__(self, name, goal=""):
        self.name, self.goal, self.figures = name, goal, {}


def run_cases(labels, servers, root, music_paths, empty_paths, backup, tapes, limit, runs):
    """Every step runs for each server in turn, so both see the same machine."""
    homes = {label: make_home(root) for label in labels}
    loaded = min(20000, len(music_paths))
    cases = []

    def step(case, work):
        cases.append(case)
        for label in labels:
            server = Server(servers[label], homes[label])
            try:
                case.figures[label] = work(server, label)
            except urllib.error.HTTPError as e:
                case.figures[label] = "failed: " + e.read().decode()[:60]
            finally:
                server.close()

    def make_tapes(server, home):
        for name in ("Five", "Fifty"):
            server.call("create_cassette", {"name": name, "lengthMin": 0, "color": "", "design": ""})
        store_tape(home, "twenty", "Twenty", music_paths[:loaded], 0)
        store_tape(home, "empty", "Empty", empty_paths, 90)

    for label in labels:
        server = Server(servers[label], homes[label])
        make_tapes(server, homes[label])
        server.close()

    many, tenth = len(music_paths), len(music_paths) // 10

    def fill(name, paths):
        """The median of `runs` fills, each onto a new empty tape by a fresh server."""
        def work(s, label):
            times = [s.timed("fill_cassette", {"name": name, "paths": paths}, limit)]
            for run in range(1, runs):
                if times[-1] is None:
                    return None
                tape = "%s %d" % (name, run)
                store_tape(homes[label], tape.lower().replace(" ", "-"), tape, [])
                again = Server(servers[label], homes[label])
                try:
                    times.append(again.timed("fill_cassette", {"name": tape, "paths": paths}, limit))
                finally:
                    again.close()
            return None if None in times else sorted(times)[len(times) // 2]
        return work

    fill5 = Case("fill_cassette, {:,} paths".format(tenth) + (", median of %d" % runs if runs > 1 else ""))
    step(fill5, fill("Five", music_paths[:tenth]))
    fill50 = Case("fill_cassette, {:,} paths".format(many) + (", median of %d" % runs if runs > 1 else ""))
    step(fill50, fill("Fifty", music_paths))
    ratio = Case("  {:,} / {:,}".format(many, tenth), "<= 10")
    cases.append(ratio)
    for label in labels:
        a, b = fill5.figures.get(label), fill50.figures.get(label)
        if isinstance(a, float) and isinstance(b, float):
            ratio.figures[label] = b / a
    read_again = Case("read_cassette, {:,} tracks, again".format(many), "<= 3 s")

    def read_twice(s, label):
        first = s.timed("read_cassette", {"name": "Fifty"}, limit)
        read_again.figures[label] = s.timed("read_cassette", {"name": "Fifty"}, limit)
        return first

    step(Case("read_cassette, {:,} tracks, first".format(many), "<= 3 s"), read_twice)
    cases.append(read_again)

    def first_track(s, label):
        start = time.monotonic()
        s.call("load_cassette", {"name": "Twenty", "start": 0})
        waited = wait_status(s, lambda st: st["playing"] and st["index"] == 0, limit)
        return None if waited is None else time.monotonic() - start

    step(Case("load_cassette, {:,} tracks: first plays".format(loaded), "<= 1 s"), first_track)

    def paused(s, label):
        s.call("load_cassette", {"name": "Twenty", "start": 0})
        start = time.monotonic()
        s.call("pause")
        waited = wait_status(s, lambda st: st["index"] == 0 and not st["playing"], limit)
        return None if waited is None else time.monotonic() - start

    step(Case("  a pause sent with it is applied after"), paused)
    step(Case("read_cassette, {:,} empty files".format(len(empty_paths)), "<= 5 s"),
         lambda s, label: s.timed("read_cassette", {"name": "Empty"}, limit))
    step(Case("import_library, {:,} tapes".format(tapes), "<= 2 s"),
         lambda s, label: s.timed("import_library", {"src": backup}, limit))
    for home in homes.values():
        shutil.rmtree(home, ignore_errors=True)
    return cases


def show(cases, labels, limit):
    def cell(case, label):
        v = case.figures.get(label)
        if isinstance(v, str):
            return v
        if v is None:
            return "> %d s" % limit if label in case.figures else "-"
        return "%.2f" % v if case.goal == "<= 10" else "%.2f s" % v

    compare = len(labels) == 2
    print("%-44s %-7s" % ("case", "goal") + "".join(" %14s" % l for l in labels) +
          ("  %s / %s" % (labels[1], labels[0]) if compare else ""))
    for case in cases:
        line = "%-44s %-7s" % (case.name, case.goal) + "".join(" %14s" % cell(case, l) for l in labels)
        if compare:
            a, b = case.figures.get(labels[0]), case.figures.get(labels[1])
            if isinstance(a, float) and isinstance(b, float):
                line += "  %.3f" % (b / a)
            elif isinstance(b, float) and a is None and labels[0] in case.figures:
                line += "  < %.4f" % (b / limit)
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", required=True, metavar="LABEL=PATH",
                        help="a spindrel-test-server to measure; give two to compare (the first is 'before')")
    parser.add_argument("--limit", type=int, default=300, help="seconds a command may take before it is given up")
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=1, help="fills of each size, of which the median is shown")
    args = parser.parse_args()
    servers = dict(s.split("=", 1) for s in args.server)
    labels = [s.split("=", 1)[0] for s in args.server]

    root = tempfile.mkdtemp(prefix="spindrel-collection-bench-")
    try:
        music = make_music(root, args.files)
        scan = Server(servers[labels[-1]], make_home(root))
        start = time.monotonic()
        paths = scan.call("scan_audio_dir", {"dir": music})
        print("scan_audio_dir of the folder: %d files in %.2f s" % (len(paths), time.monotonic() - start))
        scan.close()
        empty_paths = make_empty_files(root, 2000)
        backup = make_backup(root, 2000, 10, paths)
        show(run_cases(labels, servers, root, paths, empty_paths, backup, 2000, args.limit, args.runs), labels,
             args.limit)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
