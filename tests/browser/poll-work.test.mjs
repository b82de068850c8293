// A window's status poll pays for painting only when there is something new
// to paint: a reply just like the last one applied is skipped, until the
// reply changes or the user does something in the window. Statuses are
// served by a route, as the back end sends them: the queue once, then null
// while its generation holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, world, waitFor } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const track = { title: 'Opening', artist: 'Artist', album: '', year: '', genre: '', format: 'mp3', bitrate: 128,
  sample_rate: 44100, channels: 2, duration: 200, size: 1000, path: '/music/01 opening.mp3' };
const PAUSED = { playing: false, position: 13, duration: 200, volume: 0.8, index: 0, title: 'Opening', queue_gen: 1,
  cassette: null, cassette_len: 0, tape_realistic: false, is_radio: false, shuffle: false, recording: false, side: 0,
  len_a: 1, len_b: 0 };

let W, deck;
let statusNow = PAUSED;
let statusCount = 0;

before(async () => {
  if (SKIP) return;
  W = await world();
  await W.shell.context.route('**/invoke/status', (r) => {
    statusCount += 1;
    const asked = r.request().postDataJSON() || {};
    const queue = asked.queueGen === statusNow.queue_gen ? null : [track];
    // A playing deck's position moves with every reply, as the engine's does.
    const position = statusNow.playing ? statusCount % 200 : statusNow.position;
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...statusNow, position, queue }) });
  });
  deck = await W.shell.open('main');
  await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

// Each apply marks the playing row of the tapes list once: counted here.
const countApplies = (page = deck) => page.evaluate(() => {
  const mark = window.markActiveCassetteRow;
  window.__applies = 0;
  window.markActiveCassetteRow = function (...args) { window.__applies += 1; return mark && mark.apply(this, args); };
});
const applies = (page = deck) => page.evaluate(() => window.__applies);
// What changes in a page's document from now on: the title lamp's steps
// counted apart, everything else by what changed where; and the timers the
// page sets meanwhile.
const watchWork = (page) => page.evaluate(() => {
  const w = window.__work = { changed: new Set(), lamp: 0, timers: 0, t0: performance.now(), setTimeout: window.setTimeout };
  window.setTimeout = (...args) => { w.timers += 1; return w.setTimeout.apply(window, args); };
  const where = (n) => (n.nodeType === 1 ? n : n.parentElement || n).outerHTML.slice(0, 80);
  w.observer = new MutationObserver((ms) => {
    for (const m of ms) {
      if (m.target.classList && m.target.classList.contains('live-dot') && m.attributeName === 'style') w.lamp += 1;
      else w.changed.add(`${m.type} ${m.attributeName || ''} ${where(m.target)}`);
    }
  });
  w.observer.observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
});
const work = (page) => page.evaluate(() => {
  const w = window.__work;
  w.observer.disconnect();
  window.setTimeout = w.setTimeout;
  return { changed: [...w.changed], lamp: w.lamp, timers: w.timers, ms: performance.now() - w.t0 };
});
async function polls(n) {
  const seen = statusCount;
  await waitFor(() => statusCount >= seen + n, { message: `${n} more polls` });
}

test('a reply like the last is not painted again; a new one, or input in the window, is', { skip: SKIP || false }, async () => {
  await polls(3);
  await countApplies();
  await polls(8);
  assert.equal(await applies(), 0, 'an unchanged reply was applied again');

  statusNow = { ...PAUSED, volume: 0.5 };
  await waitFor(async () => (await applies()) === 1, { message: 'the changed reply was applied' });
  assert.equal(await deck.evaluate(() => document.querySelector('.vol-fill').style.width), '50%');
  await polls(6);
  assert.equal(await applies(), 1, 'the same reply was applied more than once');

  // Whatever a click did in the window, the next reply repaints it.
  await deck.mouse.click(5, 5);
  await waitFor(async () => (await applies()) === 2, { message: 'the reply after a click was applied' });

  // A new queue generation always counts.
  statusNow = { ...statusNow, queue_gen: 2 };
  await waitFor(async () => (await applies()) === 3, { message: 'the reply with a new queue was applied' });
});

