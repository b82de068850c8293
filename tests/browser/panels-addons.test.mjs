// The small panels: the options window's tape switch and slider, the skins
// and options windows fitted to their content, and the add-ons window that
// edits the now-playing outputs (files, HTTP switch, copy rows, pause text)
// together with the deck menu's personal add-on entry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { skipReason, world, waitFor } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const APP_ID = 'dir.azavovizizavav.adi';
let W;
before(async () => { if (!SKIP) W = await world(); });
after(async () => { if (W) await W.close(); });

const bootGone = (page) => waitFor(() => page.evaluate(() => !document.getElementById('boot-loader')), { message: 'boot cover to lift' });
const toastText = (page) => page.evaluate(() => { const t = document.getElementById('deckToast'); return t && !t.hidden ? t.textContent : null; });
const waitToast = (page, text) => waitFor(async () => (await toastText(page)) === text, { message: `notice "${text}"` });
const storedCfg = () => W.server.invoke('now_playing_config');
const appData = () => path.join(W.root, 'data', APP_ID);
async function openAddons() {
  const page = await W.shell.open('addons', { size: { width: 560, height: 720 } });
  await waitFor(() => page.evaluate(() => !!document.getElementById('obsOpts')), { message: 'add-ons section' });
  return page;
}

test('options: the tape switch starts off and sends each new state; the slider starts at the stored value', { skip: SKIP || false }, async () => {
  // The engine's mode is on from an earlier session of the options window.
  await W.server.invoke('set_tape_mode', { realistic: true });
  const opt = await W.shell.open('opt', { size: { width: 496, height: 320 } });
  await bootGone(opt);
  const sw = opt.locator('.opt-sw[data-opt="tape-realistic"]');
  assert.equal(await sw.evaluate((e) => e.classList.contains('is-on')), false);
  for (const want of [true, false]) {
    await sw.click();
    assert.equal(await sw.evaluate((e) => e.classList.contains('is-on')), want);
    await waitFor(async () => (await W.server.invoke('status')).tape_realistic === want, { message: `tape_realistic ${want}` });
  }

  for (const [stored, want] of [[null, '100'], ['60', '60'], ['20', '35'], ['word', '100'], ['0', '100']]) {
    await opt.evaluate((v) => { if (v === null) localStorage.removeItem('bodyalpha'); else localStorage.setItem('bodyalpha', v); }, stored);
    await opt.reload();
    await bootGone(opt);
    assert.equal(await opt.inputValue('#optAlpha'), want, `stored ${stored}`);
  }
  await opt.evaluate(() => localStorage.removeItem('bodyalpha'));
  await opt.close();
});

test('skins and options windows fit their content; only the download button answers', { skip: SKIP || false }, async () => {
  for (const label of ['skn', 'opt']) {
    const p = await W.shell.open(label, { size: { width: 496, height: 600 } });
    await waitFor(() => W.shell.opsOf(label, 'setSize').length >= 1, { message: `${label} fitted` });
    const [w, h] = W.shell.opsOf(label, 'setSize').at(-1).args;
    assert.equal(w, 496, label);
    assert.ok(h > 100 && h < 600, `${label} height ${h}`);
    // Fitted: the footer is in view and nothing needs scrolling.
    const fit = await p.evaluate((l) => {
      const panel = document.querySelector(`.panel[data-panel="${l}"]`);
      const body = panel.querySelector('.panel-body');
      const foot = panel.querySelector('.panel-foot').getBoundingClientRect();
      return { footIn: foot.bottom <= window.innerHeight + 1, scrolls: body.scrollHeight > body.clientHeight + 1 };
    }, label);
    assert.deepEqual(fit, { footIn: true, scrolls: false }, label);
    const before = W.shell.ops.length;
    for (const span of await p.locator(`.panel[data-panel="${label}"] .panel-foot span`).all()) await span.click();
    assert.equal(await toastText(p), null, `${label} footer`);
    assert.equal(W.shell.ops.length, before, `${label} footer`);
    if (label === 'skn') {
      await p.click('.skn-download');
      await waitFor(async () => !!(await toastText(p)), { message: 'download notice' });
      assert.equal(await p.evaluate(() => document.body.getAttribute('data-skin')), 'zelto-amber');
    }
    await p.close();
  }
});

