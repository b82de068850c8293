// The playlist window (loose queue, finite and endless tapes, the save-queue
// card) and the metadata editor against real tagged files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

let W, pl, music, tracks;
const status = () => W.server.invoke('status');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cassettesDir = () => path.join(W.root, 'data', 'dir.azavovizizavav.adi', 'cassettes');

function ffmpeg(args) {
  const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
  if (r.status !== 0) throw new Error('ffmpeg failed: ' + r.stderr);
}
// A test picture; with noise, random pixels that no image format can squeeze.
function makeImage(name, w, h, { noise = false } = {}) {
  const file = path.join(music, name);
  if (noise) {
    const raw = file + '.rgb';
    fs.writeFileSync(raw, crypto.randomBytes(w * h * 3));
    ffmpeg(['-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${w}x${h}`, '-i', raw, '-frames:v', '1', file]);
    fs.rmSync(raw);
  } else {
    ffmpeg(['-f', 'lavfi', '-i', `testsrc=s=${w}x${h}`, '-frames:v', '1', file]);
  }
  return file;
}
function ffprobeTags(file) {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags', '-of', 'json', file]);
  const tags = JSON.parse(r.stdout.toString()).format.tags || {};
  return Object.fromEntries(Object.entries(tags).map(([k, v]) => [k.toLowerCase(), v]));
}
// Width, height and type of a picture as stored in a file's tags.
const pictureOf = (page, uri) => page.evaluate((u) => new Promise((resolve) => {
  if (!u) { resolve(null); return; }
  const img = new Image();
  img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight, type: /^data:([^;,]+)/.exec(u)[1] });
  img.onerror = () => resolve({ w: 0, h: 0, type: 'undecodable' });
  img.src = u;
}), uri);
const rows = (page) => page.$$eval('#plList .pl-row', (els) => els.map((r) => ({
  side: r.dataset.side === undefined ? null : Number(r.dataset.side),
  i: Number(r.dataset.i),
  num: r.querySelector('.pl-num').textContent,
  title: r.querySelector('.pl-title').textContent,
  artist: r.querySelector('.pl-artist').textContent,
  time: r.querySelector('.pl-time').textContent,
  playing: r.classList.contains('is-playing'),
})));
const head = (page) => page.evaluate(() => ({
  counter: document.querySelector('.panel[data-panel="pl"] .panel-title span').textContent,
  time: document.querySelector('.panel[data-panel="pl"] .panel-time').textContent,
}));
const sides = (page) => page.$$eval('#plList .side-group', (els) => els.map((g) => ({
  name: g.querySelector('.side-name').textContent,
  meta: g.querySelector('.side-meta').textContent,
  empty: g.querySelector('.pl-empty') ? g.querySelector('.pl-empty').textContent : null,
})));
const rowSel = (side, i) => (side == null ? `#plList .pl-row[data-i="${i}"]` : `#plList .pl-row[data-side="${side}"][data-i="${i}"]`);

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  tracks = [
    makeTone(music, 'one.flac', { secs: 30, freq: 330, title: 'First <b>Light</b>', artist: 'Test & Tone' }),
    makeTone(music, 'two.flac', { secs: 40, freq: 440, title: 'Second' }),
    makeTone(music, 'three.flac', { secs: 50, freq: 550, title: 'Third', artist: 'Tone C' }),
  ];
  pl = await W.shell.open('pl', { size: { width: 496, height: 470 } });
  await waitFor(() => pl.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

test('a loose queue: rows as text, counter and time, a click plays; the card saves it as a tape', { skip: SKIP || false }, async () => {
  await W.server.invoke('load_queue', { paths: tracks, start: 0 });
  // Until their probes are in, rows show the file names; the engine never waits for them.
  await waitFor(async () => { const r = await rows(pl); return r.length === 3 && r[0].playing && r.every((x) => x.time !== '--'); }, { message: 'queue rows' });
  assert.deepEqual((await rows(pl)).map(({ side, num, title, artist, time }) => ({ side, num, title, artist, time })), [
    { side: null, num: '▶', title: 'First <b>Light</b>', artist: 'Test & Tone', time: '00:30' },
    { side: null, num: '02', title: 'Second', artist: '--', time: '00:40' },
    { side: null, num: '03', title: 'Third', artist: 'Tone C', time: '00:50' },
  ]);
  assert.equal(await pl.$$eval('#plList b', (b) => b.length), 0);
  assert.deepEqual(await head(pl), { counter: 'QUEUE · 3 TRACKS', time: '02:00' });
  assert.equal(await pl.getAttribute(rowSel(null, 1) + ' .pl-info', 'title'), 'Editar metadata');

  await pl.click(rowSel(null, 2) + ' .pl-title');
  await waitFor(async () => (await status()).index === 2, { message: 'row click plays track 3' });
  await waitFor(async () => (await rows(pl))[2].num === '▶', { message: 'row 3 marked' });

  // The card: shown under a loose queue; a blank name only focuses the field.
  assert.equal(await pl.isVisible('#cassPrompt'), true);
  assert.equal(await pl.inputValue('#cassLen'), '90');
  await pl.fill('#cassName', '   ');
  await pl.click('#cassCreate');
  assert.equal(await pl.evaluate(() => document.activeElement.id), 'cassName');

  // A failed save reads "Error", then "Create" again (a file stands where the tapes folder belongs).
  const dir = cassettesDir();
  const aside = dir + '.aside';
  if (fs.existsSync(dir)) fs.renameSync(dir, aside);
  fs.mkdirSync(path.dirname(dir), { recursive: true });
  fs.writeFileSync(dir, 'not a folder');
  try {
    await pl.fill('#cassName', 'Broken');
    await pl.click('#cassCreate');
    await waitFor(async () => (await pl.textContent('#cassCreate')) === 'Error', { message: 'Error on the button' });
    await waitFor(async () => (await pl.textContent('#cassCreate')) === 'Create', { message: 'Create again' });
    assert.equal(await pl.isEnabled('#cassCreate'), true);
    assert.equal(await pl.inputValue('#cassName'), 'Broken');
  } finally {
    fs.rmSync(dir);
    if (fs.existsSync(aside)) fs.renameSync(aside, dir);
  }

  await pl.fill('#cassName', '  Road <Mix>  ');
  await pl.selectOption('#cassLen', '60');
  await pl.press('#cassName', 'Enter');
  await waitFor(async () => (await status()).cassette === 'Road <Mix>', { message: 'player labelled with the tape' });
  const saved = await W.server.invoke('read_cassette', { name: 'Road <Mix>' });
  assert.deepEqual(saved.tracks.map((t) => t.path), tracks);
  assert.equal(saved.length_min, 60);
  await waitFor(async () => !(await pl.isVisible('#cassPrompt')), { message: 'card hidden under a tape' });
  assert.equal(await pl.inputValue('#cassName'), '');
  await waitFor(async () => (await head(pl)).counter === '▣ Road <Mix> · 3 TRACKS', { message: 'tape counter' });
  assert.deepEqual(await sides(pl), [
    { name: 'SIDE A', meta: '3 · 02:00', empty: null },
    { name: 'SIDE B', meta: '0 · 00:00', empty: 'Empty — fill it in LIB' },
  ]);
  assert.equal(await pl.isVisible('#plMeter'), true);
  assert.equal(await pl.isVisible('#plFoot'), false);
});

test('the poll carries the queue only when it changed; the rows stay as they are meanwhile', { skip: SKIP || false }, async () => {
  await W.server.invoke('load_queue', { paths: tracks, start: 1 });
  await waitFor(async () => { const r = await rows(pl); return r.length === 3 && r[1].playing; }, { message: 'queue rows' });
  await pl.evaluate(() => { document.querySelector('#plList .pl-row').dataset.kept = '1'; });
  const polls = [];
  const onResponse = async (r) => {
    if (!r.url().endsWith('/invoke/status')) return;
    polls.push({ asked: JSON.parse(r.request().postData() || '{}'), got: await r.json() });
  };
  pl.on('response', onResponse);
  try {
    await waitFor(() => polls.length >= 6, { message: 'six polls' });
  } finally {
    pl.off('response', onResponse);
  }
  for (const { asked, got } of polls) {
    assert.equal(typeof asked.queueGen, 'number', 'the poll names the queue it holds');
    assert.equal(typeof got.queue_gen, 'number');
    if (asked.queueGen === got.queue_gen) assert.equal(got.queue, null, 'a queue the page holds is not sent again');
    else assert.equal(got.queue.length, 3);
  }
  assert.ok(polls.filter((p) => p.got.queue === null).length >= 5, 'the queue came at most once');
  assert.equal(await pl.$eval('#plList .pl-row', (e) => e.dataset.kept), '1', 'the rows were not rebuilt');
  assert.deepEqual(await head(pl), { counter: 'QUEUE · 3 TRACKS', time: '02:00' });

  // A changed queue reaches the page with its next poll.
  await W.server.invoke('enqueue', { paths: [tracks[2]] });
  await waitFor(async () => (await rows(pl)).length === 4, { message: 'the added track shown' });
  assert.deepEqual(await head(pl), { counter: 'QUEUE · 4 TRACKS', time: '02:50' });
});

test('a tape: two sides, a click on the other side mounts it there, an added track is read again; an endless tape is one list', { skip: SKIP || false }, async () => {
  const extra = makeTone(music, 'four.flac', { secs: 20, freq: 660, title: 'Fourth', artist: 'Tone D' });
  await W.server.invoke('save_cassette', { name: 'Two Sides', paths: [tracks[0], tracks[1]], lengthMin: 90 });
  await W.server.invoke('add_to_cassette', { name: 'Two Sides', paths: [tracks[2]], side: 1 });
  await W.server.invoke('load_cassette', { name: 'Two Sides', start: 1, side: 0 });
  await waitFor(async () => (await head(pl)).counter === '▣ Two Sides · 3 TRACKS' && (await rows(pl)).length === 3, { message: 'tape painted' });
  assert.deepEqual(await sides(pl), [
    { name: 'SIDE A', meta: '2 · 01:10', empty: null },
    { name: 'SIDE B', meta: '1 · 00:50', empty: null },
  ]);
  assert.equal((await head(pl)).time, '02:00');
  await waitFor(async () => (await rows(pl)).filter((r) => r.playing).map((r) => `${r.side}-${r.i}`).join() === '0-1', { message: 'A2 playing' });

  // The other side: mounted at that track.
  await pl.click(rowSel(1, 0));
  await waitFor(async () => { const s = await status(); return s.side === 1 && s.index === 0; }, { message: 'side B mounted at B1' });
  await waitFor(async () => (await rows(pl)).filter((r) => r.playing).map((r) => `${r.side}-${r.i}`).join() === '1-0', { message: 'B1 marked' });
  // A track added to the loaded tape (as the tapes window does it) is read again.
  await W.server.invoke('add_to_cassette', { name: 'Two Sides', paths: [extra], side: 1 });
  await W.server.invoke('resync_cassette', { name: 'Two Sides' });
  await waitFor(async () => (await rows(pl)).some((r) => r.title === 'Fourth' && r.side === 1 && r.i === 1), { message: 'added track shown' });
  // The mounted side: only a jump.
  let loads = 0;
  const countLoads = (r) => { if (r.method() === 'POST' && r.url().endsWith('/invoke/load_cassette')) loads++; };
  pl.on('request', countLoads);
  await pl.click(rowSel(1, 1));
  await waitFor(async () => { const s = await status(); return s.side === 1 && s.index === 1; }, { message: 'jump on side B' });
  pl.off('request', countLoads);
  assert.equal(loads, 0, 'a row of the mounted side does not mount the tape again');
  assert.equal((await head(pl)).counter, '▣ Two Sides · 4 TRACKS');
  // An edit that keeps both counts: the tapes window forgets the playlist's copy and it reads the tape again.
  const tags = await W.server.invoke('read_tags', { path: extra });
  await W.server.invoke('write_tags', { data: { ...tags, title: 'Fourth, renamed' } });
  await sleep(600);
  assert.equal((await rows(pl)).find((r) => r.side === 1 && r.i === 1).title, 'Fourth', 'the tape is not read on every poll');
  await pl.evaluate(() => window.clearPlaylistData());
  await waitFor(async () => (await rows(pl)).some((r) => r.title === 'Fourth, renamed'), { message: 'tape read again' });

  await W.server.invoke('save_cassette', { name: 'Endless', paths: [tracks[1]], lengthMin: 0 });
  await W.server.invoke('load_cassette', { name: 'Endless', start: 0 });
  await waitFor(async () => (await head(pl)).counter === '▣ Endless · 1 TRACK', { message: 'endless counter' });
  await waitFor(async () => (await rows(pl)).length === 1, { message: 'endless rows' });
  assert.deepEqual(await sides(pl), []);
  assert.deepEqual((await rows(pl)).map((r) => [r.side, r.title]), [[0, 'Second']]);
  // A tape whose file cannot be read shows as empty.
  fs.rmSync(path.join(cassettesDir(), 'endless.json'));
  await pl.evaluate(() => window.clearPlaylistData());
  await waitFor(async () => (await pl.textContent('#plList')) === 'Empty — fill it in LIB', { message: 'unreadable tape shown empty' });
  assert.equal((await head(pl)).time, '00:00');
});

test('the editor writes the edited tags into the file; Cancel writes nothing; a failed save keeps the edits', { skip: SKIP || false }, async () => {
  const file = makeTone(music, 'edit me.flac', { secs: 12, freq: 500, title: 'Old Title', artist: 'Old Artist' });
  await W.server.invoke('load_queue', { paths: [tracks[1], file], start: 0 });
  await waitFor(async () => (await rows(pl)).length === 2 && (await rows(pl))[1].title === 'Old Title', { message: 'queue with the file' });

  await pl.click(rowSel(null, 1) + ' .pl-info');
  await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open' });
  assert.equal((await status()).index, 0, 'the info button does not play the row');
  assert.equal(await pl.inputValue('#mf-title'), 'Old Title');
  assert.equal(await pl.inputValue('#mf-artist'), 'Old Artist');
  assert.equal(await pl.textContent('#mf-info b'), 'Flac');
  assert.match(await pl.textContent('#mf-info'), /^Flac · 00:12 · \d+ kbps · 44\.1 kHz · Stereo/);
  assert.equal(await pl.textContent('#mf-info .meta-file'), 'edit me.flac');
  assert.equal(await pl.isVisible('.meta-cover-ph'), true);

  await pl.fill('#mf-title', 'Changed');
  await pl.click('#metaCancel');
  assert.equal(await pl.isVisible('#metaOverlay'), false);
  assert.equal(ffprobeTags(file).title, 'Old Title');

  await pl.click(rowSel(null, 1) + ' .pl-info');
  await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open again' });
  assert.equal(await pl.inputValue('#mf-title'), 'Old Title');
  const edits = { title: 'Nuevo <título> & más', artist: 'Ärtist', album: 'Album X', year: '1999', track: '7', genre: 'Ambient', comment: 'two\nlines' };
  for (const [k, v] of Object.entries(edits)) await pl.fill('#mf-' + k, v);
  await pl.click('#metaSave');
  await waitFor(async () => !(await pl.isVisible('#metaOverlay')), { message: 'editor closes after save' });
  assert.equal(await pl.textContent('#metaSave'), 'Save');
  const back = await W.server.invoke('read_tags', { path: file });
  for (const [k, v] of Object.entries(edits)) assert.equal(back[k], v, k);
  const probed = ffprobeTags(file);
  assert.equal(probed.title, edits.title);
  assert.equal(probed.artist, edits.artist);
  // The mounted side was probed again, so the row shows the new title.
  await waitFor(async () => (await rows(pl))[1].title === edits.title, { message: 'row shows new title' });

  // The file vanishes under an open editor: the save fails on the button only.
  await pl.click(rowSel(null, 1) + ' .pl-info');
  await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open for the failing save' });
  await pl.fill('#mf-title', 'Never written');
  fs.renameSync(file, file + '.gone');
  try {
    await pl.click('#metaSave');
    await waitFor(async () => (await pl.textContent('#metaSave')) === 'Save failed', { message: 'Save failed' });
    await waitFor(async () => (await pl.textContent('#metaSave')) === 'Save', { message: 'label back' });
    assert.equal(await pl.isVisible('#metaOverlay'), true);
    assert.equal(await pl.inputValue('#mf-title'), 'Never written');
    assert.equal(await pl.isEnabled('#metaSave'), true);
  } finally {
    fs.renameSync(file + '.gone', file);
  }
  await pl.click('#metaClose');
  assert.equal(await pl.isVisible('#metaOverlay'), false);
  assert.equal(ffprobeTags(file).title, edits.title);
});

test('the information line names the channels and shows the file name alone', { skip: SKIP || false }, async () => {
  const cases = [
    [1, '/music/a/mono.flac', 'Mono', 'mono.flac'],
    [2, 'C:\\Music\\Album\\stereo.flac', 'Stereo', 'stereo.flac'],
    [6, '/music/six.flac', '6 ch', 'six.flac'],
    [0, 'relative.flac', '—', 'relative.flac'],
  ];
  for (const [channels, p, want, name] of cases) {
    const shown = await pl.evaluate(async ([ch, fp]) => {
      const S = window.__SPINDREL__;
      const real = S.invoke;
      S.invoke = (cmd, args) => (cmd === 'read_tags'
        ? Promise.resolve({ title: '', artist: '', album: '', year: '', track: '', genre: '', comment: '', cover: null, cover_changed: false,
          background: null, background_changed: false, duration: 65, bitrate: 0, sample_rate: 0, channels: ch, format: '', path: fp })
        : real(cmd, args));
      try { await window.openMetaEditor(fp); } finally { S.invoke = real; }
      const info = document.getElementById('mf-info');
      const text = info.firstChild.textContent;
      window.closeMetaEditor();
      return { text, file: info.querySelector('.meta-file').textContent };
    }, [channels, p]);
    assert.equal(shown.text, `— · 01:05 · — · — · ${want}`, `channels ${channels}`);
    assert.equal(shown.file, name);
  }
});

test('covers: a WEBP becomes a JPEG of at most 1000 px, a large PNG stays; the deck LCD follows', { skip: SKIP || false }, async () => {
  const file = makeTone(music, 'cover.flac', { secs: 12, freq: 600, title: 'Cover Song', artist: 'Pic' });
  const webp = makeImage('wide.webp', 1600, 900);
  const bigPng = makeImage('big.png', 3000, 3000);
  await W.server.invoke('load_queue', { paths: [file], start: 0 });
  const deck = await W.shell.open('main');
  try {
    await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'deck boot' });
    await waitFor(async () => (await rows(pl)).length === 1 && (await head(pl)).counter === 'QUEUE · 1 TRACK', { message: 'one-track queue' });
    const lcdSrc = () => deck.evaluate(() => {
      const img = document.querySelector('#lcdPhoto .lcd-photo-img');
      return img && !img.hidden ? img.getAttribute('src') : null;
    });

    for (const [image, want] of [[webp, { w: 1000, h: 563, type: 'image/jpeg' }], [bigPng, { w: 3000, h: 3000, type: 'image/png' }]]) {
      await pl.click(rowSel(null, 0) + ' .pl-info');
      await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open' });
      const dialogs = W.shell.opsOf('pl', 'dialog').length;
      W.shell.dialogs.push(image);
      await pl.click('#metaCover');
      await waitFor(() => pl.isVisible('.meta-cover-img'), { message: 'cover shown in the box' });
      const asked = W.shell.opsOf('pl', 'dialog')[dialogs].args[1];
      assert.equal(asked.multiple, false);
      assert.deepEqual(asked.filters, [{ name: 'Imagen', extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp'] }]);
      await pl.click('#metaSave');
      await waitFor(async () => !(await pl.isVisible('#metaOverlay')), { message: 'saved' });
      const stored = (await W.server.invoke('read_tags', { path: file })).cover;
      assert.deepEqual(await pictureOf(pl, stored), want, path.basename(image));
      const bump = JSON.parse(await pl.evaluate(() => localStorage.getItem('coverbump')));
      assert.equal(bump.path, file);
      // The deck window hears the change and reads the cover again.
      await waitFor(async () => (await lcdSrc()) === stored, { message: 'deck LCD shows the new cover' });
    }
    // A cancelled dialog leaves everything as it was.
    await pl.click(rowSel(null, 0) + ' .pl-info');
    await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open' });
    const before = await pl.getAttribute('.meta-cover-img', 'src');
    await pl.click('#metaCover');
    await sleep(300);
    assert.equal(await pl.getAttribute('.meta-cover-img', 'src'), before);
    await pl.click('#metaCancel');
  } finally {
    await deck.close();
  }
});

test('the stream background: reduced to 1920 px, refused over 5 MB, removed with REMOVE', { skip: SKIP || false }, async () => {
  const file = makeTone(music, 'bg.flac', { secs: 12, freq: 700, title: 'Background Song' });
  const large = makeImage('large.png', 3000, 2000);
  const heavy = makeImage('heavy.png', 1920, 1080, { noise: true });
  assert.ok(fs.statSync(heavy).size > 5 * 1024 * 1024, 'fixture heavier than 5 MB');
  await W.server.invoke('load_queue', { paths: [file], start: 0 });
  await waitFor(async () => (await rows(pl)).length === 1 && (await rows(pl))[0].title === 'Background Song', { message: 'queue' });
  const openEditor = async () => {
    await pl.click(rowSel(null, 0) + ' .pl-info');
    await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open' });
  };

  await openEditor();
  assert.equal(await pl.isVisible('.meta-bg-ph'), true);
  // Notices last 2.4 s; keep a record so a slow poll cannot miss one.
  await pl.evaluate(() => {
    const show = window.deckToast;
    window.__toasts = [];
    window.deckToast = (text) => { window.__toasts.push(text); show(text); };
  });
  // The page reads and decodes each picture whole (an 8 MB text for this
  // one): seconds on a busy machine, so these waits are long.
  const decoded = 120000;
  W.shell.dialogs.push(heavy);
  await pl.click('#metaBg');
  await waitFor(() => pl.evaluate(() => window.__toasts.length > 0), { message: 'over-5-MB notice', timeout: decoded });
  assert.deepEqual(await pl.evaluate(() => window.__toasts), ['✕ BACKGROUND OVER 5 MB']);
  assert.equal(await pl.textContent('#deckToast'), '✕ BACKGROUND OVER 5 MB');
  assert.equal(await pl.isVisible('.meta-bg-ph'), true, 'the record is left as it was');
  assert.equal(W.shell.opsOf('pl', 'dialog').at(-1).args[1].filters[0].name, 'Image');

  W.shell.dialogs.push(large);
  await pl.click('#metaBg');
  await waitFor(() => pl.isVisible('.meta-bg-img'), { message: 'background shown', timeout: decoded });
  assert.equal(await pl.isVisible('#metaBgReplace'), true);
  await pl.click('#metaSave');
  await waitFor(async () => !(await pl.isVisible('#metaOverlay')), { message: 'saved' });
  const tags = await W.server.invoke('read_tags', { path: file });
  assert.deepEqual(await pictureOf(pl, tags.background), { w: 1920, h: 1280, type: 'image/jpeg' });
  assert.equal(tags.cover, null, 'the cover is untouched');

  await openEditor();
  await waitFor(() => pl.isVisible('.meta-bg-img'), { message: 'stored background shown' });
  const dialogs = W.shell.opsOf('pl', 'dialog').length;
  await pl.click('#metaBgRemove');
  assert.equal(W.shell.opsOf('pl', 'dialog').length, dialogs, 'REMOVE opens no dialog');
  assert.equal(await pl.isVisible('.meta-bg-ph'), true);
  await pl.click('#metaSave');
  await waitFor(async () => !(await pl.isVisible('#metaOverlay')), { message: 'saved' });
  assert.equal((await W.server.invoke('read_tags', { path: file })).background, null);
  assert.deepEqual(W.shell.consoleErrors, []);
});

test('a title saved in the editor of any window shows in the playlist and in the open tapes window', { skip: SKIP || false }, async () => {
  const a = makeTone(music, 'retitle-a.flac', { secs: 10, freq: 350, title: 'Alpha' });
  const b = makeTone(music, 'retitle-b.flac', { secs: 10, freq: 450, title: 'Beta' });
  await W.server.invoke('save_cassette', { name: 'Retitle', paths: [a, b], lengthMin: 60 });
  await W.server.invoke('load_cassette', { name: 'Retitle', start: 0, side: 0 });
  await W.server.invoke('pause');
  const lib = await W.shell.open('lib', { size: { width: 1040, height: 720 } });
  try {
    const libTitles = () => lib.$$eval('#cassViewBody .cv-row .pl-title', (els) => els.map((e) => e.textContent));
    const plTitles = async () => (await rows(pl)).map((r) => r.title);
    await waitFor(async () => (await plTitles()).join() === 'Alpha,Beta', { message: 'playlist shows the tape' });
    await waitFor(async () => (await libTitles()).join() === 'Alpha,Beta', { message: 'tapes window shows the tape' });
    const cases = [
      [pl, rowSel(0, 1) + ' .pl-info', 'Beta from the playlist', ['Alpha', 'Beta from the playlist']],
      [lib, '#cassViewBody .cv-row[data-side="0"][data-i="0"] .cv-info', 'Alpha from the tapes window', ['Alpha from the tapes window', 'Beta from the playlist']],
    ];
    for (const [page, button, title, want] of cases) {
      await page.click(button);
      await waitFor(() => page.isVisible('#metaOverlay'), { message: 'editor open' });
      await page.fill('#mf-title', title);
      await page.click('#metaSave');
      await waitFor(async () => !(await page.isVisible('#metaOverlay')), { message: 'saved' });
      await waitFor(async () => (await plTitles()).join() === want.join(), { message: `playlist shows ${title}` });
      await waitFor(async () => (await libTitles()).join() === want.join(), { message: `tapes window shows ${title}` });
    }
  } finally {
    await lib.close();
  }
});

test('a queue of 20,000 files: only the rows in sight are built, polls while it plays build none, the end is reached by scrolling', { skip: SKIP || false }, async () => {
  const dir = path.join(music, 'long');
  fs.mkdirSync(dir);
  const tone = makeTone(dir, 'tone.flac', { secs: 600, freq: 300, title: 'Long <i>Tone</i>', artist: 'Bench & Co' });
  const paths = Array.from({ length: 20000 }, (_, i) => {
    const p = path.join(dir, `song${String(i).padStart(5, '0')}.flac`);
    fs.symlinkSync(tone, p);
    return p;
  });
  await W.server.invoke('load_queue', { paths, start: 0 });
  await waitFor(async () => (await head(pl)).counter === 'QUEUE · 20000 TRACKS' && (await rows(pl)).length > 0, { timeout: 60000, message: 'long queue shown' });
  const first = await rows(pl);
  assert.ok(first.length < 100, `${first.length} rows in the list`);
  assert.deepEqual(first.slice(0, 2).map((r) => [r.i, r.num, r.playing]), [[0, '▶', true], [1, '02', false]]);

  // Once the tracks' tags are all in (the queue stays the same over a few polls),
  // polls while the track plays add, take out or rewrite no row.
  let gen = -1;
  await waitFor(async () => { const g = (await status()).queue_gen; const same = g === gen; gen = g; return same; },
    { timeout: 60000, interval: 1500, message: 'the queue settled' });
  await sleep(1000);
  await pl.evaluate(() => {
    window.__plChanges = 0;
    new MutationObserver((m) => { window.__plChanges += m.length; })
      .observe(document.getElementById('plList'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  let polls = 0;
  const onResponse = (r) => { if (r.url().endsWith('/invoke/status')) polls += 1; };
  pl.on('response', onResponse);
  try {
    await waitFor(() => polls >= 8, { message: 'eight polls' });
  } finally {
    pl.off('response', onResponse);
  }
  assert.ok((await status()).playing);
  assert.equal(await pl.evaluate(() => window.__plChanges), 0, 'polls changed the rows');

  // Scrolled halfway, then the track changes (the list is drawn again): the
  // rows drawn are the ones in sight and the list keeps its height; the end
  // is reached by scrolling.
  const view = () => pl.evaluate(() => {
    const b = document.getElementById('plBody'), r = b.getBoundingClientRect();
    const seen = [...document.querySelectorAll('#plList .pl-row')].filter((e) => {
      const q = e.getBoundingClientRect();
      return q.bottom > r.top && q.top < r.bottom;
    });
    return { top: b.scrollTop, height: b.scrollHeight, seen: seen.map((e) => Number(e.dataset.i)) };
  });
  const rowH = await pl.$eval('#plList .pl-row', (e) => e.getBoundingClientRect().height);
  await pl.evaluate((y) => { document.getElementById('plBody').scrollTop = y; }, Math.round(10000 * rowH));
  await waitFor(async () => (await view()).seen.includes(10001), { message: 'the middle drawn' });
  const middle = await view();
  await W.server.invoke('play_index', { index: 10002 });
  await waitFor(async () => (await rows(pl)).some((r) => r.i === 10002 && r.playing && r.num === '▶'), { message: 'the new track marked' });
  const after = await view();
  assert.equal(after.top, middle.top, 'scroll position kept');
  assert.equal(after.height, middle.height, 'list height kept');
  assert.deepEqual(after.seen, middle.seen, 'the same rows in sight');
  assert.ok((await rows(pl)).length < 100);

  await pl.evaluate(() => { const b = document.getElementById('plBody'); b.scrollTop = b.scrollHeight; });
  await waitFor(async () => (await view()).seen.includes(19999), { message: 'last row in sight' });
  const end = await rows(pl);
  assert.ok(end.length < 100, `${end.length} rows in the list at the end`);
  assert.deepEqual(end.at(-1), { side: null, i: 19999, num: '20000', title: 'Long <i>Tone</i>', artist: 'Bench & Co', time: '10:00', playing: false });
  await W.server.invoke('stop');
});
