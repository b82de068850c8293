// Browser-test harness: a real back end (spindrel-test-server) with a temp
// HOME, Debian's Chromium driven by playwright-core, and one page per
// program window with the shell shim injected.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(HERE, '../..');
export const BUILD = process.env.SPINDREL_BUILD_DIR || path.join(REPO, 'build');
export const CHROMIUM = process.env.SPINDREL_CHROMIUM || '/usr/bin/chromium';
const SHIM = fs.readFileSync(path.join(HERE, 'shim.js'), 'utf8');
const SERVER_START_MS = 20000;
const DECK_SIZE = { width: 500, height: 660 };

export function serverCommand() {
  // SPINDREL_TEST_SERVER lets a developer point the suite at another build of the transport.
  return process.env.SPINDREL_TEST_SERVER || path.join(BUILD, 'bin', 'spindrel-test-server');
}

// Why the suite cannot run here, or null when it can.
export function skipReason() {
  if (!fs.existsSync(CHROMIUM)) return `chromium not found at ${CHROMIUM}`;
  if (!fs.existsSync(serverCommand())) return `test transport not built: ${serverCommand()}`;
  return null;
}

export function tempHome(prefix = 'spindrel-browser-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const d of ['home', 'data', 'config', 'cache', 'music']) fs.mkdirSync(path.join(root, d), { recursive: true });
  return root;
}

export function homeEnv(root) {
  return {
    ...process.env,
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    SDL_AUDIODRIVER: 'dummy',
  };
}

