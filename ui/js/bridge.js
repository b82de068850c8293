// The link to the back end: every window polls the player's status and
// repaints from it (apply); the deck's keys, bars and chips become commands;
// the deck window alone restores and saves the session, polls the visualiser,
// hands finished recordings to the tape and reports listening statistics.
(function () {
  'use strict';

  const S = window.__SPINDREL__;
  if (!S) return;

  const POLL_MS = 250;
  const VIZ_MS = 45;
  const SESSION_SAVE_MS = 5000;
  const STATS_FIRST_MS = 30000;
  const STATS_EVERY_MS = 300000;
  const HOLD_MS = 220;
  const SEEK_STEP_MS = 100;
  const SEEK_STEP_SECS = 2.5;
  const CROSS_FWD_MS = 300;
  const CROSS_BACK_MS = 320;
  const CROSS_BACK_TAIL_SECS = 0.6;
  const DOCK = ['eq', 'pl', 'lib', 'radio', 'skn', 'opt'];
  const ROLL_MIN = 76, ROLL_MAX = 140;
  const LABEL_TITLE_PX = 23, LABEL_ARTIST_PX = 16, LABEL_MIN_PX = 10;
  const AUDIO_EXT = ['flac', 'alac', 'wav', 'aiff', 'aif', 'mp3', 'mp2', 'm4a', 'm4b', 'aac', 'ogg', 'oga', 'opus', 'caf', 'mka', 'ape', 'wv', 'wma', 'mpc', 'tak', 'tta', 'dsf', 'dff', 'ac3', 'amr'];
  const BROWSE_EXT = ['flac', 'alac', 'wav', 'wave', 'aiff', 'aif', 'aifc', 'mp3', 'mp2', 'mp1', 'mpga', 'm4a', 'm4b', 'mp4', 'aac', 'ogg', 'oga', 'opus', 'caf', 'mka', 'ape', 'wv', 'wma', 'mpc', 'tak', 'tta', 'dsf', 'dff', 'ac3', 'amr', 'au', 'snd', '3gp', 'weba'];
  const IDLE_CAPTION = 'INSERT CASSETTE · SELECT SONG';

  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const fmt = window.fmt;
  const ignore = () => {};

  function invoke(cmd, args) {
    try { return Promise.resolve(S.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
  }
  const send = (cmd, args) => { invoke(cmd, args).catch(ignore); };
  function currentWindow() { try { return S.window.current(); } catch (_) { return null; } }
  const WIN = currentWindow();
  const winLabel = (typeof window.__PANEL_LABEL__ === 'string' && window.__PANEL_LABEL__) || (WIN && WIN.label) || 'main';
  const IS_DECK = winLabel === 'main';
  const CB = () => window.CB || {};
  function cb(name, ...args) {
    const f = CB()[name];
    if (typeof f === 'function') { try { return f(...args); } catch (e) { console.warn(name, e); } }
    return undefined;
  }
  function storeGet(key) { try { return localStorage.getItem(key); } catch (_) { return null; } }
  function storeSet(key, value) { try { localStorage.setItem(key, value); } catch (_) { /* refused */ } }
  function setText(sel, text) { for (const e of $$(sel)) e.textContent = text; }

  // ---------------------------------------------------------------- the player as last seen
  let last = { playing: false, position: 0, duration: 0, index: -1, queue: [], volume: 0.8 };
  let recWasOn = false;
  let volDragging = false;
  let seekDragging = false;
  let rptShown = Number(storeGet('mode:rpt'));
  if (![0, 1, 2].includes(rptShown)) rptShown = 0;
  let lidSig;
  let lidCass = null;
  let lidSide = 0;
  let lidHold = false;
  let prevCassette;
  // After EJECT, a status that was asked for before the pause took effect must
  // not reopen the lid: only polls started after the pause's reply count.
  let pollSeq = 0;
  let applySeq = 0;
  let lidOpenFromSeq = 0;
  // Likewise a status asked for before the last volume change was taken must
  // not pull the bar back to the old level.
  let volFromSeq = 0;
  window.SPINDREL_LAST = () => last;

  const currentTrack = (st) => (st && st.index >= 0 && Array.isArray(st.queue) ? st.queue[st.index] || null : null);
  const isLoaded = (st) => st.index >= 0 || !!st.cassette;

  // ---------------------------------------------------------------- deck cassette and label
  let lastDeckCassSig = '';
  function designFor(name) {
    const cache = window.cassetteDesignByName;
    if (!name || !cache || typeof cache.get !== 'function') return null;
    return cache.get(name) || null;
  }
  function lengthText(st) { return st.cassette_len ? String(st.cassette_len) : '∞'; }
  function cassetteTitleArtist(st, design) {
    const tr = currentTrack(st);
    const title = tr ? (tr.title || '') : (st.cassette || '');
    const da = design && typeof design.artist === 'string' && design.artist.trim() ? design.artist : '';
    return { title, artist: da || (tr && tr.artist) || '' };
  }
  function updateDeckCassette(st) {
    const svgBox = $('[data-cass-svg]'), pngBox = $('[data-cass-png]');
    const design = designFor(st.cassette);
    if (design && typeof window.cassetteSvgHTML === 'function' && svgBox) {
      const { title, artist } = cassetteTitleArtist(st, design);
      const side = st.side === 1 ? 'B' : 'A', len = lengthText(st);
      const sig = [st.cassette, side, title, artist, len].join('|');
      if (sig !== lastDeckCassSig) {
        svgBox.innerHTML = window.cassetteSvgHTML(Object.assign({ side, len, typeLabel: 'TYPE I · NORMAL POSITION' }, design, { title, artist }));
        lastDeckCassSig = sig;
      }
      svgBox.hidden = false;
      if (pngBox) pngBox.hidden = true;
      return;
    }
    lastDeckCassSig = '';
    if (svgBox) svgBox.hidden = true;
    if (pngBox) pngBox.hidden = false;
    setText('[data-png-side]', st.side === 1 ? 'B' : 'A');
    setText('[data-png-len]', lengthText(st));
  }
  function fitLabel(el, base) {
    el.style.fontSize = base + 'px';
    const parent = el.parentElement;
    if (!parent) return;
    const cs = getComputedStyle(parent);
    const maxW = parent.clientWidth - parseFloat(cs.paddingLeft || 0) - parseFloat(cs.paddingRight || 0) - 2;
    if (maxW <= 0) return;
    let size = base;
    while (el.scrollWidth > maxW && size > LABEL_MIN_PX) {
      size -= 0.5;
      el.style.fontSize = size + 'px';
    }
  }
  function updateTapeRolls(st) {
    const left = $$('.tape-roll-l'), right = $$('.tape-roll-r');
    if (!left.length && !right.length) return;
    const q = Array.isArray(st.queue) ? st.queue : [];
    const total = q.reduce((s, t) => s + (Number(t.duration) || 0), 0);
    const before = st.index > 0 ? q.slice(0, st.index).reduce((s, t) => s + (Number(t.duration) || 0), 0) : 0;
    const elapsed = before + (Number(st.position) || 0);
    const denom = st.tape_realistic && st.cassette_len > 0 ? st.cassette_len * 60 : total;
    const prog = st.index >= 0 && denom > 0 ? clamp(elapsed / denom, 0, 1) : 0;
    const l = Math.round(ROLL_MAX - (ROLL_MAX - ROLL_MIN) * prog) + 'px';
    const r = Math.round(ROLL_MIN + (ROLL_MAX - ROLL_MIN) * prog) + 'px';
    for (const e of left) { e.style.width = l; e.style.height = l; }
    for (const e of right) { e.style.width = r; e.style.height = r; }
  }
  function renderDeckCass(st) {
    const loaded = isLoaded(st);
    updateDeckCassette(st);
    const tr = currentTrack(st);
    setText('[data-field="title"]', st.title || '');
    setText('[data-field="artist"]', (tr && tr.artist) || (loaded ? '--' : ''));
    for (const e of $$('.lbl-title')) fitLabel(e, LABEL_TITLE_PX);
    for (const e of $$('.lbl-artist')) fitLabel(e, LABEL_ARTIST_PX);
    updateTapeRolls(st);
  }
  function updateMiniTape(st) {
    const slot = $('[data-mini-tape-slot]');
    if (!slot) return;
    const tr = currentTrack(st);
    const key = [st.cassette || '', st.side || 0, (tr && tr.path) || ''].join('|');
    if (slot.getAttribute('data-k') === key) return;
    slot.setAttribute('data-k', key);
    const design = designFor(st.cassette);
    if (design && typeof window.cassetteSvgHTML === 'function') {
      const { title, artist } = cassetteTitleArtist(st, design);
      slot.innerHTML = window.cassetteSvgHTML(Object.assign({ side: st.side === 1 ? 'B' : 'A', len: lengthText(st), typeLabel: 'TYPE I · NORMAL POSITION' }, design, { title, artist }));
      return;
    }
    slot.textContent = '';
    const img = document.createElement('img');
    img.src = 'uploads/cassette-crop.png';
    img.alt = '';
    img.draggable = false;
    slot.appendChild(img);
  }
  function updateDialTape(st) {
    for (const p of $$('[data-rec-pill]')) p.hidden = !st.cassette;
  }

  // ---------------------------------------------------------------- LCD
  function lcdChip(text, bright) {
    const c = document.createElement('span');
    c.className = 'lcd-chip' + (bright ? ' is-bright' : '');
    c.textContent = text;
    return c;
  }
  function updateLcd(st) {
    const tr = currentTrack(st);
    const album = $('#lcdAlbum'), sub = $('#lcdAlbumSub'), pct = $('#lcdPct'), rem = $('#lcdRem'), next = $('#lcdNext'), tags = $('#lcdTags');
    if (!tr) {
      if (album) album.textContent = '';
      if (sub) sub.textContent = '';
      if (pct) pct.textContent = '0%';
      if (rem) rem.textContent = '-00:00';
      if (next) next.textContent = '—';
      if (tags) tags.textContent = '';
      return;
    }
    if (album) album.textContent = String(tr.album || '').toUpperCase();
    if (sub) sub.textContent = [tr.year, String(tr.genre || '').toUpperCase()].filter((x) => x).join(' · ');
    if (tags) {
      tags.textContent = '';
      if (tr.format) tags.appendChild(lcdChip(String(tr.format).toUpperCase(), true));
      if (tr.bitrate) tags.appendChild(lcdChip(tr.bitrate + ' KBPS'));
      if (tr.sample_rate) tags.appendChild(lcdChip((tr.sample_rate / 1000).toFixed(1) + ' KHZ'));
      tags.appendChild(lcdChip(tr.channels === 1 ? 'MONO' : 'STEREO'));
    }
    const dur = Number(st.duration) || 0, pos = Number(st.position) || 0;
    if (pct) pct.textContent = (dur > 0 ? Math.min(100, Math.round(pos / dur * 100)) : 0) + '%';
    if (rem) rem.textContent = '-' + fmt(Math.max(0, dur - pos));
    if (next) {
      const n = st.queue[st.index + 1];
      next.textContent = n ? (n.title || '') + (n.artist ? ' — ' + n.artist : '') + ' · ' + fmt(n.duration) : '—';
    }
  }
  const lcdCoverCache = new Map();
  let lcdCoverPath = null;
  function showLcdCover(uri) {
    const img = $('#lcdPhoto .lcd-photo-img'), ph = $('#lcdPhoto .lcd-photo-ph');
    const ok = typeof uri === 'string' && /^data:image\//i.test(uri);
    if (img) {
      if (ok) { img.src = uri; img.hidden = false; } else { img.removeAttribute('src'); img.hidden = true; }
    }
    if (ph) ph.hidden = ok;
  }
  function syncLcdCover(st) {
    const tr = currentTrack(st);
    const path = (tr && tr.path) || null;
    if (path === lcdCoverPath) return;
    lcdCoverPath = path;
    if (!path) { showLcdCover(null); return; }
    if (lcdCoverCache.has(path)) { showLcdCover(lcdCoverCache.get(path)); return; }
    invoke('read_tags', { path }).then((tags) => {
      const cover = (tags && typeof tags.cover === 'string') ? tags.cover : null;
      lcdCoverCache.set(path, cover);
      if (lcdCoverPath === path) showLcdCover(cover);
    }).catch(() => { if (lcdCoverPath === path) showLcdCover(null); });
  }
  window.addEventListener('storage', (e) => {
    if (e.key !== 'coverbump' || !e.newValue) return;
    try {
      const p = JSON.parse(e.newValue).path;
      lcdCoverCache.delete(p);
      if (window.tagsCache && typeof window.tagsCache.delete === 'function') window.tagsCache.delete(p);
      if (lcdCoverPath === p) lcdCoverPath = null;
    } catch (_) { /* not ours */ }
  });

  // ---------------------------------------------------------------- playlist
  let queueSig = '';
  function renderQueue(st) {
    const list = $('#plList');
    if (!list) return Promise.resolve();
    const q = Array.isArray(st.queue) ? st.queue : [];
    const sig = q.map((t) => t.path + '\u0000' + t.title + '\u0000' + (t.artist || '')).join('\u0001') + '#' + st.index;
    if (sig === queueSig) return Promise.resolve();
    queueSig = sig;
    list.textContent = '';
    if (!q.length) {
      const li = document.createElement('li');
      li.className = 'pl-empty';
      li.textContent = 'NO TRACKS · PRESS EJECT';
      list.appendChild(li);
    }
    q.forEach((t, i) => {
      const li = document.createElement('li');
      li.className = 'pl-row' + (i === st.index ? ' is-on' : '');
      const parts = [['pl-num', i === st.index ? '▶' : String(i + 1).padStart(2, '0')], ['pl-title', t.title || ''], ['pl-artist', t.artist || ''], ['pl-time', fmt(t.duration)]];
      for (const [cls, text] of parts) {
        const s = document.createElement('span');
        s.className = cls;
        s.textContent = text;
        li.appendChild(s);
      }
      li.addEventListener('dblclick', () => send('play_index', { index: i }));
      list.appendChild(li);
    });
    setText('#plCount', q.length ? q.length + ' TRACKS' : '');
    return Promise.resolve();
  }

  // ---------------------------------------------------------------- lid rule
  function lidRule(st) {
    const q = Array.isArray(st.queue) ? st.queue : [];
    const cass = st.cassette || '';
    const side = st.side === 1 ? 1 : 0;
    const sig = [cass, side, st.index, (q[0] && q[0].path) || ''].join('|');
    if (lidSig === undefined) { lidSig = sig; lidCass = cass; lidSide = side; return; }
    if (sig === lidSig) return;
    const swap = (cass !== lidCass && lidCass !== '') || (cass !== '' && cass === lidCass && side !== lidSide);
    lidSig = sig; lidCass = cass; lidSide = side;
    const content = !!cass || q.length > 0;
    if (!content) return;
    if (swap) {
      lidHold = true;
      cb('lidSwap', () => { lidHold = false; renderDeckCass(last); });
    } else {
      cb('lidOpen');
    }
  }

  // ---------------------------------------------------------------- seek bar
  function paintSeek(f) {
    const p = (clamp(Number(f) || 0, 0, 1) * 100) + '%';
    const fill = $('#seekFill'), knob = $('#seekKnob');
    if (fill) fill.style.width = p;
    if (knob) knob.style.left = p;
  }
  function updateSeek(st) {
    if (seekDragging) return;
    const bar = $('#seekbar');
    if (st.is_radio) {
      if (bar) bar.classList.add('is-buffer');
      paintSeek(st.radio_buffer);
      return;
    }
    if (bar) bar.classList.remove('is-buffer');
    paintSeek(st.duration > 0 ? st.position / st.duration : 0);
  }

  // ---------------------------------------------------------------- recording hand-off
  function recordingHandOff(st) {
    if (!IS_DECK) return;
    if (recWasOn && !st.recording && st.rec_path && st.cassette) {
      const path = st.rec_path;
      invoke('add_to_cassette', { name: st.cassette, paths: [path], side: st.side || 0 })
        .then(() => invoke('enqueue', { paths: [path] }))
        .catch(ignore);
    }
  }

  // ---------------------------------------------------------------- apply
  function apply(st) {
    if (!st || typeof st !== 'object') return;
    st.queue = Array.isArray(st.queue) ? st.queue : [];
    st.index = Number.isFinite(st.index) ? st.index : -1;
    last = st;
    lidRule(st);
    if (st.playing && !lidHold && applySeq >= lidOpenFromSeq) cb('lidOpen');
    const loaded = isLoaded(st);
    cb('updateDeckView', loaded, !!st.is_radio);
    if (!lidHold) renderDeckCass(st);
    updateLcd(st);
    syncLcdCover(st);
    updateSeek(st);
    renderQueue(st).catch(ignore);
    if (Array.isArray(st.eq)) cb('syncEq', st.eq, st.eq_on);
    cb('syncRadio', !!st.is_radio, st.title);

    const idle = st.index < 0 && !st.is_radio;
    const marquee = $('#vuMarquee');
    if (marquee) marquee.hidden = !idle;
    for (const e of $$('#vuBars, #vuWave')) e.classList.toggle('vu-hidden', idle);

    const prompt = $('#cassPrompt'), meter = $('#plMeter'), foot = $('#plFoot');
    if (prompt) prompt.hidden = !(st.queue.length && !st.cassette);
    if (meter && foot) {
      if (st.cassette) {
        if (typeof window.spaceMeterHTML === 'function') {
          const secs = st.queue.reduce((s, t) => s + (Number(t.duration) || 0), 0);
          const bytes = st.queue.reduce((s, t) => s + (Number(t.size) || 0), 0);
          meter.innerHTML = window.spaceMeterHTML(secs, st.cassette_len, bytes);
        }
        meter.hidden = false; foot.hidden = true;
      } else {
        meter.hidden = true; foot.hidden = false;
      }
    }
    if (typeof window.markActiveCassetteRow === 'function') { try { window.markActiveCassetteRow(); } catch (_) { /* later */ } }
    if (st.cassette !== prevCassette) {
      prevCassette = st.cassette;
      if (typeof window.refreshLibrary === 'function') { try { window.refreshLibrary(); } catch (_) { /* later */ } }
    }

    for (const c of $$('.cassette')) c.setAttribute('data-spin', st.playing ? 'on' : 'off');
    const body = document.body.classList;
    body.toggle('is-playing', !!st.playing);
    body.toggle('is-radio', !!st.is_radio);
    body.toggle('is-recording', !!st.recording);
    body.toggle('mode-shuf', !!st.shuffle);
    for (const c of $$('.chip[data-toggle="shuf"]')) c.classList.toggle('is-on', !!st.shuffle);

    setText('[data-ab-label]', st.side === 1 ? 'B' : 'A');
    for (const k of $$('.key-ab')) {
      k.classList.toggle('is-side-b', st.side === 1);
      k.disabled = !(st.cassette && st.cassette_len > 0);
    }
    if (IS_DECK) {
      storeSet('mode:shuf', st.shuffle ? '1' : '0');
      storeSet('mode:rpt', String(rptShown));
    }
    updateDialTape(st);
    updateMiniTape(st);
    for (const k of $$('.key-play, .mwk-play')) k.classList.toggle('is-down', !!st.playing);
    for (const k of $$('.key-rec')) k.classList.toggle('is-rec', !!st.recording);

    recordingHandOff(st);
    recWasOn = !!st.recording;

    setText('.mini-status', st.index < 0 ? '○ STOP' : (st.playing ? '● PLAY' : '❚❚ PAUSE'));
    if (!st.playing) cb('vuFlat');

    setText('[data-field="track"]', loaded ? String(Math.max(0, st.index + 1)).padStart(2, '0') : '--');
    const tl = $('#deck .disp-time .disp-lbl');
    if (tl) tl.textContent = !loaded ? 'STANDBY' : (st.playing ? '▶ PLAYING' : '❚❚ PAUSED');
    setText('[data-field="elapsed"]', fmt(st.position));
    setText('[data-field="total"]', '/' + fmt(st.duration));
    const frac = st.duration > 0 ? (Math.min(1, st.position / st.duration) * 100).toFixed(1) + '%' : '0';
    for (const p of $$('.lcd-progress, .mini-progress')) p.style.width = frac;

    if (!volDragging && applySeq >= volFromSeq && typeof st.volume === 'number') paintVolume(clamp(st.volume, 0, 1));

    const cap = $('[data-empty] span');
    if (st.error) {
      console.warn('audio:', st.error);
      if (cap) cap.textContent = 'ERROR: ' + st.error;
    } else if (cap && cap.textContent !== IDLE_CAPTION) {
      cap.textContent = IDLE_CAPTION;
    }
  }

  // ---------------------------------------------------------------- volume
  function paintVolume(v) {
    const p = (v * 100).toFixed(1) + '%';
    for (const f of $$('.vol-fill')) f.style.width = p;
    for (const k of $$('.vol-knob')) k.style.left = p;
  }
  function wireVolume() {
    const bar = $('#vol');
    if (!bar) return;
    const applyAt = (e) => {
      const r = bar.getBoundingClientRect();
      if (!r.width) return;
      const v = clamp((e.clientX - r.left) / r.width, 0, 1);
      paintVolume(v);
      volFromSeq = Infinity;
      invoke('set_volume', { value: v }).catch(ignore).finally(() => { volFromSeq = pollSeq + 1; });
    };
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      volDragging = true;
      try { bar.setPointerCapture(e.pointerId); } catch (_) { /* synthetic */ }
      applyAt(e);
    });
    bar.addEventListener('pointermove', (e) => { if (volDragging) applyAt(e); });
    const end = () => { volDragging = false; };
    bar.addEventListener('pointerup', end);
    bar.addEventListener('pointercancel', end);
  }

  // ---------------------------------------------------------------- progress bar and time display
  function wireSeek() {
    const bar = $('#seekbar');
    if (bar) {
      let frac = 0;
      const at = (e) => { const r = bar.getBoundingClientRect(); return r.width ? clamp((e.clientX - r.left) / r.width, 0, 1) : 0; };
      bar.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || !last.duration || last.is_radio) return;
        seekDragging = true;
        try { bar.setPointerCapture(e.pointerId); } catch (_) { /* synthetic */ }
        frac = at(e);
        paintSeek(frac);
      });
      bar.addEventListener('pointermove', (e) => { if (seekDragging) { frac = at(e); paintSeek(frac); } });
      const end = () => {
        if (!seekDragging) return;
        seekDragging = false;
        paintSeek(frac);
        if (last.duration) {
          last.position = frac * last.duration;
          send('seek', { secs: frac * last.duration });
        }
      };
      bar.addEventListener('pointerup', end);
      bar.addEventListener('pointercancel', end);
    }
    for (const d of $$('.disp-time')) {
      d.addEventListener('click', (e) => {
        if (!last.duration) return;
        const r = d.getBoundingClientRect();
        if (!r.width) return;
        const f = clamp((e.clientX - r.left) / r.width, 0, 1);
        paintSeek(f);
        last.position = f * last.duration;
        send('seek', { secs: f * last.duration });
      });
    }
  }

  // ---------------------------------------------------------------- REW and F.FWD
  let crossing = false;
  function seekStep(dir) {
    if (last.index < 0 || crossing) return;
    const dur = Number(last.duration) || 0;
    const cur = Number(last.position) || 0;
    const qlen = Array.isArray(last.queue) ? last.queue.length : 0;
    if (dir > 0) {
      const target = cur + SEEK_STEP_SECS;
      if (dur > 0 && target >= dur) {
        if (last.index + 1 < qlen) {
          crossing = true;
          send('next_track');
          setTimeout(() => { crossing = false; }, CROSS_FWD_MS);
        } else {
          last.position = dur;
          send('seek', { secs: dur });
        }
        return;
      }
      last.position = target;
      send('seek', { secs: target });
      return;
    }
    const target = cur - SEEK_STEP_SECS;
    if (target <= 0) {
      if (last.index > 0) {
        crossing = true;
        send('prev_track');
        setTimeout(() => {
          crossing = false;
          const d = Number(last.duration) || 0;
          if (d > 0) {
            last.position = d;
            send('seek', { secs: Math.max(0, d - CROSS_BACK_TAIL_SECS) });
          }
        }, CROSS_BACK_MS);
      } else {
        last.position = 0;
        send('seek', { secs: 0 });
      }
      return;
    }
    last.position = target;
    send('seek', { secs: target });
  }
  function tapOrHoldSeek(el, dir) {
    let holdTimer = 0, stepTimer = 0, holding = false, pressed = false;
    const body = document.body.classList;
    const stopHold = () => {
      clearTimeout(holdTimer);
      clearInterval(stepTimer);
      if (holding) { body.remove('is-seeking'); body.remove('seek-back'); }
      holding = false;
      pressed = false;
    };
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      pressed = true;
      try { el.setPointerCapture(e.pointerId); } catch (_) { /* synthetic */ }
      holdTimer = setTimeout(() => {
        holding = true;
        body.add('is-seeking');
        if (dir < 0) body.add('seek-back');
        seekStep(dir);
        stepTimer = setInterval(() => seekStep(dir), SEEK_STEP_MS);
      }, HOLD_MS);
    });
    el.addEventListener('pointerup', () => {
      if (!pressed) return;
      const wasHold = holding;
      stopHold();
      if (!wasHold) send(dir < 0 ? 'prev_track' : 'next_track');
    });
    el.addEventListener('pointercancel', () => { if (pressed) stopHold(); });
  }

  // ---------------------------------------------------------------- BROWSE
  async function pickFiles(extensions, multiple) {
    let chosen = null;
    try {
      chosen = await S.dialog.open({ multiple, filters: [{ name: 'Audio', extensions }, { name: 'Todos los archivos', extensions: ['*'] }] });
    } catch (_) { return []; }
    if (!chosen) return [];
    return (Array.isArray(chosen) ? chosen : [chosen]).filter((p) => typeof p === 'string' && p);
  }
  async function browse() {
    const paths = await pickFiles(BROWSE_EXT, true);
    if (!paths.length) return;
    if (winLabel === 'lib' && typeof window.bulkAddToOpenTape === 'function' && window.bulkAddToOpenTape(paths)) return;
    send('load_queue', { paths, start: 0 });
  }
  window.browse = browse;
  window.pickAudio = (multiple) => pickFiles(AUDIO_EXT, multiple !== false);

  // ---------------------------------------------------------------- transport keys
  function showRecPop(mode) {
    const pop = $('#recPop');
    if (!pop) return;
    for (const m of $$('[data-pop-mode]', pop)) m.hidden = m.dataset.popMode !== mode;
    pop.hidden = false;
  }
  function wireRecPop() {
    const pop = $('#recPop');
    if (!pop) return;
    pop.addEventListener('click', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t === pop) { pop.hidden = true; return; }
      const act = t && t.closest('[data-pop-act]');
      if (!act) return;
      pop.hidden = true;
      if (act.dataset.popAct === 'radio') send('toggle_panel', { name: 'radio' });
      else if (act.dataset.popAct === 'lib') send('toggle_panel', { name: 'lib' });
    });
  }
  function onKey(key) {
    switch (key) {
      case 'play':
        if (document.body.classList.contains('deck-ejected')) { send('open_panel', { name: 'lib' }); return; }
        if (last.is_radio) { send(last.playing ? 'pause' : 'play'); return; }
        if (last.index < 0) { browse(); return; }
        send(last.playing ? 'pause' : 'play');
        return;
      case 'pause': send('pause'); return;
      case 'stop': send('stop'); return;
      case 'eject':
        cb('deckEject');
        lidOpenFromSeq = Infinity;
        invoke('pause').catch(ignore).finally(() => { lidOpenFromSeq = pollSeq + 1; });
        send('open_panel', { name: 'lib' });
        return;
      case 'rec':
        if (!last.is_radio) showRecPop('radio');
        else if (!last.cassette) showRecPop('tape');
        else send('toggle_record');
        return;
      case 'ab':
        if (!last.cassette && !(last.queue && last.queue.length)) return;
        send('flip_side', { mirror: storeGet('flip:realistic') === '1' });
        return;
      default:
    }
  }
  function wireKeys() {
    for (const k of $$('[data-key]')) {
      const key = k.dataset.key;
      if (key === 'rew' || key === 'ffwd') { tapOrHoldSeek(k, key === 'rew' ? -1 : 1); continue; }
      k.addEventListener('click', () => onKey(key));
    }
  }

  // ---------------------------------------------------------------- SHUF and RPT
  function paintRpt() {
    const body = document.body.classList;
    body.toggle('mode-rpt', rptShown !== 0);
    body.toggle('mode-rpt-one', rptShown === 2);
    for (const c of $$('.chip[data-toggle="rpt"]')) {
      c.classList.toggle('is-on', rptShown !== 0);
      c.textContent = rptShown === 2 ? 'RPT1' : 'RPT';
    }
  }
  function wireChips() {
    for (const c of $$('.chip[data-toggle="shuf"]')) c.addEventListener('click', () => send('set_shuffle', { value: !last.shuffle }));
    for (const c of $$('.chip[data-toggle="rpt"]')) c.addEventListener('click', () => {
      rptShown = (rptShown + 1) % 3;
      paintRpt();
      send('set_repeat', { mode: rptShown });
    });
    paintRpt();
  }

  // ---------------------------------------------------------------- options switch
  function wireOptions() {
    for (const sw of $$('.opt-sw[data-opt="tape-realistic"]')) {
      sw.addEventListener('click', () => send('set_tape_mode', { realistic: sw.classList.contains('is-on') }));
    }
  }

  // ---------------------------------------------------------------- deck header and menu
  function wireDeckHead() {
    const min = $('#deckMin'), close = $('#deckClose');
    if (min && WIN) min.addEventListener('click', () => { try { Promise.resolve(WIN.minimize()).catch(ignore); } catch (_) { /* refused */ } });
    if (close) close.addEventListener('click', () => send('quit'));
    const btn = $('#deckMenuBtn'), menu = $('#deckMenu');
    if (!btn || !menu) return;
    const setOpen = (on) => { menu.hidden = !on; btn.classList.toggle('is-on', on); };
    btn.addEventListener('click', (e) => { e.stopPropagation(); setOpen(menu.hidden); });
    document.addEventListener('click', (e) => {
      if (menu.hidden) return;
      const t = e.target instanceof Element ? e.target : null;
      if (t && (t.closest('#deckMenu') || t.closest('#deckMenuBtn'))) return;
      setOpen(false);
    });
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') setOpen(false); });
    menu.addEventListener('click', async (e) => {
      const t = e.target instanceof Element ? e.target : null;
      const parent = t && t.closest('.dm-parent');
      if (parent) {
        const sub = $$('.dm-sub', menu).find((s) => s.dataset.sub === parent.dataset.submenu);
        if (sub) sub.hidden = !sub.hidden;
        return;
      }
      const item = t && t.closest('[data-menu]');
      if (!item) return;
      setOpen(false);
      const act = item.dataset.menu;
      if (act.startsWith('panel:')) { send('toggle_panel', { name: act.slice(6) }); return; }
      switch (act) {
        case 'open-files': { const p = await window.pickAudio(true); if (p.length) send('load_queue', { paths: p, start: 0 }); break; }
        case 'enqueue': { const p = await window.pickAudio(true); if (p.length) send('enqueue', { paths: p }); break; }
        case 'prev': send('prev_track'); break;
        case 'play': send(last.playing ? 'pause' : 'play'); break;
        case 'stop': send('stop'); break;
        case 'next': send('next_track'); break;
        case 'mini': { const b = $('#miniPlayer'); if (b) b.click(); break; }
        case 'aot': { const b = $('#deckAot'); if (b) b.click(); break; }
        default: break;
      }
    });
  }

  // ---------------------------------------------------------------- the status poll
  let polling = false;
  let firstStatus = true;
  async function lightDock() {
    if (!IS_DECK) return;
    try {
      const wins = await S.window.all();
      const open = new Set((wins || []).map((w) => w && w.label));
      for (const b of $$('.dock-btn')) if (DOCK.includes(b.dataset.panel)) b.classList.toggle('is-on', open.has(b.dataset.panel));
    } catch (_) { /* window list unavailable */ }
  }
  async function poll() {
    // One poll in flight per window: a slow reply never piles up requests.
    if (polling) return;
    polling = true;
    const seq = ++pollSeq;
    try {
      const st = await invoke('status');
      applySeq = seq;
      try { apply(st); } catch (e) { console.warn('apply', e); }
      if (firstStatus) {
        firstStatus = false;
        // One line on the program's standard error per window start: the page reached the back end.
        send('debug_log', { msg: 'window ' + winLabel + ' ready · status volume ' + (st && st.volume) });
      }
    } catch (_) {
      // keep the last painting; the next tick asks again
    } finally {
      polling = false;
    }
    lightDock();
  }

  // ---------------------------------------------------------------- deck-only work
  function startStats() {
    setTimeout(() => send('report_stats'), STATS_FIRST_MS);
    const t0 = Date.now();
    let n = 1;
    const next = () => {
      const wait = Math.max(0, t0 + n * STATS_EVERY_MS - Date.now());
      setTimeout(() => { send('report_stats'); n += 1; next(); }, wait);
    };
    next();
  }
  function resendModes() {
    if (storeGet('mode:shuf') === '1') send('set_shuffle', { value: true });
    if (rptShown !== 0) send('set_repeat', { mode: rptShown });
  }
  function listenDesignUpdates() {
    try {
      Promise.resolve(S.event.listen('cassette-updated', (ev) => {
        const name = ev && ev.payload && ev.payload.name;
        if (!name) return;
        const clearSigs = () => {
          lastDeckCassSig = '';
          const slot = $('[data-mini-tape-slot]');
          if (slot) slot.removeAttribute('data-k');
        };
        invoke('read_cassette', { name }).then((c) => {
          const cache = window.cassetteDesignByName;
          if (cache && typeof cache.set === 'function') {
            if (c && typeof c.design === 'string' && c.design) {
              try {
                const d = JSON.parse(c.design);
                cache.set(name, typeof window.enrichDesign === 'function' ? window.enrichDesign(d) : d);
              } catch (_) { /* unparsable design: keep the entry as it was */ }
            } else {
              cache.delete(name);
            }
          }
          clearSigs();
        }).catch(clearSigs);
      })).catch(ignore);
    } catch (_) { /* no events */ }
  }
  async function restoreSession() {
    try {
      const st = await invoke('load_settings');
      const s = st && st.session;
      if (!s || !Array.isArray(s.paths) || !s.paths.length) return;
      await invoke('restore_session', {
        paths: s.paths,
        index: Number.isFinite(s.index) ? (s.index | 0) : 0,
        pos: Number.isFinite(s.pos) ? s.pos : 0,
        cassette: typeof s.cassette === 'string' && s.cassette ? s.cassette : null,
        cassetteLen: Number.isFinite(s.cassette_len) ? s.cassette_len : 0,
      });
    } catch (_) { /* nothing to restore */ }
  }
  function saveSession() {
    if (last.is_radio || !(last.index >= 0)) return;
    const paths = (last.queue || []).map((t) => t && t.path).filter((p) => typeof p === 'string' && p);
    if (!paths.length) return;
    send('save_settings', {
      settings: {
        session: {
          cassette: last.cassette || null,
          cassette_len: last.cassette_len || 0,
          paths,
          index: last.index,
          pos: Number(last.position) || 0,
        },
      },
    });
  }
  let vizBusy = false;
  function vizTick() {
    if (!last.playing || !window.CB || vizBusy) return;
    vizBusy = true;
    invoke('viz').then((v) => {
      if (!v) return;
      if (cb('vuMode') === 'wave') cb('drawWave', v.wave);
      else cb('drawBars', v.spectrum);
    }).catch(ignore).finally(() => { vizBusy = false; });
  }

  // ---------------------------------------------------------------- set-up
  wireKeys();
  wireRecPop();
  wireVolume();
  wireSeek();
  wireChips();
  wireOptions();
  if (IS_DECK) wireDeckHead();
  for (const row of $$('.import-row')) {
    row.addEventListener('click', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t && t.closest('button') && !t.closest('.chip-solid')) return;
      browse();
    });
  }
  if (IS_DECK) {
    startStats();
    resendModes();
    listenDesignUpdates();
  }
  setInterval(poll, POLL_MS);
  poll();
  if (IS_DECK) {
    restoreSession();
    setInterval(saveSession, SESSION_SAVE_MS);
    setInterval(vizTick, VIZ_MS);
  }
  window.SPINDREL_APPLY = apply;
  // The tapes library calls this after the account's cover designs changed, so the
  // deck's and the mini player's cassettes redraw even though their keys did not change.
  window.SPINDREL_REPAINT_CASS = () => {
    lastDeckCassSig = '';
    const slot = $('[data-mini-tape-slot]');
    if (slot) slot.removeAttribute('data-k');
    if (!lidHold) renderDeckCass(last);
    updateMiniTape(last);
  };
  console.log('Spindrel Player: backend de audio conectado.');
})();

