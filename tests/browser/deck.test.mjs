// The deck against real playback: transport, seeking, volume, repeat,
// errors, the saved session, radio, recording hand-off and the lid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone, playbackUnavailable } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

let W, deck, music, tracks, noPlayback = null;
const status = () => W.server.invoke('status');
const notYet = (e) => /is not available yet/.test(String(e && e.message));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  tracks = [
    makeTone(music, 'one.wav', { secs: 30, freq: 330, title: 'First <b>Light</b>', artist: 'Test & Tone' }),
    makeTone(music, 'two.wav', { secs: 30, freq: 440, title: 'Second', artist: 'Test Tone' }),
    makeTone(music, 'three.wav', { secs: 30, freq: 550, title: 'Third', artist: 'Test Tone' }),
  ];
  noPlayback = await playbackUnavailable(W.server, tracks[0]);
  deck = await W.shell.open('main');
  await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

// A test that needs the audio engine (or another back-end part) skips itself until it is there.
function needs(t) {
  if (noPlayback) { t.skip(noPlayback); return false; }
  return true;
}
// Holds a key down and lets go once the page has sent `seeks` seek steps
// (counted from its first `after` command, when given). The press and the
// release are made inside the page, so the hold lasts as long as the page
// needs for its steps however slowly the test itself runs. The answer: did
// the deck show the seek, and which commands went out.
function holdKey(selector, { seeks, after = null }) {
  return deck.evaluate(([sel, want, from]) => new Promise((resolve) => {
    const key = document.querySelector(sel);
    const sent = [];
    let seeking = false;
    const watch = new MutationObserver(() => { if (document.body.classList.contains('is-seeking')) seeking = true; });
    watch.observe(document.body, { attributes: true });
    const fetch0 = window.fetch;
    let done = false;
    const release = () => {
      if (done) return;
      done = true;
      window.fetch = fetch0;
      watch.disconnect();
      key.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 9, button: 0 }));
      resolve({ seeking, sent });
    };
    window.fetch = (url, opts) => {
      const m = /\/invoke\/(seek|next_track|prev_track)$/.exec(String(url));
      if (m) {
        sent.push(m[1]);
        const start = from ? sent.indexOf(from) : 0;
        if (start >= 0 && sent.slice(start).filter((c) => c === 'seek').length === want) queueMicrotask(release);
      }
      return fetch0(url, opts);
    };
    key.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 9, button: 0 }));
    setTimeout(release, 30000); // lets go for the test to report what it got
  }), [selector, seeks, after]);
}
async function clickAt(selector, fraction) {
  const box = await deck.locator(selector).boundingBox();
  await deck.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
}

test('a loaded queue plays on the deck; F.FWD taps skip and holds seek; the time bar seeks', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await W.server.invoke('load_queue', { paths: tracks, start: 0 });
  await waitFor(async () => (await deck.textContent('[data-field="track"]')) === '01' &&
    (await deck.textContent('#deck .disp-time .disp-lbl')) === '▶ PLAYING', { message: 'deck shows track 1 playing' });
  assert.equal(await deck.textContent('.lbl-title'), 'First <b>Light</b>');
  assert.equal(await deck.textContent('.lbl-artist'), 'Test & Tone');
  assert.equal(await deck.isVisible('[data-flip]'), true);
  const t0 = await deck.textContent('[data-field="elapsed"]');
  await waitFor(async () => (await deck.textContent('[data-field="elapsed"]')) !== t0, { message: 'time advances' });

  await deck.click('.key[data-key="ffwd"]');
  await waitFor(async () => (await status()).index === 1, { message: 'tap skips to track 2' });
  await waitFor(async () => (await deck.textContent('[data-field="track"]')) === '02', { message: 'deck shows 02' });

  // A hold seeks while the deck shows it; released after two steps.
  let before = (await status()).position;
  const held = await holdKey('.key[data-key="ffwd"]', { seeks: 2 });
  assert.deepEqual(held, { seeking: true, sent: ['seek', 'seek'] }, 'a hold seeks and does not skip');
  await waitFor(async () => (await status()).position >= before + 4.5, { message: `hold seeks forward from ${before}` });
  assert.equal((await status()).index, 1, 'a hold does not skip');
  assert.equal(await deck.evaluate(() => document.body.classList.contains('is-seeking')), false);

  // A hold whose release the page handles before its own hold timer (a busy
  // page runs both late) is still a hold, by the length of the press.
  const sent = [];
  const onRequest = (r) => { const m = /\/invoke\/(seek|next_track|prev_track)$/.exec(r.url()); if (m) sent.push(m[1]); };
  deck.on('request', onRequest);
  before = (await status()).position;
  await deck.evaluate(() => {
    const key = document.querySelector('.key[data-key="ffwd"]');
    key.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 7, button: 0 }));
    const t = performance.now();
    while (performance.now() - t < 350) { /* the page is busy for the whole press */ }
    key.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 7, button: 0 }));
  });
  await waitFor(async () => (await status()).position >= before + 4.5, { message: `late hold seeks forward from ${before}` });
  assert.deepEqual([...new Set(sent)], ['seek'], 'a late hold sends seeks only');
  assert.equal((await status()).index, 1, 'a late hold does not skip');
  deck.off('request', onRequest);

  await clickAt('#seekbar', 0.75);
  await waitFor(async () => Math.abs((await status()).position - 22.5) < 2, { message: 'seek near 75 %' });
});

