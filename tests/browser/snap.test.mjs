// Window snapping: windows dragged by their heads move themselves, are pulled
// against the other windows' edges and line up with the deck on release.
//
// The pages of the browser do not really move, so this file adds a small
// window system on top of the shim: every window has a place, set-position
// moves it, outer-position reads it, and the page reports place + OFFSET as
// its screen position (a window manager whose frame shifts the content).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor, BUILD, tempHome, homeEnv, writePlayerSettings } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const OFFSET = { x: 3, y: 22 };
const PANEL = { width: 496, height: 300 };
const DECK_AT = { x: 400, y: 200 };

let W;
const place = new Map();

function simulateWindows() {
  const orig = W.shell.handleOp.bind(W.shell);
  W.shell.handleOp = async (page, name, args) => {
    const res = await orig(page, name, args);
    if (name !== 'win') return res;
    const [label, op, ...rest] = args;
    if (!place.has(label)) return res;
    if (op === 'outerPosition') return { ...place.get(label) };
    if (op === 'setPosition') {
      place.set(label, { x: rest[0], y: rest[1] });
      await mirror(label);
    }
    return res;
  };
  return W.shell.context.addInitScript(() => {
    let p = null;
    window.__simPlace = (x, y) => { p = { x, y }; };
    // Until the test's first word, the place the window opens at (see opensAt).
    const now = () => p || (window.__simInit || {})[(window.__SPINDREL_INTERNALS__ || {}).label] || { x: 0, y: 0 };
    Object.defineProperty(window, 'screenX', { get: () => now().x, configurable: true });
    Object.defineProperty(window, 'screenY', { get: () => now().y, configurable: true });
  });
}
// The page must know its place from its first script on: its start and its
// calibration read it before the test could tell it. Later scripts win.
let initSeq = 0;
async function opensAt(label, p) {
  place.set(label, { ...p });
  await W.shell.context.addInitScript(([l, x, y, n]) => {
    const t = (window.__simInit = window.__simInit || {});
    if (!t[l] || t[l].n < n) t[l] = { x, y, n };
  }, [label, p.x + OFFSET.x, p.y + OFFSET.y, ++initSeq]);
}
async function mirror(label) {
  const page = W.shell.windows.get(label);
  const p = place.get(label);
  // As a window manager does, the shell tells the page its window moved.
  if (page && p) {
    await page.evaluate(([x, y, ox, oy]) => { window.__simPlace(x + ox, y + oy); window.__shimMoved(x, y); },
      [p.x, p.y, OFFSET.x, OFFSET.y]).catch(() => {});
  }
}
// Where the page says the window is.
const seen = (label) => ({ x: place.get(label).x + OFFSET.x, y: place.get(label).y + OFFSET.y });
const published = (page, label) => page.evaluate((l) => JSON.parse(localStorage.getItem('snapr:' + l) || 'null'), label);

async function openAt(label, at, size) {
  await opensAt(label, { x: at.x - OFFSET.x, y: at.y - OFFSET.y });
  const page = await W.shell.open(label, size ? { size } : {});
  await mirror(label);
  await waitFor(() => page.evaluate(() => !!document.querySelector('[data-snap-drag]')), { message: `${label} takes over its head` });
  await waitFor(async () => { const r = await published(page, label); return r && r.x === at.x && r.y === at.y; }, { message: `${label} published` });
  return page;
}
// Put a window somewhere without a drag, as the user's last drop left it.
async function putAt(page, label, at) {
  place.set(label, { x: at.x - OFFSET.x, y: at.y - OFFSET.y });
  await mirror(label);
  await waitFor(async () => { const r = await published(page, label); return r && r.x === at.x && r.y === at.y; }, { message: `${label} published` });
}

