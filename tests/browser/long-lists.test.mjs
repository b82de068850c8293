// Long lists in the tapes window: the rows are drawn as they come into
// sight, a list drawn again after an edit stays where the user left it, and
// long times read the same in the tape head and the side heads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);
const LIB_SIZE = { width: 1040, height: 720 };
const STYLES = ['classic', 'stripes80', 'neon80', 'wedge80', 'techno', 'blocks', 'fullband', 'retro'];

let W, lib, music, tone;

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  // 200 s of 8 kHz mono: short to make, long enough that twenty of them pass an hour.
  tone = makeTone(music, 'tone.wav', { secs: 200, freq: 440, args: ['-ar', '8000', '-ac', '1'] });
});
after(async () => { if (W) await W.close(); });

// n files named "Song 001.wav"…, all the same tone (tags written to one are everyone's).
function songs(n, from = 1, prefix = 'Song', base = tone) {
  const out = [];
  for (let i = from; i < from + n; i++) {
    const f = path.join(music, `${prefix} ${String(i).padStart(3, '0')}.wav`);
    if (!fs.existsSync(f)) fs.symlinkSync(base, f);
    out.push(f);
  }
  return out;
}

async function freshLibrary(tapes, init) {
  for (const t of await W.server.invoke('list_cassettes')) await W.server.invoke('delete_cassette', { name: t.name });
  for (const t of tapes) {
    await W.server.invoke('create_cassette', { name: t.name, lengthMin: t.len ?? 120, color: '#c05c35', design: t.design ?? '' });
    if (t.a) await W.server.invoke('add_to_cassette', { name: t.name, paths: t.a, side: 0 });
    if (t.b) await W.server.invoke('add_to_cassette', { name: t.name, paths: t.b, side: 1 });
  }
  if (lib && !lib.isClosed()) await lib.close();
  lib = await W.shell.open('lib', { size: LIB_SIZE });
  if (init) { await lib.addInitScript(init); await lib.reload(); }
  await waitFor(() => lib.evaluate(() => document.querySelectorAll('#cassList .ulib-tape-row').length > 0), { message: 'tape rows' });
  // Commands are recorded with the contents' scroll position at the moment they were sent.
  await lib.evaluate(() => {
    const S = window.__SPINDREL__;
    const orig = S.invoke.bind(S);
    window.__calls = [];
    S.invoke = (cmd, args) => {
      if (cmd !== 'status') window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args || {})), top: document.getElementById('cassViewBody').scrollTop });
      return orig(cmd, args);
    };
  });
}
const callsOf = (cmd) => lib.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);
const text = (sel) => lib.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel);
async function openTape(name) {
  await lib.locator('#cassList .ulib-tape-row', { hasText: name }).first().click();
  await waitFor(async () => (await text('#tapeGrpName')) === name && (await lib.locator('#cassViewBody .cv-row').count()) > 0,
    { message: `tape ${name} open` });
}
// The title of the row under a point of the window, or null.
const titleAt = (x, y) => lib.evaluate(([px, py]) => {
  const r = document.elementFromPoint(px, py);
  const row = r && r.closest('.cv-row');
  return row ? row.querySelector('.pl-title').textContent : null;
}, [x, y]);
const centre = async (sel) => { const b = await lib.locator(sel).boundingBox(); return [b.x + b.width / 2, b.y + b.height / 2]; };
// Scrolls the contents so that a row sits in the middle, with its neighbours in sight.
const toMiddle = (sel) => lib.evaluate((q) => {
  const b = document.getElementById('cassViewBody');
  const r = b.querySelector(q).getBoundingClientRect(), o = b.getBoundingClientRect();
  b.scrollTop += r.top + r.height / 2 - (o.top + o.height / 2);
}, sel);
const scrollTop = () => lib.evaluate(() => document.getElementById('cassViewBody').scrollTop);

