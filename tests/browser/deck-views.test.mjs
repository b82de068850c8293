// Geometry of the deck window: the faces of the bay (cassette and LCD), the
// lid over them, the wide and mini views, and the mini player's cassette.
// Statuses are served to the pages by a route so each case shows an exact
// player state; nothing here needs the audio engine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, world, waitFor } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const TRACK = {
  title: 'Song', artist: 'Artist', album: 'Album', year: '2001', genre: 'Pop', format: 'flac', bitrate: 900,
  sample_rate: 44100, channels: 2, duration: 200, size: 1000, path: '/music/song.flac',
};
const LOADED = {
  playing: false, position: 20, duration: 200, volume: 0.8, index: 0, title: 'Song', queue: [TRACK, { ...TRACK, title: 'Next' }],
  cassette: 'Photo Tape', cassette_len: 60, tape_realistic: false, is_radio: false, shuffle: false, recording: false, side: 0,
};

let W, deck;
let statusNow = LOADED;
let statusCount = 0;

before(async () => {
  if (SKIP) return;
  W = await world();
  await W.shell.context.route('**/invoke/status', (r) => {
    statusCount += 1;
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(statusNow) });
  });
  deck = await W.shell.open('main');
  await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
  await waitFor(() => deck.evaluate(() => document.querySelector('.deck-lid.open')), { message: 'lid open after the start' });
});
after(async () => { if (W) await W.close(); });

async function setStatus(st) {
  statusNow = { ...LOADED, ...st };
  const seen = statusCount;
  await waitFor(() => statusCount >= seen + 2, { message: 'the page polled the new status' });
}
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const rect = (page, sel) => page.evaluate((s) => {
  const e = document.querySelector(s);
  if (!e) return null;
  const b = e.getBoundingClientRect();
  return { x: b.left, y: b.top, w: b.width, h: b.height };
}, sel);
const near = (a, b, tol = 1) => Math.abs(a - b) <= tol;

// Visible controls and texts of a region that something else lies over: each
// is probed at its centre and at four points 30 % of its size from it (inside
// round buttons too); the topmost element
// there must be the element itself or inside it. Faces that are turned away
// (opacity 0, no pointer) are skipped.
function coveredIn(page, root, selectors) {
  return page.evaluate(([r, sels]) => {
    const out = [];
    const region = document.querySelector(r);
    for (const e of region.querySelectorAll(sels)) {
      if (!e.getClientRects().length) continue;
      const cs = getComputedStyle(e);
      if (cs.visibility === 'hidden' || e.closest('[hidden]')) continue;
      let faded = false;
      for (let p = e; p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.opacity === '0' || s.display === 'none') { faded = true; break; }
      }
      if (faded) continue;
      const b = e.getBoundingClientRect();
      if (b.width < 4 || b.height < 4) continue;
      const cx = b.left + b.width / 2, cy = b.top + b.height / 2, dx = b.width * 0.3, dy = b.height * 0.3;
      const pts = [[cx, cy], [cx - dx, cy - dy], [cx + dx, cy - dy], [cx - dx, cy + dy], [cx + dx, cy + dy]];
      for (const [x, y] of pts) {
        if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) { out.push(`${e.className || e.tagName} outside the window`); break; }
        const top = document.elementFromPoint(x, y);
        if (top && top !== e && !e.contains(top)) { out.push(`${e.className || e.tagName} under ${top.className || top.tagName}`); break; }
      }
    }
    return out;
  }, [root, selectors]);
}
const DECK_PARTS = 'button, .key, .chip, .dock-btn, #vol, #seekbar, .disp, .lcd-photo, .lcd-title, .lcd-pct, .lcd-rem, .lcd-next-lbl, #lcdNext';

async function setView({ wide, lcd }) {
  await deck.evaluate(([w, l]) => {
    const body = document.body.classList;
    if (body.contains('role-wide') !== w) document.getElementById('wideView').click();
    const flip = document.querySelector('[data-flip]');
    if (flip.classList.contains('show-lcd') !== l) document.querySelector('[data-deck-info]').click();
  }, [wide, lcd]);
  await waitFor(() => deck.evaluate(([w, l]) => {
    const flip = document.querySelector('[data-flip]');
    return document.body.classList.contains('role-wide') === w && flip.classList.contains('show-lcd') === l && !flip.classList.contains('flipping');
  }, [wide, lcd]), { message: 'view settled' });
  await deck.waitForTimeout(250); // the faces' cross-fade and the fitted window
  await nextFrames(deck);
}