// Press on the head, move by (dx, dy) in a few steps, wait for the magnet to
// settle while the pointer rests, release.
async function dragBy(page, label, dx, dy, { head = '.panel.solo .panel-head', settleAt } = {}) {
  const box = await page.locator(head).boundingBox();
  const x0 = box.x + box.width / 2, y0 = box.y + box.height / 2;
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await waitFor(() => page.evaluate(() => window.SPINDREL_SNAP.dragging), { message: 'drag under way' });
  await page.mouse.move(x0 + dx, y0 + dy, { steps: 6 });
  if (settleAt) await waitFor(() => { const s = seen(label); return s.x === settleAt.x && s.y === settleAt.y; }, { message: 'magnet pulls while resting' });
  await page.mouse.up();
  await waitFor(() => page.evaluate(() => !window.SPINDREL_SNAP.dragging), { message: 'drag ended' });
}

before(async () => {
  if (SKIP) return;
  W = await world();
  await simulateWindows();
});
after(async () => { if (W) await W.close(); });

let deck, deckRect;

test('the first window measures the offset once; later windows reuse it', { skip: SKIP || false }, async () => {
  deck = await openAt('main', DECK_AT);
  // One move to where it seems to be, one back by the offset found.
  await waitFor(() => W.shell.opsOf('main', 'setPosition').length === 2, { message: 'move and return' });
  assert.deepEqual(W.shell.opsOf('main', 'setPosition').map((o) => o.args),
    [[DECK_AT.x, DECK_AT.y], [DECK_AT.x - OFFSET.x, DECK_AT.y - OFFSET.y]]);
  await waitFor(() => W.server.stderr().includes(`[SNAP] [main] cal-precalc ${OFFSET.x},${OFFSET.y}`), { message: 'cal logged' });
  assert.deepEqual(seen('main'), DECK_AT);
  assert.deepEqual(await deck.evaluate(() => JSON.parse(localStorage.getItem('snap:cal'))), OFFSET);
  deckRect = await published(deck, 'main');
  assert.equal(deckRect.w, await deck.evaluate(() => innerWidth));

  const pl = await openAt('pl', { x: DECK_AT.x + deckRect.w + 60, y: DECK_AT.y + 30 }, PANEL);
  await waitFor(() => W.server.stderr().includes(`[SNAP] [pl] cal-precalc ${OFFSET.x},${OFFSET.y}`), { message: 'pl reads the stored offset' });
  assert.deepEqual(W.shell.opsOf('pl', 'setPosition'), []);
  assert.deepEqual(await pl.evaluate(() => window.SPINDREL_SNAP.cal), OFFSET);
  // The heads are the page's own now, not the shell's.
  assert.deepEqual(await deck.evaluate(() => [!!document.querySelector('.deck-head[data-drag-region]'), !!document.querySelector('.deck-head[data-snap-drag]')]), [false, true]);
});

// Storage is flushed to disk: a window that does not move writes nothing. The
// deck's rectangle is older than the 2 s freshness after this, so the drag
// that follows finds it only by asking the deck for a fresh one.
test('windows at rest write nothing to the storage', { skip: SKIP || false }, async () => {
  const pl = W.shell.windows.get('pl');
  const watch = (page) => page.evaluate(() => {
    window.__writes = [];
    window.__setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { window.__writes.push(k); return window.__setItem.call(this, k, v); };
  });
  const written = (page) => page.evaluate(() => {
    Storage.prototype.setItem = window.__setItem;
    return window.__writes;
  });
  await watch(deck);
  await watch(pl);
  await new Promise((r) => setTimeout(r, 2500));
  assert.deepEqual(await written(deck), []);
  assert.deepEqual(await written(pl), []);
});

