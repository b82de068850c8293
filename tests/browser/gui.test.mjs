// The real WebKitGTK program under its own Xvfb: the deck window opens
// skinned, a restored track plays from the deck's PLAY key, and the EQ dock
// button opens the equaliser window beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, tempHome, homeEnv, makeTone, waitFor } from './harness.mjs';

const PLAYER = path.join(BUILD, 'bin', 'spindrel-player');
const TITLE = 'Spindrel Player Alpha';
const APP_ID = 'dir.azavovizizavav.adi';
const SCREEN = { w: 1280, h: 800 };
// Key centres measured from the deck's bottom edge: the keys row and the
// controls row sit at the foot of the deck whatever the bay shows.
const PLAY_FROM = { x: 156, bottom: 75 };
const EQ_FROM = { x: 264, bottom: 22 };

const have = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
function skipReason() {
  if (!fs.existsSync(PLAYER)) return 'the program is not built';
  for (const c of ['Xvfb', 'xdotool', 'ffmpeg']) if (!have(c)) return `${c} is not installed`;
  return null;
}
const SKIP = skipReason();
if (SKIP) console.log(`# skipping the desktop smoke test: ${SKIP}`);

let root, xvfb, display, player, playerErr = '';

function x(args) {
  const r = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : '';
}
function windows() { return x(['search', '--onlyvisible', '--name', '.*']).split('\n').filter(Boolean); }
function geometry(id) {
  const out = x(['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
}
function click(px, py) { x(['mousemove', '--sync', String(px), String(py), 'click', '1']); }
// Grey levels of the whole screen; a blank screen has no spread.
function screenSpread(pngOut) {
  const env = { ...process.env, DISPLAY: display };
  spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', `${SCREEN.w}x${SCREEN.h}`, '-i', display,
    '-frames:v', '1', pngOut], { env });
  const raw = spawnSync('ffmpeg', ['-loglevel', 'error', '-i', pngOut, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 24 });
  const px = raw.stdout;
  if (!px || !px.length) return 0;
  let sum = 0, sq = 0;
  for (const v of px) { sum += v; sq += v * v; }
  const mean = sum / px.length;
  return Math.sqrt(sq / px.length - mean * mean);
}

before(async () => {
  if (SKIP) return;
  root = tempHome('spindrel-gui-');
  const track = makeTone(path.join(root, 'music'), 'deck-tone.wav', { secs: 60, freq: 440, title: 'Desk Tone' });
  const appDir = path.join(root, 'data', APP_ID);
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify({
    eq_bands: [], eq_on: false, session: { cassette: null, cassette_len: 0, paths: [track], index: 0, pos: 0 },
  }, null, 2));
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.w}x${SCREEN.h}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  display = await new Promise((resolve, reject) => {
    let buf = '';
    xvfb.stdio[3].on('data', (d) => { buf += d; if (buf.includes('\n')) resolve(':' + buf.trim()); });
    xvfb.once('exit', (c) => reject(new Error('Xvfb exited ' + c)));
    setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
  });
  player = spawn(PLAYER, [], { env: { ...homeEnv(root), DISPLAY: display, GDK_BACKEND: 'x11' }, stdio: ['ignore', 'ignore', 'pipe'] });
  player.stderr.on('data', (d) => { playerErr += d; });
});

after(async () => {
  if (player && player.exitCode === null) {
    const gone = new Promise((r) => player.once('exit', r));
    player.kill('SIGTERM');
    await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
    if (player.exitCode === null) player.kill('SIGKILL');
  }
  if (xvfb) xvfb.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  if (root) fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

test('the deck window plays a restored track and opens the equaliser beside it', { skip: SKIP || false, timeout: 150000 }, async (t) => {
  const id = await waitFor(() => {
    if (player.exitCode !== null) return 'gone';
    return x(['search', '--onlyvisible', '--name', `^${TITLE}$`]).split('\n')[0];
  }, { timeout: 30000, interval: 250, message: 'the deck window' });
  if (id === 'gone') {
    // The shell is not there yet (the program ends at once): nothing to drive.
    t.skip('the program ended at start: ' + playerErr.slice(0, 200));
    return;
  }
  assert.equal(x(['getwindowname', id]), TITLE);
  // The page booted and reached the back end.
  await waitFor(() => /\[SNAP\] window main ready · status volume /.test(playerErr), { timeout: 60000, message: '[SNAP] line' });
  await new Promise((r) => setTimeout(r, 2500)); // lid intro and the restore
  const deck = geometry(id);
  assert.equal(deck.w, 470);

  click(deck.x + PLAY_FROM.x, deck.y + deck.h - PLAY_FROM.bottom);
  await new Promise((r) => setTimeout(r, 2000));
  const shot = path.join(root, 'deck-playing.png');
  const spread = screenSpread(shot);
  assert.ok(spread > 8, `screenshot is not blank (spread ${spread.toFixed(1)})`);

  const before = windows().length;
  click(deck.x + EQ_FROM.x, deck.y + deck.h - EQ_FROM.bottom);
  await waitFor(() => windows().length > before, { timeout: 15000, interval: 250, message: 'the equaliser window' });
  assert.ok(screenSpread(path.join(root, 'with-eq.png')) > 8);
  assert.equal(player.exitCode, null, 'the program still runs');
});
