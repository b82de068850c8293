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

  // ---------------------------------------------------------------- LCD cover from a picture file
  function readAsDataUri(file) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(typeof r.result === 'string' ? r.result : '');
      r.onerror = () => reject(r.error);
      r.readAsDataURL(file);
    });
  }
  function dropCachedCover(path) {
    lcdCoverCache.delete(path);
    if (window.tagsCache && typeof window.tagsCache.delete === 'function') window.tagsCache.delete(path);
  }
  // The box shows the picked picture at once; it only stays when the track's
  // tags really took it, otherwise the box goes back to what the file holds.
  async function setLcdCoverFromFile(file) {
    const tr = currentTrack(last);
    const path = (tr && tr.path) || null;
    const restore = () => {
      if (lcdCoverPath !== path) return;
      showLcdCover(path && lcdCoverCache.has(path) ? lcdCoverCache.get(path) : null);
    };
    if (!path || !file) { restore(); return; }
    try {
      let uri = await readAsDataUri(file);
      if (typeof window.normalizeCover === 'function') uri = await window.normalizeCover(uri);
      if (typeof uri !== 'string' || !/^data:image\//i.test(uri)) { restore(); return; }
      if (lcdCoverPath === path) showLcdCover(uri);
      const tags = await invoke('read_tags', { path });
      if (!tags || typeof tags !== 'object') throw new Error('no tags');
      await invoke('write_tags', { data: Object.assign({}, tags, { cover: uri, cover_changed: true }) });
      await invoke('rescan_meta').catch(ignore);
      dropCachedCover(path);
      storeSet('coverbump', JSON.stringify({ path, t: Date.now() }));
    } catch (_) {
      restore();
    }
  }
  document.addEventListener('lcd-cover-picked', (e) => { setLcdCoverFromFile(e.detail && e.detail.file); });
  window.lcdCoverCache = lcdCoverCache;
  // For the metadata editor: forget a path's cover so the LCD reads it again.
  window.dropLcdCover = (path) => {
    dropCachedCover(path);
    if (lcdCoverPath === path) lcdCoverPath = null;
  };

  // ---------------------------------------------------------------- playlist
  // The mounted material: a loose queue as one list, a tape as its two sides
  // read from the tape's file (one list for an endless tape). The tape record
  // is read once per key (tape | len_a | len_b); the list's markup is rebuilt
  // only when its signature changes, so a poll normally costs one comparison.
  const plEsc = (t) => window.escapeHtml(t);
  const plLong = (secs) => window.fmtLong(secs);
  let plData = null;
  let plDataKey = '';
  let plDataFor = null;
  let lastQueueSig = '';
  let plShown = { tape: false, a: [], b: [] };
  const plSumDur = (list) => list.reduce((s, t) => s + (Number(t && t.duration) > 0 ? Number(t.duration) : 0), 0);
  const plTracksOf = (v) => (Array.isArray(v) ? v : []);
  const plEntrySig = (t) => (t && t.title) + '\u00a6' + (t && t.duration);

  function plRowHTML(t, i, side, playing) {
    const tr = t || {};
    const dur = Number(tr.duration);
    const info = side == null ? String(i) : side + '-' + i;
    return '<li class="pl-row' + (playing ? ' is-playing' : '') + '"' + (side == null ? '' : ' data-side="' + side + '"') + ' data-i="' + i + '">' +
      '<span class="pl-num">' + (playing ? '▶' : String(i + 1).padStart(2, '0')) + '</span>' +
      '<span class="pl-title">' + plEsc(tr.title || '') + '</span>' +
      '<span class="pl-artist">' + (tr.artist ? plEsc(tr.artist) : '--') + '</span>' +
      '<span class="pl-time">' + (dur > 0 ? fmt(dur) : '--') + '</span>' +
      '<button class="pl-info" data-info="' + info + '" title="Editar metadata" aria-label="Editar metadata">i</button></li>';
  }
  function plSideHTML(label, side, tracks, st) {
    const cur = st.side === 1 ? 1 : 0;
    const rows = tracks.length
      ? tracks.map((t, i) => plRowHTML(t, i, side, cur === side && i === st.index)).join('')
      : '<li class="pl-empty">Empty — fill it in LIB</li>';
    return '<li class="side-group"><div class="side-head"><span class="side-name">SIDE ' + label + '</span>' +
      '<span class="side-meta">' + tracks.length + ' · ' + plLong(plSumDur(tracks)) + '</span></div>' +
      '<ol class="side-rows">' + rows + '</ol></li>';
  }
  function plHead(text, secs) {
    const counter = $('.panel[data-panel="pl"] .panel-title span');
    if (counter) counter.textContent = text;
    const time = $('.panel[data-panel="pl"] .panel-time');
    if (time) time.textContent = plLong(secs);
  }
  const plTracksWord = (n) => n + ' TRACK' + (n === 1 ? '' : 'S');

  async function renderQueue(st) {
    const list = $('#plList');
    if (!list) return;
    if (st.cassette) {
      const key = [st.cassette, st.len_a, st.len_b].join('|');
      if (key !== plDataKey) {
        // Taken over before the read, so polls overlapping it do not read again.
        plDataKey = key;
        lastQueueSig = '';
        let data = null;
        try { data = await invoke('read_cassette', { name: st.cassette }); } catch (_) { data = null; }
        if (plDataKey !== key) return;
        plData = data && typeof data === 'object' ? data : null;
        plDataFor = key;
        const now = last;
        if (now && now.cassette && [now.cassette, now.len_a, now.len_b].join('|') === key) st = now;
      } else if (plDataFor !== key) {
        // The read for this tape is still on its way: keep the rows, count from the status.
        plHead('▣ ' + st.cassette + ' · ' + plTracksWord((Number(st.len_a) || 0) + (Number(st.len_b) || 0)), 0);
        return;
      }
      const A = plTracksOf(plData && plData.tracks), B = plTracksOf(plData && plData.tracks_b);
      const endless = !(st.cassette_len > 0);
      const sig = ['C', key, endless ? 0 : 1, st.side === 1 ? 1 : 0, st.index, A.map(plEntrySig).join('~'), B.map(plEntrySig).join('~')].join('|');
      if (sig !== lastQueueSig) {
        lastQueueSig = sig;
        const cur = st.side === 1 ? 1 : 0;
        list.innerHTML = endless
          ? (A.length ? A.map((t, i) => plRowHTML(t, i, 0, cur === 0 && i === st.index)).join('') : '<li class="pl-empty">Empty — fill it in LIB</li>')
          : plSideHTML('A', 0, A, st) + plSideHTML('B', 1, B, st);
        plShown = { tape: true, a: A, b: endless ? [] : B };
      }
      const total = (Number(st.len_a) || 0) + (Number(st.len_b) || 0);
      plHead('▣ ' + st.cassette + ' · ' + plTracksWord(total), plSumDur(A) + plSumDur(B));
      return;
    }
    // Nothing of a tape is kept while none is loaded: loading one again reads its file anew.
    plDataKey = '';
    plDataFor = null;
    plData = null;
    const q = st.queue;
    const sig = 'Q|' + st.index + '|' + q.map((t) => (t && t.title) + '\u00a6' + (t && t.artist) + '\u00a6' + (t && t.duration)).join('|');
    if (sig !== lastQueueSig) {
      lastQueueSig = sig;
      list.innerHTML = q.length
        ? q.map((t, i) => plRowHTML(t, i, null, i === st.index)).join('')
        : '<li class="pl-empty">NO TRACKS · PRESS EJECT</li>';
      plShown = { tape: false, a: q, b: [] };
    }
    plHead('QUEUE · ' + plTracksWord(q.length), plSumDur(q));
  }
  // The tapes window forgets the playlist's tape after it edited the loaded tape.
  window.clearPlaylistData = () => { plDataKey = ''; };

  function plTrackAt(side, i) {
    if (!plShown.tape) return (last.queue || [])[i] || null;
    return (side === 1 ? plShown.b : plShown.a)[i] || null;
  }
  function wirePlaylist() {
    const list = $('#plList');
    if (!list) return;
    list.addEventListener('click', (e) => {
      const t = e.target instanceof Element ? e.target : null;
      const row = t && t.closest('.pl-row');
      if (!row || !list.contains(row)) return;
      const i = Number(row.dataset.i);
      if (!Number.isInteger(i) || i < 0) return;
      const side = row.dataset.side === undefined ? null : Number(row.dataset.side);
      if (t.closest('.pl-info')) {
        e.stopPropagation();
        const tr = plTrackAt(side, i);
        if (tr && tr.path) openMetaEditor(tr.path);
        return;
      }
      if (side == null || !last.cassette) { send('play_index', { index: i }); return; }
      const mounted = last.side === 1 ? 1 : 0;
      if (side === mounted) send('play_index', { index: i });
      else send('load_cassette', { name: last.cassette, start: i, side });
    });
  }

  // The card under a loose queue: save it as a new cassette.
  const PL_CREATE_ERROR_MS = 1600;
  let createErrTimer = 0;
  async function createCassette() {
    const field = $('#cassName'), btn = $('#cassCreate'), len = $('#cassLen');
    const name = field ? field.value.trim() : '';
    if (!name) { if (field) field.focus(); return; }
    const paths = (last.queue || []).map((t) => t && t.path).filter((p) => typeof p === 'string' && p);
    if (!paths.length) return;
    let lengthMin = 90;
    if (len && len.value != null && len.value !== '') {
      lengthMin = parseInt(len.value, 10);
      if (!Number.isFinite(lengthMin)) lengthMin = 0;
    }
    if (btn) btn.disabled = true;
    try {
      await invoke('save_cassette', { name, paths, lengthMin });
      if (field) field.value = '';
    } catch (_) {
      if (btn) {
        btn.textContent = 'Error';
        clearTimeout(createErrTimer);
        createErrTimer = setTimeout(() => { btn.textContent = 'Create'; }, PL_CREATE_ERROR_MS);
      }
    } finally {
      if (btn) btn.disabled = false;
    }
  }
  function wireCreateCard() {
    const btn = $('#cassCreate'), field = $('#cassName');
    if (btn) btn.addEventListener('click', () => { createCassette(); });
    if (field) field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); createCassette(); } });
  }
  window.createCassette = createCassette;

  // ---------------------------------------------------------------- metadata editor
  // EDIT METADATA: one file's tags, embedded cover and stream background. The
  // record read with read_tags is held whole and sent back whole.
  const COVER_MAX_PX = 1000, COVER_JPEG_Q = 0.9;
  const BG_MAX_PX = 1920, BG_JPEG_Q = 0.92;
  const BG_MAX_BYTES = 5 * 1024 * 1024;
  const META_SAVE_ERROR_MS = 1800;
  const META_IMAGE_EXT = ['jpg', 'jpeg', 'png', 'gif', 'webp'];
  const META_TEXTS = ['title', 'artist', 'album', 'year', 'track', 'genre', 'comment'];
  let metaCurrent = null;
  let metaSaving = false;
  const metaIsImage = (u) => typeof u === 'string' && /^data:image\//i.test(u);
  const metaIsJpegOrPng = (u) => /^data:image\/(jpeg|jpg|png)[;,]/i.test(u);

  function metaDecodeImage(uri) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => (img.naturalWidth > 0 && img.naturalHeight > 0 ? resolve(img) : reject(new Error('empty image')));
      img.onerror = () => reject(new Error('undecodable image'));
      img.src = uri;
    });
  }
  function metaDrawJpeg(img, maxPx, quality) {
    let w = img.naturalWidth, h = img.naturalHeight;
    if (w > maxPx || h > maxPx) {
      const k = maxPx / Math.max(w, h);
      w = Math.round(w * k);
      h = Math.round(h * k);
    }
    const c = document.createElement('canvas');
    c.width = Math.max(1, w);
    c.height = Math.max(1, h);
    const g = c.getContext('2d');
    if (!g) throw new Error('no canvas');
    g.drawImage(img, 0, 0, c.width, c.height);
    return c.toDataURL('image/jpeg', quality);
  }
  // Covers reach the tag writer as JPEG or PNG; anything else becomes a JPEG of at most 1000 px.
  async function normalizeCover(uri) {
    if (!uri || (typeof uri === 'string' && metaIsJpegOrPng(uri))) return uri;
    // Only pictures already in hand are decoded: nothing is fetched from here.
    if (!metaIsImage(uri)) return uri;
    try { return metaDrawJpeg(await metaDecodeImage(uri), COVER_MAX_PX, COVER_JPEG_Q); } catch (_) { return uri; }
  }
  // Backgrounds up to 1920 px stay as they are when JPEG or PNG; larger or other pictures become JPEG.
  async function normalizeBackground(uri) {
    if (!uri || !metaIsImage(uri)) return uri;
    try {
      const img = await metaDecodeImage(uri);
      if (img.naturalWidth <= BG_MAX_PX && img.naturalHeight <= BG_MAX_PX && metaIsJpegOrPng(uri)) return uri;
      return metaDrawJpeg(img, BG_MAX_PX, BG_JPEG_Q);
    } catch (_) { return uri; }
  }
  function metaApproxBytes(uri) {
    const s = String(uri || '');
    const comma = s.indexOf(',');
    return comma < 0 ? 0 : Math.floor((s.length - comma - 1) * 3 / 4);
  }
  window.normalizeCover = normalizeCover;
  window.normalizeBackground = normalizeBackground;

  function setCover(uri) {
    const box = $('#metaCover');
    if (!box) return;
    const img = $('.meta-cover-img', box), ph = $('.meta-cover-ph', box);
    const ok = metaIsImage(uri);
    if (img) { if (ok) img.src = uri; else img.removeAttribute('src'); img.hidden = !ok; }
    if (ph) ph.hidden = ok;
  }
  function setBackground(uri) {
    const box = $('#metaBg');
    if (!box) return;
    const img = $('.meta-bg-img', box), ph = $('.meta-bg-ph', box), acts = $('.meta-bg-acts', box);
    const ok = metaIsImage(uri);
    if (img) { if (ok) img.src = uri; else img.removeAttribute('src'); img.hidden = !ok; }
    if (ph) ph.hidden = ok;
    if (acts) acts.hidden = !ok;
    box.classList.toggle('has-bg', ok);
  }
  function metaChannelsText(n) {
    const c = Number(n) || 0;
    if (c === 1) return 'Mono';
    if (c === 2) return 'Stereo';
    return c > 0 ? c + ' ch' : '—';
  }
  function metaFileName(path) {
    const p = String(path || '');
    return p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);
  }
  function metaPaintInfo(rec) {
    const box = $('#mf-info');
    if (!box) return;
    box.textContent = '';
    const line = document.createElement('div');
    const fmtEl = document.createElement('b');
    fmtEl.textContent = rec.format || '—';
    const rate = Number(rec.sample_rate) > 0 ? (Number(rec.sample_rate) / 1000).toFixed(1) + ' kHz' : '—';
    const kbps = Number(rec.bitrate) > 0 ? rec.bitrate + ' kbps' : '—';
    line.append(fmtEl, ' · ' + fmt(rec.duration) + ' · ' + kbps + ' · ' + rate + ' · ' + metaChannelsText(rec.channels));
    const file = document.createElement('div');
    file.className = 'meta-file';
    file.textContent = metaFileName(rec.path);
    box.append(line, file);
  }
  async function openMetaEditor(path) {
    if (!path) return;
    let rec;
    try { rec = await invoke('read_tags', { path }); } catch (_) { return; }
    if (!rec || typeof rec !== 'object') return;
    metaCurrent = rec;
    for (const k of META_TEXTS) {
      const f = document.getElementById('mf-' + k);
      if (f) f.value = rec[k] == null ? '' : String(rec[k]);
    }
    setCover(rec.cover);
    setBackground(rec.background);
    metaPaintInfo(rec);
    const ov = $('#metaOverlay');
    if (ov) ov.hidden = false;
  }
  function closeMetaEditor() {
    const ov = $('#metaOverlay');
    if (ov) ov.hidden = true;
    metaCurrent = null;
  }
  async function metaPickImage(filterName) {
    try {
      const chosen = await S.dialog.open({ multiple: false, filters: [{ name: filterName, extensions: META_IMAGE_EXT }] });
      const p = Array.isArray(chosen) ? chosen[0] : chosen;
      return typeof p === 'string' && p ? p : null;
    } catch (_) { return null; }
  }
  async function metaChooseCover() {
    const rec = metaCurrent;
    if (!rec || !S.dialog) return;
    const file = await metaPickImage('Imagen');
    if (!file) return;
    try {
      const uri = await normalizeCover(await invoke('image_data_uri', { path: file }));
      if (metaCurrent !== rec || !metaIsImage(uri)) return;
      rec.cover = uri;
      rec.cover_changed = true;
      setCover(uri);
    } catch (_) { /* the record stays as it was */ }
  }
  async function metaChooseBackground() {
    const rec = metaCurrent;
    if (!rec || !S.dialog) return;
    const file = await metaPickImage('Image');
    if (!file) return;
    try {
      const uri = await normalizeBackground(await invoke('image_data_uri', { path: file }));
      if (metaCurrent !== rec || !metaIsImage(uri)) return;
      if (metaApproxBytes(uri) > BG_MAX_BYTES) { window.deckToast('✕ BACKGROUND OVER 5 MB'); return; }
      rec.background = uri;
      rec.background_changed = true;
      setBackground(uri);
    } catch (_) { /* the record stays as it was */ }
  }
  function metaRemoveBackground() {
    if (!metaCurrent) return;
    metaCurrent.background = null;
    metaCurrent.background_changed = true;
    setBackground(null);
  }
  async function saveMetaEditor() {
    const rec = metaCurrent;
    const btn = $('#metaSave');
    if (!rec || metaSaving) return;
    for (const k of META_TEXTS) {
      const f = document.getElementById('mf-' + k);
      if (f) rec[k] = f.value;
    }
    metaSaving = true;
    const label = 'Save';
    if (btn) { btn.disabled = true; btn.textContent = 'Saving…'; }
    try {
      await invoke('write_tags', { data: rec });
      // The file holds the new picture now: every cached copy of it is stale,
      // even if the re-read of the side below fails.
      if (rec.cover_changed && rec.path) {
        lcdCoverCache.delete(rec.path);
        if (lcdCoverPath === rec.path) lcdCoverPath = null;
        if (window.tagsCache && typeof window.tagsCache.delete === 'function') window.tagsCache.delete(rec.path);
        storeSet('coverbump', JSON.stringify({ path: rec.path, t: Date.now() }));
      }
      await invoke('rescan_meta');
      metaRefreshOpenTape();
      if (metaCurrent === rec) closeMetaEditor();
      if (btn) btn.textContent = label;
    } catch (_) {
      if (btn) {
        btn.textContent = 'Save failed';
        setTimeout(() => { if (btn.textContent === 'Save failed') btn.textContent = label; }, META_SAVE_ERROR_MS);
      }
    } finally {
      metaSaving = false;
      if (btn) btn.disabled = false;
    }
  }
  // The tapes window shows the open tape's tags: read it again after an edit.
  function metaRefreshOpenTape() {
    const view = document.getElementById('cassView');
    const name = typeof window.currentCassette === 'function' ? window.currentCassette() : window.currentCassette;
    if (!view || view.hidden || typeof name !== 'string' || !name || typeof window.renderCassetteView !== 'function') return;
    invoke('read_cassette', { name }).then((c) => { if (c) window.renderCassetteView(c); }).catch(ignore);
  }
  function wireMetaEditor() {
    const ov = $('#metaOverlay');
    if (!ov) return;
    for (const id of ['metaClose', 'metaCancel']) {
      const b = document.getElementById(id);
      if (b) b.addEventListener('click', closeMetaEditor);
    }
    const save = $('#metaSave');
    if (save) save.addEventListener('click', () => { saveMetaEditor(); });
    const cover = $('#metaCover');
    if (cover) cover.addEventListener('click', () => { metaChooseCover(); });
    const bg = $('#metaBg');
    if (bg) bg.addEventListener('click', () => { metaChooseBackground(); });
    const replace = $('#metaBgReplace');
    if (replace) replace.addEventListener('click', (e) => { e.stopPropagation(); metaChooseBackground(); });
    const remove = $('#metaBgRemove');
    if (remove) remove.addEventListener('click', (e) => { e.stopPropagation(); metaRemoveBackground(); });
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !ov.hidden) closeMetaEditor(); });
  }
  window.openMetaEditor = openMetaEditor;
  window.closeMetaEditor = closeMetaEditor;
  window.saveMetaEditor = saveMetaEditor;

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
    const setOpen = (on) => {
      menu.hidden = !on;
      btn.classList.toggle('is-on', on);
      if (on) refreshAccountLabel();
    };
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
        parent.classList.toggle('is-open', !!sub && !sub.hidden);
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
        case 'export-cass': exportTape(); break;
        case 'import-cass': importTape(); break;
        case 'account': accountClicked(); break;
        case 'check-update': checkForUpdates(); break;
        case 'about': showAbout(); break;
        default: break;
      }
    });
  }

  // ---------------------------------------------------------------- deck menu: tapes, account, updates, about
  const CASS_FILTERS = [{ name: 'Spindrel Cassette', extensions: ['cass'] }];
  const UPDATE_POLL_MS = 700;
  const MIB = 1048576;
  const toast = (text) => { if (typeof window.deckToast === 'function') window.deckToast(text); };
  const asText = (v) => (v == null ? '' : String(v));

  async function exportTape() {
    const name = last.cassette;
    if (!name) { toast('INSERT A TAPE FIRST'); return; }
    let dest = null;
    try {
      dest = await S.dialog.save({ title: 'Export tape as .cass', defaultPath: name + '.cass', filters: CASS_FILTERS });
    } catch (_) { return; }
    if (typeof dest !== 'string' || !dest) return;
    toast('EXPORTING…');
    try {
      const info = await invoke('export_cassette', { name, dest });
      toast('✓ TAPE EXPORTED · ' + asText(info));
    } catch (_) {
      toast('✕ EXPORT FAILED');
    }
  }
  async function importTape() {
    let src = null;
    try { src = await S.dialog.open({ multiple: false, filters: CASS_FILTERS }); } catch (_) { return; }
    if (Array.isArray(src)) src = src[0];
    if (typeof src !== 'string' || !src) return;
    toast('IMPORTING…');
    let cname;
    try {
      cname = await invoke('import_cassette', { src });
    } catch (_) {
      toast('✕ IMPORT FAILED');
      return;
    }
    toast('✓ TAPE IMPORTED · ' + asText(cname));
    if (typeof window.refreshLibrary === 'function') {
      try { await window.refreshLibrary(); } catch (_) { /* the next refresh picks it up */ }
    }
  }

  // The page only learns whether an account is connected and whom to name.
  let accountConnected = false;
  let accountSeq = 0;
  function accountName(a) {
    if (!a || typeof a !== 'object') return '';
    if (typeof a.email === 'string' && a.email) return a.email;
    if (typeof a.name === 'string' && a.name) return a.name;
    return '';
  }
  async function refreshAccountLabel() {
    const seq = ++accountSeq;
    let info = null;
    try { info = await invoke('account_status'); } catch (_) { info = null; }
    if (seq !== accountSeq) return;
    const who = accountName(info);
    accountConnected = !!who;
    const el = document.getElementById('dmAccount');
    if (el) el.textContent = accountConnected ? 'Disconnect · ' + who : 'Connect account…';
  }
  async function accountClicked() {
    if (accountConnected) {
      await invoke('disconnect_account').catch(ignore);
      toast('ACCOUNT DISCONNECTED');
    } else {
      toast('OPENING BROWSER…');
      try {
        const info = await invoke('connect_account');
        toast('✓ CONNECTED · ' + accountName(info));
        send('report_stats');
      } catch (_) {
        toast('✕ CONNECT FAILED');
      }
    }
    await refreshAccountLabel();
  }

  // Dotted versions compared part by part; a part counts by its leading digits.
  function versionNewer(x, y) {
    const parts = (v) => asText(v).split('.').map((p) => { const m = /^\d+/.exec(p); return m ? Number(m[0]) : 0; });
    const a = parts(x), b = parts(y);
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      const d = (a[i] || 0) - (b[i] || 0);
      if (d !== 0) return d > 0;
    }
    return false;
  }
  function updatePill() {
    let pill = document.getElementById('updPill');
    if (pill) return pill;
    pill = document.createElement('div');
    pill.id = 'updPill';
    pill.className = 'upd-pill';
    pill.hidden = true;
    pill.innerHTML = '<svg class="upd-ic" viewBox="0 0 12 12" aria-hidden="true"><path d="M6 1.5v6.2M3.2 5 6 7.8 8.8 5M2 10.5h8" fill="none" stroke="currentColor" stroke-width="1.4"/></svg>' +
      '<span id="updPillTxt"></span><i class="upd-ring" aria-hidden="true"></i>';
    pill.addEventListener('click', () => {
      if (!pill.classList.contains('is-restart')) return;
      invoke('restart_app').catch(() => toast('✕ RESTART FAILED — reopen manually'));
    });
    document.body.appendChild(pill);
    return pill;
  }
  function progressText(p, latest) {
    const b = Number(p.bytes) || 0, t = Number(p.total) || 0;
    const mb = (n) => (n / MIB).toFixed(1);
    if (t > 0 && b >= t) return 'OPENING INSTALLER…';
    if (t > 0) return `DOWNLOADING v${latest} · ${Math.min(99, Math.round(b / t * 100))}% (${mb(b)} / ${mb(t)} MB)`;
    return `DOWNLOADING v${latest} · ${mb(b)} MB…`;
  }
  async function downloadUpdate(url, latest, plat) {
    const pill = updatePill();
    const txt = $('#updPillTxt', pill);
    pill.classList.remove('is-restart');
    txt.textContent = 'DOWNLOADING UPDATE…';
    pill.hidden = false;
    let live = true;
    const timer = setInterval(() => {
      invoke('update_progress').then((p) => {
        if (live && p && typeof p === 'object') txt.textContent = progressText(p, latest);
      }).catch(ignore);
    }, UPDATE_POLL_MS);
    const stop = () => { live = false; clearInterval(timer); };
    try {
      await invoke('download_update', { url });
    } catch (e) {
      stop();
      pill.hidden = true;
      throw e;
    }
    stop();
    if (plat.startsWith('linux')) {
      pill.classList.add('is-restart');
      txt.textContent = 'WHEN THE INSTALL FINISHES — CLICK HERE TO RESTART';
    } else {
      pill.hidden = true;
    }
    toast('✓ INSTALLER OPENED — follow the prompts');
  }
  async function checkForUpdates() {
    toast('CHECKING FOR UPDATES…');
    try {
      const cur = asText(await invoke('app_version'));
      const raw = await invoke('check_update');
      const feed = typeof raw === 'string' ? JSON.parse(raw) : raw;
      if (!feed || typeof feed !== 'object' || Array.isArray(feed)) throw new Error('not a feed');
      const latest = asText(feed.version);
      if (!versionNewer(latest, cur)) { toast(`✓ UP TO DATE · v${cur}`); return; }
      const plat = asText(await invoke('update_platform'));
      const platforms = feed.platforms && typeof feed.platforms === 'object' ? feed.platforms : {};
      const url = Object.prototype.hasOwnProperty.call(platforms, plat) ? platforms[plat] : null;
      if (typeof url !== 'string' || !url) { toast('✕ NO INSTALLER FOR THIS SYSTEM'); return; }
      const yes = await S.dialog.ask(`Version ${latest} is available (you have ${cur}).\n\nDownload and open the installer now?`, { title: 'Update available' });
      if (!yes) return;
      await downloadUpdate(url, latest, plat);
    } catch (_) {
      toast('✕ UPDATE CHECK FAILED');
    }
  }

  // About and Credits: small popups over the deck, built on first use.
  function infoPop(id, head, lines) {
    let pop = document.getElementById(id);
    if (!pop) {
      pop = document.createElement('div');
      pop.id = id;
      pop.className = 'pop-backdrop info-pop';
      pop.hidden = true;
      const box = document.createElement('div');
      box.className = 'pop';
      const h = document.createElement('div');
      h.className = 'pop-head';
      h.textContent = head;
      const body = document.createElement('div');
      body.className = 'pop-body';
      const btns = document.createElement('div');
      btns.className = 'pop-btns';
      const ok = document.createElement('button');
      ok.className = 'chip chip-solid';
      ok.textContent = 'OK';
      btns.appendChild(ok);
      box.append(h, body, btns);
      pop.appendChild(box);
      pop.addEventListener('click', (e) => { if (e.target === pop || e.target === ok) pop.hidden = true; });
      ($('#deck') || document.body).appendChild(pop);
    }
    const body = $('.pop-body', pop);
    body.textContent = '';
    for (const [cls, text] of lines) {
      const p = document.createElement('p');
      if (cls) p.className = cls;
      p.textContent = text;
      body.appendChild(p);
    }
    pop.hidden = false;
    return pop;
  }
  async function showAbout() {
    let ver = '';
    try { ver = asText(await invoke('app_version')); } catch (_) { ver = ''; }
    infoPop('aboutPop', 'ABOUT', [
      ['info-name', 'Spindrel Player'],
      ['info-ver', 'Version ' + ver],
      ['', 'A handmade cassette-deck music player.'],
    ]);
  }
  function showCredits() {
    infoPop('creditsPop', '☕ CREDITS', [
      ['info-name', 'Spindrel Player'],
      ['', 'Type: Archivo, Caveat and IBM Plex Mono, under the SIL Open Font License.'],
      ['', 'Sound: FFmpeg, TagLib, SDL and FFTW.'],
      ['', 'Thanks for listening.'],
    ]);
  }
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    for (const p of $$('.info-pop')) p.hidden = true;
  });

  // ---------------------------------------------------------------- painters other modules call
  // The tapes library calls these after the account's designs changed, so
  // they always redraw instead of skipping an unchanged signature.
  window.updateDeckCassette = (st) => { lastDeckCassSig = ''; updateDeckCassette(st || last); };
  window.updateMiniTape = (st) => {
    const slot = $('[data-mini-tape-slot]');
    if (slot) slot.removeAttribute('data-k');
    updateMiniTape(st || last);
  };
  window.renderDeckCass = (st) => renderDeckCass(st || last);
  window.refreshAccountLabel = refreshAccountLabel;
  window.versionNewer = versionNewer;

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

  // ---------------------------------------------------------------- add-ons panel: now-playing outputs
  const OBS_BUILD_DELAY_MS = 400;
  const OBS_DEFAULT_HOST = '127.0.0.1';
  const OBS_DEFAULT_PORT = 8321;
  const OBS_FILES = [['song', 'song.txt'], ['artist', 'artist.txt'], ['album', 'album.txt'], ['line', 'now_playing.txt'], ['cover', 'cover.jpg']];
  const OBS_ROUTES = [
    ['/overlay', 'Now-playing overlay', 'COPY URL'],
    ['/gallery', 'Background gallery', 'COPY URL'],
    ['/api/now-playing', 'JSON · /api/now-playing', 'COPY'],
    ['/api/cover', 'Cover · /api/cover', 'COPY'],
    ['/api/background', 'Background · /api/background', 'COPY'],
    ['/api/events', 'Live events · /api/events (SSE)', 'COPY'],
  ];
  const OBS_PAUSE = [['keep', 'KEEP LAST'], ['clear', 'CLEAR'], ['custom', 'CUSTOM']];
  const OBS_PAUSE_PLACEHOLDER = 'BRB — back in a minute…';

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function obsRow(name, desc, control) {
    const row = el('div', 'opt-row obs-row');
    const left = el('div');
    const d = el('div', 'opt-desc');
    if (desc instanceof Node) d.appendChild(desc); else d.textContent = desc;
    left.append(el('div', 'opt-name', name), d);
    row.append(left);
    if (control) row.append(control);
    return row;
  }
  function obsSwitch(id, on, onChange) {
    const sw = el('button', 'opt-sw obs-sw' + (on ? ' is-on' : ''));
    sw.id = id;
    sw.type = 'button';
    sw.addEventListener('click', () => onChange(sw.classList.toggle('is-on')));
    return sw;
  }
  function obsBaseUrl(cfg) {
    const http = (cfg && cfg.http) || {};
    const host = typeof http.host === 'string' && http.host ? http.host : OBS_DEFAULT_HOST;
    const port = Number(http.port) > 0 ? Number(http.port) : OBS_DEFAULT_PORT;
    return 'http://' + host + ':' + port;
  }
  function copyByCommand(text) {
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    const focused = document.activeElement;
    document.body.appendChild(ta);
    let ok = false;
    try {
      ta.focus();
      ta.select();
      ok = document.execCommand('copy');
    } catch (_) { ok = false; }
    ta.remove();
    if (focused && typeof focused.focus === 'function') focused.focus();
    return ok;
  }
  async function copyText(text) {
    const clip = navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      try { await clip.writeText(text); return true; } catch (_) { /* refused: try the older way */ }
    }
    return copyByCommand(text);
  }
  async function renderObsOptions() {
    const list = document.getElementById('addonsList');
    if (!list) return;
    const old = document.getElementById('obsOpts');
    if (old) old.remove();
    let cfg;
    try { cfg = await invoke('now_playing_config'); } catch (_) { return; }
    if (!cfg || typeof cfg !== 'object') return;
    cfg.files = cfg.files && typeof cfg.files === 'object' ? cfg.files : {};
    cfg.http = cfg.http && typeof cfg.http === 'object' ? cfg.http : {};
    // Two builds may race (a rebuild while the first still waits): only one section stays.
    const stale = document.getElementById('obsOpts');
    if (stale) stale.remove();

    const save = () => invoke('set_now_playing_config', { cfg }).then(() => true, () => { toast('✕ COULD NOT SAVE'); return false; });
    const sec = el('section', 'obs-opts');
    sec.id = 'obsOpts';
    sec.appendChild(el('div', 'obs-head', 'STREAMING · OBS'));

    sec.appendChild(obsRow('Now playing files', 'TEXT FILES + COVER FOR OBS SOURCES',
      obsSwitch('obsFilesSw', !!cfg.files.enabled, (on) => { cfg.files.enabled = on; save(); })));
    const files = el('div', 'obs-files');
    files.id = 'obsFiles';
    for (const [key, name] of OBS_FILES) {
      const lab = el('label', 'obs-file');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.key = key;
      box.checked = !!cfg.files[key];
      box.addEventListener('change', () => { cfg.files[key] = box.checked; save(); });
      lab.append(box, el('span', null, name));
      files.appendChild(lab);
    }
    const openDir = el('button', 'chip obs-open', 'OPEN FOLDER');
    openDir.id = 'obsOpenDir';
    openDir.type = 'button';
    openDir.addEventListener('click', () => send('open_obs_dir'));
    files.appendChild(openDir);
    sec.appendChild(files);

    const portDesc = document.createDocumentFragment();
    const port = el('b', null, String(Number(cfg.http.port) > 0 ? Number(cfg.http.port) : OBS_DEFAULT_PORT));
    port.id = 'obsPortLbl';
    portDesc.append('LOCAL SERVER · PORT ', port);
    sec.appendChild(obsRow('Overlay & gallery API', portDesc,
      obsSwitch('obsHttpSw', !!cfg.http.enabled, (on) => {
        cfg.http.enabled = on;
        save().then((ok) => { if (ok) toast('RESTART PLAYER TO APPLY'); });
      })));
    const api = el('div', 'obs-api');
    api.id = 'obsApi';
    for (const [path, label, mark] of OBS_ROUTES) {
      const row = el('button', 'obs-copy');
      row.type = 'button';
      row.dataset.path = path;
      row.append(el('span', 'obs-copy-lbl', label), el('span', 'obs-copy-mark', mark));
      row.addEventListener('click', async () => {
        const url = obsBaseUrl(cfg) + path;
        toast(await copyText(url) ? '✓ COPIED · ' + url : '✕ COULD NOT COPY');
      });
      api.appendChild(row);
    }
    api.appendChild(el('div', 'obs-note', 'Port changes apply after restarting the player.'));
    sec.appendChild(api);

    sec.appendChild(obsRow('When paused / stopped', 'WHAT THE TEXT FILES SHOW'));
    const pause = el('div', 'obs-pause');
    const chips = OBS_PAUSE.map(([value, text]) => {
      const c = el('button', 'chip obs-pause-chip', text);
      c.type = 'button';
      c.dataset.pause = value;
      return c;
    });
    // The writer treats any value it does not know as "keep"; light what it will do.
    const lit = () => {
      const v = OBS_PAUSE.some(([k]) => k === cfg.on_pause) ? cfg.on_pause : 'keep';
      for (const c of chips) c.classList.toggle('is-on', c.dataset.pause === v);
    };
    for (const c of chips) c.addEventListener('click', () => { cfg.on_pause = c.dataset.pause; lit(); save(); });
    lit();
    const txt = document.createElement('input');
    txt.type = 'text';
    txt.id = 'obsPauseTxt';
    txt.className = 'obs-pause-txt';
    txt.placeholder = OBS_PAUSE_PLACEHOLDER;
    txt.value = typeof cfg.pause_text === 'string' ? cfg.pause_text : '';
    txt.addEventListener('change', () => { cfg.pause_text = txt.value; save(); });
    txt.addEventListener('keydown', (e) => { if (e.key === 'Enter') txt.blur(); });
    pause.append(...chips, txt);
    sec.appendChild(pause);
    list.appendChild(sec);
  }
  window.renderObsOptions = renderObsOptions;

  // The personal add-ons submenu exists only when the back end offers the feature.
  function dropYtGrab() {
    const sub = $('[data-sub="addons"]');
    const parent = $('[data-submenu="addons"]');
    const group = (sub && sub.closest('[data-addons-group]')) || (parent && parent.closest('[data-addons-group]'));
    const tail = group || sub;
    const after = tail && tail.nextElementSibling;
    if (after && after.classList.contains('dm-div')) after.remove();
    for (const e of [group, parent, sub, document.getElementById('ytPop')]) if (e) e.remove();
  }
  function checkYtGrab() {
    invoke('ytgrab_enabled').then((on) => { if (on === false) dropYtGrab(); }).catch(ignore);
  }

  // ---------------------------------------------------------------- set-up
  wireKeys();
  wireRecPop();
  wireVolume();
  wireSeek();
  wireChips();
  wireOptions();
  wirePlaylist();
  wireCreateCard();
  wireMetaEditor();
  if (IS_DECK) wireDeckHead();
  checkYtGrab();
  setTimeout(renderObsOptions, OBS_BUILD_DELAY_MS);
  refreshAccountLabel();
  if (IS_DECK) for (const b of $$('[data-deck-credits]')) b.addEventListener('click', showCredits);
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