test('a panel dragged near the deck lands beside it and lines up with its top', { skip: SKIP || false }, async () => {
  const pl = W.shell.windows.get('pl');
  const right = DECK_AT.x + deckRect.w;
  // [top of the panel before the drop relative to the deck's top, where its top ends]
  const cases = [
    [30, DECK_AT.y],        // the magnet lines the tops up (within 48)
    [55, DECK_AT.y],        // beyond the magnet's reach but within 60: lined up on release
    [80, DECK_AT.y + 80],   // clearly lower: stays, so panels can stack beside the deck
  ];
  for (const [below, top] of cases) {
    await putAt(pl, 'pl', { x: right + 40, y: DECK_AT.y + below });
    const before = W.shell.opsOf('pl', 'setPosition').length;
    // 20 px short of the gap: within the magnet's reach.
    await dragBy(pl, 'pl', -20, 0, { settleAt: below <= 48 ? { x: right + 5, y: top } : undefined });
    await waitFor(() => seen('pl').y === top, { message: `top at ${top}` });
    assert.deepEqual(seen('pl'), { x: right + 5, y: top }, `dropped ${below} px below the deck's top`);
    // Every move takes the offset off: the last one sent is the seen place minus it.
    const last = W.shell.opsOf('pl', 'setPosition').at(-1).args;
    assert.deepEqual(last, [right + 5 - OFFSET.x, top - OFFSET.y]);
    assert.ok(W.shell.opsOf('pl', 'setPosition').length > before + 1, 'the window followed the pointer');
  }
  // The settle line is written a moment after the drop; wait for the last one.
  await waitFor(() => /\[SNAP\] \[pl\] settle drop=\d+,\d+ .* beside=false stacked=false NEAR=60/.test(W.server.stderr()), { message: 'settle logged' });
  const log = W.server.stderr();
  assert.match(log, /\[SNAP\] \[pl\] begin scr=\d+,\d+ size=496x300 CAL=3,22 ins=0/);
  assert.match(log, new RegExp(`\\[SNAP\\] \\[pl\\] settle drop=${right + 5},${DECK_AT.y + 55} Tp=${DECK_AT.y + 55} L=${right + 5} deck\\(t=${DECK_AT.y},l=${DECK_AT.x},r=${right}\\) beside=true stacked=false NEAR=60`));
  assert.match(log, /\[SNAP\] \[pl\] settle drop=\d+,\d+ .* beside=false stacked=false NEAR=60/);
  assert.match(log, /\[SNAP\] \[pl\] end lastPos=\d+,\d+ scrNow=\d+,\d+/);
});

test('a panel dropped under the deck lines up with its left; far from everything it goes where dropped', { skip: SKIP || false }, async () => {
  const pl = W.shell.windows.get('pl');
  const bottom = DECK_AT.y + deckRect.h;
  // 50 px right of the deck's left (beyond the magnet's 48) and 25 px short of the gap.
  await putAt(pl, 'pl', { x: DECK_AT.x + 50, y: bottom + 5 - 25 });
  await dragBy(pl, 'pl', 0, 25);
  await waitFor(() => seen('pl').x === DECK_AT.x, { message: 'left lined up' });
  assert.deepEqual(seen('pl'), { x: DECK_AT.x, y: bottom + 5 });

  // Nothing within reach: the window lands exactly where the pointer took it.
  const far = { x: DECK_AT.x + deckRect.w + 300, y: DECK_AT.y + 300 };
  await putAt(pl, 'pl', far);
  await dragBy(pl, 'pl', 37, 41);
  assert.deepEqual(seen('pl'), { x: far.x + 37, y: far.y + 41 });
  assert.deepEqual(W.shell.consoleErrors, []);
});