test('a long tape drawn again after a move, a reorder or a cover ADD stays where it was, under the pointer', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Long', a: songs(40), b: songs(40, 41) }]);
  await openTape('Long');
  // Scrolled to the end of side A, where side B begins.
  await lib.evaluate(() => {
    const b = document.getElementById('cassViewBody');
    const row = b.querySelector('.side-rows[data-side="1"]');
    b.scrollTop = row.getBoundingClientRect().top - b.getBoundingClientRect().top + b.scrollTop - b.clientHeight / 2;
  });
  await waitFor(() => lib.locator('.cv-row[data-side="0"][data-i="39"]').count(), { message: 'row 40 drawn' });

  // Row 40 of side A onto the top half of side B's first row.
  let before = await centre('.cv-row[data-side="0"][data-i="38"]');
  assert.equal(await titleAt(...before), 'Song 039');
  const dropB = await lib.locator('.cv-row[data-side="1"][data-i="0"]').boundingBox();
  await lib.dragAndDrop('.cv-row[data-side="0"][data-i="39"]', '.cv-row[data-side="1"][data-i="0"]',
    { targetPosition: { x: dropB.width / 2, y: dropB.height * 0.2 } });
  await waitFor(async () => (await text('.cv-row[data-side="1"][data-i="0"] .pl-title')) === 'Song 040', { message: 'moved to B' });
  let [move] = await callsOf('move_track_side');
  assert.deepEqual(move.args, { name: 'Long', fromSide: 0, from: 39, toSide: 1, to: 0 });
  assert.ok(move.top > 0);
  assert.equal(await scrollTop(), move.top, 'the view stays where the drag was made');
  assert.equal(await titleAt(...before), 'Song 039', 'the row under the pointer is the one that was there');

  // A drag by the pointer, where the user sees Song 039, onto the top half of the row above it.
  await lib.evaluate(() => { window.__calls.length = 0; });
  const rowH = (await lib.locator('.cv-row[data-side="0"][data-i="38"]').boundingBox()).height;
  await lib.mouse.move(...before);
  await lib.mouse.down();
  await lib.mouse.move(before[0], before[1] - 8, { steps: 3 });
  await lib.mouse.move(before[0], before[1] - rowH * 1.3, { steps: 6 });
  await lib.mouse.up();
  await waitFor(async () => (await callsOf('move_track_side')).length === 1, { message: 'a move by the pointer' });
  [move] = await callsOf('move_track_side');
  assert.deepEqual(move.args, { name: 'Long', fromSide: 0, from: 38, toSide: 0, to: 37 }, 'the pointer moved the row it grabbed');
  await waitFor(async () => (await text('.cv-row[data-side="0"][data-i="37"] .pl-title')) === 'Song 039', { message: 'moved up one' });

  // The next drag grabs the row the user sees: what was row 39 is still there.
  await lib.evaluate(() => { window.__calls.length = 0; });
  await toMiddle('.cv-row[data-side="0"][data-i="35"]');
  before = await centre('.cv-row[data-side="0"][data-i="36"]');
  const low = await lib.locator('.cv-row[data-side="0"][data-i="36"]').boundingBox();
  await lib.dragAndDrop('.cv-row[data-side="0"][data-i="34"]', '.cv-row[data-side="0"][data-i="36"]',
    { targetPosition: { x: low.width / 2, y: low.height * 0.8 } });
  await waitFor(async () => (await text('.cv-row[data-side="0"][data-i="36"] .pl-title')) === 'Song 035', { message: 'reordered' });
  [move] = await callsOf('move_track_side');
  assert.deepEqual(move.args, { name: 'Long', fromSide: 0, from: 34, toSide: 0, to: 36 });
  assert.equal(await scrollTop(), move.top, 'a reorder keeps the view');
  assert.equal(await titleAt(...before), 'Song 035', 'the moved row is where it was dropped');

  // The cover finder's ADD on a row far down.
  await lib.evaluate((img) => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    S.invoke = (cmd, args) => {
      if (cmd === 'search_covers') return Promise.resolve([{ thumb: '', full: 'https://covers.invalid/1.png', track: 'T', artist: 'A', album: 'B' }]);
      if (cmd === 'fetch_cover_data') return Promise.resolve(img);
      return real(cmd, args);
    };
  }, 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==');
  await lib.evaluate(() => { window.__calls.length = 0; });
  await toMiddle('.cv-row[data-side="0"][data-i="35"]');
  before = await centre('.cv-row[data-side="0"][data-i="35"]');
  await lib.click('.cv-row[data-side="0"][data-i="35"]', { button: 'right' });
  await lib.locator('.tape-ctx .tape-ctx-item', { hasText: 'Find cover' }).first().click();
  await waitFor(async () => (await lib.locator('#cfGrid .cf-cell').count()) === 1, { message: 'cover hits' });
  await lib.hover('#cfGrid .cf-cell >> nth=0');
  await lib.click('#cfGrid .cf-cell >> nth=0 >> .cf-add');
  await waitFor(async () => (await lib.isHidden('#coverFinder')), { message: 'finder closed' });
  const [write] = await callsOf('write_tags');
  // Whatever the window reads and draws again once the cover is written.
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await scrollTop(), write.top, 'the cover ADD keeps the view');
  assert.equal(await titleAt(...before), 'Song 037');
});

