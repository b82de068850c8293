// The tapes window: the library column, the open tape's contents and details,
// the tape and track menus, package import and export, and files added to a tape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);
const LIB_SIZE = { width: 1040, height: 720 };

let W, lib, music, tones;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  tones = {
    a: makeTone(music, 'a-01 - Alpha.wav', { secs: 4, freq: 330, title: 'Alpha <i>', artist: 'Art & Co' }),
    b: makeTone(music, 'beta.wav', { secs: 5, freq: 440, title: 'Beta' }),
    c: makeTone(music, 'gamma.wav', { secs: 6, freq: 550, title: 'Gamma' }),
    d: makeTone(music, 'delta.wav', { secs: 7, freq: 660, title: 'Delta' }),
    e: makeTone(music, 'epsilon.wav', { secs: 3, freq: 770, title: 'Epsilon' }),
  };
});
after(async () => { if (W) await W.close(); });

// Every test starts from a library holding only the tapes it makes, in a fresh tapes window.
async function freshLibrary(tapes, storage = {}) {
  for (const t of await W.server.invoke('list_cassettes')) await W.server.invoke('delete_cassette', { name: t.name });
  for (const t of tapes) {
    await W.server.invoke('create_cassette', { name: t.name, lengthMin: t.len ?? 60, color: '#c05c35', design: t.design ?? '' });
    if (t.a) await W.server.invoke('add_to_cassette', { name: t.name, paths: t.a, side: 0 });
    if (t.b) await W.server.invoke('add_to_cassette', { name: t.name, paths: t.b, side: 1 });
  }
  if (lib && !lib.isClosed()) await lib.close();
  lib = await W.shell.open('lib', { size: LIB_SIZE });
  await lib.evaluate((kv) => {
    for (const k of Object.keys(localStorage)) if (k.startsWith('tapes:')) localStorage.removeItem(k);
    for (const [k, v] of Object.entries(kv)) localStorage.setItem(k, v);
  }, storage);
  await lib.reload();
  await recordCalls();
  await waitFor(() => lib.evaluate((n) => document.querySelectorAll('#cassList .ulib-tape-row').length === n, tapes.length),
    { message: 'tape rows' });
  return lib;
}
// Commands the page sends are recorded (the status poll left out).
async function recordCalls() {
  await lib.evaluate(() => {
    const S = window.__SPINDREL__;
    const orig = S.invoke.bind(S);
    window.__calls = [];
    S.invoke = (cmd, args) => { if (cmd !== 'status') window.__calls.push([cmd, JSON.parse(JSON.stringify(args || {}))]); return orig(cmd, args); };
  });
}
const calls = (cmd) => lib.evaluate((c) => window.__calls.filter(([n]) => n === c).map(([, a]) => a), cmd);
const clearCalls = () => lib.evaluate(() => { window.__calls.length = 0; });
const text = (sel) => lib.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel);
const texts = (sel) => lib.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);
const row = (name) => lib.locator('#cassList .ulib-tape-row', { hasText: name }).first();
async function openTape(name, rows) {
  await row(name).click();
  await waitFor(async () => (await text('#tapeGrpName')) === name &&
    (await lib.locator('#cassViewBody .side-group, #cassViewBody .blank-tape').count()) > 0 &&
    (rows === undefined || (await lib.locator('#cassViewBody .cv-row, #cassViewBody .gv-tile').count()) === rows),
  { message: `tape ${name} open` });
}
const sidePaths = async (name) => {
  const c = await W.server.invoke('read_cassette', { name });
  return [c.tracks.map((t) => path.basename(t.path)), c.tracks_b.map((t) => path.basename(t.path))];
};
async function menuItem(label) {
  return lib.locator('.tape-ctx .tape-ctx-item', { hasText: label }).first();
}
async function toast(expected) {
  await waitFor(async () => (await texts('.ulib-toast')).some((t) => (expected instanceof RegExp ? expected.test(t) : t === expected)),
    { message: `toast ${expected}` });
}

test('library rows: names as text, track counts, lengths, the tape in the deck, and the auto-opened tape', { skip: SKIP || false }, async () => {
  await freshLibrary([
    { name: 'One <b>song</b>', a: [tones.a] },
    { name: 'Endless', len: 0, a: [tones.b, tones.c] },
    { name: 'Split', len: 90, a: [tones.b], b: [tones.c, tones.d] },
  ]);
  const rows = await lib.evaluate(() => [...document.querySelectorAll('#cassList .ulib-tape-row')].map((r) => ({
    name: r.querySelector('.ulib-tape-name').textContent,
    meta: r.querySelector('.ulib-tape-meta').textContent,
    thumb: !!r.querySelector('.ulib-thumb img[src="uploads/cassette-crop.png"]'),
  })));
  const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
  assert.equal(byName['One <b>song</b>'].meta, '1 TRACK · C-60');
  assert.equal(byName.Endless.meta, '2 TRACKS · C-∞');
  assert.equal(byName.Split.meta, '3 TRACKS · C-90');
  assert.ok(rows.every((r) => r.thumb), 'tapes without a design show the photo');
  assert.equal(await lib.locator('#cassList b').count(), 0, 'names never become markup');
  // With nothing in the deck the first tape of the list opens by itself.
  await waitFor(async () => (await text('#tapeGrpName')) === rows[0].name, { message: 'first tape opened' });

  await W.server.invoke('insert_cassette', { name: 'Split' });
  await waitFor(() => lib.evaluate(() => {
    const on = [...document.querySelectorAll('#cassList .ulib-tape-row')].filter((r) => !r.querySelector('.ulib-in-deck').hidden);
    return on.length === 1 && on[0].dataset.name === 'Split';
  }), { message: '● IN DECK on the inserted tape only' });
  // Reopening the window opens the tape in the deck.
  await lib.reload();
  await waitFor(async () => (await text('#tapeGrpName')) === 'Split', { message: 'tape in deck opened' });
});

