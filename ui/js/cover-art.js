// Style helpers for labels made on the web service: a font stack per font id
// and the text colour of a label zone.
(function () {
  'use strict';
  const FONT_STACKS = new Map([
    ['mono', "'IBM Plex Mono', ui-monospace, monospace"],
    ['sans', "'Archivo', system-ui, sans-serif"],
    ['serif', "Georgia, 'Times New Roman', serif"],
    ['condensed', "'Arial Narrow', 'Archivo', sans-serif"],
    ['marker', "'Permanent Marker', 'Comic Sans MS', cursive"],
    ['hand', "'Caveat', 'Segoe Script', 'Bradley Hand', cursive"],
  ]);
  const INK_DARK = '#141414';
  const INK_LIGHT = '#f4f4f0';
  const LUMA_LIGHT = 0.6;

  function wcFontCss(id) {
    return FONT_STACKS.get(typeof id === 'string' ? id : '') || FONT_STACKS.get('mono');
  }

  function wcTextInk(zone) {
    const z = zone || {};
    if (typeof z.textColor === 'string' && z.textColor && z.textColor !== 'auto') return z.textColor;
    const m = /^#([0-9a-f]{6})$/i.exec(typeof z.color === 'string' ? z.color.trim() : '');
    if (!m) return INK_LIGHT;
    const n = parseInt(m[1], 16);
    const luma = (0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255)) / 255;
    return luma > LUMA_LIGHT ? INK_DARK : INK_LIGHT;
  }

  window.wcFontCss = wcFontCss;
  window.wcTextInk = wcTextInk;
})();