test('both faces of the bay, narrow and wide: the LCD lies over the cassette and nothing covers a control', { skip: SKIP || false }, async () => {
  await setStatus({});
  for (const wide of [false, true]) {
    await setView({ wide, lcd: false });
    const cass = await rect(deck, '.deck-flip .cassette');
    const bay = await rect(deck, '.cassette-well');
    assert.ok(cass.w > 200 && cass.x >= bay.x && cass.x + cass.w <= bay.x + bay.w + 0.5 && cass.y + cass.h <= bay.y + bay.h + 0.5,
      `cassette inside the bay (wide ${wide})`);
    assert.deepEqual(await coveredIn(deck, '#deck', DECK_PARTS), [], `cassette face (wide ${wide})`);
    await setView({ wide, lcd: true });
    const lcd = await rect(deck, '.lcd');
    assert.ok(near(lcd.x, cass.x) && near(lcd.y, cass.y) && near(lcd.w, cass.w) && near(lcd.h, cass.h),
      `LCD ${JSON.stringify(lcd)} over the cassette ${JSON.stringify(cass)} (wide ${wide})`);
    assert.deepEqual(await coveredIn(deck, '#deck', DECK_PARTS), [], `LCD face (wide ${wide})`);
    await setView({ wide, lcd: false });
  }
  await setView({ wide: false, lcd: false });
});

test('the lid closes over the visible box with its subtitle 30 px below the slit; a swap calls back closed and reopens', { skip: SKIP || false }, async () => {
  await setStatus({});
  const leavesAtRest = () => deck.evaluate(() => [...document.querySelectorAll('.lid-half')]
    .every((h) => getComputedStyle(h).transform === 'none' || getComputedStyle(h).transform === 'matrix(1, 0, 0, 1, 0, 0)'));
  for (const [wide, box, scale] of [[false, '.deck-flip .cassette', 1], [true, '.deck-flip .cassette', 0.703], [false, '[data-empty]', 1]]) {
    await setView({ wide, lcd: false });
    if (box === '[data-empty]') await setStatus({ index: -1, cassette: null, queue: [], title: '' });
    await deck.evaluate(() => window.CB.lidClose());
    await waitFor(leavesAtRest, { message: 'lid closed' });
    const b = await rect(deck, box), lid = await rect(deck, '.deck-lid');
    const inset = 10 * scale;
    assert.ok(near(lid.x, b.x + inset) && near(lid.y, b.y + inset) && near(lid.w, b.w - 2 * inset) && near(lid.h, b.h - 2 * inset),
      `lid ${JSON.stringify(lid)} over ${box} ${JSON.stringify(b)} (wide ${wide})`);
    const g = await deck.evaluate(() => {
      const top = document.querySelector('.lid-t').getBoundingClientRect();
      const bottom = document.querySelector('.lid-b').getBoundingClientRect();
      const rule = document.querySelector('.lid-sub i').getBoundingClientRect();
      const word = document.querySelector('.lid-sub b').getBoundingClientRect();
      return { slit: bottom.top, topEnd: top.bottom, rule: rule.top + rule.height / 2, word: word.top + word.height / 2, subInside: word.bottom <= bottom.bottom };
    });
    assert.ok(near(g.topEnd, g.slit), 'the leaves meet at the slit');
    assert.ok(near(g.rule - g.slit, 30 * scale) && near(g.word - g.slit, 30 * scale, 1.5) && g.subInside,
      `subtitle ${(g.rule - g.slit).toFixed(1)} px below the slit (wide ${wide})`);
    // A closed lid takes the pointer, so a click does not reach what is behind it.
    const hit = await deck.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest('.deck-lid'), [b.x + b.w / 2, b.y + b.h / 2]);
    assert.equal(hit, true);
    await deck.evaluate(() => window.CB.lidOpen());
    await waitFor(() => deck.evaluate(() => document.querySelector('.deck-lid').classList.contains('open')), { message: 'lid open' });
  }
  await setStatus({});
  await setView({ wide: false, lcd: false });

  // A swap on an open lid: the callback comes once, when the top leaf has come to rest over the box; then the lid opens.
  await waitFor(() => deck.evaluate(() => {
    const top = document.querySelector('.lid-t');
    return getComputedStyle(top).transform !== 'none' && top.getAnimations().length === 0;
  }), { message: 'lid fully open' });
  // On a loaded machine the leaf's transition can start late, and then the
  // swap's fallback timer calls back before the leaf is at rest: only a call
  // that came before that fallback must find it resting. The lid reopens
  // after the call, however long the machine takes.
  await deck.evaluate(() => {
    const seen = window.__swapSeen = [];
    const started = performance.now();
    window.CB.lidSwap(() => {
      const lid = document.querySelector('.deck-lid');
      const resting = ['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(getComputedStyle(lid.querySelector('.lid-t')).transform);
      seen.push({ open: lid.classList.contains('open'), rest: resting || performance.now() - started >= 890 });
    });
  });
  await waitFor(() => deck.evaluate(() => window.__swapSeen.length > 0 && document.querySelector('.deck-lid').classList.contains('open')),
    { message: 'the swap called back and the lid opened again' });
  assert.deepEqual(await deck.evaluate(() => window.__swapSeen), [{ open: false, rest: true }]);

  // An opening's end that arrives after a swap began is not the swap's close.
  await waitFor(() => deck.evaluate(() => {
    const top = document.querySelector('.lid-t');
    return document.querySelector('.deck-lid').classList.contains('open') && top.getAnimations().length === 0;
  }), { message: 'lid open again' });
  const early = await deck.evaluate(() => {
    const top = document.querySelector('.lid-t');
    let called = 0;
    window.CB.lidSwap(() => { called++; });
    top.dispatchEvent(new TransitionEvent('transitionend', { propertyName: 'transform', bubbles: true }));
    return called;
  });
  assert.equal(early, 0, 'a stale transition end called the swap back while the leaf was still open');
  await waitFor(() => deck.evaluate(() => document.querySelector('.deck-lid').classList.contains('open')), { message: 'lid reopens after the swap' });
});