test('volume, shuffle and the three repeat states reach the engine', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await clickAt('#vol', 0.25);
  await waitFor(async () => Math.abs((await status()).volume - 0.25) < 0.02, { message: 'volume 25 %' });
  // No poll in between pulls the bar back to the old level.
  for (let i = 0; i < 4; i++) {
    assert.match(await deck.getAttribute('.vol-fill', 'style'), /width: 2[45](\.\d)?%/);
    await sleep(150);
  }

  await deck.click('.chip[data-toggle="shuf"]');
  await waitFor(async () => (await status()).shuffle === true, { message: 'shuffle on' });
  await waitFor(() => deck.evaluate(() => document.body.classList.contains('mode-shuf')), { message: 'shuffle lit' });
  await deck.click('.chip[data-toggle="shuf"]');
  await waitFor(async () => (await status()).shuffle === false, { message: 'shuffle off' });

  for (const [label, on, repeat, one] of [['RPT', true, true, false], ['RPT1', true, false, true], ['RPT', false, false, false]]) {
    await deck.click('.chip[data-toggle="rpt"]');
    assert.equal(await deck.textContent('.chip[data-toggle="rpt"]'), label);
    assert.equal(await deck.evaluate(() => document.querySelector('.chip[data-toggle="rpt"]').classList.contains('is-on')), on);
    await waitFor(async () => { const s = await status(); return s.repeat === repeat && s.repeat_one === one; }, { message: `repeat ${label}` });
    await sleep(300); // a poll in between never flips the chip back
    assert.equal(await deck.textContent('.chip[data-toggle="rpt"]'), label);
  }
  assert.equal(await deck.evaluate(() => localStorage.getItem('mode:rpt')), '0');
});

test('a missing file shows the engine error on the empty deck', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  const missing = path.join(music, 'gone <i>away</i>.wav');
  await W.server.invoke('load_queue', { paths: [missing], start: 0 });
  await waitFor(async () => /^ERROR: /.test(await deck.textContent('[data-empty] span')), { message: 'error caption' });
  assert.equal(await deck.evaluate(() => document.querySelector('[data-empty] span').children.length), 0);
});

test('the session is saved within 5 s and restored paused by a new back end', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await W.server.invoke('load_queue', { paths: tracks, start: 1 });
  await waitFor(async () => (await status()).playing, { message: 'playing' });
  await W.server.invoke('seek', { secs: 12 });
  await sleep(300);
  await W.server.invoke('pause');
  const saved = await waitFor(async () => {
    const s = (await W.server.invoke('load_settings')).session;
    return s && s.index === 1 && s.pos >= 11 ? s : null;
  }, { message: 'session saved' });
  assert.deepEqual(saved.paths, tracks);

  await W.restartServer();
  await deck.goto(W.shell.base + '/index.html');
  let seen = null;
  const st = await waitFor(async () => {
    const s = (seen = await status());
    return s.index === 1 && Math.abs(s.position - saved.pos) < 1.5 ? s : null;
  }, { message: 'session restored at its track and position' }).catch((e) => {
    throw new Error(`${e.message}; last status ${JSON.stringify(seen)}`);
  });
  assert.equal(st.playing, false);
  assert.deepEqual(st.queue.map((q) => q.path), tracks);
  await waitFor(async () => (await deck.textContent('#deck .disp-time .disp-lbl')) === '❚❚ PAUSED', { message: 'deck shows paused' });
});

