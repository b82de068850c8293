// The windows at a big library's scale, in Chromium through the browser
// harness: 2,000 tapes with designs, one tape of 20,000 tracks, a queue of
// 20,000 files. Each given transport (default: this build's) serves its own
// embedded front end, so two builds are measured side by side in one run.
// Figures per build:
//   tapes window: time from opening to the rows in sight (drawn with their
//   thumbnails); the longest main-thread task while it opens and while a
//   search is typed; its main thread's busy share of a core while idle with
//   the window open; the page's JS heap and element count once open;
//   the 20,000-track tape: time to its rows shown, and from ▶ PLAY to playing;
//   playlist with the 20,000-file queue: busy share of a core while idle, an
//   empty playlist's for comparison, and the time from a wheel step to the
//   next frame drawn after the list moved.
// Goals: rows in sight within 1 s; no task over 100 ms; idle open tapes window
// at most 2 points of a core; the big tape shown and playing within 1 s each;
// PL idle at most 1 point over an empty PL; a wheel step within 50 ms.
// Usage: node bench/frontend/scale.mjs [test-server ...]   TAPES=2000 BIG=20000 IDLE_S=5
// PARTS=pl measures the playlist alone (its data made without the tapes).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const H = await import(path.join(HERE, '../../tests/browser/harness.mjs'));
const D = await import(path.join(HERE, 'scale_data.mjs'));
const servers = process.argv.slice(2).length ? process.argv.slice(2) : [H.serverCommand()];
const TAPES = Number(process.env.TAPES || 2000);
const BIG = Number(process.env.BIG || 20000);
const IDLE_S = Number(process.env.IDLE_S || 5);
const ONLY_PL = process.env.PARTS === 'pl';
const LONG_MS = 600000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.floor(s.length / 2)] : NaN; };

// Long tasks of the page, from its first script on.
const LONG_TASKS = () => {
  window.__long = [];
  try {
    new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); })
      .observe({ type: 'longtask', buffered: true });
  } catch (_) { /* no long-task timing */ }
};
const longest = (page) => page.evaluate(() => { const m = Math.max(0, ...window.__long); window.__long.length = 0; return m; });

// The share of one core the page's main thread was busy over `secs`.
async function busyShare(page, secs) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const at = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await at();
  await sleep(secs * 1000);
  const b = await at();
  await cdp.detach();
  return ((b.TaskDuration - a.TaskDuration) / (b.Timestamp - a.Timestamp)) * 100;
}
async function heap(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
  await cdp.detach();
  return { mb: m.JSHeapUsedSize / 1048576, nodes: m.Nodes };
}

async function measureTapes(W, out) {
  // The tapes window, opened on the first tape of the list.
  await W.shell.context.addInitScript(LONG_TASKS);
  const t0 = Date.now();
  const lib = await W.shell.open('lib', { size: { width: 1040, height: 720 } });
  await H.waitFor(() => lib.evaluate(() => {
    const l = document.getElementById('cassList');
    const r = l && l.querySelector('.ulib-tape-row');
    return !!(r && r.querySelector('.ulib-thumb svg, .ulib-thumb img') && r.getBoundingClientRect().height > 0);
  }), { timeout: LONG_MS, interval: 20, message: 'rows in sight' });
  out.rowsMs = Date.now() - t0;
  await sleep(1500);
  out.openLongMs = await longest(lib);

  await lib.click('#cassSearch');
  for (let i = 0; i < 2; i++) {
    await lib.keyboard.type('tape 1', { delay: 150 });
    for (let j = 0; j < 6; j++) await lib.keyboard.press('Backspace', { delay: 150 });
  }
  await sleep(500);
  out.typeLongMs = await longest(lib);
  await lib.locator('#cassSearch').blur();
  out.libIdle = await busyShare(lib, IDLE_S);
  Object.assign(out, { libHeap: await heap(lib) });

  // The 20,000-track tape.
  await longest(lib);
  const t1 = Date.now();
  await lib.evaluate((n) => { window.openCassetteView(n); }, D.BIG_TAPE);
  await H.waitFor(() => lib.evaluate(() => !!document.querySelector('#cassViewBody .cv-row')), { timeout: LONG_MS, interval: 20, message: 'big tape rows' });
  out.bigShownMs = Date.now() - t1;
  await sleep(1000);
  const t2 = Date.now();
  await lib.click('#tapePlay');
  await H.waitFor(async () => { const s = await W.server.invoke('status'); return s.playing && s.cassette === D.BIG_TAPE; },
    { timeout: LONG_MS, interval: 20, message: 'playing' });
  out.playMs = Date.now() - t2;
  // The deck's view of it: the contents mark the playing row.
  await H.waitFor(() => lib.evaluate(() => !!document.querySelector('#cassViewBody .cv-row.is-playing')), { timeout: LONG_MS, message: 'marked' });
  out.playMarkedMs = Date.now() - t2;
  out.bigLongMs = await longest(lib);
  out.libPlayingIdle = await busyShare(lib, IDLE_S);
  await W.server.invoke('stop').catch(() => {});
  await lib.close();
}