test('the wide view is one 712 px deck with the bay scaled; the mini view fits 362 × 138 and the deck size comes back', { skip: SKIP || false }, async () => {
  await setStatus({});
  await setView({ wide: true, lcd: false });
  const wideFit = W.shell.opsOf('main', 'setSize').at(-1).args;
  const deckBox = await rect(deck, '#deck');
  assert.equal(wideFit[0], 712);
  assert.ok(near(deckBox.w, 712) && near(wideFit[1], Math.ceil(deckBox.h)), `wide deck ${JSON.stringify(deckBox)} fitted as ${wideFit}`);
  const [bay, keys] = [await rect(deck, '.cassette-well'), await rect(deck, '.keys')];
  assert.ok(near(bay.w, 276) && near(bay.h, 180), `bay ${JSON.stringify(bay)}`);
  assert.ok(keys.x >= bay.x + bay.w, 'the keys stand beside the bay');
  await setView({ wide: false, lcd: false });
  const narrowFit = W.shell.opsOf('main', 'setSize').at(-1).args;
  assert.equal(narrowFit[0], 470);

  await deck.click('#miniPlayer');
  await waitFor(() => { const s = W.shell.opsOf('main', 'setSize').at(-1).args; return s[0] === 362 && s[1] === 138; }, { message: 'mini size' });
  await waitFor(() => deck.evaluate(() => innerWidth === 362 && innerHeight === 138), { message: 'window resized' });
  await nextFrames(deck);
  assert.deepEqual(await coveredIn(deck, '[data-mini]', 'button, .mwk, .mini-cass, .mini-title, .mini-artist, .mini-time, .mini-status'), []);
  assert.ok(near((await rect(deck, '.mini-cass')).w, 150) && near((await rect(deck, '.mini-cass')).h, 98), 'mini cassette box');
  await deck.click('#miniExpand');
  await waitFor(() => { const s = W.shell.opsOf('main', 'setSize').at(-1).args; return s[0] === narrowFit[0] && s[1] === narrowFit[1]; },
    { message: 'deck size back' });
});

