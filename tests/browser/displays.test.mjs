// The deck's displays (cassette faces, LCD, tape rolls, cover box) and its
// menu (tape packages, account entry, update check, About). Statuses are
// served to the page by a route so each case shows an exact player state;
// commands that would reach the network, end the program or open a browser
// are answered by routes too, everything else goes to the real back end.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const MIB = 1048576;
const IDLE = {
  playing: false, position: 0, duration: 0, volume: 0.8, index: -1, title: '', queue: [], cassette: null,
  cassette_len: 0, tape_realistic: false, is_radio: false, shuffle: false, recording: false, side: 0,
};

let W, deck, music;
let statusNow = IDLE;
let statusCount = 0;
let calls = [];
const routed = new Set();

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  await routeWindows();
  deck = await openWindow('main');
  await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
});
after(async () => { if (W) await W.close(); });
afterEach(async () => {
  if (SKIP) return;
  for (const cmd of routed) await deck.unroute(`**/invoke/${cmd}`);
  routed.clear();
  calls = [];
  W.shell.dialogs.length = 0;
  await deck.keyboard.press('Escape');
  await deck.evaluate(() => {
    window.__toasts.length = 0;
    for (const p of document.querySelectorAll('.pop-backdrop, #updPill')) p.hidden = true;
  });
  await setStatus(IDLE);
});

// Every window takes its status from the test and records the notices it shows.
async function routeWindows() {
  await W.shell.context.route('**/invoke/status', (r) => {
    statusCount += 1;
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(statusNow) });
  });
  await W.shell.context.addInitScript(() => {
    window.__toasts = [];
    let real;
    Object.defineProperty(window, 'deckToast', {
      configurable: true,
      get: () => (real ? (t) => { window.__toasts.push(t); real(t); } : undefined),
      set: (f) => { real = f; },
    });
  });
}
const openWindow = (label) => W.shell.open(label);

async function setStatus(st) {
  statusNow = { ...IDLE, ...st };
  const seen = statusCount;
  await waitFor(() => statusCount >= seen + 2, { message: 'the page polled the new status' });
}
// Answer a command from the test: fn(body) gives the reply, or throws a text for a 422.
async function answer(cmd, fn) {
  routed.add(cmd);
  await deck.route(`**/invoke/${cmd}`, async (r) => {
    const body = JSON.parse(r.request().postData() || '{}');
    calls.push({ cmd, body });
    try {
      const reply = await fn(body);
      await r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply === undefined ? null : reply) });
    } catch (e) {
      await r.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: String(e) }) });
    }
  });
}
const called = (cmd) => calls.filter((c) => c.cmd === cmd);
// The deck's controls (and their labels) that the element's box overlaps.
const coveredControls = (sel) => deck.evaluate((s) => {
  const box = document.querySelector(s).getBoundingClientRect();
  const over = (r) => r.width > 0 && r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top;
  return [...document.querySelectorAll('#deck button, #deck input, #deck select, #deck .seekbar, #deck .disp, #deck .vol')]
    .filter((c) => !c.closest('[hidden], #deckMenu') && over(c.getBoundingClientRect()))
    .map((c) => c.textContent.trim() || c.className);
}, sel);
const toasts = () => deck.evaluate(() => window.__toasts.slice());
const waitToast = (text, page = deck) => waitFor(async () => (await page.evaluate(() => window.__toasts)).includes(text), { message: `notice "${text}"` });
const text = (sel, page = deck) => page.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel);
async function menu(item) {
  await deck.click('#deckMenuBtn');
  await deck.click(`#deckMenu [data-menu="${item}"]`);
}

function track(n, extra = {}) {
  return { title: `Song ${n}`, artist: `Artist ${n}`, album: `album ${n}`, year: '', genre: '', format: 'flac', bitrate: 0,
    sample_rate: 0, channels: 2, duration: 200, size: 1000, path: `/music/${n}.flac`, ...extra };
}

