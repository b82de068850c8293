// The idle marquee's caption, drawn once with its glow into an image that the
// marquee then slides. As text with a blurred shadow it was drawn and blurred
// again at each of its 30 steps a second; as an image a step is a copy. The
// text stays in the page (for reading it), only transparent, and the image is
// drawn again when its size changes (the fonts come, the window's scale).
(function () {
  'use strict';
  const SHADOW = /^(rgba?\([^)]*\)|#[0-9a-f]+)\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px$/i;

  // One caption (the run holds two, side by side) as a PNG of its box.
  function captionURL(span) {
    const w = span.offsetWidth, h = span.offsetHeight;
    if (!w || !h) return null;
    const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
    const c = document.createElement('canvas');
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
    const ctx = c.getContext('2d');
    if (!ctx || !('letterSpacing' in ctx)) return null;
    const cs = getComputedStyle(span);
    const shadow = SHADOW.exec(cs.textShadow.trim());
    // Where the page puts the text: a point on its baseline at its start.
    const probe = document.createElement('i');
    probe.style.cssText = 'display:inline-block;width:0;height:0;vertical-align:baseline';
    span.insertBefore(probe, span.firstChild);
    const box = span.getBoundingClientRect(), at = probe.getBoundingClientRect();
    probe.remove();
    ctx.scale(dpr, dpr);
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    ctx.letterSpacing = cs.letterSpacing;
    ctx.textBaseline = 'alphabetic';
    ctx.fillStyle = cs.color;
    if (shadow) {
      ctx.shadowColor = shadow[1];
      ctx.shadowOffsetX = Number(shadow[2]) * dpr;
      ctx.shadowOffsetY = Number(shadow[3]) * dpr;
      ctx.shadowBlur = Number(shadow[4]) * dpr;
    }
    // The image lies on whole device pixels, the text where the layout put it.
    const snap = (v) => Math.round(v * dpr) / dpr;
    ctx.fillText(span.textContent, at.left - snap(box.left), at.top - snap(box.top));
    try { return { url: c.toDataURL('image/png'), w, h }; } catch (_) { return null; }
  }

  function prerenderMarquee(run) {
    const span = run && run.querySelector('span');
    if (!span || typeof ResizeObserver !== 'function' || !document.fonts) return;
    let drawn = '';
    const draw = () => {
      const dpr = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
      const key = `${span.offsetWidth}x${span.offsetHeight}@${dpr}`;
      if (!span.offsetWidth || key === drawn) return;
      // Measured as the page lays it out: as text, not as the image.
      run.classList.remove('is-drawn');
      const img = captionURL(span);
      if (!img) return;
      drawn = key;
      run.style.backgroundImage = `url("${img.url}")`;
      run.style.backgroundSize = `${img.w}px ${img.h}px`;
      run.classList.add('is-drawn');
    };
    document.fonts.ready.then(() => {
      draw();
      new ResizeObserver(draw).observe(span);
      // A face that comes later may keep the caption's size.
      document.fonts.addEventListener('loadingdone', () => { drawn = ''; draw(); });
    });
  }
  window.prerenderMarquee = prerenderMarquee;
})();
