"""The helper server of the real-program contrast check, on 127.0.0.1.

  contrast_server.py X_SHOT WINDOW_NAME STREAM_FILE OUT_DIR

Prints "listening on PORT", then serves the page in the shell:
  GET /stream.mp3   the stream file, as a station that plays;
  GET /quiet.mp3    a station that answers and never sends a byte;
  GET /missing.mp3  404;
  POST /shot        shoots the screen; answers the shot's URL and where the
                    top left corner of the window named in the body's "name"
                    (else WINDOW_NAME) lies in it;
  GET /shot-N.png   that shot;
  POST /part        a panel window's result;
  GET /parts        how many parts came;
  POST /report      the deck's result, with the parts' failures and errors,
                    written to OUT_DIR/report.json; the server ends after it.
"""
import http.server
import json
import os
import re
import subprocess
import sys
import threading

x_shot, window_name, stream_file, out_dir = sys.argv[1:5]
done = threading.Event()
shots = [0]
parts = []


def window_corner(name):
    info = subprocess.run(['xwininfo', '-name', name], capture_output=True, text=True).stdout
    x = re.search(r'Absolute upper-left X:\s*(-?\d+)', info)
    y = re.search(r'Absolute upper-left Y:\s*(-?\d+)', info)
    return [int(x.group(1)), int(y.group(1))] if x and y else [0, 0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def head(self, code, kind, length=None):
        self.send_response(code)
        self.send_header('Access-Control-Allow-Origin', '*')
        self.send_header('Content-Type', kind)
        if length is not None:
            self.send_header('Content-Length', str(length))
        self.end_headers()

    def reply(self, code, kind, body):
        self.head(code, kind, len(body))
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split('?')[0]
        try:
            if path == '/stream.mp3':
                self.head(200, 'audio/mpeg')
                with open(stream_file, 'rb') as f:
                    while not done.is_set():
                        chunk = f.read(4096)
                        if not chunk:
                            f.seek(0)
                            continue
                        self.wfile.write(chunk)
            elif path == '/quiet.mp3':
                self.head(200, 'audio/mpeg')
                self.wfile.flush()
                done.wait()
            elif path == '/parts':
                self.reply(200, 'application/json', json.dumps(len(parts)).encode())
            elif re.fullmatch(r'/shot-\d+\.png', path):
                with open(os.path.join(out_dir, path[1:]), 'rb') as f:
                    self.reply(200, 'image/png', f.read())
            else:
                self.reply(404, 'text/plain', b'not found')
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        if self.path == '/part':
            parts.append(json.loads(body))
            self.reply(200, 'application/json', b'{}')
            return
        if self.path == '/report':
            r = json.loads(body)
            r['failures'] = r.get('failures', []) + [f for p in parts for f in p.get('failures', [])]
            r['errors'] = [p.get('error') for p in parts if p.get('error')]
            body = json.dumps(r).encode()
        if self.path == '/shot':
            req = json.loads(body or b'{}')
            shots[0] += 1
            name = 'shot-%d.png' % shots[0]
            subprocess.run([x_shot, os.path.join(out_dir, name)], capture_output=True, check=True)
            answer = {'url': '/' + name, 'origin': window_corner(req.get('name', window_name))}
            self.reply(200, 'application/json', json.dumps(answer).encode())
        elif self.path == '/report':
            with open(os.path.join(out_dir, 'report.json'), 'wb') as f:
                f.write(body)
            self.reply(200, 'application/json', b'{}')
            done.set()
        else:
            self.reply(404, 'text/plain', b'not found')

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header('Access-Control-Allow-Origin', '*')
        self.send_header('Access-Control-Allow-Headers', '*')
        self.end_headers()


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print('listening on %d' % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
done.wait()
server.shutdown()