test('search lists song hits by label or folder, capped at 60, above the matching tapes', { skip: SKIP || false }, async () => {
  const folder = path.join(music, 'Crate Digging');
  fs.mkdirSync(folder, { recursive: true });
  const many = [];
  for (let i = 0; i < 75; i++) {
    const f = path.join(folder, `tune${String(i).padStart(2, '0')}.wav`);
    fs.copyFileSync(tones.e, f);
    many.push(f);
  }
  await freshLibrary([
    { name: 'Big box', len: 0, a: many },
    { name: 'Alphabet', a: [tones.b] },
    { name: 'Other', a: [tones.a, tones.c] },
  ]);
  const search = async (q) => {
    await lib.fill('#cassSearch', q);
    await waitFor(async () => (await lib.isVisible('#cassSearchClear')) === !!q.trim(), { message: 'clear button' });
    return lib.evaluate(() => ({
      secs: [...document.querySelectorAll('#cassList .ulib-sec')].map((e) => e.textContent),
      hits: [...document.querySelectorAll('#cassList .ulib-hit')].map((e) => [e.querySelector('.ulib-hit-label').textContent, e.querySelector('.ulib-hit-tape').textContent]),
      tapes: [...document.querySelectorAll('#cassList .ulib-tape-row')].map((e) => e.dataset.name),
      none: !!document.querySelector('#cassList .ulib-nohit'),
      hint: document.querySelector('#cassSearchHint').textContent,
    }));
  };
  let r = await search('TUNE');
  assert.equal(r.hits.length, 60);
  assert.deepEqual(r.secs, ['Songs · 60+', 'Tapes · 0']);
  assert.equal(r.hint, '60+ song(s) · 0 tape(s)');
  assert.deepEqual(r.hits[0], ['tune00', 'Big box']);

  r = await search('digging');
  assert.equal(r.hits.length, 60, 'a folder name matches every path under it');

  r = await search('alpha');
  assert.deepEqual(r.hits, [['Alpha', 'Other']], 'the copy prefix is not part of the label');
  assert.deepEqual(r.tapes, ['Alphabet']);
  assert.equal(r.hint, '1 song(s) · 1 tape(s)');

  r = await search('alphabet');
  assert.equal(r.none, true);
  assert.deepEqual(r.secs, ['Songs · 0', 'Tapes · 1']);

  r = await search('gamma');
  await lib.click('#cassList .ulib-hit');
  await waitFor(() => lib.evaluate(() => {
    const sel = document.querySelector('#cassViewBody .insp-sel');
    return document.querySelector('#tapeGrpName').textContent === 'Other' && sel && sel.dataset.side === '0' && sel.dataset.i === '1';
  }), { message: 'song hit opens its tape with the track selected' });
  assert.equal(await text('#tapeInsp .insp-title'), 'Gamma');

  await lib.click('#cassSearchClear');
  r = await lib.evaluate(() => ({ n: document.querySelectorAll('#cassList .ulib-tape-row').length, focus: document.activeElement.id }));
  assert.deepEqual(r, { n: 3, focus: 'cassSearch' });
  assert.equal(await text('#cassSearchHint'), 'Search by tape or song across your library');
});

test('every key of a search leaves the matching rows in library order under the songs part, none drawn again', { skip: SKIP || false }, async () => {
  await freshLibrary(['Side Red', 'Blues', 'Red Mix', 'Side Blue', 'Redux'].map((name) => ({ name, a: [tones.b] })));
  const shown = () => lib.evaluate(() => [...document.querySelectorAll('#cassList .ulib-songs, #cassList .ulib-tape-row')]
    .map((e) => (e.classList.contains('ulib-songs') ? 'songs' : e.dataset.name + (e.__drawn ? '' : ' (new)'))));
  await lib.evaluate(() => { for (const r of document.querySelectorAll('#cassList .ulib-tape-row')) r.__drawn = 1; });
  const all = await shown();
  for (const q of ['r', 're', 'red', 'red ', 'red m', 'red', 'r', '', 'b', 'blu', 'blue', 'b', 'x', '']) {
    await lib.fill('#cassSearch', q);
    const want = all.filter((name) => name.toLowerCase().includes(q.trim()));
    assert.deepEqual(await shown(), q ? ['songs', ...want] : want, `after "${q}"`);
  }
});

test('the list is redrawn only when its signature changes', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Steady', a: [tones.a] }]);
  const mark = () => lib.evaluate(() => { document.querySelector('#cassList .ulib-tape-row').__mark = 1; });
  const marked = () => lib.evaluate(() => document.querySelector('#cassList .ulib-tape-row').__mark === 1);
  await mark();
  await lib.evaluate(async () => { await window.refreshLibrary(); await window.refreshLibrary(); });
  assert.equal(await marked(), true, 'unchanged list kept');
  await W.server.invoke('add_to_cassette', { name: 'Steady', paths: [tones.b], side: 1 });
  await lib.evaluate(() => window.refreshLibrary());
  assert.equal(await marked(), false, 'a change of side B redraws');
  assert.equal(await text('#cassList .ulib-tape-meta'), '2 TRACKS · C-60');
});

test('column layout: stored widths are clamped, toggles hide columns and survive a restart', { skip: SKIP || false }, async () => {
  const widths = () => lib.evaluate(() => {
    const cols = getComputedStyle(document.querySelector('#libBody')).gridTemplateColumns.split(' ');
    return cols.map((c) => Math.round(parseFloat(c)));
  });
  for (const [stored, lib1, insp] of [['500', 360, 420], ['abc', 205, 195], ['0', 205, 195], ['100', 150, 150], ['280', 280, 280]]) {
    await freshLibrary([], { 'tapes:tapesw': stored, 'tapes:inspw': stored });
    const w = await widths();
    assert.equal(w[0], lib1, `tapes:tapesw ${stored}`);
    assert.equal(w[4], insp, `tapes:inspw ${stored}`);
  }
  await freshLibrary([{ name: 'Wide', a: [tones.a] }]);
  await lib.click('#colLib');
  await lib.click('#colInsp');
  let w = await widths();
  assert.equal(w.length, 1, 'column 2 alone');
  assert.ok(Math.abs(w[0] - (await lib.evaluate(() => document.querySelector('#libBody').clientWidth))) <= 1);
  await lib.reload();
  await waitFor(() => lib.evaluate(() => document.body.classList.contains('hide-lib-col') && document.body.classList.contains('hide-insp-col')),
    { message: 'hidden after restart' });
  assert.deepEqual(await lib.evaluate(() => [...document.querySelectorAll('#colLib.on, #colInsp.on')].length), 0);
  await lib.click('#colLib');
  w = await widths();
  assert.equal(w.length, 3);
  assert.equal(await lib.evaluate(() => localStorage.getItem('tapes:hideLib')), '0');

  // Dragging the library splitter stores the clamped width.
  const box = await lib.locator('#tapesSplit').boundingBox();
  await lib.mouse.move(box.x + 2, box.y + 100);
  await lib.mouse.down();
  await lib.mouse.move(box.x + 600, box.y + 100, { steps: 4 });
  await lib.mouse.up();
  assert.equal(await lib.evaluate(() => localStorage.getItem('tapes:tapesw')), '360');
  assert.equal((await widths())[0], 360);
});