async function measure(server) {
  process.env.SPINDREL_TEST_SERVER = server;
  const W = await H.world();
  const out = {};
  try {
    // An empty playlist first, for comparison.
    const pl0 = await W.shell.open('pl', { size: { width: 496, height: 420 } });
    await sleep(1500);
    out.plEmptyIdle = await busyShare(pl0, IDLE_S);
    await pl0.close();
    const { links } = await D.makeLibrary(H, W, { tapes: ONLY_PL ? 0 : TAPES, big: BIG, bigTape: !ONLY_PL });
    if (!ONLY_PL) await measureTapes(W, out);

    // The playlist: empty, then with the long queue.
    await W.server.invoke('load_queue', { paths: links, start: 0 });
    await W.server.invoke('pause').catch(() => {});
    const pl = await W.shell.open('pl', { size: { width: 496, height: 420 } });
    await H.waitFor(() => pl.evaluate(() => !!document.querySelector('#plList .pl-row')), { timeout: LONG_MS, message: 'pl rows' });
    await sleep(1500);
    out.plIdle = await busyShare(pl, IDLE_S);
    await pl.evaluate(() => {
      const b = document.getElementById('plBody');
      window.__wheel = [];
      let t = 0;
      b.addEventListener('wheel', () => { t = performance.now(); }, { passive: true, capture: true });
      b.addEventListener('scroll', () => { const s = t; if (s) requestAnimationFrame(() => setTimeout(() => window.__wheel.push(performance.now() - s), 0)); t = 0; });
    });
    const box = await pl.locator('#plBody').boundingBox();
    await pl.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 20; i++) { await pl.mouse.wheel(0, 100); await sleep(120); }
    await sleep(500);
    const steps = await pl.evaluate(() => window.__wheel);
    out.wheelMs = median(steps);
    out.wheelMaxMs = Math.max(...steps);
    out.wheelSeen = steps.length;
    await pl.close();
  } finally {
    await W.close();
  }
  return out;
}

const f = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : String(v));
const rows = (ONLY_PL ? (r) => r.filter(([name]) => name.startsWith('PL')) : (r) => r)([
  ['tapes: rows in sight after opening (ms)', (o) => o.rowsMs, 1000],
  ['tapes: longest task while opening (ms)', (o) => o.openLongMs, 100],
  ['tapes: longest task while typing a search (ms)', (o) => o.typeLongMs, 100],
  ['tapes: idle window open, % of a core', (o) => o.libIdle, 2],
  ['tapes: JS heap once open (MB)', (o) => o.libHeap.mb, null],
  ['tapes: elements once open', (o) => o.libHeap.nodes, null],
  ['big tape: rows shown (ms)', (o) => o.bigShownMs, 1000],
  ['big tape: ▶ PLAY to playing (ms)', (o) => o.playMs, 1000],
  ['big tape: ▶ PLAY to the row marked (ms)', (o) => o.playMarkedMs, null],
  ['big tape: longest task (ms)', (o) => o.bigLongMs, 100],
  ['big tape playing: window idle, % of a core', (o) => o.libPlayingIdle, null],
  ['PL empty: idle, % of a core', (o) => o.plEmptyIdle, null],
  ['PL long queue: idle, % of a core', (o) => o.plIdle, null],
  ['PL long queue: wheel step to frame, median (ms)', (o) => o.wheelMs, 50],
  ['PL long queue: wheel step to frame, worst (ms)', (o) => o.wheelMaxMs, null],
]);
const results = [];
for (const s of servers) {
  console.log(`# measuring ${s}`);
  results.push(await measure(s));
}
console.log(`# ${ONLY_PL ? '' : `${TAPES} tapes with designs, a ${BIG}-track tape, `}a ${BIG}-file queue; Chromium, no throttling`);
console.log(['figure', ...servers.map((s, i) => (i ? `build ${i + 1}` : 'build 1')), ...(servers.length > 1 ? ['ratio 2/1'] : []), 'goal'].join(' | '));
for (const [name, get, goal] of rows) {
  const v = results.map(get);
  const ratio = servers.length > 1 && v[0] ? [f(v[1] / v[0], 3)] : servers.length > 1 ? ['-'] : [];
  console.log([name, ...v.map((x) => f(x, 1)), ...ratio, goal == null ? '' : '≤ ' + goal].join(' | '));
}
const lib = results.map((o) => o.libIdle - o.plEmptyIdle);
if (!ONLY_PL) console.log(['tapes idle over an empty window (PL), points', ...lib.map((x) => f(x, 1)), ...(servers.length > 1 ? ['-'] : []), '≤ 2'].join(' | '));
const pl = results.map((o) => o.plIdle - o.plEmptyIdle);
console.log(['PL long queue idle over empty PL, points', ...pl.map((x) => f(x, 1)), ...(servers.length > 1 ? ['-'] : []), '≤ 1'].join(' | '));
servers.forEach((s, i) => console.log(`build ${i + 1}: ${s}`));
