// The vector cassette: layouts, shells, endless tapes, website covers, the
// label style helpers, and what a hostile design or tag cannot do to the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const LAYOUTS = ['classic', 'stripes80', 'wedge80', 'neon80', 'fullband', 'blocks', 'techno', 'retro'];
const HOSTILE = 'Rock & <b>Roll</b> <img src=x onerror="window.__pwned=1">';
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let W, page;

before(async () => {
  if (SKIP) return;
  W = await world();
  page = await W.shell.open('main');
  await waitFor(() => page.evaluate(() => !document.getElementById('boot-loader') && typeof window.cassetteSvgHTML === 'function'),
    { message: 'boot' });
});
after(async () => { if (W) await W.close(); });

// Draws one cassette into a fixed host and reports what a user would see of it.
function draw(options, hostWidth = 400) {
  return page.evaluate(([opts, width]) => {
    let host = document.getElementById('cassTestHost');
    if (!host) {
      host = document.createElement('div');
      host.id = 'cassTestHost';
      document.body.appendChild(host);
    }
    host.style.cssText = `position:fixed;left:0;top:0;z-index:99999;width:${width}px`;
    host.innerHTML = window.cassetteSvgHTML(opts);
    const root = host.firstElementChild;
    const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
    const q = (s) => root.querySelector(s);
    const label = q('.vc-label');
    const visibleText = (el) => (el ? el.textContent : null);
    return {
      rootClass: root.className,
      title: root.getAttribute('title'),
      root: box(root),
      label: box(label),
      labelOverflow: label && getComputedStyle(label).overflow,
      parts: [...label.children].map((c) => c.className),
      text: visibleText(label),
      titleText: visibleText(q('.vc-t, .vc-cover-t')),
      artistEl: !!q('.vc-a, .vc-cover-a'),
      artistText: visibleText(q('.vc-a, .vc-cover-a')),
      lemniscate: !!q('.vc-lemni, .vc-lemni-s'),
      lenText: visibleText(q('.vc-len, .vc-full-len, .vc-mark-len')),
      shellSvg: !!q('svg.vc-shell'),
      recess: root.querySelectorAll('svg.vc-shell rect').length,
      photo: q('img.vc-photo') ? q('img.vc-photo').getAttribute('src') : null,
      coverImg: q('img.vc-cover-img') ? q('img.vc-cover-img').getAttribute('src') : null,
      imgs: root.querySelectorAll('img').length,
      bold: root.querySelectorAll('b').length,
      reels: root.querySelectorAll('.cass-reel').length,
      rolls: [root.querySelectorAll('.tape-roll.tape-roll-l').length, root.querySelectorAll('.tape-roll.tape-roll-r').length],
      vars: Object.fromEntries(['--cass1', '--cass2', '--cass3', '--lbl1', '--lblInk', '--cream1', '--strip', '--gear']
        .map((k) => [k, root.style.getPropertyValue(k).trim()])),
      rootStyle: root.getAttribute('style'),
      retro: box(q('.vc-retro')),
      head: box(q('.vc-head')),
      coverTitleSize: q('.vc-cover-t') ? getComputedStyle(q('.vc-cover-t')).fontSize : null,
      coverArtistSize: q('.vc-cover-a') ? getComputedStyle(q('.vc-cover-a')).fontSize : null,
      coverHead: q('.vc-cover-head') ? (() => {
        const cs = getComputedStyle(q('.vc-cover-head'));
        return { color: cs.color, background: cs.backgroundColor, font: cs.fontFamily, align: cs.textAlign };
      })() : null,
      pwned: !!window.__pwned,
    };
  }, [options, hostWidth]);
}

