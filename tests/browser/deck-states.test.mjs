// What the deck shows is what it does: one height in every state, a track
// that cannot be played named in one readable line (in the mini view too),
// the idle look after EJECT, Space on the radio dial, the playlist's free
// minutes, the bars under the keyboard and tooltips that go on a click.
// Statuses are served to the pages by a route so that each case shows an
// exact player state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, world, waitFor } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const track = (title, path, duration = 200) => ({
  title, artist: 'Artist', album: '', year: '', genre: '', format: 'mp3', bitrate: 128, sample_rate: 44100, channels: 2,
  duration, size: 1000, path,
});
const QUEUE = [track('Opening', '/music/01 opening.mp3'), track('Mono Study', '/music/03 mono study.mp3'), track('Broken', '/music/name.mp3')];
const LOADED = {
  playing: false, position: 13, duration: 200, volume: 0.8, index: 1, title: 'Mono Study', queue: QUEUE,
  cassette: 'Day One', cassette_len: 90, tape_realistic: false, is_radio: false, shuffle: false, recording: false, side: 0,
  len_a: 3, len_b: 0,
};
const RADIO = { ...LOADED, is_radio: true, playing: true, index: -1, title: 'Harbour FM', duration: 0, position: 0, radio_buffer: 0.5 };
const IDLE = { ...LOADED, index: -1, cassette: null, queue: [], title: '', duration: 0, position: 0, len_a: 0 };
// What ffmpeg writes about a file it cannot read: pages of it.
const FFMPEG_LOG = Array.from({ length: 120 }, (_, i) => `[mp3 @ 0x55d0c0ffee${i}] Header missing`).join('\n');
const FAILED = { ...LOADED, index: 2, title: 'Broken', position: 0,
  error: 'decode: unsupported format; ffmpeg fallback: ffmpeg failed: ' + FFMPEG_LOG };

