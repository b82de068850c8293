// The readable-text measure, shared by the Chromium test and the check in the
// real program's WebKitGTK: window.contrastProbe.texts() lists the visible
// texts with their colours and boxes; measure() compares each text's colour
// with the pixels behind it in a shot of the page taken with every text made
// transparent, measureDrawn() the pixels drawn for it with those behind.
(function () {
  'use strict';
  // The texts on screen, each with its colour, size and boxes; only the parts
  // not covered by something else and inside the window count.
  function texts() {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const vw = innerWidth, vh = innerHeight;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.nodeValue.trim()) continue;
      const el = n.parentElement;
      // Left out: disabled controls, decoration hidden from assistive technology,
      // and the cassette art (the drawn cassettes and the print on the photo's label).
      if (!el || el.closest('svg, script, style, option, [disabled], [aria-disabled="true"], .disabled, [aria-hidden="true"], [data-cass-png], .vcass')) continue;
      const cs = getComputedStyle(el);
      if (cs.visibility !== 'visible') continue;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      if (opacity < 0.05) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const boxes = [];
      // What the boxes of ancestors that clip their content leave of the text.
      const clips = [];
      for (let e = el; e && e !== document.body; e = e.parentElement) {
        const o = getComputedStyle(e);
        if (o.overflowX !== 'visible' || o.overflowY !== 'visible') clips.push(e.getBoundingClientRect());
      }
      for (const r of range.getClientRects()) {
        let x0 = Math.max(0, r.left), y0 = Math.max(0, r.top), x1 = Math.min(vw, r.right), y1 = Math.min(vh, r.bottom);
        for (const c of clips) { x0 = Math.max(x0, c.left); y0 = Math.max(y0, c.top); x1 = Math.min(x1, c.right); y1 = Math.min(y1, c.bottom); }
        if (x1 - x0 < 2 || y1 - y0 < 2) continue;
        const hit = document.elementFromPoint((x0 + x1) / 2, (y0 + y1) / 2);
        if (!hit || !(hit === el || el.contains(hit) || (hit.contains(el) && cs.pointerEvents === 'none'))) continue;
        boxes.push([x0, y0, x1, y1]);
      }
      if (!boxes.length) continue;
      const size = parseFloat(cs.fontSize), weight = Number(cs.fontWeight) || 400;
      const fill = cs.webkitTextFillColor && cs.webkitTextFillColor !== cs.color ? cs.webkitTextFillColor : cs.color;
      // A text painted fully transparent is drawn by other means (the marquee's canvas).
      if (/^rgba\(.*,\s*0\)$/.test(fill)) continue;
      let where = el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.classList.length ? '.' + [...el.classList].join('.') : '');
      if (el.parentElement && !el.id) where = (el.parentElement.id ? '#' + el.parentElement.id : el.parentElement.className || el.parentElement.tagName.toLowerCase()) + ' > ' + where;
      // A text of symbols only (▶, ⏏, ★) is an icon: 3:1, as for large text.
      const icon = !/[\p{L}\p{N}]/u.test(n.nodeValue);
      out.push({ text: n.nodeValue.trim().slice(0, 40), where, fill, opacity, large: icon || size >= 24 || (size >= 18.66 && weight >= 700), boxes });
    }
    return out;
  }

  // Each text's contrast against the pixels behind it (the median over a few
  // points of each box). The shot is an image URL; origin is where the page's
  // top left corner lies in it (a shot of the whole screen).
  async function measure({ shot, texts: list, origin = [0, 0] }) {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject(new Error('shot not loaded')); img.src = shot; });
    const c = document.createElement('canvas');
    c.width = Math.min(img.width - origin[0], innerWidth);
    c.height = Math.min(img.height - origin[1], innerHeight);
    const g = c.getContext('2d');
    g.drawImage(img, -origin[0], -origin[1]);
    const data = g.getImageData(0, 0, c.width, c.height).data;
    const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const lum = ([r, gg, b]) => 0.2126 * lin(r) + 0.7152 * lin(gg) + 0.0722 * lin(b);
    const parse = (s) => { const m = s.match(/[\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
    const hex = (p) => '#' + p.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
    return list.map((t) => {
      const [r, gg, b, a0] = parse(t.fill);
      const a = a0 * t.opacity;
      const ratios = [], under = [];
      for (const [x0, y0, x1, y1] of t.boxes) {
        for (const fx of [0.15, 0.5, 0.85]) for (const fy of [0.3, 0.5, 0.7]) {
          const x = Math.min(c.width - 1, Math.floor(x0 + (x1 - x0) * fx)), y = Math.min(c.height - 1, Math.floor(y0 + (y1 - y0) * fy));
          const i = (y * c.width + x) * 4;
          const bg = [data[i], data[i + 1], data[i + 2]];
          const fg = [r * a + bg[0] * (1 - a), gg * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];
          const l1 = lum(fg), l2 = lum(bg);
          ratios.push((Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05));
          under.push(bg);
        }
      }
      const order = ratios.map((v, i) => i).sort((i, j) => ratios[i] - ratios[j]);
      const mid = order[Math.floor(order.length / 2)];
      return { ...t, ratio: ratios[mid], fg: hex([r, gg, b]) + (a < 1 ? `@${a.toFixed(2)}` : ''), bg: hex(under[mid]) };
    });
  }

  // Each text's contrast as drawn: the page shot with its texts (shown) and
  // without them (hidden); every pixel of a text's boxes is compared with the
  // same pixel behind it, and the text counts as strong as the pixels of its
  // strokes' cores (the top few hundredths of the box), so thin strokes that
  // the rasteriser blends into the background count for what they show.
  async function measureDrawn({ shown, hidden, texts: list, origin = [0, 0] }) {
    const pixels = async (src) => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject(new Error('shot not loaded')); img.src = src; });
      const c = document.createElement('canvas');
      c.width = innerWidth; c.height = innerHeight;
      const g = c.getContext('2d');
      g.drawImage(img, -origin[0], -origin[1]);
      return g.getImageData(0, 0, c.width, c.height).data;
    };
    const [on, off] = [await pixels(shown), await pixels(hidden)];
    const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const lum = (d, i) => 0.2126 * lin(d[i]) + 0.7152 * lin(d[i + 1]) + 0.0722 * lin(d[i + 2]);
    const hex = (d, i) => '#' + [d[i], d[i + 1], d[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    return list.map((t) => {
      const seen = [];
      for (const [x0, y0, x1, y1] of t.boxes) {
        for (let y = Math.floor(y0); y < Math.ceil(y1) && y < innerHeight; y++) {
          for (let x = Math.floor(x0); x < Math.ceil(x1) && x < innerWidth; x++) {
            const i = (y * innerWidth + x) * 4;
            const l1 = lum(on, i), l2 = lum(off, i);
            seen.push([(Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05), i]);
          }
        }
      }
      seen.sort((a, b) => b[0] - a[0]);
      const [ratio, i] = seen[Math.floor(seen.length * 0.01)] || [1, 0];
      return { ...t, ratio, fg: hex(on, i), bg: hex(off, i) };
    });
  }

  // Every text made transparent, for the shot of what lies behind them.
  const HIDE_TEXT = `*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important;
    text-shadow: none !important; transition: none !important; caret-color: transparent !important; }`;
  function hideTexts() {
    const s = document.createElement('style');
    s.textContent = HIDE_TEXT;
    document.head.appendChild(s);
    return () => s.remove();
  }
  // The measured texts below their minimum, as lines naming the state.
  const failures = (measured, state) => measured.filter((t) => t.ratio < (t.large ? 3 : 4.5))
    .map((t) => `${state}: "${t.text}" (${t.where}) ${t.fg} on ${t.bg} = ${t.ratio.toFixed(2)}`);
  window.contrastProbe = Object.freeze({ texts, measure, measureDrawn, hideTexts, failures });
})();
