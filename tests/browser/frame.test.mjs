// The front-end frame: boot, window roles, skins, transparency, the deck
// position, the equaliser panel and outside text shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, world, waitFor } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

let W;
before(async () => { if (!SKIP) W = await world(); });
after(async () => { if (W) await W.close(); });

const bootGone = (page) => waitFor(() => page.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot cover to lift' });
const cssVar = (page, name) => page.evaluate((n) => getComputedStyle(document.body).getPropertyValue(n).trim(), name);
const countRequests = (page, cmd) => {
  const box = { n: 0, at: [] };
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith('/invoke/' + cmd)) { box.n++; box.at.push(Date.now()); }
  });
  return box;
};

test('each window takes its role, lifts the boot cover and shows only its view', { skip: SKIP || false }, async () => {
  const deck = await W.shell.open('main');
  await bootGone(deck);
  assert.equal(await deck.evaluate(() => document.body.className.includes('role-deck')), true);
  assert.equal(await deck.isVisible('#deck'), true);
  assert.equal(await deck.isVisible('.panel[data-panel="eq"]'), false);
  // The deck window is fitted to the deck and placed (centred without a stored position).
  await waitFor(() => W.shell.opsOf('main', 'center').length === 1, { message: 'deck centred' });
  const fit = W.shell.opsOf('main', 'setSize').at(-1);
  assert.equal(fit.args[0], 470);

  for (const [label, solo] of [['eq', true], ['skn', true], ['nosuchpanel', false]]) {
    // The eq window opens narrower than the 496 px fallback, so a fit that measured nothing would show.
    const p = await W.shell.open(label, { size: { width: label === 'eq' ? 480 : 496, height: 420 } });
    await bootGone(p);
    const r = await p.evaluate((l) => ({
      role: document.body.classList.contains('role-panel'),
      solo: [...document.querySelectorAll('.panel.solo')].map((e) => e.dataset.panel),
      deckShown: getComputedStyle(document.getElementById('deck')).display !== 'none',
      drag: !!document.querySelector(`.panel[data-panel="${l}"] .panel-head:is([data-drag-region], [data-snap-drag])`),
    }), label);
    assert.equal(r.role, true, label);
    assert.deepEqual(r.solo, solo ? [label] : [], label);
    assert.equal(r.deckShown, false, label);
    assert.equal(r.drag, solo, label);
    if (label === 'eq') {
      // Fitted once to the panel's measured box: its own width and its content's height plus 2.
      await waitFor(() => W.shell.opsOf('eq', 'setSize').length === 1, { message: 'eq fitted' });
      const natural = await p.evaluate(() => {
        const panel = document.querySelector('.panel[data-panel="eq"]'), body = panel.querySelector('.panel-body');
        panel.style.height = 'auto'; body.style.flex = '0 0 auto';
        const b = panel.getBoundingClientRect();
        panel.style.height = ''; body.style.flex = '';
        return [Math.round(b.width), Math.ceil(b.height) + 2];
      });
      assert.ok(natural[1] > 100 && natural[1] < 420, `eq content height ${natural[1]}`);
      assert.deepEqual(W.shell.opsOf('eq', 'setSize')[0].args, [480, natural[1]]);
      assert.equal(natural[0], 480);
      const fit = await p.evaluate(() => {
        const body = document.querySelector('.panel[data-panel="eq"] .panel-body');
        return { scrolls: body.scrollHeight > body.clientHeight + 1, bottom: document.querySelector('.panel[data-panel="eq"]').getBoundingClientRect().bottom <= innerHeight + 1 };
      });
      assert.deepEqual(fit, { scrolls: false, bottom: true });
      // A grip asks the shell for a resize drag in its direction.
      const box = await p.locator('.rz[data-rz="SouthEast"]').boundingBox();
      await p.mouse.move(box.x + 5, box.y + 5);
      await p.mouse.down();
      await p.mouse.up();
      assert.deepEqual(W.shell.opsOf('eq', 'startResizeDragging').map((o) => o.args[0]), ['SouthEast']);
    }
    if (label !== 'eq') await p.close();
  }

  const mini = await W.shell.open('mini', { size: { width: 362, height: 138 } });
  await bootGone(mini);
  assert.deepEqual(await mini.evaluate(() => [document.body.classList.contains('role-mini'), document.querySelector('[data-mini]').hidden]), [true, false]);
  // Always on top: the press sets it, stores it, and the next start applies it.
  await mini.click('#miniAot');
  assert.deepEqual(W.shell.opsOf('mini', 'setAlwaysOnTop').map((o) => o.args[0]), [true]);
  await mini.reload();
  await bootGone(mini);
  assert.deepEqual(W.shell.opsOf('mini', 'setAlwaysOnTop').map((o) => o.args[0]), [true, true]);
  assert.equal(await mini.evaluate(() => document.getElementById('miniAot').classList.contains('is-on')), true);
  await mini.click('#miniAot');
  await mini.close();
  assert.deepEqual(W.shell.consoleErrors, []);
});

