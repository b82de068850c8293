// What the deck shows while things happen: the idle marquee's caption, the
// VU meter's two modes and its bars, the displays after EJECT, a notice for a track that cannot be played, and the
// photo label's two lines with a title shrunk to fit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone, playbackUnavailable } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

let W, deck, music, tracks, noPlayback = null;
const status = () => W.server.invoke('status');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const text = (sel) => deck.textContent(sel);

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  tracks = [
    makeTone(music, 'one.wav', { secs: 40, freq: 330, title: 'One', artist: 'Too' }),
    makeTone(music, 'two.wav', { secs: 40, freq: 440, title: 'A title far too long for the paper label of this cassette', artist: 'Too' }),
    makeTone(music, 'three.wav', { secs: 40, freq: 550, title: 'Three', artist: 'Too' }),
  ];
  noPlayback = await playbackUnavailable(W.server, tracks[0]);
  deck = await W.shell.open('main');
  await waitFor(() => deck.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

function needs(t) {
  if (noPlayback) { t.skip(noPlayback); return false; }
  return true;
}
async function playing(paths, index = 0) {
  await W.server.invoke('load_queue', { paths, start: 0 });
  if (index) await W.server.invoke('play_index', { index });
  await waitFor(async () => { const s = await status(); return s.playing && s.index === index; }, { message: `track ${index + 1} playing` });
  await waitFor(async () => (await text('[data-field="track"]')) === String(index + 1).padStart(2, '0'), { message: 'deck shows the track' });
}

// The tallest bar the meter's canvas shows, in CSS pixels, and the number of bars drawn.
const meterBars = () => deck.evaluate(() => {
  const c = document.querySelector('#vuBars canvas');
  const box = document.getElementById('vuBars');
  if (!c || !c.width) return null;
  const scale = c.width / c.getBoundingClientRect().width;
  const left = Math.round((box.getBoundingClientRect().left - c.getBoundingClientRect().left) * scale);
  const top = Math.round((box.getBoundingClientRect().top - c.getBoundingClientRect().top) * scale);
  const w = Math.round(box.clientWidth * scale), h = Math.round(box.clientHeight * scale);
  const px = c.getContext('2d').getImageData(left, top, w, h).data;
  // A column is a bar's where its bottom row is nearly opaque (the glow is faint).
  let tallest = 0, bars = 0, inBar = false;
  for (let x = 0; x < w; x++) {
    const solid = (y) => px[(y * w + x) * 4 + 3] > 150;
    const on = solid(h - 1);
    if (on && !inBar) bars++;
    inBar = on;
    if (!on) continue;
    let y = h - 1;
    while (y > 0 && solid(y - 1)) y--;
    tallest = Math.max(tallest, (h - y) / scale);
  }
  return { tallest, bars };
});

test('the idle marquee shows its caption drawn with its glow, the text kept in the page', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await playing([tracks[0]]);
  await deck.click('.key[data-key="eject"]');
  await waitFor(() => deck.isVisible('#vuMarquee'), { message: 'marquee on an ejected deck' });
  await waitFor(() => deck.evaluate(() => document.querySelector('.vu-marquee-run').classList.contains('is-drawn')),
    { message: 'caption drawn' });
  const shown = await deck.evaluate(async () => {
    const run = document.querySelector('.vu-marquee-run');
    const url = /^url\("(.*)"\)$/.exec(getComputedStyle(run).backgroundImage)[1];
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    let lit = 0;
    for (let i = 3; i < px.length; i += 4) if (px[i] > 200) lit++;
    const span = run.querySelector('span');
    return { lit, w: img.width, spanW: span.offsetWidth, text: run.textContent, color: getComputedStyle(span).color };
  });
  // The image is one caption's box, with glyphs in it; the text itself is there but unseen.
  assert.equal(shown.w, shown.spanW);
  assert.ok(shown.lit > 100, `lit pixels in the caption: ${shown.lit}`);
  assert.match(shown.text, /PRESS EJECT TO SELECT CASSETTE/);
  assert.equal(shown.color, 'rgba(0, 0, 0, 0)');
});

test('the VU bars stand flat, rise with the music and go flat again on pause', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await playing(tracks);
  await waitFor(async () => { const m = await meterBars(); return m && m.tallest > 3; }, { message: 'a bar rises' });
  assert.equal((await meterBars()).bars, 14);
  await W.server.invoke('pause');
  await waitFor(async () => { const m = await meterBars(); return m && m.tallest <= 1.5 && m.bars === 14; }, { message: 'flat again' });
  await W.server.invoke('play');
});

test('the VU box switches between bars and wave, and the chosen one shows while playing', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  await playing(tracks);
  const flat = await deck.evaluate(() => window.CB && document.querySelector('#vuWave polyline').getAttribute('points'));
  for (const [mode, shown, gone] of [['wave', '#vuWave', '#vuBars'], ['bars', '#vuBars', '#vuWave'], ['wave', '#vuWave', '#vuBars']]) {
    await deck.click('#vu');
    assert.equal(await deck.evaluate(() => window.CB.vuMode()), mode);
    await waitFor(() => deck.isVisible(shown), { message: `${shown} visible in ${mode} mode` });
    assert.equal(await deck.isVisible(gone), false, `${gone} hidden in ${mode} mode`);
  }
  // The visualiser poll draws the wave that is now on show.
  await waitFor(() => deck.evaluate((f) => document.querySelector('#vuWave polyline').getAttribute('points') !== f, flat),
    { message: 'the wave moves' });
  await deck.click('#vu');
});