// While a tape plays, every reply is applied; the deck's lid is placed over
// the bay's box again only when the layout under it changed.
test('the lid reads the layout only when the bay or the window changed, not on every reply', { skip: SKIP || false }, async () => {
  statusNow = { ...PAUSED, playing: true, volume: 0.7, queue_gen: 3 };
  await polls(3);
  await deck.evaluate(() => {
    const read = Element.prototype.getBoundingClientRect;
    window.__bayReads = 0;
    Element.prototype.getBoundingClientRect = function () {
      if (this.classList && this.classList.contains('cassette-well')) window.__bayReads += 1;
      return read.call(this);
    };
  });
  const reads = () => deck.evaluate(() => window.__bayReads);
  await polls(8);
  assert.equal(await reads(), 0, 'the bay was measured while nothing under the lid changed');

  // The deck empties: the lid goes over the other face's box.
  const misplaced = () => deck.evaluate(() => {
    const box = document.querySelector('.deck-flip:not([hidden]) .cassette') || document.querySelector('[data-empty]:not([hidden])');
    const b = box.getBoundingClientRect(), l = document.querySelector('.deck-lid').getBoundingClientRect();
    return Math.max(Math.abs(l.left - b.left - 10), Math.abs(l.top - b.top - 10), Math.abs(l.width - b.width + 20), Math.abs(l.height - b.height + 20));
  });
  assert.ok((await misplaced()) < 1, 'the lid is off the loaded face');
  statusNow = { ...PAUSED, index: -1, title: '', volume: 0.6, queue_gen: 4 };
  await waitFor(() => deck.evaluate(() => !document.querySelector('[data-empty]').hidden), { message: 'the empty face' });
  await waitFor(async () => (await misplaced()) < 1, { message: 'the lid over the empty face' });
});

// While a track plays only its position moves: a panel that shows nothing of
// what moves has nothing to paint from such a reply, while a window that shows
// the time paints each one, and a change the panel can show still reaches it.
test('a panel in which nothing moves skips the replies in which only the position moved', { skip: SKIP || false }, async () => {
  statusNow = { ...PAUSED, playing: true, volume: 0.7, queue_gen: 5 };
  const windows = [
    { label: 'eq', size: { width: 560, height: 300 }, moves: false },
    { label: 'radio', size: { width: 420, height: 640 }, moves: false },
    { label: 'lib', size: { width: 900, height: 640 }, moves: false },
    { label: 'mini', size: { width: 362, height: 138 }, moves: true },
  ];
  const pages = [];
  for (const w of windows) {
    const page = await W.shell.open(w.label, { size: w.size });
    await waitFor(() => page.evaluate(() => !document.getElementById('boot-loader')), { message: `${w.label} boot` });
    pages.push(page);
  }
  await polls(12);
  for (const page of pages) await countApplies(page);
  for (const [i, w] of windows.entries()) if (!w.moves) await watchWork(pages[i]);
  await polls(12);
  for (const [i, w] of windows.entries()) {
    const n = await applies(pages[i]);
    if (w.moves) assert.ok(n > 0, `${w.label}: the time was not painted`);
    else assert.equal(n, 0, `${w.label}: ${n} replies painted in which only the position moved`);
  }
  // Nor does anything else change in them: only the radio's title lamp
  // pulses, a step at most five times a second.
  for (const [i, w] of windows.entries()) {
    if (w.moves) continue;
    const { changed, lamp, timers, ms } = await work(pages[i]);
    assert.deepEqual(changed, [], `${w.label}: changed while only the position moved`);
    assert.ok(lamp <= Math.floor(ms / 200) + 1, `${w.label}: the title lamp stepped ${lamp} times in ${Math.round(ms)} ms`);
    // One timer a step of the lamp, and none for anything else.
    assert.ok(timers <= lamp + 1, `${w.label}: ${timers} timers set for ${lamp} steps of the lamp`);
  }
  const lampNow = () => pages[1].evaluate(() => document.querySelector('.panel-title .live-dot').style.opacity);
  const first = await lampNow();
  await waitFor(async () => (await lampNow()) !== first, { message: 'the radio\'s title lamp pulses' });

  statusNow = { ...statusNow, volume: 0.4 };
  for (const [i, w] of windows.entries()) {
    await waitFor(() => pages[i].evaluate(() => window.SPINDREL_LAST().volume === 0.4), { message: `${w.label} saw the volume` });
  }

  // A station: the radio panel says it connects until the first audio is in,
  // then paints nothing more while only the buffer moves.
  const radio = pages[1];
  const connecting = () => radio.evaluate(() => document.body.innerText.includes('CONNECTING'));
  statusNow = { ...statusNow, is_radio: true, title: 'Station', radio_buffer: 0, duration: 0, queue_gen: 6 };
  await waitFor(connecting, { message: 'the radio panel connecting' });
  statusNow = { ...statusNow, radio_buffer: 0.5 };
  await waitFor(async () => !(await connecting()), { message: 'the radio panel no longer connecting' });
  await polls(4);
  await countApplies(radio);
  for (const b of [0.6, 0.7, 0.8]) { statusNow = { ...statusNow, radio_buffer: b }; await polls(4); }
  assert.equal(await applies(radio), 0, 'the radio panel painted replies in which only the buffer moved');
  for (const page of pages) await page.close();
});
