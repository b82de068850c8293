// Editing tapes while other windows look at them: fast typing in the
// designer, renaming the tape in the deck, and the cover finder's thumbnails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

let W, lib, music, tones;
const status = () => W.server.invoke('status');
const tapes = () => W.server.invoke('list_cassettes');
const DESIGN = JSON.stringify({ layout: 'classic', shell: 'standard' });

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  tones = [
    makeTone(music, 'one.wav', { secs: 5, freq: 330, title: 'One', artist: 'Band' }),
    makeTone(music, 'two.wav', { secs: 6, freq: 440, title: 'Two', artist: 'Band' }),
  ];
  lib = await W.shell.open('lib', { size: { width: 1040, height: 720 } });
  await waitFor(() => lib.evaluate(() => !document.getElementById('boot-loader') && typeof window.openCreator === 'function'),
    { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

async function openDesigner(name) {
  await lib.evaluate(async (n) => { await window.refreshLibrary(); await window.openCreator(n); }, name);
  await waitFor(() => lib.evaluate(() => !!document.querySelector('#creatorPreview .vcass')), { message: 'designer preview' });
}

test('the designer keeps every key typed at 20 a second on a slow machine, also keys that arrive after a click', { skip: SKIP || false }, async () => {
  await openDesigner();
  await lib.evaluate(() => { window.__drawn = document.querySelector('#creatorPreview .cc-preview-cass'); });
  const cdp = await lib.context().newCDPSession(lib);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  try {
    await lib.click('#creatorName');
    await lib.keyboard.type('Endless Summer', { delay: 50 });
    // Keys change the label's text; they do not draw the whole cassette again.
    await waitFor(async () => (await lib.textContent('#creatorPreview .vc-t')) === 'Endless Summer', { message: 'preview follows' });
    assert.equal(await lib.evaluate(() => document.querySelector('#creatorPreview .cc-preview-cass') === window.__drawn), true,
      'the preview was redrawn for keys');
    // The web view delivers a click at once but keys one by one, so keys
    // typed before a click can reach the page after it: a click on a control
    // leaves them to the field, and saving takes them in.
    await lib.locator('#creatorLengths .cc-chip', { hasText: 'C-60' }).click();
    await lib.keyboard.type(' Nights', { delay: 50 });
    assert.equal(await lib.inputValue('#creatorName'), 'Endless Summer Nights');
  } finally {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  }
  // Here the last key comes before the click and two more after it, 20 ms apart.
  await lib.evaluate(() => new Promise((done) => {
    const field = document.getElementById('creatorName');
    const key = (ch) => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: ch, bubbles: true }));
      field.value += ch;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    key('!');
    document.getElementById('creatorCreate').click();
    setTimeout(() => { key('!'); setTimeout(() => { key('!'); done(); }, 20); }, 20);
  }));
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'designer closes' });
  assert.deepEqual((await tapes()).map((t) => [t.name, t.length_min]), [['Endless Summer Nights!!!', 60]]);
  await W.server.invoke('delete_cassette', { name: 'Endless Summer Nights!!!' });
});