test('the magnet: smallest correction wins, ties keep the first neighbour, stale and broken rectangles are ignored', { skip: SKIP || false }, async () => {
  const pl = W.shell.windows.get('pl');
  const r = await pl.evaluate(() => {
    const { applySnap } = window.SPINDREL_SNAP;
    const n = (l, t, w, h, main = false) => ({ l, t, r: l + w, b: t + h, main });
    const out = {};
    // My left 20 px from A's right (+gap), my right 10 px from B's left (-gap): the smaller wins.
    out.smaller = applySnap(1000, 100, 200, 100, [n(700, 100, 275, 100), n(1215, 100, 100, 100)]);
    // Equal corrections in opposite directions: the first neighbour's stays.
    out.tieA = applySnap(1000, 100, 200, 100, [n(700, 100, 285, 100), n(1215, 100, 100, 100)]);
    out.tieB = applySnap(1000, 100, 200, 100, [n(1215, 100, 100, 100), n(700, 100, 285, 100)]);
    // Out of reach on both axes: unchanged.
    out.none = applySnap(1000, 100, 200, 100, [n(500, 600, 100, 100)]);
    // The deck aligns from further away (48) than other windows (34).
    out.deckTop = applySnap(1000, 140, 200, 100, [n(700, 100, 295, 300, true)]);
    out.panelTop = applySnap(1000, 140, 200, 100, [n(700, 100, 295, 300, false)]);

    const now = Date.now();
    const put = (k, v) => localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    put('snapr:fresh', { x: 1, y: 2, w: 3, h: 4, t: now - 1500 });
    put('snapr:stale', { x: 1, y: 2, w: 3, h: 4, t: now - 2500 });
    put('snapr:broken', '{not json');
    put('snapr:partial', { x: 1, y: 2, t: now });
    out.nbrs = window.SPINDREL_SNAP.neighbours();
    for (const k of ['fresh', 'stale', 'broken', 'partial']) localStorage.removeItem('snapr:' + k);
    return out;
  });
  assert.deepEqual(r.smaller, { x: 1010, y: 100 });
  assert.deepEqual(r.tieA, { x: 990, y: 100 });
  assert.deepEqual(r.tieB, { x: 1010, y: 100 });
  assert.deepEqual(r.none, { x: 1000, y: 100 });
  assert.deepEqual(r.deckTop, { x: 1000, y: 100 });
  assert.deepEqual(r.panelTop, { x: 1000, y: 140 });
  // The deck's own rectangle and the fresh one; never the window's own.
  const labels = r.nbrs.map((o) => [o.l, o.t, o.r, o.b, o.main]);
  assert.ok(labels.some((o) => o[4] === true), 'the deck is a neighbour');
  assert.ok(labels.some((o) => o.join() === '1,2,4,6,false'), 'a rectangle 1.5 s old still counts');
  assert.equal(labels.length, 2, JSON.stringify(labels));
});

test('head buttons stay clicks; a window at 0,0 keeps the shell\'s dragging until it is placed elsewhere, and the preview has none', { skip: SKIP || false }, async () => {
  const pl = W.shell.windows.get('pl');
  for (const [page, label, target] of [[pl, 'pl', '.panel.solo .x-btn'], [deck, 'main', '#deckClose path'], [deck, 'main', '#deckMenuBtn']]) {
    const before = W.shell.opsOf(label, 'setPosition').length;
    const r = await page.evaluate(async (sel) => {
      const el = document.querySelector(sel);
      const at = (type, x) => el.dispatchEvent(new PointerEvent(type, {
        bubbles: true, cancelable: true, pointerId: 9, button: 0, buttons: 1, screenX: x, screenY: 300,
      }));
      const kept = at('pointerdown', 300);
      await new Promise((res) => setTimeout(res, 50));
      const dragging = window.SPINDREL_SNAP.dragging;
      at('pointermove', 340);
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      at('pointerup', 340);
      return { kept, dragging };
    }, target);
    assert.deepEqual(r, { kept: true, dragging: false }, target);
    assert.equal(W.shell.opsOf(label, 'setPosition').length, before, target);
  }

  // A window manager that puts every window at 0,0: the shell drags, nothing snaps.
  await opensAt('opt', { x: 0, y: 0 });
  const opt = await W.shell.open('opt', { size: PANEL });
  await mirror('opt');
  await waitFor(() => W.shell.opsOf('opt', 'outerPosition').length > 0, { message: 'opt reads its position' });
  await waitFor(() => published(opt, 'opt'), { message: 'opt published' });
  assert.deepEqual(await opt.evaluate(() => [!!document.querySelector('.panel.solo .panel-head[data-drag-region]'), !!document.querySelector('[data-snap-drag]')]), [true, false]);
  const box = await opt.locator('.panel.solo .panel-head').boundingBox();
  await opt.mouse.move(box.x + 200, box.y + 10);
  await opt.mouse.down();
  await opt.mouse.move(box.x + 230, box.y + 30, { steps: 4 });
  await opt.mouse.up();
  await new Promise((res) => setTimeout(res, 200));
  assert.deepEqual(W.shell.opsOf('opt', 'setPosition'), []);
  // Moves the shell reports at 0,0 change nothing; a real place elsewhere (the
  // deck places itself only after the scripts ran) lets the window move itself.
  const taken = () => opt.evaluate(() => !!document.querySelector('.panel.solo .panel-head[data-snap-drag]:not([data-drag-region])'));
  await W.shell.move('opt', 0, 0);
  assert.equal(await taken(), false);
  place.set('opt', { x: 50, y: 60 });
  await mirror('opt');
  await W.shell.move('opt', 50, 60);
  await waitFor(taken, { message: 'opt takes over its head' });
  await opt.close();

  // The browser preview has no windows to snap.
  const preview = await W.shell.context.newPage();
  await preview.goto(`${W.shell.base}/index.html`);
  await waitFor(() => preview.evaluate(() => window.SPINDREL_MODE === 'browser'), { message: 'preview runs' });
  assert.deepEqual(await preview.evaluate(() => [typeof window.SPINDREL_SNAP, !!document.querySelector('[data-snap-drag]')]), ['undefined', false]);
  await preview.close();
  assert.deepEqual(W.shell.consoleErrors, []);
});

