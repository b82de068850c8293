// The cassette designer over the tapes panel: creating a tape, editing one
// (length checks against what is recorded, taken names), cover mode, and the
// account covers row without an account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { skipReason, world, waitFor } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
let W, lib, music;

// Long silent fixtures stay small as 8 kHz FLAC.
function silence(name, secs) {
  const file = path.join(music, name);
  const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=8000:cl=mono',
    '-t', String(secs), '-c:a', 'flac', file]);
  if (r.status !== 0) throw new Error('ffmpeg failed: ' + r.stderr);
  return file;
}
const tapes = () => W.server.invoke('list_cassettes');
const tape = async (name) => (await tapes()).find((t) => t.name === name);
const btnText = () => lib.textContent('#creatorCreate');
async function openOn(name) {
  // Tapes made through the back end reach the window's library list at its next refresh.
  await lib.evaluate(async (n) => {
    if (typeof window.refreshLibrary === 'function') await window.refreshLibrary();
    await window.openCreator(n);
  }, name);
  await waitFor(() => lib.evaluate(() => !document.getElementById('cassCreator').hidden && !!document.querySelector('#creatorPreview .vcass')),
    { message: 'designer open with a preview' });
}
const chipNamed = (row, text) => lib.locator(`#${row} .cc-chip`, { hasText: new RegExp(`^${text.replace(/[-+]/g, '\\$&')}$`) });
const onChips = (row) => lib.$$eval(`#${row} .cc-chip.on`, (l) => l.map((e) => e.textContent));

