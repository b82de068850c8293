"""A radio station for tests: serves an endless 16-bit stereo 44.1 kHz WAV
tone at the pace it plays, on 127.0.0.1; prints its port first."""
import http.server
import math
import struct
import sys
import time

RATE = 44100
CHUNK = RATE // 10  # frames per tenth of a second


class Station(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "audio/wav")
        self.end_headers()
        header = b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " + struct.pack(
            "<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", 0xFFFFFFFF)
        tone = b"".join(struct.pack("<hh", v, v) for v in
                        (int(8000 * math.sin(2 * math.pi * 330 * i / RATE)) for i in range(CHUNK)))
        start = time.monotonic()
        sent = 0
        try:
            self.wfile.write(header)
            while True:
                self.wfile.write(tone)
                sent += 1
                # A little ahead of the clock, never far ahead.
                delay = start + (sent - 5) / 10 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Station)
print(server.server_address[1], flush=True)
server.serve_forever()
