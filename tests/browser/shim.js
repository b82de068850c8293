// Page-side stand-in for the shell's script interface (docs/shell-bridge.md),
// injected before any page script. Commands go to the test transport with
// POST /invoke/<name>; window operations, dialogs and events go to the test
// through the binding __shimOp, which records them and answers.
// Loaded with addInitScript(shim, {label, delayMs}).
(function shim(opts) {
  const label = opts.label;
  const PANEL_COMMANDS = new Set(['toggle_panel', 'open_panel']);

  async function post(cmd, args) {
    const r = await fetch('/invoke/' + cmd, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(args || {}),
    });
    const text = await r.text();
    if (r.status === 200) return text ? JSON.parse(text) : null;
    let err = text;
    try { err = JSON.parse(text).error; } catch (_) { /* plain text */ }
    throw String(err);
  }
  // The shell rejects with the error text itself, never an Error object.
  function op(name, ...args) {
    return window.__shimOp(name, args).catch((e) => { throw String((e && e.message) || e); });
  }

  const movedHandlers = [];
  const listeners = new Map();
  window.__shimMoved = (x, y) => { for (const h of movedHandlers) h({ x, y }); };
  window.__shimDeliver = (name, payload) => {
    for (const h of listeners.get(name) || []) { try { h({ event: name, payload }); } catch (e) { console.error(e); } }
  };
  // Files dragged from the system onto this window, in the shell's order:
  // enter, over, then drop and files-drop (the list of paths), or leave.
  window.__shimDragFiles = (paths, { leave = false, x = 100, y = 100 } = {}) => {
    const position = { x, y };
    window.__shimDeliver('spindrel://drag-enter', { paths, position });
    window.__shimDeliver('spindrel://drag-over', { position });
    if (leave) return window.__shimDeliver('spindrel://drag-leave', null);
    window.__shimDeliver('spindrel://drag-drop', { paths, position });
    window.__shimDeliver('files-drop', paths);
  };

  function handle(lbl) {
    const w = (name) => (...args) => op('win', lbl, name, ...args);
    return {
      label: lbl,
      setSize: w('setSize'), setPosition: w('setPosition'), center: w('center'),
      setAlwaysOnTop: w('setAlwaysOnTop'), minimize: w('minimize'), close: w('close'),
      hide: w('hide'), show: w('show'), setFocus: w('setFocus'),
      isMaximized: w('isMaximized'), toggleMaximize: w('toggleMaximize'),
      innerSize: w('innerSize'), outerSize: w('outerSize'), outerPosition: w('outerPosition'),
      scaleFactor: async () => 1, currentMonitor: w('currentMonitor'),
      startDragging: w('startDragging'), startResizeDragging: w('startResizeDragging'),
      onMoved: async (h) => {
        if (lbl !== label) return () => {};
        movedHandlers.push(h);
        return () => { const i = movedHandlers.indexOf(h); if (i >= 0) movedHandlers.splice(i, 1); };
      },
    };
  }

  const api = {
    invoke(cmd, args = {}) {
      if (PANEL_COMMANDS.has(cmd)) return op('panel', cmd, args && args.name);
      return post(cmd, args);
    },
    window: {
      current: () => handle(label),
      all: async () => (await op('all')).map(handle),
      byLabel: async (l) => ((await op('all')).includes(l) ? handle(l) : null),
    },
    event: {
      emit: (name, payload) => op('emit', name, payload),
      listen: async (name, h) => {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(h);
        return () => { const l = listeners.get(name); const i = l.indexOf(h); if (i >= 0) l.splice(i, 1); };
      },
    },
    dialog: {
      open: (o) => op('dialog', 'open', o || {}),
      save: (o) => op('dialog', 'save', o || {}),
      ask: (m, o) => op('dialog', 'ask', { message: m, ...(o || {}) }),
      confirm: (m, o) => op('dialog', 'confirm', { message: m, ...(o || {}) }),
      message: (m, o) => op('dialog', 'message', { message: m, ...(o || {}) }),
    },
  };

  window.__SPINDREL_INTERNALS__ = { label };
  if (label !== 'main') window.__PANEL_LABEL__ = label;
  if (opts.delayMs > 0) setTimeout(() => { window.__SPINDREL__ = api; }, opts.delayMs);
  else window.__SPINDREL__ = api;
})