test('space meters and over-capacity flags', { skip: SKIP || false }, async () => {
  await freshLibrary([]);
  const r = await lib.evaluate(() => {
    const meter = (secs, cap, bytes) => {
      const d = document.createElement('div');
      d.innerHTML = window.spaceMeterHTML(secs, cap, bytes);
      const q = (s) => d.querySelector(s).textContent;
      return [q('.sm-cta'), q('.sm-free'), q('.sm-used'), q('.sm-cap'), d.querySelector('.sm-fill').style.width];
    };
    const tr = (mins) => mins.map((m) => ({ duration: m * 60 }));
    const MB = 1048576;
    return {
      over: window.overCapFlags(tr([20, 8, 5]), 30),
      exact: window.overCapFlags(tr([20, 10]), 30),
      endless: window.overCapFlags(tr([400, 400]), 0),
      bytes: window.overCapFlagsBytes([{ size: 200 * MB }, { size: 200 * MB }, { size: 150 * MB }, { size: 50 * MB }]),
      full30: meter(1800, 30, 0),
      c90: meter(44 * 60 + 40, 45, 0),
      room: meter(600, 30, 0),
      big: meter(0, 0, 600 * MB),
      small: meter(0, 0, 100 * MB),
    };
  });
  assert.deepEqual(r.over, [false, false, true]);
  assert.deepEqual(r.exact, [false, false]);
  assert.deepEqual(r.endless, [false, false]);
  assert.deepEqual(r.bytes, [false, false, true, true]);
  assert.deepEqual(r.full30, ['Cassette full!', '0 MIN FREE', 'USED 30 MIN', 'C-30', '100%']);
  assert.deepEqual(r.c90, ['Cassette full!', '0 MIN FREE', 'USED 45 MIN', 'C-45', '99%']);
  assert.deepEqual(r.room, ['Still room here!', '20 MIN FREE', 'USED 10 MIN', 'C-30', '33%']);
  assert.deepEqual(r.big, ['Too big to share!', '0 MB FREE', 'USED 600 MB', '∞ · 500 MB MAX', '100%']);
  assert.deepEqual(r.small, ['Still room here!', '400 MB FREE', 'USED 100 MB', '∞ · 500 MB MAX', '20%']);
});

test('contents view: sides, rows as text, details, J-card, endless and blank tapes, view switch', { skip: SKIP || false }, async () => {
  await freshLibrary([
    { name: 'Sides', len: 75, a: [tones.a, tones.b], b: [tones.c] },
    { name: 'Only B', len: 0, b: [tones.d] },
    { name: 'Blank', len: 60 },
  ]);
  await openTape('Sides', 3);
  const view = await lib.evaluate(() => ({
    meta: document.querySelector('#tapeGrpMeta').textContent,
    heads: [...document.querySelectorAll('#cassViewBody .side-head')].map((h) => h.textContent),
    rows: [...document.querySelectorAll('.cv-row')].map((r) => [...r.querySelectorAll('.pl-num, .pl-title, .pl-artist, .pl-time')].map((e) => e.textContent)),
    caps: [...document.querySelectorAll('#cassViewBody .sm-cap')].map((e) => e.textContent),
    jcard: [...document.querySelectorAll('#tapeInsp .jcard-side, #tapeInsp .jcard-t')].map((e) => e.textContent),
  }));
  assert.equal(view.meta, '· 3 TRACKS · 00:15');
  assert.deepEqual(view.heads, ['SIDE A2 TRACKS · 00:09', 'SIDE B1 TRACK · 00:06']);
  assert.deepEqual(view.rows, [['01', 'Alpha <i>', 'Art & Co', '00:04'], ['02', 'Beta', '--', '00:05'], ['01', 'Gamma', '--', '00:06']]);
  assert.deepEqual(view.caps, ['C-38', 'C-38'], 'a 75-minute tape holds 38 minutes a side');
  assert.deepEqual(view.jcard, ['SIDE A', 'Alpha <i>', 'Beta', 'SIDE B', 'Gamma']);

  await lib.click('.cv-row[data-side="0"][data-i="0"]');
  const insp = await lib.evaluate(() => [...document.querySelectorAll('#tapeInsp .insp-row')].map((r) => r.textContent));
  assert.deepEqual(insp, ['ALBUM--', 'YEAR--', 'GENRE--', 'LENGTH00:04', 'FORMATWAV', 'BITRATE1411 kbps', 'SAMPLE44.1 kHz', 'TAPESides']);
  assert.equal(await text('#tapeInsp .insp-artist'), 'Art & Co');
  assert.equal(await lib.locator('#tapeInsp i').count(), 0);

  await clearCalls();
  await lib.click('#vwGrid');
  await waitFor(async () => (await lib.locator('.gv-tile').count()) === 3, { message: 'grid tiles' });
  assert.equal(await lib.locator('.gv-tile.insp-sel[data-side="0"][data-i="0"]').count(), 1, 'selected tile marked');
  assert.equal(await lib.isVisible('#sizeBar'), true);
  await lib.click('#vwList');
  await waitFor(async () => (await lib.locator('.cv-row').count()) === 3, { message: 'rows again' });
  assert.deepEqual(await calls('read_cassette'), [], 'switching views reads nothing');
  assert.equal(await lib.evaluate(() => localStorage.getItem('tapes:view')), 'list');

  await openTape('Only B', 0);
  const endless = await lib.evaluate(() => ({
    groups: document.querySelectorAll('#cassViewBody .side-group').length,
    zone: document.querySelector('.drop-zone') && document.querySelector('.drop-zone').textContent,
    blank: !!document.querySelector('.blank-tape'),
    cap: document.querySelector('#cassViewBody .sm-cap').textContent,
  }));
  assert.deepEqual(endless, { groups: 1, zone: 'Drop tracks here', blank: false, cap: '∞ · 500 MB MAX' });

  await openTape('Blank');
  assert.equal(await text('.bt-title'), 'Blank tape');
  assert.equal(await text('#tapeInsp'), 'SELECT A TRACK');
  W.shell.dialogs.push([tones.a, tones.b]);
  await lib.click('[data-bt="files"]');
  await waitFor(async () => (await lib.locator('.cv-row').count()) === 2, { message: 'blank tape filled' });
  assert.deepEqual((await calls('fill_cassette')).map((a) => a.paths.length), [2]);
  assert.equal(await text('#cassList .ulib-tape-row[data-name="Blank"] .ulib-tape-meta'), '2 TRACKS · C-60');
});

