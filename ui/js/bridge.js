// ---------------------------------------------------------------- cassette designer
// The overlay of the tapes panel that creates a tape or changes a tape's
// name, length and look (a built-in label style, or one of the account's
// covers made on the web service).
(function () {
  'use strict';

  const S = window.__SPINDREL__;
  if (!S) return;

  const CREATOR_STYLES = [
    ['classic', 'Classic'], ['stripes80', '80s Stripes'], ['neon80', 'Neon'], ['wedge80', 'Wedge'],
    ['techno', 'Techno'], ['blocks', 'Blocks'], ['fullband', 'Full Band'], ['retro', 'Chicago'],
  ];
  const SHELL_TYPES = [['standard', 'STD'], ['slim', 'SLIM'], ['transparent', 'TRANSP']];
  const LENGTHS = [[60, 'C-60'], [90, 'C-90'], [120, 'C-120'], [0, 'C-∞']];
  const BAND_SWATCHES = ['#c05c35', '#a02a2a', '#c81f2a', '#e8c220', '#2f6b6b', '#1e6ad2', '#5a4a8a', '#1e9e4a', '#1e1e22'];
  const SHELL_SWATCHES = ['#26262c', '#c4bcaa', '#180e14', '#1c2635', '#d2d2ce', '#a8161f', '#e8c220', '#2c3a4e'];
  const DEFAULT_DESIGN = {
    layout: 'classic', shell: 'standard', shellLight: '#3a3a41', shellMid: '#26262c', shellDark: '#15151a',
    bandTop: '#c05c35', bandBottom: '#a5471e', bandInk: '#f4e8d7', paperTop: '#e3dbca', paperBottom: '#d2c8b2',
  };
  const RETRO_LOOK = {
    paperTop: '#efe7d1', paperBottom: '#e4d9bd', bandInk: '#f7f1e3', stripBg: '#1b1b19', stripInk: '#e6dcc4',
    shellLight: '#2a2622', shellMid: '#1a1714', shellDark: '#0e0c0a',
  };
  const DEFAULT_SHELL = '#26262c';
  const CUSTOM_START = '#ffab2e';
  const BAND_INK_DARK = '#1a1a1a', BAND_INK_LIGHT = '#f4e8d7', BAND_LUMA = 0.62;
  const BAND_DARKEN = 0.82, SHELL_LIGHTEN = 0.16, SHELL_DARKEN = 0.6;
  const CASS_W = 360, CASS_H = 234;
  const DEFAULT_TITLE = 'New Mix';
  const TYPE_LABEL = 'TYPE I · NORMAL POSITION';
  const FIT_MSG_MS = 2600, ERR_MSG_MS = 1800;
  const TYPING_PAUSE_MS = 250;
  const KEYS_QUIET_MS = 150, KEYS_WAIT_MAX_MS = 1500;
  const IMAGE_URL = /^(https?:\/\/|data:image\/)/i;

  const $ = (id) => document.getElementById(id);
  const { invoke, ignore, errText } = window.SPINDREL_LINK;
  const hook = (name) => (typeof window[name] === 'function' ? window[name] : null);
  const isObj = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  // ---- colours: "#rgb" or "#rrggbb" in, "#rrggbb" out
  function channels(c) {
    const s = typeof c === 'string' ? c.trim() : '';
    let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(s);
    if (m) return m.slice(1).map((h) => parseInt(h + h, 16));
    m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(s);
    return m ? m.slice(1).map((h) => parseInt(h, 16)) : null;
  }
  const hex = (ch) => '#' + ch.map((v) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, '0')).join('');
  function darken(c, f) { const ch = channels(c); return ch ? hex(ch.map((v) => v * f)) : c; }
  function lighten(c, f) { const ch = channels(c); return ch ? hex(ch.map((v) => v + (255 - v) * f)) : c; }
  function lumin(c) { const ch = channels(c); return ch ? (0.299 * ch[0] + 0.587 * ch[1] + 0.114 * ch[2]) / 255 : 0; }

  // ---- state
  let creatorState = null;
  let editingCassette = null;
  let coversSeq = 0;
  let previewSeq = 0;
  let textFrame = 0;
  let textTimer = 0;
  let lastKeyAt = -Infinity;
  let msgTimer = 0;

  function freshState() {
    return {
      name: '', len: 90, design: Object.assign({}, DEFAULT_DESIGN), coverId: null, coverLayout: null,
      coverLabelThumb: null, coverMarks: null, coverHeader: null, artist: '', shellColor: DEFAULT_SHELL,
    };
  }
  const inCoverMode = () => !!creatorState && creatorState.coverLayout !== null;
  function parseObject(text) {
    if (typeof text !== 'string' || !text) return null;
    try { const v = JSON.parse(text); return isObj(v) ? v : null; } catch (_) { return null; }
  }
  async function libraryList() {
    if (Array.isArray(window.libFull)) return window.libFull;
    try { const l = await invoke('list_cassettes'); return Array.isArray(l) ? l : []; } catch (_) { return []; }
  }

  function setBandColor(c) {
    const d = creatorState.design;
    d.bandTop = c;
    d.bandBottom = darken(c, BAND_DARKEN);
    d.bandInk = lumin(c) > BAND_LUMA ? BAND_INK_DARK : BAND_INK_LIGHT;
  }
  function setShellColor(c) {
    const d = creatorState.design;
    creatorState.shellColor = c;
    d.shellMid = c;
    d.shellLight = lighten(c, SHELL_LIGHTEN);
    d.shellDark = darken(c, SHELL_DARKEN);
  }

  // ---- opening and closing
  async function openCreator(name) {
    const overlay = $('cassCreator');
    if (!overlay) return;
    placeOverlay();
    creatorState = freshState();
    editingCassette = typeof name === 'string' && name ? name : null;
    if (editingCassette) {
      const tape = (await libraryList()).find((t) => t && t.name === editingCassette);
      const parsed = (tape && parseObject(tape.design)) || {};
      creatorState.name = editingCassette;
      if (tape) creatorState.len = Number.isFinite(Number(tape.length_min)) ? Number(tape.length_min) : 90;
      if (parsed.labelImg) {
        creatorState.coverLayout = {};
        creatorState.coverId = parsed.webId != null && parsed.webId !== '' ? parsed.webId : null;
        creatorState.coverLabelThumb = parsed.labelImg;
        creatorState.coverMarks = isObj(parsed.marks) ? parsed.marks : {};
        creatorState.coverHeader = isObj(parsed.header) ? parsed.header : {};
        creatorState.artist = typeof parsed.artist === 'string' ? parsed.artist : '';
        setShellColor(typeof parsed.shellColor === 'string' && parsed.shellColor ? parsed.shellColor : DEFAULT_SHELL);
        if (typeof parsed.shell === 'string' && parsed.shell) creatorState.design.shell = parsed.shell;
      } else {
        creatorState.design = Object.assign({}, DEFAULT_DESIGN, parsed);
        creatorState.shellColor = typeof creatorState.design.shellMid === 'string' && creatorState.design.shellMid
          ? creatorState.design.shellMid : DEFAULT_SHELL;
      }
    }
    $('creatorName').value = creatorState.name;
    $('creatorArtist').value = creatorState.artist;
    const btn = $('creatorCreate');
    clearTimeout(msgTimer);
    btn.disabled = false;
    btn.textContent = mainLabel();
    $('creatorHeadTitle').textContent = editingCassette ? 'EDIT CASSETTE' : 'NEW CASSETTE';
    overlay.hidden = false;
    renderCreatorControls();
    requestAnimationFrame(renderCreatorPreview);
  }
  function closeCreator() {
    const overlay = $('cassCreator');
    if (overlay) overlay.hidden = true;
    clearTimeout(msgTimer);
    creatorState = null;
    editingCassette = null;
    coversSeq++;
    previewSeq++;
    stopTextPatch();
  }
  const mainLabel = () => (editingCassette ? 'Save changes' : 'Create cassette');
  // The skeleton keeps the overlay beside the panels; it belongs over the tapes panel.
  function placeOverlay() {
    const overlay = $('cassCreator');
    const panel = document.querySelector('.panel[data-panel="lib"]');
    if (overlay && panel && overlay.parentElement !== panel) panel.appendChild(overlay);
  }

  // ---- controls
  function chip(text, on, pick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'chip cc-chip' + (on ? ' on' : '');
    window.putTextWithEndless(b, text);
    b.addEventListener('click', () => { if (creatorState) { pick(); redraw(); } });
    return b;
  }
  function redraw() {
    renderCreatorControls();
    renderCreatorPreview();
  }
  function swatchRow(el, colours, current, onPick) {
    el.textContent = '';
    const preset = colours.includes(current);
    for (const c of colours) {
      const s = document.createElement('button');
      s.type = 'button';
      s.className = 'cc-swatch' + (c === current ? ' on' : '');
      s.style.background = c;
      s.title = c;
      s.addEventListener('click', () => { if (creatorState) { onPick(c); redraw(); } });
      el.appendChild(s);
    }
    const custom = document.createElement('label');
    custom.className = 'cc-swatch cc-custom' + (preset ? '' : ' on');
    custom.title = 'Custom color';
    const shown = preset ? '' : (channels(current) ? current : '');
    if (shown) custom.style.background = shown;
    else custom.classList.add('is-ring');
    const input = document.createElement('input');
    input.type = 'color';
    input.value = shown ? hex(channels(shown)) : CUSTOM_START;
    // Redrawing the row would close the system picker, so a custom pick only
    // updates the marks of this row and the preview.
    input.addEventListener('input', () => {
      if (!creatorState) return;
      const c = input.value.toLowerCase();
      onPick(c);
      for (const s of el.querySelectorAll('.cc-swatch')) s.classList.remove('on');
      custom.classList.add('on');
      custom.classList.remove('is-ring');
      custom.style.background = c;
      renderCreatorPreview();
    });
    input.addEventListener('change', () => { if (creatorState) redraw(); });
    custom.appendChild(input);
    el.appendChild(custom);
  }
  function renderCreatorControls() {
    if (!creatorState) return;
    const st = creatorState, d = st.design, cover = inCoverMode();
    renderCreatorCovers();
    const band = $('creatorBandRow');
    if (band) band.hidden = cover;
    const styles = $('creatorStyles');
    styles.textContent = '';
    for (const [id, label] of CREATOR_STYLES) {
      styles.appendChild(chip(label, !cover && d.layout === id, () => {
        st.coverLayout = null;
        st.coverId = null;
        d.layout = id;
        if (id === 'retro') Object.assign(d, RETRO_LOOK);
      }));
    }
    const shells = $('creatorShells');
    shells.textContent = '';
    for (const [id, label] of SHELL_TYPES) shells.appendChild(chip(label, d.shell === id, () => { d.shell = id; }));
    const lens = $('creatorLengths');
    lens.textContent = '';
    for (const [min, label] of LENGTHS) lens.appendChild(chip(label, st.len === min, () => { st.len = min; }));
    swatchRow($('creatorBandSwatches'), BAND_SWATCHES, d.bandTop, setBandColor);
    swatchRow($('creatorShellSwatches'), SHELL_SWATCHES, d.shellMid, setShellColor);
  }

  // ---- the account's covers
  function coverMessage(box, text, retry) {
    box.textContent = '';
    const p = document.createElement('div');
    p.className = 'cc-covers-msg';
    p.textContent = text;
    if (retry) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'chip';
      b.textContent = 'RETRY';
      b.addEventListener('click', () => renderCreatorCovers());
      p.appendChild(b);
    }
    box.appendChild(p);
  }
  async function renderCreatorCovers() {
    const box = $('creatorCovers'), count = $('creatorCoverCount');
    if (!box || !count || !creatorState) return;
    const seq = ++coversSeq;
    coverMessage(box, 'Loading…');
    count.textContent = '…';
    let reply;
    try {
      reply = await invoke('my_covers');
    } catch (e) {
      let connected = false;
      try { const s = await invoke('load_settings'); connected = !!(s && s.app_token === true); } catch (_) { /* not connected */ }
      if (seq !== coversSeq) return;
      count.textContent = '—';
      if (String((e && e.message) || e) === 'locked keyring') coverMessage(box, 'Your keyring is locked: unlock it from the menu (Account).');
      else if (connected) coverMessage(box, "Couldn't load your covers (slow connection?). ", true);
      else coverMessage(box, 'Connect your account (File menu ▸ Account) to use your covers.');
      return;
    }
    if (seq !== coversSeq || !creatorState) return;
    const designs = reply && Array.isArray(reply.designs) ? reply.designs.filter(isObj) : [];
    if (!designs.length) {
      count.textContent = '0 SAVED';
      coverMessage(box, 'No covers yet — design one in the Studio on the website.');
      return;
    }
    count.textContent = designs.length + ' SAVED';
    box.textContent = '';
    for (const d of designs) box.appendChild(coverButton(d));
  }
  function coverButton(d) {
    const b = document.createElement('button');
    b.type = 'button';
    const title = typeof d.title === 'string' ? d.title : '';
    b.className = 'cc-cover' + (d.purchased === true ? ' is-bought' : '') +
      (creatorState.coverId !== null && String(d.id) === String(creatorState.coverId) ? ' on' : '');
    b.title = title;
    const pic = document.createElement('div');
    pic.className = 'cc-cover-pic';
    const thumb = typeof d.thumb === 'string' ? d.thumb.trim() : '';
    if (thumb && IMAGE_URL.test(thumb)) {
      const img = document.createElement('img');
      img.src = thumb;
      img.alt = '';
      img.draggable = false;
      pic.appendChild(img);
    } else {
      const none = document.createElement('span');
      none.className = 'cc-cover-none';
      none.textContent = 're-save this cover on the site';
      pic.appendChild(none);
    }
    if (d.purchased === true) {
      const tag = document.createElement('span');
      tag.className = 'cc-cover-tag';
      tag.textContent = 'PURCHASED';
      pic.appendChild(tag);
    }
    const cap = document.createElement('span');
    cap.className = 'cc-cover-cap';
    cap.textContent = title;
    b.append(pic, cap);
    b.addEventListener('click', () => {
      if (!creatorState) return;
      const layout = parseObject(d.layout) || {};
      const label = typeof d.labelThumb === 'string' && d.labelThumb.trim() ? d.labelThumb.trim() : null;
      creatorState.coverLayout = layout;
      creatorState.coverId = d.id;
      creatorState.coverLabelThumb = label;
      creatorState.coverMarks = isObj(layout.marks) ? layout.marks : {};
      creatorState.coverHeader = isObj(layout.header) ? layout.header : {};
      redraw();
    });
    return b;
  }

  // ---- preview
  function lengthMark(len) { return len === 0 ? '∞' : String(len); }
  function renderCreatorPreview() {
    const el = $('creatorPreview');
    if (!el || !creatorState || typeof window.cassetteSvgHTML !== 'function') return;
    stopTextPatch();
    const seq = ++previewSeq;
    if (!el.clientWidth) {
      requestAnimationFrame(() => { if (seq === previewSeq) renderCreatorPreview(); });
      return;
    }
    const st = creatorState;
    const title = st.name.trim() || DEFAULT_TITLE;
    const len = lengthMark(st.len);
    const opts = inCoverMode()
      ? { title, artist: st.artist, side: 'A', len, labelImg: st.coverLabelThumb, marks: st.coverMarks, header: st.coverHeader, shell: st.design.shell, shellColor: st.shellColor }
      : Object.assign({}, st.design, { title, artist: '', side: 'A', len, typeLabel: TYPE_LABEL });
    const scale = Math.min(1, el.clientWidth / CASS_W);
    const inner = document.createElement('div');
    inner.className = 'cc-preview-cass';
    inner.style.transform = `scale(${scale})`;
    inner.innerHTML = window.cassetteSvgHTML(opts);
    el.textContent = '';
    el.appendChild(inner);
    el.style.height = Math.round(CASS_H * scale + 4) + 'px';
  }

  // Typing changes only the label's texts. Drawing the preview again for
  // every key kept the page busy for longer than the gap between two keys
  // (painting the scaled cassette in software is slow even for a changed
  // text), and keys that queued up behind it went to whatever a click
  // focused next. So keys only update the state; when typing pauses, the
  // texts of the drawn preview are swapped in place, and the cassette is
  // drawn anew only when the artist line appears or goes.
  function patchPreviewTexts() {
    textFrame = 0;
    const el = $('creatorPreview');
    if (!el || !creatorState) return;
    const st = creatorState;
    const titleEl = el.querySelector('.vc-t, .vc-cover-t');
    const artistEl = el.querySelector('.vc-cover-a');
    if (!titleEl || (inCoverMode() && (st.artist !== '') !== !!artistEl)) { renderCreatorPreview(); return; }
    const title = st.name.trim() || DEFAULT_TITLE;
    if (titleEl.textContent !== title) titleEl.textContent = title;
    if (artistEl && artistEl.textContent !== st.artist) artistEl.textContent = st.artist;
  }
  function stopTextPatch() {
    clearTimeout(textTimer);
    cancelAnimationFrame(textFrame);
    textTimer = 0;
    textFrame = 0;
  }
  function schedulePreviewTexts() {
    stopTextPatch();
    textTimer = setTimeout(() => { textTimer = 0; textFrame = requestAnimationFrame(patchPreviewTexts); }, TYPING_PAUSE_MS);
  }

  // ---- saving
  function storedDesign() {
    const st = creatorState;
    if (inCoverMode()) {
      return {
        design: { labelImg: st.coverLabelThumb, marks: st.coverMarks, header: st.coverHeader, artist: st.artist, webId: st.coverId, shell: st.design.shell, shellColor: st.shellColor },
        color: st.shellColor,
      };
    }
    return { design: Object.assign({}, st.design), color: st.design.bandTop };
  }
  function flash(btn, text, ms) {
    btn.textContent = text;
    clearTimeout(msgTimer);
    msgTimer = setTimeout(() => { btn.textContent = mainLabel(); }, ms);
  }
  async function recordedSeconds(name) {
    try {
      const c = await invoke('read_cassette', { name });
      const sum = (l) => (Array.isArray(l) ? l.reduce((s, t) => s + (Number(t && t.duration) || 0), 0) : 0);
      return sum(c && c.tracks) + sum(c && c.tracks_b);
    } catch (_) { return 0; }
  }
  // The web view hands a click to the page at once but keys one after the
  // other: keys typed just before a click may arrive after it. The fields keep
  // the focus through clicks on the designer's buttons, and saving waits
  // until the keys have stopped arriving.
  function keysSettled() {
    const t0 = performance.now();
    return new Promise((resolve) => {
      const check = () => {
        const now = performance.now();
        if (now - lastKeyAt >= KEYS_QUIET_MS || now - t0 >= KEYS_WAIT_MAX_MS) resolve();
        else setTimeout(check, KEYS_QUIET_MS - (now - lastKeyAt));
      };
      check();
    });
  }
  async function saveCreator() {
    if (!creatorState) return;
    const btn = $('creatorCreate'), nameEl = $('creatorName'), artistEl = $('creatorArtist');
    if (btn.disabled) return;
    const st0 = creatorState;
    btn.disabled = true;
    await keysSettled();
    btn.disabled = false;
    if (creatorState !== st0) return;
    // What the fields hold now counts, whatever input event is still to come.
    creatorState.name = nameEl.value;
    if (artistEl) creatorState.artist = artistEl.value;
    const name = creatorState.name.trim();
    if (!name) { nameEl.focus(); return; }
    if (btn.disabled) return;
    btn.disabled = true;
    const st = creatorState, editing = editingCassette;
    const { design, color } = storedDesign();
    try {
      if (editing && st.len > 0) {
        const total = await recordedSeconds(editing);
        if (creatorState !== st) return;
        if (total > st.len * 60 + 1) {
          flash(btn, 'Tape has ' + Math.ceil(total / 60) + ' min — won\'t fit in C-' + st.len, FIT_MSG_MS);
          return;
        }
      }
      const text = JSON.stringify(design);
      try {
        if (editing) await invoke('update_cassette', { oldName: editing, name, lengthMin: st.len, color, design: text });
        else await invoke('create_cassette', { name, lengthMin: st.len, color, design: text });
      } catch (e) {
        if (creatorState !== st) return;
        flash(btn, /exists/.test(errText(e)) ? 'Name already exists' : (editing ? 'Save error' : 'Create error'), ERR_MSG_MS);
        return;
      }
      try { Promise.resolve(S.event.emit('cassette-updated', { name })).catch(ignore); } catch (_) { /* no events */ }
      try { window.libSig = null; } catch (_) { /* read-only here */ }
      const refresh = hook('refreshLibrary');
      if (refresh) { try { await refresh(); } catch (_) { /* next refresh */ } }
      if (creatorState === st) closeCreator();
      const open = hook('openCassetteView');
      if (open) { try { await open(name); } catch (_) { /* the list shows it */ } }
    } finally {
      btn.disabled = false;
    }
  }

  // ---- wiring
  function wireCreator() {
    if (!$('cassCreator')) return;
    placeOverlay();
    for (const id of ['creatorBack', 'creatorClose', 'creatorCancel']) {
      const b = $(id);
      if (b) b.addEventListener('click', closeCreator);
    }
    $('creatorCreate').addEventListener('click', () => { saveCreator().catch(ignore); });
    const overlay = $('cassCreator');
    // Escape is Cancel.
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !overlay.hidden) closeCreator(); });
    for (const id of ['creatorName', 'creatorArtist']) $(id).addEventListener('keydown', () => { lastKeyAt = performance.now(); });
    overlay.addEventListener('mousedown', (e) => {
      const typing = document.activeElement && ['creatorName', 'creatorArtist'].includes(document.activeElement.id);
      if (typing && e.button === 0 && e.target.closest('button')) e.preventDefault();
    });
    $('creatorName').addEventListener('input', (e) => {
      if (!creatorState) return;
      creatorState.name = e.target.value;
      schedulePreviewTexts();
    });
    $('creatorArtist').addEventListener('input', (e) => {
      if (!creatorState) return;
      creatorState.artist = e.target.value;
      schedulePreviewTexts();
    });
    window.addEventListener('resize', () => { if (creatorState) renderCreatorPreview(); });
  }

  wireCreator();
  Object.assign(window, {
    openCreator, closeCreator, renderCreatorControls, renderCreatorPreview, renderCreatorCovers,
    swatchRow,
  });
  Object.defineProperty(window, 'creatorState', { get: () => creatorState, configurable: true });
  Object.defineProperty(window, 'editingCassette', { get: () => editingCassette, configurable: true });
})();
// ---------------------------------------------------------------- end of cassette designer

