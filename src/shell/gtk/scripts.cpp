/*
 * Builds the two JavaScript texts that give a page its script interface. The first keeps the
 * window's key in a closure and posts messages; the second reads the object the first leaves on
 * window, so it must run after it in the same document. A request goes from an API method through
 * call, which wraps it as {op, args}, to post, which puts the key in front; the reply is parsed
 * from JSON, or its error thrown as plain text. Events come the other way, through dispatch. Only
 * the first listener for a name posts event:listen, and only removing the last posts
 * event:unlisten.
 */
#include "shell/gtk/scripts.h"

#include "model/json.h"

namespace spindrel::gtk {

namespace {

// window.__SPINDREL_INTERNALS__: the label, call(op, args) and post(text)
// over the script-message handler (rejecting with the plain error text, never
// an Error object), the page's event listeners, which the shell reaches
// through dispatch(name, payloadJson), and inputSeen(): "keys buttons", the
// key presses and the pointer presses and releases this document has had,
// which the shell compares with the ones it handed the view to keep keys and
// clicks in order (view_input.h). Each message begins with the window's key,
// which stays in this closure.
constexpr std::string_view INTERNALS = R"JS((function (label, key) {
  'use strict';
  const port = window.webkit.messageHandlers.spindrel;
  const send = port.postMessage.bind(port);
  const post = (text) => send(key + String(text));
  const listeners = new Map();
  let keysSeen = 0, buttonsSeen = 0;
  window.addEventListener('keydown', (e) => { if (e.isTrusted) keysSeen++; }, true);
  for (const name of ['pointerdown', 'pointerup']) {
    window.addEventListener(name, (e) => { if (e.isTrusted && e.pointerType === 'mouse') buttonsSeen++; }, true);
  }
  const plainText = (e) => (e !== null && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  const call = (op, args) =>
    post(JSON.stringify({ op, args: args === undefined ? {} : args }))
      .then((text) => (text === undefined || text === null) ? null : JSON.parse(text),
            (e) => { throw plainText(e); });
  const listen = (name, handler) => {
    name = String(name);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = { handler };
    set.add(entry);
    const first = set.size === 1;
    const unlisten = () => {
      if (!set.delete(entry) || set.size !== 0) return;
      listeners.delete(name);
      call('event:unlisten', { event: name }).catch(() => {});
    };
    return (first ? call('event:listen', { event: name }) : Promise.resolve()).then(() => unlisten);
  };
  const dispatch = (name, payloadJson) => {
    const set = listeners.get(name);
    if (!set) return;
    const payload = JSON.parse(payloadJson);
    for (const { handler } of [...set]) {
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__SPINDREL_INTERNALS__', {
    value: Object.freeze({ label, call, post, listen, dispatch, inputSeen: () => keysSeen + ' ' + buttonsSeen }),
    writable: false,
    configurable: false,
  });
}))JS";