test('drag and drop moves tracks within and across sides', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Drag', len: 120, a: [tones.a, tones.b, tones.c, tones.d], b: [tones.e] }], { 'tapes:covsize': '90' });
  await openTape('Drag', 5);
  const drag = async (from, to, where) => {
    // The list is redrawn after each move: the row may not be laid out yet.
    const box = await waitFor(() => lib.locator(to).boundingBox(), { message: `${to} laid out` });
    const pos = where === 'low' ? { x: box.width / 2, y: box.height * 0.8 } : where === 'high' ? { x: box.width / 2, y: box.height * 0.2 }
      : where === 'right' ? { x: box.width * 0.8, y: box.height / 2 } : { x: box.width / 2, y: box.height / 2 };
    await clearCalls();
    await lib.dragAndDrop(from, to, { targetPosition: pos });
  };
  const moved = async (n) => {
    await waitFor(async () => (await calls('move_track_side')).length === n, { message: `${n} move(s)` });
    await sleep(100);
    return calls('move_track_side');
  };

  await drag('.cv-row[data-side="0"][data-i="1"]', '.cv-row[data-side="0"][data-i="3"]', 'low');
  assert.deepEqual(await moved(1), [{ name: 'Drag', fromSide: 0, from: 1, toSide: 0, to: 3 }]);
  await waitFor(async () => JSON.stringify(await sidePaths('Drag')) === JSON.stringify([
    ['a-01 - Alpha.wav', 'gamma.wav', 'delta.wav', 'beta.wav'], ['epsilon.wav']]), { message: 'reordered' });
  await waitFor(async () => (await texts('.cv-row[data-side="0"] .pl-title')).join() === 'Alpha <i>,Gamma,Delta,Beta', { message: 'redrawn' });

  await drag('.cv-row[data-side="0"][data-i="0"]', '.cv-row[data-side="1"][data-i="0"]', 'high');
  assert.deepEqual(await moved(1), [{ name: 'Drag', fromSide: 0, from: 0, toSide: 1, to: 0 }]);
  await waitFor(async () => (await texts('.cv-row[data-side="1"] .pl-title')).join() === 'Alpha <i>,Epsilon', { message: 'moved to B' });

  await drag('.cv-row[data-side="0"][data-i="0"]', '.cv-row[data-side="0"][data-i="0"]', 'low');
  await sleep(300);
  assert.deepEqual(await calls('move_track_side'), [], 'a drop on itself sends nothing');

  // Grid: a drop on the free area of a side goes to its end.
  await lib.click('#vwGrid');
  await waitFor(async () => (await lib.locator('.gv-tile').count()) === 5, { message: 'tiles' });
  const area = async (side) => {
    // Redrawn after each move, like the list: wait until the grid is laid out again.
    const g = await waitFor(() => lib.locator(`.gv-grid[data-side="${side}"]`).boundingBox(), { message: `side ${side}'s grid laid out` });
    return { x: g.width - 4, y: g.height - 4 };
  };
  await clearCalls();
  await lib.dragAndDrop('.gv-tile[data-side="0"][data-i="0"]', '.gv-grid[data-side="0"]', { targetPosition: await area(0) });
  assert.deepEqual(await moved(1), [{ name: 'Drag', fromSide: 0, from: 0, toSide: 0, to: 2 }]);
  await clearCalls();
  await lib.dragAndDrop('.gv-tile[data-side="0"][data-i="0"]', '.gv-grid[data-side="1"]', { targetPosition: await area(1) });
  assert.deepEqual(await moved(1), [{ name: 'Drag', fromSide: 0, from: 0, toSide: 1, to: 2 }]);
  await drag('.gv-tile[data-side="1"][data-i="2"]', '.gv-tile[data-side="0"][data-i="0"]', 'right');
  assert.deepEqual(await moved(1), [{ name: 'Drag', fromSide: 1, from: 2, toSide: 0, to: 1 }]);
});