test('thumbnails are drawn when their row first comes into sight, and only once', { skip: SKIP || false }, async () => {
  const N = 300;
  const tapes = [];
  for (let i = 0; i < N; i++) {
    tapes.push({ name: `Tape ${String(i).padStart(3, '0')}`, len: 90, design: JSON.stringify({ layout: STYLES[i % STYLES.length], shell: 'standard' }) });
  }
  // Every drawing of a cassette is counted by its title, from the page's first script on.
  await freshLibrary(tapes, () => {
    window.__builds = {};
    let fn;
    Object.defineProperty(window, 'cassetteSvgHTML', {
      configurable: true,
      get: () => fn,
      set: (f) => {
        fn = typeof f !== 'function' ? f : function (d) {
          const t = d && d.title;
          if (t) window.__builds[t] = (window.__builds[t] || 0) + 1;
          return f.apply(this, arguments);
        };
      },
    });
  });
  const builds = () => lib.evaluate(() => window.__builds);
  const order = await waitFor(() => lib.evaluate((n) => (window.libFull.length === n ? window.libFull.map((t) => t.name) : null), N),
    { message: 'the library read' });
  const first = order[0], last = order[N - 1];
  await waitFor(async () => (await builds())[first] === 1, { message: 'the first row drawn' });
  let b = await builds();
  assert.ok(Object.keys(b).length < N / 4, `only the rows in sight are drawn (${Object.keys(b).length} of ${N})`);
  assert.equal(b[last], undefined);

  // To the end of the list: its rows are drawn as they come into sight.
  const drawn = (name) => lib.evaluate((n) => [...document.querySelectorAll('#cassList .ulib-tape-row')]
    .some((r) => r.dataset.name === n && r.querySelector('.ulib-thumb svg')), name);
  await lib.evaluate(() => { const l = document.getElementById('cassList'); l.scrollTop = l.scrollHeight; });
  await waitFor(() => drawn(last), { message: 'the last row drawn with its thumbnail' });
  // And back: the first rows keep the thumbnails they had.
  await lib.evaluate(() => { document.getElementById('cassList').scrollTop = 0; });
  await waitFor(() => drawn(first), { message: 'the first row again' });
  b = await builds();
  assert.ok(Object.keys(b).length < N / 2, `rows passed over unseen are not drawn (${Object.keys(b).length} of ${N})`);
  assert.deepEqual(Object.entries(b).filter(([, n]) => n !== 1), [], 'no thumbnail is drawn twice');
  assert.ok(await lib.locator('#cassList .ulib-tape-row').count() < N / 4, 'rows out of sight are let go');
});

test('opening a tape shows none of the previous tape under its name; long times read in hours everywhere', { skip: SKIP || false }, async () => {
  const own = makeTone(music, 'own.wav', { secs: 200, freq: 550, args: ['-ar', '8000', '-ac', '1'] });
  await freshLibrary([{ name: 'Hour', a: songs(20, 1, 'Track', own) }, { name: 'Other', a: songs(2, 50, 'Track', own) }]);
  await openTape('Hour');
  assert.equal(await text('#tapeGrpMeta'), '· 20 TRACKS · 1:06:40');
  assert.equal(await text('.side-group[data-side="0"] .side-meta'), '20 TRACKS · 1:06:40');
  assert.equal(await text('#tapeInsp .jcard-head'), 'Hour');

  // The next tape's read is held back: while it loads, the J-card shows nothing of "Hour".
  await lib.evaluate(() => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    const held = [];
    window.__held = held;
    window.__release = () => { S.invoke = real; for (const go of held.splice(0)) go(); };
    S.invoke = (cmd, args) => (cmd === 'read_cassette' && args && args.name === 'Other'
      ? new Promise((r) => { held.push(() => r(real(cmd, args))); })
      : real(cmd, args));
  });
  await lib.locator('#cassList .ulib-tape-row', { hasText: 'Other' }).first().click();
  await waitFor(() => lib.evaluate(() => window.__held.length > 0), { message: 'read held' });
  const insp = await lib.evaluate(() => document.getElementById('tapeInsp').textContent);
  assert.ok(!insp.includes('Track 001'), `no track of the previous tape while loading: ${insp.slice(0, 80)}`);
  await lib.evaluate(() => window.__release());
  await waitFor(async () => (await text('#tapeInsp .jcard-head')) === 'Other' &&
    (await lib.evaluate(() => document.getElementById('tapeInsp').textContent.includes('Track 050'))), { message: 'J-card of Other' });
});