// Starts the stream; answers false when the engine does not play streams yet.
async function startRadio(url, name) {
  await W.server.invoke('play_radio', { url, name });
  try {
    await waitFor(async () => (await status()).is_radio, { message: 'radio on' });
    return true;
  } catch (e) {
    const st = await status();
    if (!st.is_radio && !st.error) return false;
    throw new Error('radio did not start: ' + st.error);
  }
}

// A station as a listener meets it: a tone without end, sent at the rate it
// plays (a second's burst first, as stations send). A file sent all at once
// would be decoded in a moment and end the stream, and any take with it.
async function streamServer() {
  // Bare frames (no tag or index frame), so the file repeats seamlessly.
  const file = makeTone(music, 'stream.mp3', { secs: 10, freq: 500, args: ['-b:a', '128k', '-write_xing', '0', '-id3v2_version', '0'] });
  const data = fs.readFileSync(file);
  const BYTES_PER_SEC = 128000 / 8;
  const listeners = new Set();
  const srv = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'audio/mpeg', 'icy-name': 'Local Test' });
    const t0 = Date.now();
    let sent = 0;
    // What is due by now, whenever the timer gets to run: the rate holds on a busy machine.
    const send = () => {
      const due = Math.ceil(BYTES_PER_SEC * (1 + (Date.now() - t0) / 1000));
      while (sent < due) {
        const at = sent % data.length;
        const chunk = data.subarray(at, Math.min(data.length, at + (due - sent)));
        res.write(chunk);
        sent += chunk.length;
      }
    };
    send();
    const timer = setInterval(send, 100);
    listeners.add(res);
    res.on('close', () => { clearInterval(timer); listeners.delete(res); });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${srv.address().port}/live.mp3`,
    close: () => { for (const res of listeners) res.destroy(); srv.close(); },
  };
}

test('a radio stream shows the dial with its frequency and BACK stops it', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  const stream = await streamServer();
  try {
    if (!(await startRadio(stream.url, 'Costa <b>Radio</b> 101,5'))) return t.skip('the engine does not play streams yet');
    await waitFor(() => deck.isVisible('[data-radio-dial]'), { message: 'dial shown' });
    assert.equal(await deck.textContent('.rd-name'), 'Costa <b>Radio</b> 101,5');
    assert.equal(await deck.textContent('.rd-freq b'), '101.5');
    assert.match(await deck.textContent('.rd-freq span'), /MHz · STEREO/);
    let seen = null;
    await waitFor(async () => { seen = await status(); return deck.evaluate(() => document.getElementById('seekbar').classList.contains('is-buffer')); },
      { message: 'the time bar shows the buffer' }).catch((e) => { throw new Error(`${e.message}; last status ${JSON.stringify(seen)}`); });
    await deck.click('.rd-back');
    await waitFor(async () => !(await status()).is_radio, { message: 'BACK stops the stream' });
    await waitFor(async () => !(await deck.isVisible('[data-radio-dial]')), { message: 'dial gone' });
  } finally { stream.close(); }
});

test('a finished recording lands on the tape once with three windows open', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  try {
    await W.server.invoke('create_cassette', { name: 'Rec Tape', lengthMin: 60, color: '', design: '' });
    await W.server.invoke('insert_cassette', { name: 'Rec Tape' });
  } catch (e) {
    if (notYet(e)) return t.skip('cassette library not available: ' + e.message);
    throw e;
  }
  const extra = [await W.shell.open('eq'), await W.shell.open('pl')];
  const stream = await streamServer();
  try {
    if (!(await startRadio(stream.url, 'Rec FM 99.1'))) return t.skip('the engine does not play streams yet');
    await waitFor(async () => { const s = await status(); return s.is_radio && s.playing && s.cassette === 'Rec Tape'; }, { message: 'radio over the tape' });
    // What the page sent, and what came back, for the message of a wait that ends.
    const sent = [];
    const t0 = Date.now();
    const onResponse = (r) => {
      if (r.url().endsWith('/invoke/toggle_record')) sent.push(`${Date.now() - t0} ms: ${r.status()}`);
    };
    deck.on('response', onResponse);
    let seen = null;
    const told = (e) => { throw new Error(`${e.message}; toggle_record answered at ${sent.join(', ') || 'never'}; last status ${JSON.stringify(seen)}`); };
    await sleep(800);
    await deck.click('.key[data-key="rec"]');
    await waitFor(async () => (seen = await status()).recording, { message: 'recording' }).catch(told);
    await sleep(1500);
    seen = await status();
    assert.ok(seen.recording && seen.is_radio, `the take ended before REC was pressed again: ${JSON.stringify(seen)}`);
    await deck.click('.key[data-key="rec"]');
    const recPath = await waitFor(async () => { const s = (seen = await status()); return !s.recording && s.rec_path; }, { message: 'take finished' }).catch(told);
    deck.off('response', onResponse);
    const cass = await waitFor(async () => {
      const c = await W.server.invoke('read_cassette', { name: 'Rec Tape' });
      return c.tracks.some((tr) => tr.path === recPath) ? c : null;
    }, { message: 'take on the tape' });
    await sleep(1500); // every window has polled several times since
    const again = await W.server.invoke('read_cassette', { name: 'Rec Tape' });
    assert.equal(again.tracks.filter((tr) => tr.path === recPath).length, 1);
    assert.equal(cass.tracks.filter((tr) => tr.path === recPath).length, 1);
  } finally {
    stream.close();
    for (const p of extra) await p.close();
  }
});

test('a take whose tape was deleted meanwhile tells the user where it did not go', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  try {
    await W.server.invoke('create_cassette', { name: 'Gone Tape', lengthMin: 0, color: '', design: '' });
    await W.server.invoke('insert_cassette', { name: 'Gone Tape' });
  } catch (e) {
    if (notYet(e)) return t.skip('cassette library not available: ' + e.message);
    throw e;
  }
  const stream = await streamServer();
  try {
    if (!(await startRadio(stream.url, 'Gone FM'))) return t.skip('the engine does not play streams yet');
    await waitFor(async () => { const s = await status(); return s.is_radio && s.playing && s.cassette === 'Gone Tape'; }, { message: 'radio over the tape' });
    await deck.evaluate(() => {
      window.__notices = [];
      const real = window.deckToast;
      window.deckToast = (m) => { window.__notices.push(String(m)); real(m); };
    });
    await sleep(800);
    await deck.click('.key[data-key="rec"]');
    await waitFor(async () => (await status()).recording, { message: 'recording' });
    await W.server.invoke('delete_cassette', { name: 'Gone Tape' });
    await sleep(1000);
    await deck.click('.key[data-key="rec"]');
    await waitFor(async () => { const s = await status(); return !s.recording && s.rec_path; }, { message: 'take finished' });
    const notice = await waitFor(() => deck.evaluate(() => window.__notices.find((n) => n.includes('Gone Tape'))),
      { message: 'a notice about the take' });
    assert.match(notice, /^✕ the take could not be put on "Gone Tape": /);
  } finally {
    stream.close();
  }
});

test('EJECT closes a translucent lid over the empty bay; playback opens it again', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await W.server.invoke('load_queue', { paths: tracks, start: 0 });
  await waitFor(async () => (await deck.textContent('[data-field="track"]')) === '01' &&
    (await deck.textContent('#deck .disp-time .disp-lbl')) === '▶ PLAYING', { message: 'deck playing track 1' });
  await waitFor(() => deck.evaluate(() => document.querySelector('.deck-lid').classList.contains('open')), { message: 'lid open while playing' });
  const opens = W.shell.ops.filter((o) => o.op === 'open_panel').length;
  await deck.click('.key[data-key="eject"]');
  const lid = () => deck.evaluate(() => ({
    open: document.querySelector('.deck-lid').classList.contains('open'),
    ejected: document.querySelector('.deck-lid').classList.contains('ejected'),
    body: document.body.classList.contains('deck-ejected'),
    empty: !document.querySelector('[data-empty]').hidden,
    emptyH: document.querySelector('.cass-empty-mech').getBoundingClientRect().height,
  }));
  assert.deepEqual(await lid(), { open: false, ejected: true, body: true, empty: true, emptyH: 234 });
  await waitFor(async () => !(await status()).playing, { message: 'EJECT pauses' });
  await waitFor(() => W.shell.ops.filter((o) => o.op === 'open_panel' && o.args[0] === 'lib').length > opens, { message: 'tapes window asked for' });
  // PLAY now asks for the tapes window again instead of resuming.
  await deck.click('.key[data-key="play"]');
  await sleep(400);
  assert.equal((await status()).playing, false);
  // A status showing playback opens the lid and leaves the ejected state.
  await W.server.invoke('play');
  await waitFor(async () => { const l = await lid(); return l.open && !l.ejected && !l.body && !l.empty; }, { message: 'lid reopens' });
  assert.deepEqual(W.shell.consoleErrors, []);
});

test('holding REW across the start of track 2 lands near the end of track 1 and keeps rewinding', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await W.server.invoke('load_queue', { paths: tracks, start: 1 });
  await waitFor(async () => { const s = await status(); return s.index === 1 && s.playing && s.duration > 0; }, { message: 'track 2 playing' });
  await W.server.invoke('pause');
  await W.server.invoke('seek', { secs: 1 });
  await waitFor(async () => (await deck.textContent('[data-field="track"]')) === '02' && Math.abs((await status()).position - 1) < 0.5 &&
    (await deck.textContent('[data-field="elapsed"]')) === '00:01', { message: 'paused near the start of track 2' });
  // Status replies reach the page late, as on a busy machine: a reply asked for
  // before a step's seek must not pull the rewind back to where it was.
  const late = async (route) => {
    try {
      const reply = await route.fetch();
      await sleep(300);
      await route.fulfill({ response: reply });
    } catch (_) { /* the page or the route went away meanwhile */ }
  };
  await deck.route('**/invoke/status', late);
  try {
    // Held until it has crossed onto track 1 and rewound three steps from its end.
    await holdKey('.key[data-key="rew"]', { after: 'prev_track', seeks: 3 });
  } finally {
    await deck.unrouteAll({ behavior: 'wait' });
  }
  // Landed 0.6 s before the end (29.4 s) and rewound on from there in 2.5 s steps, not back to its start.
  // The seeks are answered once the engine has them, so the status can show them a little later.
  let seen = null;
  await waitFor(async () => { const s = (seen = await status()); return s.index === 0 && s.position > 2 && s.position < 27; },
    { message: 'back on track 1, rewound from its end' }).catch((e) => { throw new Error(`${e.message}; last status index ${seen && seen.index} position ${seen && seen.position}`); });
  assert.equal(await deck.evaluate(() => document.body.classList.contains('is-seeking')), false);
  await W.server.invoke('stop');
});

test('a hidden deck stops polling the visualiser and polls the status less often; shown again both resume', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await W.server.invoke('load_queue', { paths: [tracks[0]], start: 0 });
  await waitFor(async () => (await status()).playing, { message: 'playing' });
  const counts = { viz: 0, status: 0 };
  const onRequest = (r) => { const m = /\/invoke\/(viz|status)$/.exec(r.url()); if (m) counts[m[1]] += 1; };
  // As WebKit reports a window the window manager unmapped (minimised).
  const setHidden = (hidden) => deck.evaluate((h) => {
    if (h) {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    } else {
      delete document.visibilityState;
      delete document.hidden;
    }
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  deck.on('request', onRequest);
  try {
    await waitFor(() => counts.viz >= 3, { message: 'the visualiser is polled while visible' });
    await setHidden(true);
    await sleep(500);  // what was already under way
    counts.viz = 0;
    counts.status = 0;
    await sleep(3000);
    assert.equal(counts.viz, 0, 'no visualiser poll while hidden');
    // Every 250 ms when visible (12 in 3 s); once a second hidden.
    assert.ok(counts.status <= 5, `status polls while hidden: ${counts.status}`);
    await setHidden(false);
    await waitFor(() => counts.viz >= 3, { message: 'the visualiser is polled again once shown' });
  } finally {
    deck.off('request', onRequest);
    await setHidden(false);
    await W.server.invoke('stop');
  }
});