let mini;
async function miniWindow() {
  if (mini && !mini.isClosed()) return mini;
  mini = await W.shell.open('mini', { size: { width: 362, height: 138 } });
  await waitFor(() => mini.evaluate(() => !document.getElementById('boot-loader')), { message: 'mini boot' });
  return mini;
}

test('the mini player\'s photo cassette has its tape window and hubs that turn every 5.5 s while playing', { skip: SKIP || false }, async () => {
  await miniWindow();
  for (const page of [deck, mini]) {
    for (const playing of [false, true]) {
      await setStatus({ playing, cassette: 'Photo Tape' });
      await waitFor(() => page.evaluate((p) => document.body.classList.contains('is-playing') === p, playing), { message: 'window polled' });
      const hubs = await page.evaluate(() => {
        const box = document.querySelector('.mini-cass').getBoundingClientRect();
        return [...document.querySelectorAll('[data-mini-tape-slot] .mini-hub')].map((h) => {
          const b = h.getBoundingClientRect(), cs = getComputedStyle(h);
          return { name: cs.animationName, secs: cs.animationDuration, state: cs.animationPlayState,
            inside: b.left >= box.left && b.right <= box.right && b.top >= box.top && b.bottom <= box.bottom };
        });
      });
      const state = playing ? 'running' : 'paused';
      assert.deepEqual(hubs, [0, 1].map(() => ({ name: 'reel165x2', secs: '11s', state, inside: true })), `${page === deck ? 'deck' : 'mini'} playing ${playing}`);
      assert.equal(await page.locator('[data-mini-tape-slot] .cass-window .tape-roll-l').count(), 1, 'tape window');
    }
  }
});

test('the mini cassette takes a tape design that reaches the cache after its first paint', { skip: SKIP || false }, async () => {
  await miniWindow();
  // A designed tape comes in: the first paint precedes the library read that fills the design cache.
  await W.server.invoke('create_cassette', { name: 'Late Design', lengthMin: 60, color: '#aa3300', design: JSON.stringify({ style: 'retro' }) });
  await setStatus({ cassette: 'Late Design' });
  for (const page of [deck, mini]) {
    await waitFor(async () => (await page.locator('[data-mini-tape-slot] .vcass').count()) === 1, { message: 'late design drawn in the mini cassette' });
  }
  await waitFor(async () => (await deck.locator('[data-cass-svg] .vcass').count()) === 1, { message: 'and on the deck, behind the swapped lid' });
});

test('playing, the reels turn from the page\'s own timer a step at a time, the deck asks for no display frames, and stopped they hold', { skip: SKIP || false }, async () => {
  const ENDLESS = ['reel165x2', 'reel225x2', 'glowpulse', 'glowpulse-10', 'glowpulse-30', 'glowpulse-21', 'marquee', 'rdbar', 'recpulse'];
  const watch = (names) => deck.evaluate(async (endless) => {
    let frames = 0;
    const ask = window.requestAnimationFrame;
    window.requestAnimationFrame = (fn) => { frames += 1; return ask.call(window, fn); };
    const angle = () => Number((/rotate\(([-\d.e]+)deg\)/.exec(document.querySelector('.reel-hub.reel-l').style.transform) || [])[1]);
    const a0 = angle();
    await new Promise((r) => setTimeout(r, 1200));
    const a1 = angle();
    window.requestAnimationFrame = ask;
    const engine = document.getAnimations().filter((a) => a.playState === 'running' && endless.includes(a.animationName));
    return { a0, a1, frames, engine: engine.map((a) => a.animationName) };
  }, names);
  await setStatus({ playing: true, position: 30 });
  await waitFor(() => deck.evaluate(() => document.body.classList.contains('is-playing')), { message: 'playing' });
  await waitFor(() => deck.evaluate(() => /rotate/.test(document.querySelector('.reel-hub.reel-l').style.transform)), { message: 'the reel turned' });
  const on = await watch(ENDLESS);
  assert.deepEqual(on.engine, [], 'no endless animation is left to the engine');
  assert.equal(on.frames, 0, 'display frames asked for while the same tape plays');
  const turned = (((on.a1 - on.a0) % 360) + 360) % 360;
  assert.ok(turned > 0 && turned < 180, `the reel turned forward (${on.a0} to ${on.a1} degrees)`);
  const steps = turned / (720 / 165);
  assert.ok(Math.abs(steps - Math.round(steps)) < 0.01, `by whole steps of the keyframes (${steps})`);
  await setStatus({ playing: false, position: 30 });
  await waitFor(() => deck.evaluate(() => !document.body.classList.contains('is-playing')), { message: 'stopped' });
  const off = await watch(ENDLESS);
  assert.equal(off.a1, off.a0, 'a stopped reel holds its place');
});