test('add-ons: the section shows the stored configuration and every change saves the whole record', { skip: SKIP || false }, async () => {
  const dir = path.join(W.root, 'obs-out', 'nested');
  const stored = {
    files: { enabled: true, dir, song: true, artist: true, album: false, line: true, cover: false },
    http: { enabled: true, host: '', port: 9000 },
    on_pause: 'custom',
    pause_text: '<b>away</b> & back',
  };
  await W.server.invoke('set_now_playing_config', { cfg: stored });
  const page = await openAddons();
  const shown = await page.evaluate(() => {
    const on = (id) => document.getElementById(id).classList.contains('is-on');
    return {
      head: document.querySelector('#obsOpts .obs-head').textContent,
      files: on('obsFilesSw'),
      http: on('obsHttpSw'),
      boxes: [...document.querySelectorAll('#obsFiles input')].map((b) => [b.parentElement.textContent, b.checked]),
      port: document.getElementById('obsPortLbl').textContent,
      rows: [...document.querySelectorAll('#obsApi .obs-copy')].map((r) => r.textContent),
      chips: [...document.querySelectorAll('.obs-pause-chip')].map((c) => [c.textContent, c.classList.contains('is-on')]),
      text: document.getElementById('obsPauseTxt').value,
      placeholder: document.getElementById('obsPauseTxt').placeholder,
      markup: document.querySelectorAll('#obsOpts b').length,
      names: [...document.querySelectorAll('#obsOpts .opt-name')].map((n) => n.textContent),
    };
  });
  assert.deepEqual(shown, {
    head: 'STREAMING · OBS',
    files: true,
    http: true,
    boxes: [['song.txt', true], ['artist.txt', true], ['album.txt', false], ['now_playing.txt', true], ['cover.jpg', false]],
    port: '9000',
    rows: ['Now-playing overlayCOPY URL', 'Background galleryCOPY URL', 'JSON · /api/now-playingCOPY', 'Cover · /api/coverCOPY',
      'Background · /api/backgroundCOPY', 'Live events · /api/events (SSE)COPY'],
    chips: [['KEEP LAST', false], ['CLEAR', false], ['CUSTOM', true]],
    text: '<b>away</b> & back',
    placeholder: 'BRB — back in a minute…',
    markup: 1, // the port label only
    names: ['Now playing files', 'Overlay & gallery API', 'When paused / stopped'],
  });

  // Each change edits the window's copy and sends all of it.
  const steps = [
    ['#obsFiles input[data-key="album"]', (c) => { c.files.album = true; }],
    ['#obsFilesSw', (c) => { c.files.enabled = false; }],
    ['.obs-pause-chip[data-pause="clear"]', (c) => { c.on_pause = 'clear'; }],
    ['.obs-pause-chip[data-pause="custom"]', (c) => { c.on_pause = 'custom'; }],
  ];
  const want = structuredClone(stored);
  for (const [sel, edit] of steps) {
    await page.click(sel);
    edit(want);
    await waitFor(async () => JSON.stringify(await storedCfg()) === JSON.stringify(want), { message: `saved after ${sel}` });
  }
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.obs-pause-chip.is-on')].map((c) => c.dataset.pause)), ['custom']);

  // The pause text is saved when committed, not while typing.
  await page.fill('#obsPauseTxt', 'BRB');
  assert.equal((await storedCfg()).pause_text, '<b>away</b> & back');
  await page.press('#obsPauseTxt', 'Enter');
  want.pause_text = 'BRB';
  await waitFor(async () => JSON.stringify(await storedCfg()) === JSON.stringify(want), { message: 'pause text saved' });

  // The HTTP switch saves at once and asks for a restart.
  await page.click('#obsHttpSw');
  want.http.enabled = false;
  await waitToast(page, 'RESTART PLAYER TO APPLY');
  assert.deepEqual(await storedCfg(), want);

  // OPEN FOLDER makes the stored output folder.
  assert.equal(fs.existsSync(dir), false);
  await page.click('#obsOpenDir');
  await waitFor(() => fs.existsSync(dir), { message: 'output folder created' });

  // Rebuilding replaces the section instead of adding a second one.
  await page.evaluate(() => Promise.all([window.renderObsOptions(), window.renderObsOptions()]));
  assert.equal(await page.locator('#obsOpts').count(), 1);
  assert.equal(await page.evaluate(() => document.getElementById('obsHttpSw').classList.contains('is-on')), false);
  await page.close();
  assert.deepEqual(W.shell.consoleErrors, []);
});

