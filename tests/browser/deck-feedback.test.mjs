// What the deck shows while things happen: the VU meter's two modes, the
// displays after EJECT, a notice for a track that cannot be played, and the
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