test('renaming the tape in the deck: the player, the deck and the playlist follow the new name, also through later edits', { skip: SKIP || false }, async () => {
  await W.server.invoke('create_cassette', { name: 'Old Name', lengthMin: 60, color: '#c05c35', design: DESIGN });
  await W.server.invoke('add_to_cassette', { name: 'Old Name', paths: tones, side: 0 });
  await W.server.invoke('insert_cassette', { name: 'Old Name' });
  const deck = await W.shell.open('main');
  const pl = await W.shell.open('pl', { size: { width: 496, height: 470 } });
  const plRows = () => pl.$$eval('#plList .pl-row .pl-title', (l) => l.map((e) => e.textContent));
  await waitFor(async () => (await plRows()).join() === 'One,Two', { message: 'playlist shows the tape' });

  await openDesigner('Old Name');
  await lib.fill('#creatorName', 'New Name');
  await lib.click('#creatorCreate');
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'designer closes' });
  await waitFor(async () => (await status()).cassette === 'New Name', { message: 'the player takes the new name' });
  await waitFor(async () => (await pl.textContent('.panel[data-panel="pl"] .panel-title span')) === '▣ New Name · 2 TRACKS',
    { message: 'playlist head' });
  // The deck still draws the tape's own design, which is now filed under the new name.
  await waitFor(async () => (await deck.isVisible('[data-cass-svg] .vcass')) && !(await deck.isVisible('[data-cass-png]')),
    { message: 'deck keeps the vector cassette' });
  await waitFor(async () => (await lib.locator('#cassList .ulib-tape-row', { hasText: 'New Name' }).locator('.ulib-in-deck').count()) === 1,
    { message: 'the tapes window marks it in the deck' });

  // A tag edit makes the playlist read the tape again, under its new name.
  await pl.click('#plList .pl-row[data-i="1"] .pl-info');
  await waitFor(() => pl.isVisible('#metaOverlay'), { message: 'editor open' });
  await pl.fill('#mf-title', 'Two Edited');
  await pl.click('#metaSave');
  await waitFor(async () => !(await pl.isVisible('#metaOverlay')), { message: 'editor closes' });
  await waitFor(async () => (await plRows()).join() === 'One,Two Edited', { message: 'playlist shows the edit' });
  assert.equal(await pl.locator('#plList .side-group').first().locator('.pl-empty').count(), 0, 'side A does not read empty');

  // An edit of the tape in the tapes window reaches the player.
  await lib.evaluate(async () => { await window.refreshLibrary(); await window.openCassetteView('New Name'); });
  await waitFor(() => lib.evaluate(() => document.querySelectorAll('#cassViewBody .cv-row').length === 2), { message: 'tape open' });
  await lib.evaluate((p) => window.__shimDragFiles([p]), makeTone(music, 'three.wav', { secs: 4, title: 'Three' }));
  await waitFor(async () => (await status()).len_a === 3, { message: 'the player has the added track' });
  await waitFor(async () => (await plRows()).join() === 'One,Two Edited,Three', { message: 'playlist shows it' });
  await pl.close();
  await deck.close();
});

test('cover finder: a thumbnail that cannot load leaves an empty tile, not a broken image', { skip: SKIP || false }, async () => {
  const missing = W.server.url + '/no-such-thumb.png';
  await lib.evaluate((thumb) => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    S.invoke = (cmd, args) => (cmd === 'search_covers'
      ? Promise.resolve([{ thumb, full: 'https://covers.invalid/1.png', track: 'T', artist: 'Band', album: 'Gone' }])
      : real(cmd, args));
    window.openCoverFinder({ title: 'One', artist: 'Band', path: '' });
  }, missing);
  await waitFor(async () => (await lib.locator('#cfGrid .cf-cell').count()) === 1, { message: 'one hit' });
  await waitFor(async () => (await lib.locator('#cfGrid .cf-pic img').count()) === 0, { message: 'the broken thumbnail is removed' });
  assert.equal(await lib.textContent('#cfGrid .cf-cap b'), 'Gone');
});

test('files dropped on the deck while a tape is in it go onto the mounted side: they play and the playlist lists them', { skip: SKIP || false }, async () => {
  await W.server.invoke('create_cassette', { name: 'Drop Target', lengthMin: 60, color: '#c05c35', design: DESIGN });
  await W.server.invoke('add_to_cassette', { name: 'Drop Target', paths: [tones[0]], side: 0 });
  await W.server.invoke('load_cassette', { name: 'Drop Target', start: 0, side: 0 });
  await W.server.invoke('pause');
  const deck = await W.shell.open('main');
  const pl = await W.shell.open('pl', { size: { width: 496, height: 470 } });
  const plRows = () => pl.$$eval('#plList .pl-row .pl-title', (l) => l.map((e) => e.textContent));
  await waitFor(async () => (await plRows()).join() === 'One', { message: 'playlist shows the tape' });
  const dropped = makeTone(music, 'dropped.wav', { secs: 3, title: 'Dropped' });
  // The same file twice and one already on the tape: it is listed once, and queued once.
  await deck.evaluate((p) => window.__shimDragFiles(p), [dropped, dropped, tones[0]]);
  await waitFor(async () => (await status()).len_a === 2, { message: 'the player has the dropped track' });
  assert.deepEqual((await status()).queue.map((t) => t.title), ['One', 'Dropped']);
  const tape = (await tapes()).find((t) => t.name === 'Drop Target');
  assert.deepEqual(tape.tracks, [tones[0], dropped]);
  await waitFor(async () => (await plRows()).join() === 'One,Dropped', { message: 'the playlist lists it' });
  await pl.close();
  await deck.close();
});
