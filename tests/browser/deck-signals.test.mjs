// What the deck tells while a station connects or fails, Space as REC in
// every window that offers it, notices that leave the dial readable, Escape
// on every overlay, and files dropped on the deck. Statuses are served to
// the pages by a route so that each case shows an exact player state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const IDLE = {
  playing: false, position: 0, duration: 0, volume: 0.8, index: -1, title: null, queue: [],
  cassette: null, cassette_len: 90, tape_realistic: false, is_radio: false, shuffle: false, recording: false, side: 0,
  len_a: 0, len_b: 0, radio_buffer: 0,
};
const RADIO = { ...IDLE, is_radio: true, playing: true, title: 'Harbour FM', cassette: 'Day One', radio_buffer: 0.5, position: 40 };
const DEAD = { ...RADIO, playing: false, radio_buffer: 0, position: 0, error: 'radio stream failed: Server returned 404 Not Found' };

let W, deck;
let statusNow = IDLE;
let statusCount = 0;
const sent = [];

before(async () => {
  if (SKIP) return;
  W = await world();
  await W.shell.context.route('**/invoke/status', (r) => {
    statusCount += 1;
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(statusNow) });
  });
  // Transport commands are recorded, not carried out: the statuses above are the player.
  for (const cmd of ['toggle_record', 'play_radio', 'viz', 'pause', 'play', 'stop']) {
    await W.shell.context.route(`**/invoke/${cmd}`, (r) => {
      sent.push([cmd, r.request().postDataJSON()]);
      r.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
  }
  // Nothing here may reach the radio directory or the cover search.
  for (const cmd of ['radio_*', 'search_covers']) {
    await W.shell.context.route(`**/invoke/${cmd}`, (r) => r.fulfill({ status: 422, contentType: 'application/json', body: '{"error":"offline"}' }));
  }
  deck = await W.shell.open('main');
  await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

async function setStatus(st, page = deck) {
  statusNow = st;
  const seen = statusCount;
  await waitFor(() => statusCount >= seen + 2, { message: 'the page polled the new status' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
const sentOf = (cmd) => sent.filter(([c]) => c === cmd).map(([, a]) => a);
const rect = (page, sel) => page.evaluate((s) => {
  const b = document.querySelector(s).getBoundingClientRect();
  return { x: b.left, y: b.top, w: b.width, h: b.height };
}, sel);
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// Every notice is recorded as it is shown (they last 2.4 s, which a busy
// machine can spend between two looks).
async function recordNotices(page = deck) {
  await page.evaluate(() => {
    window.__notices = [];
    const show = window.__showNotice || (window.__showNotice = window.deckToast);
    window.deckToast = (text) => {
      show(text);
      const e = document.getElementById('deckToast');
      const r = e.getBoundingClientRect();
      window.__notices.push({ text: e.textContent, shown: !e.hidden && e.getClientRects().length > 0, x: r.x, y: r.y, w: r.width, h: r.height });
    };
  });
}
const noticeShown = (text, page = deck) => waitFor(
  () => page.evaluate((t) => window.__notices.find((n) => n.text === t && n.shown), text), { message: `the notice ${text}` });

test('a station says it is connecting until its first sound: no clock, no level, no LIVE', { skip: SKIP || false }, async () => {
  await setStatus(IDLE);
  // The sink's clock runs on silence while nothing has arrived.
  await setStatus({ ...RADIO, radio_buffer: 0, position: 0 });
  await setStatus({ ...RADIO, radio_buffer: 0, position: 8 });
  const look = () => deck.evaluate(() => ({
    label: document.querySelector('#deck .disp-time .disp-lbl').textContent,
    elapsed: document.querySelector('[data-field="elapsed"]').textContent,
    dial: document.querySelector('[data-radio-dial] .rd-state').textContent,
    still: document.querySelector('[data-radio-dial]').classList.contains('off-air'),
    bars: [...document.querySelectorAll('[data-radio-dial] .rd-bar')].map((b) => getComputedStyle(b).animationName),
  }));
  const vizBefore = sentOf('viz').length;
  await setStatus({ ...RADIO, radio_buffer: 0, position: 9 });
  const waiting = await look();
  assert.deepEqual([waiting.label, waiting.elapsed, waiting.dial, waiting.still], ['CONNECTING…', '00:00', 'FM TUNER · CONNECTING', true]);
  assert.ok(waiting.bars.every((n) => n === 'none'), `level bars ${waiting.bars}`);
  assert.equal(sentOf('viz').length, vizBefore, 'no meter levels are asked for before the first sound');

  // The first sound: the clock starts from it.
  await setStatus({ ...RADIO, radio_buffer: 0.2, position: 9.5 });
  await setStatus({ ...RADIO, radio_buffer: 0.4, position: 12.6 });
  const on = await look();
  assert.deepEqual([on.label, on.elapsed, on.dial, on.still], ['▶ PLAYING', '00:03', 'FM TUNER · LIVE', false]);
});

test('Space records wherever the dial offers it, in the radio window too, and presses no focused key', { skip: SKIP || false }, async () => {
  await setStatus(RADIO);
  const radio = await W.shell.open('radio', { size: { width: 420, height: 640 } });
  try {
    await waitFor(() => radio.evaluate(() => !document.getElementById('boot-loader')), { message: 'radio window' });
    await setStatus(RADIO, radio);
    await radio.fill('#radioUrl', 'http://127.0.0.1:9/live');
    await radio.click('#radioTune');
    await waitFor(() => sentOf('play_radio').length === 1, { message: 'tuned' });
    const recs = sentOf('toggle_record').length;
    // The Tune in key keeps the focus; Space is REC, not a second tune.
    assert.equal(await radio.evaluate(() => document.activeElement.id), 'radioTune');
    await radio.keyboard.press('Space');
    await waitFor(() => sentOf('toggle_record').length === recs + 1, { message: 'toggle_record from the radio window' });
    assert.equal(sentOf('play_radio').length, 1, 'the station was not tuned again');
    // Typing in a field is typing.
    await radio.focus('#radioUrl');
    await radio.keyboard.press('Space');
    await radio.waitForTimeout(300);
    assert.equal(sentOf('toggle_record').length, recs + 1);
  } finally {
    await radio.close();
  }
});

test('REC on a dead station keeps its failure in the dial and says why nothing records, clear of the dial', { skip: SKIP || false }, async () => {
  await setStatus(IDLE);
  await setStatus(DEAD);
  await recordNotices();
  const recs = sentOf('toggle_record').length;
  await deck.evaluate(() => document.activeElement && document.activeElement.blur());
  await deck.keyboard.press('Space');
  const n = await noticeShown('✕ nothing to record: the station is not playing');
  assert.equal(sentOf('toggle_record').length, recs, 'nothing was asked of the recorder');
  assert.equal(await deck.textContent('[data-radio-dial] .rd-meta'), DEAD.error);
  assert.equal(await deck.textContent('[data-radio-dial] .rd-state'), 'FM TUNER · NO SIGNAL');
  for (const sel of ['[data-radio-dial] .rd-head', '[data-radio-dial] .rd-name', '[data-radio-dial] .rd-meta']) {
    assert.ok(!overlaps(n, await rect(deck, sel)), `the notice ${JSON.stringify(n)} covers ${sel}`);
  }
});

test('Escape closes every overlay of the page as its Cancel does', { skip: SKIP || false }, async () => {
  await setStatus(IDLE);
  const lib = await W.shell.open('lib', { size: { width: 900, height: 640 } });
  try {
    await waitFor(() => lib.evaluate(() => !document.getElementById('boot-loader') && typeof window.openCreator === 'function'),
      { message: 'tapes window' });
    const cases = [
      ['the designer', lib, () => lib.evaluate(() => window.openCreator()), '#cassCreator'],
      ['the cover finder', lib, () => lib.evaluate(() => window.openCoverFinder({ title: 'One', artist: 'Band', path: '' })), '#coverFinder'],
      ['the recorder notice', deck, () => deck.click('.key[data-key="rec"]'), '#recPop'],
      ['the deck menu', deck, () => deck.click('#deckMenuBtn'), '#deckMenu'],
    ];
    for (const [what, page, open, sel] of cases) {
      await open();
      await waitFor(() => page.isVisible(sel), { message: `${what} open` });
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await page.isVisible(sel)), { message: `${what} closed by Escape` });
    }
  } finally {
    await lib.close();
  }
});

test('files dropped on the deck light it up and say what the loaded tape took, or why not', { skip: SKIP || false }, async () => {
  const music = path.join(W.root, 'music');
  const one = makeTone(music, 'drop-one.wav', { secs: 2 });
  const two = makeTone(music, 'drop-two.wav', { secs: 2, freq: 550 });
  await W.server.invoke('create_cassette', { name: 'Drop Tape', lengthMin: 60, color: '', design: '' });
  await W.server.invoke('add_to_cassette', { name: 'Drop Tape', paths: [one], side: 0 });
  const loaded = (name) => ({ ...IDLE, cassette: name, index: 0, queue: [{ title: 'one', path: one, duration: 2 }], len_a: 1 });
  await setStatus(loaded('Drop Tape'));
  await recordNotices();
  const lit = () => deck.evaluate(() => document.getElementById('deck').classList.contains('drag-over'));
  const drag = (paths, opts) => deck.evaluate(([p, o]) => {
    window.__shimDeliver('spindrel://drag-enter', { paths: p, position: { x: 100, y: 100 } });
    window.__shimDeliver('spindrel://drag-over', { position: { x: 100, y: 100 } });
    return o;
  }, [paths, opts]);
  const drop = (paths) => deck.evaluate((p) => {
    window.__shimDeliver('spindrel://drag-drop', { paths: p, position: { x: 100, y: 100 } });
    window.__shimDeliver('files-drop', p);
  }, paths);

  await drag([two]);
  assert.equal(await lit(), true, 'the deck is lit while files are dragged over it');
  await deck.evaluate(() => window.__shimDeliver('spindrel://drag-leave', null));
  assert.equal(await lit(), false);

  await drag([two]);
  await drop([two]);
  assert.equal(await lit(), false);
  await noticeShown('✓ 1 TRACK ADDED TO SIDE A');
  assert.deepEqual((await W.server.invoke('read_cassette', { name: 'Drop Tape' })).tracks.map((t) => t.path), [one, two]);

  await drop([one, path.join(music, 'notes.txt'), two]);
  await noticeShown('✕ NOTHING ADDED · 2 ALREADY ON TAPE · 1 NOT AUDIO');

  // A tape whose file is gone: the failure is told, not swallowed.
  await setStatus(loaded('Gone Tape'));
  await drop([two]);
  await waitFor(() => deck.evaluate(() => window.__notices.find((n) => n.text.startsWith('✕ COULD NOT ADD: ') && n.text.length > 17)),
    { message: 'the failure notice' });
});

test('a window smaller than the deck shows the whole deck, drawn smaller, never cut', { skip: SKIP || false }, async () => {
  await setStatus(IDLE);
  const whole = await rect(deck, '#deck');
  // What the shell leaves of the asked size on a small screen (or at GDK_SCALE=2).
  for (const size of [{ width: 470, height: 360 }, { width: 320, height: 400 }]) {
    await deck.setViewportSize(size);
    await waitFor(async () => {
      const r = await rect(deck, '#deck');
      return r.x >= 0 && r.y >= 0 && r.x + r.w <= size.width + 0.5 && r.y + r.h <= size.height + 0.5;
    }, { message: `the deck inside ${size.width}x${size.height}` });
    for (const sel of ['.key-play', '.dock-btn[data-panel="lib"]', '#deckClose']) {
      const r = await rect(deck, sel);
      assert.ok(r.y + r.h <= size.height + 0.5 && r.x + r.w <= size.width + 0.5, `${sel} at ${JSON.stringify(r)} in ${JSON.stringify(size)}`);
    }
  }
  await deck.setViewportSize({ width: Math.ceil(whole.w), height: Math.ceil(whole.h) });
  await waitFor(async () => Math.abs((await rect(deck, '#deck')).h - whole.h) < 0.5, { message: 'the deck at its own size again' });
});

test('the deck menu stays on the deck with a long account name', { skip: SKIP || false }, async () => {
  await setStatus(IDLE);
  const email = 'a'.repeat(240) + '@example.org';
  await deck.route('**/invoke/account_status', (r) => r.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ email, name: null, image: null }) }));
  try {
    await deck.click('#deckMenuBtn');
    await waitFor(async () => ((await deck.textContent('#dmAccount')) || '').includes(email), { message: 'account entry' });
    const width = await deck.evaluate(() => document.getElementById('deck').getBoundingClientRect().width);
    const items = await deck.$$eval('#deckMenu .dm-item, #deckMenu .dm-chip', (els) => els.filter((e) => e.offsetParent)
      .map((e) => { const r = e.getBoundingClientRect(); return [e.textContent.slice(0, 20), r.left, r.right]; }));
    for (const [text, left, right] of items) assert.ok(left >= 0 && right <= width, `${text} at ${left}..${right} of ${width}`);
    assert.equal(await deck.$eval('#dmAccount', (e) => getComputedStyle(e).textOverflow), 'ellipsis');
  } finally {
    await deck.keyboard.press('Escape');
    await deck.unroute('**/invoke/account_status');
  }
});