test('zooming the page is refused', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  const cases = [
    ['wheel', { ctrlKey: true }, true], ['wheel', { ctrlKey: false }, false],
    ['key', { key: '+', ctrlKey: true }, true], ['key', { key: '=', ctrlKey: true }, true],
    ['key', { key: '0', ctrlKey: true }, true], ['key', { key: '-', ctrlKey: true }, true],
    ['key', { key: '0', ctrlKey: false }, false], ['gesturestart', {}, true],
  ];
  for (const [kind, init, blocked] of cases) {
    const prevented = await deck.evaluate(([k, i]) => {
      const ev = k === 'wheel' ? new WheelEvent('wheel', { ...i, cancelable: true, bubbles: true })
        : k === 'key' ? new KeyboardEvent('keydown', { ...i, cancelable: true, bubbles: true })
          : new Event(k, { cancelable: true, bubbles: true });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    }, [kind, init]);
    assert.equal(prevented, blocked, `${kind} ${JSON.stringify(init)}`);
  }
});

test('a skin picked in the skins window recolours every window', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  const skn = await W.shell.open('skn', { size: { width: 496, height: 420 } });
  await bootGone(skn);
  assert.equal(await skn.locator('.skin-tile').count(), 7);
  await skn.click('.skin-tile[data-skin-id="cherry-pop"]');
  assert.equal(await skn.evaluate(() => document.querySelector('.skin-tile.is-on').dataset.skinId), 'cherry-pop');
  await waitFor(async () => (await deck.getAttribute('body', 'data-skin')) === 'cherry-pop', { message: 'deck recoloured' });
  assert.equal(await cssVar(deck, '--met2'), '#8a1a22');
  // Sunset Drive flattens the keys and turns the play key blue.
  await skn.click('.skin-tile[data-skin-id="sunset-drive"]');
  await waitFor(async () => (await deck.getAttribute('body', 'data-skin')) === 'sunset-drive', { message: 'sunset' });
  const keys = await deck.evaluate(() => ({
    key: getComputedStyle(document.querySelector('.key[data-key="stop"]')).backgroundImage,
    play: getComputedStyle(document.querySelector('.key-play')).backgroundImage,
  }));
  assert.equal(keys.key, 'none');
  assert.match(keys.play, /74, 162, 224/);
  // An unknown stored skin keeps the default tokens; a new window starts on the stored skin.
  await skn.evaluate(() => localStorage.setItem('skin', 'no-such-skin'));
  await waitFor(async () => (await deck.getAttribute('body', 'data-skin')) === 'no-such-skin', { message: 'unknown skin' });
  assert.equal(await cssVar(deck, '--met2'), '#242428');
  await skn.click('.skin-tile[data-skin-id="midnight-green"]');
  await skn.close();
  const again = await W.shell.open('skn', { size: { width: 496, height: 420 } });
  assert.equal(await again.getAttribute('body', 'data-skin'), 'midnight-green');
  assert.equal(await again.evaluate(() => document.querySelector('.skin-tile.is-on').dataset.skinId), 'midnight-green');
  await again.evaluate(() => localStorage.setItem('skin', 'zelto-amber'));
  await again.close();
});

test('chassis transparency follows the options slider, clamped, and fades only the chassis', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  const opt = await W.shell.open('opt', { size: { width: 496, height: 300 } });
  await bootGone(opt);
  const chassis = () => deck.evaluate(() => ({
    chassis: getComputedStyle(document.querySelector('.deck-chassis')).opacity,
    keys: getComputedStyle(document.querySelector('.keys')).opacity,
  }));
  for (const [stored, want] of [['20', '0.35'], ['60', '0.6'], ['0', '1'], ['', '1'], ['word', '1'], ['100', '1']]) {
    await opt.evaluate((v) => localStorage.setItem('bodyalpha', v), stored);
    await waitFor(async () => (await chassis()).chassis === want, { message: `bodyalpha ${stored} → ${want}` });
    assert.equal((await chassis()).keys, '1');
  }
  // The slider itself stores its value and fades this window's own deck layer too.
  await opt.locator('#optAlpha').fill('35');
  assert.equal(await opt.evaluate(() => localStorage.getItem('bodyalpha')), '35');
  await waitFor(async () => (await chassis()).chassis === '0.35', { message: 'slider reaches deck' });
  await opt.evaluate(() => localStorage.removeItem('bodyalpha'));
  await waitFor(async () => (await chassis()).chassis === '1', { message: 'removing the key makes it opaque' });
  await opt.close();
});