test('every layout and shell draws a cassette of one size with its texts shown literally', { skip: SKIP || false }, async () => {
  const sizes = new Set();
  for (const shell of ['standard', 'slim', 'transparent']) {
    for (const layout of [...LAYOUTS, 'no-such-layout']) {
      const c = await draw({ layout, shell, title: HOSTILE, artist: HOSTILE, side: 'B', len: '60', typeLabel: 'TYPE <II>' });
      const tag = `${shell}/${layout}`;
      sizes.add(`${c.root.w}x${c.root.h}|${c.label.h}`);
      assert.match(c.rootClass, /\bflip-trig\b/, tag);
      assert.equal(c.title, 'Switch view (cassette / LCD)', tag);
      assert.equal(c.titleText, HOSTILE, tag);
      assert.equal(c.artistText, HOSTILE, tag);
      assert.ok(c.text.includes('TYPE <II>'), tag);
      assert.equal(c.bold, 0, tag);
      assert.equal(c.imgs, shell === 'transparent' ? 1 : 0, tag);
      assert.equal(c.pwned, false, tag);
      // the gear of both reels and both hub rims of the window turn; both tape packs are there
      assert.equal(c.reels, 4, tag);
      assert.deepEqual(c.rolls, [1, 1], tag);
      assert.equal(c.labelOverflow, 'hidden', tag);
      // the label sits inside the shell
      assert.ok(c.label.x > c.root.x && c.label.x + c.label.w < c.root.x + c.root.w, tag);
      assert.ok(c.label.y > c.root.y && c.label.y + c.label.h < c.root.y + c.root.h, tag);
      if (layout === 'no-such-layout') assert.match(c.parts[0], /vc-head-classic/, tag);
      if (shell === 'transparent') {
        assert.equal(c.photo, 'uploads/cassette-crop.png', tag);
        assert.equal(c.shellSvg, false, tag);
      } else {
        assert.equal(c.shellSvg, true, tag);
      }
    }
  }
  assert.deepEqual([...sizes], ['360x234|145']);
  // an unknown shell draws the standard one; a narrow container shrinks the cassette in proportion
  const odd = await draw({ shell: 'wooden' });
  assert.match(odd.rootClass, /vc-shell-standard/);
  const narrow = await draw({}, 180);
  assert.equal(narrow.root.w, 180);
  assert.equal(narrow.root.h, 117);
});

test('defaults fill missing texts; an empty artist stays empty', { skip: SKIP || false }, async () => {
  const c = await draw({});
  assert.equal(c.titleText, 'Zedazi');
  assert.ok(c.artistText.length > 0);
  assert.ok(c.text.includes('TYPE I · NORMAL POSITION'));
  assert.equal(c.lenText, '90');
  assert.ok(c.text.includes('A'));
  for (const layout of LAYOUTS) {
    const e = await draw({ layout, artist: '' });
    assert.equal(e.artistText, '', layout);
  }
});

test('an endless tape shows a drawn loop on the band, the sign itself where the layout prints it', { skip: SKIP || false }, async () => {
  for (const layout of LAYOUTS) {
    const c = await draw({ layout, len: '∞' });
    if (layout === 'wedge80' || layout === 'fullband') {
      assert.equal(c.lemniscate, false, layout);
      assert.equal(c.lenText, '∞', layout);
    } else {
      assert.equal(c.lemniscate, true, layout);
      assert.equal(c.lenText, null, layout);
    }
  }
  const cover = await draw({ labelImg: PIXEL, len: '∞' });
  assert.equal(cover.lemniscate, true);
  assert.equal((await draw({ labelImg: PIXEL, len: '120' })).lenText, '120');
});

test('the retro stripes rise into the header and stay inside the label', { skip: SKIP || false }, async () => {
  const c = await draw({ layout: 'retro' });
  assert.ok(c.retro, 'stripes drawn');
  assert.equal(c.retro.y, c.head.y);
  assert.equal(c.retro.h, 113);
  assert.equal(c.labelOverflow, 'hidden');
  assert.match(c.parts[0], /vc-head-classic/);
  assert.equal((await draw({ layout: 'classic' })).retro, null);
});

test('design colours reach the drawing; missing, empty or unsafe ones fall back to the defaults', { skip: SKIP || false }, async () => {
  const c = await draw({ shellLight: '#111111', shellMid: 'rgb(1, 2, 3)', bandTop: 'teal', bandInk: '', paperTop: '#abc' });
  assert.deepEqual(c.vars, {
    '--cass1': '#111111', '--cass2': 'rgb(1, 2, 3)', '--cass3': '#15151a', '--lbl1': 'teal',
    '--lblInk': '#f4e8d7', '--cream1': '#abc', '--strip': '#141210', '--gear': '#1c140d',
  });
  const evil = await draw({
    shellLight: 'red;background:url(http://127.0.0.1:9/x)',
    shellMid: '"><img src=x onerror="window.__pwned=1">',
    bandTop: 'url(http://127.0.0.1:9/y)',
    gearInk: 'var(--cass1)',
    layout: '"><b>x</b>',
    shell: 'slim" onmouseover="window.__pwned=1',
  });
  assert.equal(evil.vars['--cass1'], '#3a3a41');
  assert.equal(evil.vars['--cass2'], '#26262c');
  assert.equal(evil.vars['--lbl1'], '#c05c35');
  assert.equal(evil.vars['--gear'], '#1c140d');
  assert.doesNotMatch(evil.rootStyle, /url|background/);
  assert.match(evil.rootClass, /vc-shell-standard vc-lay-classic/);
  assert.equal(evil.imgs, 0);
  assert.equal(evil.bold, 0);
  assert.equal(evil.pwned, false);
});

