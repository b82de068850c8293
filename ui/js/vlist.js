// Long lists drawn by the window in sight: only the rows that can be seen (and
// a margin above and below) are in the document. Every row of one list has
// the height of the rows first drawn; the list's own padding stands for the
// rows above and below, so the scroll bar, the scroll position and the room
// the list takes are those of the whole list, and a list of 20,000 rows costs
// what a list of forty does.
(function () {
  'use strict';
  const MARGIN_PX = 480;

  // scroller: the element that scrolls; box: the element that holds the rows
  // and nothing else; count: the number of rows; build(i): makes row i;
  // perLine(): rows side by side (a grid), 1 when absent; released(el, i):
  // told when a row leaves the document; margin: px drawn beyond the view.
  function windowedRows({ scroller, box, count, build, perLine, released, margin = MARGIN_PX }) {
    // count and build change with reset().
    let shown = new Map();
    // Paddings an earlier window on the same box left are not the box's own.
    box.style.paddingTop = box.style.paddingBottom = '';
    const cs = getComputedStyle(box);
    const padTop = parseFloat(cs.paddingTop) || 0;
    const padBottom = parseFloat(cs.paddingBottom) || 0;
    let rowH = 0;
    let firstLine = 0, lastLine = 0, lastPer = 0;
    let dead = false;
    // The engine's own scroll anchoring would follow rows this code takes out.
    scroller.style.overflowAnchor = 'none';
    const per = () => Math.max(1, Math.floor((perLine && perLine()) || 1));

    // Puts rows start..end-1 in the box in order, leaving in place the rows
    // that stay: a row that is moved or put back is styled again, one left
    // alone is not.
    let stale = null;
    function place(start, end) {
      const next = new Map(), want = [];
      for (let i = start; i < end; i++) {
        const el = shown.get(i) || build(i);
        next.set(i, el);
        want.push(el);
      }
      const keep = new Set(want);
      let cur = box.firstChild;
      for (const el of want) {
        if (cur === el) { cur = cur.nextSibling; continue; }
        if (el.parentNode === box) {
          while (cur && cur !== el) { const n = cur.nextSibling; cur.remove(); cur = n; }
          cur = el.nextSibling;
          continue;
        }
        box.insertBefore(el, cur);
      }
      while (cur) { const n = cur.nextSibling; cur.remove(); cur = n; }
      for (const old of [shown, stale]) {
        if (!old) continue;
        for (const [i, el] of old) if (!keep.has(el) && released) released(el, i);
      }
      stale = null;
      shown = next;
    }
    // The distance from one line of rows to the next, read from the rows drawn.
    function measure() {
      const p = per();
      const a = shown.get(firstLine * p), b = shown.get((firstLine + 1) * p);
      if (a && b) return b.getBoundingClientRect().top - a.getBoundingClientRect().top;
      if (a) {
        const m = getComputedStyle(a);
        return a.getBoundingClientRect().height + (parseFloat(m.marginTop) || 0) + (parseFloat(m.marginBottom) || 0);
      }
      return 0;
    }
    // Rows drawn since the last look may have another height (a font came,
    // the width changed): the line at the top of the view stays there, and a
    // view at the end of the list stays at the end.
    function rescale(h, lines) {
      const old = rowH;
      const atEnd = scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
      const past = (scroller.getBoundingClientRect().top - (box.getBoundingClientRect().top + padTop)) / old;
      rowH = h;
      box.style.paddingTop = (padTop + firstLine * h) + 'px';
      box.style.paddingBottom = (padBottom + (lines - lastLine) * h) + 'px';
      if (atEnd) scroller.scrollTop = scroller.scrollHeight;
      else if (past > 0) scroller.scrollTop += past * (h - old);
    }
    // Where the view was at the last look at the layout: the top of the view
    // from the first row, the scroll position and the view's height. What
    // sits above the rows can only push them down, so the top of the view
    // from the first row is never more than the scroll position.
    let seenTop = 0, seenScroll = 0, seenView = 0;
    // Rows in sight by the last look, without reading the layout: a key typed
    // into a filter pays for one layout, the frame's. The next frame looks
    // again and puts right what the list above the rows moved.
    let later = 0;
    function lookLater() {
      if (later || dead) return;
      later = requestAnimationFrame(() => { later = 0; update(); });
    }
    function placeBySeen() {
      const p = per();
      const lines = Math.ceil(count / p);
      if (!rowH || !lines) { update(); return; }
      const from = Math.max(0, Math.min(lines, Math.floor((seenTop - margin) / rowH)));
      const to = Math.max(from, Math.min(lines, Math.ceil((Math.max(seenTop, seenScroll) + seenView + margin) / rowH)));
      firstLine = from; lastLine = to; lastPer = p;
      place(from * p, Math.min(count, to * p));
      putPadding(from, lines - to);
      lookLater();
    }
    const putPadding = (above, below) => {
      const top = (padTop + above * rowH) + 'px', bottom = (padBottom + below * rowH) + 'px';
      if (box.style.paddingTop !== top) box.style.paddingTop = top;
      if (box.style.paddingBottom !== bottom) box.style.paddingBottom = bottom;
    };
    function update() {
      if (dead) return;
      const p = per();
      const lines = Math.ceil(count / p);
      if (!lines) { place(0, 0); box.style.paddingTop = box.style.paddingBottom = ''; return; }
      if (!rowH) {
        // A grid tells how many tiles share a line once it holds some.
        let q = p;
        for (let k = 0; k < 3; k++) {
          firstLine = 0; lastLine = Math.min(Math.ceil(count / q), 2);
          place(0, Math.min(count, lastLine * q));
          if (per() === q) break;
          q = per();
        }
        rowH = measure();
        if (!(rowH > 0)) return;
        return update();
      }
      // One look at the layout per call: rows whose height changed are
      // measured again by the next call (a scroll, a resize, a font).
      const h = measure();
      if (h > 0 && Math.abs(h - rowH) >= 0.5) rescale(h, lines);
      const sRect = scroller.getBoundingClientRect();
      const top = sRect.top - (box.getBoundingClientRect().top + padTop);
      const view = scroller.clientHeight || sRect.height;
      seenTop = top; seenScroll = scroller.scrollTop; seenView = view;
      const from = Math.max(0, Math.min(lines, Math.floor((top - margin) / rowH)));
      const to = Math.max(from, Math.min(lines, Math.ceil((top + view + margin) / rowH)));
      const same = from === firstLine && to === lastLine && p === lastPer && shown.size;
      firstLine = from; lastLine = to; lastPer = p;
      if (!same) place(from * p, Math.min(count, to * p));
      putPadding(from, lines - to);
    }
    const onScroll = () => update();
    scroller.addEventListener('scroll', onScroll, { passive: true });
    let ro = null;
    if (typeof ResizeObserver === 'function') {
      ro = new ResizeObserver(() => update());
      ro.observe(scroller);
    }
    const onFonts = () => update();
    if (document.fonts && document.fonts.addEventListener) document.fonts.addEventListener('loadingdone', onFonts);
    update();
    return {
      update,
      // The rows may have moved in the view (what is above them changed):
      // looked at with the next frame.
      refresh: lookLater,
      get count() { return count; },
      element: (i) => shown.get(i) || null,
      shown: () => shown,
      // Other rows in the same list (a filter): the rows' height is kept.
      reset(n, make) {
        // The rows drawn stay in the box until the new ones are placed, so a
        // row that shows again is not put back.
        stale = shown;
        shown = new Map();
        count = n;
        build = make;
        placeBySeen();
      },
      // Puts a new element in place of row i, when that row is drawn.
      replace(i, el) {
        const old = shown.get(i);
        if (!old || old === el) return;
        old.replaceWith(el);
        shown.set(i, el);
        if (released) released(old, i);
      },
      // Brings row i into sight (centred) and gives its element.
      scrollTo(i) {
        if (!(i >= 0 && i < count)) return null;
        update();
        if (rowH > 0) {
          const line = Math.floor(i / per());
          const sRect = scroller.getBoundingClientRect();
          const rowTop = box.getBoundingClientRect().top + padTop + line * rowH - sRect.top + scroller.scrollTop;
          scroller.scrollTop = Math.max(0, rowTop - (scroller.clientHeight - rowH) / 2);
          update();
        }
        return shown.get(i) || null;
      },
      destroy() {
        dead = true;
        if (later) cancelAnimationFrame(later);
        scroller.removeEventListener('scroll', onScroll);
        if (ro) ro.disconnect();
        if (document.fonts && document.fonts.removeEventListener) document.fonts.removeEventListener('loadingdone', onFonts);
      },
    };
  }
  window.windowedRows = windowedRows;
})();