test('track gestures and menu: play from a side, move, two-click remove with resync of the tape in the deck', { skip: SKIP || false }, async () => {
  await freshLibrary([
    { name: 'Deck tape', len: 60, a: [tones.a, tones.b], b: [tones.c, tones.d] },
    { name: 'Shelf tape', len: 60, a: [tones.a, tones.b] },
  ]);
  await W.server.invoke('insert_cassette', { name: 'Deck tape' });
  await waitFor(async () => (await W.server.invoke('status')).cassette === 'Deck tape', { message: 'inserted' });
  await openTape('Deck tape', 4);
  await clearCalls();
  await lib.dblclick('.cv-row[data-side="1"][data-i="1"]');
  await waitFor(async () => (await calls('load_cassette')).length === 1, { message: 'load on side B' });
  assert.deepEqual((await calls('load_cassette'))[0], { name: 'Deck tape', start: 1, side: 1 });
  await W.server.invoke('stop').catch(() => {});

  // The info button opens the tag editor, not the row's own playback.
  await clearCalls();
  await lib.dblclick('.cv-row[data-side="0"][data-i="0"] .cv-info');
  await waitFor(() => lib.isVisible('#metaOverlay'), { message: 'tag editor open' });
  await sleep(200);
  assert.deepEqual(await calls('load_cassette'), []);
  await lib.keyboard.press('Escape');
  await waitFor(async () => !(await lib.isVisible('#metaOverlay')), { message: 'tag editor closed' });

  await lib.click('.cv-row[data-side="0"][data-i="0"]', { button: 'right' });
  assert.equal(await text('.tape-ctx-head'), 'Alpha <i>');
  assert.equal(await (await menuItem('Move up')).isDisabled(), true);
  await (await menuItem('Move down')).click();
  await waitFor(async () => (await calls('move_track_side')).length === 1, { message: 'move down' });
  assert.deepEqual((await calls('move_track_side'))[0], { name: 'Deck tape', fromSide: 0, from: 0, toSide: 0, to: 1 });
  await waitFor(async () => (await calls('resync_cassette')).length === 1, { message: 'resync after move' });

  await clearCalls();
  await lib.click('.cv-row[data-side="1"][data-i="0"]', { button: 'right' });
  const remove = lib.locator('.tape-ctx .tape-ctx-item.danger');
  await remove.click();
  assert.equal(await remove.textContent(), '🗑 Sure? Remove');
  assert.equal(await remove.evaluate((e) => e.classList.contains('armed')), true);
  assert.deepEqual(await calls('remove_track'), [], 'the first click only arms');
  await remove.click();
  await waitFor(async () => (await lib.locator('.cv-row').count()) === 3, { message: 'removed' });
  assert.deepEqual(await calls('remove_track'), [{ name: 'Deck tape', index: 0, side: 1 }]);
  assert.deepEqual(await calls('resync_cassette'), [{ name: 'Deck tape' }]);
  assert.equal(await lib.locator('.tape-ctx').count(), 0);
  assert.equal(await text('#cassList .ulib-tape-row[data-name="Deck tape"] .ulib-tape-meta'), '3 TRACKS · C-60');

  await openTape('Shelf tape', 2);
  await clearCalls();
  await lib.click('.cv-row[data-side="0"][data-i="1"]', { button: 'right' });
  await lib.click('.tape-ctx .tape-ctx-item.danger');
  await lib.click('.tape-ctx .tape-ctx-item.danger');
  await waitFor(async () => (await lib.locator('.cv-row').count()) === 1, { message: 'removed from shelf tape' });
  assert.deepEqual(await calls('resync_cassette'), [], 'a tape outside the deck is not resynced');
  // Escape closes a menu.
  await lib.click('.cv-row', { button: 'right' });
  await lib.keyboard.press('Escape');
  assert.equal(await lib.locator('.tape-ctx').count(), 0);
});

test('tape menu: delete needs two clicks and reopens the tape in the deck; insert; head buttons', { skip: SKIP || false }, async () => {
  await freshLibrary([
    { name: 'Keep', a: [tones.a] },
    { name: 'Doomed', a: [tones.b] },
    { name: 'Third', a: [tones.c] },
  ]);
  await W.server.invoke('insert_cassette', { name: 'Third' });
  await openTape('Doomed', 1);
  await row('Doomed').click({ button: 'right' });
  const del = await menuItem('Delete tape');
  await del.click();
  assert.equal(await del.textContent(), '🗑 Sure? Delete tape');
  assert.equal((await W.server.invoke('list_cassettes')).length, 3);
  await del.click();
  await waitFor(async () => (await lib.locator('#cassList .ulib-tape-row').count()) === 2, { message: 'row gone' });
  await waitFor(async () => (await text('#tapeGrpName')) === 'Third', { message: 'tape in deck opened' });

  await clearCalls();
  await row('Keep').click({ button: 'right' });
  await (await menuItem('Insert in deck')).click();
  await waitFor(async () => (await W.server.invoke('status')).cassette === 'Keep', { message: 'inserted from menu' });
  assert.equal(await lib.locator('.tape-ctx').count(), 0);

  await openTape('Keep', 1);
  await lib.click('#tapeInsert');
  await waitFor(async () => (await text('#tapeInsert')) === '✓ INSERTED', { message: 'inserted flash' });
  await waitFor(async () => (await text('#tapeInsert')) === '⏏ INSERT', { message: 'label back' });
  await clearCalls();
  await lib.click('#tapePlay');
  await waitFor(async () => (await calls('load_cassette')).length === 1, { message: 'play' });
  assert.deepEqual((await calls('load_cassette'))[0], { name: 'Keep', start: 0 });
  await W.server.invoke('stop').catch(() => {});

  // Deleting the last tapes leaves an empty view.
  for (const name of ['Keep', 'Third']) {
    await row(name).click({ button: 'right' });
    await (await menuItem('Delete tape')).click();
    await (await menuItem('Delete tape')).click();
    await waitFor(async () => (await lib.locator(`#cassList .ulib-tape-row[data-name="${name}"]`).count()) === 0, { message: `${name} deleted` });
  }
  await waitFor(async () => (await text('#cassViewBody')) === 'Select a tape' && !(await lib.isVisible('#tapeGrp')), { message: 'empty view' });
});

test('.cass export and import from the window, with their failures', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Packed', a: [tones.a, tones.b] }]);
  await openTape('Packed', 2);
  const dest = path.join(W.root, 'packed.cass');
  W.shell.dialogs.push(dest);
  await lib.click('#tapeExport');
  await toast(/^✓ TAPE EXPORTED · /);
  assert.ok(fs.existsSync(dest));
  const save = W.shell.opsOf('lib', 'dialog').map((o) => o.args).filter(([k]) => k === 'save').pop()[1];
  assert.equal(save.title, 'Export tape as .cass');
  assert.equal(save.defaultPath, 'Packed.cass');
  assert.deepEqual(save.filters, [{ name: 'Spindrel Cassette', extensions: ['cass'] }]);
  assert.equal(await text('#tapeExport'), '⇪ .CASS');

  W.shell.dialogs.push(path.join(W.root, 'nowhere', 'x.cass'));
  await row('Packed').click({ button: 'right' });
  await (await menuItem('Export .cass')).click();
  await toast('✕ EXPORT FAILED');

  await W.server.invoke('delete_cassette', { name: 'Packed' });
  W.shell.dialogs.push(dest);
  await lib.click('#libImportCass');
  await toast(/^✓ TAPE IMPORTED · Packed/);
  await waitFor(async () => (await text('#tapeGrpName')) === 'Packed' && (await lib.locator('.cv-row').count()) === 2, { message: 'imported tape open' });
  assert.equal(await text('#libImportCass'), '⇩ .CASS');
  assert.equal(await lib.isDisabled('#libImportCass'), false);

  const bad = path.join(W.root, 'bad.cass');
  fs.writeFileSync(bad, 'not a package');
  W.shell.dialogs.push(bad);
  await lib.click('#libImportCass');
  await toast(/^✕ IMPORT FAILED: /);
  const shown = (await texts('.ulib-toast')).find((t) => t.startsWith('✕ IMPORT FAILED: '));
  assert.ok(shown.length <= '✕ IMPORT FAILED: '.length + 60);
  assert.equal(await lib.isDisabled('#libImportCass'), false);
});

