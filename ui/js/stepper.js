// The endless stepped animations of the style sheet (reels, lamps, the idle
// marquee), moved a step at a time from a timer instead of by the engine.
// A running CSS animation is looked at on every frame of the display, 60
// times a second, even when it changes only 5 or 15 times a second: each of
// those frames wakes the page and the program, and so does an animation
// paused and moved by its time. Here each such animation is taken from the
// engine as it starts and its target is given the values of its keyframes at
// each of its steps, so the page wakes only when something moves. The style
// sheet still says which animation runs and whether it runs
// (animation-play-state): a held animation keeps its place, and one the style
// sheet no longer names (the seek's fast turn ends, a dot goes off air) gives
// its target back to the style sheet.
(function () {
  'use strict';
  // All of them step on one clock of 30 ticks a second, so that those that
  // step together share a repaint: ticks a step, by keyframes name.
  const TICK_MS = 1000 / 30;
  const STEP_TICKS = {
    reel165x2: 2, reel225x2: 2, reel15: 1, glowpulse: 6, 'glowpulse-10': 6, 'glowpulse-30': 2, 'glowpulse-21': 2,
    marquee: 1, rdbar: 1, recpulse: 6,
  };
  const held = new Map();  // CSSAnimation -> its target, keyframes and own time in ticks
  // Other work that changes what is seen on the clock (the meters' newest
  // levels), by key: [work, the tick it waits for]. It runs in the same turn
  // as the steps of its tick, so that they share the page's wake and repaint.
  const work = new Map();
  let timer = 0, timerTick = -1, lastTick = -1;
  const tickNow = () => Math.floor(performance.now() / TICK_MS);

  function stepOf(a) {
    return typeof CSSAnimation === 'function' && a instanceof CSSAnimation ? STEP_TICKS[a.animationName] : undefined;
  }
  // The play state the style sheet gives the animation now, or none when it
  // no longer names it there or its target is not drawn at all (in a
  // display: none subtree, where the engine drops an animation and starts it
  // afresh once the target is drawn again).
  const drawn = (el) => (typeof el.checkVisibility === 'function' ? el.checkVisibility() : el.getClientRects().length > 0);
  function stateOf(h) {
    if (!h.el.isConnected || !drawn(h.el)) return null;
    const cs = getComputedStyle(h.el);
    const names = cs.animationName.split(',').map((v) => v.trim());
    const states = cs.animationPlayState.split(',').map((v) => v.trim());
    const i = names.indexOf(h.name);
    return i < 0 ? null : (states[i] || states[0]);
  }
  // A keyframe's easing as a function of the interval's progress: steps(n)
  // and step-end as the style sheet uses them, anything else as linear.
  function eased(easing, local) {
    if (easing === 'step-end') return 0;
    const steps = /^steps\((\d+)/.exec(easing || '');
    return steps ? Math.floor(local * Number(steps[1]) + 1e-6) / Number(steps[1]) : local;
  }
  // The numbers of `b` put in place of those of `a`, `f` of the way there; a
  // zero takes the other's unit (translateX(0) to translateX(-50%)).
  const NUMBER = /(-?\d*\.?\d+(?:e-?\d+)?)([a-z%]*)/gi;
  function between(a, b, f) {
    if (f <= 0 || a === b) return a;
    const to = [...b.matchAll(NUMBER)];
    let i = 0;
    return a.replace(NUMBER, (_, v, unit) => {
      const t = to[i++];
      if (!t) return v + unit;
      const u = Number(v) === 0 && unit !== t[2] ? t[2] : unit;
      return String(Number(v) + (Number(t[1]) - Number(v)) * f) + u;
    });
  }
  // What the keyframes give `ms` into the animation, as [property, value] pairs.
  function valuesAt(h, ms) {
    const { frames, duration, direction } = h;
    const round = Math.floor(ms / duration);
    let p = (ms - round * duration) / duration;
    if (direction === 'reverse' || (direction === 'alternate' && round % 2) ||
        (direction === 'alternate-reverse' && !(round % 2))) p = 1 - p;
    const out = [];
    for (const prop of h.props) {
      const own = frames.filter((k) => k[prop] !== undefined);
      let i = 0;
      while (i + 1 < own.length && own[i + 1].computedOffset <= p + 1e-9) i += 1;
      const a = own[i], b = own[i + 1];
      if (!b) { out.push([prop, String(a[prop])]); continue; }
      const local = (p - a.computedOffset) / (b.computedOffset - a.computedOffset);
      out.push([prop, between(String(a[prop]), String(b[prop]), eased(a.easing, local))]);
    }
    return out;
  }
  // The engine's animation goes; its target then shows the step's values as
  // its own style, written only when they change.
  function take(tick) {
    for (const a of document.getAnimations()) {
      if (held.has(a) || a.playState !== 'running') continue;
      const k = stepOf(a);
      const el = a.effect && a.effect.target;
      if (k === undefined || !el || !el.style) continue;
      const frames = a.effect.getKeyframes();
      const timing = a.effect.getTiming();
      const skip = new Set(['offset', 'computedOffset', 'easing', 'composite']);
      const props = Object.keys(frames[0] || {}).filter((p) => !skip.has(p));
      if (!props.length || typeof timing.duration !== 'number' || !(timing.duration > 0)) continue;
      // Its time in whole ticks, put in step with the clock: it steps on the
      // ticks that are a multiple of its step, as the others do.
      let ticks = Math.round((Number(a.currentTime) || 0) / TICK_MS);
      ticks -= ((ticks - tick) % k + k) % k;
      ticks = Math.max(0, ticks);
      a.cancel();
      const h = { el, name: a.animationName, frames, duration: timing.duration, direction: timing.direction,
        props, ticks, shown: -1, held: false };
      held.set(a, h);
      show(h);
    }
  }
  function show(h) {
    const k = STEP_TICKS[h.name];
    const shown = Math.floor(h.ticks / k) * k;
    if (shown === h.shown) return;
    h.shown = shown;
    for (const [prop, value] of valuesAt(h, shown * TICK_MS)) {
      if (h.el.style[prop] !== value) h.el.style[prop] = value;
    }
  }
  function release(a, h) {
    held.delete(a);
    for (const prop of h.props) h.el.style[prop] = '';
  }
  function step(tick) {
    for (const [key, [fn, at]] of Array.from(work)) {
      if (at > tick) continue;
      work.delete(key);
      try { fn(); } catch (e) { console.error(e); }
    }
    const passed = lastTick < 0 ? 0 : Math.max(0, tick - lastTick);
    lastTick = tick;
    take(tick);
    let next = Infinity;
    for (const [a, h] of held) {
      const state = stateOf(h);
      // Gone, or the style sheet gave it another animation or none.
      if (!state) { release(a, h); continue; }
      const k = STEP_TICKS[h.name];
      if (state !== 'running') { h.held = true; continue; }
      // Going on after a hold: back in step with the clock.
      if (h.held) { h.held = false; h.ticks += (((tick - h.ticks) % k) + k) % k; } else h.ticks += passed;
      show(h);
      next = Math.min(next, k - (((tick % k) + k) % k));
    }
    if (next === Infinity) lastTick = -1;
    for (const [, at] of work.values()) next = Math.min(next, at - tick);
    if (next !== Infinity) schedule(tick + next);
  }
  // The clock's timer for tick `at`, unless it is set for that tick or an
  // earlier one. A timer's delay is a whole number of milliseconds, cut down,
  // so it is rounded up; one that fires a little early still counts as its tick.
  function schedule(at) {
    if (document.visibilityState === 'hidden' || (timer && timerTick <= at)) return;
    if (timer) clearTimeout(timer);
    timerTick = at;
    timer = setTimeout(() => { timer = 0; step(Math.max(tickNow(), at)); }, Math.max(1, Math.ceil(at * TICK_MS - performance.now())));
  }
  // Something may have started or stopped: look again at once.
  function wake() {
    if (timer) { clearTimeout(timer); timer = 0; }
    if (document.visibilityState === 'hidden') { lastTick = -1; return; }
    step(tickNow());
  }
  // Runs `fn` at the next tick that is a multiple of `every`; the newest work
  // under a key replaces what was waiting under it.
  function onTick(key, fn, every = 1) {
    const at = (Math.floor(tickNow() / every) + 1) * every;
    work.set(key, [fn, at]);
    schedule(at);
  }
  onTick.cancel = (key) => { work.delete(key); };
  document.addEventListener('animationstart', () => wake(), true);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') { if (timer) clearTimeout(timer); timer = 0; lastTick = -1; } else wake();
  });
  window.stepAnimations = wake;
  window.onClockTick = onTick;
})();
