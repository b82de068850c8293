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
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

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

// The texts on screen, each with its colour, size and boxes; only the parts
// not covered by something else and inside the window count.
function collectTexts() {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const vw = innerWidth, vh = innerHeight;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.nodeValue.trim()) continue;
    const el = n.parentElement;
    // Left out: disabled controls, decoration hidden from assistive technology,
    // and the cassette art (the drawn cassettes and the print on the photo's label).
    if (!el || el.closest('svg, script, style, option, [disabled], [aria-disabled="true"], .disabled, [aria-hidden="true"], [data-cass-png], .vcass')) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility !== 'visible') continue;
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    if (opacity < 0.05) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const boxes = [];
    // What the boxes of ancestors that clip their content leave of the text.
    const clips = [];
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const o = getComputedStyle(e);
      if (o.overflowX !== 'visible' || o.overflowY !== 'visible') clips.push(e.getBoundingClientRect());
    }
    for (const r of range.getClientRects()) {
      let x0 = Math.max(0, r.left), y0 = Math.max(0, r.top), x1 = Math.min(vw, r.right), y1 = Math.min(vh, r.bottom);
      for (const c of clips) { x0 = Math.max(x0, c.left); y0 = Math.max(y0, c.top); x1 = Math.min(x1, c.right); y1 = Math.min(y1, c.bottom); }
      if (x1 - x0 < 2 || y1 - y0 < 2) continue;
      const hit = document.elementFromPoint((x0 + x1) / 2, (y0 + y1) / 2);
      if (!hit || !(hit === el || el.contains(hit) || (hit.contains(el) && cs.pointerEvents === 'none'))) continue;
      boxes.push([x0, y0, x1, y1]);
    }
    if (!boxes.length) continue;
    const size = parseFloat(cs.fontSize), weight = Number(cs.fontWeight) || 400;
    const fill = cs.webkitTextFillColor && cs.webkitTextFillColor !== cs.color ? cs.webkitTextFillColor : cs.color;
    // A text painted fully transparent is drawn by other means (the marquee's canvas).
    if (/^rgba\(.*,\s*0\)$/.test(fill)) continue;
    let where = el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.classList.length ? '.' + [...el.classList].join('.') : '');
    if (el.parentElement && !el.id) where = (el.parentElement.id ? '#' + el.parentElement.id : el.parentElement.className || el.parentElement.tagName.toLowerCase()) + ' > ' + where;
    // A text of symbols only (▶, ⏏, ★) is an icon: 3:1, as for large text.
    const icon = !/[\p{L}\p{N}]/u.test(n.nodeValue);
    out.push({ text: n.nodeValue.trim().slice(0, 40), where, fill, opacity, large: icon || size >= 24 || (size >= 18.66 && weight >= 700), boxes });
  }
  return out;
}

// Each text's contrast against the pixels behind it (the median over a few
// points of each box), from the shot handed in as a data URI.
async function measure({ shot, texts }) {
  const img = new Image();
  await new Promise((r) => { img.onload = r; img.src = shot; });
  const c = document.createElement('canvas');
  c.width = img.width; c.height = img.height;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const data = g.getImageData(0, 0, c.width, c.height).data;
  const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  const lum = ([r, gg, b]) => 0.2126 * lin(r) + 0.7152 * lin(gg) + 0.0722 * lin(b);
  const parse = (s) => { const m = s.match(/[\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
  const hex = (p) => '#' + p.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  return texts.map((t) => {
    const [r, gg, b, a0] = parse(t.fill);
    const a = a0 * t.opacity;
    const ratios = [], under = [];
    for (const [x0, y0, x1, y1] of t.boxes) {
      for (const fx of [0.15, 0.5, 0.85]) for (const fy of [0.3, 0.5, 0.7]) {
        const x = Math.min(c.width - 1, Math.floor(x0 + (x1 - x0) * fx)), y = Math.min(c.height - 1, Math.floor(y0 + (y1 - y0) * fy));
        const i = (y * c.width + x) * 4;
        const bg = [data[i], data[i + 1], data[i + 2]];
        const fg = [r * a + bg[0] * (1 - a), gg * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];
        const l1 = lum(fg), l2 = lum(bg);
        ratios.push((Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05));
        under.push(bg);
      }
    }
    const order = ratios.map((v, i) => i).sort((i, j) => ratios[i] - ratios[j]);
    const mid = order[Math.floor(order.length / 2)];
    return { ...t, ratio: ratios[mid], fg: hex([r, gg, b]) + (a < 1 ? `@${a.toFixed(2)}` : ''), bg: hex(under[mid]) };
  });
}

const HIDE_TEXT = `*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important;
  text-shadow: none !important; transition: none !important; caret-color: transparent !important; }`;
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every text of the page as it stands now that does not reach its minimum.
async function unreadable(page, state) {
  await frames(page);
  const texts = await page.evaluate(collectTexts);
  const style = await page.addStyleTag({ content: HIDE_TEXT });
  await frames(page);
  const shot = 'data:image/png;base64,' + (await page.screenshot({ animations: 'disabled' })).toString('base64');
  await style.evaluate((s) => s.remove());
  const measured = await page.evaluate(measure, { shot, texts });
  return measured.filter((t) => t.ratio < (t.large ? 3 : 4.5))
    .map((t) => `${state}: "${t.text}" (${t.where}) ${t.fg} on ${t.bg} = ${t.ratio.toFixed(2)}`);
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