test('add-ons: copy rows put the route address on the clipboard, with or without the clipboard interface', { skip: SKIP || false }, async () => {
  for (const [http, base] of [[{ enabled: true, host: '', port: 9000 }, 'http://127.0.0.1:9000'], [{ enabled: true, host: '192.168.1.5', port: 0 }, 'http://192.168.1.5:8321']]) {
    const cfg = await storedCfg();
    await W.server.invoke('set_now_playing_config', { cfg: { ...cfg, http } });
    const page = await openAddons();
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => { window.__copied.push(['api', t]); } } });
    });
    await page.click('.obs-copy[data-path="/overlay"]');
    await waitToast(page, `✓ COPIED · ${base}/overlay`);

    // Without the interface the address goes through a hidden text area and the copy command.
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
      document.addEventListener('copy', () => {
        const t = document.activeElement;
        window.__copied.push(['command', t && t.value ? t.value.slice(t.selectionStart, t.selectionEnd) : '']);
      });
    });
    await page.click('.obs-copy[data-path="/api/events"]');
    await waitToast(page, `✓ COPIED · ${base}/api/events`);
    assert.deepEqual(await page.evaluate(() => window.__copied), [['api', `${base}/overlay`], ['command', `${base}/api/events`]]);
    // The hidden copy area is gone again (the page's own text areas stay).
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('body > textarea')].length), 0);
    await page.close();
  }
});

test('add-ons: a failed save says so and keeps what the user set', { skip: SKIP || false }, async () => {
  const page = await openAddons();
  const before = await storedCfg();
  // A plain file where the application-data folder should be makes every write fail, even for root.
  const kept = appData() + '.kept';
  fs.renameSync(appData(), kept);
  fs.writeFileSync(appData(), '');
  // The second notice reads as the first: each click waits for its own save's answer, so
  // no save is still on its way when the folder comes back.
  const failedSave = async (sel) => {
    const answer = page.waitForResponse((r) => r.url().endsWith('/invoke/set_now_playing_config'), { timeout: 60000 });
    await page.click(sel);
    assert.equal((await answer).status(), 422, `the save after ${sel} failed`);
    await waitToast(page, '✕ COULD NOT SAVE');
  };
  try {
    const was = await page.evaluate(() => document.getElementById('obsFilesSw').classList.contains('is-on'));
    await failedSave('#obsFilesSw');
    assert.equal(await page.evaluate(() => document.getElementById('obsFilesSw').classList.contains('is-on')), !was);
    await failedSave('#obsHttpSw');
  } finally {
    fs.rmSync(appData());
    fs.renameSync(kept, appData());
  }
  assert.deepEqual(await storedCfg(), before);
  await page.close();
});

test('add-ons: without a configuration the body stays empty; the YT grab entry leaves the deck menu', { skip: SKIP || false }, async () => {
  const hits = { now_playing_config: 0, ytgrab_enabled: 0 };
  const refuse = (route) => {
    hits[route.request().url().split('/').pop()] += 1;
    return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: 'refused' }) });
  };
  await W.shell.context.route(/\/invoke\/(now_playing_config|ytgrab_enabled)$/, refuse);
  const menuOf = (page) => page.evaluate(() => {
    const menu = document.getElementById('deckMenu');
    const kids = [...menu.children];
    const from = kids.findIndex((e) => e.id === 'dmAccount');
    const to = kids.findIndex((e) => e.classList.contains('dm-head') && e.textContent === 'Playback');
    return {
      submenu: !!menu.querySelector('[data-submenu="addons"]') || !!menu.querySelector('[data-sub="addons"]'),
      between: kids.slice(from + 1, to).map((e) => e.className),
    };
  });
  const page = await W.shell.open('addons', { size: { width: 560, height: 720 } });
  try {
    await waitFor(() => hits.now_playing_config >= 1 && hits.ytgrab_enabled >= 1, { message: 'both questions asked' });
    // One more build, awaited, so the answers have surely been handled.
    await page.evaluate(() => window.renderObsOptions());
    assert.equal(await page.evaluate(() => document.getElementById('addonsList').children.length), 0);
    // A failed question leaves the menu as it is.
    assert.equal((await menuOf(page)).submenu, true);
  } finally {
    await page.close();
    await W.shell.context.unroute(/\/invoke\/(now_playing_config|ytgrab_enabled)$/, refuse);
  }

  const deck = await W.shell.open('main');
  await bootGone(deck);
  await waitFor(async () => !(await menuOf(deck)).submenu, { message: 'submenu removed' });
  assert.deepEqual((await menuOf(deck)).between, ['dm-div']);
  await deck.click('#deckMenuBtn');
  assert.equal(await deck.locator('#deckMenu').getByText('YT grab (MP3)…').count(), 0);
  await deck.close();
});