test('equaliser: faders send set_eq on every move and save once; presets light', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  await bootGone(deck);
  const eq = W.shell.windows.get('eq') || await W.shell.open('eq', { size: { width: 496, height: 420 } });
  await bootGone(eq);
  await waitFor(() => eq.evaluate(() => document.querySelector('.eq-body').classList.contains('is-revealed')), { message: 'eq revealed' });
  // The deck pushed the default curve at its start.
  let eqSeen = null;
  await waitFor(async () => (eqSeen = (await W.server.invoke('status')).eq.join(',')) === '3,5,2,0,-2,-1,1,3,4,2', { message: 'default curve pushed' })
    .catch((e) => { throw new Error(`${e.message}; the player's curve is ${eqSeen}`); });

  await eq.click('.eq-preset >> text=ROCK');
  const lit = () => eq.evaluate(() => [...document.querySelectorAll('.eq-preset.is-on')].map((b) => b.textContent));
  assert.deepEqual(await lit(), ['ROCK']);
  await waitFor(async () => (await W.server.invoke('status')).eq.join(',') === '5,4,3,1,-1,-1,1,3,4,5', { message: 'ROCK sent' });
  await new Promise((r) => setTimeout(r, 600));

  const saves = countRequests(eq, 'save_settings');
  const sets = countRequests(eq, 'set_eq');
  // Twenty-five moves in one go, as a quick drag delivers them.
  await eq.evaluate(() => {
    const track = document.querySelector('.eq-fader[data-band="3"] .eq-track');
    const r = track.getBoundingClientRect();
    const at = (type, f) => track.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, pointerId: 7, button: 0, buttons: 1, clientX: r.left + r.width / 2, clientY: r.top + r.height * f,
    }));
    at('pointerdown', 0.5);
    for (let i = 0; i <= 24; i++) at('pointermove', 0.5 - i * 0.02);
    at('pointerup', 0.02);
  });
  // 8 % from the top or above is +12 dB.
  await waitFor(async () => (await W.server.invoke('status')).eq[3] === 12, { message: 'band 3 at +12' });
  assert.ok(sets.n >= 15, `set_eq sent on every move (${sets.n})`);
  await new Promise((r) => setTimeout(r, 900));
  assert.equal(saves.n, 1);
  const stored = await W.server.invoke('load_settings');
  assert.equal(stored.eq_bands[3], 12);
  assert.deepEqual(await lit(), ['CUSTOM']);

  // The switch bypasses without losing the curve.
  await eq.click('.panel-on');
  assert.equal(await eq.textContent('.panel-on'), '○ OFF');
  await waitFor(async () => (await W.server.invoke('status')).eq_on === false, { message: 'eq off' });
  // Another window follows the curve through the status poll.
  await waitFor(() => deck.evaluate(() => window.SPINDREL_UI.eqState.bands[3] === 12 && window.SPINDREL_UI.eqState.on === false), { message: 'deck follows' });
  await eq.click('.eq-preset >> text=FLAT');
  assert.equal(await eq.textContent('.panel-on'), '● ON');
});

test('the deck position is restored, and moves are saved 400 ms after the last one', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  await bootGone(deck);
  await new Promise((r) => setTimeout(r, 600));
  const saves = countRequests(deck, 'save_settings');
  await W.shell.move('main', 0, 0);
  // One quick drag: the moves arrive together, so only the debounce can space the save.
  const t0 = Date.now();
  await deck.evaluate(() => { for (const [x, y] of [[300, 200], [310, 205], [320, 210]]) window.__shimMoved(x, y); });
  await waitFor(() => saves.n >= 1, { message: 'position saved' });
  assert.ok(saves.at[0] - t0 >= 380, `saved ${saves.at[0] - t0} ms after the first move`);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(saves.n, 1);
  await W.shell.move('main', 0, 0);
  await W.shell.move('main', 320, 210);
  await new Promise((r) => setTimeout(r, 700));
  assert.equal(saves.n, 1, 'a move to 0,0 or to the same place is not saved');
  const stored = await W.server.invoke('load_settings');
  assert.deepEqual([stored.win_x, stored.win_y], [320, 210]);

  const before = W.shell.opsOf('main', 'setPosition').length;
  await deck.reload();
  await bootGone(deck);
  await waitFor(() => W.shell.opsOf('main', 'setPosition').length === before + 1, { message: 'position restored' });
  assert.deepEqual(W.shell.opsOf('main', 'setPosition').at(-1).args, [320, 210]);
});

