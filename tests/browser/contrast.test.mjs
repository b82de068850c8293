// Readable text: every visible text of every window, in every skin, stands
// out from what lies behind it by a contrast of 4.5:1 (3:1 for large text
// and for icons).
// What lies behind a text is read from the screen: the page is shot once with
// every text made transparent, and the pixels under each text's boxes are
// compared with the text's own colour (its alpha and its ancestors' opacity
// laid over them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const PROBE = fileURLToPath(new URL('./contrast-probe.js', import.meta.url));

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const SKINS = ['zelto-amber', 'midnight-green', 'cherry-pop', 'ocean-deck', 'cream-classic', 'grape-jam', 'sunset-drive'];
const TAPE = 'Night Drive';
let W;

before(async () => {
  if (SKIP) return;
  W = await world();
  const music = path.join(W.root, 'music');
  const files = [
    makeTone(music, 'one.wav', { secs: 4, title: 'First Light', artist: 'The Testers' }),
    makeTone(music, 'two.wav', { secs: 5, freq: 550, title: 'Second Wind', artist: 'The Testers' }),
  ];
  await W.server.invoke('create_cassette', { name: TAPE, lengthMin: 90, color: '#c05c35', design: '' });
  await W.server.invoke('add_to_cassette', { name: TAPE, paths: files, side: 0 });
  await W.server.invoke('load_cassette', { name: TAPE, start: 0, side: 0 });
  await W.server.invoke('pause');
});
after(async () => { if (W) await W.close(); });

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every text of the page as it stands now that does not reach its minimum.
async function unreadable(page, state) {
  await frames(page);
  const texts = await page.evaluate(() => window.contrastProbe.texts());
  await page.evaluate(() => { window.__showTexts = window.contrastProbe.hideTexts(); });
  await frames(page);
  const shot = 'data:image/png;base64,' + (await page.screenshot({ animations: 'disabled' })).toString('base64');
  await page.evaluate(() => window.__showTexts());
  return page.evaluate(async ([shot, texts, state]) =>
    window.contrastProbe.failures(await window.contrastProbe.measure({ shot, texts }), state), [shot, texts, state]);
}