test('the LCD face shows album, chips, percent, remaining time and the next track', { skip: SKIP || false }, async () => {
  await setStatus({});
  assert.deepEqual(await deck.evaluate(() => ['#lcdPct', '#lcdRem', '#lcdNext', '#lcdTags', '#lcdAlbum'].map((s) => document.querySelector(s).textContent)),
    ['0%', '-00:00', '—', '', '']);
  assert.equal(await text('[data-field="track"]'), '--');
  assert.equal(await text('#deck .disp-time .disp-lbl'), 'STANDBY');

  const cases = [
    { tr: { format: 'mp3', bitrate: 320, sample_rate: 44100, channels: 1, year: '1999', genre: 'rock', album: 'night <i>drive</i>' },
      chips: ['MP3', '320 KBPS', '44.1 KHZ', 'MONO'], album: 'NIGHT <I>DRIVE</I>', sub: '1999 · ROCK' },
    { tr: { channels: 0, genre: 'jazz' }, chips: ['FLAC', 'STEREO'], album: 'ALBUM 1', sub: 'JAZZ' },
    { tr: { channels: 6, sample_rate: 48000 }, chips: ['FLAC', '48.0 KHZ', 'STEREO'], album: 'ALBUM 1', sub: '' },
  ];
  for (const c of cases) {
    const q = [track(1, c.tr), track(2, { title: 'Two <b>', artist: '', duration: 95 }), track(3, { duration: 61 })];
    await setStatus({ index: 0, queue: q, title: 'Song 1', position: 50, duration: 200, playing: true });
    const got = await deck.evaluate(() => ({
      chips: [...document.querySelectorAll('#lcdTags .lcd-chip')].map((e) => e.textContent),
      bright: [...document.querySelectorAll('#lcdTags .lcd-chip.is-bright')].map((e) => e.textContent),
      album: document.getElementById('lcdAlbum').textContent, sub: document.getElementById('lcdAlbumSub').textContent,
      pct: document.getElementById('lcdPct').textContent, rem: document.getElementById('lcdRem').textContent,
      next: document.getElementById('lcdNext').textContent, markup: document.getElementById('lcdNext').children.length,
    }));
    assert.deepEqual(got, { chips: c.chips, bright: [c.chips[0]], album: c.album, sub: c.sub, pct: '25%', rem: '-02:30', next: 'Two <b> · 01:35', markup: 0 });
  }
  // The last track has no next one; a position past the end caps the percent.
  await setStatus({ index: 1, queue: [track(1), track(2, { artist: 'B' })], title: 'Song 2', position: 300, duration: 200 });
  assert.deepEqual([await text('#lcdNext'), await text('#lcdPct'), await text('#lcdRem'), await text('[data-field="track"]')], ['—', '100%', '-00:00', '02']);
  assert.equal(await text('#deck .disp-time .disp-lbl'), '❚❚ PAUSED');
  await setStatus({ index: 0, queue: [track(1), track(2, { artist: 'B', duration: 3725 })], title: 'Song 1', position: 1, duration: 200 });
  assert.equal(await text('#lcdNext'), 'Song 2 — B · 62:05');
});

test('the tape rolls measure the whole tape when realistic, else the queue', { skip: SKIP || false }, async () => {
  const rolls = () => deck.evaluate(() => ['.tape-roll-l', '.tape-roll-r'].map((s) => document.querySelector(s).style.width));
  assert.ok(await deck.evaluate(() => !!document.querySelector('.tape-roll-l')), 'the photo cassette has tape rolls');
  const side = [track(1, { duration: 1500 }), track(2, { duration: 1200 })];
  const cases = [
    // C-90 with 45 minutes of side A played: half of the whole tape.
    [{ tape_realistic: true, cassette_len: 90, index: 1, position: 1200 }, ['108px', '108px']],
    // Without the realistic setting the end of the last track is the end of the tape.
    [{ tape_realistic: false, cassette_len: 90, index: 1, position: 1200 }, ['76px', '140px']],
    [{ tape_realistic: true, cassette_len: 0, index: 0, position: 0 }, ['140px', '76px']],
    [{ tape_realistic: true, cassette_len: 90, index: -1, position: 0 }, ['140px', '76px']],
  ];
  for (const [st, want] of cases) {
    await setStatus({ cassette: 'Roll Tape', queue: side, duration: 1200, ...st });
    await waitFor(async () => JSON.stringify(await rolls()) === JSON.stringify(want), { message: `rolls ${want} for ${JSON.stringify(st)}` });
  }
});