// ---------------------------------------------------------------- tapes library
// The tapes window (label "lib"): the library column, the open tape's contents,
// the details column, and the tape and track menus. Every window keeps the tape
// list and the design cache, because the deck and the mini player draw the
// loaded tape from them; only the tapes window draws the columns.
(function () {
  'use strict';

  const S = window.__SPINDREL__;
  if (!S) return;

  const SEARCH_HIT_CAP = 60;
  const MAX_CASS_MB = 500;
  const MAX_CASS_BYTES = MAX_CASS_MB * 1024 * 1024;
  const TOAST_MS = 2100;
  const MENU_W = 190, MENU_H_GUESS = 160, MENU_MARGIN = 6;
  const MAX_SETTLE_MS = 60;
  const BUTTON_FLASH_MS = 1200;
  const SOON_MS = 1400;
  const FLASH_MS = 1600;
  const WIDE_LIST_PX = 250;
  const WIDE_THUMB_SCALE = 0.1722;
  const CASS_W = 360;
  const COVER_STEP = 12;
  const LAYOUT = {
    tapesw: { key: 'tapes:tapesw', css: '--tapes-w', min: 150, max: 360 },
    inspw: { key: 'tapes:inspw', css: '--insp-w', min: 150, max: 420 },
  };
  const COVER_MIN = 90, COVER_MAX = 260, COVER_DEFAULT = 150;
  const CASS_FILTER = [{ name: 'Spindrel Cassette', extensions: ['cass'] }];
  const DATA_IMAGE = /^data:image\/[a-z0-9.+-]+;base64,[a-z0-9+/=\s]*$/i;
  const IMAGE_URL = /^(https?:\/\/|data:image\/)/i;

  const $ = (sel, root) => (root || document).querySelector(sel);
  const $$ = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const esc = (t) => window.escapeHtml(t);
  const fmt = (s) => window.fmt(s);
  const fmtLong = (s) => window.fmtLong(s);
  const ignore = () => {};
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 'S');
  const two = (i) => String(i + 1).padStart(2, '0');
  const errText = (e) => String((e && e.message) || e || '');

  function invoke(cmd, args) {
    try { return Promise.resolve(S.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
  }
  const send = (cmd, args) => { invoke(cmd, args).catch(ignore); };
  function storeGet(key) { try { return localStorage.getItem(key); } catch (_) { return null; } }
  function storeSet(key, value) { try { localStorage.setItem(key, value); } catch (_) { /* refused */ } }
  let WIN = null;
  try { WIN = S.window.current(); } catch (_) { WIN = null; }
  const LABEL = (typeof window.__PANEL_LABEL__ === 'string' && window.__PANEL_LABEL__) || (WIN && WIN.label) || 'main';
  const IS_LIB = LABEL === 'lib';
  const status = () => (typeof window.SPINDREL_LAST === 'function' ? window.SPINDREL_LAST() : {}) || {};
  const hook = (name) => (typeof window[name] === 'function' ? window[name] : null);

  // ---- state
  let libFull = [];
  let libSig = null;
  const cassetteDesignByName = new Map();
  const coverCacheById = new Map();
  let currentCassette = null;
  let currentSides = { 0: [], 1: [] };
  let lastCassData = null;
  let inspSide = 0, inspTrack = -1;
  const tagsCache = new Map();
  const tagsPending = new Map();
  let coverPassId = 0;
  let dragSrc = null;
  let menuEl = null;

  window.cassetteDesignByName = cassetteDesignByName;
  window.tagsCache = tagsCache;
  for (const [name, get, set] of [
    ['libFull', () => libFull, null],
    ['libSig', () => libSig, (v) => { libSig = v == null ? null : String(v); }],
    ['currentCassette', () => currentCassette, null],
    ['currentSides', () => currentSides, null],
    ['lastCassData', () => lastCassData, null],
  ]) {
    Object.defineProperty(window, name, { get, set: set || undefined, configurable: true });
  }

  const panel = () => $('.panel[data-panel="lib"]');
  const body = () => $('#cassViewBody');

  // ---------------------------------------------------------------- toasts
  function libToast(text) {
    const host = panel() || document.body;
    const t = document.createElement('div');
    t.className = 'ulib-toast';
    t.textContent = String(text == null ? '' : text);
    host.appendChild(t);
    setTimeout(() => t.remove(), TOAST_MS);
  }

  // ---------------------------------------------------------------- designs
  function parseJsonObject(text) {
    try {
      const v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
    } catch (_) { return null; }
  }
  function enrichDesign(d) {
    if (!d || typeof d !== 'object' || d.webId == null || d.webId === '') return d;
    const c = coverCacheById.get(String(d.webId));
    if (!c) return d;
    if (c.labelThumb !== null) d.labelImg = c.labelThumb;
    d.marks = c.marks;
    d.header = c.header;
    return d;
  }
  async function refreshCoverCache() {
    let reply;
    try { reply = await invoke('my_covers'); } catch (_) { return false; }
    const designs = reply && Array.isArray(reply.designs) ? reply.designs : [];
    coverCacheById.clear();
    for (const d of designs) {
      if (!d || d.id == null) continue;
      const layout = (typeof d.layout === 'string' && parseJsonObject(d.layout)) || {};
      const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
      // An address that is neither http(s) nor an inline image never reaches a label.
      const thumb = typeof d.labelThumb === 'string' && IMAGE_URL.test(d.labelThumb.trim()) ? d.labelThumb.trim() : null;
      coverCacheById.set(String(d.id), { labelThumb: thumb, marks: obj(layout.marks), header: obj(layout.header) });
    }
    return true;
  }
  function designOf(tape) {
    if (!tape || typeof tape.design !== 'string' || !tape.design) return null;
    const d = parseJsonObject(tape.design);
    return d ? enrichDesign(d) : null;
  }
  function rebuildDesigns(list) {
    cassetteDesignByName.clear();
    for (const t of list) {
      const d = designOf(t);
      if (d) cassetteDesignByName.set(t.name, d);
    }
  }
  let reapplying = false;
  async function refreshCoversAndReapply() {
    if (reapplying) return;
    reapplying = true;
    try {
      if (!(await refreshCoverCache())) return;
      rebuildDesigns(libFull);
      const repaint = hook('SPINDREL_REPAINT_CASS');
      if (repaint) { try { repaint(); } catch (_) { /* next poll */ } }
      libSig = null;
      renderLibraryFiltered();
    } finally {
      reapplying = false;
    }
  }

  // ---------------------------------------------------------------- the tape list
  const sideA = (t) => (Array.isArray(t && t.tracks) ? t.tracks : []);
  const sideB = (t) => (Array.isArray(t && t.tracks_b) ? t.tracks_b : []);
  const hasDesignText = (t) => typeof t.design === 'string' && t.design !== '';
  function listSignature(list) {
    return list.map((t) => [t.name, sideA(t).length, sideB(t).length, t.length_min, t.color, hasDesignText(t) ? 1 : 0].join(':')).join('|');
  }
  async function refreshLibrary() {
    let list;
    try { list = await invoke('list_cassettes'); } catch (_) { return; }
    if (!Array.isArray(list)) return;
    list = list.filter((t) => t && typeof t.name === 'string');
    if (!coverCacheById.size) await refreshCoverCache().catch(ignore);
    rebuildDesigns(list);
    // Kept up to date even when the column is not redrawn, so a search sees every path.
    libFull = list;
    const sig = listSignature(list);
    if (sig !== libSig) {
      libSig = sig;
      renderLibraryFiltered();
      if (IS_LIB && !currentCassette && list.length) {
        const inDeck = status().cassette;
        const pick = list.find((t) => t.name === inDeck) || list[0];
        openCassetteView(pick.name);
      }
    }
    markInDeck();
  }

  function trackLabelFromPath(p) {
    const whole = String(p == null ? '' : p);
    let base = whole.split(/[\\/]/).pop() || '';
    const dot = base.lastIndexOf('.');
    if (dot > 0) base = base.slice(0, dot);
    base = base.replace(/^[ab]-\d+[-_ ]*/i, '').trim();
    return base || whole;
  }

  function lengthMark(t) { return Number(t.length_min) > 0 ? String(t.length_min) : '∞'; }
  function thumbNode(t) {
    const box = document.createElement('div');
    box.className = 'ulib-thumb';
    const inner = document.createElement('div');
    inner.className = 'ulib-thumb-in';
    const d = cassetteDesignByName.get(t.name);
    if (d && typeof window.cassetteSvgHTML === 'function') {
      const artist = typeof d.artist === 'string' ? d.artist : '';
      try {
        inner.innerHTML = window.cassetteSvgHTML(Object.assign({}, d, { title: t.name, side: 'A', len: lengthMark(t), artist }));
      } catch (_) { inner.textContent = ''; }
    }
    if (!inner.firstChild) {
      const img = document.createElement('img');
      img.src = 'uploads/cassette-crop.png';
      img.alt = '';
      img.width = CASS_W;
      img.draggable = false;
      inner.appendChild(img);
    }
    box.appendChild(inner);
    return box;
  }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = String(text);
    return e;
  }
  function tapeRow(t) {
    const row = el('div', 'ulib-tape-row' + (t.name === currentCassette ? ' on' : ''));
    row.dataset.name = t.name;
    row.appendChild(thumbNode(t));
    const info = el('div', 'ulib-tape-info');
    info.appendChild(el('div', 'ulib-tape-name', t.name));
    const n = sideA(t).length + sideB(t).length;
    info.appendChild(el('div', 'ulib-tape-meta', plural(n, 'TRACK') + ' · C-' + lengthMark(t)));
    const deck = el('div', 'ulib-in-deck', '● IN DECK');
    deck.hidden = status().cassette !== t.name;
    info.appendChild(deck);
    row.appendChild(info);
    row.addEventListener('click', () => openCassetteView(t.name));
    row.addEventListener('contextmenu', (e) => { e.preventDefault(); showTapeMenu(e, t.name); });
    return row;
  }
  function markInDeck() {
    const inDeck = status().cassette;
    for (const r of $$('#cassList .ulib-tape-row')) {
      const b = $('.ulib-in-deck', r);
      if (b) b.hidden = r.dataset.name !== inDeck;
    }
  }
  function markOpenRow() {
    for (const r of $$('#cassList .ulib-tape-row')) r.classList.toggle('on', r.dataset.name === currentCassette);
  }
  function renderLibraryFiltered() {
    const list = $('#cassList');
    if (!list) return;
    const input = $('#cassSearch');
    const q = input ? input.value.trim().toLowerCase() : '';
    const clear = $('#cassSearchClear');
    if (clear) clear.hidden = !q;
    const tapes = q ? libFull.filter((t) => t.name.toLowerCase().includes(q)) : libFull;
    const hits = [];
    let capped = false;
    if (q) {
      outer: for (const t of libFull) {
        for (const p of sideA(t).concat(sideB(t))) {
          const path = String(p);
          const label = trackLabelFromPath(path);
          if (label.toLowerCase().includes(q) || path.toLowerCase().includes(q)) {
            if (hits.length >= SEARCH_HIT_CAP) { capped = true; break outer; }
            hits.push({ tape: t.name, label, path });
          }
        }
      }
      if (hits.length >= SEARCH_HIT_CAP) capped = true;
    }
    const count = hits.length + (capped ? '+' : '');
    const hint = $('#cassSearchHint');
    if (hint) hint.textContent = q ? count + ' song(s) · ' + tapes.length + ' tape(s)' : 'Search by tape or song across your library';
    list.textContent = '';
    if (q) {
      list.appendChild(el('div', 'ulib-sec', 'Songs · ' + count));
      if (!hits.length) list.appendChild(el('div', 'ulib-nohit', 'No songs match'));
      for (const h of hits) {
        const row = el('div', 'ulib-hit');
        row.title = h.label + ' · ' + h.tape;
        row.appendChild(el('span', 'ulib-hit-badge', '♪'));
        const txt = el('div', 'ulib-hit-txt');
        txt.appendChild(el('div', 'ulib-hit-label', h.label));
        txt.appendChild(el('div', 'ulib-hit-tape', h.tape));
        row.appendChild(txt);
        row.addEventListener('click', () => openCassetteView(h.tape, h.path));
        list.appendChild(row);
      }
      list.appendChild(el('div', 'ulib-sec', 'Tapes · ' + tapes.length));
    }
    for (const t of tapes) list.appendChild(tapeRow(t));
  }
  // Updates the tape in hand from an edit's reply, so that column 1 can be redrawn
  // with the right counts without reading the whole library again.
  function patchLibEntry(data) {
    if (!data || typeof data.name !== 'string') return;
    const t = libFull.find((x) => x.name === data.name);
    if (!t) return;
    const paths = (l) => (Array.isArray(l) ? l.map((x) => x && x.path).filter((p) => typeof p === 'string') : []);
    t.tracks = paths(data.tracks);
    t.tracks_b = paths(data.tracks_b);
  }

  // ---------------------------------------------------------------- menus
  function closeTrackMenu() {
    if (menuEl) { menuEl.remove(); menuEl = null; }
  }
  function openMenu(e, head, items) {
    closeTrackMenu();
    const m = el('div', 'tape-ctx');
    m.appendChild(el('div', 'tape-ctx-head', head));
    for (const it of items) {
      if (it === '-') { m.appendChild(el('div', 'tape-ctx-div')); continue; }
      const b = el('button', 'tape-ctx-item' + (it.danger ? ' danger' : ''), it.text);
      if (it.disabled) { b.disabled = true; b.classList.add('disabled'); }
      b.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (b.disabled) return;
        if (it.confirm && !b.classList.contains('armed')) {
          b.classList.add('armed');
          b.textContent = it.confirm;
          return;
        }
        it.act(b);
      });
      m.appendChild(b);
    }
    m.addEventListener('contextmenu', (ev) => ev.preventDefault());
    m.addEventListener('mousedown', (ev) => ev.stopPropagation());
    document.body.appendChild(m);
    menuEl = m;
    const h = m.offsetHeight || MENU_H_GUESS;
    const x = Math.max(MENU_MARGIN, Math.min(e.clientX, window.innerWidth - MENU_W - MENU_MARGIN));
    const y = Math.max(MENU_MARGIN, Math.min(e.clientY, window.innerHeight - h - MENU_MARGIN));
    m.style.left = x + 'px';
    m.style.top = y + 'px';
    return m;
  }
  function cassSaveName(name) { return String(name).replace(/[\\/]/g, '-') + '.cass'; }
  async function askExportPath(name) {
    try {
      const dest = await S.dialog.save({ title: 'Export tape as .cass', defaultPath: cassSaveName(name), filters: CASS_FILTER });
      return typeof dest === 'string' && dest ? dest : null;
    } catch (_) { return null; }
  }
  function showTapeMenu(e, name) {
    openMenu(e, String(name).slice(0, 30), [
      { text: '▶ Open', act: () => { closeTrackMenu(); openCassetteView(name); } },
      { text: '⏏ Insert in deck', act: () => { send('insert_cassette', { name }); closeTrackMenu(); } },
      { text: '✎ Edit design', act: () => { closeTrackMenu(); const f = hook('openCreator'); if (f) f(name); } },
      { text: '⇪ Export .cass', act: async () => {
        closeTrackMenu();
        const dest = await askExportPath(name);
        if (!dest) return;
        try { libToast('✓ TAPE EXPORTED · ' + (await invoke('export_cassette', { name, dest }))); } catch (_) { libToast('✕ EXPORT FAILED'); }
      } },
      '-',
      { text: '🗑 Delete tape', confirm: '🗑 Sure? Delete tape', danger: true, act: async () => {
        closeTrackMenu();
        try { await invoke('delete_cassette', { name }); } catch (_) { return; }
        if (currentCassette === name) closeCassetteView();
        libSig = null;
        await refreshLibrary();
      } },
    ]);
  }
  function wireMenuClosing() {
    document.addEventListener('mousedown', (e) => {
      if (menuEl && !(e.target instanceof Element && e.target.closest('.tape-ctx'))) closeTrackMenu();
    });
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeTrackMenu(); });
    window.addEventListener('blur', closeTrackMenu);
  }

  // ---------------------------------------------------------------- the open tape
  function closeCassetteView() {
    currentCassette = null;
    currentSides = { 0: [], 1: [] };
    lastCassData = null;
    inspSide = 0; inspTrack = -1;
    coverPassId++;
    const grp = $('#tapeGrp');
    if (grp) grp.hidden = true;
    const b = body();
    if (b) { b.textContent = ''; b.appendChild(el('div', 'cv-empty', 'Select a tape')); }
    markOpenRow();
    renderInspector();
  }
  async function openCassetteView(name, highlightPath) {
    if (typeof name !== 'string') return;
    currentCassette = name;
    inspSide = 0; inspTrack = -1;
    renderInspector();
    const grp = $('#tapeGrp');
    if (grp) grp.hidden = false;
    const nm = $('#tapeGrpName'), meta = $('#tapeGrpMeta');
    if (nm) nm.textContent = name;
    if (meta) meta.textContent = '';
    markOpenRow();
    const b = body();
    if (b) { b.textContent = ''; b.appendChild(el('div', 'cv-empty', 'Loading…')); }
    let data;
    try { data = await invoke('read_cassette', { name }); } catch (_) { data = null; }
    if (currentCassette !== name) return;
    if (!data || typeof data !== 'object') {
      if (b) { b.textContent = ''; b.appendChild(el('div', 'cv-empty', 'Could not read this tape')); }
      return;
    }
    renderCassetteView(data);
    if (highlightPath) highlightTrackByPath(highlightPath);
  }

  const tracksOf = (l) => (Array.isArray(l) ? l.filter((t) => t && typeof t === 'object') : []);
  const secsOf = (l) => l.reduce((s, t) => s + (Number(t.duration) > 0 ? Number(t.duration) : 0), 0);
  const bytesOf = (l) => l.reduce((s, t) => s + (Number(t.size) > 0 ? Number(t.size) : 0), 0);
  const sideCap = (lengthMin) => Math.round((Number(lengthMin) || 0) / 2);
  const titleOf = (t) => (t.title ? String(t.title) : trackLabelFromPath(t.path));
  const artistOf = (t) => (t.artist ? String(t.artist) : '--');
  const durText = (t) => (Number(t.duration) > 0 ? fmt(t.duration) : '--');
  const isGrid = () => document.body.classList.contains('tapes-grid');

  function overCapFlags(tracks, capMin) {
    const cap = (Number(capMin) || 0) * 60;
    let sum = 0;
    return tracksOf(tracks).map((t) => {
      sum += Number(t.duration) > 0 ? Number(t.duration) : 0;
      return cap > 0 && sum > cap;
    });
  }
  function overCapFlagsBytes(tracks) {
    let sum = 0;
    return tracksOf(tracks).map((t) => {
      sum += Number(t.size) > 0 ? Number(t.size) : 0;
      return sum > MAX_CASS_BYTES;
    });
  }
  function spaceMeterHTML(usedSecs, capMin, usedBytes) {
    const secs = Number(usedSecs) > 0 ? Number(usedSecs) : 0;
    const bytes = Number(usedBytes) > 0 ? Number(usedBytes) : 0;
    const C = Number(capMin) > 0 ? Number(capMin) : 0;
    let full, free, fill, left, right, cta;
    if (C > 0) {
      const U = Math.round(secs / 60);
      full = U >= C;
      free = Math.max(0, C - U) + ' MIN FREE';
      fill = Math.min(100, Math.round(secs / (C * 60) * 100));
      left = 'USED ' + U + ' MIN';
      right = 'C-' + C;
      cta = full ? 'Cassette full!' : 'Still room here!';
    } else {
      const M = Math.round(bytes / 1048576);
      full = bytes >= MAX_CASS_BYTES;
      free = Math.max(0, MAX_CASS_MB - M) + ' MB FREE';
      fill = Math.min(100, Math.round(bytes / MAX_CASS_BYTES * 100));
      left = 'USED ' + M + ' MB';
      right = '∞ · ' + MAX_CASS_MB + ' MB MAX';
      cta = full ? 'Too big to share!' : 'Still room here!';
    }
    return '<div class="space-meter' + (full ? ' is-full' : '') + '"><div class="sm-box">' +
      '<span class="sm-badge">↓</span><div class="sm-main">' +
      '<div class="sm-line"><b class="sm-cta">' + esc(cta) + '</b> <span class="sm-free">' + esc(free) + '</span></div>' +
      '<div class="sm-hint">Drag tracks here to fill it</div>' +
      '<div class="sm-bar"><i class="sm-fill" style="width:' + fill + '%"></i></div>' +
      '<div class="sm-labels"><span class="sm-used">' + esc(left) + '</span><span class="sm-cap">' + esc(right) + '</span></div>' +
      '</div></div></div>';
  }

  function rowHTML(t, side, i, over) {
    return '<div class="pl-row cv-row' + (over ? ' over-cap' : '') + '" draggable="true" data-side="' + side + '" data-i="' + i + '">' +
      '<span class="cv-grip" title="Drag to reorder / move between sides">⠿</span>' +
      '<span class="pl-num">' + two(i) + '</span>' +
      '<span class="cv-cov none" data-cov="' + side + '-' + i + '">–</span>' +
      '<span class="pl-title">' + esc(titleOf(t)) + '</span>' +
      '<span class="pl-artist">' + esc(artistOf(t)) + '</span>' +
      '<span class="pl-time">' + esc(durText(t)) + '</span>' +
      '<button class="cv-info" title="Editar metadata">i</button></div>';
  }
  function tileHTML(t, side, i, over) {
    const sel = side === inspSide && i === inspTrack ? ' insp-sel' : '';
    return '<div class="gv-tile' + (over ? ' over-cap' : '') + sel + '" draggable="true" data-side="' + side + '" data-i="' + i + '">' +
      '<span class="gv-badge">▶ PLAYING</span>' +
      '<div class="gv-cov none" data-cov="' + side + '-' + i + '">♫</div>' +
      '<div class="gv-title">' + esc(titleOf(t)) + '</div>' +
      '<div class="gv-artist">' + esc(artistOf(t)) + '</div></div>';
  }
  function groupHTML(side, tracks, capMin, headLabel, headMeta, grid, emptyText, flags) {
    let h = '<div class="side-group" data-side="' + side + '"><div class="side-head">' +
      (headLabel ? '<span class="side-name">' + esc(headLabel) + '</span>' : '<span class="side-name"></span>') +
      '<span class="side-meta">' + esc(headMeta) + '</span></div>';
    if (!tracks.length) {
      h += '<div class="drop-zone' + (grid ? ' grid-empty' : '') + '" data-side="' + side + '">' + esc(emptyText) + '</div>';
    } else if (grid) {
      h += '<div class="gv-grid" data-side="' + side + '">' + tracks.map((t, i) => tileHTML(t, side, i, flags[i])).join('') + '</div>';
    } else {
      h += '<div class="side-rows" data-side="' + side + '">' + tracks.map((t, i) => rowHTML(t, side, i, flags[i])).join('') + '</div>';
    }
    h += spaceMeterHTML(secsOf(tracks), capMin, bytesOf(tracks));
    return h + '</div>';
  }
  function blankTapeHTML() {
    return '<div class="blank-tape"><div class="bt-box">' +
      '<span class="bt-plus">+</span><div class="bt-title">Blank tape</div>' +
      '<div class="bt-sub">DRAG FILES HERE OR PICK A SOURCE</div>' +
      '<div class="bt-btns"><button class="chip chip-solid" data-bt="files">CHOOSE FILES</button>' +
      '<button class="chip" data-bt="folder">IMPORT FOLDER</button>' +
      '<button class="chip" data-bt="library">FROM LIBRARY</button></div>' +
      '<div class="bt-foot">FLAC · MP3 · WAV · OGG · AIFF · HASTA 24-BIT</div></div></div>';
  }

  function renderCassetteView(data) {
    if (!data || typeof data !== 'object') return;
    const A = tracksOf(data.tracks), B = tracksOf(data.tracks_b);
    currentSides = { 0: A, 1: B };
    lastCassData = data;
    const b = body();
    if (!b) return;
    const n = A.length + B.length;
    const nm = $('#tapeGrpName'), meta = $('#tapeGrpMeta');
    if (nm) nm.textContent = String(data.name || currentCassette || '');
    if (meta) meta.textContent = n ? '· ' + plural(n, 'TRACK') + ' · ' + fmtLong(secsOf(A) + secsOf(B)) : '';
    const grid = isGrid();
    const endless = !(Number(data.length_min) > 0);
    const cap = sideCap(data.length_min);
    const sideMeta = (l) => plural(l.length, 'TRACK') + (grid || l.length ? ' · ' + fmt(secsOf(l)) : '');
    const emptyText = (letter) => (grid ? 'Empty — fill it in LIB' : 'Drop tracks here' + (letter ? ' — SIDE ' + letter : ''));
    let html;
    if (!n) {
      html = blankTapeHTML();
    } else if (endless) {
      html = groupHTML(0, A, 0, '', sideMeta(A), grid, emptyText(''), overCapFlagsBytes(A));
    } else {
      html = groupHTML(0, A, cap, 'SIDE A', sideMeta(A), grid, emptyText('A'), overCapFlags(A, cap)) +
        groupHTML(1, B, cap, 'SIDE B', sideMeta(B), grid, emptyText('B'), overCapFlags(B, cap));
    }
    b.innerHTML = '<div class="cv-inner' + (grid ? ' is-grid' : '') + '">' + html + '</div>';
    lazyRowCovers(endless ? [{ side: 0, tracks: A }] : [{ side: 0, tracks: A }, { side: 1, tracks: B }]);
    markActiveCassetteRow();
    const foot = $('#cassViewFoot');
    if (foot) { foot.textContent = ''; foot.hidden = true; }
    renderInspector();
  }

  function markActiveCassetteRow() {
    const b = body();
    if (!b || !currentCassette) return;
    const st = status();
    let playing = null;
    if (st.cassette === currentCassette && Number(st.index) >= 0 && Array.isArray(st.queue)) {
      const tr = st.queue[st.index];
      playing = tr && tr.path ? tr.path : null;
    }
    const side = st.side === 1 ? 1 : 0;
    for (const r of $$('.cv-row, .gv-tile', b)) {
      const s = Number(r.dataset.side), i = Number(r.dataset.i);
      const t = (currentSides[s] || [])[i];
      const on = playing !== null && s === side && !!t && t.path === playing;
      if (r.classList.contains('is-playing') !== on) r.classList.toggle('is-playing', on);
      const num = r.classList.contains('cv-row') ? $('.pl-num', r) : null;
      if (num) {
        const want = on ? '▶' : two(i);
        if (num.textContent !== want) num.textContent = want;
      }
    }
  }

  // ---- covers
  function tagsFor(path) {
    if (tagsCache.has(path)) return Promise.resolve(tagsCache.get(path));
    if (tagsPending.has(path)) return tagsPending.get(path);
    const p = invoke('read_tags', { path }).then((t) => (t && typeof t === 'object' ? t : null), () => null).then((t) => {
      tagsCache.set(path, t);
      tagsPending.delete(path);
      return t;
    });
    tagsPending.set(path, p);
    return p;
  }
  const coverOf = (tags) => (tags && typeof tags.cover === 'string' && DATA_IMAGE.test(tags.cover) ? tags.cover : null);
  function paintCoverCell(cell, uri) {
    cell.style.backgroundImage = 'url("' + uri.replace(/\s/g, '') + '")';
    cell.classList.remove('none');
    cell.textContent = '';
  }
  async function lazyRowCovers(groups) {
    const pass = ++coverPassId;
    for (const g of groups || []) {
      const list = Array.isArray(g.tracks) ? g.tracks : [];
      for (let i = 0; i < list.length; i++) {
        const path = list[i] && list[i].path;
        if (typeof path !== 'string') continue;
        const tags = await tagsFor(path);
        if (pass !== coverPassId) return;
        const b = body();
        const cell = b && b.querySelector('[data-cov="' + g.side + '-' + i + '"]');
        const uri = coverOf(tags);
        if (cell && uri) paintCoverCell(cell, uri);
      }
    }
  }

  // ---- column 3
  function selectedTrack() {
    if (inspTrack < 0) return null;
    return (currentSides[inspSide] || [])[inspTrack] || null;
  }
  function renderInspector() {
    const box = $('#tapeInsp');
    if (!box) return;
    const A = currentSides[0] || [], B = currentSides[1] || [];
    const t = selectedTrack();
    box.textContent = '';
    if (!t) {
      if (!currentCassette || !lastCassData || (!A.length && !B.length)) {
        box.appendChild(el('div', 'insp-empty', 'SELECT A TRACK'));
        return;
      }
      const card = el('div', 'jcard');
      card.appendChild(el('div', 'jcard-head', currentCassette));
      const endless = !(Number(lastCassData.length_min) > 0);
      const lines = (list) => list.forEach((tr, i) => {
        const ln = el('div', 'jcard-line');
        ln.appendChild(el('span', 'jcard-n', i + 1));
        ln.appendChild(el('span', 'jcard-t', titleOf(tr)));
        ln.appendChild(el('span', 'jcard-d', Number(tr.duration) > 0 ? fmt(tr.duration) : ''));
        card.appendChild(ln);
      });
      if (endless) lines(A);
      else {
        if (A.length) { card.appendChild(el('div', 'jcard-side', 'SIDE A')); lines(A); }
        if (B.length) { card.appendChild(el('div', 'jcard-side', 'SIDE B')); lines(B); }
      }
      card.appendChild(el('div', 'jcard-foot', 'Select a track for details ▸'));
      box.appendChild(card);
      return;
    }
    const cov = el('div', 'insp-cov');
    const ph = el('div', 'insp-cov-ph');
    ph.appendChild(el('span', 'insp-note', '♫'));
    ph.appendChild(el('span', 'insp-nocov', 'NO COVER'));
    cov.appendChild(ph);
    const btns = el('div', 'insp-cov-btns');
    const up = el('button', 'chip', '⬆ UPLOAD');
    up.title = 'Upload an image from this computer';
    up.addEventListener('click', () => { const f = hook('uploadCoverFromDisk'); if (f) f(t); });
    const net = el('button', 'chip', '⬇ INTERNET');
    net.title = 'Pick a cover from the internet';
    net.addEventListener('click', () => { const f = hook('openCoverFinder'); if (f) f(t); });
    btns.append(up, net);
    cov.appendChild(btns);
    box.appendChild(cov);
    box.appendChild(el('div', 'insp-title', titleOf(t)));
    box.appendChild(el('div', 'insp-artist', artistOf(t)));
    const dl = el('div', 'insp-list');
    const dash = (v) => (v == null || v === '' ? '--' : String(v));
    const rows = [
      ['ALBUM', dash(t.album)], ['YEAR', dash(t.year)], ['GENRE', dash(t.genre)],
      ['LENGTH', durText(t)], ['FORMAT', t.format ? String(t.format).toUpperCase() : '--'],
      ['BITRATE', Number(t.bitrate) > 0 ? t.bitrate + ' kbps' : '--'],
      ['SAMPLE', Number(t.sample_rate) > 0 ? (t.sample_rate / 1000).toFixed(1) + ' kHz' : '--'],
      ['TAPE', currentCassette || ''],
    ];
    for (const [k, v] of rows) {
      const r = el('div', 'insp-row');
      r.appendChild(el('span', 'insp-k', k));
      r.appendChild(el('span', 'insp-v', v));
      dl.appendChild(r);
    }
    box.appendChild(dl);
    const edit = el('button', 'chip insp-edit', '✎ EDIT METADATA');
    edit.addEventListener('click', () => { const f = hook('openMetaEditor'); if (f) f(t.path); });
    box.appendChild(edit);
    const side = inspSide, idx = inspTrack, path = t.path;
    tagsFor(path).then((tags) => {
      const uri = coverOf(tags);
      if (!uri || inspSide !== side || inspTrack !== idx || selectedTrack() !== t) return;
      const img = document.createElement('img');
      img.className = 'insp-cov-img';
      img.alt = '';
      img.src = uri;
      ph.replaceWith(img);
    });
  }

  function selectTrack(side, i) {
    inspSide = side; inspTrack = i;
    const b = body();
    if (b) for (const r of $$('.insp-sel', b)) r.classList.remove('insp-sel');
    const r = b && b.querySelector('[data-side="' + side + '"][data-i="' + i + '"]');
    if (r) r.classList.add('insp-sel');
    renderInspector();
    return r;
  }
  function highlightTrackByPath(path) {
    for (const side of [0, 1]) {
      const i = (currentSides[side] || []).findIndex((t) => t.path === path);
      if (i < 0) continue;
      const r = selectTrack(side, i);
      if (r) {
        r.classList.add('search-flash');
        try { r.scrollIntoView({ behavior: 'smooth', block: 'center' }); } catch (_) { /* old engine */ }
        setTimeout(() => r.classList.remove('search-flash'), FLASH_MS);
      }
      return;
    }
  }

  // ---- edits
  function maybeResync(name) {
    if (status().cassette !== name) return;
    send('resync_cassette', { name });
    const f = hook('clearPlaylistData');
    if (f) { try { f(); } catch (_) { /* the playlist reads again on its own */ } }
  }
  function drawEditReply(reply, name) {
    patchLibEntry(reply);
    if (currentCassette === name) renderCassetteView(reply);
  }
  async function moveTrackSide(name, fromSide, from, toSide, to) {
    if (fromSide === toSide && from === to) return;
    let reply;
    try { reply = await invoke('move_track_side', { name, fromSide, from, toSide, to }); } catch (_) { return; }
    inspTrack = -1;
    renderInspector();
    drawEditReply(reply, name);
    maybeResync(name);
  }
  async function fillOpenTape(name, paths) {
    const reply = await invoke('fill_cassette', { name, paths });
    drawEditReply(reply, name);
    libSig = null;
    renderLibraryFiltered();
    maybeResync(name);
    return reply;
  }
  // Files from the dialog or dropped on the window go onto the open tape.
  function bulkAddToOpenTape(paths) {
    if (!IS_LIB || !currentCassette) return false;
    const name = currentCassette;
    const list = (paths || []).filter((p) => typeof p === 'string' && p);
    const before = (currentSides[0] || []).length + (currentSides[1] || []).length;
    fillOpenTape(name, list).then((reply) => {
      const after = tracksOf(reply && reply.tracks).length + tracksOf(reply && reply.tracks_b).length;
      const added = Math.max(0, after - before);
      const skipped = Math.max(0, list.length - added);
      libToast(skipped ? '✓ ' + added + ' ADDED · ' + skipped + ' ALREADY ON TAPE' : '✓ ' + plural(added, 'TRACK') + ' ADDED');
    }, () => libToast('✕ COULD NOT ADD'));
    return true;
  }
  function showTrackMenu(e, index, name, tracks, side) {
    const t = (tracks || [])[index] || {};
    const last = (tracks || []).length - 1;
    openMenu(e, String(t.title || 'Track').slice(0, 34), [
      { text: '▶ Play from here', act: () => { send('load_cassette', { name, start: index, side }); closeTrackMenu(); } },
      { text: '▲ Move up', disabled: index <= 0, act: () => { closeTrackMenu(); moveTrackSide(name, side, index, side, index - 1); } },
      { text: '▼ Move down', disabled: index >= last, act: () => { closeTrackMenu(); moveTrackSide(name, side, index, side, index + 1); } },
      '-',
      { text: '✎ Edit metadata', act: () => { const f = hook('openMetaEditor'); if (f && t.path) f(t.path); closeTrackMenu(); } },
      { text: '🔍 Find cover', act: () => { closeTrackMenu(); const f = hook('openCoverFinder'); if (f) f(t); } },
      '-',
      { text: '🗑 Remove from tape', confirm: '🗑 Sure? Remove', danger: true, act: async () => {
        closeTrackMenu();
        let reply;
        try { reply = await invoke('remove_track', { name, index, side }); } catch (_) { return; }
        inspTrack = -1;
        renderInspector();
        patchLibEntry(reply);
        libSig = null;
        renderLibraryFiltered();
        if (currentCassette === name) renderCassetteView(reply);
        maybeResync(name);
      } },
    ]);
  }

  // ---- gestures on the contents
  function itemOf(target) {
    return target instanceof Element ? target.closest('.cv-row, .gv-tile') : null;
  }
  function clearDropHints() {
    const b = body();
    if (!b) return;
    for (const x of $$('.drop-before, .drop-after, .drop-in', b)) x.classList.remove('drop-before', 'drop-after', 'drop-in');
  }
  function lowerHalf(item, e, grid) {
    const r = item.getBoundingClientRect();
    return grid ? e.clientX > r.left + r.width / 2 : e.clientY > r.top + r.height / 2;
  }
  function dropTo(toSide, to) {
    const src = dragSrc;
    dragSrc = null;
    clearDropHints();
    if (!src || !currentCassette) return;
    let target = to;
    if (src.side === toSide && src.i < target) target -= 1;
    moveTrackSide(currentCassette, src.side, src.i, toSide, target);
  }
  function wireContents() {
    const b = body();
    if (!b) return;
    b.addEventListener('click', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      const info = t.closest('.cv-info');
      const item = itemOf(t);
      if (info && item) {
        const tr = (currentSides[Number(item.dataset.side)] || [])[Number(item.dataset.i)];
        const f = hook('openMetaEditor');
        if (f && tr) f(tr.path);
        return;
      }
      if (item) { selectTrack(Number(item.dataset.side), Number(item.dataset.i)); return; }
      const bt = t.closest('[data-bt]');
      if (bt) blankTapeAction(bt);
    });
    b.addEventListener('dblclick', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t || t.closest('.cv-info')) return;
      const item = itemOf(t);
      if (!item || !currentCassette) return;
      send('load_cassette', { name: currentCassette, start: Number(item.dataset.i), side: Number(item.dataset.side) });
    });
    b.addEventListener('contextmenu', (e) => {
      const item = itemOf(e.target);
      if (!item || !currentCassette) return;
      e.preventDefault();
      const side = Number(item.dataset.side), i = Number(item.dataset.i);
      showTrackMenu(e, i, currentCassette, currentSides[side] || [], side);
    });
    b.addEventListener('dragstart', (e) => {
      const item = itemOf(e.target);
      if (!item) return;
      const grid = item.classList.contains('gv-tile');
      dragSrc = { side: Number(item.dataset.side), i: Number(item.dataset.i) };
      item.classList.add('dragging');
      if (e.dataTransfer) {
        e.dataTransfer.effectAllowed = 'move';
        try { e.dataTransfer.setData('text/plain', dragSrc.side + (grid ? '-' : ':') + dragSrc.i); } catch (_) { /* read-only */ }
      }
    });
    b.addEventListener('dragend', () => {
      dragSrc = null;
      for (const x of $$('.dragging', b)) x.classList.remove('dragging');
      clearDropHints();
    });
    b.addEventListener('dragover', (e) => {
      if (!dragSrc) return;
      const t = e.target instanceof Element ? e.target : null;
      const item = itemOf(t);
      const zone = t && t.closest('.drop-zone');
      const area = t && t.closest('.gv-grid');
      if (!item && !zone && !area) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
      clearDropHints();
      if (item) item.classList.add(lowerHalf(item, e, item.classList.contains('gv-tile')) ? 'drop-after' : 'drop-before');
      else if (zone) zone.classList.add('drop-in');
    });
    b.addEventListener('dragleave', (e) => {
      const zone = e.target instanceof Element ? e.target.closest('.drop-zone') : null;
      if (zone && !(e.relatedTarget instanceof Node && zone.contains(e.relatedTarget))) zone.classList.remove('drop-in');
    });
    b.addEventListener('drop', (e) => {
      if (!dragSrc) return;
      const t = e.target instanceof Element ? e.target : null;
      const item = itemOf(t);
      const zone = t && t.closest('.drop-zone');
      const area = t && t.closest('.gv-grid');
      if (!item && !zone && !area) return;
      e.preventDefault();
      e.stopPropagation();
      if (item) {
        const side = Number(item.dataset.side), i = Number(item.dataset.i);
        dropTo(side, i + (lowerHalf(item, e, item.classList.contains('gv-tile')) ? 1 : 0));
      } else if (zone) {
        dropTo(Number(zone.dataset.side), 0);
      } else {
        const side = Number(area.dataset.side);
        dropTo(side, (currentSides[side] || []).length);
      }
    });
    b.addEventListener('wheel', (e) => {
      if (!e.ctrlKey || !isGrid()) return;
      e.preventDefault();
      const cur = Number(storeGet('tapes:covsize')) || COVER_DEFAULT;
      applyCoverSize(cur + (e.deltaY > 0 ? -COVER_STEP : COVER_STEP));
    }, { passive: false });
  }
  async function blankTapeAction(btn) {
    const name = currentCassette;
    if (!name) return;
    const kind = btn.dataset.bt;
    if (kind === 'library') {
      if (btn.dataset.busy) return;
      btn.dataset.busy = '1';
      const text = btn.textContent;
      btn.textContent = 'COMING SOON';
      setTimeout(() => { btn.textContent = text; delete btn.dataset.busy; }, SOON_MS);
      return;
    }
    let paths = [];
    if (kind === 'files') {
      const pick = hook('pickAudio');
      paths = pick ? await pick(true) : [];
    } else if (kind === 'folder') {
      let dir = null;
      try { dir = await S.dialog.open({ directory: true, multiple: false }); } catch (_) { dir = null; }
      if (Array.isArray(dir)) dir = dir[0];
      if (typeof dir !== 'string' || !dir) return;
      try { paths = await invoke('scan_audio_dir', { dir }); } catch (_) { return; }
    }
    paths = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p);
    if (!paths.length) return;
    await fillOpenTape(name, paths).catch(ignore);
  }

  // ---------------------------------------------------------------- head buttons
  function flashButton(btn, text) {
    if (btn.dataset.label === undefined) btn.dataset.label = btn.textContent;
    btn.textContent = text;
    clearTimeout(Number(btn.dataset.timer) || 0);
    btn.dataset.timer = String(setTimeout(() => { btn.textContent = btn.dataset.label; }, BUTTON_FLASH_MS));
  }
  function wireTapeHead() {
    const ins = $('#tapeInsert'), play = $('#tapePlay'), exp = $('#tapeExport');
    if (ins) ins.addEventListener('click', () => {
      const name = currentCassette;
      if (!name) return;
      invoke('insert_cassette', { name }).then(() => flashButton(ins, '✓ INSERTED'), () => flashButton(ins, 'ERROR'));
    });
    if (play) play.addEventListener('click', () => { if (currentCassette) send('load_cassette', { name: currentCassette, start: 0 }); });
    if (exp) exp.addEventListener('click', async () => {
      const name = currentCassette;
      if (!name || exp.disabled) return;
      const dest = await askExportPath(name);
      if (!dest) return;
      const text = exp.textContent;
      exp.textContent = 'EXPORTING…';
      exp.disabled = true;
      try {
        libToast('✓ TAPE EXPORTED · ' + (await invoke('export_cassette', { name, dest })));
      } catch (e) {
        libToast('✕ EXPORT FAILED: ' + errText(e).slice(0, 60));
      } finally {
        exp.textContent = text;
        exp.disabled = false;
      }
    });
    for (const [id, mode] of [['vwList', 'list'], ['vwGrid', 'grid']]) {
      const b = $('#' + id);
      if (b) b.addEventListener('click', () => setTapeView(mode));
    }
  }
  async function importCass() {
    const btn = $('#libImportCass');
    if (!btn || btn.disabled) return;
    let src = null;
    try { src = await S.dialog.open({ multiple: false, filters: CASS_FILTER }); } catch (_) { src = null; }
    if (Array.isArray(src)) src = src[0];
    if (typeof src !== 'string' || !src) return;
    const text = btn.textContent;
    btn.textContent = 'IMPORTING…';
    btn.disabled = true;
    try {
      const name = await invoke('import_cassette', { src });
      libSig = null;
      closeCassetteView();
      await refreshLibrary();
      if (typeof name === 'string' && name) await openCassetteView(name);
      libToast('✓ TAPE IMPORTED · ' + name);
    } catch (e) {
      libToast('✕ IMPORT FAILED: ' + errText(e).slice(0, 60));
    } finally {
      btn.textContent = text;
      btn.disabled = false;
    }
  }
  let savedRect = null;
  async function toggleMax() {
    if (!WIN) return;
    const isMax = async () => { try { return !!(await WIN.isMaximized()); } catch (_) { return null; } };
    const before = await isMax();
    try { await WIN.toggleMaximize(); } catch (e) { send('debug_log', { msg: '[MAX] toggleMaximize error ' + errText(e) }); }
    await sleep(MAX_SETTLE_MS);
    const after = await isMax();
    if (before !== null && after !== null && before !== after) { savedRect = null; return; }
    try {
      let scale = 1;
      try { scale = Number(await WIN.scaleFactor()) || 1; } catch (_) { scale = 1; }
      if (savedRect) {
        const r = savedRect;
        savedRect = null;
        await WIN.setSize(r.w / scale, r.h / scale);
        await WIN.setPosition(r.x, r.y);
        return;
      }
      const size = await WIN.outerSize();
      const pos = await WIN.outerPosition();
      const mon = await WIN.currentMonitor();
      if (!size || !pos || !mon || !mon.size || !mon.position) return;
      savedRect = { w: size.width, h: size.height, x: pos.x, y: pos.y };
      const ms = Number(mon.scaleFactor) || scale;
      await WIN.setPosition(mon.position.x, mon.position.y);
      await WIN.setSize(mon.size.width / ms, mon.size.height / ms);
    } catch (_) { /* the window stays as it is */ }
  }

  // ---------------------------------------------------------------- layout
  function applyCols() {
    const cl = document.body.classList;
    const lib = $('#colLib'), insp = $('#colInsp');
    if (lib) lib.classList.toggle('on', !cl.contains('hide-lib-col'));
    if (insp) insp.classList.toggle('on', !cl.contains('hide-insp-col'));
  }
  function toggleCol(cls, key) {
    const on = document.body.classList.toggle(cls);
    storeSet(key, on ? '1' : '0');
    applyCols();
  }
  function wireSplit(split, grid, cssVar, key, min, max, fromRight) {
    if (!split || !grid) return;
    let dragging = false;
    const at = (e) => {
      const r = grid.getBoundingClientRect();
      const w = clamp(Math.round(fromRight ? r.right - e.clientX : e.clientX - r.left), min, max);
      grid.style.setProperty(cssVar, w + 'px');
      storeSet(key, String(w));
    };
    split.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      dragging = true;
      try { split.setPointerCapture(e.pointerId); } catch (_) { /* synthetic */ }
      split.classList.add('dragging');
    });
    split.addEventListener('pointermove', (e) => { if (dragging) at(e); });
    const end = (e) => {
      if (!dragging) return;
      dragging = false;
      split.classList.remove('dragging');
      try { split.releasePointerCapture(e.pointerId); } catch (_) { /* not captured */ }
    };
    split.addEventListener('pointerup', end);
    split.addEventListener('pointercancel', end);
  }
  function applyStoredWidth(grid, spec) {
    const n = Number(storeGet(spec.key));
    if (Number.isFinite(n) && n !== 0) grid.style.setProperty(spec.css, clamp(Math.round(n), spec.min, spec.max) + 'px');
  }
  function applyCoverSize(px) {
    let n = Math.round(Number(px));
    if (!Number.isFinite(n) || n === 0) n = COVER_DEFAULT;
    n = clamp(n, COVER_MIN, COVER_MAX);
    const p = panel();
    if (p) p.style.setProperty('--cov-size', n + 'px');
    const slider = $('#coverSize');
    if (slider) slider.value = String(n);
    storeSet('tapes:covsize', String(n));
    return n;
  }
  function setTapeView(mode) {
    const grid = mode === 'grid';
    storeSet('tapes:view', grid ? 'grid' : 'list');
    const l = $('#vwList'), g = $('#vwGrid'), bar = $('#sizeBar');
    if (l) l.classList.toggle('on', !grid);
    if (g) g.classList.toggle('on', grid);
    if (bar) bar.hidden = !grid;
    document.body.classList.toggle('tapes-grid', grid);
    if (lastCassData && currentCassette) renderCassetteView(lastCassData);
  }
  function watchListWidth() {
    const list = $('#cassList'), col = $('#ulibTapes');
    if (!list || typeof ResizeObserver !== 'function') return;
    new ResizeObserver(() => {
      const w = list.clientWidth;
      if (!w) return;
      const wide = w >= WIDE_LIST_PX;
      list.classList.toggle('wide', wide);
      if (col) col.classList.toggle('wide', wide);
      const scale = wide ? WIDE_THUMB_SCALE : Math.max(60, w - 24) / CASS_W;
      list.style.setProperty('--thumb-scale', scale.toFixed(4));
    }).observe(list);
  }

  // ---------------------------------------------------------------- dropped files
  function listenFileDrops() {
    try {
      Promise.resolve(S.event.listen('files-drop', (ev) => {
        const view = $('#cassView');
        if (view) view.classList.remove('drag-over');
        const p = ev && ev.payload;
        const raw = Array.isArray(p) ? p : (p && Array.isArray(p.paths) ? p.paths : []);
        const paths = raw.filter((x) => typeof x === 'string' && x);
        if (!paths.length) return;
        if (bulkAddToOpenTape(paths)) return;
        send('enqueue', { paths });
      })).catch(ignore);
    } catch (_) { /* no events */ }
  }

  // ---------------------------------------------------------------- start
  function start() {
    const grid = $('#libBody');
    const cl = document.body.classList;
    cl.toggle('hide-lib-col', storeGet('tapes:hideLib') === '1');
    cl.toggle('hide-insp-col', storeGet('tapes:hideInsp') === '1');
    applyCols();
    if (grid) { applyStoredWidth(grid, LAYOUT.tapesw); applyStoredWidth(grid, LAYOUT.inspw); }
    applyCoverSize(storeGet('tapes:covsize'));
    setTapeView(storeGet('tapes:view') === 'grid' ? 'grid' : 'list');

    const search = $('#cassSearch'), clear = $('#cassSearchClear');
    if (search) search.addEventListener('input', renderLibraryFiltered);
    if (clear) clear.addEventListener('click', () => { if (search) { search.value = ''; search.focus(); } renderLibraryFiltered(); });
    const on = (id, fn) => { const b = $('#' + id); if (b) b.addEventListener('click', fn); };
    on('libNewTape', () => { const f = hook('openCreator'); if (f) f(); });
    on('libImportCass', importCass);
    on('libMax', toggleMax);
    on('colLib', () => toggleCol('hide-lib-col', 'tapes:hideLib'));
    on('colInsp', () => toggleCol('hide-insp-col', 'tapes:hideInsp'));
    wireSplit($('#tapesSplit'), grid, LAYOUT.tapesw.css, LAYOUT.tapesw.key, LAYOUT.tapesw.min, LAYOUT.tapesw.max, false);
    wireSplit($('#inspSplit'), grid, LAYOUT.inspw.css, LAYOUT.inspw.key, LAYOUT.inspw.min, LAYOUT.inspw.max, true);
    const slider = $('#coverSize');
    if (slider) slider.addEventListener('input', () => applyCoverSize(slider.value));
    wireTapeHead();
    wireContents();
    wireMenuClosing();
    watchListWidth();
    const p = panel();
    if (p && IS_LIB) p.addEventListener('contextmenu', (e) => e.preventDefault());
    window.addEventListener('focus', () => { refreshCoversAndReapply().catch(ignore); });
    listenFileDrops();
  }

  Object.assign(window, {
    refreshLibrary, renderLibraryFiltered, trackLabelFromPath, refreshCoverCache, enrichDesign,
    refreshCoversAndReapply, showTapeMenu, closeTrackMenu, libToast, wireSplit, applyCoverSize, setTapeView,
    openCassetteView, renderCassetteView, markActiveCassetteRow, spaceMeterHTML, overCapFlags, overCapFlagsBytes,
    moveTrackSide, maybeResync, highlightTrackByPath, showTrackMenu, renderInspector, tagsFor, lazyRowCovers,
    bulkAddToOpenTape,
  });
  start();
})();