before(async () => {
  if (SKIP) return;
  W = await world();
  music = path.join(W.root, 'music');
  fs.mkdirSync(music, { recursive: true });
  lib = await W.shell.open('lib', { size: { width: 900, height: 640 } });
  await waitFor(() => lib.evaluate(() => !document.getElementById('boot-loader') && typeof window.openCreator === 'function'),
    { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

test('a new tape: blank names are refused; the chosen look, length and colours are stored and announced', { skip: SKIP || false }, async () => {
  await openOn();
  assert.equal(await lib.textContent('#creatorHeadTitle'), 'NEW CASSETTE');
  assert.equal(await btnText(), 'Create cassette');
  assert.deepEqual(await onChips('creatorStyles'), ['Classic']);
  assert.deepEqual(await onChips('creatorLengths'), ['C-90']);
  assert.equal(await lib.textContent('#creatorPreview .vc-t'), 'New Mix');

  await lib.fill('#creatorName', '   ');
  await lib.click('#creatorCreate');
  assert.equal(await lib.evaluate(() => document.activeElement && document.activeElement.id), 'creatorName');
  assert.deepEqual(await tapes(), []);

  // band picks: dark ink on a light band, the bottom darkened
  for (const [colour, ink, bottom] of [['#e8c220', '#1a1a1a', '#be9f1a'], ['#c05c35', '#f4e8d7', '#9d4b2b']]) {
    await lib.click(`#creatorBandSwatches .cc-swatch[title="${colour}"]`);
    const d = await lib.evaluate(() => window.creatorState.design);
    assert.deepEqual([d.bandTop, d.bandInk, d.bandBottom], [colour, ink, bottom], colour);
    assert.equal(await lib.getAttribute('#creatorBandSwatches .cc-swatch.on', 'title'), colour);
  }
  // a custom shell colour marks the custom swatch and shows in it
  await lib.evaluate(() => {
    const input = document.querySelector('#creatorShellSwatches .cc-custom input');
    input.value = '#336699';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual(await lib.$$eval('#creatorShellSwatches .on', (l) => l.map((e) => [e.classList.contains('cc-custom'), e.style.background])),
    [[true, 'rgb(51, 102, 153)']]);
  await chipNamed('creatorStyles', 'Wedge').click();
  await chipNamed('creatorShells', 'SLIM').click();
  await chipNamed('creatorLengths', 'C-60').click();
  await lib.fill('#creatorName', '  Road Trip <1> ');
  await waitFor(async () => (await lib.textContent('#creatorPreview .vc-t')) === 'Road Trip <1>', { message: 'preview follows the name' });
  assert.equal(await lib.evaluate(() => !!document.querySelector('#creatorPreview .vcass.vc-lay-wedge80.vc-shell-slim')), true);

  await lib.click('#creatorCreate');
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'designer closes' });
  const t = await tape('Road Trip <1>');
  assert.ok(t, 'tape created under the trimmed name');
  assert.equal(t.length_min, 60);
  assert.equal(t.color, '#c05c35');
  const d = JSON.parse(t.design);
  assert.deepEqual(d, {
    layout: 'wedge80', shell: 'slim', shellLight: '#547ea9', shellMid: '#336699', shellDark: '#1f3d5c',
    bandTop: '#c05c35', bandBottom: '#9d4b2b', bandInk: '#f4e8d7', paperTop: '#e3dbca', paperBottom: '#d2c8b2',
  });
  assert.ok(W.shell.events.some((e) => e.event === 'cassette-updated' && e.payload && e.payload.name === 'Road Trip <1>'));
});

test('editing: a shorter tape than the recording is refused; endless always fits; a taken name is refused', { skip: SKIP || false }, async () => {
  const a = silence('a50.flac', 50 * 60), b = silence('b20.flac', 20 * 60);
  await W.server.invoke('create_cassette', { name: 'Long', lengthMin: 120, color: '#c05c35', design: JSON.stringify({ layout: 'techno', extra: 'kept' }) });
  await W.server.invoke('add_to_cassette', { name: 'Long', paths: [a], side: 0 });
  await W.server.invoke('add_to_cassette', { name: 'Long', paths: [b], side: 1 });
  await W.server.invoke('create_cassette', { name: 'Other', lengthMin: 90, color: '', design: '' });

  await openOn('Long');
  assert.equal(await lib.textContent('#creatorHeadTitle'), 'EDIT CASSETTE');
  assert.equal(await btnText(), 'Save changes');
  assert.equal(await lib.inputValue('#creatorName'), 'Long');
  assert.deepEqual(await onChips('creatorStyles'), ['Techno']);
  assert.deepEqual(await onChips('creatorLengths'), ['C-120']);

  await chipNamed('creatorLengths', 'C-60').click();
  await lib.click('#creatorCreate');
  await waitFor(async () => (await btnText()) === "Tape has 70 min — won't fit in C-60", { message: 'refusal on the button' });
  assert.equal(await lib.isEnabled('#creatorCreate'), true);
  assert.equal((await tape('Long')).length_min, 120);
  await waitFor(async () => (await btnText()) === 'Save changes', { message: 'button label back' });

  await lib.fill('#creatorName', 'Other');
  await chipNamed('creatorLengths', 'C-120').click();
  await lib.click('#creatorCreate');
  await waitFor(async () => (await btnText()) === 'Name already exists', { message: 'taken name' });
  assert.deepEqual((await tapes()).map((t) => t.name).sort(), ['Long', 'Other', 'Road Trip <1>']);
  assert.equal((await tape('Long')).tracks.length, 1);

  await lib.fill('#creatorName', 'Long');
  await chipNamed('creatorLengths', 'C-∞').click();
  await lib.click('#creatorCreate');
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'saved' });
  let t = await tape('Long');
  assert.equal(t.length_min, 0);
  assert.equal(JSON.parse(t.design).extra, 'kept');
  assert.equal(JSON.parse(t.design).layout, 'techno');

  // an endless tape opens on C-∞ and stays endless when saved unchanged
  await openOn('Long');
  assert.deepEqual(await onChips('creatorLengths'), ['C-∞']);
  assert.equal(await lib.evaluate(() => !!document.querySelector('#creatorPreview .vc-lemni')), true);
  await lib.click('#creatorCreate');
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'saved again' });
  t = await tape('Long');
  assert.equal(t.length_min, 0);
});