test('EJECT clears the track, the times, the progress and the side from the deck until playback resumes', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  const name = 'Eject Tape';
  await W.server.invoke('create_cassette', { name, lengthMin: 60, color: '#c05c35', design: '' });
  await W.server.invoke('add_to_cassette', { name, paths: [tracks[0]], side: 0 });
  await W.server.invoke('add_to_cassette', { name, paths: [tracks[1], tracks[2]], side: 1 });
  await W.server.invoke('load_cassette', { name, start: 1, side: 1 });
  await waitFor(async () => { const s = await status(); return s.playing && s.side === 1 && s.index === 1 && s.position > 0.5; },
    { message: 'side B, track 2 playing' });
  await waitFor(async () => (await text('[data-ab-label]')) === 'B' && (await text('[data-field="track"]')) === '02' &&
    (await text('[data-field="elapsed"]')) !== '00:00', { message: 'deck shows side B, track 02' });

  await deck.click('.key[data-key="eject"]');
  await waitFor(async () => !(await status()).playing, { message: 'paused' });
  const shown = () => deck.evaluate(() => ({
    track: document.querySelector('#deck [data-field="track"]').textContent,
    label: document.querySelector('#deck .disp-time .disp-lbl').textContent,
    elapsed: document.querySelector('#deck .disp-time [data-field="elapsed"]').textContent,
    total: document.querySelector('#deck .disp-time [data-field="total"]').textContent,
    side: document.querySelector('#deck [data-ab-label]').textContent,
    seek: document.getElementById('seekFill').style.width,
  }));
  const cleared = { track: '--', label: 'STANDBY', elapsed: '00:00', total: '/00:00', side: 'A', seek: '0%' };
  await waitFor(async () => JSON.stringify(await shown()) === JSON.stringify(cleared), { message: 'cleared displays' });
  await sleep(800); // later polls, which still report the paused tape, leave them cleared
  assert.deepEqual(await shown(), cleared);

  await W.server.invoke('play');
  await waitFor(async () => (await shown()).track === '02' && (await shown()).side === 'B', { message: 'displays back with playback' });
  await W.server.invoke('stop');
});

test('a track that cannot be played is announced once, while the queue stays loaded', { skip: SKIP || false }, async (t) => {
  if (!needs(t)) return;
  const damaged = path.join(music, 'damaged.mp3');
  fs.writeFileSync(damaged, Buffer.concat([Buffer.from('ID3\u0003\u0000'), Buffer.alloc(4096, 0x5a)]));
  await playing([tracks[0], damaged, tracks[2]]);
  await deck.evaluate(() => {
    window.__notices = [];
    const real = window.deckToast;
    window.deckToast = (m) => { window.__notices.push(String(m)); real(m); };
  });
  await deck.click('.key[data-key="ffwd"]');
  await waitFor(async () => (await status()).error, { message: 'the engine reports the failure' });
  await waitFor(() => deck.evaluate(() => window.__notices.length > 0), { message: 'a notice' });
  // One readable line naming the file, not ffmpeg's log; the deck names the entry.
  const notice = '✕ cannot play "damaged.mp3": unrecognised file format';
  assert.equal(await deck.isVisible('#deckToast'), true);
  assert.equal(await deck.textContent('#deckToast'), notice);
  assert.equal(await deck.textContent('#deck [data-field="track"]'), '02');
  await sleep(1000); // more polls with the same failure
  assert.deepEqual(await deck.evaluate(() => window.__notices), [notice]);
  await W.server.invoke('stop');
});

test('the photo label keeps title and artist on their own lines when the title is shrunk to fit', { skip: SKIP || false }, async () => {
  const lines = [];
  for (const [file, shrunk] of [[tracks[0], false], [tracks[1], true]]) {
    await W.server.invoke('load_queue', { paths: [file], start: 0 });
    await waitFor(async () => (await status()).queue[0]?.path === file, { message: 'queued' });
    await waitFor(() => deck.evaluate((f) => window.SPINDREL_LAST().queue[0]?.path === f, file), { message: 'deck repainted' });
    await deck.evaluate(() => document.fonts.ready);
    // The label is fitted after the repaint, later on a busy machine.
    await waitFor(() => deck.evaluate((s) => parseFloat(document.querySelector('.lbl-title').style.fontSize) < 23 === s, shrunk),
      { message: shrunk ? 'title shrunk to fit' : 'title at full size' }).catch(() => {});
    const m = await deck.evaluate(() => {
      const label = document.querySelector('.cass-label').getBoundingClientRect();
      const title = document.querySelector('.lbl-title'), artist = document.querySelector('.lbl-artist');
      const r = document.createRange();
      r.selectNodeContents(artist);
      return {
        size: parseFloat(title.style.fontSize),
        titleHeight: title.getBoundingClientRect().height,
        artistTop: artist.getBoundingClientRect().top - label.top,
        // room right of the last letter inside the clipping box
        room: artist.getBoundingClientRect().right - r.getBoundingClientRect().right,
      };
    });
    assert.equal(m.size < 23, shrunk, `title at ${m.size}px`);
    assert.ok(m.room >= 2, `the artist's last letter has room (${m.room})`);
    lines.push(m);
  }
  assert.ok(Math.abs(lines[0].titleHeight - lines[1].titleHeight) < 0.5, `title line ${lines[0].titleHeight} / ${lines[1].titleHeight}`);
  assert.ok(Math.abs(lines[0].artistTop - lines[1].artistTop) < 0.5, `artist at ${lines[0].artistTop} / ${lines[1].artistTop}`);
  await W.server.invoke('stop');
});