// ---------------------------------------------------------------- cover finder
// Replaces a track's embedded cover from an image file or an online search; the
// picture is written into the file's own tags so every window and tape shows it.
(function () {
  'use strict';

  const S = window.__SPINDREL__;
  if (!S) return;

  const COVER_MAX_PX = 1000;
  const JPEG_QUALITY = 0.9;
  const IMAGE_EXT = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp'];
  const WEB_URL = /^https?:\/\//i;
  const KEPT_IMAGE = /^data:image\/(jpeg|png);base64,/i;
  const ANY_IMAGE = /^data:image\/[a-z0-9.+-]+;base64,/i;

  const $ = (sel, root) => (root || document).querySelector(sel);
  function invoke(cmd, args) {
    try { return Promise.resolve(S.invoke(cmd, args || {})); } catch (e) { return Promise.reject(e); }
  }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = String(text);
    return e;
  }
  const toast = (t) => { if (typeof window.libToast === 'function') window.libToast(t); };

  let cfTrack = null;
  let cfHits = [];
  let searchSeq = 0;

  // JPEG and PNG go into the tags as they are; anything else becomes a JPEG of at most 1000 px.
  function localNormalize(uri) {
    if (KEPT_IMAGE.test(uri)) return Promise.resolve(uri);
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        const k = Math.min(1, COVER_MAX_PX / Math.max(img.naturalWidth || 1, img.naturalHeight || 1));
        const c = document.createElement('canvas');
        c.width = Math.max(1, Math.round(img.naturalWidth * k));
        c.height = Math.max(1, Math.round(img.naturalHeight * k));
        c.getContext('2d').drawImage(img, 0, 0, c.width, c.height);
        resolve(c.toDataURL('image/jpeg', JPEG_QUALITY));
      };
      img.onerror = () => reject(new Error('not an image'));
      img.src = uri;
    });
  }
  function normalize(uri) {
    if (typeof uri !== 'string' || !ANY_IMAGE.test(uri)) return Promise.reject(new Error('not an image'));
    if (typeof window.normalizeCover === 'function') return Promise.resolve(window.normalizeCover(uri));
    return localNormalize(uri);
  }

  async function applyCoverData(track, uri) {
    const path = track && track.path;
    if (typeof path !== 'string' || !path) throw new Error('no track');
    const tags = await invoke('read_tags', { path });
    if (!tags || typeof tags !== 'object') throw new Error('no tags');
    tags.cover = uri;
    tags.cover_changed = true;
    await invoke('write_tags', { data: tags });
    await invoke('rescan_meta');
    const cache = window.tagsCache;
    if (cache && typeof cache.delete === 'function') cache.delete(path);
    if (typeof window.renderInspector === 'function') window.renderInspector();
    const fresh = typeof window.tagsFor === 'function' ? await window.tagsFor(path) : null;
    const cover = fresh && typeof fresh.cover === 'string' && ANY_IMAGE.test(fresh.cover) ? fresh.cover.replace(/\s/g, '') : null;
    const sides = window.currentSides || {};
    const body = $('#cassViewBody');
    if (cover && body) {
      for (const side of [0, 1]) {
        (sides[side] || []).forEach((t, i) => {
          if (!t || t.path !== path) return;
          const cell = body.querySelector('[data-cov="' + side + '-' + i + '"]');
          if (!cell) return;
          cell.style.backgroundImage = 'url("' + cover + '")';
          cell.classList.remove('none');
          cell.textContent = '';
        });
      }
    }
    try { localStorage.setItem('coverbump', JSON.stringify({ path, t: Date.now() })); } catch (_) { /* refused */ }
    toast('✓ COVER SAVED');
  }

  function retryBoxHTML(query) {
    const q = typeof window.escapeHtml === 'function' ? window.escapeHtml(query) : '';
    return '<div class="cf-retry"><input type="text" id="cfRetryInp" placeholder="artist title…" value="' + q + '">' +
      '<button class="chip chip-solid" id="cfRetryBtn">SEARCH</button></div>';
  }
  function wireRetry() {
    const inp = $('#cfRetryInp'), btn = $('#cfRetryBtn');
    const go = () => { if (inp) runCoverSearch(inp.value.trim()); };
    if (btn) btn.addEventListener('click', go);
    if (inp) inp.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
  }
  function showMessage(grid, text, query) {
    grid.textContent = '';
    const box = el('div', 'cf-msg');
    box.appendChild(el('div', 'cf-msg-text', text));
    const holder = el('div');
    holder.innerHTML = retryBoxHTML(query);
    box.appendChild(holder.firstChild);
    grid.appendChild(box);
    wireRetry();
  }
  async function addHit(cell, hit) {
    if (!cfTrack || !hit || cell.classList.contains('applying')) return;
    const track = cfTrack;
    cell.classList.add('applying');
    try {
      if (!WEB_URL.test(String(hit.full || ''))) throw new Error('bad address');
      const raw = await invoke('fetch_cover_data', { url: hit.full });
      const uri = await normalize(raw);
      await applyCoverData(track, uri);
      closeCoverFinder();
    } catch (_) {
      cell.classList.remove('applying');
    }
  }
  async function runCoverSearch(query) {
    const grid = $('#cfGrid');
    if (!grid) return;
    const seq = ++searchSeq;
    grid.textContent = '';
    grid.appendChild(el('div', 'cf-msg-text', 'Searching…'));
    let hits;
    try {
      hits = await invoke('search_covers', { query });
    } catch (e) {
      if (seq === searchSeq) showMessage(grid, 'SEARCH FAILED: ' + String((e && e.message) || e), query);
      return;
    }
    if (seq !== searchSeq) return;
    cfHits = Array.isArray(hits) ? hits.filter((h) => h && typeof h === 'object') : [];
    if (!cfHits.length) { showMessage(grid, 'No covers found — try editing the search:', query); return; }
    grid.textContent = '';
    const list = el('div', 'cf-cells');
    for (const hit of cfHits) {
      const cell = el('div', 'cf-cell');
      const pic = el('div', 'cf-pic');
      if (WEB_URL.test(String(hit.thumb || ''))) {
        const img = document.createElement('img');
        img.loading = 'lazy';
        img.alt = '';
        img.referrerPolicy = 'no-referrer';
        img.src = hit.thumb;
        pic.appendChild(img);
      }
      const add = el('button', 'chip chip-solid cf-add', 'ADD');
      add.addEventListener('click', () => addHit(cell, hit));
      pic.appendChild(add);
      pic.appendChild(el('span', 'cf-saving', 'SAVING…'));
      cell.appendChild(pic);
      const cap = el('div', 'cf-cap');
      cap.appendChild(el('b', null, hit.album || hit.track || ''));
      cap.appendChild(el('span', null, hit.artist || ''));
      cell.appendChild(cap);
      list.appendChild(cell);
    }
    grid.appendChild(list);
  }
  function openCoverFinder(track) {
    if (!track) return;
    cfTrack = track;
    const box = $('#coverFinder');
    const title = String(track.title || '');
    const forEl = $('#cfFor');
    if (forEl) forEl.textContent = '· ' + title;
    if (box) box.hidden = false;
    const part = (v) => { const s = String(v == null ? '' : v).trim(); return s && s !== '--' ? s : ''; };
    const q = [part(track.artist), part(track.title)].filter(Boolean).join(' ') || title;
    runCoverSearch(q);
  }
  function closeCoverFinder() {
    const box = $('#coverFinder');
    if (box) box.hidden = true;
  }
  async function uploadCoverFromDisk(track) {
    if (!track) return;
    try {
      let file = await S.dialog.open({ multiple: false, filters: [{ name: 'Image', extensions: IMAGE_EXT }] });
      if (Array.isArray(file)) file = file[0];
      if (typeof file !== 'string' || !file) return;
      const raw = await invoke('image_data_uri', { path: file });
      await applyCoverData(track, await normalize(raw));
    } catch (_) { /* the upload fails silently */ }
  }

  // The contents view lights up while files from the system are dragged over the window.
  function wireDropHighlight() {
    const hasFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
    const view = () => $('#cassView');
    const on = (e) => {
      if (!hasFiles(e)) return;
      const v = view();
      if (v && v.offsetParent !== null) v.classList.add('drag-over');
    };
    const off = () => { const v = view(); if (v) v.classList.remove('drag-over'); };
    document.addEventListener('dragenter', on);
    document.addEventListener('dragover', on);
    document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) off(); });
    document.addEventListener('drop', off);
  }

  const close = $('#cfClose');
  if (close) close.addEventListener('click', closeCoverFinder);
  wireDropHighlight();
  Object.assign(window, { openCoverFinder, runCoverSearch, retryBoxHTML, wireRetry, uploadCoverFromDisk, applyCoverData });
})();