test('the length check allows one second over the tape and rounds the refusal up', { skip: SKIP || false }, async () => {
  for (const [secs, refusal] of [[3601, null], [3602, "Tape has 61 min — won't fit in C-60"]]) {
    const name = `Edge ${secs}`;
    await W.server.invoke('create_cassette', { name, lengthMin: 0, color: '', design: '' });
    await W.server.invoke('add_to_cassette', { name, paths: [silence(`e${secs}.flac`, secs)], side: 0 });
    await openOn(name);
    await chipNamed('creatorLengths', 'C-60').click();
    await lib.click('#creatorCreate');
    if (refusal) {
      await waitFor(async () => (await btnText()) === refusal, { message: refusal });
      assert.equal((await tape(name)).length_min, 0);
      await lib.click('#creatorCancel');
    } else {
      await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: `${secs} s saved` });
      assert.equal((await tape(name)).length_min, 60);
    }
  }
});

test('a tape with a website cover opens in cover mode; picking a style leaves it', { skip: SKIP || false }, async () => {
  const cover = { labelImg: PIXEL, webId: 'w-7', marks: { box: true }, header: { align: 'center' }, artist: 'Cover <Art>', shell: 'slim', shellColor: '#a8161f' };
  await W.server.invoke('create_cassette', { name: 'Covered', lengthMin: 90, color: '#a8161f', design: JSON.stringify(cover) });

  await openOn('Covered');
  assert.equal(await lib.isVisible('#creatorBandRow'), false);
  assert.deepEqual(await onChips('creatorStyles'), []);
  assert.deepEqual(await onChips('creatorShells'), ['SLIM']);
  assert.equal(await lib.inputValue('#creatorArtist'), 'Cover <Art>');
  assert.equal(await lib.evaluate(() => !!document.querySelector('#creatorPreview .vcass.vc-lay-cover img.vc-cover-img')), true);
  assert.equal(await lib.textContent('#creatorPreview .vc-cover-a'), 'Cover <Art>');
  await lib.fill('#creatorArtist', 'New Artist');
  await lib.click('#creatorCreate');
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'saved' });
  let t = await tape('Covered');
  assert.equal(t.color, '#a8161f');
  assert.deepEqual(JSON.parse(t.design), { ...cover, artist: 'New Artist' });

  await openOn('Covered');
  await chipNamed('creatorStyles', 'Chicago').click();
  assert.equal(await lib.isVisible('#creatorBandRow'), true);
  assert.equal(await lib.evaluate(() => !!document.querySelector('#creatorPreview .vcass.vc-lay-retro')), true);
  await lib.click('#creatorCreate');
  await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'saved as a style' });
  t = await tape('Covered');
  const d = JSON.parse(t.design);
  assert.equal(d.labelImg, undefined);
  assert.equal(d.layout, 'retro');
  assert.equal(d.shell, 'slim');
  assert.equal(d.stripBg, '#1b1b19');
  assert.equal(t.color, d.bandTop);
});

test('without an account the covers row says how to connect; cancelling discards the choices', { skip: SKIP || false }, async () => {
  await openOn();
  await waitFor(async () => (await lib.textContent('#creatorCovers')) === 'Connect your account (File menu ▸ Account) to use your covers.',
    { message: 'not-connected message' });
  assert.equal(await lib.textContent('#creatorCoverCount'), '—');
  // style mode still works
  await chipNamed('creatorStyles', 'Neon').click();
  await lib.fill('#creatorName', 'Never Saved');
  for (const id of ['creatorCancel', 'creatorClose', 'creatorBack']) {
    await lib.click(`#${id}`);
    assert.equal(await lib.evaluate(() => document.getElementById('cassCreator').hidden), true, id);
    assert.equal(await lib.evaluate(() => window.creatorState), null, id);
    await openOn();
    assert.deepEqual(await onChips('creatorStyles'), ['Classic'], id);
    assert.equal(await lib.inputValue('#creatorName'), '', id);
  }
  await lib.click('#creatorCancel');
  assert.equal(await tape('Never Saved'), undefined);
});

