// An endless tape's length: the embedded fonts have no infinity sign, and the
// fallback fonts' one is a flat smudge at caption sizes that reads as "-". So
// wherever the page names an endless length it draws the sign, as large as
// two of its letters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const TAPE = 'Forever Loop';
let W;

before(async () => {
  if (SKIP) return;
  W = await world();
  const file = makeTone(path.join(W.root, 'music'), 'one.wav', { secs: 3, title: 'Round Again' });
  await W.server.invoke('create_cassette', { name: TAPE, lengthMin: 0, color: '#c05c35', design: '' });
  await W.server.invoke('add_to_cassette', { name: TAPE, paths: [file], side: 0 });
  await W.server.invoke('load_cassette', { name: TAPE, start: 0, side: 0 });
  await W.server.invoke('pause');
});
after(async () => { if (W) await W.close(); });

// The visible texts that leave the sign to the fonts, and the drawn signs with
// their sizes.
const marks = (scope) => {
  const root = document.querySelector(scope);
  const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility === 'visible'; };
  const texts = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.parentElement;
    if (n.nodeValue.includes('∞') && at && !at.closest('option, title, .len-inf') && shown(at)) texts.push(n.nodeValue.trim());
  }
  const drawn = [...root.querySelectorAll('.len-inf, svg.vc-lemni, svg.vc-lemni-s')].filter(shown).map((s) => {
    const r = s.getBoundingClientRect(), cs = getComputedStyle(s);
    // A sign over the text is its colour through the drawn shape.
    const masked = s.tagName === 'svg' || (cs.webkitMaskImage || cs.maskImage || 'none') !== 'none';
    return { width: r.width, height: r.height, masked };
  });
  return { texts, drawn };
};

const PLACES = [
  { win: 'main', name: 'the deck\'s cassette', scope: '#deck',
    ready: (p) => p.evaluate(() => !!document.querySelector('[data-png-len]') && !document.querySelector('[data-cass-png]').hidden) },
  { win: 'lib', size: { width: 1040, height: 720 }, name: 'the tapes list', scope: '#cassList',
    ready: (p) => p.evaluate(() => document.querySelectorAll('#cassList .ulib-tape-row').length > 0) },
  { win: 'lib', name: 'the designer', scope: '#cassCreator', show: (p) => p.evaluate((n) => window.openCreator(n), TAPE),
    ready: (p) => p.evaluate(() => !document.getElementById('cassCreator').hidden && !!document.querySelector('#creatorLengths .cc-chip')) },
];

test('an endless length is a drawn sign, never the fonts\' flat one', { skip: SKIP || false }, async () => {
  const pages = {};
  const bad = [];
  for (const place of PLACES) {
    if (!pages[place.win]) {
      pages[place.win] = await W.shell.open(place.win, place.size ? { size: place.size } : {});
      await waitFor(() => pages[place.win].evaluate(() => !document.getElementById('boot-loader')), { message: 'boot' });
    }
    const page = pages[place.win];
    if (place.show) await place.show(page);
    await waitFor(() => place.ready(page), { message: place.name });
    const { texts, drawn } = await page.evaluate(marks, place.scope);
    if (texts.length) bad.push(`${place.name}: the sign is left to the fonts in ${JSON.stringify(texts)}`);
    if (!drawn.length) bad.push(`${place.name}: no drawn sign`);
    for (const d of drawn) {
      if (d.width < 10 || d.height < 5 || !d.masked) bad.push(`${place.name}: a sign of ${d.width}×${d.height} px${d.masked ? '' : ', not drawn'}`);
    }
  }
  for (const page of Object.values(pages)) await page.close();
  assert.deepEqual(bad, [], bad.join('\n'));
});
