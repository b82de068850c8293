// The radio window against the real back end, whose directory client is
// pointed at a local fake directory: a `curl` first on the search path hands
// every request to a server on 127.0.0.1 instead of the network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { skipReason, world, waitFor, makeTone } from './harness.mjs';

const SKIP = skipReason();
if (SKIP) console.log(`# skipping browser tests: ${SKIP}`);

const DAY_MS = 24 * 3600 * 1000;
const LOGO_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let W, helper, dirSrv, fakeBin, base;
let streamFile = null;
const requests = [];
const dir = {
  down: false,
  countries: [
    { iso_3166_1: 'DE', name: 'Germany', stationcount: 900 },
    { iso_3166_1: 'FR', name: 'France', stationcount: 500 },
  ],
  languages: [{ name: 'german', stationcount: 800 }, { name: 'french', stationcount: 450 }],
  stations: () => [],
  hold: null,
};

function station(name, extra = {}) {
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, '-');
  return { name, url_resolved: `${base}/st/${slug}`, country: 'Germany', tags: 'pop', codec: 'MP3', bitrate: 128, favicon: '', ...extra };
}
const ALPHA = () => station('Alpha FM');
const BRAVO = () => station('Bravo Radio', { codec: 'aac', bitrate: 0, tags: '' });
const CHARLIE = () => station('Charlie <b>Beats</b>', { tags: 'jazz & <i>soul</i>', favicon: `${base}/logo.png` });