// The page's public API, window.__SPINDREL__, made of thin wrappers over call. A handle labelled
// "deck" asked for setSize(800, 600) posts op window:set_size with args {label: "deck", width:
// 800, height: 600}; the label goes in first, so a label among the args would replace it. Dialog
// options left undefined vanish in JSON.stringify, which leaves the defaults to the receiver. For
// drags the walk starts at the pressed element and goes outward, so a button inside a region stops
// it before the region is found, and data-no-drag wins on an element carrying both attributes.
constexpr std::string_view BRIDGE = R"JS((function () {
  'use strict';
  const I = window.__SPINDREL_INTERNALS__;
  const call = I.call;

  class WindowHandle {
    constructor(label) { this.label = label; }
    op(name, args) { return call('window:' + name, Object.assign({ label: this.label }, args || {})); }
    setSize(width, height) { return this.op('set_size', { width, height }); }
    setPosition(x, y) { return this.op('set_position', { x, y }); }
    center() { return this.op('center'); }
    onMoved(handler) {
      return I.listen('spindrel://window-moved', (e) => {
        if (e.payload && e.payload.label === this.label) handler({ x: e.payload.x, y: e.payload.y });
      });
    }
    setAlwaysOnTop(on) { return this.op('set_always_on_top', { value: !!on }); }
    setFullscreen(on) { return this.op('set_fullscreen', { value: !!on }); }
    setTitle(title) { return this.op('set_title', { title: String(title) }); }
    minimize() { return this.op('minimize'); }
    maximize() { return this.op('maximize'); }
    unmaximize() { return this.op('unmaximize'); }
    close() { return this.op('close'); }
    hide() { return this.op('hide'); }
    show() { return this.op('show'); }
    setFocus() { return this.op('set_focus'); }
    isMaximized() { return this.op('is_maximized'); }
    isMinimized() { return this.op('is_minimized'); }
    isVisible() { return this.op('is_visible'); }
    isFocused() { return this.op('is_focused'); }
    isAlwaysOnTop() { return this.op('is_always_on_top'); }
    title() { return this.op('title'); }
    toggleMaximize() { return this.op('toggle_maximize'); }
    innerSize() { return this.op('inner_size'); }
    outerSize() { return this.op('outer_size'); }
    innerPosition() { return this.op('inner_position'); }
    outerPosition() { return this.op('outer_position'); }
    scaleFactor() { return this.op('scale_factor'); }
    currentMonitor() { return this.op('current_monitor'); }
    startDragging() { return this.op('start_dragging'); }
    startResizeDragging(direction) { return this.op('start_resize_dragging', { direction: String(direction) }); }
  }

  const handles = (labels) => labels.map((l) => new WindowHandle(l));
  const MESSAGE_BUTTONS = new Set(['ok', 'okCancel', 'yesNo', 'yesNoCancel']);
  const options = (o) => (typeof o === 'string' ? { title: o } : (o || {}));
  const messageBox = (message, o, buttons) => {
    o = options(o);
    return call('dialog:message', {
      message: String(message === undefined ? '' : message),
      title: o.title, kind: o.kind, buttons, okLabel: o.okLabel, noLabel: o.noLabel, cancelLabel: o.cancelLabel,
    });
  };

  const api = {
    invoke: (cmd, args) => call('invoke', { cmd: String(cmd), args: args === undefined ? {} : args }),
    window: Object.freeze({
      current: () => new WindowHandle(I.label),
      all: () => call('window:get_all_windows').then(handles),
      byLabel: (label) => call('window:get_all_windows').then((ls) => (ls.includes(label) ? new WindowHandle(label) : null)),
    }),
    event: Object.freeze({
      emit: (name, payload) => call('event:emit', { event: String(name), payload: payload === undefined ? null : payload }).then(() => undefined),
      emitTo: (label, name, payload) => call('event:emit_to', { target: String(label), event: String(name), payload: payload === undefined ? null : payload }).then(() => undefined),
      listen: (name, handler) => I.listen(name, handler),
    }),
    dialog: Object.freeze({
      open: (o) => call('dialog:open', o || {}),
      save: (o) => call('dialog:save', o || {}),
      ask: (message, o) => messageBox(message, o, 'yesNo'),
      confirm: (message, o) => messageBox(message, o, 'okCancel'),
      // With buttons 'yesNoCancel' it answers "Yes", "No" or "Cancel"; with
      // 'okCancel' or 'yesNo' true or false; a plain box answers nothing.
      message: (message, o) => {
        const buttons = (o && typeof o === 'object' && MESSAGE_BUTTONS.has(o.buttons)) ? o.buttons : 'ok';
        return messageBox(message, o, buttons).then((r) => (buttons === 'ok' ? undefined : r));
      },
    }),
  };
  Object.defineProperty(window, '__SPINDREL__', { value: Object.freeze(api), writable: false, configurable: false });

  window.alert = (text) => { api.dialog.message(text === undefined ? '' : String(text)).catch(() => {}); };
  window.confirm = (text) => api.dialog.confirm(text === undefined ? '' : String(text));

  // Drag regions: a primary press on [data-drag-region] (or inside one) moves
  // the window, a double press toggles maximise; not on controls or [data-no-drag].
  const NO_DRAG = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'A']);
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    let node = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);
    for (; node; node = node.parentElement) {
      if (NO_DRAG.has(node.tagName) || node.hasAttribute('data-no-drag')) return;
      if (node.hasAttribute('data-drag-region')) break;
    }
    if (!node) return;
    const op = e.detail === 2 ? 'window:internal_toggle_maximize' : 'window:start_dragging';
    call(op, { label: I.label }).catch(() => {});
  }, true);
})();
)JS";

}  // namespace

// Passes label and key as arguments to the INTERNALS function: label "deck" and key "k1" give
// (function (label, key) {...})("deck", "k1"); and a line end. The text belongs to one window,
// since both values are written into it. It can run once per document: the property it defines is
// not configurable, so a second run would throw at defineProperty.
std::string internals_script(std::string_view label, std::string_view key) {
  auto literal = [](std::string_view text) {
    // A JSON string doubles as a JavaScript literal, so quotes, backslashes and line ends in
    // either value are escaped and cannot end the string early. The replace handler puts U+FFFD
    // for bytes that are not valid UTF-8, where the default would throw; a key holding such bytes
    // would reach the page altered.
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  // INTERNALS ends at the closing parenthesis of a function expression, so nothing runs until this
  // argument list is added. The semicolon matters if another script is joined on: BRIDGE opens
  // with a parenthesis, which would otherwise be read as a further call.
  return std::string(INTERNALS) + "(" + literal(label) + ", " + literal(key) + ");\n";
}

// The same text fits any window, because the label is read from the internals object as the page
// runs. The view points at a literal, so it stays valid for the life of the program.
std::string_view bridge_script() { return BRIDGE; }

}  // namespace spindrel::gtk