test('a tape without a design shows the photo cassette; a design shows the vector cassette and follows edits', { skip: SKIP || false }, async () => {
  await setStatus({ cassette: 'Plain', cassette_len: 0, side: 1, index: 0, queue: [track(1)], title: 'Song 1' });
  assert.deepEqual(await deck.evaluate(() => [document.querySelector('[data-cass-png]').hidden, document.querySelector('[data-cass-svg]').hidden,
    document.querySelector('[data-png-side]').textContent, document.querySelector('[data-png-len]').textContent,
    document.querySelector('.lbl-title').textContent, document.querySelector('.lbl-artist').textContent,
    !!document.querySelector('[data-mini-tape-slot] img[src="uploads/cassette-crop.png"]')]), [false, true, 'B', '∞', 'Song 1', 'Artist 1', true]);

  await W.server.invoke('create_cassette', { name: 'Designed', lengthMin: 60, color: '#aa3300', design: JSON.stringify({ style: 'retro', artist: 'Design Artist' }) });
  await deck.evaluate(() => {
    window.__svg = [];
    window.cassetteSvgHTML = (o) => { window.__svg.push(o); return '<svg data-test-cass></svg>'; };
    if (!(window.cassetteDesignByName instanceof Map)) window.cassetteDesignByName = new Map();
    window.__shimDeliver('cassette-updated', { name: 'Designed' });
  });
  await waitFor(() => deck.evaluate(() => window.cassetteDesignByName.has('Designed')), { message: 'design cached' });
  // Nothing selected on the tape: the label carries the tape's name and the design's artist.
  await setStatus({ cassette: 'Designed', cassette_len: 60, index: -1, queue: [track(1)] });
  await waitFor(() => deck.evaluate(() => window.__svg.length >= 2), { message: 'vector cassette drawn' });
  const first = await deck.evaluate(() => window.__svg.map((o) => [o.title, o.artist, o.side, o.len, o.typeLabel, o.style]));
  assert.deepEqual(first[0], ['Designed', 'Design Artist', 'A', '60', 'TYPE I · NORMAL POSITION', 'retro']);
  assert.equal(first.length, 2, 'deck and mini cassette drawn once each');
  assert.deepEqual(await deck.evaluate(() => [document.querySelector('[data-cass-png]').hidden, document.querySelector('[data-cass-svg]').hidden,
    !!document.querySelector('[data-cass-svg] [data-test-cass]'), !!document.querySelector('[data-mini-tape-slot] [data-test-cass]')]), [true, false, true, true]);
  await setStatus({ cassette: 'Designed', cassette_len: 60, index: -1, queue: [track(1)] });
  assert.equal(await deck.evaluate(() => window.__svg.length), 2, 'unchanged signature: no redraw on later polls');

  // The tape's design is edited elsewhere: both cassettes redraw without a restart.
  await W.server.invoke('update_cassette', { oldName: 'Designed', name: 'Designed', lengthMin: 60, color: '#aa3300', design: JSON.stringify({ style: 'neon', artist: ' ' }) });
  await deck.evaluate(() => window.__shimDeliver('cassette-updated', { name: 'Designed' }));
  await waitFor(() => deck.evaluate(() => window.__svg.length >= 4), { message: 'redrawn after the edit' });
  assert.deepEqual(await deck.evaluate(() => window.__svg.slice(2).map((o) => [o.style, o.artist])), [['neon', ''], ['neon', '']]);
  // A playing track names the label; a blank design artist gives way to the track's.
  await setStatus({ cassette: 'Designed', cassette_len: 60, side: 1, index: 0, queue: [track(7)], title: 'Song 7' });
  await waitFor(() => deck.evaluate(() => window.__svg.length >= 6), { message: 'redrawn for the track' });
  assert.deepEqual(await deck.evaluate(() => { const o = window.__svg[window.__svg.length - 1]; return [o.title, o.artist, o.side]; }), ['Song 7', 'Artist 7', 'B']);
});