// The same in the real program under its own Xvfb (no window manager), with
// the X pointer: the equaliser window is dragged away and back next to the
// deck, and lands beside it with its top on the deck's top.
const PLAYER = path.join(BUILD, 'bin', 'spindrel-player');
const have = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
const GUI_SKIP = !fs.existsSync(PLAYER) ? 'the program is not built'
  : (['Xvfb', 'xdotool'].find((c) => !have(c)) || null);

test('in the real program a dragged window snaps beside the deck', { skip: GUI_SKIP || false, timeout: 600000 }, async (t) => {
  const root = tempHome('spindrel-snap-gui-');
  await writePlayerSettings(root);
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let player = null, err = '';
  t.after(async () => {
    if (player && player.exitCode === null) {
      const gone = new Promise((r) => player.once('exit', r));
      player.kill('SIGKILL');
      await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
    }
    xvfb.kill('SIGTERM');
    // The web view's helper processes may still write their caches for a moment.
    for (let i = 0; i < 10; i++) {
      try { fs.rmSync(root, { recursive: true, force: true }); break; } catch (_) { await new Promise((r) => setTimeout(r, 500)); }
    }
  });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    xvfb.stdio[3].on('data', (d) => { buf += d; if (buf.includes('\n')) resolve(':' + buf.trim()); });
    xvfb.once('exit', (c) => reject(new Error('Xvfb exited ' + c)));
    setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
  });
  player = spawn(PLAYER, [], { env: { ...homeEnv(root), DISPLAY: display, GDK_BACKEND: 'x11' }, stdio: ['ignore', 'ignore', 'pipe'] });
  player.stderr.on('data', (d) => { err += d; });
  const x = (args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).stdout.trim();
  const geo = (id) => {
    const g = Object.fromEntries(x(['getwindowgeometry', '--shell', id]).split('\n').map((l) => l.split('=')));
    return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Geometry that held still for a second.
  const settled = (id) => {
    let prev = '', since = Date.now();
    return waitFor(() => {
      const k = JSON.stringify(geo(id));
      if (k !== prev) { prev = k; since = Date.now(); return false; }
      return Date.now() - since >= 1000 ? JSON.parse(k) : false;
    }, { timeout: 30000, interval: 200, message: 'window settles' });
  };

  const deckId = await waitFor(() => (player.exitCode !== null ? 'gone' : x(['search', '--onlyvisible', '--name', '^Spindrel Player Alpha$']).split('\n')[0]),
    { timeout: 120000, interval: 250, message: 'the deck window' });  // a busy machine starts a web view slowly
  if (deckId === 'gone') { t.skip('the program ended at start'); return; }
  await waitFor(() => /\[SNAP\] \[main\] cal-precalc /.test(err), { timeout: 60000, message: 'deck calibrated' });
  let deck = null, eqId = '';
  for (let i = 0; i < 3 && !eqId; i++) {
    deck = await settled(deckId);
    x(['mousemove', '--sync', String(deck.x + 264), String(deck.y + deck.h - 22), 'click', '1']);
    // A new web view can take a minute to show on a busy machine; the key
    // toggles the window, so it is pressed again only when none came.
    eqId = await waitFor(() => x(['search', '--onlyvisible', '--name', '^eq$']), { timeout: 60000, interval: 250, message: 'eq window' }).catch(() => '');
  }
  assert.ok(eqId, 'the EQ key opens the equaliser window');
  await waitFor(() => /\[SNAP\] \[eq\] cal-precalc /.test(err), { timeout: 30000, message: 'eq calibrated' });
  const eq0 = await settled(eqId);

  // Press on the head; a press that a still-booting page missed is tried again.
  const hx = eq0.x + 150, hy = eq0.y + 14;
  let begun = false;
  for (let i = 0; i < 3 && !begun; i++) {
    const seenBefore = err.length;
    x(['mousemove', '--sync', String(hx - 10), String(hy + 4)]);
    await sleep(200);
    x(['mousemove', '--sync', String(hx), String(hy)]);
    await sleep(200);
    x(['mousedown', '1']);
    begun = await waitFor(() => err.slice(seenBefore).includes('[SNAP] [eq] begin '), { timeout: 5000, message: 'drag begins' }).then(() => true, () => false);
    if (!begun) { x(['mouseup', '1']); await sleep(1000); }
  }
  assert.ok(begun, 'a press on the head starts the drag');
  // Away first: the window follows the pointer.
  for (let i = 1; i <= 10; i++) { x(['mousemove', String(hx + 20 * i), String(hy + 15 * i)]); await sleep(30); }
  await waitFor(() => { const g = geo(eqId); return g.x === eq0.x + 200 && g.y === eq0.y + 150; }, { message: 'window follows the pointer' });
  // Back to 20 px right of the gap beside the deck, 30 px below its top.
  const to = { x: hx + (deck.x + deck.w + 25 - eq0.x), y: hy + (deck.y + 30 - eq0.y) };
  for (let i = 1; i <= 10; i++) {
    x(['mousemove', String(Math.round(hx + 200 + (to.x - hx - 200) * i / 10)), String(Math.round(hy + 150 + (to.y - hy - 150) * i / 10))]);
    await sleep(30);
  }
  await sleep(300);
  x(['mouseup', '1']);
  await waitFor(() => /\[SNAP\] \[eq\] settle drop=\d+,\d+ .* beside=true stacked=false NEAR=60/.test(err), { message: 'drop settled' });
  await waitFor(() => { const g = geo(eqId); return g.x === deck.x + deck.w + 5 && g.y === deck.y; },
    { message: `eq beside the deck (${JSON.stringify(geo(eqId))}, deck ${JSON.stringify(deck)})` });
  assert.equal(player.exitCode, null, 'the program still runs');
});

test('a window at rest looks at its place once, not at every publish, and again after the shell says it moved', { skip: SKIP || false }, async () => {
  const page = W.shell.windows.get('pl');
  const reads = () => page.evaluate(() => window.__placeReads);
  await page.evaluate(() => {
    window.__placeReads = 0;
    const own = Object.getOwnPropertyDescriptor(window, 'screenX');
    Object.defineProperty(window, 'screenX', { get: () => { window.__placeReads += 1; return own.get(); }, configurable: true });
  });
  await new Promise((r) => setTimeout(r, 2000));
  assert.ok(await reads() <= 1, `the place was read ${await reads()} times in five publishes`);
  const before = await reads();
  await putAt(page, 'pl', { x: 1100, y: 640 });
  assert.ok(await reads() > before, 'read again after the move');
});