// A status whose every text is markup, applied as a poll would.
const applyEvil = (t) => {
  const track = { title: t, artist: t, album: t, year: '1999', genre: t, path: '/m/a.flac', duration: 60, format: t, bitrate: 320, sample_rate: 44100, channels: 2, size: 1 };
  const next = { ...track, path: '/m/b.flac' };
  window.SPINDREL_APPLY({ playing: false, position: 1, duration: 60, volume: 0.5, index: 0, title: t, queue: [track, next], cassette: null,
    cassette_len: 0, eq: [], eq_on: false, is_radio: false, radio_buffer: 0, shuffle: false, recording: false, rec_path: null, side: 0, error: t });
};

test('outside text is painted as text, never as markup', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  const evil = '<b>Bold</b> & <img src=x onerror="window.__pwned=1">';
  // Applied and read in one go, before a poll paints the player's own state over it.
  const r = await deck.evaluate(`((t) => {
    (${applyEvil})(t);
    window.CB.renderRadioDial({ name: t, genre: t, country: t });
    const html = document.body.innerHTML;
    return {
      bold: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'Bold').length,
      imgs: document.querySelectorAll('img[src="x"]').length,
      label: document.querySelector('.lbl-title').textContent,
      caption: document.querySelector('[data-empty] span').textContent,
      dial: document.querySelector('.rd-name').textContent,
      next: document.getElementById('lcdNext').textContent,
      literal: html.includes('&lt;b&gt;Bold&lt;/b&gt;'),
    };
  })(${JSON.stringify(evil)})`);
  // The playlist's rows are drawn in the window that shows them.
  const pl = W.shell.windows.get('pl') || await W.shell.open('pl');
  await bootGone(pl);
  const row = await pl.evaluate(`((t) => {
    (${applyEvil})(t);
    const title = document.querySelector('#plList .pl-title');
    return {
      title: title && title.textContent,
      bold: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'Bold').length,
      imgs: document.querySelectorAll('img[src="x"]').length,
    };
  })(${JSON.stringify(evil)})`);
  assert.equal(r.bold, 0);
  assert.equal(r.imgs, 0);
  assert.equal(r.label, evil);
  assert.equal(r.caption, 'ERROR: ' + evil);
  assert.equal(r.dial, evil);
  assert.ok(r.next.startsWith(evil + ' — ' + evil));
  assert.equal(r.literal, true);
  assert.deepEqual(row, { title: evil, bold: 0, imgs: 0 });
  assert.equal(await deck.evaluate(() => window.__pwned), undefined);
  assert.equal(await pl.evaluate(() => window.__pwned), undefined);
});

test('every native control is readable in every skin: dark colour scheme, and its text stands out from its ground', { skip: SKIP || false }, async () => {
  const p = await W.shell.open('addons', { size: { width: 560, height: 720 } });
  try {
    await bootGone(p);
    // The add-on panel's own fields are drawn from the stored configuration.
    await waitFor(() => p.evaluate(() => !!document.querySelector('.addons-body input')), { message: 'add-on fields' });
    const skins = await p.evaluate(() => window.SPINDREL_UI.SKINS.map((s) => s.id));
    assert.ok(skins.length >= 7);
    for (const skin of skins) {
      const bad = await p.evaluate((sk) => {
        document.body.setAttribute('data-skin', sk);
        const rgb = (c) => { const v = /rgba?\(([^)]+)\)/.exec(c)[1].split(/[ ,/]+/).filter(Boolean).map(Number); return { v, a: v.length > 3 ? v[3] : 1 }; };
        const lum = ({ v }) => v.slice(0, 3).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; })
          .reduce((s, x, i) => s + x * [0.2126, 0.7152, 0.0722][i], 0);
        const ground = (e) => { for (let n = e; n; n = n.parentElement) { const c = rgb(getComputedStyle(n).backgroundColor); if (c.a > 0.5) return c; } return rgb('rgb(255,255,255)'); };
        const out = [];
        for (const e of document.querySelectorAll('select, input, textarea')) {
          if (['file', 'hidden', 'color'].includes(e.type)) continue;
          const cs = getComputedStyle(e);
          const name = e.id || e.className || e.type;
          if (cs.colorScheme !== 'dark') out.push(`${name}: scheme ${cs.colorScheme}`);
          if (!['select-one', 'text', 'search', 'textarea', 'number', 'url'].includes(e.type)) continue;
          const [a, b] = [lum(rgb(cs.color)), lum(ground(e))];
          const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
          if (ratio < 4.5) out.push(`${name}: contrast ${ratio.toFixed(1)}`);
        }
        return out;
      }, skin);
      assert.deepEqual(bad, [], skin);
    }
  } finally {
    await p.close();
  }
});