test('a website cover: picture, derived shell shades, title block and marks', { skip: SKIP || false }, async () => {
  const c = await draw({
    labelImg: PIXEL, title: HOSTILE, artist: 'Cover Artist', shellColor: '#808080', layout: 'neon80',
    header: { font: 'serif', color: '#ffffff', align: 'center', titleSize: 'l' },
    marks: { color: '#ff0000', box: true, boxColor: '#00ff00' },
  });
  assert.equal(c.coverImg, PIXEL);
  assert.deepEqual(c.parts.filter((p) => /vc-head|vc-band|vc-foot/.test(p)), []);
  assert.equal(c.titleText, HOSTILE);
  assert.equal(c.bold, 0);
  assert.equal(c.pwned, false);
  assert.equal(c.vars['--cass2'], '#808080');
  assert.equal(c.vars['--cass1'], '#949494');
  assert.equal(c.vars['--cass3'], '#4d4d4d');
  assert.equal(c.coverTitleSize, '19.5px');
  assert.equal(c.coverArtistSize, '14.3px');
  assert.deepEqual(c.coverHead, { color: 'rgb(20, 20, 20)', background: 'rgba(0, 0, 0, 0)', font: 'Georgia, "Times New Roman", serif', align: 'center' });
  assert.equal(Math.round(c.label.h), Math.round(234 * 0.63));
  assert.equal(c.reels, 4);

  // title scale 0 is a real size; a missing artist scale follows the title; a blank artist drops the line
  const z = await draw({ labelImg: PIXEL, artist: 'X', header: { titleScale: 0, titleSize: 'l' } });
  assert.equal(z.coverTitleSize, '0px');
  assert.equal(z.coverArtistSize, '0px');
  const s = await draw({ labelImg: PIXEL, artist: 'X', header: { titleSize: 's', artistScale: 2 } });
  assert.equal(s.coverTitleSize, '11.7px');
  assert.equal(s.coverArtistSize, '22px');
  assert.equal((await draw({ labelImg: PIXEL, artist: '' })).artistEl, false);

  // without a shell colour the design's own shades (or the defaults) stay
  const own = await draw({ labelImg: PIXEL, shellMid: '#123456' });
  assert.equal(own.vars['--cass2'], '#123456');
  assert.equal(own.vars['--cass1'], '#3a3a41');

  // a pill backing turns a six-digit colour into rgba at its alpha; an explicit ink wins over the automatic one
  const p = await draw({ labelImg: PIXEL, header: { pill: true, pillColor: '#ff0000', pillAlpha: 0.25, textColor: '#0000ff', font: 'nope' } });
  assert.equal(p.coverHead.background, 'rgba(255, 0, 0, 0.25)');
  assert.equal(p.coverHead.color, 'rgb(0, 0, 255)');
  assert.match(p.coverHead.font, /IBM Plex Mono/);
});

test('a cover picture is used only from a web or image-data address', { skip: SKIP || false }, async () => {
  const cases = [
    ['https://example.invalid/label.png', 'https://example.invalid/label.png'],
    ['http://example.invalid/a.png?x="y"', 'http://example.invalid/a.png?x="y"'],
    [PIXEL, PIXEL],
    ['javascript:window.__pwned=1', null],
    ['data:text/html,<script>window.__pwned=1</script>', null],
    ['file:///etc/passwd', null],
    ['/uploads/cassette-crop.png', null],
  ];
  for (const [src, shown] of cases) {
    const c = await draw({ labelImg: src, title: 'T' });
    assert.equal(c.coverImg, shown, src);
    assert.match(c.rootClass, /vc-lay-cover/, src);
    assert.equal(c.pwned, false, src);
  }
  // hostile header and mark values are dropped, not written into styles
  const h = await draw({
    labelImg: PIXEL,
    header: { textColor: 'red;background:url(http://127.0.0.1:9/z)', pill: true, pillColor: 'url(x)', pillAlpha: 'a', pillRadius: -4 },
    marks: { color: '"><b>x</b>', box: true, boxColor: 'expression(1)' },
  });
  assert.equal(h.bold, 0);
  assert.equal(h.coverHead.color, 'rgb(244, 244, 240)');
  assert.equal(h.coverHead.background, 'rgba(0, 0, 0, 0.55)');
  assert.equal(await page.evaluate(() => document.querySelector('#cassTestHost .vc-mark-side').style.color), 'rgb(244, 244, 240)');
});