test('a cover set in the LCD is written to the track and reaches the other windows', { skip: SKIP || false }, async () => {
  const file = makeTone(music, 'cover.flac', { secs: 2, title: 'Covered' });
  const other = makeTone(music, 'other.flac', { secs: 2, title: 'Other' });
  const q = [track(1, { path: file }), track(2, { path: other })];
  const mini = await openWindow('mini');
  const coverIn = (page) => page.evaluate(() => {
    const img = document.querySelector('#lcdPhoto .lcd-photo-img');
    return !img.hidden && /^data:image\//.test(img.getAttribute('src') || '') && document.querySelector('#lcdPhoto .lcd-photo-ph').hidden;
  });
  const placeholder = (page) => page.evaluate(() => document.querySelector('#lcdPhoto .lcd-photo-img').hidden && !document.querySelector('#lcdPhoto .lcd-photo-ph').hidden);
  try {
    await setStatus({ index: 0, queue: q, title: 'Covered', duration: 2 });
    assert.equal(await placeholder(deck), true);
    assert.equal(await placeholder(mini), true);

    await deck.setInputFiles('#lcdPhoto .lcd-photo-input', { name: 'front.png', mimeType: 'image/png', buffer: Buffer.from(PNG_1PX.split(',')[1], 'base64') });
    const bump = JSON.parse(await waitFor(() => deck.evaluate(() => localStorage.getItem('coverbump')), { message: 'cover change announced' }));
    assert.equal(typeof (await W.server.invoke('read_tags', { path: file })).cover, 'string', 'cover written to the file');
    assert.equal(await coverIn(deck), true);
    assert.equal(bump.path, file);
    await waitFor(() => coverIn(mini), { message: 'the other window shows the new cover' });

    // Another track has none; coming back shows the saved cover again.
    await setStatus({ index: 1, queue: q, title: 'Other', duration: 2 });
    await waitFor(() => placeholder(deck), { message: 'placeholder for a track without a cover' });
    await setStatus({ index: 0, queue: q, title: 'Covered', duration: 2 });
    await waitFor(() => coverIn(deck), { message: 'saved cover shown again' });

    // With no current track nothing is written and the box goes back to its placeholder.
    await setStatus({});
    await deck.setInputFiles('#lcdPhoto .lcd-photo-input', { name: 'front2.png', mimeType: 'image/png', buffer: Buffer.from(PNG_1PX.split(',')[1], 'base64') });
    await waitFor(() => placeholder(deck), { message: 'placeholder without a track' });
  } finally {
    await mini.close();
  }
});

test('the deck menu opens, closes, toggles its submenu and runs the playback entries', { skip: SKIP || false }, async () => {
  const isOpen = () => deck.evaluate(() => !document.getElementById('deckMenu').hidden && document.getElementById('deckMenuBtn').classList.contains('is-on'));
  await deck.click('#deckMenuBtn');
  assert.equal(await isOpen(), true);
  await deck.keyboard.press('Escape');
  assert.equal(await isOpen(), false);
  await deck.click('#deckMenuBtn');
  await deck.click('.deck-head', { position: { x: 30, y: 12 } });
  assert.equal(await isOpen(), false);

  for (const cmd of ['prev_track', 'next_track', 'play', 'pause', 'stop', 'enqueue', 'load_queue']) await answer(cmd, () => null);
  await setStatus({ index: 0, queue: [track(1)], playing: true });
  const entries = [['prev', 'prev_track'], ['next', 'next_track'], ['stop', 'stop'], ['play', 'pause']];
  for (const [item, cmd] of entries) {
    await menu(item);
    await waitFor(() => called(cmd).length === 1, { message: cmd });
    assert.equal(await isOpen(), false);
  }
  W.shell.dialogs.push(['/music/a.flac', '/music/b.mp3']);
  await menu('enqueue');
  await waitFor(() => called('enqueue').length === 1, { message: 'enqueue' });
  assert.deepEqual(called('enqueue')[0].body, { paths: ['/music/a.flac', '/music/b.mp3'] });
  const dlg = W.shell.opsOf('main', 'dialog').at(-1).args[1];
  assert.equal(dlg.multiple, true);
  assert.deepEqual(dlg.filters.map((f) => [f.name, f.extensions.length]), [['Audio', 25], ['Todos los archivos', 1]]);
  await menu('open-files');
  await waitFor(() => W.shell.opsOf('main', 'dialog').length >= 2, { message: 'second dialog' });
  assert.equal(called('load_queue').length, 0, 'a cancelled dialog loads nothing');

  // The submenu parent opens its submenu without closing the menu.
  const parent = await deck.$('#deckMenu .dm-parent');
  if (parent) {
    await deck.click('#deckMenuBtn');
    await parent.click();
    assert.equal(await isOpen(), true);
    assert.deepEqual(await deck.evaluate(() => [document.querySelector('[data-sub="addons"]').hidden, document.querySelector('.dm-parent').classList.contains('is-open')]), [false, true]);
    await deck.keyboard.press('Escape');
  }
});