test('the account covers row: thumbnails, purchased covers, and picking one for the tape', { skip: SKIP || false }, async () => {
  // The web service is out of reach in tests, so this page answers my_covers itself.
  const designs = [
    { id: 11, title: 'Sunset <i>Deluxe</i>', thumb: PIXEL, labelThumb: PIXEL, purchased: true,
      layout: JSON.stringify({ marks: { color: '#ffcc00' }, header: { font: 'hand', pill: true } }) },
    { id: 12, title: 'Odd', thumb: 'javascript:alert(1)', labelThumb: null, purchased: false, layout: '{broken' },
  ];
  await lib.evaluate((list) => {
    const S = window.__SPINDREL__, real = S.invoke.bind(S);
    window.__realInvoke = S.invoke;
    S.invoke = (cmd, args) => (cmd === 'my_covers' ? Promise.resolve({ designs: list }) : real(cmd, args));
  }, designs);
  try {
    await openOn();
    await waitFor(async () => (await lib.textContent('#creatorCoverCount')) === '2 SAVED', { message: 'covers listed' });
    const covers = await lib.$$eval('#creatorCovers .cc-cover', (l) => l.map((b) => ({
      title: b.title, cap: b.querySelector('.cc-cover-cap').textContent, bought: b.classList.contains('is-bought'),
      img: b.querySelector('img') ? b.querySelector('img').getAttribute('src') : null,
      tag: b.querySelector('.cc-cover-tag') ? b.querySelector('.cc-cover-tag').textContent : null,
      none: b.querySelector('.cc-cover-none') ? b.querySelector('.cc-cover-none').textContent : null,
    })));
    assert.deepEqual(covers, [
      { title: 'Sunset <i>Deluxe</i>', cap: 'Sunset <i>Deluxe</i>', bought: true, img: PIXEL, tag: 'PURCHASED', none: null },
      { title: 'Odd', cap: 'Odd', bought: false, img: null, tag: null, none: 're-save this cover on the site' },
    ]);
    await lib.click('#creatorCovers .cc-cover >> nth=0');
    await waitFor(() => lib.evaluate(() => !!document.querySelector('#creatorCovers .cc-cover.on') &&
      !!document.querySelector('#creatorPreview .vc-lay-cover img.vc-cover-img')), { message: 'cover mode' });
    assert.equal(await lib.isVisible('#creatorBandRow'), false);
    assert.deepEqual(await onChips('creatorStyles'), []);
    await lib.fill('#creatorName', 'From Cover');
    await lib.fill('#creatorArtist', 'Me');
    await lib.click('#creatorShellSwatches .cc-swatch[title="#a8161f"]');
    await lib.click('#creatorCreate');
    await waitFor(() => lib.evaluate(() => document.getElementById('cassCreator').hidden), { message: 'saved' });
    const t = await tape('From Cover');
    assert.equal(t.color, '#a8161f');
    assert.deepEqual(JSON.parse(t.design), {
      labelImg: PIXEL, marks: { color: '#ffcc00' }, header: { font: 'hand', pill: true }, artist: 'Me', webId: 11, shell: 'standard', shellColor: '#a8161f',
    });
    // a cover with a broken layout still picks, with empty marks and header
    await openOn();
    await waitFor(async () => (await lib.textContent('#creatorCoverCount')) === '2 SAVED', { message: 'covers listed again' });
    await lib.click('#creatorCovers .cc-cover >> nth=1');
    await waitFor(() => lib.evaluate(() => window.creatorState && window.creatorState.coverId === 12), { message: 'second cover picked' });
    assert.deepEqual(await lib.evaluate(() => [window.creatorState.coverMarks, window.creatorState.coverHeader, window.creatorState.coverLabelThumb]), [{}, {}, null]);
    await lib.click('#creatorCancel');
  } finally {
    await lib.evaluate(() => { window.__SPINDREL__.invoke = window.__realInvoke; });
  }
});
