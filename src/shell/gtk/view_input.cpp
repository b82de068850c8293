/*
 * Turns the GTK events of one web view into InputOrder events and carries out what that
 * bookkeeping asks for. on_event classifies an event and offers it; if it is held, the signal
 * stops and a copy waits until its deliver sends it through the widget again. ask runs a script in
 * the page and passes the parsed counts to seen, while schedule keeps the single timer behind
 * on_timer. Signals, script answers and the timer hold weak references, so none of them keeps the
 * object alive.
 */
#include "shell/gtk/view_input.h"

#include <cstdio>

namespace spindrel::gtk {

namespace {

using Weak = std::weak_ptr<ViewInput>;

// "keys buttons", or nothing from a page without the counts.
constexpr const char* SEEN_SCRIPT =
    "window.__SPINDREL_INTERNALS__ && typeof window.__SPINDREL_INTERNALS__.inputSeen === 'function'"
    " ? window.__SPINDREL_INTERNALS__.inputSeen() : ''";

constexpr guint BUTTONS = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// The page counts pointer presses and releases: a press with no other button
// down, and the release of the last one held.
bool pointer_transition(const GdkEventButton& b) {
  // GDK's state is the one just before the event, so a press leaves out its own button while a
  // release includes it. Letting go of button 1 alone gives held == mine and counts; with button 3
  // still down, held has both bits and it does not.
  guint held = b.state & BUTTONS;
  if (b.type == GDK_BUTTON_PRESS) return held == 0;
  guint mine = b.button >= 1 && b.button <= 5 ? GDK_BUTTON1_MASK << (b.button - 1) : 0;
  return held == 0 || held == mine;
}

std::optional<InputOrder::Seen> parse_seen(const char* text) {
  unsigned long long keys = 0, buttons = 0;
  if (!text || std::sscanf(text, "%llu %llu", &keys, &buttons) != 2) return std::nullopt;
  return InputOrder::Seen{keys, buttons};
}

// A key event as WebKit hands it back: the same press at the same moment.
std::uint64_t key_id(const GdkEventKey& key) {
  // The time fills the upper 32 bits, the keycode starts at bit 16, bit 15 marks a release and the
  // low 15 bits carry the modifiers. Bit 31 is always set so that the id is never 0, which
  // InputOrder reads as no id.
  return (std::uint64_t(key.time) << 32) | (std::uint64_t(key.hardware_keycode) << 16) |
         (key.type == GDK_KEY_RELEASE ? 0x8000u : 0u) | (key.state & 0x7fffu) | 1u << 31;
}

}  // namespace

std::shared_ptr<ViewInput> ViewInput::attach(WebKitWebView* view) {
  std::shared_ptr<ViewInput> input(new ViewInput(view));
  // Handed to the signals and callbacks as weak references: a window closed
  // while its page is being asked leaves nothing behind to call.
  input->event_handler_ = g_signal_connect_data(
      view, "event", G_CALLBACK(on_event), new Weak(input),
      [](gpointer p, GClosure*) { delete static_cast<Weak*>(p); }, GConnectFlags(0));
  input->load_handler_ = g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), new Weak(input),
      [](gpointer p, GClosure*) { delete static_cast<Weak*>(p); }, GConnectFlags(0));
  return input;
}

ViewInput::ViewInput(WebKitWebView* view)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      cancel_(g_cancellable_new()),
      order_({[this] { ask(); }, [this](std::chrono::milliseconds d) { schedule(d); }}) {}

ViewInput::~ViewInput() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (timer_) g_source_remove(timer_);
  if (event_handler_) g_signal_handler_disconnect(view_, event_handler_);
  if (load_handler_) g_signal_handler_disconnect(view_, load_handler_);
  g_object_unref(view_);
}

gboolean ViewInput::on_event(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto self = static_cast<Weak*>(data)->lock();
  if (!self) return FALSE;
  InputOrder::Event e;
  switch (event->type) {
    case GDK_KEY_PRESS:
      e.kind = InputOrder::Kind::KeyPress;
      e.id = key_id(event->key);
      break;
    case GDK_KEY_RELEASE:
      e.kind = InputOrder::Kind::KeyRelease;
      e.id = key_id(event->key);
      // The page counts key presses only; the id still lets a release that comes back a second
      // time go straight through.
      e.counted = false;
      break;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      e.kind = event->type == GDK_BUTTON_PRESS ? InputOrder::Kind::ButtonPress : InputOrder::Kind::ButtonRelease;
      e.counted = pointer_transition(event->button);
      break;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      // GDK's own double and triple presses, after the plain one: the page
      // counts its clicks from the plain presses.
      e.kind = InputOrder::Kind::ButtonPress;
      e.counted = false;
      break;
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      e.kind = InputOrder::Kind::Other;
      break;
    default:
      return FALSE;
  }
  std::shared_ptr<GdkEvent> copy(gdk_event_copy(event), gdk_event_free);
  // GTK's event lasts only for this call, hence the copy. Sending it emits "event" again and
  // re-enters on_event, where offer lets it pass because a delivery is under way.
  e.deliver = [target = widget, copy] { gtk_widget_event(target, copy.get()); };
  return self->order_.offer(std::move(e)) ? TRUE : FALSE;
}

void ViewInput::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  // Commit is the moment the new document replaces the old one, so counts from before it no longer
  // apply; the reset also delivers whatever is held.
  if (load != WEBKIT_LOAD_COMMITTED) return;
  if (auto self = static_cast<Weak*>(data)->lock()) self->order_.reset();
}

void ViewInput::ask() {
  webkit_web_view_evaluate_javascript(
      view_, SEEN_SCRIPT, -1, nullptr, nullptr, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<InputOrder::Seen> count;
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          count = parse_seen(text);
          g_free(text);
        }
        if (value) g_object_unref(value);
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled) return;
        // A failure other than cancellation arrives here with no count, which releases the held
        // events.
        if (auto self = weak->lock()) self->order_.seen(count);
      },
      new Weak(weak_from_this()));
}

void ViewInput::schedule(std::chrono::milliseconds delay) {
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<Weak*>(data)->lock()) {
          // Cleared before on_timer, which may schedule again: a stale id would make schedule
          // remove this running source, and clearing it afterwards would lose the new one.
          self->timer_ = 0;
          self->order_.on_timer();
        }
        return G_SOURCE_REMOVE;
      },
      new Weak(weak_from_this()), [](gpointer p) { delete static_cast<Weak*>(p); });
}

}  // namespace spindrel::gtk