test('the account entry follows the back end and connects or disconnects', { skip: SKIP || false }, async () => {
  let account = { email: 'dj@<b>tape</b>.test', name: 'DJ' };
  await answer('account_status', () => account);
  await answer('disconnect_account', () => { account = null; return null; });
  await answer('report_stats', () => null);
  const entry = () => text('#dmAccount');
  await deck.click('#deckMenuBtn');
  await waitFor(async () => (await entry()) === 'Disconnect · dj@<b>tape</b>.test', { message: 'connected entry' });
  await deck.click('#dmAccount');
  await waitToast('ACCOUNT DISCONNECTED');
  await waitFor(async () => (await entry()) === 'Connect account…', { message: 'entry after disconnecting' });

  await answer('connect_account', () => { throw 'login timed out'; });
  await menu('account');
  await waitToast('✕ CONNECT FAILED');
  assert.deepEqual((await toasts()).slice(-2), ['OPENING BROWSER…', '✕ CONNECT FAILED']);

  await deck.unroute('**/invoke/connect_account');
  await answer('connect_account', () => { account = { name: 'Only Name' }; return account; });
  const reported = called('report_stats').length;
  await menu('account');
  await waitToast('✓ CONNECTED · Only Name');
  await waitFor(() => called('report_stats').length > reported, { message: 'statistics reported after connecting' });
  await waitFor(async () => (await entry()) === 'Disconnect · Only Name', { message: 'entry after connecting' });

  // A failed status question reads as not connected.
  await deck.unroute('**/invoke/account_status');
  await answer('account_status', () => { throw 'keyring locked'; });
  await deck.click('#deckMenuBtn');
  await waitFor(async () => (await entry()) === 'Connect account…', { message: 'failed status reads as not connected' });
  await deck.keyboard.press('Escape');

  // A second click while a login waits starts a new one, which ends the first:
  // the ended login's failure is not shown, only the new one's outcome.
  await deck.unroute('**/invoke/connect_account');
  let second, firstEnded;
  const secondAsked = new Promise((r) => { second = r; });
  const firstGone = new Promise((r) => { firstEnded = r; });
  let logins = 0;
  await answer('connect_account', async () => {
    if (++logins === 1) {
      await secondAsked;
      firstEnded();
      throw 'se abrió una conexión nueva; esta se canceló';
    }
    second();
    await firstGone;
    await new Promise((r) => setTimeout(r, 300));
    return { name: 'Second' };
  });
  const seenBefore = (await toasts()).length;
  await menu('account');
  await waitFor(() => logins === 1, { message: 'first login asked' });
  await menu('account');
  await waitToast('✓ CONNECTED · Second');
  assert.ok(!(await toasts()).slice(seenBefore).includes('✕ CONNECT FAILED'), 'the ended login reported a failure');
});

test('tapes export to and import from .cass packages', { skip: SKIP || false }, async () => {
  await menu('export-cass');
  await waitToast('INSERT A TAPE FIRST');

  const tone = makeTone(music, 'pack.wav', { secs: 2, title: 'Packed' });
  await W.server.invoke('create_cassette', { name: 'Road Mix', lengthMin: 60, color: '#335577', design: '' });
  await W.server.invoke('add_to_cassette', { name: 'Road Mix', paths: [tone], side: 0 });
  await setStatus({ cassette: 'Road Mix', cassette_len: 60, index: 0, queue: [track(1, { path: tone })] });

  const dest = path.join(W.root, 'out', 'road.cass');
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  const dialogsBefore = W.shell.opsOf('main', 'dialog').length;
  await menu('export-cass');  // cancelled
  await waitFor(() => W.shell.opsOf('main', 'dialog').length > dialogsBefore, { message: 'save dialog' });
  const save = W.shell.opsOf('main', 'dialog').at(-1).args;
  assert.deepEqual(save, ['save', { title: 'Export tape as .cass', defaultPath: 'Road Mix.cass', filters: [{ name: 'Spindrel Cassette', extensions: ['cass'] }] }]);

  W.shell.dialogs.push(dest);
  await menu('export-cass');
  await waitFor(async () => (await toasts()).some((t) => t.startsWith('✓ TAPE EXPORTED · ')), { message: 'export notice' });
  assert.ok(fs.existsSync(dest), 'package written');
  assert.equal((await toasts()).filter((t) => t === 'EXPORTING…').length, 1, 'the cancelled export did nothing');

  fs.writeFileSync(path.join(W.root, 'plain-file'), '');
  W.shell.dialogs.push(path.join(W.root, 'plain-file', 'x.cass'));
  await menu('export-cass');
  await waitToast('✕ EXPORT FAILED');

  W.shell.dialogs.push(dest);
  await menu('import-cass');
  await waitFor(async () => (await toasts()).some((t) => t.startsWith('✓ TAPE IMPORTED · ')), { message: 'import notice' });
  const name = (await toasts()).find((t) => t.startsWith('✓ TAPE IMPORTED · ')).slice('✓ TAPE IMPORTED · '.length);
  assert.ok(name, 'the notice names the imported tape');
  assert.ok((await W.server.invoke('list_cassettes')).some((c) => c.name === name));
  assert.equal(W.shell.opsOf('main', 'dialog').at(-1).args[1].multiple, false);

  fs.writeFileSync(path.join(W.root, 'bad.cass'), 'not a package');
  W.shell.dialogs.push(path.join(W.root, 'bad.cass'));
  await menu('import-cass');
  await waitToast('✕ IMPORT FAILED');
});