test('label fonts and the automatic ink of a label zone', { skip: SKIP || false }, async () => {
  const fonts = await page.evaluate(() => ['mono', 'sans', 'serif', 'condensed', 'marker', 'hand', 'other', undefined].map((id) => window.wcFontCss(id)));
  assert.deepEqual(fonts, [
    "'IBM Plex Mono', ui-monospace, monospace",
    "'Archivo', system-ui, sans-serif",
    "Georgia, 'Times New Roman', serif",
    "'Arial Narrow', 'Archivo', sans-serif",
    "'Permanent Marker', 'Comic Sans MS', cursive",
    "'Caveat', 'Segoe Script', 'Bradley Hand', cursive",
    "'IBM Plex Mono', ui-monospace, monospace",
    "'IBM Plex Mono', ui-monospace, monospace",
  ]);
  const inks = await page.evaluate(() => [
    { textColor: '#123456', color: '#ffffff' },
    { textColor: 'auto', color: '#ffffff' },
    { color: '#989898' },
    { color: '#9a9a9a' },
    { color: 'transparent' },
    { color: '#fff' },
    {},
    null,
  ].map((z) => window.wcTextInk(z)));
  assert.deepEqual(inks, ['#123456', '#141414', '#f4f4f0', '#141414', '#f4f4f0', '#f4f4f0', '#f4f4f0', '#f4f4f0']);
});

test('the deck draws an inserted tape in its design, and the photo shell without one', { skip: SKIP || false }, async (t) => {
  const hasCache = await page.evaluate(() => !!window.cassetteDesignByName);
  if (!hasCache) { t.skip('no design cache in this window'); return; }
  const music = path.join(W.root, 'music');
  const tone = makeTone(music, 'deck.wav', { secs: 20, title: 'Deck <Song>', artist: 'Deck Artist' });
  const design = { layout: 'neon80', shell: 'slim', bandTop: '#1e6ad2' };
  await W.server.invoke('create_cassette', { name: 'Neon Tape', lengthMin: 60, color: '#1e6ad2', design: JSON.stringify(design) });
  await W.server.invoke('add_to_cassette', { name: 'Neon Tape', paths: [tone], side: 0 });
  await W.server.invoke('insert_cassette', { name: 'Neon Tape' });
  await waitFor(() => page.evaluate(() => {
    const box = document.querySelector('[data-cass-svg]');
    return box && !box.hidden && box.querySelector('.vcass.vc-lay-neon80.vc-shell-slim');
  }), { message: 'deck draws the designed tape' });
  assert.equal(await page.isVisible('[data-cass-png]'), false);
  assert.equal(await page.evaluate(() => document.querySelector('[data-cass-svg] .vcass').style.getPropertyValue('--lbl1')), '#1e6ad2');

  // The design arrives after the deck has painted the tape and its status
  // has settled: the deck draws it then, though no reply changes.
  await W.server.invoke('create_cassette', { name: 'Late Tape', lengthMin: 60, color: '#1e6ad2', design: JSON.stringify({ layout: 'retro', shell: 'std' }) });
  await W.server.invoke('add_to_cassette', { name: 'Late Tape', paths: [tone], side: 0 });
  await page.evaluate(() => {
    const S = window.__SPINDREL__;
    const real = S.invoke;
    const held = [];
    window.__heldLists = held;
    window.__releaseLists = () => { S.invoke = real; for (const go of held.splice(0)) go(); };
    S.invoke = (cmd, args) => (cmd === 'list_cassettes'
      ? new Promise((r) => { held.push(() => r(real(cmd, args))); })
      : real(cmd, args));
  });
  await W.server.invoke('insert_cassette', { name: 'Late Tape' });
  await waitFor(() => page.evaluate(() => window.SPINDREL_LAST().cassette === 'Late Tape' && window.__heldLists.length > 0),
    { message: 'the deck holds Late Tape and waits for the list' });
  // A few polls with the same reply, painted once.
  await new Promise((r) => setTimeout(r, 1500));
  await page.evaluate(() => window.__releaseLists());
  await waitFor(() => page.evaluate(() => {
    const box = document.querySelector('[data-cass-svg]');
    return box && !box.hidden && box.querySelector('.vcass.vc-lay-retro');
  }), { message: 'deck draws the design that came after the tape' });

  await W.server.invoke('create_cassette', { name: 'Plain Tape', lengthMin: 90, color: '', design: '{not json' });
  await W.server.invoke('add_to_cassette', { name: 'Plain Tape', paths: [tone], side: 0 });
  await W.server.invoke('insert_cassette', { name: 'Plain Tape' });
  await waitFor(() => page.evaluate(() => {
    const box = document.querySelector('[data-cass-svg]'), png = document.querySelector('[data-cass-png]');
    return box && box.hidden && png && !png.hidden;
  }), { message: 'deck shows the photo shell' });
});
