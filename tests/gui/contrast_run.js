// Runs in every window of the real shell: the deck brings on each of its
// states and then opens each panel in turn; each window, in each skin,
// measures every text against the pixels WebKitGTK drew behind it. The
// test's helper server (window.CONTRAST_SERVER) plays the stations, shoots the
// screen, gathers the panels' parts and takes the report.
(async function () {
  'use strict';
  const label = window.__SPINDREL_INTERNALS__.label;
  const S = window.__SPINDREL__, P = window.contrastProbe, base = window.CONTRAST_SERVER;
  const PANELS = ['lib', 'pl', 'eq', 'radio', 'skn', 'opt', 'addons'];
  const SKINS = ['zelto-amber', 'midnight-green', 'cherry-pop', 'ocean-deck', 'cream-classic', 'grape-jam', 'sunset-drive'];
  const TAPE = 'Night Drive';
  const log = (msg) => S.invoke('debug_log', { msg: 'contrast: ' + msg }).catch(() => {});
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const frames = async (n) => { for (let i = 0; i < n; i++) await frame(); };
  // Waits for ok(), looking again (after look(), when given) every 100 ms.
  const until = async (ok, what, look) => {
    for (let i = 0; i < 1200; i++) {
      if (look) await look();
      if (ok()) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('never came: ' + what);
  };
  const post = (where, body) => fetch(base + where, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  const dialSays = (t) => () => {
    const dial = document.querySelector('[data-radio-dial]');
    return !!dial && !dial.hidden && !!dial.querySelector('.rd-state')?.textContent.endsWith(t);
  };
  const pillShown = () => { const p = document.querySelector('[data-rec-pill]'); return !!p && !p.hidden; };
  const radio = (path) => S.invoke('play_radio', { url: base + path, name: 'Harbour FM 101.5' });
  const STATES = [
    { name: 'deck', ready: () => !!document.querySelector('.key-rec') && document.querySelector('[data-empty]')?.hidden },
    { name: 'deck menu', show: () => document.getElementById('deckMenuBtn').click(),
      ready: () => !document.getElementById('deckMenu').hidden,
      hide: () => document.getElementById('deckMenuBtn').click() },
    { name: 'deck notice', show: () => window.deckToast('✓ UP TO DATE · v0.10.3') },
    { name: 'radio dial', show: () => radio('/stream.mp3'), ready: () => dialSays('LIVE')() && pillShown() },
    { name: 'radio dial recording', show: () => S.invoke('toggle_record'),
      ready: () => !!document.querySelector('.key-rec.is-rec'), hide: () => S.invoke('toggle_record') },
    { name: 'radio dial connecting', show: () => radio('/quiet.mp3'), ready: () => dialSays('CONNECTING')() && pillShown() },
    // The failure's notice is measured in its own state; here the dial under it.
    { name: 'radio dial without a signal', show: () => radio('/missing.mp3'),
      ready: () => dialSays('NO SIGNAL')() && !!document.getElementById('deckToast')?.hidden },
  ];
  // The window's texts in every skin; shot is the window's title.
  async function everySkin(state, bad, shot = {}) {
    for (const skin of SKINS) {
      window.applySkin(skin);
      // A shot the screen took before the page's last paint reached it
      // reads short: a skin whose texts miss is measured again, waiting
      // longer, and only what misses every time counts.
      let missed = [];
      for (let attempt = 1; attempt <= 3; attempt++) {
        await frames(3 * attempt);
        const texts = P.texts();
        const shown = await post('/shot', shot);
        const show = P.hideTexts();
        await frames(3 * attempt);
        const hidden = await post('/shot', shot);
        show();
        const measured = await P.measureDrawn({ shown: base + shown.url, hidden: base + hidden.url, texts, origin: hidden.origin });
        missed = P.failures(measured, `${state} · ${skin}`);
        if (!missed.length) break;
      }
      bad.push(...missed);
    }
  }
  const bad = [];
  if (label !== 'main') {
    try {
      await until(() => !document.getElementById('boot-loader'), label + ': boot');
      // A panel fills in from the back end and fades its parts in after it
      // shows: measured once its text has held still for half a second and
      // nothing but the endless animations runs.
      let last = '', still = 0;
      await until(() => still >= 5 && document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity),
        label + ': its panel', async () => {
          const now = document.body.innerText;
          still = now === last ? still + 1 : 0;
          last = now;
        });
      await everySkin(label, bad, { name: label });
      await post('/part', { failures: bad });
    } catch (e) {
      await post('/part', { failures: bad, error: label + ': ' + String(e) });
    }
    return;
  }
  try {
    await until(() => !document.getElementById('boot-loader'), 'boot');
    await S.invoke('create_cassette', { name: TAPE, lengthMin: 90, color: '#c05c35', design: '' });
    await S.invoke('add_to_cassette', { name: TAPE, paths: window.CONTRAST_MUSIC, side: 0 });
    await S.invoke('load_cassette', { name: TAPE, start: 0, side: 0 });
    await S.invoke('pause');
    for (const state of STATES) {
      log('state ' + state.name);
      if (state.show) await state.show();
      if (state.ready) await until(state.ready, state.name);
      await everySkin(state.name, bad);
      if (state.hide) await state.hide();
    }
    // Each panel measures itself once open, and is closed when its part is in.
    for (const [i, name] of PANELS.entries()) {
      log('panel ' + name);
      await S.invoke('open_panel', { name });
      let parts = 0;
      await until(() => parts > i, 'the ' + name + ' window\'s measure', async () => {
        parts = await fetch(base + '/parts').then((r) => r.json());
      });
      await S.invoke('toggle_panel', { name });
    }
    await post('/report', { failures: [...new Set(bad)] });
  } catch (e) {
    await post('/report', { failures: [...new Set(bad)], error: String(e) + (e && e.stack ? '\n' + e.stack : '') });
  }
})();