test('versions compare part by part', { skip: SKIP || false }, async () => {
  const cases = [
    ['0.10.3', '0.9.9', true], ['0.9.9', '0.10.3', false], ['0.11', '0.10.3', true], ['0.10.3', '0.10.3', false],
    ['1.2', '1.2.0', false], ['1.2.0.1', '1.2', true], ['', '0.10.3', false], ['2rc1.0', '1.9', true], ['v3', '0.1', false], ['1.x.5', '1.0.4', true],
  ];
  const got = await deck.evaluate((cs) => cs.map(([a, b]) => window.versionNewer(a, b)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
});

test('the update check offers a newer installer, shows the download and restarts', { skip: SKIP || false }, async () => {
  let feed = '';
  await answer('check_update', () => { if (feed === null) throw 'update feed unreachable'; return feed; });
  await answer('restart_app', () => { throw 'relaunch: no such file'; });
  const runCheck = async () => {
    await deck.evaluate(() => { window.__toasts.length = 0; });
    await menu('check-update');
  };
  const lastToast = async (want) => {
    await waitFor(async () => (await toasts()).length >= 2, { message: `notice "${want}"` });
    assert.deepEqual(await toasts(), ['CHECKING FOR UPDATES…', want]);
  };
  const linuxUrl = 'https://spindrel.app/dl/spindrel-0.11.deb';
  const cases = [
    [JSON.stringify({ version: '0.10.3', platforms: { linux: linuxUrl } }), '✓ UP TO DATE · v0.10.3'],
    [JSON.stringify({ platforms: { linux: linuxUrl } }), '✓ UP TO DATE · v0.10.3'],
    [JSON.stringify({ version: '0.11', platforms: { windows: 'https://spindrel.app/dl/setup.exe' } }), '✕ NO INSTALLER FOR THIS SYSTEM'],
    ['<html>not json</html>', '✕ UPDATE CHECK FAILED'],
    [null, '✕ UPDATE CHECK FAILED'],
  ];
  for (const [f, want] of cases) {
    feed = f;
    await runCheck();
    await lastToast(want);
  }

  // The test build has no key to verify installers (the real back end
  // answers): the newer version is named, no download is offered.
  feed = JSON.stringify({ version: '0.11', platforms: { linux: linuxUrl } });
  await runCheck();
  await lastToast('✕ v0.11 AVAILABLE · THIS BUILD CANNOT VERIFY UPDATES');
  assert.equal(W.shell.opsOf('main', 'dialog').filter((o) => o.args[0] === 'ask').length, 0, 'nothing offered');

  // From here on a build that carries the key.
  await answer('update_installable', () => true);

  // Offered, declined: nothing is downloaded.
  feed = JSON.stringify({ version: '0.11', platforms: { linux: linuxUrl } });
  W.shell.dialogs.push(false);
  await answer('download_update', () => null);
  await runCheck();
  await waitFor(() => W.shell.opsOf('main', 'dialog').some((o) => o.args[0] === 'ask'), { message: 'question' });
  const ask = W.shell.opsOf('main', 'dialog').filter((o) => o.args[0] === 'ask').at(-1).args[1];
  assert.deepEqual(ask, { message: 'Version 0.11 is available (you have 0.10.3).\n\nDownload and open the installer now?', title: 'Update available' });
  assert.equal(called('download_update').length, 0);

  // Accepted: the pill follows the download's progress until it returns.
  await deck.unroute('**/invoke/download_update');
  let finish;
  const finished = new Promise((r) => { finish = r; });
  let progress = null;
  await answer('download_update', async () => { await finished; return null; });
  await answer('update_progress', () => progress);
  W.shell.dialogs.push(true);
  await runCheck();
  await waitFor(() => called('download_update').length === 1, { message: 'download started' });
  assert.deepEqual(called('download_update')[0].body, { url: linuxUrl });
  const pill = () => deck.evaluate(() => { const p = document.getElementById('updPill'); return p && !p.hidden ? document.getElementById('updPillTxt').textContent : null; });
  assert.equal(await pill(), 'DOWNLOADING UPDATE…');
  for (const [p, want] of [
    [{ bytes: 5 * MIB, total: 10 * MIB }, 'DOWNLOADING v0.11 · 50% (5.0 / 10.0 MB)'],
    [{ bytes: 10 * MIB - 1, total: 10 * MIB }, 'DOWNLOADING v0.11 · 99% (10.0 / 10.0 MB)'],
    [{ bytes: 3.25 * MIB, total: 0 }, 'DOWNLOADING v0.11 · 3.3 MB…'],
    [{ bytes: 10 * MIB, total: 10 * MIB }, 'OPENING INSTALLER…'],
  ]) {
    progress = p;
    await waitFor(async () => (await pill()) === want, { message: want });
  }
  finish();
  await waitToast('✓ INSTALLER OPENED — follow the prompts');
  assert.equal(await pill(), 'WHEN THE INSTALL FINISHES — CLICK HERE TO RESTART');
  // Waiting for a click, the pill covers no control and its ring stands still;
  // the notice shown meanwhile covers none either.
  assert.deepEqual(await coveredControls('#updPill'), []);
  assert.deepEqual(await coveredControls('#deckToast'), []);
  assert.equal(await deck.evaluate(() => getComputedStyle(document.querySelector('#updPill .upd-ring')).animationName), 'none');
  const polls = called('update_progress').length;
  await deck.click('#updPill');
  await waitToast('✕ RESTART FAILED — reopen manually');
  assert.equal(called('restart_app').length, 1);
  // Several progress periods later nothing more was asked (one reply may have been on its way).
  const seen = statusCount;
  await waitFor(() => statusCount >= seen + 12, { message: 'time passes on the page' });
  assert.ok(called('update_progress').length <= polls + 1, 'progress is no longer asked for');
  assert.equal(await pill(), 'WHEN THE INSTALL FINISHES — CLICK HERE TO RESTART');

  // A failed download hides the pill.
  await deck.unroute('**/invoke/download_update');
  await answer('download_update', () => { throw 'download failed'; });
  W.shell.dialogs.push(true);
  await runCheck();
  await waitToast('✕ UPDATE CHECK FAILED');
  assert.equal(await pill(), null);
});

test('About shows the version; the header minimises and quits; Credits opens from the well', { skip: SKIP || false }, async () => {
  await menu('about');
  await waitFor(() => deck.evaluate(() => { const p = document.getElementById('aboutPop'); return p && !p.hidden; }), { message: 'About popup' });
  assert.ok((await text('#aboutPop .pop-body')).includes('Version 0.10.3'));
  await deck.click('#aboutPop .pop-btns button');
  assert.equal(await deck.evaluate(() => document.getElementById('aboutPop').hidden), true);

  await deck.evaluate(() => document.querySelector('[data-deck-credits]').click());
  assert.equal(await deck.evaluate(() => !document.getElementById('creditsPop').hidden), true);
  await deck.click('#creditsPop', { position: { x: 4, y: 4 } });
  assert.equal(await deck.evaluate(() => document.getElementById('creditsPop').hidden), true);

  await answer('quit', () => null);
  await deck.click('#deckMin');
  await waitFor(() => W.shell.opsOf('main', 'minimize').length === 1, { message: 'minimised' });
  await deck.click('#deckClose');
  await waitFor(() => called('quit').length === 1, { message: 'quit sent' });
  assert.deepEqual(W.shell.consoleErrors, [], 'no script errors in any window');
});