test('dropped and browsed files are added to the open tape, or queued without one', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Drop here', a: [tones.a] }]);
  await openTape('Drop here', 1);
  const drop = (paths) => lib.evaluate((p) => window.__shimDeliver('files-drop', { paths: p }), paths);
  await drop([tones.a, tones.b, tones.c]);
  await toast('✓ 2 ADDED · 1 ALREADY ON TAPE');
  await waitFor(async () => (await lib.locator('.cv-row').count()) === 3, { message: 'three rows' });
  W.shell.dialogs.push([tones.d]);
  await lib.click('#libImportRow .import-browse');
  await toast('✓ 1 TRACK ADDED');
  await waitFor(async () => (await lib.locator('.cv-row').count()) === 4, { message: 'four rows' });
  assert.equal(await text('#cassList .ulib-tape-meta'), '4 TRACKS · C-60');

  // With no tape open the files go to the player's queue.
  await freshLibrary([]);
  await W.server.invoke('stop').catch(() => {});
  await drop([tones.e]);
  await waitFor(async () => (await calls('enqueue')).length === 1, { message: 'enqueued' });
  assert.deepEqual((await calls('enqueue'))[0], { paths: [tones.e] });
});

test('filling past the half of the tape that side B holds is told with the fill', { skip: SKIP || false }, async () => {
  // Long silent files, small as FLAC: 1900 s fill side A of a C-60 (1800 s) alone, 3000 s go to side B.
  const { spawnSync } = await import('node:child_process');
  const silence = (name, secs) => {
    const file = path.join(music, name);
    const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=8000:cl=mono',
      '-t', String(secs), '-c:a', 'flac', file]);
    if (r.status !== 0) throw new Error('ffmpeg failed: ' + r.stderr);
    return file;
  };
  const long = [silence('long-a.flac', 1900), silence('long-b.flac', 3000)];
  await freshLibrary([{ name: 'Short tape' }]);
  await openTape('Short tape');
  await lib.evaluate((p) => window.__shimDeliver('files-drop', { paths: p }), long);
  await toast('✓ 2 TRACKS ADDED · ⚠ SIDE B 50:00 OF 30:00');
  assert.deepEqual(await sidePaths('Short tape'), [['long-a.flac'], ['long-b.flac']]);
});

test('covers are read once per path and shown in the rows and the details', { skip: SKIP || false }, async () => {
  // A 1×1 PNG as the embedded cover of one file.
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const covered = path.join(music, 'covered.mp3');
  const r = (await import('node:child_process')).spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=500:duration=3', covered]);
  assert.equal(r.status, 0);
  const tags = await W.server.invoke('read_tags', { path: covered });
  await W.server.invoke('write_tags', { data: { ...tags, cover: png, cover_changed: true } });
  await freshLibrary([{ name: 'Covers', a: [covered, tones.b], b: [covered] }]);
  await openTape('Covers', 3);
  await waitFor(() => lib.evaluate(() => ['0-0', '1-0'].every((k) => {
    const c = document.querySelector(`[data-cov="${k}"]`);
    return c && !c.classList.contains('none') && /^url\("data:image\//.test(c.style.backgroundImage);
  })), { message: 'cover cells on both sides' });
  assert.equal(await lib.evaluate(() => document.querySelector('[data-cov="0-1"]').classList.contains('none')), true);
  await lib.click('.cv-row[data-side="0"][data-i="0"]');
  await waitFor(() => lib.evaluate(() => !!document.querySelector('#tapeInsp img.insp-cov-img')), { message: 'details cover' });
  // The first pass may run before the recorder is in place; never more than one read per path.
  assert.ok((await calls('read_tags')).filter((a) => a.path === covered).length <= 1, 'one read per path');

  await clearCalls();
  await lib.click('#vwGrid');
  await waitFor(() => lib.evaluate(() => !document.querySelector('.gv-cov[data-cov="1-0"]').classList.contains('none')), { message: 'tile cover' });
  assert.deepEqual(await calls('read_tags'), [], 'covers come from the cache');
  await lib.click('#vwList');
});

test('the playing track is marked on its side only', { skip: SKIP || false }, async (t) => {
  await freshLibrary([{ name: 'Live', len: 60, a: [tones.a, tones.c], b: [tones.c, tones.b] }]);
  await openTape('Live', 4);
  await W.server.invoke('load_cassette', { name: 'Live', start: 0, side: 1 });
  const st = await waitFor(async () => { const s = await W.server.invoke('status'); return s.cassette === 'Live' && s.index >= 0 ? s : null; },
    { message: 'tape loaded' }).catch(() => null);
  if (!st) { t.skip('playback not available'); return; }
  await waitFor(() => lib.evaluate(() => {
    const on = [...document.querySelectorAll('.cv-row.is-playing')];
    return on.length === 1 && on[0].dataset.side === '1' && on[0].dataset.i === '0' && on[0].querySelector('.pl-num').textContent === '▶';
  }), { message: 'side B first track marked' });
  assert.equal(await text('.cv-row[data-side="0"][data-i="1"] .pl-num'), '02', 'the same file on side A is not marked');
  await W.server.invoke('stop').catch(() => {});
});

test('maximise by hand when the shell does not, responsive list, grid zoom with Ctrl+wheel', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Zoom', a: [tones.a, tones.b] }], { 'tapes:tapesw': '300', 'tapes:view': 'grid', 'tapes:covsize': '150' });
  await waitFor(() => lib.evaluate(() => document.querySelector('#cassList').classList.contains('wide') &&
    document.querySelector('#ulibTapes').classList.contains('wide')), { message: 'wide list' });
  assert.equal(await lib.evaluate(() => document.querySelector('#cassList').style.getPropertyValue('--thumb-scale')), '0.1722');

  const before = W.shell.ops.length;
  await lib.click('#libMax');
  await waitFor(() => W.shell.ops.slice(before).some((o) => o.op === 'setSize'), { message: 'manual maximise' });
  const ops = W.shell.ops.slice(before).filter((o) => o.label === 'lib' && ['setSize', 'setPosition'].includes(o.op)).map((o) => [o.op, ...o.args]);
  assert.deepEqual(ops, [['setPosition', 0, 0], ['setSize', 1920, 1080]]);
  const mid = W.shell.ops.length;
  await lib.click('#libMax');
  await waitFor(() => W.shell.ops.slice(mid).some((o) => o.op === 'setPosition'), { message: 'restore' });
  const back = W.shell.ops.slice(mid).filter((o) => o.label === 'lib' && ['setSize', 'setPosition'].includes(o.op)).map((o) => [o.op, ...o.args]);
  assert.deepEqual(back, [['setSize', LIB_SIZE.width, LIB_SIZE.height], ['setPosition', 100, 100]], 'the saved rectangle comes back');

  await openTape('Zoom', 2);
  const cov = () => lib.evaluate(() => localStorage.getItem('tapes:covsize'));
  await lib.hover('.gv-tile');
  await lib.keyboard.down('Control');
  await lib.mouse.wheel(0, 100);
  await lib.keyboard.up('Control');
  await waitFor(async () => (await cov()) === '138', { message: 'smaller covers' });
  await lib.keyboard.down('Control');
  await lib.mouse.wheel(0, -100);
  await lib.mouse.wheel(0, -100);
  await lib.keyboard.up('Control');
  await waitFor(async () => (await cov()) === '162', { message: 'larger covers' });
  assert.equal(await lib.inputValue('#coverSize'), '162');
});

