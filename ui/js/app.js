// The page's own side: which window this is, the skins, the drawing of the
// deck (bay, meters, lid, views) and the panels that need no status of their
// own. Talking to the back end beyond start-up is bridge.js's job; app.js
// hands it the drawing functions as window.CB.
(function () {
  'use strict';

  const S = window.__SPINDREL__;
  const HAS_INTERNALS = !!window.__SPINDREL_INTERNALS__;

  // ---------------------------------------------------------------- window label and mode
  function windowLabel() {
    if (typeof window.__PANEL_LABEL__ === 'string' && window.__PANEL_LABEL__) return window.__PANEL_LABEL__;
    if (!S) return null;
    try {
      const w = S.window.current();
      if (w && typeof w.label === 'string' && w.label) return w.label;
    } catch (_) { /* a fresh secondary window may not be ready yet */ }
    return 'main';
  }
  const LABEL = windowLabel();
  const MODE = !S ? 'browser' : (LABEL === 'main' ? 'deck' : 'panel');
  window.SPINDREL_LABEL = LABEL;
  window.SPINDREL_MODE = MODE;

  // The script interface can arrive after the modules ran; reload once to pick it up.
  const RELOAD_KEY = 'spindrel-shell-reload';
  try {
    if (MODE === 'browser' && HAS_INTERNALS) {
      if (!sessionStorage.getItem(RELOAD_KEY)) {
        sessionStorage.setItem(RELOAD_KEY, '1');
        location.reload();
        return;
      }
    } else {
      sessionStorage.removeItem(RELOAD_KEY);
    }
  } catch (_) { /* storage refused: run as we are */ }

  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const raf = (fn) => requestAnimationFrame(fn);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  function currentWindow() {
    if (!S) return null;
    try { return S.window.current(); } catch (_) { return null; }
  }
  const WIN = currentWindow();
  // Commands that can start or end what plays: the window that sent one tells
  // the others, so that a hidden one, which asks for the status seldom while
  // nothing plays, looks at once (bridge.js).
  const PLAYER_COMMANDS = new Set(['play', 'pause', 'stop', 'next_track', 'prev_track', 'play_index', 'load_queue',
    'enqueue', 'load_cassette', 'insert_cassette', 'restore_session', 'play_radio', 'toggle_record', 'flip_side']);
  function invoke(cmd, args) {
    if (!S) return Promise.reject('no shell');
    let reply;
    try { reply = Promise.resolve(S.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
    if (PLAYER_COMMANDS.has(cmd)) {
      reply.then(() => { try { Promise.resolve(S.event.emit('player-changed', null)).catch(() => {}); } catch (_) { /* no events */ } }, () => {});
    }
    return reply;
  }
  function winCall(fn) {
    try { return Promise.resolve(fn()).catch(() => undefined); } catch (_) { return Promise.resolve(); }
  }

  // ---------------------------------------------------------------- shared utilities
  function fmt(secs) {
    const s = Number(secs);
    if (!Number.isFinite(s) || s < 0) return '00:00';
    const t = Math.floor(s);
    return String(Math.floor(t / 60)).padStart(2, '0') + ':' + String(t % 60).padStart(2, '0');
  }
  function fmtLong(secs) {
    const s = Number(secs);
    if (!Number.isFinite(s) || s < 0) return '00:00';
    const t = Math.floor(s);
    if (t < 3600) return fmt(t);
    const h = Math.floor(t / 3600), m = Math.floor((t % 3600) / 60), r = t % 60;
    return h + ':' + String(m).padStart(2, '0') + ':' + String(r).padStart(2, '0');
  }
  function escapeHtml(text) {
    return String(text == null ? '' : text)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  const TOAST_MS = 2400;
  let toastTimer = 0;
  function deckToast(text) {
    let el = document.getElementById('deckToast');
    if (!el) {
      el = document.createElement('div');
      el.id = 'deckToast';
      el.className = 'toast';
    }
    // Over the deck in the deck window; over the whole window in a panel
    // window and in the mini view, where the deck is hidden.
    const cl = document.body.classList;
    const host = cl.contains('role-panel') || cl.contains('role-mini') ? document.body : (document.getElementById('deck') || document.body);
    if (el.parentElement !== host) host.appendChild(el);
    el.textContent = String(text == null ? '' : text);
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.hidden = true; }, TOAST_MS);
  }
  // The calls every later module makes to the back end and to the window's storage.
  const ignore = () => {};
  const send = (cmd, args) => { invoke(cmd, args).catch(ignore); };
  const errText = (e) => String((e && e.message) || e || '');
  window.SPINDREL_LINK = { invoke, send, ignore, errText, storeGet, storeSet };
  window.fmt = fmt;
  window.fmtLong = fmtLong;
  window.escapeHtml = escapeHtml;
  window.deckToast = deckToast;

  // ---------------------------------------------------------------- fixed scale
  window.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false });
  for (const g of ['gesturestart', 'gesturechange', 'gestureend']) {
    document.addEventListener(g, (e) => e.preventDefault(), { passive: false });
  }
  window.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && ['+', '-', '=', '0'].includes(e.key)) e.preventDefault();
  });

  // ---------------------------------------------------------------- tooltips
  // A control's tooltip goes when the control is pressed and stays away until
  // the pointer has left it: its title is put aside meanwhile (the web view
  // would draw it again at the next move over the control).
  const untitled = new Map();  // element -> its title
  function giveBackTitles(keep) {
    for (const [el, title] of untitled) {
      if (el === keep) continue;
      untitled.delete(el);
      if (!el.hasAttribute('title')) el.setAttribute('title', title);
    }
  }
  document.addEventListener('pointerdown', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[title]') : null;
    giveBackTitles(el);
    if (!el || !el.getAttribute('title') || untitled.has(el)) return;
    untitled.set(el, el.getAttribute('title'));
    el.removeAttribute('title');
    // A key that captures the pointer is left, for the page, when it lets the
    // capture go; the title comes back only once the pointer is really off it.
    const leave = (ev) => {
      const over = document.elementFromPoint(ev.clientX, ev.clientY);
      if (over && el.contains(over)) { el.addEventListener('pointerleave', leave, { once: true }); return; }
      giveBackTitles(null);
    };
    el.addEventListener('pointerleave', leave, { once: true });
  }, true);

  // ---------------------------------------------------------------- skins and transparency
  const SKINS = [
    { id: 'zelto-amber', name: 'Zelto Amber', cap: 'DEFAULT · WARM', sw: ['#242428', '#ffab2e', '#c05c35', '#e8e2d6'] },
    { id: 'midnight-green', name: 'Midnight Green', cap: 'CONSOLE · COOL', sw: ['#141a1d', '#39e08a', '#2f7d5a', '#d6e8dd'] },
    { id: 'cherry-pop', name: 'Cherry Pop', cap: 'BOOMBOX · BOLD', sw: ['#8a1a22', '#ffd23d', '#f2f2ee', '#ffe9e2'] },
    { id: 'ocean-deck', name: 'Ocean Deck', cap: 'MARINE · FRESH', sw: ['#1c4184', '#ffa93d', '#d2691e', '#e6eeff'] },
    { id: 'cream-classic', name: 'Cream Classic', cap: 'VINTAGE · LIGHT', sw: ['#ddd2b8', '#b5451f', '#c05c35', '#332e24'] },
    { id: 'grape-jam', name: 'Grape Jam', cap: 'SYNTH · PLAYFUL', sw: ['#472a76', '#ffc24d', '#e84a8a', '#efe6ff'] },
    { id: 'sunset-drive', name: 'Sunset Drive', cap: 'RETRO · WARM', sw: ['#a84e14', '#1c1a18', '#efe6d0', '#fff2e2'] },
  ];
  const ALPHA_MIN = 35, ALPHA_MAX = 100;

  function storeGet(key) { try { return localStorage.getItem(key); } catch (_) { return null; } }
  function storeSet(key, value) { try { localStorage.setItem(key, value); } catch (_) { /* full or refused */ } }

  function applySkin(id) {
    document.body.setAttribute('data-skin', String(id));
    for (const t of $$('.skin-tile')) t.classList.toggle('is-on', t.dataset.skinId === String(id));
  }
  function setSkin(id) {
    applySkin(id);
    storeSet('skin', String(id));
  }
  function applyBodyAlpha(v) {
    let n = Number(v);
    if (!Number.isFinite(n) || n === 0) n = ALPHA_MAX;
    n = clamp(n, ALPHA_MIN, ALPHA_MAX);
    document.documentElement.style.setProperty('--body-alpha', String(n / 100));
  }
  window.applySkin = applySkin;
  window.setSkin = setSkin;
  window.applyBodyAlpha = applyBodyAlpha;

  const storedSkin = storeGet('skin');
  if (storedSkin) applySkin(storedSkin);
  applyBodyAlpha(storeGet('bodyalpha') ?? ALPHA_MAX);
  window.addEventListener('storage', (e) => {
    if (e.key === 'skin' && e.newValue) applySkin(e.newValue);
    else if (e.key === 'bodyalpha') applyBodyAlpha(e.newValue ?? ALPHA_MAX);
    else if (e.key === null) applyBodyAlpha(ALPHA_MAX);
  });

  // ---------------------------------------------------------------- one clock for what moves
  // Without a GPU the page paints in software, and every frame in which
  // anything changed costs a repaint of its own, whatever its size. So what
  // moves by itself changes on one clock of 30 ticks a second: the stepped
  // animations of the style sheet (reels, marquee, lamps) are set to start on
  // its ticks, and the meters draw their newest levels on the next one, so they
  // all share a repaint instead of each taking its own. What moves slowly (the
  // reels, the meters, the lamps' pulses) changes only on every other tick, a
  // beat: a reel's edge then moves about a pixel a step, which the eye takes
  // for the same motion, and while a tape plays half the ticks paint nothing.
  const TICK_MS = 1000 / 30;
  const BEAT_TICKS = 2, BEAT_MS = BEAT_TICKS * TICK_MS;
  // The clock is the one that moves the stepped animations (stepper.js): work
  // given to it runs in the same wake as the steps of its tick. A timer, not
  // an animation frame: asking for frames keeps the display's clock waking the
  // page 60 times a second for a while after each.
  const onTick = window.onClockTick;
  function alignAnimations() {
    if (typeof document.getAnimations !== 'function') return;
    for (const a of document.getAnimations()) {
      if (typeof CSSAnimation === 'function' && !(a instanceof CSSAnimation)) continue;
      if (a.playState !== 'running' || a.startTime == null) continue;
      // On a beat, so those that step once a beat step together.
      const on = Math.round(a.startTime / BEAT_MS) * BEAT_MS;
      if (Math.abs(a.startTime - on) > 0.5) a.startTime = on;
    }
  }
  // Animations start, or go on after a pause, when classes and attributes change.
  const alignSoon = () => {
    onTick('align', alignAnimations);
    if (typeof window.stepAnimations === 'function') window.stepAnimations();
  };
  document.addEventListener('animationstart', alignSoon, true);
  if (typeof MutationObserver === 'function') {
    new MutationObserver(alignSoon).observe(document.documentElement,
      { subtree: true, attributes: true, attributeFilter: ['class', 'data-spin'] });
  }

  // ---------------------------------------------------------------- the bay's shade, drawn once
  // The bay's inner shadow lies over the reels: as CSS box-shadows it would be
  // blurred again at every step of a reel. The same shadows are drawn once into
  // an image of the bay's size by the page's own canvas (blurred the same way)
  // and drawn again only when the bay changes size; while it changes, the
  // style sheet's shadows stand in.
  const BAY_SHADOWS = [[0, 42, 50, -30, 'rgba(0,0,0,.85)'], [0, -30, 44, -26, 'rgba(0,0,0,.62)'],
    [30, 0, 42, -28, 'rgba(0,0,0,.6)'], [-30, 0, 42, -28, 'rgba(0,0,0,.6)']];
  const BAY_RADIUS = 8, BAY_SETTLE_MS = 150;
  function bayShadeURL(w, h, dpr) {
    const c = document.createElement('canvas');
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
    const ctx = c.getContext('2d');
    if (!ctx || typeof ctx.roundRect !== 'function') return null;
    ctx.scale(dpr, dpr);
    // The vignette first: radial-gradient(ellipse at center, transparent 34%,
    // rgba(0,0,0,.42) 100%), the ellipse through the corners.
    ctx.save();
    ctx.beginPath();
    ctx.roundRect(0, 0, w, h, BAY_RADIUS);
    ctx.clip();
    ctx.translate(w / 2, h / 2);
    ctx.scale(1, h / w);
    const vignette = ctx.createRadialGradient(0, 0, 0, 0, 0, (w / 2) * Math.SQRT2);
    vignette.addColorStop(0.34, 'rgba(0,0,0,0)');
    vignette.addColorStop(1, 'rgba(0,0,0,.42)');
    ctx.fillStyle = vignette;
    ctx.fillRect(-w, -w, 2 * w, 2 * w);
    ctx.restore();
    const far = w + h + 1000;
    for (const [x, y, blur, spread, color] of BAY_SHADOWS) {
      // An inset shadow: all but its hole (the box grown by -spread, moved by
      // the offset) casts it, inside the box. The caster itself lies far left.
      const grow = -spread, margin = 3 * blur;
      const hx = x - grow, hy = y - grow, hw = w + 2 * grow, hh = h + 2 * grow;
      ctx.save();
      ctx.beginPath();
      ctx.roundRect(0, 0, w, h, BAY_RADIUS);
      ctx.clip();
      ctx.translate(-far, 0);
      ctx.beginPath();
      ctx.rect(hx - margin, hy - margin, hw + 2 * margin, hh + 2 * margin);
      ctx.roundRect(hx, hy, hw, hh, Math.max(0, BAY_RADIUS + grow));
      ctx.shadowColor = color;
      ctx.shadowBlur = blur * dpr;
      ctx.shadowOffsetX = far * dpr;
      ctx.fillStyle = '#000';
      ctx.fill('evenodd');
      ctx.restore();
    }
    try { return c.toDataURL('image/png'); } catch (_) { return null; }
  }
  function shadeBay(bay) {
    if (!bay || typeof ResizeObserver !== 'function') return;
    let timer = 0, drawn = '';
    const draw = () => {
      timer = 0;
      const w = bay.offsetWidth, h = bay.offsetHeight, dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
      const key = `${w}x${h}@${dpr}`;
      if (!w || !h || key === drawn) { bay.classList.toggle('bay-shaded', key === drawn); return; }
      const url = bayShadeURL(w, h, dpr);
      if (!url) return;
      drawn = key;
      bay.style.setProperty('--bay-shade', `url("${url}")`);
      bay.classList.add('bay-shaded');
    };
    new ResizeObserver(() => {
      bay.classList.remove('bay-shaded');
      clearTimeout(timer);
      timer = setTimeout(draw, BAY_SETTLE_MS);
    }).observe(bay);
  }

  // The cassette photo is larger than it is shown (for sharp screens): as it
  // is, every repaint under a reel scales part of it down again. It is scaled
  // once to the size it is shown at instead.
  function prescalePhoto(img) {
    if (!img) return;
    const scale = () => {
      const w = img.clientWidth, h = img.clientHeight, dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
      if (!w || !h || img.naturalWidth <= w * dpr) return;
      const c = document.createElement('canvas');
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
      const ctx = c.getContext('2d');
      if (!ctx) return;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(img, 0, 0, c.width, c.height);
      try { img.src = c.toDataURL('image/png'); } catch (_) { /* keep the original */ }
    };
    if (img.complete && img.naturalWidth) scale();
    else img.addEventListener('load', scale, { once: true });
  }

  // ---------------------------------------------------------------- VU meter
  const VU_BARS = 14;
  const WAVE_W = 240, WAVE_MID = 8, WAVE_AMP = 7.2;
  const VU_FLAT = 6;
  const state = { vuMode: 'bars' };
  let vuBars = null;

  function renderVU() {
    const box = $('#vuBars');
    if (box && typeof window.VuBars === 'function') vuBars = window.VuBars(box, VU_BARS);
  }
  function drawBars(levels) {
    if (!Array.isArray(levels) || !levels.length) return;
    const n = levels.length;
    const heights = [];
    for (let i = 0; i < VU_BARS; i++) {
      const lv = Number(levels[Math.min(n - 1, Math.floor(i / VU_BARS * n))]) || 0;
      heights.push(Math.round(Math.max(4, 100 * lv)));
    }
    onTick('vu', () => { if (vuBars) vuBars.draw(heights); }, BEAT_TICKS);
  }
  function drawWave(samples) {
    const line = $('#vuWave polyline');
    if (!line || !Array.isArray(samples) || !samples.length) return;
    const N = Math.max(1, samples.length - 1);
    const pts = samples.map((s, i) => {
      const y = WAVE_MID - clamp(Number(s) || 0, -1, 1) * WAVE_AMP;
      return (i / N * WAVE_W).toFixed(1) + ',' + y.toFixed(1);
    }).join(' ');
    onTick('vu', () => { if (line.getAttribute('points') !== pts) line.setAttribute('points', pts); }, BEAT_TICKS);
  }
  function wavePoints(t, amp) {
    const pts = [];
    for (let i = 0; i <= 60; i++) {
      const y = 8 + 6.56 * amp * Math.sin(0.28 * i + 0.4 * t) * Math.cos(0.07 * i - 0.19 * t);
      pts.push((i / 60 * WAVE_W).toFixed(1) + ',' + y.toFixed(1));
    }
    return pts.join(' ');
  }
  // Runs with every poll while nothing plays: an already flat meter is left alone.
  function vuFlat() {
    // Levels still waiting for the clock would come after the flattening.
    onTick.cancel('vu');
    if (vuBars) vuBars.draw(new Array(VU_BARS).fill(VU_FLAT));
    const line = $('#vuWave polyline');
    const flat = wavePoints(0, 0);
    if (line && line.getAttribute('points') !== flat) line.setAttribute('points', flat);
  }
  function setVuMode(mode) {
    state.vuMode = mode === 'wave' ? 'wave' : 'bars';
    const bars = $('#vuBars'), wave = $('#vuWave');
    // The wave is an SVG element, which has no hidden property: the attribute
    // itself is what the style sheet hides.
    if (bars) bars.toggleAttribute('hidden', state.vuMode === 'wave');
    if (wave) wave.toggleAttribute('hidden', state.vuMode !== 'wave');
    vuFlat();
  }

  // ---------------------------------------------------------------- equaliser
  const EQ_BANDS = ['31', '62', '125', '250', '500', '1k', '2k', '4k', '8k', '16k'];
  const EQ_DEFAULT = [3, 5, 2, 0, -2, -1, 1, 3, 4, 2];
  const EQ_PRESET_CURVES = [
    ['FLAT', [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['ROCK', [5, 4, 3, 1, -1, -1, 1, 3, 4, 5]],
    ['JAZZ', [4, 3, 1, 2, -1, -1, 0, 1, 2, 3]],
    ['POP', [-1, 1, 3, 4, 3, 1, 0, -1, -1, -1]],
    ['BASS+', [7, 6, 5, 3, 1, 0, 0, 0, 0, 0]],
    ['VOCAL', [-2, -1, 0, 2, 4, 4, 3, 1, 0, -1]],
  ];
  const EQ_MAX_DB = 12, EQ_SPAN = 42, EQ_TOP = 8, EQ_BOTTOM = 92;
  const SAVE_DEBOUNCE_MS = 400;
  const EQ_REVEAL_MS = 700;

  const eqState = { bands: EQ_DEFAULT.slice(), on: true };
  const settingsCache = { eq_bands: EQ_DEFAULT.slice(), eq_on: true, win_x: null, win_y: null };
  let eqDragging = false;
  let eqSig = '';
  let saveTimer = 0;

  const dbToPos = (db) => 50 - (clamp(Number(db) || 0, -EQ_MAX_DB, EQ_MAX_DB) / EQ_MAX_DB) * EQ_SPAN;
  // Math.round takes halves towards plus, as the faders want.
  const posToDb = (p) => Math.round((50 - clamp(p, EQ_TOP, EQ_BOTTOM)) / EQ_SPAN * EQ_MAX_DB) + 0;

  function eqReveal() {
    const body = $('.eq-body');
    if (body) body.classList.add('is-revealed');
  }
  function eqApply() {
    $$('#eqFaders .eq-fader').forEach((f) => {
      const pos = dbToPos(eqState.bands[Number(f.dataset.band)]);
      const cap = $('.eq-cap', f), fill = $('.eq-fill', f);
      if (cap) cap.style.top = pos + '%';
      if (fill) { fill.style.top = Math.min(50, pos) + '%'; fill.style.height = Math.abs(50 - pos) + '%'; }
    });
    for (const sw of $$('[data-panel="eq"] .panel-on')) sw.textContent = eqState.on ? '● ON' : '○ OFF';
    const lit = EQ_PRESET_CURVES.findIndex(([, c]) => c.every((v, i) => v === eqState.bands[i]));
    $$('#eqPresets .eq-preset').forEach((b) => {
      const idx = b.dataset.preset === undefined ? -2 : Number(b.dataset.preset);
      b.classList.toggle('is-on', idx === -2 ? lit < 0 : idx === lit);
    });
  }
  function persistSettings(partial) {
    Object.assign(settingsCache, partial);
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      if (!S) return;
      invoke('save_settings', { settings: Object.assign({}, settingsCache) }).catch(() => {});
    }, SAVE_DEBOUNCE_MS);
  }
  function eqPush() {
    if (S) invoke('set_eq', { bands: eqState.bands.slice(), on: eqState.on }).catch(() => {});
    persistSettings({ eq_bands: eqState.bands.slice(), eq_on: eqState.on });
  }
  // The deck tells the player its curve at start; until then the player's
  // curve is only its own flat default, which must not replace the deck's.
  let eqStartPending = false;
  function syncEq(bands, on) {
    if (eqDragging || eqStartPending) return;
    const list = Array.isArray(bands) ? bands : [];
    const sig = list.join(',') + '|' + !!on;
    if (sig !== eqSig) {
      eqSig = sig;
      if (list.length) eqState.bands = EQ_BANDS.map((_, i) => Number(list[i]) || 0);
      eqState.on = !!on;
      settingsCache.eq_bands = eqState.bands.slice();
      settingsCache.eq_on = eqState.on;
      eqApply();
    }
    eqReveal();
  }
  function renderEQ() {
    const faders = $('#eqFaders'), presets = $('#eqPresets');
    if (!faders || !presets) return;
    faders.textContent = '';
    EQ_BANDS.forEach((hz, i) => {
      const f = document.createElement('div');
      f.className = 'eq-fader' + (i === 0 ? ' eq-fader--level' : '');
      f.dataset.band = String(i);
      const track = document.createElement('div');
      track.className = 'eq-track';
      for (const cls of ['eq-mid', 'eq-fill', 'eq-cap']) {
        const el = document.createElement('div');
        el.className = cls;
        track.appendChild(el);
      }
      const lbl = document.createElement('div');
      lbl.className = 'eq-hz';
      lbl.textContent = hz;
      f.append(track, lbl);
      faders.appendChild(f);

      const applyPointer = (e) => {
        const r = track.getBoundingClientRect();
        if (!r.height) return;
        eqState.bands[i] = posToDb((e.clientY - r.top) / r.height * 100);
        eqState.on = true;
        eqApply();
        eqPush();
      };
      track.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        eqDragging = true;
        try { track.setPointerCapture(e.pointerId); } catch (_) { /* synthetic pointer */ }
        applyPointer(e);
      });
      track.addEventListener('pointermove', (e) => { if (eqDragging) applyPointer(e); });
      const end = (e) => {
        if (!eqDragging) return;
        eqDragging = false;
        try { track.releasePointerCapture(e.pointerId); } catch (_) { /* not captured */ }
      };
      track.addEventListener('pointerup', end);
      track.addEventListener('pointercancel', end);
    });
    presets.textContent = '';
    EQ_PRESET_CURVES.forEach(([name, curve], idx) => {
      const b = document.createElement('button');
      b.className = 'eq-preset';
      b.dataset.preset = String(idx);
      b.textContent = name;
      b.addEventListener('click', () => {
        eqState.bands = curve.slice();
        eqState.on = true;
        eqApply();
        eqPush();
      });
      presets.appendChild(b);
    });
    const custom = document.createElement('button');
    custom.className = 'eq-preset eq-preset--custom';
    custom.textContent = 'CUSTOM';
    presets.appendChild(custom);
    for (const sw of $$('[data-panel="eq"] .panel-on')) {
      sw.addEventListener('click', () => { eqState.on = !eqState.on; eqApply(); eqPush(); });
    }
    eqApply();
    setTimeout(eqReveal, EQ_REVEAL_MS);
  }

  // ---------------------------------------------------------------- demo playlist (preview)
  const DEMO_ROWS = [
    ['Harbour Lights', 'The Low Tides', 252], ['Paper Satellites', 'Mira Vale', 198], ['Late Bus Home', 'Quiet Engines', 231],
    ['Copper Sun', 'Ana Ribeira', 244], ['Static Bloom', 'Northline', 187], ['Side B Dreams', 'The Low Tides', 263],
    ['Rewind Again', 'Loop Theory', 219], ['Last Track Fade', 'Mira Vale', 276],
  ];
  function renderDemoPlaylist() {
    const list = $('#plList');
    if (!list) return;
    list.textContent = '';
    DEMO_ROWS.forEach(([title, artist, secs], i) => {
      const li = document.createElement('li');
      li.className = 'pl-row' + (i === 0 ? ' is-on' : '');
      const num = document.createElement('span'); num.className = 'pl-num';
      const t = document.createElement('span'); t.className = 'pl-title'; t.textContent = title;
      const a = document.createElement('span'); a.className = 'pl-artist'; a.textContent = artist;
      const d = document.createElement('span'); d.className = 'pl-time'; d.textContent = fmt(secs);
      li.append(num, t, a, d);
      li.addEventListener('click', () => {
        if (MODE !== 'browser') return;
        $$('#plList .pl-row').forEach((r, j) => { r.classList.toggle('is-on', r === li); $('.pl-num', r).textContent = r === li ? '▶' : String(j + 1).padStart(2, '0'); });
      });
      list.appendChild(li);
    });
    $$('#plList .pl-row').forEach((r, j) => { $('.pl-num', r).textContent = j === 0 ? '▶' : String(j + 1).padStart(2, '0'); });
  }

  // ---------------------------------------------------------------- skins and options panels
  function renderSkins() {
    const box = $('#skinTiles');
    if (!box) return;
    const active = document.body.getAttribute('data-skin');
    box.textContent = '';
    for (const s of SKINS) {
      const tile = document.createElement('div');
      tile.className = 'skin-tile' + (s.id === active ? ' is-on' : '');
      tile.dataset.skinId = s.id;
      const sw = document.createElement('div'); sw.className = 'skin-sw';
      for (const c of s.sw) { const i = document.createElement('i'); i.style.background = c; sw.appendChild(i); }
      const name = document.createElement('div'); name.className = 'skin-name'; name.textContent = s.name;
      const cap = document.createElement('div'); cap.className = 'skin-cap'; cap.textContent = s.cap;
      tile.append(sw, name, cap);
      tile.addEventListener('click', () => setSkin(s.id));
      box.appendChild(tile);
    }
  }
  // The slider starts where the chassis really is: the stored value read the way
  // applyBodyAlpha reads it (no number, or 0, is fully opaque).
  function storedAlpha() {
    const n = Number(storeGet('bodyalpha') ?? ALPHA_MAX);
    return !Number.isFinite(n) || n === 0 ? ALPHA_MAX : clamp(Math.round(n), ALPHA_MIN, ALPHA_MAX);
  }
  function wireSkinDownload() {
    // There is no skin store yet; say so rather than leave a dead button.
    for (const b of $$('.skn-download')) b.addEventListener('click', () => deckToast(SKINS_MORE_TEXT));
  }
  const SKINS_MORE_TEXT = 'MORE SKINS COMING SOON';
  const OPTIONS = [
    { name: 'Realistic tape', desc: 'TAPE USES THE CASSETTE MINUTES, NOT JUST WHAT IS RECORDED', on: false, id: 'tape-realistic' },
  ];
  function optRow(name, desc, control) {
    const row = document.createElement('div'); row.className = 'opt-row';
    const left = document.createElement('div');
    const n = document.createElement('div'); n.className = 'opt-name'; n.textContent = name;
    const d = document.createElement('div'); d.className = 'opt-desc'; d.textContent = desc;
    left.append(n, d);
    row.append(left, control);
    return row;
  }
  function renderOptions() {
    const list = $('#optionsList');
    if (!list) return;
    list.textContent = '';
    for (const o of OPTIONS) {
      const sw = document.createElement('button');
      sw.className = 'opt-sw' + (o.on ? ' is-on' : '');
      sw.dataset.opt = o.id;
      sw.addEventListener('click', () => sw.classList.toggle('is-on'));
      list.appendChild(optRow(o.name, o.desc, sw));
    }
    const range = document.createElement('input');
    range.type = 'range'; range.id = 'optAlpha'; range.className = 'opt-range';
    range.min = String(ALPHA_MIN); range.max = String(ALPHA_MAX); range.step = '1';
    range.value = String(storedAlpha());
    range.addEventListener('input', () => { applyBodyAlpha(range.value); storeSet('bodyalpha', range.value); });
    list.appendChild(optRow('Transparency', 'BODY ALPHA · CHASSIS ONLY', range));
  }

  // ---------------------------------------------------------------- radio dial
  // Stations the dial knows by name: it shows their genre, country and frequency.
  const LEGACY_STATIONS = [
    ['SomaFM — Groove Salad', 'DOWNTEMPO', 128, 'US', 98.7],
    ['SomaFM — Drone Zone', 'AMBIENT', 128, 'US', 92.1],
    ['SomaFM — Lush', 'VOCAL / CHILL', 128, 'US', 94.7],
    ['SomaFM — Indie Pop', 'INDIE POP', 128, 'US', 101.9],
    ['SomaFM — Secret Agent', 'LOUNGE / SPY', 128, 'US', 103.4],
    ['SomaFM — Underground 80s', 'NEW WAVE', 128, 'US', 88.5],
    ['FIP', 'JAZZ / WORLD', 192, 'FR', 105.1],
    ['Radio Paradise — Mellow', 'MIXED', 128, 'US', 95.5],
  ].map(([name, genre, bitrate, country, freq]) => ({ name, genre, bitrate, country, freq }));
  const FM = { band: 'FM', stereo: true, unit: 'MHz', start: 87.5, end: 108, step: 0.5, marks: [88, 92, 96, 100, 104, 108], dec: 1 };
  const AM = { band: 'AM', stereo: false, unit: 'kHz', start: 530, end: 1710, step: 30, marks: [530, 700, 900, 1100, 1300, 1500, 1700], dec: 0 };
  const FM_DEFAULT = 98.7, AM_DEFAULT = 1000;
  let lastRadioDialName = null;

  function stationTuning(station) {
    const st = station || {};
    const name = String(st.name || '').toUpperCase();
    const fm = /(?:^|[^\p{L}\p{N}])(\d{2,3}[.,]\d)(?![\p{L}\p{N}])/u.exec(name);
    const hasAm = /(?:^|[^\p{L}\p{N}])AM(?![\p{L}\p{N}])/u.test(name);
    const own = Number(st.freq ?? st.frequency);
    if (hasAm && !fm) {
      const m = /(?:^|[^\p{L}\p{N}])(\d{3,4})(?![\p{L}\p{N}])/u.exec(name);
      let f = m ? Number(m[1]) : AM_DEFAULT;
      if (f < 530 || f > 1710) f = AM_DEFAULT;
      return Object.assign({ freq: f }, AM);
    }
    const fallback = Number.isFinite(own) && own > 0 ? own : FM_DEFAULT;
    let f = fm ? Number(fm[1].replace(',', '.')) : fallback;
    if (f < 87.5 || f > 108) f = fallback;
    return Object.assign({ freq: f }, FM);
  }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function renderRadioDial(station) {
    const dial = $('[data-radio-dial]');
    if (!dial) return;
    const st = station || {};
    const tn = stationTuning(st);
    dial.textContent = '';
    const head = el('div', 'rd-head');
    head.append(el('i', 'rd-dot'), el('span', 'rd-state', tn.band + ' TUNER · LIVE'));
    dial.dataset.band = tn.band;
    const bars = el('div', 'rd-bars');
    // Four ticks of the motion clock apart (about .12 s), so the bars step together.
    for (let i = 0; i < 5; i++) { const b = el('i', 'rd-bar'); b.style.animationDelay = (i * 4 * TICK_MS / 1000).toFixed(4) + 's'; bars.appendChild(b); }
    head.appendChild(bars);
    const meta = [st.genre, st.country, st.bitrate ? st.bitrate + ' kbps' : ''].filter((x) => x != null && String(x).trim() !== '').join('  ·  ');
    const freq = el('div', 'rd-freq');
    freq.append(el('b', null, tn.freq.toFixed(tn.dec)), el('span', null, ' ' + tn.unit + (tn.stereo ? ' · STEREO' : ' · MONO')));
    const scale = el('div', 'rd-scale');
    const marks = el('div', 'rd-marks'), ticks = el('div', 'rd-ticks');
    const pct = (f) => ((f - tn.start) / (tn.end - tn.start) * 100) + '%';
    for (const m of tn.marks) { const s = el('span', 'rd-mark', String(m)); s.style.left = pct(m); marks.appendChild(s); }
    const steps = Math.round((tn.end - tn.start) / tn.step);
    for (let k = 0; k <= steps; k++) {
      const f = tn.start + k * tn.step;
      if (f > tn.end + 1e-9) break;
      const t = el('i', 'rd-tick');
      t.style.left = pct(f);
      const isMark = tn.marks.some((m) => Math.abs(m - Number(f.toFixed(1))) < 1e-9);
      t.style.height = isMark ? '14px' : (Math.round(f / tn.step) % 2 === 0 ? '9px' : '5px');
      ticks.appendChild(t);
    }
    const needle = el('i', 'rd-needle');
    needle.style.left = pct(tn.freq);
    scale.append(marks, ticks, needle);
    const back = el('button', 'chip rd-back', '◀ BACK');
    back.addEventListener('click', () => { invoke('stop').catch(() => {}); });
    const pill = el('div', 'rd-pill');
    pill.setAttribute('data-rec-pill', '');
    pill.hidden = true;
    pill.append(el('i'), el('span', null, 'CASSETTE · SPACE TO REC'));
    const metaLine = el('div', 'rd-meta', meta);
    metaLine.dataset.meta = meta;
    dial.append(head, el('div', 'rd-name', String(st.name || '').trim() ? String(st.name) : '—'), metaLine, freq, scale, back, pill);
  }
  // A stream that is not playing is not on air: the signal holds still, and a
  // failed start says why in the dial's station line instead of "LIVE".
  function paintDialSignal(live, failure, connecting) {
    const dial = $('[data-radio-dial]');
    if (!dial) return;
    // Written only where they change: the poll repeats the same state.
    if (dial.classList.contains('off-air') !== !live) dial.classList.toggle('off-air', !live);
    const state = dial.querySelector('.rd-state');
    const stateText = (dial.dataset.band || 'FM') + ' TUNER · ' + (failure ? 'NO SIGNAL' : connecting ? 'CONNECTING' : 'LIVE');
    if (state && state.textContent !== stateText) state.textContent = stateText;
    const meta = dial.querySelector('.rd-meta');
    if (meta) {
      const metaText = failure || meta.dataset.meta || '';
      if (meta.textContent !== metaText) meta.textContent = metaText;
      if (meta.classList.contains('rd-fail') !== !!failure) meta.classList.toggle('rd-fail', !!failure);
      if (meta.title !== failure) meta.title = failure;
    }
  }
  function syncRadio(isRadio, title, playing = true, error = null, connecting = false) {
    const name = title == null ? '' : String(title);
    // Nothing heard yet: the signal holds still until the first sound.
    const live = playing !== false && !connecting;
    const failure = isRadio && playing === false && error != null && String(error) ? String(error) : '';
    const bar = $('#radioNow');
    if (bar) {
      if (bar.hidden !== !isRadio) bar.hidden = !isRadio;
      if (bar.classList.contains('off-air') !== !live) bar.classList.toggle('off-air', !live);
    }
    const state = $('#radioNowState');
    const stateText = failure ? 'NO SIGNAL' : connecting ? 'CONNECTING' : 'ON AIR';
    if (state && state.textContent !== stateText) state.textContent = stateText;
    const nowName = $('#radioNowName');
    if (nowName && isRadio) {
      const shown = failure ? (name || '—') + ' · ' + failure : (name || '—');
      if (nowName.textContent !== shown) nowName.textContent = shown;
      if (nowName.title !== failure) nowName.title = failure;
    }
    if (!isRadio) { lastRadioDialName = null; return; }
    // The stream is on: whichever row was tuning has connected.
    for (const row of $$('#radioList .rb-row.connecting')) row.classList.remove('connecting');
    if (name !== lastRadioDialName) {
      lastRadioDialName = name;
      const known = LEGACY_STATIONS.find((st) => st.name === name);
      renderRadioDial(known ? Object.assign({}, known) : { name });
    }
    paintDialSignal(live, failure, connecting);
  }

  // ---------------------------------------------------------------- radio panel
  // The station browser works in the radio window only: no other window ever
  // asks the directory. Filter lists are kept in local storage for a week,
  // station lists in memory for five minutes.
  const SPONSOR_NAME = 'PeloraRadio';
  const SPONSOR_STREAM = 'https://stream.peloraradio.com/live.mp3';
  const SPONSOR_SITE = 'peloraradio.com';
  const RADIO_FILTERS_KEY = 'radio:filters', RADIO_COUNTRY_KEY = 'radio:country', RADIO_LANG_KEY = 'radio:lang', RADIO_FAVS_KEY = 'radio:favs';
  const RADIO_FILTERS_FRESH_MS = 7 * 24 * 3600 * 1000;
  const RADIO_STATIONS_FRESH_MS = 300000;
  const RADIO_SEARCH_DELAY_MS = 400;
  const RADIO_SUB_MAX = 60;
  const stCache = new Map();
  let radioSearchTimer = 0;
  let radioLoadSeq = 0;

  const radioText = (v) => (v == null ? '' : String(v));
  function tuneRadio(url, name) {
    const u = radioText(url);
    if (!S || !u) return;
    invoke('play_radio', { url: u, name: radioText(name) || 'Station' }).catch(() => {});
  }
  function readRadioFilters() {
    try {
      const v = JSON.parse(storeGet(RADIO_FILTERS_KEY));
      if (v && Array.isArray(v.countries) && Array.isArray(v.langs) && Number.isFinite(v.t)) return v;
    } catch (_) { /* unreadable: as if absent */ }
    return null;
  }
  function readRadioFavs() {
    try {
      const v = JSON.parse(storeGet(RADIO_FAVS_KEY));
      if (Array.isArray(v)) return v.filter((st) => st && typeof st === 'object' && typeof st.url === 'string' && st.url);
    } catch (_) { /* unreadable: no favourites */ }
    return [];
  }
  // Directory favicons are outside addresses: only plain web images are loaded.
  function radioIconUrl(value) {
    const text = radioText(value).trim();
    if (!text) return null;
    try {
      const u = new URL(text);
      return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
    } catch (_) { return null; }
  }
  function radioLoadingBlock(text) {
    const box = el('div', 'rb-loading');
    box.append(el('i', 'rb-ring'), el('span', null, text));
    return box;
  }
  function radioClearRows(cls) {
    for (const row of $$('#radioList .rb-row')) for (const c of cls) row.classList.remove(c);
  }
  function radioRow(st, isFav) {
    const row = el('div', 'rb-row');
    row.dataset.url = radioText(st.url);
    row.dataset.name = radioText(st.name);
    const ico = el('div', 'rb-ico');
    const src = radioIconUrl(st.favicon);
    if (src) {
      const img = document.createElement('img');
      img.alt = '';
      img.loading = 'lazy';
      img.referrerPolicy = 'no-referrer';
      img.draggable = false;
      img.addEventListener('error', () => img.remove());
      img.src = src;
      ico.appendChild(img);
    } else {
      ico.textContent = '📻';
    }
    const info = el('div', 'rb-info');
    const sub = [st.country, st.genre].map(radioText).filter((t) => t.trim() !== '').join(' · ');
    info.append(el('div', 'rb-name', radioText(st.name) || '—'), el('div', 'rb-sub', Array.from(sub).slice(0, RADIO_SUB_MAX).join('')));
    const star = el('button', 'rb-fav' + (isFav ? ' on' : ''), isFav ? '★' : '☆');
    star.title = 'Favorite';
    const bitrate = Number(st.bitrate);
    const meta = [radioText(st.codec).toUpperCase(), Number.isFinite(bitrate) && bitrate !== 0 ? String(bitrate) : '']
      .filter((t) => t !== '').join(' ');
    row.append(ico, info, star, el('span', 'rb-meta', meta));
    star.addEventListener('click', (e) => {
      e.stopPropagation();
      const favs = readRadioFavs();
      const at = favs.findIndex((f) => f.url === row.dataset.url);
      if (at >= 0) favs.splice(at, 1);
      else favs.unshift(st);
      storeSet(RADIO_FAVS_KEY, JSON.stringify(favs));
      const on = at < 0;
      star.classList.toggle('on', on);
      star.textContent = on ? '★' : '☆';
    });
    row.addEventListener('click', () => {
      radioClearRows(['on', 'connecting']);
      row.classList.add('on', 'connecting');
      tuneRadio(row.dataset.url, row.dataset.name);
    });
    return row;
  }
  function fillRadioSelect(select, first, entries, stored) {
    select.textContent = '';
    const all = el('option', null, first);
    all.value = '';
    select.appendChild(all);
    for (const entry of entries) {
      if (!entry || typeof entry !== 'object') continue;
      const opt = el('option', null, radioText(entry.name) + ' · ' + radioText(entry.count));
      opt.value = radioText(entry.code);
      select.appendChild(opt);
    }
    // A stored choice that is gone leaves no selection, which reads as "all".
    if (stored) select.value = stored;
  }
  function fillRadioFilters(filters) {
    const country = $('#rbCountry'), lang = $('#rbLang');
    if (country) fillRadioSelect(country, '🌐 All countries', filters.countries, storeGet(RADIO_COUNTRY_KEY));
    if (lang) fillRadioSelect(lang, 'All languages', filters.langs, storeGet(RADIO_LANG_KEY));
  }
  async function loadStations() {
    const list = $('#radioList'), count = $('#rbCount');
    if (!list || !count) return;
    const country = ($('#rbCountry') || {}).value || '';
    const language = ($('#rbLang') || {}).value || '';
    const search = radioText(($('#rbSearch') || {}).value).trim();
    storeSet(RADIO_COUNTRY_KEY, country);
    storeSet(RADIO_LANG_KEY, language);
    const key = country + '|' + language + '|' + search;
    // Only the newest load paints: an older answer arriving late must not replace it.
    const seq = ++radioLoadSeq;
    let sts;
    const hit = stCache.get(key);
    if (hit && Date.now() - hit.t < RADIO_STATIONS_FRESH_MS) {
      sts = hit.sts;
    } else {
      count.textContent = 'LOADING…';
      list.replaceChildren(radioLoadingBlock('Loading stations…'));
      try {
        const reply = await invoke('radio_stations', { country, language, search });
        sts = Array.isArray(reply) ? reply.filter((st) => st && typeof st === 'object') : [];
      } catch (_) { sts = []; }
      if (sts.length) stCache.set(key, { sts, t: Date.now() });
    }
    if (seq !== radioLoadSeq) return;
    const allFavs = readRadioFavs();
    const favUrls = new Set(allFavs.map((f) => f.url));
    const favs = search ? [] : allFavs;
    if (!sts.length && !favs.length) {
      const msg = el('div', 'rb-msg', 'No stations — widen the filters');
      list.replaceChildren(msg);
      count.textContent = '';
      return;
    }
    count.textContent = sts.length + ' STATIONS' + (search ? ' · "' + search.toUpperCase() + '"' : '');
    const rows = [];
    let rest = sts;
    if (favs.length) {
      rows.push(el('div', 'rb-favhead', '★ FAVORITES'));
      for (const f of favs) rows.push(radioRow(f, true));
      rest = sts.filter((st) => !favUrls.has(radioText(st.url)));
      if (rest.length) rows.push(el('div', 'rb-favhead', 'ALL STATIONS'));
    }
    for (const st of rest) rows.push(radioRow(st, favUrls.has(radioText(st.url))));
    list.replaceChildren(...rows);
    list.scrollTop = 0;
  }
  function loadFilters() {
    const cached = readRadioFilters();
    const fresh = !!cached && Date.now() - cached.t < RADIO_FILTERS_FRESH_MS;
    if (fresh) {
      fillRadioFilters(cached);
      loadStations();
    } else {
      const list = $('#radioList');
      if (list) list.replaceChildren(radioLoadingBlock('Connecting to Radio Browser…'));
    }
    Promise.all([invoke('radio_countries'), invoke('radio_languages')]).then(([countries, langs]) => {
      const filters = { countries: Array.isArray(countries) ? countries : [], langs: Array.isArray(langs) ? langs : [], t: Date.now() };
      storeSet(RADIO_FILTERS_KEY, JSON.stringify(filters));
      if (fresh) return;
      fillRadioFilters(filters);
      loadStations();
    }, () => {
      if (fresh) return;
      const count = $('#rbCount');
      if (count) count.textContent = 'RADIO BROWSER UNREACHABLE';
      // No spinner for a directory that did not answer: say so in its place.
      const list = $('#radioList');
      if (list) list.replaceChildren(el('div', 'rb-msg', 'Radio Browser cannot be reached. A stream address can still be tuned in below.'));
    });
  }
  function renderRadioPanel() {
    const site = $('#rbSponsorSite');
    if (site) site.textContent = SPONSOR_SITE;
    // Without the command interface (the preview) the panel stays as drawn.
    if (!S || LABEL !== 'radio') return;
    for (const sel of ['#rbCountry', '#rbLang']) {
      const select = $(sel);
      if (select) select.addEventListener('change', () => loadStations());
    }
    const search = $('#rbSearch');
    if (search) search.addEventListener('input', () => {
      clearTimeout(radioSearchTimer);
      radioSearchTimer = setTimeout(() => loadStations(), RADIO_SEARCH_DELAY_MS);
    });
    const sponsor = $('#rbSponsorPlay');
    if (sponsor) sponsor.addEventListener('click', () => {
      radioClearRows(['on', 'connecting']);
      tuneRadio(SPONSOR_STREAM, SPONSOR_NAME);
    });
    const url = $('#radioUrl'), name = $('#radioCustomName'), tune = $('#radioTune');
    if (tune) tune.addEventListener('click', () => {
      const address = radioText(url && url.value).trim();
      if (!address) return;
      radioClearRows(['on', 'connecting']);
      tuneRadio(address, radioText(name && name.value).trim() || 'My station');
    });
    if (url && tune) url.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); tune.click(); } });
    const stop = $('#radioStop');
    if (stop) stop.addEventListener('click', () => { invoke('stop').catch(() => {}); });
    loadFilters();
  }

  // ---------------------------------------------------------------- LCD mini EQ (decoration)
  const LCD_EQ_HEIGHTS = [46, 52, 58, 64, 60, 54, 58, 66, 72, 67];
  function renderLcdEq() {
    const box = $('.lcd-eq');
    if (!box) return;
    box.textContent = '';
    for (const h of LCD_EQ_HEIGHTS) { const i = document.createElement('i'); i.style.height = h + '%'; box.appendChild(i); }
  }

  // ---------------------------------------------------------------- deck lid
  const LID_SWAP_FALLBACK_MS = 900, LID_REOPEN_MS = 170, LID_INSET = 10, WIDE_SCALE = 0.703;
  let lidEl = null;
  let ejected = false;
  let swapTimer = 0;

  function lidEnsure() {
    const bay = $('.cassette-well');
    if (!bay) return null;
    if (lidEl && lidEl.isConnected) {
      if (lidEl.parentElement !== bay) bay.appendChild(lidEl);
      return lidEl;
    }
    lidEl = document.createElement('div');
    lidEl.className = 'deck-lid';
    lidEl.innerHTML =
      '<div class="lid-half lid-t"><div class="lid-face"></div><div class="lid-logo" aria-hidden="true"><span class="lid-word">SPINDREL</span></div></div>' +
      '<div class="lid-half lid-b"><div class="lid-face"></div><div class="lid-logo" aria-hidden="true"><span class="lid-word lid-word-b">SPINDREL</span></div>' +
      '<span class="lid-sub"><i></i><b>VX-12</b><i></i></span></div>';
    bay.appendChild(lidEl);
    return lidEl;
  }
  // The lid covers the box the bay shows. Its place is read from the layout
  // only when something it hangs on changed: the box shown, the classes of
  // the page and of the flip, the window's size, or the size of the bay or of
  // the box (a resize observer); the status poll calls this on every reply.
  let lidPlaced = '', lidPlacedOn = null, lidSizes = 0, lidWatched = null, lidObserver = null;
  function lidWatch(bay, box) {
    if (typeof ResizeObserver !== 'function' || lidWatched === box) return;
    if (!lidObserver) lidObserver = new ResizeObserver(() => { lidSizes++; lidPlace(); });
    lidObserver.disconnect();
    lidObserver.observe(bay);
    lidObserver.observe(box);
    lidWatched = box;
    lidSizes++;
  }
  function lidPlace() {
    const lid = lidEnsure();
    const bay = $('.cassette-well');
    if (!lid || !bay) return;
    const box = $('.deck-flip:not([hidden]) .cassette') || $('[data-empty]:not([hidden])');
    if (!box) return;
    lidWatch(bay, box);
    const flip = box.closest('.deck-flip');
    const key = [document.body.className, flip ? flip.className : '', window.innerWidth, window.innerHeight, lidSizes].join('\u0001');
    if (lidObserver && lidPlacedOn === lid && key === lidPlaced) return;
    const b = box.getBoundingClientRect(), w = bay.getBoundingClientRect();
    if (!b.width || !b.height) return;
    lidPlaced = key;
    lidPlacedOn = lid;
    const body = document.body.classList;
    const s = body.contains('role-wide') && !body.contains('role-mini') ? WIDE_SCALE : 1;
    const put = (prop, v) => { if (lid.style[prop] !== v) lid.style[prop] = v; };
    put('left', ((b.left - w.left) / s + LID_INSET) + 'px');
    put('top', ((b.top - w.top) / s + LID_INSET) + 'px');
    put('width', (b.width / s - 2 * LID_INSET) + 'px');
    put('height', (b.height / s - 2 * LID_INSET) + 'px');
  }
  function leaveEjected() {
    ejected = false;
    document.body.classList.remove('deck-ejected');
    if (lidEl) lidEl.classList.remove('ejected');
  }
  // Every close or eject bumps this, so an opening still waiting for its
  // frame cannot undo a close that came after it.
  let lidOpenSeq = 0;
  function lidOpen() {
    const lid = lidEnsure();
    if (!lid) return;
    leaveEjected();
    lidPlace();
    const seq = ++lidOpenSeq;
    // Called with every poll while a tape plays: an open lid waits for no frame.
    if (lid.classList.contains('open')) return;
    raf(() => { if (seq === lidOpenSeq && !ejected) lid.classList.add('open'); });
  }
  // Timed re-openings (after the intro or a swap) give way to an eject.
  function lidReopen() {
    if (!ejected) lidOpen();
  }
  function lidClose() {
    const lid = lidEnsure();
    if (!lid) return;
    lidOpenSeq++;
    lidPlace();
    lid.classList.remove('open');
  }
  function lidSwap(onClosed) {
    const lid = lidEnsure();
    const cb = typeof onClosed === 'function' ? onClosed : () => {};
    if (!lid) { cb(); return; }
    lidPlace();
    clearTimeout(swapTimer);
    const wasOpen = lid.classList.contains('open');
    lidOpenSeq++;
    lid.classList.remove('open');
    const top = $('.lid-t', lid);
    let done = false;
    const closed = () => {
      if (done) return;
      done = true;
      if (top) top.removeEventListener('transitionend', onEnd);
      clearTimeout(swapTimer);
      cb();
      swapTimer = setTimeout(lidReopen, LID_REOPEN_MS);
    };
    // The end of an opening that was still under way can arrive after the
    // swap began; only an end that finds the leaf back over the box counts.
    const atRest = () => ['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(getComputedStyle(top).transform);
    const onEnd = (e) => { if (e.target === top && e.propertyName === 'transform' && atRest()) closed(); };
    if (wasOpen && top) {
      top.addEventListener('transitionend', onEnd);
      swapTimer = setTimeout(closed, LID_SWAP_FALLBACK_MS);
    } else {
      closed();
    }
  }
  function deckEject() {
    ejected = true;
    document.body.classList.add('deck-ejected');
    updateDeckView(false, false);
    const lid = lidEnsure();
    if (!lid) return;
    lidOpenSeq++;
    lid.classList.remove('open');
    lid.classList.add('ejected');
    raf(lidPlace);
  }
  function deckUneject() {
    if (!ejected) return;
    leaveEjected();
  }

  // ---------------------------------------------------------------- bay faces and height
  const BAY_ANIM_MS = 360;
  let deckView = 'cassette';
  let prevRadioView = false;
  let flipping = false;

  function updateDeckView(loaded, isRadio) {
    const bay = $('.cassette-well');
    const dial = $('[data-radio-dial]'), empty = $('[data-empty]'), flip = $('[data-flip]');
    const radio = !!isRadio;
    const isLoaded = ejected && !radio ? false : !!loaded;
    const animate = !!bay && radio !== prevRadioView;
    const h0 = animate ? bay.getBoundingClientRect().height : 0;
    // Called with every poll: only a change of face touches the page.
    let changed = false;
    const show = (e, on) => { if (e && e.hidden === on) { e.hidden = !on; changed = true; } };
    show(dial, radio);
    show(empty, !isLoaded && !radio);
    show(flip, isLoaded && !radio);
    if (flip) flip.classList.toggle('show-lcd', deckView === 'lcd');
    if (animate) {
      const h1 = bay.getBoundingClientRect().height;
      if (h1 !== h0) {
        bay.style.overflow = 'hidden';
        bay.style.height = h0 + 'px';
        void bay.offsetHeight;
        bay.style.transition = 'height .26s cubic-bezier(.4,0,.2,1)';
        let released = false;
        const release = () => {
          if (released) return;
          released = true;
          bay.style.transition = ''; bay.style.height = ''; bay.style.overflow = '';
          bay.removeEventListener('transitionend', release);
        };
        bay.addEventListener('transitionend', release);
        setTimeout(release, BAY_ANIM_MS);
        raf(() => { bay.style.height = h1 + 'px'; });
      }
    }
    prevRadioView = radio;
    // Asking for a frame at every poll would keep the display's clock waking
    // the page: the lid waits for one only when a face changed.
    if (lidEl && lidEl.isConnected) {
      if (changed || animate) raf(lidPlace);
      else lidPlace();
    }
  }

  function flipDeck() {
    const flip = $('[data-flip]');
    if (!flip || flipping) return;
    flipping = true;
    deckView = deckView === 'lcd' ? 'cassette' : 'lcd';
    flip.classList.add('flipping');
    setTimeout(() => {
      flip.classList.toggle('show-lcd', deckView === 'lcd');
      flip.classList.remove('flipping');
      flipping = false;
    }, 180);
  }
  function wireFlip() {
    const deck = $('#deck');
    if (!deck) return;
    deck.addEventListener('click', (e) => {
      const t = e.target;
      if (!(t instanceof Element)) return;
      if (t.closest('#lcdPhoto')) return;
      if (t.closest('[data-deck-info]') || t.closest('.lcd-screen')) flipDeck();
    });
    const photo = $('#lcdPhoto'), input = $('#lcdPhoto .lcd-photo-input');
    if (photo && input) {
      // Only the newest pick's preview is kept alive.
      let pickUrl = '';
      photo.addEventListener('click', (e) => { if (e.target !== input) input.click(); });
      input.addEventListener('change', () => {
        const file = input.files && input.files[0];
        if (!file) return;
        if (pickUrl) URL.revokeObjectURL(pickUrl);
        const url = pickUrl = URL.createObjectURL(file);
        const img = $('.lcd-photo-img', photo), ph = $('.lcd-photo-ph', photo);
        if (img) { img.src = url; img.hidden = false; }
        if (ph) ph.hidden = true;
        document.dispatchEvent(new CustomEvent('lcd-cover-picked', { detail: { file } }));
      });
    }
  }

  // ---------------------------------------------------------------- window fitting and views
  const MINI_W = 362, MINI_H = 138;
  const fitMemo = { w: 0, h: 0 };
  function clearFitMemo() { fitMemo.w = 0; fitMemo.h = 0; }
  function fitDeckWindow() {
    if (MODE !== 'deck' || document.body.classList.contains('role-mini')) return;
    const deck = $('#deck');
    if (!deck || !deck.offsetHeight) return;
    const w = Math.ceil(deck.offsetWidth), h = Math.ceil(deck.offsetHeight);
    if (w === fitMemo.w && h === fitMemo.h) return;
    fitMemo.w = w; fitMemo.h = h;
    if (WIN && typeof WIN.setSize === 'function') winCall(() => WIN.setSize(w, h));
  }
  // A screen smaller than the deck (a small work area, a large GDK_SCALE)
  // leaves the window smaller than asked: the deck is drawn smaller to fit
  // it instead of being cut.
  function scaleDeckToWindow() {
    const deck = $('#deck');
    if (!deck) return;
    let k = 1;
    if (MODE === 'deck' && !document.body.classList.contains('role-mini') && deck.offsetWidth && deck.offsetHeight) {
      k = Math.min(1, window.innerWidth / deck.offsetWidth, window.innerHeight / deck.offsetHeight);
    }
    const t = k < 0.995 ? 'scale(' + k.toFixed(4) + ')' : '';
    if (deck.style.transform !== t) {
      deck.style.transformOrigin = t ? '0 0' : '';
      deck.style.transform = t;
    }
  }
  function enterMini() {
    if (!S || MODE !== 'deck') return;
    const mini = $('[data-mini]');
    if (mini) mini.hidden = false;
    document.body.classList.add('role-mini');
    if (WIN) winCall(() => WIN.setSize(MINI_W, MINI_H));
  }
  function exitMini() {
    document.body.classList.remove('role-mini');
    const mini = $('[data-mini]');
    if (mini) mini.hidden = true;
    clearFitMemo();
    fitDeckWindow();
  }
  function toggleWide() {
    const on = document.body.classList.toggle('role-wide');
    const b = $('#wideView');
    if (b) b.classList.toggle('is-on', on);
    clearFitMemo();
    raf(() => raf(() => { clearFitMemo(); fitDeckWindow(); }));
  }

  // ---------------------------------------------------------------- always on top
  function wireAot(buttons) {
    if (!WIN) return;
    const key = 'aot:' + (WIN.label || LABEL);
    let on = storeGet(key) === '1';
    const paint = () => { for (const b of buttons) b.classList.toggle('is-on', on); };
    if (on) { winCall(() => WIN.setAlwaysOnTop(true)); paint(); }
    for (const b of buttons) {
      b.addEventListener('click', () => {
        on = !on;
        storeSet(key, on ? '1' : '0');
        winCall(() => WIN.setAlwaysOnTop(on));
        paint();
      });
    }
  }

  // ---------------------------------------------------------------- first painting
  renderVU();
  renderEQ();
  renderDemoPlaylist();
  renderSkins();
  wireSkinDownload();
  renderOptions();
  if (MODE === 'browser' || LABEL === 'radio') renderRadioPanel();
  renderLcdEq();
  if (typeof window.cassetteTapeWindowHTML === 'function') {
    for (const slot of $$('[data-tape-window]')) {
      const tmp = document.createElement('div');
      tmp.innerHTML = window.cassetteTapeWindowHTML();
      slot.replaceWith(...tmp.childNodes);
    }
  }
  if (S) {
    window.CB = {
      vuMode: () => state.vuMode,
      drawWave, drawBars, vuFlat, updateDeckView, syncEq, syncRadio,
      lidOpen, lidClose, lidPlace, lidSwap, deckEject, deckUneject,
      enterMini, exitMini, fitDeckWindow, renderRadioDial,
      eqPush, persistSettings,
      isEjected: () => ejected,
    };
  }
  // Exposed for the other modules and for inspection; nothing outside the page writes them.
  window.SPINDREL_UI = { SKINS, EQ_DEFAULT, EQ_PRESET_CURVES, eqState, settingsCache, stationTuning, wavePoints, fitMemo };

  // ---------------------------------------------------------------- role start-up
  const SETTLE_MIN_PX = 40, SETTLE_LIMIT_MS = 1400, LID_OPEN_DELAY_MS = 480, BOOT_FADE_MS = 320;

  function removeBootCover() {
    const boot = document.getElementById('boot-loader');
    if (!boot) return;
    boot.classList.add('hide');
    setTimeout(() => boot.remove(), BOOT_FADE_MS);
  }
  function resetInputRegion() { if (S) invoke('reset_input_region').catch(() => {}); }

  function startMiniWindow() {
    document.body.classList.add('role-mini');
    const mini = $('[data-mini]');
    if (mini) mini.hidden = false;
    const head = $('.mini-head');
    if (head) head.setAttribute('data-drag-region', '');
    wireAot($$('#miniAot'));
    const expand = $('#miniExpand');
    if (expand) expand.addEventListener('click', async () => {
      try {
        const main = await S.window.byLabel('main');
        if (main) { await winCall(() => main.show()); await winCall(() => main.setFocus()); }
      } catch (_) { /* the deck may be gone */ }
      if (WIN) winCall(() => WIN.close());
    });
  }

  const FIT_TO_CONTENT = new Set(['eq', 'skn', 'opt']);
  const PANEL_FALLBACK_W = 496;
  function startPanelWindow() {
    document.body.classList.add('role-panel');
    resetInputRegion();
    setTimeout(resetInputRegion, 200);
    setTimeout(resetInputRegion, 700);
    const panel = $$('.panel').find((p) => p.dataset.panel === LABEL);
    if (panel) {
      panel.classList.add('solo');
      panel.hidden = false;
      const head = $('.panel-head', panel);
      if (head) head.setAttribute('data-drag-region', '');
      for (const x of $$('.x-btn', panel)) x.addEventListener('click', () => { if (WIN) winCall(() => WIN.close()); });
      if (FIT_TO_CONTENT.has(LABEL)) raf(() => {
        const body = $('.panel-body', panel);
        const oldH = panel.style.height, oldFlex = body ? body.style.flex : '';
        panel.style.height = 'auto';
        if (body) body.style.flex = '0 0 auto';
        const r = panel.getBoundingClientRect();
        panel.style.height = oldH;
        if (body) body.style.flex = oldFlex;
        const w = Math.round(r.width) || PANEL_FALLBACK_W;
        const h = Math.ceil(r.height) + 2;
        if (WIN) winCall(() => WIN.setSize(w, h));
      });
    }
    for (const g of $$('.rz')) {
      g.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        if (WIN) winCall(() => WIN.startResizeDragging(g.dataset.rz));
      });
    }
  }

  async function restoreStoredState() {
    eqStartPending = true;
    if (!S) { eqStartPending = false; eqPush(); return; }
    let st = {};
    try { st = (await invoke('load_settings')) || {}; } catch (_) { st = {}; }
    if (Array.isArray(st.eq_bands) && st.eq_bands.length === 10) {
      eqState.bands = st.eq_bands.map((v) => Number(v) || 0);
      eqState.on = !!st.eq_on;
      eqApply();
    }
    settingsCache.eq_bands = eqState.bands.slice();
    settingsCache.eq_on = eqState.on;
    eqStartPending = false;
    const hasPos = Number.isFinite(st.win_x) && Number.isFinite(st.win_y);
    settingsCache.win_x = hasPos ? st.win_x : null;
    settingsCache.win_y = hasPos ? st.win_y : null;
    eqPush();
    let placed = false;
    if (hasPos && WIN) {
      try { await WIN.setPosition(st.win_x, st.win_y); placed = true; } catch (_) { placed = false; }
    }
    // Where the deck centred itself is no place the user chose: it is not
    // stored (the next start centres it again).
    let centred = null;
    if (!placed && WIN) {
      await winCall(() => WIN.center());
      centred = await winCall(() => WIN.outerPosition());
    }
    if (WIN && typeof WIN.onMoved === 'function') {
      winCall(() => WIN.onMoved((p) => {
        const x = p && Number(p.x), y = p && Number(p.y);
        if (!Number.isFinite(x)) return;
        if (x === 0 && y === 0) return;
        if (x === settingsCache.win_x && y === settingsCache.win_y) return;
        if (centred && x === Number(centred.x) && y === Number(centred.y)) return;
        persistSettings({ win_x: x, win_y: y });
      }));
    }
  }

  function startDeckWindow() {
    document.body.classList.add('role-deck');
    for (const b of $$('.dock-btn')) b.classList.remove('is-on');
    const head = $('.deck-head');
    if (head) head.setAttribute('data-drag-region', '');
    const miniHead = $('.mini-head');
    if (miniHead) miniHead.setAttribute('data-drag-region', '');
    for (const b of $$('.dock-btn')) {
      b.addEventListener('click', () => {
        invoke('toggle_panel', { name: b.dataset.panel }).then((open) => b.classList.toggle('is-on', !!open)).catch(() => {});
      });
    }
    const vu = $('#vu');
    if (vu) vu.addEventListener('click', () => setVuMode(state.vuMode === 'bars' ? 'wave' : 'bars'));
    wireFlip();
    const mp = $('#miniPlayer'), me = $('#miniExpand'), wv = $('#wideView');
    if (mp) mp.addEventListener('click', enterMini);
    if (me) me.addEventListener('click', exitMini);
    if (wv) wv.addEventListener('click', toggleWide);
    wireAot($$('#deckAot, #miniAot'));
    vuFlat();
    shadeBay($('.cassette-well'));
    prescalePhoto($('.cass-png .cass-photo'));
    if (typeof window.prerenderMarquee === 'function') window.prerenderMarquee($('#vuMarquee .vu-marquee-run'));
    fitDeckWindow();
    const deck = $('#deck');
    if (deck && typeof ResizeObserver === 'function') new ResizeObserver(() => { fitDeckWindow(); scaleDeckToWindow(); }).observe(deck);
    window.addEventListener('resize', scaleDeckToWindow);
    const refit = () => { clearFitMemo(); fitDeckWindow(); };
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(refit).catch(() => {});
    window.addEventListener('load', refit);
    setTimeout(refit, 500);
    restoreStoredState();
  }

  function uncoverDeck() {
    lidEnsure();
    lidClose();
    const t0 = performance.now();
    // An empty deck is settled once its lettering is in its own fonts.
    let fontsIn = !(document.fonts && document.fonts.ready);
    if (!fontsIn) document.fonts.ready.then(() => { fontsIn = true; }).catch(() => { fontsIn = true; });
    const settled = () => {
      const c = $('.deck-flip:not([hidden]) .cassette');
      if (c) { const r = c.getBoundingClientRect(); if (r.width > SETTLE_MIN_PX && r.height > SETTLE_MIN_PX) return true; }
      if (window.SPINDREL_NOTHING_TO_RESTORE && !c && fontsIn) return true;
      return performance.now() - t0 >= SETTLE_LIMIT_MS;
    };
    const tick = () => {
      if (!settled()) { raf(tick); return; }
      // No hiding and showing again to have the input region recomputed: the
      // shell shows the deck only once it is placed, and hiding it then only
      // blinks the screen black; the region is reset below.
      clearFitMemo();
      fitDeckWindow();
      resetInputRegion();
      for (const ms of [150, 500, 1200]) setTimeout(resetInputRegion, ms);
      if (lidEl) lidEl.classList.add('intro');
      lidPlace();
      removeBootCover();
      setTimeout(() => {
        lidReopen();
        clearFitMemo();
        fitDeckWindow();
        resetInputRegion();
        send('debug_log', { msg: 'window main uncovered' });
      }, LID_OPEN_DELAY_MS);
    };
    raf(tick);
  }

  // ---------------------------------------------------------------- browser preview
  const DEMO_POS = 107, DEMO_DUR = 252, VU_TICK_MS = 90, PANEL_X0 = 468, PANEL_Y0 = 20, PANEL_STEP = 26, Z0 = 20;
  function startPreview() {
    let z = Z0, cascade = 0;
    const placed = new Set();
    const raise = (p) => { p.style.zIndex = String(++z); };
    const place = (p) => {
      if (placed.has(p)) return;
      placed.add(p);
      const x = PANEL_X0 + cascade * PANEL_STEP, y = PANEL_Y0 + cascade * PANEL_STEP;
      cascade++;
      p.dataset.x = String(x); p.dataset.y = String(y);
      p.style.transform = `translate(${x}px, ${y}px)`;
    };
    const panelOf = (name) => $$('.panel').find((p) => p.dataset.panel === name);
    const showPanel = (p, on) => {
      p.hidden = !on;
      if (on) { place(p); raise(p); }
      for (const b of $$('.dock-btn')) if (b.dataset.panel === p.dataset.panel) b.classList.toggle('is-on', on);
    };
    for (const p of $$('.panel')) {
      if (!p.hidden) { place(p); raise(p); }
      const head = $('.panel-head', p);
      if (head) head.addEventListener('pointerdown', (e) => {
        if (e.target instanceof Element && e.target.closest('button')) return;
        raise(p);
        const sx = e.clientX, sy = e.clientY, ox = Number(p.dataset.x) || 0, oy = Number(p.dataset.y) || 0;
        const move = (ev) => {
          const x = Math.max(0, ox + ev.clientX - sx), y = Math.max(0, oy + ev.clientY - sy);
          p.dataset.x = String(x); p.dataset.y = String(y);
          p.style.transform = `translate(${x}px, ${y}px)`;
        };
        const up = () => { window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      });
      p.addEventListener('pointerdown', () => raise(p));
      for (const x of $$('.x-btn', p)) x.addEventListener('click', () => showPanel(p, false));
    }
    for (const b of $$('.dock-btn')) {
      b.addEventListener('click', () => { const p = panelOf(b.dataset.panel); if (p) showPanel(p, p.hidden); });
    }
    // simulated transport
    let playing = false, pos = DEMO_POS, t = 0, secTimer = 0, vuTimer = 0;
    const cass = $('.cassette');
    const empty = $('[data-empty]'), flip = $('[data-flip]');
    const paint = () => {
      for (const e of $$('[data-field="elapsed"]')) e.textContent = fmt(pos);
      for (const e of $$('[data-field="total"]')) e.textContent = '/' + fmt(DEMO_DUR);
      const lbl = $('#deck .disp-time .disp-lbl');
      if (lbl) lbl.textContent = playing ? '▶ PLAYING · C90' : '❚❚ PAUSED · C90';
      if (cass) cass.setAttribute('data-spin', playing ? 'on' : 'off');
      for (const k of $$('.key-play')) k.classList.toggle('is-down', playing);
      const f = pos / DEMO_DUR * 100;
      const fill = $('#seekFill'), knob = $('#seekKnob');
      if (fill) fill.style.width = f + '%';
      if (knob) knob.style.left = f + '%';
    };
    const stop = () => {
      playing = false;
      clearInterval(secTimer); clearInterval(vuTimer);
      vuFlat();
      paint();
    };
    const play = () => {
      if (playing) return stop();
      playing = true;
      secTimer = setInterval(() => { pos += 1; if (pos >= DEMO_DUR) { pos = DEMO_DUR; stop(); } paint(); }, 1000);
      vuTimer = setInterval(() => {
        t += 1;
        if (state.vuMode === 'wave') { const l = $('#vuWave polyline'); if (l) l.setAttribute('points', wavePoints(t, 1)); }
        else if (vuBars) vuBars.draw(Array.from({ length: VU_BARS }, () => 12 + Math.floor(Math.random() * 87)));
      }, VU_TICK_MS);
      paint();
    };
    if (empty) empty.hidden = false;
    if (flip) flip.hidden = true;
    for (const k of $$('[data-key]')) {
      k.addEventListener('click', () => {
        const key = k.dataset.key;
        if (key === 'play') play();
        else if (key === 'pause' || key === 'stop') stop();
        else if (key === 'eject') { const p = panelOf('lib'); if (p) showPanel(p, p.hidden); }
      });
    }
    for (const c of $$('.chip[data-toggle]')) c.addEventListener('click', () => c.classList.toggle('is-on'));
    const vu = $('#vu');
    if (vu) vu.addEventListener('click', () => setVuMode(state.vuMode === 'bars' ? 'wave' : 'bars'));
    vuFlat();
    paint();
  }

  if (MODE === 'panel' && LABEL === 'mini') startMiniWindow();
  else if (MODE === 'panel') startPanelWindow();
  else if (MODE === 'deck') startDeckWindow();
  else startPreview();

  raf(() => raf(() => {
    if (MODE === 'deck') uncoverDeck();
    else removeBootCover();
  }));
})();