export async function startServer(root) {
  const cmd = serverCommand();
  const args = cmd.endsWith('.mjs') ? [cmd, '--port', '0'] : ['--port', '0'];
  const exe = cmd.endsWith('.mjs') ? process.execPath : cmd;
  const proc = spawn(exe, args, { env: homeEnv(root), stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  proc.stderr.on('data', (d) => stderr.push(d.toString()));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test server did not start: ' + stderr.join(''))), SERVER_START_MS);
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once('line', (line) => {
      clearTimeout(timer);
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (m) resolve(m[1]); else reject(new Error('unexpected first line: ' + line));
    });
    proc.once('exit', (code) => { clearTimeout(timer); reject(new Error(`test server exited (${code}): ${stderr.join('')}`)); });
  });
  proc.stdout.resume();
  return {
    url,
    proc,
    stderr: () => stderr.join(''),
    async invoke(cmdName, body = {}) {
      const r = await fetch(`${url}/invoke/${cmdName}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
      });
      const text = await r.text();
      if (r.status !== 200) throw new Error(`${cmdName}: ${r.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    async stop() {
      if (proc.exitCode !== null) return;
      const done = new Promise((r) => proc.once('exit', r));
      proc.stdin.end();
      proc.kill('SIGTERM');
      await Promise.race([done, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    },
  };
}

// One browser with one shared storage (like the program's one web context);
// pages stand for windows, keyed by label.
export class Shell {
  constructor(context, base, root) {
    this.context = context;
    this.base = base;
    this.root = root;
    this.windows = new Map();
    this.ops = [];
    this.dialogs = [];
    this.events = [];
    this.consoleErrors = [];
  }

  static async launch(base, root) {
    const userData = fs.mkdtempSync(path.join(root, 'chromium-'));
    const context = await chromium.launchPersistentContext(userData, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: DECK_SIZE,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-renderer-backgrounding',
        '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows'],
    });
    const shell = new Shell(context, base, root);
    await context.exposeBinding('__shimOp', (source, name, args) => shell.handleOp(source.page, name, args));
    for (const p of context.pages()) await p.close();
    return shell;
  }

  labelOf(page) {
    for (const [label, p] of this.windows) if (p === page) return label;
    return null;
  }

  async open(label = 'main', { delayMs = 0, size } = {}) {
    const page = await this.context.newPage();
    if (size) await page.setViewportSize(size);
    page.on('pageerror', (e) => this.consoleErrors.push(`${label}: ${e.message}`));
    page.on('close', () => { if (this.windows.get(label) === page) this.windows.delete(label); });
    await page.addInitScript({ content: `(${SHIM})(${JSON.stringify({ label, delayMs })});` });
    this.windows.set(label, page);
    await page.goto(`${this.base}/index.html`);
    return page;
  }

  opsOf(label, name) {
    return this.ops.filter((o) => o.label === label && (!name || o.op === name));
  }

  async handleOp(page, name, args) {
    const from = this.labelOf(page);
    switch (name) {
      case 'win': {
        const [label, op, ...rest] = args;
        this.ops.push({ label, op, args: rest, from });
        const target = this.windows.get(label);
        if (op === 'close' && target) { await target.close(); return null; }
        if (op === 'setSize' && target) {
          const [w, h] = rest;
          if (w > 0 && h > 0) await target.setViewportSize({ width: Math.round(w), height: Math.round(h) }).catch(() => {});
          return null;
        }
        if (op === 'isMaximized') return false;
        if (op === 'outerPosition') return { x: 100, y: 100 };
        if (op === 'innerSize' || op === 'outerSize') return target ? target.viewportSize() : null;
        if (op === 'currentMonitor') return { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
        return null;
      }
      case 'all':
        return [...this.windows.keys()];
      case 'panel': {
        const [cmd, label] = args;
        this.ops.push({ label, op: cmd, args: [label], from });
        const open = this.windows.get(label);
        if (cmd === 'toggle_panel' && open) { await open.close(); return false; }
        if (!open) await this.open(label, { size: { width: 496, height: 420 } });
        return cmd === 'toggle_panel' ? true : null;
      }
      case 'emit': {
        const [event, payload] = args;
        this.events.push({ event, payload, from });
        for (const p of this.windows.values()) {
          await p.evaluate(([e, pl]) => window.__shimDeliver && window.__shimDeliver(e, pl), [event, payload]).catch(() => {});
        }
        return null;
      }
      case 'dialog': {
        const [kind, opts] = args;
        this.ops.push({ label: from, op: 'dialog', args: [kind, opts], from });
        return this.dialogs.length ? this.dialogs.shift() : null;
      }
      default:
        throw new Error('unknown shell operation ' + name);
    }
  }

  async move(label, x, y) {
    await this.windows.get(label).evaluate(([a, b]) => window.__shimMoved(a, b), [x, y]);
  }

  async close() {
    await this.context.close().catch(() => {});
  }
}

// A whole test world: temp folders, a back end, a browser.
export async function world() {
  const root = tempHome();
  await writePlayerSettings(root);
  const server = await startServer(root);
  const shell = await Shell.launch(server.url, root);
  return {
    root, server, shell,
    async restartServer() {
      await server.stop();
      const next = await startServer(root);
      this.server = next;
      shell.base = next.url;
      return next;
    },
    async close() {
      await shell.close();
      await this.server.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// The folder and settings file the real program starts from, with a
// now-playing port of the test's own (8321 may be a running player's).
export const APP_ID = 'dir.azavovizizavav.adi';
export async function freePort() {
  const srv = net.createServer();
  await new Promise((resolve, reject) => { srv.once('error', reject); srv.listen(0, '127.0.0.1', resolve); });
  const { port } = srv.address();
  await new Promise((resolve) => srv.close(resolve));
  return port;
}
export async function writePlayerSettings(root, record = {}) {
  const dir = path.join(root, 'data', APP_ID);
  fs.mkdirSync(dir, { recursive: true });
  const settings = { ...record, now_playing: { http: { port: await freePort() } } };
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings, null, 2));
}

// Audio fixtures made at test time.
// `args`: more of ffmpeg's output options (a bitrate, no tag headers).
export function makeTone(dir, name, { secs = 6, freq = 440, title, artist, args = [] } = {}) {
  const file = path.join(dir, name);
  const meta = [];
  if (title) meta.push('-metadata', `title=${title}`);
  if (artist) meta.push('-metadata', `artist=${artist}`);
  const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `sine=frequency=${freq}:duration=${secs}:sample_rate=44100`, '-ac', '2', ...meta, ...args, file]);
  if (r.status !== 0) throw new Error('ffmpeg failed: ' + r.stderr);
  return file;
}

export async function waitFor(fn, { timeout = 30000, interval = 50, message = 'condition' } = {}) {
  const t0 = Date.now();
  let lastErr;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) { lastErr = e; }
    if (Date.now() - t0 > timeout) throw new Error(`timed out waiting for ${message}${lastErr ? ': ' + lastErr.message : ''}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Plays `track` for a moment and stops: null when the back end can play,
// else why not (a machine without audio output), so playback tests can skip.
export async function playbackUnavailable(server, track) {
  try {
    await server.invoke('load_queue', { paths: [track], start: 0 });
    await waitFor(async () => (await server.invoke('status')).playing, { timeout: 6000, message: 'playback' });
    await server.invoke('stop');
    return null;
  } catch (e) {
    const why = String(e && e.message);
    if (!/is not available yet|timed out/.test(why)) throw e;
    console.log(`# playback not available: ${why}`);
    return `playback not available: ${why}`;
  }
}