test('cover finder: search by artist and title, ADD writes the cover into the file; upload keeps a PNG', { skip: SKIP || false }, async () => {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const file = path.join(music, 'finder.mp3');
  const r = (await import('node:child_process')).spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=600:duration=3', '-metadata', 'title=Finder', '-metadata', 'artist=Band', file]);
  assert.equal(r.status, 0);
  await freshLibrary([{ name: 'Finder tape', a: [file], b: [file] }]);
  await openTape('Finder tape', 2);
  // The search service is outside; the page's answers for it are stood in here.
  await lib.evaluate((img) => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    S.invoke = (cmd, args) => {
      if (cmd === 'search_covers') {
        window.__calls.push([cmd, args]);
        return Promise.resolve([
          { thumb: 'javascript:alert(1)', full: 'https://covers.invalid/1.png', track: 'Only <track>', artist: 'Band', album: '' },
          { thumb: '', full: 'https://covers.invalid/2.png', track: 'T', artist: 'Band', album: 'Album B' },
        ]);
      }
      if (cmd === 'fetch_cover_data') { window.__calls.push([cmd, args]); return Promise.resolve(img); }
      return real(cmd, args);
    };
  }, png);
  await lib.click('.cv-row[data-side="0"][data-i="0"]', { button: 'right' });
  await (await menuItem('Find cover')).click();
  await waitFor(async () => (await lib.locator('#cfGrid .cf-cell').count()) === 2, { message: 'hits' });
  assert.deepEqual(await calls('search_covers'), [{ query: 'Band Finder' }]);
  assert.equal(await text('#cfFor'), '· Finder');
  assert.deepEqual(await texts('#cfGrid .cf-cap b'), ['Only <track>', 'Album B']);
  assert.equal(await lib.locator('#cfGrid img').count(), 0, 'only http(s) thumbnails load');

  await lib.hover('#cfGrid .cf-cell >> nth=1');
  await lib.click('#cfGrid .cf-cell >> nth=1 >> .cf-add');
  await toast('✓ COVER SAVED');
  await waitFor(async () => (await lib.isHidden('#coverFinder')), { message: 'finder closed' });
  assert.deepEqual(await calls('fetch_cover_data'), [{ url: 'https://covers.invalid/2.png' }]);
  assert.equal((await W.server.invoke('read_tags', { path: file })).cover, png);
  await waitFor(() => lib.evaluate(() => ['0-0', '1-0'].every((k) => !document.querySelector(`[data-cov="${k}"]`).classList.contains('none'))),
    { message: 'both cells show the cover' });
  assert.equal(JSON.parse(await lib.evaluate(() => localStorage.getItem('coverbump'))).path, file);

  // Upload from disk through the details column.
  const onDisk = path.join(W.root, 'cover.png');
  fs.writeFileSync(onDisk, Buffer.from(png.split(',')[1], 'base64'));
  await W.server.invoke('write_tags', { data: { ...(await W.server.invoke('read_tags', { path: file })), cover: null, cover_changed: true } });
  await lib.click('.cv-row[data-side="0"][data-i="0"]');
  W.shell.dialogs.push(onDisk);
  await lib.hover('#tapeInsp .insp-cov');
  await lib.click('#tapeInsp .insp-cov-btns .chip >> nth=0');
  await toast('✓ COVER SAVED');
  await waitFor(async () => (await W.server.invoke('read_tags', { path: file })).cover === png, { message: 'uploaded PNG stored as is' });
});