test('playing, the clock wakes the page for the reels\' steps alone: the meter asks for its levels and draws them in turns in which a reel steps, and the hidden idle marquee is not moved', { skip: SKIP || false }, async () => {
  // New levels at every look, so that every reply has something to draw.
  let n = 0;
  await deck.route('**/invoke/viz', (r) => {
    n += 1;
    const spectrum = Array.from({ length: 16 }, (_, i) => ((n * 7 + i * 3) % 10) / 10);
    r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ spectrum, wave: [] }) });
  });
  try {
    // Nothing loaded: the idle marquee slides; then a tape plays and the meter comes instead.
    await setStatus({ index: -1, queue: [], playing: false });
    await waitFor(() => deck.evaluate(() => /translateX/.test(document.querySelector('.vu-marquee-run').style.transform)), { message: 'the marquee slid' });
    await setStatus({ playing: true, position: 30 });
    await waitFor(() => deck.evaluate(() => document.querySelector('#vuMarquee').hidden && document.body.classList.contains('is-playing')), { message: 'playing' });
    const seen = await deck.evaluate(async () => {
      const run = document.querySelector('.vu-marquee-run');
      const reel = document.querySelector('.reel-hub.reel-l');
      const out = { marquee: 0, drawsWithStep: 0, drawsAlone: 0, asksWithStep: 0, asksAlone: 0, steps: 0 };
      const count = (records) => {
        let stepped = false;
        for (const m of records) {
          if (m.target === run) out.marquee += 1;
          if (m.target === reel) stepped = true;
        }
        if (stepped) out.steps += 1;
        return stepped;
      };
      const mo = new MutationObserver(count);
      mo.observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['style'] });
      // A draw of the meter or a request for levels, and at the end of its
      // turn: did a reel step in it too?
      const pending = new Set();
      const seenNow = (what) => {
        if (!pending.size) {
          queueMicrotask(() => {
            const stepped = count(mo.takeRecords());
            for (const w of pending) out[w + (stepped ? 'WithStep' : 'Alone')] += 1;
            pending.clear();
          });
        }
        pending.add(what);
      };
      const ctx = document.querySelector('.vu-bars-canvas').getContext('2d');
      const drawImage = ctx.drawImage;
      ctx.drawImage = function (...args) { seenNow('draws'); return drawImage.apply(this, args); };
      const fetch = window.fetch;
      window.fetch = function (url, ...args) {
        if (/\/invoke\/viz$/.test(String(url))) seenNow('asks');
        return fetch.call(this, url, ...args);
      };
      await new Promise((r) => setTimeout(r, 1500));
      mo.disconnect();
      delete ctx.drawImage;
      window.fetch = fetch;
      return out;
    });
    assert.equal(seen.marquee, 0, 'the hidden marquee was moved');
    assert.ok(seen.steps > 0 && seen.drawsWithStep > 0, `the reels stepped and the meter drew (${JSON.stringify(seen)})`);
    assert.equal(seen.drawsAlone, 0, `meter draws in a turn of their own (${JSON.stringify(seen)})`);
    assert.ok(seen.asksWithStep > 0 && seen.asksAlone === 0, `requests for levels in a turn of their own (${JSON.stringify(seen)})`);
  } finally {
    await deck.unroute('**/invoke/viz');
  }
});
