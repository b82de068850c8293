// Runs in every window of the real shell for the long-tape drags: the deck
// opens the tapes window, which opens the tape LONG_TAPE and from then on
// tells the test, on standard error, each time it changes: the contents'
// scroll position, how often they were drawn anew, the rows in sight, each as [side, index, title,
// x, y] with x y the row's centre in the window.
(function () {
  'use strict';
  const label = window.__SPINDREL_INTERNALS__.label;
  const S = window.__SPINDREL__;
  const log = (msg) => S.invoke('debug_log', { msg: 'longtape ' + msg }).catch(() => {});
  const later = (f) => setTimeout(f, 100);
  if (label === 'main') {
    S.invoke('open_panel', { name: 'lib' }).catch((e) => log('no tapes window: ' + e));
    return;
  }
  if (label !== 'lib') return;
  const centre = (e) => {
    if (!e || !e.getClientRects().length) return null;
    const q = e.getBoundingClientRect();
    return [Math.round(q.left + q.width / 2), Math.round(q.top + q.height / 2)];
  };
  const shown = (id) => { const f = document.getElementById(id); return !!f && !f.hidden; };
  // Each time the contents are drawn anew (their whole inside replaced).
  let opened = false, last = '', draws = 0, watched = null;
  function look() {
    const b = document.getElementById('cassViewBody');
    const row = [...document.querySelectorAll('#cassList .ulib-tape-row')].find((r) => r.textContent.includes(window.LONG_TAPE));
    if (!opened && row) { row.click(); opened = true; }
    if (b && watched !== b) {
      watched = b;
      new MutationObserver(() => { draws++; }).observe(b, { childList: true });
    }
    if (b && b.querySelector('.cv-row')) {
      const o = b.getBoundingClientRect();
      const rows = [];
      for (const r of b.querySelectorAll('.cv-row')) {
        const q = r.getBoundingClientRect();
        if (q.top < o.top || q.bottom > o.bottom) continue;
        rows.push([Number(r.dataset.side), Number(r.dataset.i), r.querySelector('.pl-title').textContent,
          Math.round(q.left + q.width / 2), Math.round(q.top + q.height / 2)]);
      }
      const marks = { info: centre(b.querySelector('.cv-row[data-side="0"][data-i="35"] .cv-info')),
        save: shown('metaOverlay') ? centre(document.getElementById('metaSave')) : null, editor: shown('metaOverlay'),
        findCover: centre([...document.querySelectorAll('.tape-ctx .tape-ctx-item')].find((e) => e.textContent.includes('Find cover'))),
        add: centre(document.querySelector('#cfGrid .cf-cell .cf-add')), finder: shown('coverFinder') };
      const state = JSON.stringify({ top: Math.round(b.scrollTop), draws, rows, marks });
      if (state !== last) { last = state; log('state ' + state); }
    }
    later(look);
  }
  look();
})();
