// The VU meter's bars, drawn into one canvas. As elements, each bar that
// changed was a rectangle of its own to repaint, with its glow (a blurred
// box-shadow) blurred again at every step; past a handful of rectangles the
// page repaints everything between them, reels and bay included. In one
// canvas a step repaints the meter alone, and each bar is a copy of a sprite:
// the bar with its glow, drawn once per size and colour.
(function () {
  'use strict';
  const GAP = 2, HEIGHT = 16, RADIUS = 1, GLOW = 4, ALPHA = 0.85;
  // Room around the bars for the glow, in CSS pixels.
  const MARGIN = 8;

  function VuBars(box, count) {
    const canvas = document.createElement('canvas');
    canvas.className = 'vu-bars-canvas';
    box.textContent = '';
    box.appendChild(canvas);
    const ctx = canvas.getContext('2d');
    let key = '', sprites = new Map(), shown = '';
    let heights = new Array(count).fill(6);

    // The bar with its glow, W x H device pixels, on a sprite MARGIN wider on each side.
    function sprite(w, h, dpr, fill, glow) {
      const name = w + 'x' + h;
      let s = sprites.get(name);
      if (s) return s;
      const m = Math.round(MARGIN * dpr);
      s = document.createElement('canvas');
      s.width = w + 2 * m;
      s.height = h + 2 * m;
      const c = s.getContext('2d');
      c.shadowColor = glow;
      c.shadowBlur = GLOW * dpr;
      c.fillStyle = fill;
      c.beginPath();
      if (typeof c.roundRect === 'function') c.roundRect(m, m, w, h, Math.min(RADIUS * dpr, w / 2, h / 2));
      else c.rect(m, m, w, h);
      c.fill();
      sprites.set(name, s);
      return s;
    }

    function paint() {
      const W = box.clientWidth;
      if (!ctx || !W) { shown = ''; return; }
      const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
      const cs = getComputedStyle(box);
      const fill = cs.getPropertyValue('--acc').trim() || '#ffab2e';
      const glow = cs.getPropertyValue('--acc-glow').trim() || 'rgba(255,171,46,.5)';
      const k = [W, dpr, fill, glow].join('|');
      const drawn = k + '|' + heights.join(',');
      if (drawn === shown) return;
      if (k !== key) {
        key = k;
        sprites = new Map();
        canvas.width = Math.round((W + 2 * MARGIN) * dpr);
        canvas.height = Math.round((HEIGHT + 2 * MARGIN) * dpr);
      }
      shown = drawn;
      const m = Math.round(MARGIN * dpr);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.globalAlpha = ALPHA;
      // The bars share the width as flex items with gaps would, each edge on a
      // device pixel as the page snaps a box's edges, standing on the bottom.
      const bw = (W - GAP * (count - 1)) / count;
      const bottom = Math.round(HEIGHT * dpr);
      for (let i = 0; i < count; i++) {
        const x0 = Math.round(i * (bw + GAP) * dpr), x1 = Math.round((i * (bw + GAP) + bw) * dpr);
        const top = Math.round((HEIGHT - HEIGHT * heights[i] / 100) * dpr);
        const h = Math.max(1, bottom - top), w = x1 - x0;
        if (w <= 0) continue;
        ctx.drawImage(sprite(w, h, dpr, fill, glow), x0, bottom - h);
      }
    }

    // Heights in percent of the meter, one a bar.
    function draw(list) {
      heights = list.slice(0, count);
      while (heights.length < count) heights.push(6);
      paint();
    }
    return { draw };
  }
  window.VuBars = VuBars;
})();
