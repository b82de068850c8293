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
  console.log('Spindrel Player: backend de audio conectado.');
})();
