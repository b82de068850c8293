// Window snapping between the deck and its panel windows. Every window moves
// itself while its head is dragged (instead of handing the drag to the window
// manager) so that it can be pulled against the other windows' edges. The
// windows learn each other's rectangles through the shared local storage.
// Without the shell there are no windows to snap, so the module does nothing.
//
// One space for everything: physical screen pixels. The page reports its
// position and size in CSS pixels and the pointer in CSS pixels too; both are
// multiplied by the device pixel ratio, which is also what the shell's
// set-position call takes (after the calibration offset).
(function () {
  'use strict';
  const S = window.__SPINDREL__;
  if (!S || !S.window || typeof S.window.current !== 'function' || typeof S.window.all !== 'function') return;
  let cur = null;
  try { cur = S.window.current(); } catch (_) { cur = null; }
  if (!cur || typeof cur.setPosition !== 'function' || typeof cur.outerPosition !== 'function') return;

  // ---------------------------------------------------------------- constants and helpers
  const SNAP = 34;
  const EASE = 0.5;
  const PUBLISH_MS = 400, STALE_MS = 2000, PRECAL_MS = 600, SETTLE_PUBLISH_MS = 120;
  const CAL_WAIT_MS = 40, STABLE_WAIT_MS = 30, STABLE_READS = 8;
  const KEY_PREFIX = 'snapr:', CAL_KEY = 'snap:cal', ASK_KEY = 'snap:ask';
  // How long a window keeps its rectangle fresh after another one started a drag.
  const ANSWER_MS = 10000;
  // Presses on these inside a head are clicks, never drags (the equaliser's
  // on/off switch is a plain element acting as a button).
  const NO_DRAG = 'button, input, select, textarea, a, .x-btn, .dock-btn, .panel-on, [role="button"], [data-no-drag]';

  function windowLabel() {
    if (typeof window.__PANEL_LABEL__ === 'string' && window.__PANEL_LABEL__) return window.__PANEL_LABEL__;
    if (typeof cur.label === 'string' && cur.label) return cur.label;
    return 'main';
  }
  const LABEL = windowLabel();
  const MY_KEY = KEY_PREFIX + LABEL;

  const ratio = () => (window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);
  const scaled = (v) => Math.round(v * ratio());
  const gap = () => scaled(5);
  const alignMain = () => scaled(48);
  const tol = () => scaled(12);
  const near = () => scaled(60);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const num = (v) => typeof v === 'number' && Number.isFinite(v);

  function readKey(k) { try { return localStorage.getItem(k); } catch (_) { return null; } }
  function writeKey(k, v) { try { localStorage.setItem(k, v); } catch (_) { /* storage refused */ } }
  function parse(text) { try { return JSON.parse(text); } catch (_) { return null; } }

  function log(m) {
    try { Promise.resolve(S.invoke('debug_log', { msg: `[${LABEL}] ${m}` })).catch(() => {}); } catch (_) { /* no log */ }
  }

  // The window's position as the page reports it, in physical pixels.
  function reported() {
    const r = ratio(), x = Number(window.screenX), y = Number(window.screenY);
    if (!Number.isFinite(x) || !Number.isFinite(y)) throw new Error('no screen position');
    return { x: Math.round(x * r), y: Math.round(y * r) };
  }
  function ownRect(p = reported()) {
    const r = ratio();
    return { x: p.x, y: p.y, w: Math.round(window.innerWidth * r), h: Math.round(window.innerHeight * r) };
  }

  // ---------------------------------------------------------------- publishing
  // Written when the window moved or changed size, and kept fresh while another
  // window drags; a window at rest writes nothing (storage is flushed to disk).
  // Each look at window.screenX or screenY waits for the program's answer: the
  // regular look keeps the place it read until the shell says the window moved.
  let publishedSig = '', answerUntil = 0, askedAt = 0, keptPlace = null, keepPlace = false;
  try {
    Promise.resolve(cur.onMoved(() => { keptPlace = null; })).then(() => { keepPlace = true; }, () => {});
  } catch (_) { /* no notices: every look asks */ }
  function publish(fresh = true) {
    let rect;
    try {
      const p = fresh || !keepPlace || !keptPlace ? reported() : keptPlace;
      if (keepPlace) keptPlace = p;
      rect = ownRect(p);
    } catch (_) { return; }
    const sig = `${rect.x},${rect.y},${rect.w},${rect.h}`;
    if (sig === publishedSig && Date.now() > answerUntil) return;
    publishedSig = sig;
    writeKey(MY_KEY, JSON.stringify({ x: rect.x, y: rect.y, w: rect.w, h: rect.h, t: Date.now() }));
  }
  // A drag asks the other windows for fresh rectangles.
  function ask() {
    askedAt = Date.now();
    writeKey(ASK_KEY, String(askedAt));
  }
  window.addEventListener('storage', (e) => {
    if (e.key !== ASK_KEY) return;
    answerUntil = Date.now() + ANSWER_MS;
    publishedSig = '';
    publish();
  });

  // The other windows' rectangles, fresh ones only (a closed window's key stays behind).
  // Sorted by key, so that "the first neighbour" is the same in every run.
  function neighbours() {
    const keys = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k && k.startsWith(KEY_PREFIX) && k !== MY_KEY) keys.push(k);
      }
    } catch (_) { return []; }
    keys.sort();
    const now = Date.now(), out = [];
    for (const k of keys) {
      const o = parse(readKey(k));
      if (!o || !num(o.x) || !num(o.y) || !num(o.w) || !num(o.h) || !num(o.t)) continue;
      if (now - o.t > STALE_MS) continue;
      out.push({ l: o.x, t: o.y, r: o.x + o.w, b: o.y + o.h, main: k === KEY_PREFIX + 'main' });
    }
    return out;
  }

  // ---------------------------------------------------------------- calibration
  // Where set-position puts the window versus where the page then says it is.
  let CAL = { x: 0, y: 0 };
  let calRun = null;
  function calibrate() {
    if (!calRun) calRun = runCalibration();
    return calRun;
  }
  async function waitStable(target) {
    let prev = reported(), now = prev;
    for (let i = 0; i < STABLE_READS; i++) {
      await sleep(STABLE_WAIT_MS);
      now = reported();
      const same = now.x === prev.x && now.y === prev.y;
      if (same && (!target || (now.x === target.x && now.y === target.y))) break;
      prev = now;
    }
    return now;
  }
  async function runCalibration() {
    const saved = parse(readKey(CAL_KEY));
    if (saved && num(saved.x) && num(saved.y)) {
      CAL = { x: saved.x, y: saved.y };
      return CAL;
    }
    try {
      const s0 = reported();
      await cur.setPosition(s0.x, s0.y);
      await sleep(CAL_WAIT_MS);
      const s1 = reported();
      const c = { x: s1.x - s0.x, y: s1.y - s0.y };
      if (c.x !== 0 || c.y !== 0) {
        await cur.setPosition(s0.x - c.x, s0.y - c.y);
        await waitStable(s0);
      }
      CAL = c;
      writeKey(CAL_KEY, JSON.stringify(c));
    } catch (_) {
      CAL = { x: 0, y: 0 };
    }
    return CAL;
  }

  // ---------------------------------------------------------------- the magnet
  // Corrections for the rectangle (x, y, w, h) against the neighbours: per axis
  // the smallest one within reach wins, the first found on a tie.
  function applySnap(x, y, w, h, list) {
    const G = gap(), AM = alignMain();
    const left = x, top = y, right = x + w, bottom = y + h;
    let dx = null, dy = null;
    const offerX = (d, reach) => { if (Math.abs(d) <= reach && (dx === null || Math.abs(d) < Math.abs(dx))) dx = d; };
    const offerY = (d, reach) => { if (Math.abs(d) <= reach && (dy === null || Math.abs(d) < Math.abs(dy))) dy = d; };
    for (const o of list) {
      const reach = o.main ? AM : SNAP;
      if (top < o.b + SNAP && bottom > o.t - SNAP) {
        offerX(o.r + G - left, SNAP);
        offerX(o.l - G - right, SNAP);
        offerY(o.t - top, reach);
        offerY(o.b - bottom, reach);
      }
      if (left < o.r + SNAP && right > o.l - SNAP) {
        offerY(o.b + G - top, SNAP);
        offerY(o.t - G - bottom, SNAP);
        offerX(o.l - left, reach);
        offerX(o.r - right, reach);
      }
    }
    return { x: x + (dx || 0), y: y + (dy || 0) };
  }

  // ---------------------------------------------------------------- dragging
  const drag = {
    on: false, press: null, head: null, pointerId: null,
    start: { x: 0, y: 0 }, startWin: null, nbrs: [],
    ev: null, mag: { x: 0, y: 0 }, lastPos: null, frame: 0,
  };

  function moveTo(p) {
    try { Promise.resolve(cur.setPosition(p.x - CAL.x, p.y - CAL.y)).catch(() => {}); } catch (_) { /* left where it is */ }
  }

  // The content's inset inside its window (0 for every window of ours: the content fills it).
  function inset() {
    const el = document.querySelector('.panel.solo') || document.querySelector('.deck');
    if (!el) return 0;
    return Math.max(0, Math.round(el.getBoundingClientRect().left * ratio()));
  }

  function unsnapped(ev) {
    const r = ratio(), sw = drag.startWin;
    return { x: sw.x + (ev.screenX * r - drag.start.x), y: sw.y + (ev.screenY * r - drag.start.y) };
  }
  function snapVisible(p) {
    const sw = drag.startWin;
    return applySnap(p.x + sw.ins, p.y + sw.ins, sw.w - 2 * sw.ins, sw.h - 2 * sw.ins, drag.nbrs);
  }

  function easeTo(m, target) {
    const n = m + (target - m) * EASE;
    return Math.abs(target - n) < 0.5 ? target : n;
  }

  function frame() {
    drag.frame = 0;
    if (!drag.on || !drag.ev) return;
    // The others' answers to the drag's question arrive after its start.
    if (Date.now() - askedAt > ANSWER_MS / 2) ask();
    drag.nbrs = neighbours();
    const sw = drag.startWin;
    const p = unsnapped(drag.ev);
    const s = snapVisible(p);
    const tx = s.x - (p.x + sw.ins), ty = s.y - (p.y + sw.ins);
    drag.mag.x = easeTo(drag.mag.x, tx);
    drag.mag.y = easeTo(drag.mag.y, ty);
    drag.lastPos = { x: Math.round(p.x + drag.mag.x), y: Math.round(p.y + drag.mag.y) };
    moveTo(drag.lastPos);
    // Keep pulling while the pointer rests.
    if ((drag.mag.x !== tx || drag.mag.y !== ty) && !drag.frame) drag.frame = requestAnimationFrame(frame);
  }

  async function onDown(e) {
    const head = e.currentTarget;
    if (e.button !== 0 || drag.on || drag.press) return;
    if (e.target instanceof Element && e.target.closest(NO_DRAG)) return;
    e.preventDefault();
    try { head.setPointerCapture(e.pointerId); } catch (_) { /* moves outside the head are lost */ }
    head.style.cursor = 'grabbing';
    const press = { screenX: e.screenX, screenY: e.screenY };
    drag.press = press;
    drag.head = head;
    drag.pointerId = e.pointerId;
    ask();
    await calibrate();
    // Released while the calibration ran: no drag.
    if (drag.press !== press) return;
    drag.press = null;
    drag.mag = { x: 0, y: 0 };
    let p;
    try { p = reported(); } catch (_) { endPress(head, e.pointerId); return; }
    const r = ratio();
    drag.startWin = { x: p.x, y: p.y, w: Math.round(window.innerWidth * r), h: Math.round(window.innerHeight * r), ins: inset() };
    const sw = drag.startWin;
    log(`begin scr=${sw.x},${sw.y} size=${sw.w}x${sw.h} CAL=${CAL.x},${CAL.y} ins=${sw.ins}`);
    drag.start = { x: press.screenX * r, y: press.screenY * r };
    drag.nbrs = neighbours();
    drag.ev = null;
    drag.lastPos = null;
    drag.on = true;
  }

  function onMove(e) {
    if (!drag.on || e.pointerId !== drag.pointerId) return;
    drag.ev = { screenX: e.screenX, screenY: e.screenY };
    if (!drag.frame) drag.frame = requestAnimationFrame(frame);
  }

  function endPress(head, pointerId) {
    try { if (head.hasPointerCapture(pointerId)) head.releasePointerCapture(pointerId); } catch (_) { /* already gone */ }
    head.style.cursor = 'grab';
  }

  function onUp(e) {
    if (e.pointerId !== drag.pointerId) return;
    const head = drag.head;
    if (!head) return;
    endPress(head, e.pointerId);
    drag.pointerId = null;
    if (drag.press) { drag.press = null; return; }
    if (!drag.on) return;
    drag.on = false;
    if (drag.frame) { cancelAnimationFrame(drag.frame); drag.frame = 0; }
    const sw = drag.startWin;
    if (drag.ev) {
      const s = snapVisible(unsnapped(drag.ev));
      drag.lastPos = { x: Math.round(s.x - sw.ins), y: Math.round(s.y - sw.ins) };
      moveTo(drag.lastPos);
      drag.ev = null;
    }
    if (drag.lastPos) log(`end lastPos=${drag.lastPos.x},${drag.lastPos.y} scrNow=${window.screenX},${window.screenY}`);
    setTimeout(publish, SETTLE_PUBLISH_MS);
    drag.nbrs = neighbours();
    settle();
    drag.lastPos = null;
  }

  // A window dropped beside the deck lines up with its top, one dropped above or
  // under it with its left; one dropped lower beside it stays where it is, so
  // panels can stack under one another.
  function settle() {
    const p = drag.lastPos, sw = drag.startWin;
    if (!p || !sw) return;
    const deck = drag.nbrs.find((o) => o.main);
    if (!deck) return;
    const G = gap(), T_ = tol(), N = near();
    const L = p.x + sw.ins, R = L + sw.w - 2 * sw.ins;
    const T = p.y + sw.ins, B = T + sw.h - 2 * sw.ins;
    const besideDeck = (Math.abs(L - (deck.r + G)) <= T_ || Math.abs((deck.l - G) - R) <= T_) && Math.abs(T - deck.t) <= N;
    const stackedDeck = (Math.abs(T - (deck.b + G)) <= T_ || Math.abs((deck.t - G) - B) <= T_) && Math.abs(L - deck.l) <= N;
    log(`settle drop=${p.x},${p.y} Tp=${T} L=${L} deck(t=${deck.t},l=${deck.l},r=${deck.r}) beside=${besideDeck} stacked=${stackedDeck} NEAR=${N}`);
    let to = null;
    if (besideDeck) to = { x: p.x, y: Math.round(deck.t - sw.ins) };
    else if (stackedDeck) to = { x: Math.round(deck.l - sw.ins), y: p.y };
    if (to && (to.x !== p.x || to.y !== p.y)) moveTo(to);
  }

  function takeOver(head) {
    head.removeAttribute('data-drag-region');
    head.setAttribute('data-snap-drag', '');
    head.style.cursor = 'grab';
    head.addEventListener('pointerdown', onDown);
  }

  // ---------------------------------------------------------------- start
  const placed = (p) => !!p && num(Number(p.x)) && num(Number(p.y)) && !(Number(p.x) === 0 && Number(p.y) === 0);
  let installed = false;
  async function install() {
    let p = null;
    try { p = await cur.outerPosition(); } catch (_) { return; }
    if (placed(p)) { takeOverHeads(); return; }
    // Some window managers report every window at 0,0 and refuse moves: such a
    // window keeps the shell's dragging. The deck window, though, is placed by
    // the page only after this ran and may still sit at 0,0 here: once the
    // shell reports a move somewhere else, the window can move itself.
    if (!p || typeof cur.onMoved !== 'function') return;
    let unlisten = null, done = false;
    const onMoved = (m) => {
      if (done || !placed(m)) return;
      done = true;
      if (typeof unlisten === 'function') { try { unlisten(); } catch (_) { /* gone */ } }
      takeOverHeads();
    };
    try {
      unlisten = await cur.onMoved(onMoved);
      if (done && typeof unlisten === 'function') unlisten();
    } catch (_) { /* no notifications: keep the shell's dragging */ }
  }
  function takeOverHeads() {
    if (installed) return;
    installed = true;
    const heads = document.querySelectorAll('[data-drag-region]');
    for (const head of heads) takeOver(head);
    // Captured pointer events reach the window too; listening here also ends a
    // drag whose capture could not be taken.
    if (heads.length) {
      window.addEventListener('pointermove', onMove);
      window.addEventListener('pointerup', onUp);
      window.addEventListener('pointercancel', onUp);
    }
  }

  // A hidden window cannot be dragged against: it stops looking where it is
  // and looks again as it is shown.
  let publishTimer = 0;
  function schedulePublish() {
    clearInterval(publishTimer);
    publishTimer = document.visibilityState === 'hidden' ? 0 : setInterval(publish, PUBLISH_MS, false);
    if (publishTimer) publish();
  }
  document.addEventListener('visibilitychange', schedulePublish);
  schedulePublish();
  setTimeout(() => { calibrate().then((c) => log(`cal-precalc ${c.x},${c.y}`)); }, PRECAL_MS);
  install();

  // For inspection; nothing outside the page writes these.
  window.SPINDREL_SNAP = { applySnap, neighbours, get cal() { return { ...CAL }; }, get dragging() { return drag.on; } };
})();
