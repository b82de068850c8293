// Quick typing in every text field that an action reads: keys at 36 a second
// on a page slowed four times, and a click 150 ms after the last key. The
// action must act on every character typed before it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const KEY_MS = 28;      // 36 keys a second
const CLICK_AFTER_MS = 150;
let W, music, tones;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  tones = [
    makeTone(music, 'one.mp3', { secs: 4, freq: 330, title: 'Old Title', artist: 'Band' }),
    makeTone(music, 'two.mp3', { secs: 5, freq: 440, title: 'Second', artist: 'Band' }),
  ];
  for (const name of ['Day Dream', 'Day One Mix', 'Night Drive']) {
    await W.server.invoke('create_cassette', { name, lengthMin: 90, color: '#c05c35', design: '' });
    await W.server.invoke('add_to_cassette', { name, paths: [tones[1]], side: 0 });
  }
});
after(async () => { if (W) await W.close(); });

// Types `text` into the focused field on a page slowed four times, waits
// 150 ms and runs `then` (the click).
async function typeThen(page, text, then) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  try {
    await page.keyboard.type(text, { delay: KEY_MS });
    await pause(CLICK_AFTER_MS);
    await then();
  } finally {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await cdp.detach();
  }
}
const booted = (page) => waitFor(() => page.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });

test('the tapes window: a search and a designer name typed fast are used whole by the click after them', { skip: SKIP || false }, async () => {
  const lib = await W.shell.open('lib', { size: { width: 1040, height: 720 } });
  await booted(lib);
  await waitFor(() => lib.evaluate(() => document.querySelectorAll('#cassList .ulib-tape-row').length === 3), { message: 'tapes' });

  await lib.click('#cassSearch');
  await typeThen(lib, 'Day One', () => lib.locator('#cassList .ulib-tape-row').first().click());
  assert.equal(await lib.inputValue('#cassSearch'), 'Day One');
  await waitFor(async () => (await lib.textContent('#tapeGrpName')) === 'Day One Mix', { message: 'the clicked tape opens' });
  assert.deepEqual(await lib.evaluate(() => [...document.querySelectorAll('#cassList .ulib-tape-row')].map((r) => r.dataset.name)),
    ['Day One Mix']);

  await lib.click('#libNewTape');
  await waitFor(() => lib.evaluate(() => !!document.querySelector('#creatorPreview .vcass')), { message: 'designer' });
  await lib.click('#creatorName');
  await typeThen(lib, 'Quick Typist Two', async () => {
    await lib.locator('#creatorLengths .cc-chip', { hasText: 'C-60' }).click();
    await pause(CLICK_AFTER_MS);
    await lib.click('#creatorCreate');
  });
  await waitFor(async () => (await W.server.invoke('list_cassettes')).some((t) => t.name === 'Quick Typist Two'),
    { message: 'the tape is stored under its whole name' });
  const made = (await W.server.invoke('list_cassettes')).find((t) => t.name === 'Quick Typist Two');
  assert.equal(made.length_min, 60);
  await lib.close();
});

test('the radio form tunes in the station under the whole name and address typed', { skip: SKIP || false }, async () => {
  const radio = await W.shell.open('radio', { size: { width: 500, height: 560 } });
  const sent = [];
  await radio.route('**/invoke/play_radio', (route) => {
    sent.push(route.request().postDataJSON());
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await booted(radio);
  await radio.click('#radioUrl');
  await radio.keyboard.type('http://127.0.0.1:9/harbour.mp3', { delay: KEY_MS });
  await radio.click('#radioCustomName');
  await typeThen(radio, 'Harbour FM 98.7', () => radio.click('#radioTune'));
  await waitFor(() => sent.length === 1, { message: 'play_radio' });
  assert.deepEqual(sent[0], { url: 'http://127.0.0.1:9/harbour.mp3', name: 'Harbour FM 98.7' });
  await radio.close();
});

test('the metadata editor saves the whole title typed just before Save', { skip: SKIP || false }, async () => {
  await W.server.invoke('load_queue', { paths: [tones[0]], start: 0 });
  await W.server.invoke('pause');
  const pl = await W.shell.open('pl', { size: { width: 496, height: 560 } });
  await booted(pl);
  await waitFor(() => pl.evaluate(() => document.querySelectorAll('#plList .pl-row').length === 1), { message: 'queue' });
  await pl.click('#plList .pl-row .pl-info');
  await waitFor(() => pl.evaluate(() => !document.getElementById('metaOverlay').hidden), { message: 'editor' });
  await pl.fill('#mf-title', '');
  await pl.click('#mf-title');
  await typeThen(pl, 'Harbour Lights (Live)', () => pl.click('#metaSave'));
  await waitFor(() => pl.evaluate(() => document.getElementById('metaOverlay').hidden), { message: 'editor closes' });
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags=title', '-of', 'default=nw=1:nk=1', tones[0]]);
  assert.equal(String(probe.stdout).trim(), 'Harbour Lights (Live)');
  await pl.close();
});