const booted = (page) => waitFor(() => page.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
const setSkin = (page, id) => page.evaluate((s) => window.applySkin(s), id);

// Each window in the states that show most of its texts; `show` brings a state on.
const WINDOWS = [
  { label: 'main', states: [
    { name: 'deck' },
    { name: 'deck menu', show: (p) => p.click('#deckMenuBtn'), hide: (p) => p.keyboard.press('Escape') },
    { name: 'deck notice', show: (p) => p.evaluate(() => window.deckToast('✓ UP TO DATE · v0.10.3')) },
    // The keys lit: PLAY held down, REC recording, side B shown in the accent.
    { name: 'deck keys lit',
      show: (p) => p.evaluate(() => {
        const S = window.__SPINDREL__;
        window.__realInvoke = S.invoke;
        S.invoke = (cmd, args) => (cmd === 'status'
          ? window.__realInvoke(cmd, args).then((st) => ({ ...st, playing: true, recording: true, side: 1 }))
          : window.__realInvoke(cmd, args));
      }),
      ready: (p) => p.evaluate(() => !!document.querySelector('.key-rec.is-rec') && !!document.querySelector('.key-ab.is-side-b')),
      hide: (p) => p.evaluate(() => { window.__SPINDREL__.invoke = window.__realInvoke; }) },
    // The radio dial on the air, connecting and without a signal, a tape in the deck.
    ...[
      ['radio dial', { playing: true, radio_buffer: 0.5, position: 30 }, 'LIVE'],
      ['radio dial connecting', { playing: true, radio_buffer: 0, position: 0 }, 'CONNECTING'],
      ['radio dial without a signal', { playing: false, radio_buffer: 0, position: 0, error: 'radio stream failed: Server returned 404 Not Found' }, 'NO SIGNAL'],
    ].map(([name, radio, state]) => ({ name,
      show: (p) => p.evaluate((r) => {
        const S = window.__SPINDREL__;
        window.__realInvoke = S.invoke;
        S.invoke = (cmd, args) => (cmd === 'status'
          ? window.__realInvoke(cmd, args).then((st) => ({ ...st, ...r, is_radio: true, index: -1, title: 'Harbour FM 101.5', duration: 0 }))
          : window.__realInvoke(cmd, args));
      }, radio),
      ready: (p) => p.evaluate((t) => {
        const dial = document.querySelector('[data-radio-dial]');
        return !!dial && !dial.hidden && dial.querySelector('.rd-state').textContent.endsWith(t) && !document.querySelector('[data-rec-pill]').hidden;
      }, state),
      hide: (p) => p.evaluate(() => { window.__SPINDREL__.invoke = window.__realInvoke; }) })),
    // No sound output and nothing loaded: the empty bay says why.
    { name: 'deck without sound output',
      show: (p) => p.evaluate(() => {
        const S = window.__SPINDREL__;
        window.__realInvoke = S.invoke;
        S.invoke = (cmd, args) => (cmd === 'status'
          ? window.__realInvoke(cmd, args).then((st) => ({ ...st, queue: [], index: -1, cassette: null, playing: false,
            error: 'no sound output found: start PulseAudio or PipeWire' }))
          : window.__realInvoke(cmd, args));
      }),
      ready: (p) => p.evaluate(() => /^ERROR: no sound output/.test(document.querySelector('[data-empty] span')?.textContent || '')
        && !document.querySelector('[data-empty]').hidden),
      hide: (p) => p.evaluate(() => { window.__SPINDREL__.invoke = window.__realInvoke; }) },
  ] },
  { label: 'pl', size: { width: 496, height: 560 }, states: [
    { name: 'playlist', ready: (p) => p.evaluate(() => document.querySelectorAll('#plList .pl-row').length > 0) },
    { name: 'metadata editor',
      show: (p) => p.evaluate(async () => { const s = await window.__SPINDREL__.invoke('status'); await window.openMetaEditor(s.queue[0].path); }),
      ready: (p) => p.evaluate(() => !document.getElementById('metaOverlay').hidden) },
  ] },
  { label: 'lib', size: { width: 1040, height: 720 }, states: [
    { name: 'tapes', ready: (p) => p.evaluate(() => document.querySelectorAll('#cassList .ulib-tape-row').length > 0) },
    { name: 'tape open',
      show: (p) => p.locator('#cassList .ulib-tape-row', { hasText: TAPE }).first().click(),
      ready: (p) => p.evaluate(() => document.querySelectorAll('#cassViewBody .cv-row, #cassViewBody .gv-tile').length > 0) },
    { name: 'track selected',
      show: (p) => p.locator('#cassViewBody .cv-row, #cassViewBody .gv-tile').first().click(),
      ready: (p) => p.evaluate(() => !document.querySelector('#tapeInsp .insp-empty')) },
    { name: 'designer', show: (p) => p.evaluate((n) => window.openCreator(n), TAPE),
      ready: (p) => p.evaluate(() => !document.getElementById('cassCreator').hidden && !!document.querySelector('#creatorPreview .vcass')) },
  ] },
  { label: 'mini', size: { width: 362, height: 138 }, states: [{ name: 'mini player' }] },
  // The faders and presets fade in after the window opens: measured once shown.
  { label: 'eq', states: [{ name: 'equaliser',
    ready: (p) => p.evaluate(() => [...document.querySelectorAll('.eq-faders, .eq-presets')].every((e) => getComputedStyle(e).opacity === '1')) }] },
  { label: 'radio', states: [{ name: 'radio' }] },
  { label: 'skn', states: [{ name: 'skins' }] },
  { label: 'opt', states: [{ name: 'options' }] },
  { label: 'addons', size: { width: 496, height: 620 }, states: [{ name: 'add-ons' }] },
];

for (const win of WINDOWS) {
  test(`every text of the ${win.label} window is readable in every skin`, { skip: SKIP || false }, async () => {
    const page = await W.shell.open(win.label, win.size ? { size: win.size } : {});
    await booted(page);
    await page.addScriptTag({ path: PROBE });
    const bad = [];
    for (const state of win.states) {
      if (state.show) await state.show(page);
      if (state.ready) await waitFor(() => state.ready(page), { message: `${win.label}: ${state.name}` });
      for (const skin of SKINS) {
        await setSkin(page, skin);
        bad.push(...await unreadable(page, `${win.label} · ${state.name} · ${skin}`));
      }
      if (state.hide) await state.hide(page);
    }
    await page.close();
    const unique = [...new Set(bad)];
    assert.deepEqual(unique, [], unique.join('\n'));
  });
}
