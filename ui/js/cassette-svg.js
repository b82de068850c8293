// Cassette drawing shared by the deck, the mini player and the tapes library.
(function () {
  'use strict';
  const RULER_TICKS = [8, 21, 34, 47, 60];
  const RIM_DOTS = 18;

  // The reel window in the middle of a cassette: two tape packs, two hub rims
  // (class cass-reel, so the deck can pause, speed up or reverse them) and the
  // ruler moulded in the glass. The containing band sets --tape1/2, --hub1, --gear.
  function rimDotsSVG() {
    let dots = '';
    for (let i = 0; i < RIM_DOTS; i++) {
      const a = (i / RIM_DOTS) * 2 * Math.PI;
      const x = (40 + 17.6 * Math.cos(a)).toFixed(2), y = (40 + 17.6 * Math.sin(a)).toFixed(2);
      dots += `<circle cx="${x}" cy="${y}" r="2.3"/>`;
    }
    return `<svg class="cass-rim-dots" viewBox="0 0 80 80" aria-hidden="true">${dots}</svg>`;
  }
  function cassetteTapeWindowHTML() {
    const ticks = RULER_TICKS.map((x) => `<i class="cass-tick" style="left:${x}px"></i>`).join('');
    const dots = rimDotsSVG();
    return '<div class="cass-window">' +
      '<i class="tape-roll tape-roll-l"></i><i class="tape-roll tape-roll-r"></i>' +
      `<i class="cass-rim cass-rim-l cass-reel">${dots}</i><i class="cass-rim cass-rim-r cass-reel">${dots}</i>` +
      '<i class="cass-ruler"></i>' + ticks + '</div>';
  }

  // ---------------------------------------------------------------- vector cassette
  const LAYOUTS = new Set(['classic', 'stripes80', 'wedge80', 'neon80', 'fullband', 'blocks', 'techno', 'retro']);
  const SHELLS = new Set(['standard', 'slim', 'transparent']);
  const PHOTO_SHELL = 'uploads/cassette-crop.png';
  const TOOLTIP = 'Switch view (cassette / LCD)';
  const DEFAULT_TITLE = 'Zedazi';
  const DEFAULT_ARTIST = 'The Spindrels';
  const DEFAULT_SIDE = 'A';
  const DEFAULT_LEN = '90';
  const DEFAULT_TYPE = 'TYPE I · NORMAL POSITION';
  const ENDLESS = '∞';

  // design key → [custom property, default]
  const COLOURS = [
    ['shellLight', '--cass1', '#3a3a41'],
    ['shellMid', '--cass2', '#26262c'],
    ['shellDark', '--cass3', '#15151a'],
    ['cassEdge', '--cassEdge', '#07070a'],
    ['cassScrew', '--cassScrew', '#43434a'],
    ['bandTop', '--lbl1', '#c05c35'],
    ['bandBottom', '--lbl2', '#a5471e'],
    ['bandInk', '--lblInk', '#f4e8d7'],
    ['paperTop', '--cream1', '#e3dbca'],
    ['paperBottom', '--cream2', '#d2c8b2'],
    ['tapeLight', '--tape1', '#4a3722'],
    ['tapeDark', '--tape2', '#2a1d10'],
    ['stripBg', '--strip', '#141210'],
    ['stripInk', '--stripInk', '#c9bfa8'],
    ['hubLight', '--hub1', '#faf6ec'],
    ['hubDark', '--hub2', '#d6cebd'],
    ['gearInk', '--gear', '#1c140d'],
  ];
  const RECESS = { standard: { x: 13.2, y: 21.7, w: 333.6 }, slim: { x: 18.6, y: 26.4, w: 322.8 } };
  const RECESS_H = 155, RECESS_H_WEDGE = 129;
  const MARKS_INK = '#f4f4f0', MARKS_BOX = '#000';
  const PILL_COLOUR = '#000000', PILL_ALPHA = 0.55, PILL_RADIUS = 8;
  const TITLE_PX = 15, ARTIST_PX = 11;
  const TITLE_SIZES = new Map([['s', 0.78], ['l', 1.3]]);

  function esc(v) { return window.escapeHtml(v == null ? '' : String(v)); }

  // Colours from a design end up inside a style attribute: only plain colour
  // syntax gets through, so a stored design cannot add declarations or urls.
  const HEX_RE = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
  const FUNC_RE = /^(?:rgba?|hsla?)\(\s*[0-9.,%\s/+-]+\)$/i;
  const NAME_RE = /^[a-z]{3,24}$/i;
  function cssColour(v) {
    if (typeof v !== 'string') return '';
    const s = v.trim();
    return HEX_RE.test(s) || FUNC_RE.test(s) || NAME_RE.test(s) ? s : '';
  }
  function safeImageUrl(v) {
    if (typeof v !== 'string') return '';
    const s = v.trim();
    return /^https?:\/\//i.test(s) || /^data:image\//i.test(s) ? s : '';
  }
  function num(v) {
    const n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() ? Number(v) : NaN);
    return Number.isFinite(n) ? n : null;
  }
  const clampNum = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
  function textOr(v, fallback) {
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
    return typeof v === 'string' && v !== '' ? v : fallback;
  }

  function hexChannels(c) {
    const m = /^#([0-9a-f]{6})$/i.exec(typeof c === 'string' ? c.trim() : '');
    if (!m) return null;
    const n = parseInt(m[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  function toHex(ch) {
    return '#' + ch.map((v) => clampNum(Math.round(v), 0, 255).toString(16).padStart(2, '0')).join('');
  }
  // The shell shades a website cover derives from its one shell colour.
  function shellShades(colour) {
    const ch = hexChannels(colour);
    if (!ch) return null;
    return {
      shellMid: toHex(ch),
      shellLight: toHex(ch.map((v) => v + (255 - v) * 0.16)),
      shellDark: toHex(ch.map((v) => v * 0.6)),
    };
  }

  // ---- shells (view box 360 × 234)
  const fill = (v) => `style="fill:${v}"`;
  function rect(x, y, w, h, r, paint) { return `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${r}" ${paint}/>`; }
  function poly(points, paint) { return `<polygon points="${points}" ${paint}/>`; }
  function recessSVG(kind, layout, outlined, tint) {
    const r = RECESS[kind];
    const h = layout === 'wedge80' ? RECESS_H_WEDGE : RECESS_H;
    const rr = kind === 'slim' ? 1 : 3;
    let s = rect(r.x, r.y, r.w, h, rr, fill(tint));
    if (outlined) s += `<rect x="${r.x}" y="${r.y}" width="${r.w}" height="${h}" rx="${rr}" style="fill:none;stroke:rgba(0,0,0,.28);stroke-width:1"/>`;
    return s;
  }
  function screwSVG(cx, cy) {
    return `<circle cx="${cx}" cy="${cy}" r="5.5" ${fill('rgba(0,0,0,.45)')}/>` +
      `<circle cx="${cx}" cy="${cy}" r="4" ${fill('var(--cassScrew)')}/>` +
      `<circle cx="${cx}" cy="${cy}" r="1.4" ${fill('rgba(0,0,0,.6)')}/>`;
  }
  function standardShellSVG(layout) {
    return '<svg class="vc-shell" viewBox="0 0 360 234" preserveAspectRatio="none" aria-hidden="true">' +
      '<rect x="1" y="1" width="358" height="232" rx="9" style="fill:var(--cass2);stroke:var(--cassEdge);stroke-width:2"/>' +
      `<path d="M1 110V10a9 9 0 0 1 9-9h340a9 9 0 0 1 9 9v100z" ${fill('var(--cass1)')} opacity=".55"/>` +
      `<path d="M1 150h358v74a9 9 0 0 1-9 9H10a9 9 0 0 1-9-9z" ${fill('var(--cass3)')} opacity=".6"/>` +
      rect(9, 5, 342, 3, 1.5, fill('rgba(255,255,255,.08)')) +
      rect(12, 0, 30, 6, 2, fill('rgba(0,0,0,.5)')) + rect(318, 0, 30, 6, 2, fill('rgba(0,0,0,.5)')) +
      rect(0, 152, 3.5, 52, 1.5, fill('var(--cass3)')) + rect(356.5, 152, 3.5, 52, 1.5, fill('var(--cass3)')) +
      rect(0, 152, 1, 52, 0, fill('rgba(255,255,255,.10)')) + rect(359, 152, 1, 52, 0, fill('rgba(255,255,255,.10)')) +
      recessSVG('standard', layout, true, 'rgba(0,0,0,.16)') +
      poly('72,178 288,178 306,234 54,234', fill('rgba(0,0,0,.3)')) +
      poly('72,178 288,178 289,182 71,182', fill('rgba(255,255,255,.07)')) +
      poly('78,184 282,184 300,234 60,234', fill('rgba(0,0,0,.5)')) +
      rect(104, 214, 15, 15, 5, fill('rgba(255,255,255,.07)')) + rect(241, 214, 15, 15, 5, fill('rgba(255,255,255,.07)')) +
      rect(134, 212, 11, 11, 4, fill('rgba(255,255,255,.09)')) + rect(216, 212, 11, 11, 4, fill('rgba(255,255,255,.09)')) +
      screwSVG(22, 14) + screwSVG(338, 14) + screwSVG(22, 214) + screwSVG(338, 214) +
      '</svg>';
  }
  function slimShellSVG(layout) {
    return '<svg class="vc-shell" viewBox="0 0 360 234" preserveAspectRatio="none" aria-hidden="true">' +
      '<rect x=".5" y=".5" width="359" height="233" rx="2" style="fill:var(--cass2);stroke:var(--cassEdge);stroke-width:1"/>' +
      `<rect x="0" y="0" width="360" height="104" ${fill('var(--cass1)')} opacity=".4"/>` +
      `<rect x="0" y="150" width="360" height="84" ${fill('var(--cass3)')} opacity=".5"/>` +
      rect(0, 0, 360, 1.5, 0, fill('rgba(255,255,255,.10)')) +
      recessSVG('slim', layout, false, 'rgba(0,0,0,.12)') +
      poly('76,180 284,180 302,234 58,234', fill('rgba(0,0,0,.28)')) +
      poly('76,180 284,180 285,184 75,184', fill('rgba(255,255,255,.06)')) +
      poly('82,188 278,188 296,234 64,234', fill('rgba(0,0,0,.5)')) +
      rect(106, 212, 15, 15, 5, fill('rgba(255,255,255,.07)')) + rect(239, 212, 15, 15, 5, fill('rgba(255,255,255,.07)')) +
      rect(136, 210, 11, 11, 4, fill('rgba(255,255,255,.09)')) + rect(214, 210, 11, 11, 4, fill('rgba(255,255,255,.09)')) +
      rect(0, 158, 2.5, 46, 0, fill('var(--cass3)')) + rect(357.5, 158, 2.5, 46, 0, fill('var(--cass3)')) +
      '</svg>';
  }
  function shellHTML(shell, layout) {
    if (shell === 'transparent') return `<img class="vc-photo" src="${PHOTO_SHELL}" alt="" draggable="false">`;
    return shell === 'slim' ? slimShellSVG(layout) : standardShellSVG(layout);
  }

  // ---- reels, marks, pieces of the label
  function reelHTML(cls) {
    return `<span class="vc-reel ${cls}"><span class="vc-reel-back"></span>` +
      '<span class="vc-gear cass-reel"></span><span class="vc-reel-hole"></span></span>';
  }
  function reelsHTML() {
    return reelHTML('vc-reel-l') + reelHTML('vc-reel-r') + `<span class="vc-window">${cassetteTapeWindowHTML()}</span>`;
  }
  // The embedded fonts have no infinity sign, so an endless tape gets a drawn one.
  function lemniscateSVG(cls) {
    return `<svg class="${cls}" viewBox="0 0 48 24" aria-hidden="true">` +
      '<circle cx="15" cy="12" r="8"/><circle cx="33" cy="12" r="8"/></svg>';
  }
  const NOTE_SVG = '<svg class="vc-note" viewBox="0 0 24 24" aria-hidden="true">' +
    '<path d="M9 3.5v11.1a3.6 3.6 0 1 0 2 3.2V8.2l8-1.9v6.3a3.6 3.6 0 1 0 2 3.2V1.5z"/></svg>';

  function headHTML(layout, o) {
    const t = esc(o.title), a = esc(o.artist);
    switch (layout) {
      case 'stripes80':
        return '<div class="vc-head vc-cream vc-head-stripes"><i class="vc-rainbow-block"></i><i class="vc-four"></i>' +
          `<span class="vc-t">${t}</span><span class="vc-a">${a}</span></div>`;
      case 'wedge80':
        return `<div class="vc-head vc-cream vc-head-wedge"><i class="vc-frame"></i><span class="vc-t">${t}</span><span class="vc-a">${a}</span></div>`;
      case 'neon80':
        return '<div class="vc-head vc-head-neon"><i class="vc-neon-block"></i><i class="vc-neon-line"></i>' +
          `<span class="vc-t">${t}</span><span class="vc-a">${a}</span></div>`;
      case 'blocks':
        return `<div class="vc-head vc-cream vc-head-blocks"><div class="vc-block">${NOTE_SVG}<span class="vc-block-len">${esc(o.len)}</span></div>` +
          `<div class="vc-block-text"><span class="vc-t">${t}</span><i class="vc-rule"></i><span class="vc-a">${a}</span></div></div>`;
      case 'techno':
        return `<div class="vc-head vc-cream vc-head-techno"><span class="vc-t">${t}</span><span class="vc-a">${a}</span>` +
          '<span class="vc-cap vc-cap-1">DOLBY B NR</span><span class="vc-cap vc-cap-2">120 &micro;s EQ</span></div>';
      case 'fullband':
        return `<div class="vc-head vc-head-full"><span class="vc-full-side">${esc(o.side)}</span>` +
          `<span class="vc-full-len">${esc(o.len)}</span><span class="vc-t">${t}</span><span class="vc-a">${a}</span></div>`;
      default: // classic, retro
        return '<div class="vc-head vc-cream vc-head-classic"><span class="vc-index">INDEX</span>' +
          `<div class="vc-lines"><span class="vc-t">${t}</span><span class="vc-a">${a}</span></div></div>`;
    }
  }
  const RETRO_STRIPES = [[66.5, '#c23a2a'], [80, '#d7a521'], [93.5, '#1b1b19']];
  function retroStripesSVG() {
    const paths = RETRO_STRIPES.map(([y, c]) =>
      `<path d="M-14 ${y}H336l120-120" style="fill:none;stroke:${c};stroke-width:9;stroke-linejoin:round;stroke-linecap:round"/>`).join('');
    return `<svg class="vc-retro" viewBox="0 0 360 113" preserveAspectRatio="none" aria-hidden="true">${paths}</svg>`;
  }
  function bandHTML(layout, o) {
    let inner = '';
    if (layout === 'retro') inner += retroStripesSVG();
    if (layout === 'wedge80') {
      inner += '<i class="vc-wedge"></i><i class="vc-tri"></i>' +
        `<span class="vc-side vc-side-wedge">${esc(o.side)}</span><span class="vc-len vc-len-wedge">${esc(o.len)}</span>`;
    } else if (layout !== 'fullband') {
      if (layout === 'stripes80' || layout === 'neon80') inner += '<i class="vc-rainbow-strip"></i>';
      inner += `<span class="vc-side">${esc(o.side)}</span>`;
      inner += o.endless ? lemniscateSVG('vc-lemni') : `<span class="vc-len">${esc(o.len)}</span>`;
    }
    return `<div class="vc-band">${inner}${reelsHTML()}</div>`;
  }
  function footHTML(layout, o) {
    const type = esc(o.typeLabel);
    if (layout === 'neon80') return `<div class="vc-foot vc-foot-neon"><span>${type}</span><span>HI-FI STEREO</span></div>`;
    if (layout === 'fullband') return `<div class="vc-foot vc-foot-full"><span>${type}</span><span class="vc-dim">DOLBY B NR</span></div>`;
    return `<div class="vc-foot"><span>${type}</span></div>`;
  }

  // ---- the website cover's label
  function pillBackground(colour, alpha) {
    const ch = hexChannels(colour);
    return ch ? `rgba(${ch[0]},${ch[1]},${ch[2]},${alpha})` : colour;
  }
  function coverLabelHTML(o, src) {
    const marks = obj(o.marks), header = obj(o.header);
    // marks
    const ink = cssColour(marks.color) || MARKS_INK;
    const boxed = marks.box === true;
    const markStyle = `color:${ink}` + (boxed ? `;background:${cssColour(marks.boxColor) || MARKS_BOX}` : '');
    const markCls = boxed ? 'vc-mark is-boxed' : 'vc-mark';
    const lenMark = o.endless ? lemniscateSVG('vc-lemni-s') : esc(o.len);
    // title block
    const ts = num(header.titleScale);
    const titleScale = Math.max(0, ts !== null ? ts : (TITLE_SIZES.get(header.titleSize) || 1));
    const as = num(header.artistScale);
    const artistScale = as !== null ? Math.max(0, as) : titleScale;
    const textInk = cssColour(window.wcTextInk(header)) || window.wcTextInk({ color: header.color });
    const centred = header.align === 'center';
    let blockCls = 'vc-cover-head' + (centred ? ' is-center' : '');
    let blockStyle = `font-family:${window.wcFontCss(header.font)};color:${textInk}`;
    if (header.pill === true) {
      const alphaN = num(header.pillAlpha);
      const alpha = alphaN !== null ? clampNum(alphaN, 0, 1) : PILL_ALPHA;
      const radiusN = num(header.pillRadius);
      const radius = radiusN !== null ? Math.max(0, radiusN) : PILL_RADIUS;
      blockCls += ' is-pill';
      blockStyle += `;background:${pillBackground(cssColour(header.pillColor) || PILL_COLOUR, alpha)};border-radius:${radius}px`;
    }
    let block = `<span class="vc-cover-t" style="font-size:${+(TITLE_PX * titleScale).toFixed(3)}px">${esc(o.title)}</span>`;
    if (header.rule === true) {
      const wN = num(header.ruleW);
      const w = wN !== null ? clampNum(wN, 0, 100) : 100;
      block += `<i class="vc-cover-rule" style="width:${w}%"></i>`;
    }
    if (o.artist !== '') block += `<span class="vc-cover-a" style="font-size:${+(ARTIST_PX * artistScale).toFixed(3)}px">${esc(o.artist)}</span>`;
    const img = src ? `<img class="vc-cover-img" src="${esc(src)}" alt="" draggable="false">` : '';
    return img +
      `<div class="${blockCls}" style="${esc(blockStyle)}">${block}</div>` +
      `<div class="vc-cover-reels">${reelsHTML()}</div>` +
      `<span class="${markCls} vc-mark-side" style="${esc(markStyle)}">${esc(o.side)}</span>` +
      `<span class="${markCls} vc-mark-len" style="${esc(markStyle)}">${lenMark}</span>`;
  }

  function cassetteSvgHTML(options) {
    const opt = obj(options);
    const src = typeof opt.labelImg === 'string' ? opt.labelImg.trim() : '';
    const cover = src !== '';
    const shell = SHELLS.has(opt.shell) ? opt.shell : 'standard';
    const layout = cover ? 'cover' : (LAYOUTS.has(opt.layout) ? opt.layout : 'classic');
    const lenText = textOr(opt.len, DEFAULT_LEN);
    const o = {
      title: textOr(opt.title, DEFAULT_TITLE),
      artist: typeof opt.artist === 'string' ? opt.artist : DEFAULT_ARTIST,
      side: textOr(opt.side, DEFAULT_SIDE),
      len: lenText,
      endless: lenText.trim() === ENDLESS,
      typeLabel: textOr(opt.typeLabel, DEFAULT_TYPE),
      marks: opt.marks,
      header: opt.header,
    };
    const colours = Object.assign({}, opt);
    if (cover) Object.assign(colours, shellShades(opt.shellColor) || {});
    const vars = COLOURS.map(([key, prop, dflt]) => `${prop}:${cssColour(colours[key]) || dflt}`).join(';');
    const label = cover
      ? `<div class="vc-label vc-label-cover">${coverLabelHTML(o, safeImageUrl(src))}</div>`
      : `<div class="vc-label">${headHTML(layout, o)}${bandHTML(layout, o)}${footHTML(layout, o)}</div>`;
    return `<div class="flip-trig vcass vc-shell-${shell} vc-lay-${layout}" title="${esc(TOOLTIP)}" style="${esc(vars)}">` +
      shellHTML(shell, layout) + label + '</div>';
  }

  // A text with an endless tape's length in it ("C-∞", "∞ · 700 MB MAX"): the
  // sign keeps its place in the text and is drawn over it (.len-inf), since the
  // fallback fonts' sign is too small and flat at these sizes to tell from "-".
  function putTextWithEndless(e, text) {
    text = String(text);
    if (e.dataset.lenText === text && e.firstChild) return;
    e.dataset.lenText = text;
    e.textContent = '';
    text.split(ENDLESS).forEach((part, i) => {
      if (i) { const sign = document.createElement('span'); sign.className = 'len-inf'; sign.textContent = ENDLESS; e.append(sign); }
      if (part) e.append(part);
    });
  }
  const endlessHTML = (html) => String(html).split(ENDLESS).join(`<span class="len-inf">${ENDLESS}</span>`);

  window.putTextWithEndless = putTextWithEndless;
  window.endlessHTML = endlessHTML;
  window.cassetteTapeWindowHTML = cassetteTapeWindowHTML;
  window.cassetteSvgHTML = cassetteSvgHTML;
})();
