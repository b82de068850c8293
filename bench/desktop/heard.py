#!/usr/bin/env python3
"""When a command is heard, at the sound server's sink.

heard.py NAME server TEST_SERVER   drives the program's back end (the test transport)
heard.py NAME audacious            drives Audacious (headless, through audtool)

Needs a private PulseAudio whose default sink is bench_sink (as background.sh
starts it) and parec/pactl. What the sink plays is read from its monitor in
10 ms chunks and timed as it arrives. Prints one line:
  NAME: pause N ms, volume N ms, seek N ms heard after the command; sink
  SUSPENDED N s after pause, N s after stop; resume: onset N % of full level
  (its first 2.3 ms: near 100 is a click); between tracks: N ms of silence
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import wave

RATE = 44100
CHUNK = 441  # 10 ms


def write_tone(path, parts, phase=0.0):
    """parts: [(seconds, freq)], amplitude 0.4; returns the phase at the end (continues a tone across files)."""
    frames = bytearray()
    for secs, freq in parts:
        step = 2 * math.pi * freq / RATE
        for _ in range(int(secs * RATE)):
            v = int(0.4 * 32767 * math.sin(phase))
            frames += struct.pack("<hh", v, v)
            phase += step
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    return phase


class Monitor:
    """The sink's monitor, chunk by chunk, with the time each chunk arrived."""

    def __init__(self):
        self.chunks = []  # (arrival, samples)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["parec", "-d", "bench_sink.monitor", "--raw", "--format=s16le", "--channels=1",
             f"--rate={RATE}", "--latency-msec=10"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            data = self.proc.stdout.read(CHUNK * 2)
            if not data:
                return
            now = time.monotonic()
            samples = struct.unpack(f"<{len(data) // 2}h", data)
            with self.lock:
                self.chunks.append((now, [s / 32768 for s in samples]))

    def since(self, t):
        with self.lock:
            return [c for c in self.chunks if c[0] >= t]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def rms(x):
    return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0


def power(x, freq):
    w = 2 * math.pi * freq / RATE
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2


def wait_chunk(mon, t, test, limit=5.0):
    """Seconds from t to the first chunk after t that passes test; None if none within limit."""
    end = time.monotonic() + limit
    seen = 0
    while time.monotonic() < end:
        chunks = mon.since(t)
        for arrival, samples in chunks[seen:]:
            if test(samples):
                return arrival - t
        seen = len(chunks)
        time.sleep(0.01)
    return None