// The link to the back end: every window polls the player's status and
// repaints from it (apply); the deck's keys, bars and chips become commands;
// the deck window alone restores and saves the session, polls the visualiser,
// hands finished recordings to the tape and reports listening statistics.
(function () {
  'use strict';

  const S = window.__SPINDREL__;
  if (!S) return;

  const POLL_MS = 250;
  // The meter draws on every other tick of the deck's 30-a-second clock: one
  // reading for each (15 a second), asked for on those ticks, in the wake
  // in which the reels step, and drawn on the next.
  const VIZ_TICKS = 2;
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
  const { invoke, send, ignore, storeGet, storeSet } = window.SPINDREL_LINK;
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
  // The poll repaints from every reply; these write only what differs, so a
  // reply that brings nothing new leaves the page as it is and nothing has to
  // be laid out or painted again.
  function putText(e, text) {
    const f = e.firstChild;
    if (text === '' ? !f : (!!f && !f.nextSibling && f.nodeType === 3 && f.data === text)) return;
    e.textContent = text;
  }
  function setText(sel, text) { for (const e of $$(sel)) putText(e, String(text)); }
  function putStyle(e, prop, value) { if (e.style[prop] !== value) e.style[prop] = value; }
  function putHidden(e, hidden) { if (e.hidden !== hidden) e.hidden = hidden; }
  const shownHTML = new WeakMap();
  function putHTML(e, html) {
    if (shownHTML.get(e) === html) return;
    e.innerHTML = html;
    shownHTML.set(e, html);
  }
  // Figures over a track list, worked out once per list: the poll hands back
  // the queue array it holds until the queue changes, and a tape's sides stay
  // the arrays read from its file, so a poll costs the same at any length.
  const listFigures = new WeakMap();
  function figureOf(list, name, work) {
    let f = listFigures.get(list);
    if (!f) listFigures.set(list, (f = {}));
    if (!(name in f)) f[name] = work(list);
    return f[name];
  }
  const trackSecs = (t) => Number(t && t.duration) || 0;
  // before[i]: the seconds of the tracks ahead of track i; before[length] the whole list's.
  const secsBefore = (list) => figureOf(list, 'before', (l) => {
    const before = new Float64Array(l.length + 1);
    for (let i = 0; i < l.length; i++) before[i + 1] = before[i] + trackSecs(l[i]);
    return before;
  });
  const listBytes = (list) => figureOf(list, 'bytes', (l) => l.reduce((s, t) => s + (Number(t && t.size) || 0), 0));

  // ---------------------------------------------------------------- the player as last seen
  let last = { playing: false, position: 0, duration: 0, index: -1, queue: [], volume: 0.8 };
  let recWasOn = false;
  // A station is connecting until its first audio is in: the sink's clock
  // may run on silence meanwhile, so the deck counts from the first sound.
  const radioClock = { heard: false, seenWaiting: false, from: 0, pos: 0, title: null };
  function followRadio(st) {
    const pos = Number(st.position) || 0;
    if (!st.is_radio || pos < radioClock.pos || st.title !== radioClock.title) {
      radioClock.heard = false;
      radioClock.from = 0;
      radioClock.seenWaiting = false;
    }
    radioClock.pos = pos;
    radioClock.title = st.title;
    if (!st.is_radio) return { connecting: false, position: pos };
    if (!radioClock.heard && Number(st.radio_buffer) > 0) {
      radioClock.heard = true;
      if (radioClock.seenWaiting) radioClock.from = pos;
    }
    const connecting = !!st.playing && !radioClock.heard;
    if (connecting) radioClock.seenWaiting = true;
    return { connecting, position: connecting ? 0 : Math.max(0, pos - radioClock.from) };
  }
  // Set by the close key: the back end's quit puts a running take on the tape itself.
  let quitting = false;
  let volDragging = false;
  let seekDragging = false;
  let rptShown = Number(storeGet('mode:rpt'));
  if (![0, 1, 2].includes(rptShown)) rptShown = 0;
  let lidSig;
  let lidCass = null;
  let lidSide = 0;
  let lidHold = false;
  let prevCassette;
  let errorNoticed = null;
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
      putHidden(svgBox, false);
      if (pngBox) putHidden(pngBox, true);
      return;
    }
    lastDeckCassSig = '';
    if (svgBox) putHidden(svgBox, true);
    if (pngBox) putHidden(pngBox, false);
    setText('[data-png-side]', st.side === 1 ? 'B' : 'A');
    for (const e of $$('[data-png-len]')) window.putTextWithEndless(e, lengthText(st));
  }
  // A label whose text, room, fonts and skin are as at its last fitting keeps
  // the size it got then.
  const labelFits = new WeakMap();
  function fitLabel(el, base) {
    const parent = el.parentElement;
    const key = [base, el.textContent, parent ? parent.clientWidth : -1, document.fonts ? document.fonts.status : '',
      document.body.getAttribute('data-skin')].join('|');
    const memo = labelFits.get(el);
    if (memo && memo.key === key && memo.size === el.style.fontSize) return;
    fitLabelNow(el, base, parent);
    labelFits.set(el, { key, size: el.style.fontSize });
  }
  function fitLabelNow(el, base, parent) {
    el.style.fontSize = base + 'px';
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
    const sums = secsBefore(q);
    const total = sums[q.length];
    const before = st.index > 0 ? sums[Math.min(st.index, q.length)] : 0;
    const elapsed = before + (Number(st.position) || 0);
    const denom = st.tape_realistic && st.cassette_len > 0 ? st.cassette_len * 60 : total;
    const prog = st.index >= 0 && denom > 0 ? clamp(elapsed / denom, 0, 1) : 0;
    const l = Math.round(ROLL_MAX - (ROLL_MAX - ROLL_MIN) * prog) + 'px';
    const r = Math.round(ROLL_MIN + (ROLL_MAX - ROLL_MIN) * prog) + 'px';
    for (const e of left) { putStyle(e, 'width', l); putStyle(e, 'height', l); }
    for (const e of right) { putStyle(e, 'width', r); putStyle(e, 'height', r); }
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
    // The design cache may fill after the first paint (the library is read
    // later): whether a design is there is part of the key, as on the deck.
    const design = designFor(st.cassette);
    const drawn = design && typeof window.cassetteSvgHTML === 'function';
    const key = [st.cassette || '', st.side || 0, (tr && tr.path) || '', drawn ? 'v' : 'p'].join('|');
    if (slot.getAttribute('data-k') === key) return;
    slot.setAttribute('data-k', key);
    if (drawn) {
      const { title, artist } = cassetteTitleArtist(st, design);
      slot.innerHTML = window.cassetteSvgHTML(Object.assign({ side: st.side === 1 ? 'B' : 'A', len: lengthText(st), typeLabel: 'TYPE I · NORMAL POSITION' }, design, { title, artist }));
    } else {
      slot.innerHTML = miniPhotoHTML();
    }
    updateTapeRolls(st);
  }
  // The photo cassette of the mini player: the photo with its turning hubs
  // and its tape window, without label, side letter or length.
  function miniPhotoHTML() {
    const tapeWindow = typeof window.cassetteTapeWindowHTML === 'function' ? window.cassetteTapeWindowHTML() : '';
    return '<img src="uploads/cassette-crop.png" alt="" draggable="false">' +
      '<div class="cass-band" style="--tape1:#4a3722;--tape2:#2a1d10;--hub1:#faf6ec;--hub2:#d6cebd;--gear:#1c140d">' +
      '<i class="reel-hub mini-hub reel-l"></i><i class="reel-hub mini-hub reel-r"></i>' +
      '<div class="tape-slot">' + tapeWindow + '</div></div>';
  }
  function updateDialTape(st) {
    for (const p of $$('[data-rec-pill]')) putHidden(p, !st.cassette);
  }

  // ---------------------------------------------------------------- LCD
  function lcdChip(text, bright) {
    const c = document.createElement('span');
    c.className = 'lcd-chip' + (bright ? ' is-bright' : '');
    c.textContent = text;
    return c;
  }
  let lcdChipsKey = '';
  function updateLcd(st) {
    const tr = currentTrack(st);
    const album = $('#lcdAlbum'), sub = $('#lcdAlbumSub'), pct = $('#lcdPct'), rem = $('#lcdRem'), next = $('#lcdNext'), tags = $('#lcdTags');
    if (!tr) {
      if (album) putText(album, '');
      if (sub) putText(sub, '');
      if (pct) putText(pct, '0%');
      if (rem) putText(rem, '-00:00');
      if (next) putText(next, '—');
      if (tags) { putText(tags, ''); lcdChipsKey = ''; }
      return;
    }
    if (album) putText(album, String(tr.album || '').toUpperCase());
    if (sub) putText(sub, [tr.year, String(tr.genre || '').toUpperCase()].filter((x) => x).join(' · '));
    if (tags) {
      const chips = [];
      if (tr.format) chips.push([String(tr.format).toUpperCase(), true]);
      if (tr.bitrate) chips.push([tr.bitrate + ' KBPS']);
      if (tr.sample_rate) chips.push([(tr.sample_rate / 1000).toFixed(1) + ' KHZ']);
      chips.push([tr.channels === 1 ? 'MONO' : 'STEREO']);
      const key = JSON.stringify(chips);
      if (key !== lcdChipsKey || tags.childElementCount !== chips.length) {
        lcdChipsKey = key;
        tags.textContent = '';
        for (const [text, bright] of chips) tags.appendChild(lcdChip(text, bright));
      }
    }
    const dur = Number(st.duration) || 0, pos = Number(st.position) || 0;
    if (pct) putText(pct, (dur > 0 ? Math.min(100, Math.round(pos / dur * 100)) : 0) + '%');
    if (rem) putText(rem, '-' + fmt(Math.max(0, dur - pos)));
    if (next) {
      const n = st.queue[st.index + 1];
      putText(next, n ? (n.title || '') + (n.artist ? ' — ' + n.artist : '') + ' · ' + fmt(n.duration) : '—');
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
  // What the rows were last built from, part by part: the lists themselves,
  // not their texts, so a poll that brings the same lists compares a few
  // values whatever their length, and only new lists have their texts compared.
  let plBuiltFrom = [];
  const sameParts = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  let plShown = { tape: false, a: [], b: [] };
  const plSumDur = (list) => figureOf(list, 'playlist', (l) => l.reduce((s, t) => s + (Number(t && t.duration) > 0 ? Number(t.duration) : 0), 0));
  const plTracksOf = (v) => (Array.isArray(v) ? v : []);
  const plEntrySig = (t) => (t && t.title) + '\u00a6' + (t && t.duration);
  const plListSig = (list) => list.map(plEntrySig).join('~');
  const plQueueSig = (list) => list.map((t) => (t && t.title) + '\u00a6' + (t && t.artist) + '\u00a6' + (t && t.duration)).join('|');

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
  // The side's rows are drawn by the window in sight (plShowRows).
  function plSideHTML(label, side, tracks) {
    const rows = tracks.length ? '' : '<li class="pl-empty">Empty — fill it in LIB</li>';
    return '<li class="side-group"><div class="side-head"><span class="side-name">SIDE ' + label + '</span>' +
      '<span class="side-meta">' + tracks.length + ' · ' + plLong(plSumDur(tracks)) + '</span></div>' +
      '<ol class="side-rows" data-side="' + side + '">' + rows + '</ol></li>';
  }
  // Only the rows in sight are in the list; a list drawn again keeps its scroll position.
  let plWins = [];
  const plRowTpl = document.createElement('template');
  function plRowEl(html) {
    plRowTpl.innerHTML = html;
    const r = plRowTpl.content.firstElementChild;
    plRowTpl.content.textContent = '';
    return r;
  }
  function plRedraw(list, html, groups) {
    const scroller = $('#plBody') || list;
    const top = scroller.scrollTop;
    for (const w of plWins) w.destroy();
    plWins = [];
    list.innerHTML = html;
    for (const g of groups) {
      const box = g.side == null || g.flat ? list : list.querySelector('.side-rows[data-side="' + g.side + '"]');
      if (!box || !g.tracks.length) continue;
      plWins.push(window.windowedRows({
        scroller, box, count: g.tracks.length,
        build: (i) => plRowEl(plRowHTML(g.tracks[i], i, g.side, i === g.playing)),
      }));
    }
    if (top) {
      scroller.scrollTop = top;
      for (const w of plWins) w.update();
    }
  }
  function plHead(text, secs) {
    const counter = $('.panel[data-panel="pl"] .panel-title span');
    if (counter) putText(counter, text);
    const time = $('.panel[data-panel="pl"] .panel-time');
    if (time) putText(time, plLong(secs));
  }
  const plTracksWord = (n) => n + ' TRACK' + (n === 1 ? '' : 'S');

  async function renderQueue(st) {
    const list = $('#plList');
    // Only the playlist window shows the rows; in the others a long queue
    // would just be walked by every lookup of every poll.
    if (!list || winLabel !== 'pl') return;
    if (st.cassette) {
      const key = [st.cassette, st.len_a, st.len_b].join('|');
      if (key !== plDataKey) {
        // Taken over before the read, so polls overlapping it do not read again.
        plDataKey = key;
        lastQueueSig = '';
        plBuiltFrom = [];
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
      const cur = st.side === 1 ? 1 : 0;
      const parts = ['C', key, endless, cur, st.index, A, B];
      if (!sameParts(parts, plBuiltFrom)) {
        plBuiltFrom = parts;
        const sig = ['C', key, endless ? 0 : 1, cur, st.index, figureOf(A, 'sig', plListSig), figureOf(B, 'sig', plListSig)].join('|');
        if (sig !== lastQueueSig) {
          lastQueueSig = sig;
          const at = (side) => (cur === side ? st.index : -1);
          if (endless) plRedraw(list, A.length ? '' : '<li class="pl-empty">Empty — fill it in LIB</li>', [{ side: 0, flat: true, tracks: A, playing: at(0) }]);
          else plRedraw(list, plSideHTML('A', 0, A) + plSideHTML('B', 1, B), [{ side: 0, tracks: A, playing: at(0) }, { side: 1, tracks: B, playing: at(1) }]);
          plShown = { tape: true, a: A, b: endless ? [] : B };
        }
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
    const parts = ['Q', st.index, q];
    if (!sameParts(parts, plBuiltFrom)) {
      plBuiltFrom = parts;
      const sig = 'Q|' + st.index + '|' + figureOf(q, 'sig', plQueueSig);
      if (sig !== lastQueueSig) {
        lastQueueSig = sig;
        plRedraw(list, q.length ? '' : '<li class="pl-empty">NO TRACKS · PRESS EJECT</li>', [{ side: null, tracks: q, playing: st.index }]);
        plShown = { tape: false, a: q, b: [] };
      }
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
  // The cover and the background are picked alike; only their shaping, their
  // limit and where they are painted differ.
  async function metaChooseImage(filterName, normalize, accept) {
    const rec = metaCurrent;
    if (!rec || !S.dialog) return;
    const file = await metaPickImage(filterName);
    if (!file) return;
    try {
      const uri = await normalize(await invoke('image_data_uri', { path: file }));
      if (metaCurrent !== rec || !metaIsImage(uri)) return;
      accept(rec, uri);
    } catch (_) { /* the record stays as it was */ }
  }
  function metaChooseCover() {
    return metaChooseImage('Imagen', normalizeCover, (rec, uri) => {
      rec.cover = uri;
      rec.cover_changed = true;
      setCover(uri);
    });
  }
  function metaChooseBackground() {
    return metaChooseImage('Image', normalizeBackground, (rec, uri) => {
      if (metaApproxBytes(uri) > BG_MAX_BYTES) { window.deckToast('✕ BACKGROUND OVER 5 MB'); return; }
      rec.background = uri;
      rec.background_changed = true;
      setBackground(uri);
    });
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
      tagsWritten(rec.path);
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
  // A file's tags changed (in this window or another): every view that shows
  // them from a tape record reads that record again.
  function tagsChanged(path) {
    plDataKey = '';
    if (path && window.tagsCache && typeof window.tagsCache.delete === 'function') window.tagsCache.delete(path);
    metaRefreshOpenTape();
  }
  // Called after every successful write_tags: here at once, in the other windows by event.
  function tagsWritten(path) {
    tagsChanged(path);
    try { Promise.resolve(S.event.emit('tags-written', { path, from: winLabel })).catch(ignore); } catch (_) { /* no events */ }
  }
  function listenTagWrites() {
    try {
      Promise.resolve(S.event.listen('tags-written', (ev) => {
        const p = ev && ev.payload;
        if (!p || p.from === winLabel) return;
        tagsChanged(typeof p.path === 'string' ? p.path : null);
      })).catch(ignore);
    } catch (_) { /* no events */ }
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
  // The fill and the knob move by whole pixels of the bar: a poll that moves
  // the position by less than a pixel changes no style, so nothing repaints.
  function paintSeek(f) {
    const bar = $('#seekbar'), w = bar ? bar.clientWidth : 0;
    let x = clamp(Number(f) || 0, 0, 1);
    if (w > 0) x = Math.round(x * w) / w;
    const p = (x * 100) + '%';
    const fill = $('#seekFill'), knob = $('#seekKnob');
    if (fill) putStyle(fill, 'width', p);
    if (knob) putStyle(knob, 'left', p);
    const now = String(Math.round(clamp(Number(f) || 0, 0, 1) * 100));
    if (bar && bar.getAttribute('aria-valuenow') !== now) bar.setAttribute('aria-valuenow', now);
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
    if (recWasOn && !st.recording && st.rec_path && st.cassette && !quitting) {
      const path = st.rec_path, tape = st.cassette;
      invoke('add_to_cassette', { name: tape, paths: [path], side: st.side || 0 })
        .then(() => invoke('enqueue', { paths: [path] }), (err) => {
          // The take stays in the recordings folder; say where it did not go.
          if (typeof window.deckToast === 'function')
            window.deckToast('✕ ' + firstLine('the take could not be put on "' + tape + '": ' + err));
        })
        .catch(ignore);
    }
  }

  // ---------------------------------------------------------------- engine failures
  // The engine's failure text can be pages of ffmpeg's log (the program's
  // standard error has it whole); the notice says in one line what failed.
  const NOTICE_MAX = 120;
  function noticeReason(err) {
    const open = /^open file: (.*)/s.exec(err);
    if (open) return /no such file/i.test(open[1]) ? 'file not found' : firstLine(open[1]).toLowerCase();
    if (/ffmpeg unavailable/.test(err)) return 'unrecognised file format (ffmpeg is not installed)';
    if (/^(decode: |invalid transcoded WAV: )/.test(err)) return 'unrecognised file format';
    const sound = /no sound output found: .*/.exec(err);
    if (sound) return sound[0];
    return null;
  }
  function firstLine(text) {
    const line = String(text).split(/\r?\n/).find((l) => l.trim()) || '';
    return line.length > NOTICE_MAX ? line.slice(0, NOTICE_MAX - 1) + '…' : line;
  }
  function noticeLine(err, st) {
    const reason = st.is_radio ? null : noticeReason(err);
    const tr = currentTrack(st);
    if (reason && tr && tr.path) return 'cannot play "' + tr.path.slice(tr.path.lastIndexOf('/') + 1) + '": ' + reason;
    return firstLine(err);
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
    // After EJECT the engine only pauses and keeps its queue: the deck's
    // displays show the empty deck until a status shows playback again.
    const ejected = !st.is_radio && cb('isEjected') === true;
    const radio = followRadio(st);
    const shown = ejected ? Object.assign({}, st, { index: -1, position: 0, duration: 0, side: 0, cassette: null })
      : (st.is_radio ? Object.assign({}, st, { position: radio.position }) : st);
    if (!lidHold) renderDeckCass(st);
    updateLcd(st);
    syncLcdCover(st);
    updateSeek(shown);
    renderQueue(st).catch(ignore);
    if (Array.isArray(st.eq)) cb('syncEq', st.eq, st.eq_on);
    cb('syncRadio', !!st.is_radio, st.title, !!st.playing, st.error, radio.connecting);

    // After EJECT the deck is idle whatever the engine still holds.
    const idle = shown.index < 0 && !st.is_radio;
    const marquee = $('#vuMarquee');
    if (marquee) putHidden(marquee, !idle);
    for (const e of $$('#vuBars, #vuWave')) e.classList.toggle('vu-hidden', idle);

    const prompt = $('#cassPrompt'), meter = $('#plMeter'), foot = $('#plFoot');
    if (prompt) putHidden(prompt, !(st.queue.length && !st.cassette));
    if (meter && foot) {
      if (st.cassette) {
        if (typeof window.spaceMeterHTML === 'function') {
          const secs = secsBefore(st.queue)[st.queue.length];
          // The mounted side against what one side holds, as in the tapes window.
          putHTML(meter, window.spaceMeterHTML(secs, st.cassette_len > 0 ? Math.round(st.cassette_len / 2) : 0, listBytes(st.queue)));
        }
        putHidden(meter, false); putHidden(foot, true);
      } else {
        putHidden(meter, true); putHidden(foot, false);
      }
    }
    if (typeof window.markActiveCassetteRow === 'function') { try { window.markActiveCassetteRow(); } catch (_) { /* later */ } }
    if (st.cassette !== prevCassette) {
      prevCassette = st.cassette;
      if (typeof window.refreshLibrary === 'function') { try { window.refreshLibrary(); } catch (_) { /* later */ } }
    }

    const spin = st.playing ? 'on' : 'off';
    for (const c of $$('.cassette')) if (c.getAttribute('data-spin') !== spin) c.setAttribute('data-spin', spin);
    const body = document.body.classList;
    body.toggle('is-playing', !!st.playing);
    body.toggle('is-radio', !!st.is_radio);
    body.toggle('is-recording', !!st.recording);
    body.toggle('mode-shuf', !!st.shuffle);
    for (const c of $$('.chip[data-toggle="shuf"]')) c.classList.toggle('is-on', !!st.shuffle);

    setText('[data-ab-label]', shown.side === 1 ? 'B' : 'A');
    for (const k of $$('.key-ab')) {
      k.classList.toggle('is-side-b', shown.side === 1);
      const off = !(shown.cassette && st.cassette_len > 0);
      if (k.disabled !== off) k.disabled = off;
    }
    if (IS_DECK) {
      for (const [k, v] of [['mode:shuf', st.shuffle ? '1' : '0'], ['mode:rpt', String(rptShown)]]) if (storeGet(k) !== v) storeSet(k, v);
    }
    updateDialTape(st);
    updateMiniTape(st);
    for (const k of $$('.key-play, .mwk-play')) k.classList.toggle('is-down', !!st.playing);
    for (const k of $$('.key-rec')) k.classList.toggle('is-rec', !!st.recording);

    recordingHandOff(st);
    recWasOn = !!st.recording;

    setText('.mini-status', shown.index < 0 ? '○ STOP' : (st.playing ? '● PLAY' : '❚❚ PAUSE'));
    if (!st.playing || radio.connecting) cb('vuFlat');

    const shownLoaded = loaded && !ejected;
    setText('[data-field="track"]', shownLoaded ? String(Math.max(0, st.index + 1)).padStart(2, '0') : '--');
    const tl = $('#deck .disp-time .disp-lbl');
    if (tl) putText(tl, !shownLoaded ? 'STANDBY' : (radio.connecting ? 'CONNECTING…' : st.playing ? '▶ PLAYING' : '❚❚ PAUSED'));
    setText('[data-field="elapsed"]', fmt(shown.position));
    setText('[data-field="total"]', '/' + fmt(shown.duration));
    const frac = shown.duration > 0 ? (Math.min(1, shown.position / shown.duration) * 100).toFixed(1) + '%' : '0';
    for (const p of $$('.lcd-progress, .mini-progress')) putStyle(p, 'width', frac);

    if (!volDragging && applySeq >= volFromSeq && typeof st.volume === 'number') paintVolume(clamp(st.volume, 0, 1));

    const cap = $('[data-empty] span');
    // The caption is hidden while a queue is loaded: a failure also gets a
    // notice, once, when it appears (the status keeps it until a track plays).
    const err = st.error ? String(st.error) : null;
    if (err && err !== errorNoticed) {
      console.warn('audio:', err);
      if ((IS_DECK || winLabel === 'mini') && typeof window.deckToast === 'function') window.deckToast('✕ ' + noticeLine(err, st));
    }
    errorNoticed = err;
    if (err) {
      if (cap) putText(cap, 'ERROR: ' + firstLine(err));
    } else if (cap && cap.textContent !== IDLE_CAPTION) {
      cap.textContent = IDLE_CAPTION;
    }
    if (cap && cap.classList.contains('is-error') !== !!err) cap.classList.toggle('is-error', !!err);
  }

  // ---------------------------------------------------------------- volume
  let volShown = 0.8;
  function paintVolume(v) {
    volShown = v;
    const p = (v * 100).toFixed(1) + '%';
    for (const f of $$('.vol-fill')) putStyle(f, 'width', p);
    for (const k of $$('.vol-knob')) putStyle(k, 'left', p);
    const bar = $('#vol'), now = String(Math.round(v * 100));
    if (bar && bar.getAttribute('aria-valuenow') !== now) bar.setAttribute('aria-valuenow', now);
  }
  // Arrow keys move the focused bar a step, Home and End to its ends.
  const VOL_KEY_STEP = 0.05, SEEK_KEY_SECS = 5;
  function keyStep(e) {
    switch (e.key) {
      case 'ArrowLeft': case 'ArrowDown': return -1;
      case 'ArrowRight': case 'ArrowUp': return 1;
      case 'PageDown': return -4;
      case 'PageUp': return 4;
      case 'Home': return -Infinity;
      case 'End': return Infinity;
      default: return 0;
    }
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
    bar.addEventListener('keydown', (e) => {
      const d = keyStep(e);
      if (!d) return;
      e.preventDefault();
      const v = clamp(volShown + d * VOL_KEY_STEP, 0, 1);
      paintVolume(v);
      volFromSeq = Infinity;
      invoke('set_volume', { value: v }).catch(ignore).finally(() => { volFromSeq = pollSeq + 1; });
    });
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
      bar.addEventListener('keydown', (e) => {
        const d = keyStep(e);
        if (!d || !last.duration || last.is_radio) return;
        e.preventDefault();
        const secs = clamp((Number(last.position) || 0) + d * SEEK_KEY_SECS, 0, last.duration);
        paintSeek(secs / last.duration);
        last.position = secs;
        send('seek', { secs });
      });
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
  // A status asked for before the last step's seek was sent still shows the
  // old position; the next step goes on from the position it sent instead
  // (otherwise a stale reply after a crossing would rewind to the start).
  let stepPos = null;
  let stepFromSeq = 0;
  function stepTo(secs, pos = secs) {
    last.position = pos;
    stepPos = pos;
    stepFromSeq = pollSeq + 1;
    send('seek', { secs });
  }
  function seekStep(dir) {
    if (last.index < 0 || crossing) return;
    const dur = Number(last.duration) || 0;
    const cur = stepPos !== null && applySeq < stepFromSeq ? stepPos : (Number(last.position) || 0);
    const qlen = Array.isArray(last.queue) ? last.queue.length : 0;
    if (dir > 0) {
      const target = cur + SEEK_STEP_SECS;
      if (dur > 0 && target >= dur) {
        if (last.index + 1 < qlen) {
          crossing = true;
          stepPos = null;
          send('next_track');
          setTimeout(() => { crossing = false; }, CROSS_FWD_MS);
        } else {
          stepTo(dur);
        }
        return;
      }
      stepTo(target);
      return;
    }
    const target = cur - SEEK_STEP_SECS;
    if (target <= 0) {
      if (last.index > 0) {
        crossing = true;
        stepPos = null;
        send('prev_track');
        setTimeout(() => {
          crossing = false;
          const d = Number(last.duration) || 0;
          if (d > 0) stepTo(Math.max(0, d - CROSS_BACK_TAIL_SECS), d);
        }, CROSS_BACK_MS);
      } else {
        stepTo(0);
      }
      return;
    }
    stepTo(target);
  }
  function tapOrHoldSeek(el, dir) {
    let holdTimer = 0, stepTimer = 0, holding = false, pressed = false, downAt = 0;
    const body = document.body.classList;
    const stopHold = () => {
      clearTimeout(holdTimer);
      clearInterval(stepTimer);
      if (holding) { body.remove('is-seeking'); body.remove('seek-back'); }
      holding = false;
      pressed = false;
      stepPos = null;
    };
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      pressed = true;
      downAt = e.timeStamp;
      try { el.setPointerCapture(e.pointerId); } catch (_) { /* synthetic */ }
      holdTimer = setTimeout(() => {
        holding = true;
        body.add('is-seeking');
        if (dir < 0) body.add('seek-back');
        seekStep(dir);
        stepTimer = setInterval(() => seekStep(dir), SEEK_STEP_MS);
      }, HOLD_MS);
    });
    el.addEventListener('pointerup', (e) => {
      if (!pressed) return;
      // The press's length decides, not the timer: on a busy page the release
      // can be handled before a hold's overdue timer, and a hold must not skip.
      const held = e.timeStamp - downAt;
      const lateSteps = holding || held < HOLD_MS ? 0 : 1 + Math.floor((held - HOLD_MS) / SEEK_STEP_MS);
      const wasHold = holding || lateSteps > 0;
      stopHold();
      for (let i = 0; i < lateSteps; i++) seekStep(dir);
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
    document.addEventListener('keydown', (e) => { if (e.key === 'Escape') pop.hidden = true; });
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
        // A dead or stopped station: the dial keeps saying why.
        else if (!last.playing && !last.recording) window.deckToast('✕ nothing to record: the station is not playing');
        else send('toggle_record');
        return;
      case 'ab':
        if (!last.cassette && !(last.queue && last.queue.length)) return;
        send('flip_side', { mirror: storeGet('flip:realistic') === '1' });
        return;
      default:
    }
  }
  // While a tape is loaded the radio dial says "CASSETTE · SPACE TO REC":
  // Space then records, instead of pressing whichever key last had the focus.
  const TYPING = new Set(['INPUT', 'TEXTAREA', 'SELECT']);
  function spaceRecords(e) {
    if (e.key !== ' ' || e.ctrlKey || e.altKey || e.metaKey || !last.is_radio || !last.cassette) return false;
    if (document.body.classList.contains('role-mini')) return false;
    const t = e.target instanceof Element ? e.target : null;
    return !(t && (TYPING.has(t.tagName) || t.isContentEditable));
  }
  function wireSpaceToRec() {
    document.addEventListener('keydown', (e) => {
      if (!spaceRecords(e)) return;
      e.preventDefault();
      if (!e.repeat) onKey('rec');
    });
    // A focused button would take the released Space as a click.
    document.addEventListener('keyup', (e) => { if (spaceRecords(e)) e.preventDefault(); });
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
    if (close) close.addEventListener('click', () => { quitting = true; send('quit'); });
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
  let accountLocked = false;
  const LOCKED_KEYRING = 'locked keyring';
  const errorText = (e) => String((e && e.message) || e);
  // `ask`: 'never' as the page loads (the keyring must not prompt for a
  // label), 'unlock' when the user asks for it; none when the user opens the menu.
  async function refreshAccountLabel(ask) {
    const seq = ++accountSeq;
    let info = null, locked = false;
    try { info = await invoke('account_status', ask ? { ask } : {}); } catch (e) { locked = errorText(e) === LOCKED_KEYRING; }
    if (seq !== accountSeq) return;
    const who = accountName(info);
    accountConnected = !!who;
    accountLocked = !accountConnected && locked;
    const el = document.getElementById('dmAccount');
    if (el) {
      el.textContent = accountConnected ? 'Disconnect · ' + who : accountLocked ? 'Unlock account… (locked keyring)' : 'Connect account…';
      el.title = accountConnected ? who : '';
    }
  }
  let connectSeq = 0;
  async function accountClicked() {
    if (accountLocked) {
      // The token is stored: the keyring is asked to give it, no new login is started.
      toast('UNLOCKING KEYRING…');
      await refreshAccountLabel('unlock');
      toast(accountConnected ? '✓ CONNECTED' : accountLocked ? '✕ KEYRING STILL LOCKED' : 'ACCOUNT NOT CONFIRMED');
      return;
    }
    if (accountConnected) {
      await invoke('disconnect_account').catch(ignore);
      toast('ACCOUNT DISCONNECTED');
    } else {
      toast('OPENING BROWSER…');
      const mine = ++connectSeq;
      try {
        const info = await invoke('connect_account');
        toast('✓ CONNECTED · ' + accountName(info));
        send('report_stats');
      } catch (_) {
        // A second click starts a new login, which ends this one: only its outcome counts.
        if (mine === connectSeq) toast('✕ CONNECT FAILED');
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
    // On the deck it sits before the notice so that a notice goes under it.
    const deck = document.getElementById('deck');
    const toastEl = document.getElementById('deckToast');
    if (deck && toastEl && toastEl.parentElement === deck) deck.insertBefore(pill, toastEl);
    else document.body.appendChild(pill);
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
      // A build without the publisher's key refuses every download: say so rather than offer one.
      if ((await invoke('update_installable')) === false) { toast(`✕ v${latest} AVAILABLE · THIS BUILD CANNOT VERIFY UPDATES`); return; }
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
  // The queue travels only when it changed: the poll names the generation of
  // the queue it holds, and a reply whose queue is null leaves it as it is.
  let heldQueue = [];
  let heldQueueGen = 0;
  function withHeldQueue(st) {
    if (!st || typeof st !== 'object') return st;
    if (Array.isArray(st.queue)) {
      heldQueue = st.queue;
      heldQueueGen = Number.isInteger(st.queue_gen) ? st.queue_gen : 0;
    } else {
      st.queue = heldQueue;
    }
    return st;
  }
  async function lightDock() {
    if (!IS_DECK) return;
    try {
      const wins = await S.window.all();
      const open = new Set((wins || []).map((w) => w && w.label));
      for (const b of $$('.dock-btn')) if (DOCK.includes(b.dataset.panel)) b.classList.toggle('is-on', open.has(b.dataset.panel));
    } catch (_) { /* window list unavailable */ }
  }
  // A reply just like the one applied last, with nothing done in the window
  // since, would paint the same again: its work is skipped (a window at rest
  // costs one small request a poll). A new queue, a held lid, an eject, any
  // input and any repaint asked for from outside make the next reply count.
  let appliedReply = '', appliedStill = '';
  function replyKey(st) {
    if (!st || typeof st !== 'object' || Array.isArray(st.queue)) return '';
    let text;
    try { text = JSON.stringify(st); } catch (_) { return ''; }
    return text + '|' + heldQueueGen + '|' + lidHold + '|' + (cb('isEjected') === true) + '|' + volDragging + '|' + seekDragging;
  }
  // While a track plays only its position (and a station's buffer) moves from
  // one reply to the next. A panel that shows none of what they move (times,
  // progress bars, the seek bar, the tape rolls) has nothing to repaint from
  // such a reply; what a station's buffer decides in a panel (connecting or
  // not) is part of what must stay the same.
  const MOVING = '[data-field="elapsed"], .lcd-progress, .mini-progress, #seekbar, .tape-roll, #lcdPct, #lcdRem';
  function stillKey(st) {
    if (IS_DECK || !st || typeof st !== 'object' || Array.isArray(st.queue)) return '';
    return replyKey(Object.assign({}, st, { position: 0, radio_buffer: 0, connecting: followRadio(st).connecting }));
  }
  const showsMoving = () => $$(MOVING).some((e) => e.getClientRects().length > 0);
  function repaintNextReply() { appliedReply = ''; appliedStill = ''; }
  for (const type of ['pointerup', 'pointercancel', 'keyup', 'drop']) document.addEventListener(type, repaintNextReply, true);
  async function poll() {
    // One poll in flight per window: a slow reply never piles up requests.
    if (polling) return;
    polling = true;
    const seq = ++pollSeq;
    try {
      const reply = await invoke('status', { queueGen: heldQueueGen });
      const key = replyKey(reply), still = stillKey(reply);
      const st = withHeldQueue(reply);
      applySeq = seq;
      if (key && still && still === appliedStill && !showsMoving()) {
        // Kept for the commands that start from where the track is.
        last.position = st.position;
        last.radio_buffer = st.radio_buffer;
      } else if (!key || key !== appliedReply) {
        appliedReply = key;
        appliedStill = still;
        try { apply(st); } catch (e) { repaintNextReply(); console.warn('apply', e); }
      }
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
    if (pollsForPlaying !== null && pollsForPlaying !== !!last.playing) schedulePolls();
    // The dock's lights cannot be seen in a hidden window; they are lit again as it is shown.
    if (document.visibilityState !== 'hidden') lightDock();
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
          repaintNextReply();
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
      // A deck page reloaded in a running program (its web process ended)
      // finds the player holding what it played: the saved session, older
      // than that, must not take its place.
      const now = await invoke('status');
      if (now && (now.is_radio || (Array.isArray(now.queue) && now.queue.length))) return;
      const st = await invoke('load_settings');
      const s = st && st.session;
      if (!s || !Array.isArray(s.paths) || !s.paths.length) {
        // The deck stays empty: the boot cover need not wait for a cassette.
        window.SPINDREL_NOTHING_TO_RESTORE = true;
        return;
      }
      await invoke('restore_session', {
        paths: s.paths,
        index: Number.isFinite(s.index) ? (s.index | 0) : 0,
        pos: Number.isFinite(s.pos) ? s.pos : 0,
        cassette: typeof s.cassette === 'string' && s.cassette ? s.cassette : null,
        cassetteLen: Number.isFinite(s.cassette_len) ? s.cassette_len : 0,
      });
    } catch (_) { /* nothing to restore */ }
  }
  // A session saved already is not sent again: with a long queue every save
  // carries the whole list of paths. The queue array stays the same until
  // the queue changes.
  let savedSession = [];
  function saveSession() {
    if (last.is_radio || !(last.index >= 0)) return;
    const session = [last.queue, last.cassette || null, last.cassette_len || 0, last.index, Number(last.position) || 0];
    if (sameParts(session, savedSession)) return;
    const paths = (last.queue || []).map((t) => t && t.path).filter((p) => typeof p === 'string' && p);
    if (!paths.length) return;
    savedSession = session;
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
    if (!last.playing || !window.CB || vizBusy || (last.is_radio && !radioClock.heard)) return;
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
  listenTagWrites();
  if (IS_DECK) wireDeckHead();
  // The radio window too: its Tune in key keeps the focus after a click.
  if (IS_DECK || winLabel === 'radio') wireSpaceToRec();
  checkYtGrab();
  setTimeout(renderObsOptions, OBS_BUILD_DELAY_MS);
  refreshAccountLabel('never');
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
  // A hidden window (minimised, unmapped) asks for the status less often and
  // the deck stops asking for the visualiser: none of it can be seen. While
  // nothing plays, nothing moves by itself: the deck does not ask for the
  // visualiser, and a hidden window asks once a minute, and at once when it is
  // shown or another window starts something.
  const HIDDEN_POLL_MS = 1000, HIDDEN_IDLE_POLL_MS = 60000;
  let pollTimer = 0, vizOn = false, pollsForPlaying = null;
  const vizLoop = () => {
    if (!vizOn) return;
    window.onClockTick('viz', vizLoop, VIZ_TICKS);
    vizTick();
  };
  function schedulePolls() {
    const hidden = document.visibilityState === 'hidden';
    pollsForPlaying = !!last.playing;
    clearInterval(pollTimer);
    pollTimer = setInterval(poll, !hidden ? POLL_MS : pollsForPlaying ? HIDDEN_POLL_MS : HIDDEN_IDLE_POLL_MS);
    if (!IS_DECK) return;
    const on = !hidden && pollsForPlaying;
    if (on && !vizOn) window.onClockTick('viz', vizLoop, VIZ_TICKS);
    else if (!on) window.onClockTick.cancel('viz');
    vizOn = on;
  }
  document.addEventListener('visibilitychange', () => {
    schedulePolls();
    if (document.visibilityState !== 'hidden') poll();
  });
  try {
    Promise.resolve(S.event.listen('player-changed', () => { if (document.visibilityState === 'hidden') poll(); })).catch(ignore);
  } catch (_) { /* no events */ }
  schedulePolls();
  poll();
  if (IS_DECK) {
    restoreSession();
    setInterval(saveSession, SESSION_SAVE_MS);
  }
  window.SPINDREL_APPLY = (st) => { repaintNextReply(); apply(st); };
  // The tapes library calls this after the account's cover designs changed, so the
  // deck's and the mini player's cassettes redraw even though their keys did not change.
  window.SPINDREL_REPAINT_CASS = () => {
    lastDeckCassSig = '';
    repaintNextReply();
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
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 'S');
  const two = (i) => String(i + 1).padStart(2, '0');
  const { invoke, send, ignore, errText, storeGet, storeSet } = window.SPINDREL_LINK;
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
  // name -> { key, row }: rows of column 1 drawn lately, the least recently
  // shown first; rows out of sight beyond TAPE_ROWS_KEPT are let go.
  const tapeRows = new Map();
  const TAPE_ROWS_KEPT = 240;
  const TAPE_MARGIN_PX = 240;
  let tapeWin = null;          // the rows of column 1 in sight
  let tapeWinList = null;      // the tapes it shows
  let tapeWinBox = null;
  let coverGen = 0;            // bumped when the account's covers change
  let coversSig = '';
  let songIndex = null;
  let songIndexOf = null;
  let dragSrc = null;
  let menuEl = null;
  let sideWins = {};           // side -> the open tape's rows in sight on that side
  let rowSelShown = false;     // a list row was clicked: it stays marked while it scrolls
  let jcardWins = [];          // the J-card's lines in sight
  let coverQueue = [];         // cover cells waiting for their tags, in the order drawn
  let coverWorking = false;
  let coversLive = false;      // rows drawn from now on ask for their covers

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
    // The rows' thumbnails are drawn again only when the covers really changed.
    const sig = JSON.stringify(designs);
    if (sig !== coversSig) { coversSig = sig; coverGen++; }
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
    const inDeck = status().cassette;
    const deckDesign = () => JSON.stringify(cassetteDesignByName.get(inDeck) || null);
    const drawn = deckDesign();
    rebuildDesigns(list);
    // The deck painted the tape it holds before its design was known: a
    // reply like that one is not painted again, so the design is drawn here.
    if (inDeck && deckDesign() !== drawn) {
      const repaint = hook('SPINDREL_REPAINT_CASS');
      if (repaint) { try { repaint(); } catch (_) { /* next poll */ } }
    }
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
    const meta = el('div', 'ulib-tape-meta');
    window.putTextWithEndless(meta, plural(n, 'TRACK') + ' · C-' + lengthMark(t));
    info.appendChild(meta);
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
      if (b && b.hidden !== (r.dataset.name !== inDeck)) b.hidden = r.dataset.name !== inDeck;
    }
  }
  function markOpenRow() {
    for (const r of $$('#cassList .ulib-tape-row')) {
      const on = r.dataset.name === currentCassette;
      if (r.classList.contains('on') !== on) r.classList.toggle('on', on);
    }
  }
  // Typing in the search only filters what is drawn: each tape's row (with
  // its drawn thumbnail) is made once and kept while the tape, its design and
  // the account's covers stay as they were; rows that do not match are taken
  // out of the list and put back as they were. The song index is made once
  // per list.
  function rowKey(t) {
    return [sideA(t).length, sideB(t).length, t.length_min, t.color, typeof t.design === 'string' ? t.design : '', coverGen].join('\u0001');
  }
  function cachedRow(t) {
    const key = rowKey(t);
    const hit = tapeRows.get(t.name);
    tapeRows.delete(t.name);
    const row = hit && hit.key === key ? hit.row : tapeRow(t);
    tapeRows.set(t.name, { key, row });
    if (tapeRows.size > TAPE_ROWS_KEPT) {
      for (const [name, e] of tapeRows) {
        if (tapeRows.size <= TAPE_ROWS_KEPT) break;
        if (!e.row.isConnected) tapeRows.delete(name);
      }
    }
    return row;
  }
  // The tapes' names in lower case, once per list; the songs' only once a
  // search needs them, so opening the window does not label every path.
  function indexOf(list) {
    if (songIndexOf === list && songIndex) return songIndex;
    const tapes = list.map((t) => ({ t, low: t.name.toLowerCase() }));
    const names = new Set(list.map((t) => t.name));
    for (const name of tapeRows.keys()) if (!names.has(name)) tapeRows.delete(name);
    let songs = null;
    songIndex = {
      tapes,
      get songs() {
        if (songs) return songs;
        songs = [];
        for (const t of list) {
          for (const p of sideA(t).concat(sideB(t))) {
            const path = String(p);
            const label = trackLabelFromPath(path);
            songs.push({ tape: t.name, label, path, low: label.toLowerCase(), pathLow: path.toLowerCase() });
          }
        }
        return songs;
      },
    };
    songIndexOf = list;
    return songIndex;
  }
  // The tape rows sit in a box of their own after the songs part: when only
  // the songs part changes, the box moves as one block and its rows are not
  // laid out again one by one.
  function rowsBox(list) {
    const last = list.lastElementChild;
    if (last && last.classList.contains('ulib-rows')) return last;
    const box = el('div', 'ulib-rows');
    list.appendChild(box);
    return box;
  }
  // Shows `tapes` in the box, only the rows in sight built; the same tapes
  // again keep their rows and the scroll position.
  const sameTapes = (a, b) => !!a && !!b && a.length === b.length && a.every((t, i) => t === b[i]);
  function showTapes(list, box, tapes) {
    const inDeck = status().cassette;
    if (tapeWin && tapeWinBox === box && sameTapes(tapeWinList, tapes)) {
      // A tape whose counts or design changed gets its row made again.
      for (const [i, r] of [...tapeWin.shown()]) {
        const fresh = cachedRow(tapes[i]);
        if (fresh !== r) tapeWin.replace(i, fresh);
        markRow(fresh, inDeck);
      }
      // The songs part above may have grown or shrunk: the rows in sight are
      // looked at again with the next frame, not by a layout of their own.
      tapeWin.refresh();
      return;
    }
    const build = (i) => { const r = cachedRow(tapes[i]); markRow(r, status().cassette); return r; };
    tapeWinList = tapes;
    if (tapeWin && tapeWinBox === box) { tapeWin.reset(tapes.length, build); return; }
    const top = list.scrollTop;
    if (tapeWin) tapeWin.destroy();
    box.textContent = '';
    tapeWinBox = box;
    // A thumbnail is costly to lay out: a short margin beyond the view.
    tapeWin = window.windowedRows({ scroller: list, box, count: tapes.length, build, margin: TAPE_MARGIN_PX });
    if (top) { list.scrollTop = top; tapeWin.update(); }
  }
  // A row put back into the list may have missed a change of the open tape or of the deck's.
  function markRow(r, inDeck) {
    const on = r.dataset.name === currentCassette;
    if (r.classList.contains('on') !== on) r.classList.toggle('on', on);
    const b = $('.ulib-in-deck', r);
    if (b && b.hidden !== (r.dataset.name !== inDeck)) b.hidden = r.dataset.name !== inDeck;
  }
  function renderLibraryFiltered() {
    // Every window keeps the list, but only the tapes window draws it.
    const list = IS_LIB ? $('#cassList') : null;
    if (!list) return;
    const input = $('#cassSearch');
    const q = input ? input.value.trim().toLowerCase() : '';
    const clear = $('#cassSearchClear');
    if (clear && clear.hidden !== !q) clear.hidden = !q;
    const index = indexOf(libFull);
    const tapes = q ? index.tapes.filter((x) => x.low.includes(q)).map((x) => x.t) : libFull;
    const hits = [];
    let capped = false;
    if (q) {
      for (const h of index.songs) {
        if (!h.low.includes(q) && !h.pathLow.includes(q)) continue;
        if (hits.length >= SEARCH_HIT_CAP) { capped = true; break; }
        hits.push(h);
      }
      if (hits.length >= SEARCH_HIT_CAP) capped = true;
    }
    const count = hits.length + (capped ? '+' : '');
    const hint = $('#cassSearchHint');
    const hintText = q ? count + ' song(s) · ' + tapes.length + ' tape(s)' : 'Search by tape or song across your library';
    if (hint && hint.textContent !== hintText) hint.textContent = hintText;
    // The songs part is made again only when its hits change.
    const box = rowsBox(list);
    let songs = box.previousElementSibling;
    const songsSig = q ? count + '\u0001' + hits.map((h) => h.tape + '\u0002' + h.path).join('\u0001') : '';
    if (!q) {
      if (songs) songs.remove();
      songs = null;
    } else if (!songs || songs.dataset.sig !== songsSig) {
      const fresh = el('div', 'ulib-songs');
      fresh.dataset.sig = songsSig;
      fresh.appendChild(el('div', 'ulib-sec', 'Songs · ' + count));
      if (!hits.length) fresh.appendChild(el('div', 'ulib-nohit', 'No songs match'));
      for (const h of hits) {
        const row = el('div', 'ulib-hit');
        row.title = h.label + ' · ' + h.tape;
        row.appendChild(el('span', 'ulib-hit-badge', '♪'));
        const txt = el('div', 'ulib-hit-txt');
        txt.appendChild(el('div', 'ulib-hit-label', h.label));
        txt.appendChild(el('div', 'ulib-hit-tape', h.tape));
        row.appendChild(txt);
        row.addEventListener('click', () => openCassetteView(h.tape, h.path));
        fresh.appendChild(row);
      }
      fresh.appendChild(el('div', 'ulib-sec ulib-sec-tapes', ''));
      if (songs) list.replaceChild(fresh, songs);
      else list.insertBefore(fresh, box);
      songs = fresh;
    }
    if (songs) {
      const head = $('.ulib-sec-tapes', songs), text = 'Tapes · ' + tapes.length;
      if (head.textContent !== text) head.textContent = text;
    }
    showTapes(list, box, tapes);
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
    dropSideWins();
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
    // Until the tape is read, nothing of the tape shown before stays under its name.
    currentSides = { 0: [], 1: [] };
    lastCassData = null;
    dropSideWins();
    coverPassId++;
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
      '<div class="sm-labels"><span class="sm-used">' + esc(left) + '</span><span class="sm-cap">' + window.endlessHTML(esc(right)) + '</span></div>' +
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
  function groupHTML(side, tracks, capMin, headLabel, headMeta, grid, emptyText) {
    let h = '<div class="side-group" data-side="' + side + '"><div class="side-head">' +
      (headLabel ? '<span class="side-name">' + esc(headLabel) + '</span>' : '<span class="side-name"></span>') +
      '<span class="side-meta">' + esc(headMeta) + '</span></div>';
    if (!tracks.length) {
      h += '<div class="drop-zone' + (grid ? ' grid-empty' : '') + '" data-side="' + side + '">' + esc(emptyText) + '</div>';
    } else if (grid) {
      h += '<div class="gv-grid" data-side="' + side + '"></div>';
    } else {
      h += '<div class="side-rows" data-side="' + side + '"></div>';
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

  function dropSideWins() {
    for (const w of Object.values(sideWins)) w.destroy();
    sideWins = {};
  }
  const gridColumns = (box) => getComputedStyle(box).gridTemplateColumns.split(' ').filter((x) => x && x !== 'none').length || 1;
  const itemTpl = document.createElement('template');
  // What the status says plays in the open tape: its side and path, or null.
  let activeShown = null;
  function isActive(t, side) {
    return !!activeShown && !!t && side === activeShown.side && t.path === activeShown.path;
  }
  function markItem(r, t, side, i) {
    const on = isActive(t, side);
    if (r.classList.contains('is-playing') !== on) r.classList.toggle('is-playing', on);
    const num = r.classList.contains('cv-row') ? r.querySelector('.pl-num') : null;
    if (num) {
      const want = on ? '▶' : two(i);
      if (num.textContent !== want) num.textContent = want;
    }
  }
  // One row or tile of the open tape, made as it comes into sight.
  function contentItem(t, side, i, over, grid) {
    itemTpl.innerHTML = grid ? tileHTML(t, side, i, over) : rowHTML(t, side, i, over);
    const r = itemTpl.content.firstElementChild;
    itemTpl.content.textContent = '';
    markItem(r, t, side, i);
    if (!grid && rowSelShown && side === inspSide && i === inspTrack) r.classList.add('insp-sel');
    const path = t && t.path;
    if (typeof path === 'string') {
      const cell = r.querySelector('[data-cov]');
      const uri = tagsCache.has(path) ? coverOf(tagsCache.get(path)) : null;
      if (uri && cell) paintCoverCell(cell, uri);
      else if (!tagsCache.has(path) && coversLive) queueCover(coverPassId, side, i, path);
    }
    return r;
  }
  function renderCassetteView(data) {
    if (!data || typeof data !== 'object') return;
    const b = body();
    const keepTop = b && lastCassData && b.querySelector('.cv-inner') && String(lastCassData.name) === String(data.name) ? b.scrollTop : 0;
    const A = tracksOf(data.tracks), B = tracksOf(data.tracks_b);
    currentSides = { 0: A, 1: B };
    lastCassData = data;
    dropSideWins();
    rowSelShown = false;
    coverPassId++;
    coverQueue = [];
    if (!b) return;
    const n = A.length + B.length;
    const nm = $('#tapeGrpName'), meta = $('#tapeGrpMeta');
    if (nm) nm.textContent = String(data.name || currentCassette || '');
    if (meta) meta.textContent = n ? '· ' + plural(n, 'TRACK') + ' · ' + fmtLong(secsOf(A) + secsOf(B)) : '';
    const grid = isGrid();
    const endless = !(Number(data.length_min) > 0);
    const cap = sideCap(data.length_min);
    const sideMeta = (l) => plural(l.length, 'TRACK') + (grid || l.length ? ' · ' + fmtLong(secsOf(l)) : '');
    const emptyText = (letter) => (grid ? 'Empty — fill it in LIB' : 'Drop tracks here' + (letter ? ' — SIDE ' + letter : ''));
    let html;
    if (!n) {
      html = blankTapeHTML();
    } else if (endless) {
      html = groupHTML(0, A, 0, '', sideMeta(A), grid, emptyText(''));
    } else {
      html = groupHTML(0, A, cap, 'SIDE A', sideMeta(A), grid, emptyText('A')) +
        groupHTML(1, B, cap, 'SIDE B', sideMeta(B), grid, emptyText('B'));
    }
    b.innerHTML = '<div class="cv-inner' + (grid ? ' is-grid' : '') + '">' + html + '</div>';
    const sides = endless ? [{ side: 0, tracks: A, flags: overCapFlagsBytes(A) }]
      : [{ side: 0, tracks: A, flags: overCapFlags(A, cap) }, { side: 1, tracks: B, flags: overCapFlags(B, cap) }];
    markActiveCassetteRow();
    coversLive = false;
    for (const g of sides) {
      const box = b.querySelector((grid ? '.gv-grid' : '.side-rows') + '[data-side="' + g.side + '"]');
      if (!box) continue;
      sideWins[g.side] = window.windowedRows({
        scroller: b, box, count: g.tracks.length,
        build: (i) => contentItem(g.tracks[i], g.side, i, g.flags[i], grid),
        perLine: grid ? () => gridColumns(box) : null,
      });
    }
    // An edit's reply drawn again keeps the list where it was, under the pointer.
    if (keepTop) {
      b.scrollTop = keepTop;
      for (const w of Object.values(sideWins)) w.update();
    }
    lazyRowCovers(sides);
    coversLive = true;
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
    activeShown = playing === null ? null : { side, path: playing };
    // Only the rows in sight are in the document: the others are marked as they are drawn.
    for (const [s, w] of Object.entries(sideWins)) {
      const list = currentSides[s] || [];
      for (const [i, r] of w.shown()) markItem(r, list[i], Number(s), i);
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
  // Cover cells are filled one after another, side A's before side B's, for
  // the rows in sight; rows that come into sight later join the end of the line.
  function queueCover(pass, side, i, path) {
    coverQueue.push({ pass, side, i, path });
    if (!coverWorking) runCovers();
  }
  async function runCovers() {
    coverWorking = true;
    try {
      while (coverQueue.length) {
        const job = coverQueue.shift();
        if (job.pass !== coverPassId) continue;
        const tags = await tagsFor(job.path);
        if (job.pass !== coverPassId) continue;
        const w = sideWins[job.side];
        const r = w && w.element(job.i);
        const cell = r && r.querySelector('[data-cov]');
        const uri = coverOf(tags);
        if (cell && uri) paintCoverCell(cell, uri);
      }
    } finally {
      coverWorking = false;
    }
  }
  function lazyRowCovers(groups) {
    const pass = ++coverPassId;
    coverQueue = [];
    for (const g of groups || []) {
      const list = Array.isArray(g.tracks) ? g.tracks : [];
      const w = sideWins[g.side];
      const shown = w ? [...w.shown().keys()].sort((x, y) => x - y) : list.map((_, i) => i);
      for (const i of shown) {
        const path = list[i] && list[i].path;
        if (typeof path === 'string') queueCover(pass, g.side, i, path);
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
    for (const w of jcardWins) w.destroy();
    jcardWins = [];
    box.textContent = '';
    if (!t) {
      if (!currentCassette || !lastCassData || (!A.length && !B.length)) {
        box.appendChild(el('div', 'insp-empty', 'SELECT A TRACK'));
        return;
      }
      const card = el('div', 'jcard');
      card.appendChild(el('div', 'jcard-head', currentCassette));
      box.appendChild(card);
      const endless = !(Number(lastCassData.length_min) > 0);
      const line = (tr, i) => {
        const ln = el('div', 'jcard-line');
        ln.appendChild(el('span', 'jcard-n', i + 1));
        ln.appendChild(el('span', 'jcard-t', titleOf(tr)));
        ln.appendChild(el('span', 'jcard-d', Number(tr.duration) > 0 ? fmt(tr.duration) : ''));
        return ln;
      };
      const boxes = [];
      const lines = (list) => { const lb = el('div', 'jcard-lines'); card.appendChild(lb); boxes.push([lb, list]); };
      if (endless) lines(A);
      else {
        if (A.length) { card.appendChild(el('div', 'jcard-side', 'SIDE A')); lines(A); }
        if (B.length) { card.appendChild(el('div', 'jcard-side', 'SIDE B')); lines(B); }
      }
      card.appendChild(el('div', 'jcard-foot', 'Select a track for details ▸'));
      for (const [lb, list] of boxes) {
        jcardWins.push(window.windowedRows({ scroller: box, box: lb, count: list.length, build: (i) => line(list[i], i) }));
      }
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
    rowSelShown = true;
    const b = body();
    if (b) for (const r of $$('.insp-sel', b)) r.classList.remove('insp-sel');
    const w = sideWins[side];
    const r = w ? w.element(i) : null;
    if (r) r.classList.add('insp-sel');
    renderInspector();
    return r;
  }
  function highlightTrackByPath(path) {
    for (const side of [0, 1]) {
      const i = (currentSides[side] || []).findIndex((t) => t.path === path);
      if (i < 0) continue;
      const w = sideWins[side];
      if (w) w.scrollTo(i);
      const r = selectTrack(side, i);
      if (r) {
        r.classList.add('search-flash');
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
  // Filling puts what side A cannot take on side B, however long it gets:
  // the user is told when side B runs past its half of the tape.
  function overfillNote(reply) {
    const len = Number(reply && reply.length_min) || 0;
    if (len <= 0) return '';
    const cap = len * 30;
    const b = tracksOf(reply.tracks_b).reduce((sum, t) => sum + (Number(t.duration) > 0 ? Number(t.duration) : 0), 0);
    return b > cap ? '⚠ SIDE B ' + fmt(b) + ' OF ' + fmt(cap) : '';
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
      const over = overfillNote(reply);
      libToast((skipped ? '✓ ' + added + ' ADDED · ' + skipped + ' ALREADY ON TAPE' : '✓ ' + plural(added, 'TRACK') + ' ADDED') + (over ? ' · ' + over : ''));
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
      // A row scrolled out of sight during the drag is out of the document: it still ends it.
      item.addEventListener('dragend', () => { if (!item.isConnected) { dragSrc = null; item.classList.remove('dragging'); clearDropHints(); } }, { once: true });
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
    const reply = await fillOpenTape(name, paths).catch(ignore);
    const over = overfillNote(reply);
    if (over) libToast(over);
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
  // Files dropped outside the tapes window while a tape is in the deck go
  // onto its mounted side and then to the end of the queue, so that the
  // playlist shows what plays (a folder gives its audio files). Only what the
  // tape took is queued.
  async function addToLoadedTape(name, side, dropped) {
    const paths = [];
    for (const p of dropped) {
      let inside = [];
      try { inside = await invoke('scan_audio_dir', { dir: p }); } catch (_) { inside = []; }
      if (Array.isArray(inside) && inside.length) paths.push(...inside.filter((x) => typeof x === 'string'));
      else paths.push(p);
    }
    const before = await invoke('read_cassette', { name });
    const had = tracksOf(side === 1 ? before.tracks_b : before.tracks).map((t) => t.path);
    const reply = await invoke('add_to_cassette', { name, paths, side });
    const added = tracksOf(side === 1 ? reply.tracks_b : reply.tracks).slice(had.length).map((t) => t.path).filter((p) => typeof p === 'string' && p);
    patchLibEntry(reply);
    if (currentCassette === name) renderCassetteView(reply);
    const f = hook('clearPlaylistData');
    if (f) f();
    if (added.length) await invoke('enqueue', { paths: added });
    const onTape = new Set(had);
    const dup = new Set(paths.filter((p) => onTape.has(p))).size;
    return { added: added.length, dup, other: Math.max(0, new Set(paths).size - added.length - dup) };
  }
  // What became of a drop on the loaded tape, in one line.
  function dropNotice(side, r) {
    const where = ' TO SIDE ' + (side === 1 ? 'B' : 'A');
    const rest = (r.dup ? ' · ' + r.dup + ' ALREADY ON TAPE' : '') + (r.other ? ' · ' + r.other + ' NOT AUDIO' : '');
    if (!r.added) return '✕ NOTHING ADDED' + rest;
    return rest ? '✓ ' + r.added + ' ADDED' + where + rest : '✓ ' + plural(r.added, 'TRACK') + ' ADDED' + where;
  }
  function dropOnLoadedTape(name, side, paths) {
    const say = (t) => { if (typeof window.deckToast === 'function') window.deckToast(t); };
    addToLoadedTape(name, side, paths).then((r) => say(dropNotice(side, r)),
      (e) => say('✕ COULD NOT ADD: ' + (String(errText(e)).split(/\r?\n/).find((l) => l.trim()) || 'unknown error')));
  }
  function listenFileDrops() {
    try {
      Promise.resolve(S.event.listen('files-drop', (ev) => {
        for (const v of $$('#cassView, #deck')) v.classList.remove('drag-over');
        const p = ev && ev.payload;
        const raw = Array.isArray(p) ? p : (p && Array.isArray(p.paths) ? p.paths : []);
        const paths = raw.filter((x) => typeof x === 'string' && x);
        if (!paths.length) return;
        if (bulkAddToOpenTape(paths)) return;
        const loaded = status().cassette;
        if (loaded && !IS_LIB) { dropOnLoadedTape(loaded, status().side === 1 ? 1 : 0, paths); return; }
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
  const { invoke } = window.SPINDREL_LINK;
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
        // A thumbnail that cannot load leaves the empty tile, not a broken image.
        img.addEventListener('error', () => img.remove());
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

  // The contents view, else the deck, lights up while files from the system
  // are dragged over the window.
  function wireDropHighlight() {
    const hasFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
    const TARGETS = ['#cassView', '#deck'];
    const view = () => TARGETS.map((sel) => $(sel)).find((v) => v && v.offsetParent !== null) || null;
    const on = (e) => {
      if (!hasFiles(e)) return;
      const v = view();
      if (v) v.classList.add('drag-over');
    };
    const off = () => { for (const sel of TARGETS) { const v = $(sel); if (v) v.classList.remove('drag-over'); } };
    document.addEventListener('dragenter', on);
    document.addEventListener('dragover', on);
    document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) off(); });
    document.addEventListener('drop', off);
    // The shell's own notifications of a drag from the system onto this window
    // (the page itself may see no drag events for it).
    const shellOn = () => { const v = view(); if (v) v.classList.add('drag-over'); };
    for (const [name, fn] of [['spindrel://drag-enter', shellOn], ['spindrel://drag-over', shellOn], ['spindrel://drag-leave', off], ['spindrel://drag-drop', off]]) {
      try { Promise.resolve(S.event.listen(name, fn)).catch(() => {}); } catch (_) { /* no events */ }
    }
  }

  const close = $('#cfClose');
  if (close) close.addEventListener('click', closeCoverFinder);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeCoverFinder(); });
  wireDropHighlight();
  Object.assign(window, { openCoverFinder, runCoverSearch, retryBoxHTML, wireRetry, uploadCoverFromDisk, applyCoverData });
})();