test('web-designed covers: the account list refreshes a tape label; unusable parts are left out', { skip: SKIP || false }, async () => {
  const snap = 'data:image/png;base64,AAAA';
  await freshLibrary([
    { name: 'Web', a: [tones.a], design: JSON.stringify({ labelImg: snap, webId: 'w7', marks: { color: '#111111' }, artist: 'Me' }) },
    { name: 'Bad link', a: [tones.b], design: JSON.stringify({ labelImg: snap, webId: 'w8' }) },
    { name: 'Broken', a: [tones.c], design: '{not json' },
  ]);
  // No account is connected here; the account's answer is stood in for.
  await lib.evaluate(() => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    S.invoke = (cmd, args) => (cmd === 'my_covers'
      ? Promise.resolve({ designs: [
        { id: 'w7', labelThumb: 'data:image/png;base64,BBBB', layout: JSON.stringify({ marks: { color: '#222222' }, header: { align: 'center' } }) },
        { id: 'w8', labelThumb: 'javascript:alert(1)', layout: '{oops' },
      ] })
      : real(cmd, args));
  });
  await lib.evaluate(() => window.refreshCoversAndReapply());
  const d = await lib.evaluate(() => Object.fromEntries([...window.cassetteDesignByName].map(([k, v]) => [k, v])));
  assert.deepEqual(Object.keys(d).sort(), ['Bad link', 'Web'], 'a design that does not parse gives no design');
  assert.equal(d.Web.labelImg, 'data:image/png;base64,BBBB');
  assert.deepEqual(d.Web.marks, { color: '#222222' });
  assert.deepEqual(d.Web.header, { align: 'center' });
  assert.equal(d.Web.artist, 'Me');
  assert.equal(d['Bad link'].labelImg, snap, 'an address that is not an image keeps the stored snapshot');
  assert.deepEqual(d['Bad link'].marks, {});
});

test('cover finder: a failed or empty search offers the retry box', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Retry', a: [tones.b] }]);
  await openTape('Retry', 1);
  await lib.evaluate(() => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    window.__searches = [];
    S.invoke = (cmd, args) => {
      if (cmd !== 'search_covers') return real(cmd, args);
      window.__searches.push(args.query);
      return window.__searches.length === 1 ? Promise.reject('curl: (6) Could not resolve host') : Promise.resolve([]);
    };
  });
  await lib.click('.cv-row', { button: 'right' });
  await (await menuItem('Find cover')).click();
  await waitFor(async () => (await text('#cfGrid .cf-msg-text')) === 'SEARCH FAILED: curl: (6) Could not resolve host', { message: 'failure text' });
  assert.equal(await lib.inputValue('#cfRetryInp'), 'Beta', 'a track without artist searches by its title');
  await lib.fill('#cfRetryInp', '  other words ');
  await lib.press('#cfRetryInp', 'Enter');
  await waitFor(async () => (await text('#cfGrid .cf-msg-text')) === 'No covers found — try editing the search:', { message: 'no hits' });
  assert.deepEqual(await lib.evaluate(() => window.__searches), ['Beta', 'other words']);
  await lib.click('#cfClose');
  assert.equal(await lib.isHidden('#coverFinder'), true);
  assert.equal(lib.isClosed(), false, 'closing the finder leaves the window open');
});

test('the shell\'s drag notifications light the open tape\'s contents; leaving or dropping puts the light out', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Lit', a: [tones.a] }]);
  await openTape('Lit', 1);
  const at = { x: 40, y: 60 };
  const steps = [
    ['spindrel://drag-enter', { paths: [tones.b], position: at }, true],
    ['spindrel://drag-over', { position: at }, true],
    ['spindrel://drag-leave', null, false],
    ['spindrel://drag-enter', { paths: [tones.b], position: at }, true],
    ['spindrel://drag-drop', { paths: [tones.b], position: at }, false],
    ['spindrel://drag-enter', { paths: [tones.b], position: at }, true],
    // The drop itself, with the list of paths as its payload.
    ['files-drop', [tones.b, ''], false],
  ];
  for (const [event, payload, lit] of steps) {
    const seen = await lib.evaluate(([e, p]) => {
      window.__shimDeliver(e, p);
      return document.getElementById('cassView').classList.contains('drag-over');
    }, [event, payload]);
    assert.equal(seen, lit, event);
  }
  await toast('✓ 1 TRACK ADDED');
  // Nothing lights up while no tape is open.
  await freshLibrary([]);
  await lib.evaluate(() => { const v = document.getElementById('cassView'); if (v) v.hidden = true; });
  assert.equal(await lib.evaluate((p) => {
    window.__shimDeliver('spindrel://drag-enter', { paths: [p], position: { x: 1, y: 1 } });
    return document.getElementById('cassView').classList.contains('drag-over');
  }, tones.c), false);
});

test('a narrow tapes window: down to its 340 px minimum the rows keep a title, their time and their "i" button', { skip: SKIP || false }, async () => {
  await freshLibrary([{ name: 'Narrow', a: [tones.a, tones.b] }]);
  await openTape('Narrow', 2);
  try {
    for (const hidden of [[], ['hide-lib-col']]) {
      for (const width of [340, 420, 600, 760, 1040]) {
        await lib.setViewportSize({ width, height: 600 });
        const m = await lib.evaluate((h) => {
          document.body.classList.remove('hide-lib-col', 'hide-insp-col');
          for (const c of h) document.body.classList.add(c);
          const col = document.getElementById('cassView').getBoundingClientRect();
          const body = document.getElementById('cassViewBody');
          const inside = (e) => { const b = e.getBoundingClientRect(); return b.width > 0 && b.left >= col.left - 0.5 && b.right <= Math.min(col.right, innerWidth) + 0.5; };
          const rows = [...document.querySelectorAll('#cassViewBody .cv-row')];
          return {
            titles: rows.every((r) => r.querySelector('.pl-title').getBoundingClientRect().width >= 60),
            ends: rows.every((r) => inside(r.querySelector('.pl-time')) && inside(r.querySelector('.cv-info'))),
            scrolls: body.scrollWidth > body.clientWidth + 1,
            head: [...document.querySelectorAll('.panel-lib .panel-head button')].every((b) => b.getBoundingClientRect().right <= innerWidth + 0.5),
          };
        }, hidden);
        assert.deepEqual(m, { titles: true, ends: true, scrolls: false, head: true }, `${width} px, ${hidden.join() || 'all columns'}`);
      }
    }
  } finally {
    await lib.setViewportSize(LIB_SIZE);
    await lib.evaluate(() => document.body.classList.remove('hide-lib-col', 'hide-insp-col'));
  }
});