def sink_state():
    out = subprocess.run(["pactl", "list", "sinks", "short"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) > 1 and f[1] == "bench_sink":
            return f[-1]
    return ""


def until_suspended(t, limit=10.0):
    while time.monotonic() - t < limit:
        if sink_state() == "SUSPENDED":
            return time.monotonic() - t
        time.sleep(0.02)
    return None


class Server:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
                   XDG_CACHE_HOME=home + "/cache")
        self.proc = subprocess.Popen([binary, "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True)
        line = self.proc.stdout.readline()
        self.base = line.split()[-1]

    def call(self, name, args=None):
        req = urllib.request.Request(f"{self.base}/invoke/{name}", data=json.dumps(args or {}).encode(), method="POST")
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"null")

    def load(self, paths):
        self.call("set_volume", {"value": 1.0})
        self.call("load_queue", {"paths": paths, "start": 0})

    def pause(self): self.call("pause")
    def play(self): self.call("play")
    def stop(self): self.call("stop")
    def volume(self, v): self.call("set_volume", {"value": v})
    def seek(self, s): self.call("seek", {"secs": s})
    def position(self): return self.call("status")["position"]
    def index(self): return self.call("status")["index"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)


class Audacious:
    def __init__(self, home):
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache")
        self.proc = None

    def tool(self, *args):
        return subprocess.run(["audtool", *args], capture_output=True, text=True, env=self.env).stdout.strip()

    def load(self, paths):
        self.proc = subprocess.Popen(["audacious", "-H", *paths], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(200):
            if self.tool("playback-status") == "playing":
                break
            time.sleep(0.1)
        self.tool("set-volume", "100")

    def pause(self): self.tool("playback-pause")
    def play(self): self.tool("playback-play")
    def stop(self): self.tool("playback-stop")
    def volume(self, v): self.tool("set-volume", str(int(v * 100)))
    def seek(self, s): self.tool("playback-seek", str(int(s)))
    def position(self):
        try:
            return float(self.tool("current-song-output-length-frames")) / 1000
        except ValueError:
            return 0.0
    def index(self):
        try:
            return int(self.tool("playlist-position")) - 1
        except ValueError:
            return -1

    def close(self):
        self.tool("shutdown")
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def wait_for(pred, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


def ms(v):
    return "—" if v is None else f"{v * 1000:.0f} ms"


def secs(v):
    return "—" if v is None else f"{v:.2f} s"


def main():
    name, kind = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    song = os.path.join(work, "song.wav")
    write_tone(song, [(10, 440), (10, 880)])
    first, second = os.path.join(work, "a.wav"), os.path.join(work, "b.wav")
    write_tone(second, [(3, 440)], write_tone(first, [(3, 440)]))
    player = Server(sys.argv[3], work) if kind == "server" else Audacious(work)
    mon = Monitor()
    loud = lambda x: rms(x) > 0.1
    quiet = lambda x: rms(x) < 0.02
    try:
        player.load([song])
        wait_for(lambda: player.position() > 1.0)
        level = rms(sum((c[1] for c in mon.since(time.monotonic() - 0.3)), []))

        t = time.monotonic()
        player.pause()
        pause = wait_chunk(mon, t, quiet)
        t = time.monotonic()
        player.play()
        wait_chunk(mon, t, loud)
        time.sleep(0.05)
        resumed = sum((c[1] for c in mon.since(t)), [])
        # How loud the first period (2.3 ms) after the onset is, against the
        # tone's full 0.4: a return at full level at once is a click.
        onset = next((i for i, v in enumerate(resumed) if abs(v) > 0.002), len(resumed))
        click = max((abs(v) for v in resumed[onset:onset + 100]), default=0.0) / 0.4
        time.sleep(0.5)

        t = time.monotonic()
        player.volume(0.5)
        volume = wait_chunk(mon, t, lambda x: rms(x) < 0.75 * level)
        time.sleep(0.3)
        player.volume(1.0)
        time.sleep(0.5)

        t = time.monotonic()
        player.seek(15)
        seek = wait_chunk(mon, t, lambda x: loud(x) and power(x, 880) > 4 * power(x, 440))
        time.sleep(0.5)

        # A recording of the monitor keeps the sink running: none meanwhile.
        mon.stop()
        time.sleep(0.5)
        t = time.monotonic()
        player.pause()
        suspend_pause = until_suspended(t)
        player.play()
        wait_for(lambda: sink_state() == "RUNNING", 10)
        time.sleep(1.0)
        t = time.monotonic()
        player.stop()
        suspend_stop = until_suspended(t)
        mon = Monitor()

        # Two tracks of one tone cut in two: what lies between them.
        player.load([first, second]) if kind == "server" else None
        if kind != "server":
            player.close()
            player = Audacious(work)
            player.load([first, second])
        start = time.monotonic()
        wait_for(lambda: player.index() == 1 and player.position() > 0.5, 15)
        heard = sum((c[1] for c in mon.since(start)), [])
        lit = [i for i, v in enumerate(heard) if abs(v) > 0.05]
        gap = 0
        if lit:
            run = 0
            for v in heard[lit[0]: lit[-1]]:
                run = run + 1 if abs(v) < 0.01 else 0
                gap = max(gap, run)
        print(f"{name}: pause {ms(pause)}, volume {ms(volume)}, seek {ms(seek)} heard after the command; "
              f"sink SUSPENDED {secs(suspend_pause)} after pause, {secs(suspend_stop)} after stop; "
              f"resume: onset {click * 100:.0f} % of full level; between tracks: {gap * 1000 / RATE:.0f} ms of silence")
    finally:
        mon.stop()
        player.close()


main()
