// Cost of one key typed into the tapes window's search, 200 tapes in the
// library, Chromium at 4x CPU throttling. Per key: the page's work from the
// key to a laid-out page (script, style and layout), and from the key to the
// next frame. Goal: at most 16 ms of work per key.
// Usage: node bench/frontend/search_keys.mjs [test-server ...]
//   each given transport (default: this build's) serves its own embedded
//   front end, so the builds of two trees are measured side by side, round
//   after round. ROUNDS=3 TAPES=200.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const H = await import(path.join(HERE, '../../tests/browser/harness.mjs'));
const servers = process.argv.slice(2).length ? process.argv.slice(2) : [H.serverCommand()];
const ROUNDS = Number(process.env.ROUNDS || 3);
const TAPES = Number(process.env.TAPES || 200);
const QUERY = 'tape 1';
const STYLES = ['classic', 'stripes80', 'neon80', 'wedge80', 'techno', 'blocks', 'fullband', 'retro'];

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const p95 = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(s.length * 0.95))]; };

async function measure(server) {
  process.env.SPINDREL_TEST_SERVER = server;
  const W = await H.world();
  try {
    const music = path.join(W.root, 'music');
    const tones = [];
    for (let i = 0; i < 10; i++) tones.push(H.makeTone(music, `song${i}.mp3`, { secs: 1, freq: 300 + 20 * i }));
    for (let i = 0; i < TAPES; i++) {
      const name = `Tape ${i}`;
      const design = JSON.stringify({ layout: STYLES[i % STYLES.length], shell: 'standard' });
      await W.server.invoke('create_cassette', { name, lengthMin: 90, color: '#c05c35', design });
      await W.server.invoke('add_to_cassette', { name, paths: tones, side: 0 });
    }
    const lib = await W.shell.open('lib', { size: { width: 1040, height: 720 } });
    // Only the rows in sight are drawn: the whole list is read, and its first rows are there.
    await H.waitFor(() => lib.evaluate((n) => window.libFull.length === n && !!document.querySelector('#cassList .ulib-tape-row'), TAPES),
      { timeout: 60000, message: 'tapes' });
    await lib.evaluate(() => {
      const search = document.getElementById('cassSearch');
      window.__keys = [];
      let t0 = 0;
      search.addEventListener('keydown', () => { t0 = performance.now(); }, true);
      // Registered after the page's own handler, so it runs after it.
      search.addEventListener('input', () => {
        void document.getElementById('cassList').getBoundingClientRect();
        const work = performance.now() - t0;
        requestAnimationFrame(() => setTimeout(() => window.__keys.push({ work, frame: performance.now() - t0 }), 0));
      });
    });
    const cdp = await lib.context().newCDPSession(lib);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    await lib.click('#cassSearch');
    for (let i = 0; i < 3; i++) {
      await lib.keyboard.type(QUERY, { delay: 150 });
      for (let j = 0; j < QUERY.length; j++) await lib.keyboard.press('Backspace', { delay: 150 });
    }
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await new Promise((r) => setTimeout(r, 500));
    const keys = await lib.evaluate(() => window.__keys);
    return { work: keys.map((k) => k.work), frame: keys.map((k) => k.frame) };
  } finally {
    await W.close();
  }
}

const results = servers.map(() => ({ work: [], frame: [] }));
for (let r = 0; r < ROUNDS; r++) {
  for (let i = 0; i < servers.length; i++) {
    const m = await measure(servers[i]);
    results[i].work.push(median(m.work));
    results[i].frame.push(median(m.frame));
    console.log(`round ${r + 1} ${servers[i]}: work median ${median(m.work).toFixed(1)} ms, p95 ${p95(m.work).toFixed(1)} ms; ` +
      `to the next frame median ${median(m.frame).toFixed(1)} ms`);
  }
}
for (let i = 0; i < servers.length; i++) {
  const w = median(results[i].work), f = median(results[i].frame);
  const ratio = i > 0 ? ` (×${(w / median(results[0].work)).toFixed(2)} of the first)` : '';
  console.log(`${servers[i]}: ${TAPES} tapes, 4x throttled: ${w.toFixed(1)} ms of work per key${ratio}, ` +
    `${f.toFixed(1)} ms to the next frame; goal <= 16 ms: ${w <= 16 ? 'met' : 'NOT met'}`);
}