let W, deck;
let statusNow = LOADED;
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
  for (const cmd of ['toggle_record', 'set_volume', 'seek', 'pause', 'play', 'toggle_panel', 'open_panel', 'stop']) {
    await W.shell.context.route(`**/invoke/${cmd}`, (r) => {
      sent.push([cmd, r.request().postDataJSON()]);
      r.fulfill({ status: 200, contentType: 'application/json', body: cmd === 'toggle_panel' ? 'true' : 'null' });
    });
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
const box = (page, sel) => page.evaluate((s) => {
  const b = document.querySelector(s).getBoundingClientRect();
  return { x: b.left, y: b.top, w: b.width, h: b.height };
}, sel);

test('the deck keeps one height and its keys one place in every state', { skip: SKIP || false }, async () => {
  const seen = [];
  const measure = async (name) => {
    // Past the bay's height animation, if there were one.
    await deck.waitForTimeout(400);
    seen.push({ name, deck: Math.round((await box(deck, '#deck')).h), keys: Math.round((await box(deck, '.keys')).y) });
  };
  await setStatus(LOADED); await measure('cassette');
  await deck.click('[data-key="eject"]'); await setStatus(LOADED); await measure('after EJECT');
  await setStatus(RADIO); await measure('radio');
  await setStatus({ ...RADIO, playing: false, error: 'ffmpeg exited: Connection refused, and a few words more to fill the line' });
  await measure('radio with a failure');
  await setStatus(IDLE); await measure('nothing loaded');
  await setStatus({ ...LOADED, playing: true }); await measure('cassette again');
  const first = seen[0];
  for (const s of seen) assert.deepEqual([s.deck, s.keys], [first.deck, first.keys], JSON.stringify(seen));
  assert.ok(first.deck > 400, `a deck of ${first.deck} px`);
});

test('after EJECT the VU box shows the idle marquee and the mini view stops saying PAUSE', { skip: SKIP || false }, async () => {
  await setStatus(LOADED);
  assert.equal(await deck.isVisible('#vuMarquee'), false);
  assert.equal(await deck.textContent('.mini-status'), '❚❚ PAUSE');
  await deck.click('[data-key="eject"]');
  await setStatus(LOADED);
  assert.equal(await deck.isVisible('#vuMarquee'), true, 'the marquee asks for a cassette');
  assert.equal(await deck.textContent('.mini-status'), '○ STOP');
  // It slides left by whole steps of its keyframes, moved by the page's own timer.
  const slid = await deck.evaluate(async () => {
    const run = document.querySelector('.vu-marquee-run');
    const at = () => Number((/^translateX\(([-\d.e]+)%\)$/.exec(run.style.transform) || [])[1]);
    const x0 = at();
    await new Promise((r) => setTimeout(r, 500));
    return { x0, x1: at() };
  });
  const moved = (((slid.x0 - slid.x1) % 50) + 50) % 50 / (50 / 260);
  assert.ok(moved > 0 && moved < 130 && Math.abs(moved - Math.round(moved)) < 0.01,
    `the marquee slid left by whole steps (${slid.x0} % to ${slid.x1} %)`);
  await setStatus({ ...LOADED, playing: true });
  assert.equal(await deck.isVisible('#vuMarquee'), false, 'playback brings the meter back');
});

// Notices last 2.4 s, which a busy machine can spend between two looks (a
// status poll and two frames already pass before the first): each one is
// recorded as it is shown, with where it stands.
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

test('a track that cannot be played is named in one readable line, on the deck and in the mini view', { skip: SKIP || false }, async () => {
  await setStatus(LOADED);
  await recordNotices();
  await setStatus(FAILED);
  await noticeShown('✕ cannot play "name.mp3": unrecognised file format');
  assert.equal(await deck.textContent('[data-field="track"]'), '03', 'the deck names the failed entry');
  await deck.waitForSelector('#deckToast', { state: 'hidden', timeout: 30000 });

  await deck.click('#miniPlayer');
  try {
    await waitFor(() => deck.evaluate(() => innerWidth === 362 && innerHeight === 138), { message: 'mini view' });
    await setStatus(LOADED);
    await recordNotices();
    await setStatus({ ...FAILED, error: 'open file: No such file or directory' });
    const t = await noticeShown('✕ cannot play "name.mp3": file not found');
    assert.ok(t.x >= 0 && t.y >= 0 && t.x + t.w <= 362 && t.y + t.h <= 138, `notice in the mini view at ${JSON.stringify(t)}`);
  } finally {
    // The later cases need the deck view, whatever became of this one.
    if (await deck.isVisible('#miniExpand')) await deck.click('#miniExpand');
    await waitFor(() => deck.evaluate(() => innerWidth === 470), { message: 'deck view' });
  }
});

test('Space records while the dial says so, and presses no focused key', { skip: SKIP || false }, async () => {
  await setStatus(RADIO);
  await waitFor(() => deck.evaluate(() => !document.querySelector('[data-rec-pill]').hidden), { message: 'pill' });
  await deck.focus('.dock-btn[data-panel="eq"]');
  const eqPressed = () => W.shell.ops.filter((o) => o.op === 'toggle_panel' && o.label === 'eq').length;
  const before = eqPressed();
  await deck.keyboard.press('Space');
  await waitFor(() => sentOf('toggle_record').length === 1, { message: 'toggle_record' });
  assert.equal(eqPressed(), before, 'the focused EQ key was not pressed');
  // Without a tape the pill is gone and Space is left to the focused control.
  await setStatus({ ...RADIO, cassette: null });
  await deck.keyboard.press('Space');
  await waitFor(() => eqPressed() === before + 1, { message: 'EQ pressed' });
  assert.equal(sentOf('toggle_record').length, 1);
});

test('the seek and volume bars take the keyboard', { skip: SKIP || false }, async () => {
  await setStatus({ ...LOADED, position: 20, volume: 0.5 });
  await deck.focus('#vol');
  await deck.keyboard.press('ArrowRight');
  await waitFor(() => sentOf('set_volume').length >= 1, { message: 'set_volume' });
  assert.ok(Math.abs(sentOf('set_volume').at(-1).value - 0.55) < 1e-9, JSON.stringify(sentOf('set_volume')));
  await deck.keyboard.press('Home');
  await waitFor(() => sentOf('set_volume').at(-1).value === 0, { message: 'volume 0' });
  await deck.focus('#seekbar');
  await deck.keyboard.press('ArrowLeft');
  await waitFor(() => sentOf('seek').length >= 1, { message: 'seek' });
  assert.deepEqual(sentOf('seek').at(-1), { secs: 15 });
  // The ring shows where the keyboard is.
  const ring = await deck.evaluate(() => { const cs = getComputedStyle(document.activeElement); return [cs.outlineStyle, cs.outlineWidth]; });
  assert.deepEqual(ring, ['solid', '2px']);
});

test('a tooltip goes with the click on its control and comes back once the pointer has left it', { skip: SKIP || false }, async () => {
  await setStatus(LOADED);
  const title = () => deck.getAttribute('#deckAot', 'title');
  await deck.hover('#deckAot');
  await deck.mouse.down();
  assert.equal(await title(), null);
  await deck.mouse.up();
  await deck.mouse.move(5, 5);
  await waitFor(async () => (await title()) === 'Always on top', { message: 'title back' });
});

test('the playlist counts free minutes against one side, as the tapes window does', { skip: SKIP || false }, async () => {
  // 43 minutes on side A of a C-90: 45 per side, 2 free.
  const side = [track('Long', '/music/long.mp3', 43 * 60)];
  await W.server.invoke('create_cassette', { name: 'Day One', lengthMin: 90, color: '#c05c35', design: '' });
  const pl = await W.shell.open('pl', { size: { width: 496, height: 560 } });
  await setStatus({ ...LOADED, index: 0, queue: side, len_a: 1 }, pl);
  // The deck polls too: wait for the playlist window's own poll of this status.
  await waitFor(() => pl.evaluate(() => (document.querySelector('#plMeter .sm-used') || {}).textContent === 'USED 43 MIN'),
    { message: 'meter' });
  assert.equal(await pl.textContent('#plMeter .sm-free'), '2 MIN FREE');
  await pl.close();
});

test('in the wide view the volume bar has room, and the bay holds its faces', { skip: SKIP || false }, async () => {
  await setStatus(IDLE);
  await deck.click('#wideView');
  await waitFor(() => deck.evaluate(() => innerWidth === 712), { message: 'wide view' });
  await deck.waitForTimeout(300);
  const vol = await box(deck, '#vol');
  assert.ok(vol.w >= 200, `a volume bar of ${vol.w} px`);
  for (const st of [IDLE, LOADED]) {
    await setStatus(st);
    const [bay, face] = await Promise.all([box(deck, '.cassette-well'), box(deck, st === IDLE ? '[data-empty]' : '[data-flip]')]);
    assert.ok(face.y + face.h <= bay.y + bay.h + 0.5, `face ${JSON.stringify(face)} inside the bay ${JSON.stringify(bay)}`);
  }
  await deck.click('#wideView');
  await waitFor(() => deck.evaluate(() => innerWidth === 470), { message: 'narrow again' });
});