test('a hidden deck with nothing playing asks for the status seldom, and at once when another window starts playback or it is shown', { skip: SKIP || false }, async () => {
  const deck = W.shell.windows.get('main') || await W.shell.open('main');
  await bootGone(deck);
  const polls = countRequests(deck, 'status');
  const setHidden = (hidden) => deck.evaluate((h) => {
    if (h) Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    else delete document.visibilityState;
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  const hiddenAt = polls.n;
  await new Promise((r) => setTimeout(r, 2500));
  assert.ok(polls.n - hiddenAt <= 1, `${polls.n - hiddenAt} status calls in 2.5 s while hidden and idle`);

  const other = await W.shell.open('opt', { size: { width: 496, height: 320 } });
  try {
    await bootGone(other);
    const woken = polls.n;
    await other.evaluate(() => window.SPINDREL_LINK.invoke('stop'));
    await waitFor(() => polls.n > woken, { message: 'the hidden deck looked when another window sent a command' });
  } finally {
    await other.close();
  }
  const shown = polls.n;
  await setHidden(false);
  await waitFor(() => polls.n > shown, { message: 'the deck looked as it was shown' });
});

test('a tapes window shrunk to a 1024 × 600 screen keeps every control within reach', { skip: SKIP || false }, async () => {
  await W.server.invoke('create_cassette', { name: 'Small Screen', lengthMin: 60, color: '#c05c35', design: '' });
  const lib = await W.shell.open('lib', { size: { width: 1024, height: 600 } });
  await bootGone(lib);
  await waitFor(() => lib.evaluate(() => document.querySelectorAll('#cassList .ulib-tape-row').length > 0), { message: 'tapes' });
  // A control is within reach when, scrolled into view, it lies inside the
  // window and is the topmost thing at its centre.
  const reachable = (sel) => lib.evaluate((s) => {
    const e = document.querySelector(s);
    e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const b = e.getBoundingClientRect();
    const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    return b.top >= 0 && b.left >= 0 && b.bottom <= innerHeight && b.right <= innerWidth && (top === e || e.contains(top));
  }, sel);
  assert.equal(await reachable('#libImportRow .import-browse'), true, 'BROWSE');
  await lib.click('#libNewTape');
  await waitFor(() => lib.evaluate(() => !document.getElementById('cassCreator').hidden), { message: 'designer' });
  for (const sel of ['#creatorCancel', '#creatorCreate', '#creatorName']) assert.equal(await reachable(sel), true, sel);
  await lib.click('#creatorCancel');
  await lib.evaluate(() => window.libToast('✓ 1 TRACK ADDED'));
  const toast = await lib.evaluate(() => { const b = document.querySelector('.ulib-toast').getBoundingClientRect(); return b.bottom <= innerHeight && b.top >= 0; });
  assert.equal(toast, true, 'the notice is inside the window');
  await lib.close();
});

test('a first start pushes the default curve, also when the player\'s flat curve reaches the deck before the settings', { skip: SKIP || false }, async () => {
  // A world of its own: only a first start has no curve stored.
  const F = await world();
  // The settings come late, as on a busy machine: the first status poll is answered first.
  const late = async (route) => { await new Promise((r) => setTimeout(r, 800)); await route.continue(); };
  await F.shell.context.route('**/invoke/load_settings', late);
  const pushed = [];
  F.shell.context.on('request', (r) => { if (/\/invoke\/set_eq$/.test(r.url())) pushed.push(JSON.parse(r.postData()).bands.join(',')); });
  try {
    await F.shell.open('main');
    await waitFor(() => pushed.length > 0, { message: 'the deck pushed its curve' });
    assert.equal(pushed[0], '3,5,2,0,-2,-1,1,3,4,2', 'the deck pushed the player\'s flat curve back to it');
  } finally {
    await F.close();
  }
});