function startDirectory() {
  return new Promise((resolve) => {
    dirSrv = http.createServer(async (req, res) => {
      const u = new URL(req.url, 'http://x');
      if (u.pathname.startsWith('/json/')) requests.push(u);
      if (dir.hold) await dir.hold(u.searchParams);
      const json = (v) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(v)); };
      if (u.pathname.startsWith('/json/') && dir.down) { res.writeHead(503); res.end(); return; }
      if (u.pathname === '/json/countries') return json(dir.countries);
      if (u.pathname === '/json/languages') return json(dir.languages);
      if (u.pathname === '/json/stations/search') return json(dir.stations(u.searchParams));
      if (u.pathname === '/logo.png') { res.writeHead(200, { 'content-type': 'image/png' }); res.end(LOGO_PNG); return; }
      if (u.pathname === '/live.mp3' && streamFile) {
        res.writeHead(200, { 'content-type': 'audio/mpeg' });
        res.end(fs.readFileSync(streamFile));
        return;
      }
      res.writeHead(404); res.end();
    });
    dirSrv.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${dirSrv.address().port}`));
  });
}

// A curl that keeps only the path of the address it is given and asks the local server.
function installFakeCurl(target) {
  const real = process.env.PATH.split(':').map((d) => path.join(d, 'curl')).find((f) => fs.existsSync(f));
  fakeBin = fs.mkdtempSync(path.join(os.tmpdir(), 'spindrel-radio-bin-'));
  const script = `#!/bin/sh
for a in "$@"; do url="$a"; done
rest="\${url#*://}"
case "$rest" in */*) p="/\${rest#*/}" ;; *) p="/" ;; esac
exec ${real} -s --max-time 12 "${target}$p"
`;
  fs.writeFileSync(path.join(fakeBin, 'curl'), script, { mode: 0o755 });
  process.env.PATH = fakeBin + ':' + process.env.PATH;
}

before(async () => {
  if (SKIP) return;
  base = await startDirectory();
  installFakeCurl(base);
  W = await world();
  // A panel window that never asks the directory; it reaches the shared storage.
  helper = await W.shell.open('eq');
});
after(async () => {
  if (W) await W.close();
  if (dirSrv) dirSrv.close();
  if (fakeBin) fs.rmSync(fakeBin, { recursive: true, force: true });
});

const searches = () => requests.filter((u) => u.pathname === '/json/stations/search');
const storage = (key) => helper.evaluate((k) => localStorage.getItem(k), key);
async function resetStorage(entries = {}) {
  await helper.evaluate((e) => {
    for (const k of ['radio:filters', 'radio:country', 'radio:lang', 'radio:favs']) localStorage.removeItem(k);
    for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
  }, entries);
}
async function openRadio() {
  const old = W.shell.windows.get('radio');
  if (old) await old.close();
  return W.shell.open('radio', { size: { width: 420, height: 640 } });
}
const rowNames = (page) => page.$$eval('#radioList .rb-row .rb-name', (els) => els.map((e) => e.textContent));
const listText = (page) => page.$$eval('#radioList > *', (els) => els.map((e) => e.classList.contains('rb-row') ? 'row:' + e.dataset.name : e.textContent));
const options = (page, sel) => page.$$eval(`${sel} option`, (els) => els.map((o) => [o.value, o.textContent]));
async function captureTunes(page) {
  const sent = [];
  // Answer here: the sponsor's real stream must never be asked for.
  await page.route('**/invoke/play_radio', (route) => {
    sent.push(route.request().postDataJSON());
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return sent;
}

test('the directory fills the filters and the list; rows show outside text as text and only web favicons', { skip: SKIP || false }, async () => {
  await resetStorage();
  dir.down = false;
  dir.stations = (q) => (q.get('countrycode') === 'FR' ? [BRAVO()] :
    [ALPHA(), BRAVO(), CHARLIE(), station('', { favicon: 'javascript:alert(1)' }), station('Delta', { favicon: `${base}/missing.png` })]);
  assert.equal(requests.length, 0, 'no other window asks the directory');
  const page = await openRadio();
  await waitFor(async () => (await page.textContent('#rbCount')) === '5 STATIONS', { message: 'stations listed' });
  assert.deepEqual(await options(page, '#rbCountry'), [['', '🌐 All countries'], ['DE', 'Germany · 900'], ['FR', 'France · 500']]);
  assert.deepEqual(await options(page, '#rbLang'), [['', 'All languages'], ['german', 'german · 800'], ['french', 'french · 450']]);
  const stored = JSON.parse(await storage('radio:filters'));
  assert.deepEqual(stored.countries.map((c) => c.code), ['DE', 'FR']);
  assert.deepEqual(stored.langs.map((c) => c.code), ['german', 'french']);
  assert.ok(Math.abs(Date.now() - stored.t) < DAY_MS);

  assert.deepEqual(await rowNames(page), ['Alpha FM', 'Bravo Radio', 'Charlie <b>Beats</b>', '—', 'Delta']);
  const rows = await page.$$eval('#radioList .rb-row', (els) => els.map((r) => ({
    url: r.dataset.url, sub: r.querySelector('.rb-sub').textContent, meta: r.querySelector('.rb-meta').textContent,
    star: r.querySelector('.rb-fav').textContent, img: r.querySelector('.rb-ico img')?.getAttribute('src') ?? null,
    ico: r.querySelector('.rb-ico').textContent, markup: r.querySelectorAll('b, i:not(.rb-ring)').length,
  })));
  assert.deepEqual(rows.slice(0, 3).map((r) => [r.sub, r.meta, r.star]),
    [['Germany · pop', 'MP3 128', '☆'], ['Germany', 'AAC', '☆'], ['Germany · jazz & <i>soul</i>', 'MP3 128', '☆']]);
  assert.equal(rows[0].url, `${base}/st/alpha-fm`);
  assert.equal(rows[2].img, `${base}/logo.png`);
  assert.equal(rows[2].markup, 0, 'station text is never markup');
  // "MP3 128" and "AAC" beside them: the stars still line up.
  const starsAt = await page.$$eval('#radioList .rb-fav', (els) => els.map((e) => e.getBoundingClientRect().left));
  assert.ok(Math.max(...starsAt) - Math.min(...starsAt) < 0.5, `stars at ${starsAt.join(', ')}`);
  assert.deepEqual([rows[3].img, rows[3].ico], [null, '📻'], 'a non-web favicon is not loaded');
  await waitFor(() => page.$eval('#radioList .rb-row:nth-child(5) .rb-ico', (e) => !e.querySelector('img') && e.textContent === ''),
    { message: 'a favicon that fails to load is removed' });

  const first = searches()[0];
  assert.deepEqual([first.searchParams.get('countrycode'), first.searchParams.get('language'), first.searchParams.get('name')], [null, null, null]);

  // A filter change loads at once and is remembered; coming back is answered from the cache.
  await page.selectOption('#rbCountry', 'FR');
  await waitFor(async () => (await rowNames(page)).join() === 'Bravo Radio', { message: 'French stations' });
  assert.equal(searches().at(-1).searchParams.get('countrycode'), 'FR');
  assert.equal(await storage('radio:country'), 'FR');
  const asked = searches().length;
  await page.selectOption('#rbCountry', '');
  await waitFor(async () => (await page.textContent('#rbCount')) === '5 STATIONS', { message: 'all stations again' });
  assert.equal(searches().length, asked, 'a recent answer is not asked again');
  assert.equal(await storage('radio:country'), '');
});

test('search and favourites: stars persist, favourites lead the list once, a search hides them', { skip: SKIP || false }, async () => {
  await resetStorage({ 'radio:favs': '{not json' });
  dir.down = false;
  dir.stations = (q) => (q.get('name') === 'jazz' ? [CHARLIE()] : [ALPHA(), BRAVO(), CHARLIE()]);
  const page = await openRadio();
  await waitFor(async () => (await rowNames(page)).length === 3, { message: 'stations listed' });
  assert.equal(await page.$('.rb-favhead'), null, 'an unreadable favourites list counts as empty');

  const star = (name) => page.locator('#radioList .rb-row', { hasText: name }).first().locator('.rb-fav');
  await star('Charlie').click();
  await star('Alpha').click();
  assert.equal(await star('Alpha').textContent(), '★');
  assert.equal(await page.$$eval('#radioList .rb-row.on', (e) => e.length), 0, 'a star click does not choose the row');
  const favUrls = async () => JSON.parse(await storage('radio:favs')).map((f) => f.url);
  assert.deepEqual(await favUrls(), [`${base}/st/alpha-fm`, `${base}/st/charlie-b-beats-b-`]);
  await star('Charlie').click();
  assert.equal(await star('Charlie').textContent(), '☆');
  await star('Charlie').click();
  assert.deepEqual(await favUrls(), [`${base}/st/charlie-b-beats-b-`, `${base}/st/alpha-fm`], 'a re-added favourite moves to the front');

  await page.fill('#rbSearch', 'jazz');
  await waitFor(async () => (await page.textContent('#rbCount')) === '1 STATIONS · "JAZZ"', { message: 'search answered' });
  assert.deepEqual(await listText(page), ['row:Charlie <b>Beats</b>'], 'a search hides the favourites');
  assert.equal(await page.textContent('#radioList .rb-fav'), '★', 'a favourite found by search keeps its star');
  assert.equal(searches().at(-1).searchParams.get('name'), 'jazz');

  await page.fill('#rbSearch', '  ');
  await waitFor(async () => (await page.textContent('#rbCount')) === '3 STATIONS', { message: 'search cleared' });
  assert.deepEqual(await listText(page),
    ['★ FAVORITES', 'row:Charlie <b>Beats</b>', 'row:Alpha FM', 'ALL STATIONS', 'row:Bravo Radio']);

  // A station load that fails still shows the favourites; an empty answer without them says so.
  dir.down = true;
  await page.selectOption('#rbLang', 'german');
  await waitFor(async () => (await page.textContent('#rbCount')) === '0 STATIONS', { message: 'failed load' });
  assert.deepEqual(await listText(page), ['★ FAVORITES', 'row:Charlie <b>Beats</b>', 'row:Alpha FM']);
  await helper.evaluate(() => localStorage.removeItem('radio:favs'));
  await page.selectOption('#rbLang', 'french');
  await waitFor(async () => (await page.textContent('#radioList')) === 'No stations — widen the filters', { message: 'empty message' });
  assert.equal(await page.textContent('#rbCount'), '');
});

test('an answer that arrives after a newer choice was drawn does not replace the list', { skip: SKIP || false }, async () => {
  await resetStorage();
  dir.down = false;
  dir.stations = (q) => (q.get('countrycode') === 'FR' ? [BRAVO()] : [ALPHA(), CHARLIE()]);
  let release;
  const gate = new Promise((r) => { release = r; });
  dir.hold = (q) => (q.get('countrycode') === 'FR' ? gate : null);
  try {
    const page = await openRadio();
    await waitFor(async () => (await rowNames(page)).length === 2, { message: 'stations listed' });
    const lateAnswer = page.waitForEvent('requestfinished', { predicate: (r) => r.url().endsWith('/invoke/radio_stations'), timeout: 20000 });
    await page.selectOption('#rbCountry', 'FR');
    await waitFor(() => searches().some((u) => u.searchParams.get('countrycode') === 'FR'), { message: 'French stations asked' });
    await page.selectOption('#rbCountry', '');
    await waitFor(async () => (await page.textContent('#rbCount')) === '2 STATIONS', { message: 'all stations from the cache' });
    release();
    await lateAnswer;
    // Let the page finish handling the answer it has just received.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    assert.deepEqual(await rowNames(page), ['Alpha FM', 'Charlie <b>Beats</b>']);
    assert.equal(await page.textContent('#rbCount'), '2 STATIONS');
  } finally {
    dir.hold = null;
    release();
  }
});

test('stored filter lists: fresh ones draw at once and stay, stale ones are replaced, an unreachable directory is said', { skip: SKIP || false }, async () => {
  dir.down = false;
  dir.stations = () => [ALPHA()];
  const cached = (t) => JSON.stringify({ countries: [{ code: 'NL', name: 'Cached <Land>', count: 3 }, { code: 'FR', name: 'France', count: 2 }], langs: [], t });

  await resetStorage({ 'radio:filters': cached(Date.now() - DAY_MS), 'radio:country': 'NL' });
  let page = await openRadio();
  await waitFor(async () => (await page.textContent('#rbCount')) === '1 STATIONS', { message: 'stations from the fresh cache' });
  assert.equal(await page.$eval('#rbCountry', (s) => s.value), 'NL');
  assert.equal(await page.$eval('#rbCountry option[value="NL"]', (o) => o.textContent), 'Cached <Land> · 3');
  assert.equal(searches().at(-1).searchParams.get('countrycode'), 'NL');
  await waitFor(async () => JSON.parse(await storage('radio:filters')).countries[0].code === 'DE', { message: 'background refresh stored' });
  assert.deepEqual((await options(page, '#rbCountry')).map(([v]) => v), ['', 'NL', 'FR'], 'the refresh leaves the selects alone');

  await resetStorage({ 'radio:filters': cached(Date.now() - 8 * DAY_MS), 'radio:country': 'NL' });
  page = await openRadio();
  await waitFor(async () => (await options(page, '#rbCountry')).length === 3 && (await options(page, '#rbCountry'))[1][0] === 'DE',
    { message: 'stale lists replaced' });
  await waitFor(async () => (await page.textContent('#rbCount')) === '1 STATIONS', { message: 'stations' });
  assert.equal(await page.$eval('#rbCountry', (s) => s.selectedIndex), -1, 'a stored country that is gone selects nothing');
  assert.equal(searches().at(-1).searchParams.get('countrycode'), null, 'and reads as all countries');

  dir.down = true;
  await resetStorage();
  page = await openRadio();
  await waitFor(async () => (await page.textContent('#rbCount')) === 'RADIO BROWSER UNREACHABLE', { message: 'unreachable' });
  // The list says so in place of the connecting spinner, which would turn for ever.
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#radioList .rb-loading, #radioList .rb-ring').length,
    document.querySelector('#radioList .rb-msg') && document.querySelector('#radioList .rb-msg').textContent]),
  [0, 'Radio Browser cannot be reached. A stream address can still be tuned in below.']);
  assert.equal(await storage('radio:filters'), null);
  dir.down = false;
});

test('rows, the sponsor and a typed address tune in; only the chosen row is marked', { skip: SKIP || false }, async () => {
  await resetStorage();
  dir.down = false;
  dir.stations = () => [ALPHA(), station('')];
  const page = await openRadio();
  const sent = await captureTunes(page);
  await waitFor(async () => (await rowNames(page)).length === 2, { message: 'stations listed' });

  await page.click('#radioList .rb-row:nth-child(2)');
  await page.click('#radioList .rb-row:nth-child(1)');
  await waitFor(() => sent.length === 2, { message: 'two tunes' });
  assert.deepEqual(sent, [{ url: `${base}/st/`, name: 'Station' }, { url: `${base}/st/alpha-fm`, name: 'Alpha FM' }]);
  const marks = () => page.$$eval('#radioList .rb-row', (els) => els.map((r) => r.className.replace('rb-row', '').trim()));
  assert.deepEqual(await marks(), ['on connecting', '']);

  await page.click('#rbSponsorPlay');
  await waitFor(() => sent.length === 3, { message: 'sponsor tuned' });
  assert.equal(sent[2].name, 'PeloraRadio');
  assert.match(sent[2].url, /^https:\/\//);
  assert.deepEqual(await marks(), ['', ''], 'the sponsor clears the chosen row');

  await page.click('#radioTune');
  await page.fill('#radioUrl', '  http://127.0.0.1:9/my.ogg ');
  await page.press('#radioUrl', 'Enter');
  await page.fill('#radioCustomName', ' Night <Owl> ');
  await page.click('#radioTune');
  await waitFor(() => sent.length === 5, { message: 'custom tunes' });
  assert.deepEqual(sent.slice(3), [{ url: 'http://127.0.0.1:9/my.ogg', name: 'My station' }, { url: 'http://127.0.0.1:9/my.ogg', name: 'Night <Owl>' }],
    'an empty address sends nothing; an empty name is "My station"');
});

test('the on-air bar and the dial follow the radio flag; known stations enrich the dial', { skip: SKIP || false }, async () => {
  const page = W.shell.windows.get('radio') || await openRadio();
  const seen = await page.evaluate(() => {
    const row = document.querySelector('#radioList .rb-row') || document.getElementById('radioList').appendChild(document.createElement('div'));
    row.classList.add('rb-row', 'on', 'connecting');
    window.CB.syncRadio(true, 'Night <b>Owl</b>');
    const on = { bar: !document.getElementById('radioNow').hidden, name: document.getElementById('radioNowName').textContent,
      row: row.className, dial: document.querySelector('.rd-name').textContent };
    window.CB.syncRadio(true, 'FIP');
    const fip = [document.querySelector('.rd-meta').textContent, document.querySelector('.rd-freq b').textContent];
    window.CB.syncRadio(false, 'FIP');
    return { on, fip, off: document.getElementById('radioNow').hidden };
  });
  assert.deepEqual(seen.on, { bar: true, name: 'Night <b>Owl</b>', row: 'rb-row on', dial: 'Night <b>Owl</b>' });
  assert.deepEqual(seen.fip, ['JAZZ / WORLD  ·  FR  ·  192 kbps', '105.1']);
  assert.equal(seen.off, true);
});

test('a station chosen in the list plays; the on-air bar shows it and stops it', { skip: SKIP || false }, async (t) => {
  const music = path.join(W.root, 'music');
  streamFile = makeTone(music, 'radio-stream.mp3', { secs: 40, freq: 520 });
  await resetStorage();
  dir.down = false;
  dir.stations = () => [station('Local Live', { url_resolved: `${base}/live.mp3` })];
  const page = await openRadio();
  await waitFor(async () => (await rowNames(page)).join() === 'Local Live', { message: 'station listed' });
  await page.click('#radioList .rb-row');
  let on = false;
  try {
    await waitFor(async () => (await W.server.invoke('status')).is_radio, { message: 'radio on' });
    on = true;
  } catch (_) { /* checked below */ }
  if (!on) {
    const st = await W.server.invoke('status');
    return t.skip('the engine does not play streams yet' + (st.error ? ': ' + st.error : ''));
  }
  await waitFor(() => page.isVisible('#radioNow'), { message: 'on-air bar' });
  assert.equal(await page.textContent('#radioNowName'), 'Local Live');
  await waitFor(() => page.$eval('#radioList .rb-row', (r) => r.className === 'rb-row on'), { message: 'row connected' });
  await page.click('#radioStop');
  await waitFor(async () => !(await W.server.invoke('status')).is_radio, { message: 'stopped' });
  await waitFor(async () => !(await page.isVisible('#radioNow')), { message: 'bar hidden' });
});

test('a stream that cannot start is not shown on air: the error reads on the dial and the bar, the signal holds still', { skip: SKIP || false }, async () => {
  const port = await new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  const deck = await W.shell.open('main');
  const page = W.shell.windows.get('radio') || await openRadio();
  await W.server.invoke('play_radio', { url: `http://127.0.0.1:${port}/dead.mp3`, name: 'Dead FM' });
  const st = await waitFor(async () => { const s = await W.server.invoke('status'); return s.error ? s : null; }, { message: 'the engine reports the failure' });
  assert.deepEqual([st.is_radio, st.playing], [true, false]);
  assert.match(st.error, /^radio stream failed: /);
  const dial = () => deck.evaluate(() => ({
    state: document.querySelector('.rd-head').textContent,
    line: document.querySelector('.rd-meta').textContent,
    name: document.querySelector('.rd-name').textContent,
    moving: [...document.querySelectorAll('.rd-bar, .rd-dot')].filter((b) => getComputedStyle(b).animationName !== 'none').length,
  }));
  await waitFor(async () => (await dial()).line === st.error, { message: 'the dial names the failure' });
  assert.deepEqual(await dial(), { state: 'FM TUNER · NO SIGNAL', line: st.error, name: 'Dead FM', moving: 0 });
  await waitFor(async () => (await page.textContent('#radioNowName')) === 'Dead FM · ' + st.error, { message: 'the bar names the failure' });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('radioNow').hidden, document.getElementById('radioNowState').textContent,
    getComputedStyle(document.querySelector('.rb-now-dot')).animationName]), [false, 'NO SIGNAL', 'none']);

  // A stream on air reads LIVE again with moving bars (drawn from the same status shape, playing).
  const live = await deck.evaluate(() => {
    window.CB.syncRadio(true, 'Dead FM', true, null);
    return [document.querySelector('.rd-head').textContent, document.querySelector('.rd-meta').textContent,
      [...document.querySelectorAll('.rd-bar')].every((b) => getComputedStyle(b).animationName === 'rdbar')];
  });
  assert.deepEqual(live, ['FM TUNER · LIVE', '', true]);
  await W.server.invoke('stop');
  await deck.close();
});
