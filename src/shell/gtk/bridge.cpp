/*
 * Answers the JSON messages a window's page sends to the shell. handle_page_message wraps the
 * pending reply in a shared PageReply, checks where the message came from, parses it and gives it
 * to handle, which picks window_op, event_op, app_op or a dialog by the operation's name. Program
 * commands go to the dispatcher instead, and their replies come back from another thread through
 * post_to_main, because GTK and WebKit objects are used on the main thread only. Places and sizes
 * are mostly reckoned in physical pixels and divided by the window's scale before they reach GTK.
 */
#include "shell/gtk/bridge.h"

#include <openssl/crypto.h>

#include <cmath>
#include <expected>
#include <map>
#include <memory>

#include "shell/gtk/dialogs.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_message.h"
#include "shell/gtk/shell.h"

namespace spindrel::gtk {

namespace {

// One reply still owed to a page. Answered and released on the main thread.
class PageReply {
 public:
  // Takes its own references to the context and the reply, because a command or dialog may answer
  // long after the message handler has returned, and answer_text still needs the context to make
  // its value.
  PageReply(JSCValue* message, WebKitScriptMessageReply* reply)
      : context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  // When the last holder lets go without having answered, the page gets an error, so its request
  // fails instead of waiting forever.
  ~PageReply() {
    if (!answered_) webkit_script_message_reply_return_error_message(reply_, "no reply");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void answer(const Reply& reply) {
    if (reply) answer_text(dump_compact(*reply));
    else answer_text(std::unexpected(reply.error()));
  }

  void answer_text(const TextReply& reply) {
    // The first answer wins. A later one, such as the error from the catch in handle_page_message
    // after an operation has already replied, is dropped, so WebKit is given one result per
    // message.
    if (answered_) return;
    answered_ = true;
    if (!reply) {
      webkit_script_message_reply_return_error_message(reply_, reply.error().c_str());
      return;
    }
    // The page receives the JSON as a string value, not as an object, and has to parse it itself.
    JSCValue* value = jsc_value_new_string(context_, reply->c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  JSCContext* context_;
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<PageReply>;

constexpr const char* NOT_THE_PAGE_TEXT = "the shell answers only the window's own page";

// Compared in constant time, so the key cannot be guessed a byte at a time.
bool begins_with_key(std::string_view message, std::string_view key) {
  // An empty key matches nothing; without that test a compare of zero bytes would accept every
  // message. The length test comes before the compare, which would otherwise read past the end of
  // a message shorter than the key.
  return !key.empty() && message.size() >= key.size() && CRYPTO_memcmp(message.data(), key.data(), key.size()) == 0;
}
using Result = std::expected<Json, std::string>;

Json point(std::int32_t x, std::int32_t y) { return Json{{"x", x}, {"y", y}}; }
Json size(std::uint32_t w, std::uint32_t h) { return Json{{"width", w}, {"height", h}}; }

// Throws when the key is absent or not a number. The exception leaves window_op and handle and
// becomes the page's error reply in handle_page_message, so callers need no check of their own.
double number(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) throw std::invalid_argument(std::string("missing number `") + key + "`");
  return it->get<double>();
}

// Unlike number and text this does not throw: an absent or non-boolean value counts as false, so
// set_fullscreen without a value leaves full screen.
bool boolean(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw std::invalid_argument(std::string("missing text `") + key + "`");
  return it->get<std::string>();
}

Json monitor_json(const Shell& shell, const ShellWindow& w) {
  double s = 1;
  auto m = shell.monitor_of(w, &s);
  if (!m) return nullptr;
  return Json{{"position", point(m->x, m->y)}, {"size", size(m->width, m->height)}, {"scaleFactor", s}};
}

// GDK gives the geometry in application pixels, so it is multiplied by the monitor's whole-number
// scale: 1920x1080 at scale 2 is reported as 3840x2160. No monitor gives a JSON null, which lets
// callers pass on whatever GDK returned.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle a;
  gdk_monitor_get_geometry(monitor, &a);
  int s = gdk_monitor_get_scale_factor(monitor);
  Json out{{"position", point(a.x * s, a.y * s)},
           {"size", size(static_cast<std::uint32_t>(a.width * s), static_cast<std::uint32_t>(a.height * s))},
           {"scaleFactor", static_cast<double>(s)}};
  if (const char* model = gdk_monitor_get_model(monitor)) out["name"] = model;
  return out;
}

std::optional<GdkWindowEdge> edge_named(const std::string& name) {
  static const std::map<std::string, GdkWindowEdge> edges = {
      {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  auto it = edges.find(name);
  if (it == edges.end()) return std::nullopt;
  return it->second;
}

// A window that is not realized has no GdkWindow yet; it then has no state flags, and is_minimized
// and is_fullscreen answer false.
GdkWindowState window_state(ShellWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

void toggle_maximize(ShellWindow& w) {
  if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
  else gtk_window_maximize(w.window);
}

// Takes physical pixels, while GTK moves windows in application pixels. At scale 2 a physical x of
// 301 becomes 150.5 and rounds to 151.
void move_to(Shell& shell, ShellWindow& w, PhysicalPoint at) {
  double s = shell.scale(w);
  gtk_window_move(w.window, static_cast<gint>(std::lround(at.x / s)), static_cast<gint>(std::lround(at.y / s)));
}

// A window is never larger than the screen's work area, is first shown wholly
// inside it (a place stored on a larger screen comes back on screen), and a
// window inside it that grows past its edge moves back in. Later moves are
// the user's (dragging, snapping) and go where they are sent.
PhysicalPoint inside_work_area(Shell& shell, ShellWindow& w, PhysicalPoint at, PhysicalSize size) {
  auto area = shell.work_area_at(w, at, size);
  // The size is shrunk before the place is fitted, so a window too large for the area is placed by
  // the size it can have there. With no work area known, the place stays as asked.
  return area ? keep_inside(at, shrink_to(size, *area), *area) : at;
}

// Edges that touch count as inside: x 100 with width 300 fits an area from 0 to 400. The sums are
// made in 64 bits because places are signed and may be negative, and adding an unsigned width in
// 32 bits would wrap.
bool inside(PhysicalPoint at, PhysicalSize size, const MonitorArea& area) {
  return at.x >= area.x && at.y >= area.y && std::int64_t(at.x) + size.width <= std::int64_t(area.x) + area.width &&
         std::int64_t(at.y) + size.height <= std::int64_t(area.y) + area.height;
}

void center(Shell& shell, ShellWindow& w) {
  PhysicalSize outer = shell.outer_size_of(w);
  auto m = shell.work_area_at(w, shell.outer_position_of(w), outer);
  // Leaves first_placement_due as it was, so a window that could not be centered still gets its
  // next set_position fitted to the work area.
  if (!m) return;
  // Half of the spare room goes on each side: an area 1920 wide and a window 800 wide give an
  // offset of 560. In double a window wider than the area gives a negative offset instead of a
  // wrapped one, and keep_inside then corrects the place.
  PhysicalPoint at{static_cast<std::int32_t>(std::lround(m->x + (static_cast<double>(m->width) - outer.width) / 2)),
                   static_cast<std::int32_t>(std::lround(m->y + (static_cast<double>(m->height) - outer.height) / 2))};
  w.first_placement_due = false;
  move_to(shell, w, keep_inside(at, shrink_to(outer, *m), *m));
}

void set_position(Shell& shell, ShellWindow& w, double x, double y) {
  PhysicalPoint at{static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))};
  // The flag must be read before it is cleared below. center clears it too, so a set_position that
  // follows a successful center is no longer fitted.
  if (w.first_placement_due) at = inside_work_area(shell, w, at, shell.outer_size_of(w));
  w.first_placement_due = false;
  move_to(shell, w, at);
}

void set_size(Shell& shell, ShellWindow& w, double width, double height) {
  double s = shell.scale(w);
  // The page sends application pixels, which are rounded, held to at least 1 and scaled up to
  // compare with the work area; the resize below divides them again. A width of 400.4 at scale 2
  // becomes 400, then 800 physical, and GTK is given 400.
  PhysicalSize want{static_cast<std::uint32_t>(std::max(1.0, std::round(width)) * s),
                    static_cast<std::uint32_t>(std::max(1.0, std::round(height)) * s)};
  PhysicalPoint at = shell.outer_position_of(w);
  if (auto area = shell.work_area_at(w, at, want)) {
    // Measured with the old size, before the window grows. A window the user had already moved
    // partly off the area is therefore left where it is, and only one that was wholly inside is
    // moved back in.
    bool was_inside = inside(at, shell.outer_size_of(w), *area);
    want = shrink_to(want, *area);
    PhysicalPoint in = keep_inside(at, want, *area);
    if (was_inside && gtk_widget_get_mapped(GTK_WIDGET(w.window)) && (in.x != at.x || in.y != at.y)) move_to(shell, w, in);
  }
  gtk_window_resize(w.window, std::max(1, static_cast<gint>(std::lround(want.width / s))),
                    std::max(1, static_cast<gint>(std::lround(want.height / s))));
}

// A window operation that answers at once.
Result window_op(Shell& shell, ShellWindow& w, std::string_view op, const Json& args) {
  double s = shell.scale(w);
  GtkWindow* win = w.window;
  if (op == "show") {
    gtk_widget_show(GTK_WIDGET(win));
  } else if (op == "hide") {
    gtk_widget_hide(GTK_WIDGET(win));
  } else if (op == "close") {
    gtk_window_close(win);
  } else if (op == "minimize") {
    gtk_window_iconify(win);
  } else if (op == "maximize") {
    gtk_window_maximize(win);
  } else if (op == "unmaximize") {
    gtk_window_unmaximize(win);
  } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    toggle_maximize(w);
  } else if (op == "center") {
    center(shell, w);
  } else if (op == "set_position") {
    set_position(shell, w, number(args, "x"), number(args, "y"));
  } else if (op == "set_size") {
    set_size(shell, w, number(args, "width"), number(args, "height"));
  } else if (op == "set_always_on_top") {
    // Kept in the window's record because is_always_on_top answers from it; what GTK gets is a
    // hint that the window manager may ignore.
    w.always_on_top = boolean(args, "value");
    gtk_window_set_keep_above(win, w.always_on_top);
  } else if (op == "set_focus") {
    gtk_window_present(win);
  } else if (op == "set_fullscreen") {
    if (boolean(args, "value")) gtk_window_fullscreen(win);
    else gtk_window_unfullscreen(win);
  } else if (op == "start_dragging") {
    // GTK needs the button, place and time of the press that began the drag, and the page's
    // message arrives after that event, so they come from the window's record. With no button
    // recorded nothing starts, and the page still gets a null reply.
    if (w.press_button)
      gtk_window_begin_move_drag(win, static_cast<gint>(w.press_button), w.press_root_x, w.press_root_y, w.press_time);
  } else if (op == "start_resize_dragging") {
    auto edge = edge_named(text(args, "direction"));
    if (!edge) return std::unexpected("unknown resize direction " + text(args, "direction"));
    if (w.press_button)
      gtk_window_begin_resize_drag(win, *edge, static_cast<gint>(w.press_button), w.press_root_x, w.press_root_y,
                                   w.press_time);
  } else if (op == "title") {
    const char* t = gtk_window_get_title(win);
    return Json(t ? t : "");
  } else if (op == "theme") {
    return Json("light");
  } else if (op == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    gint x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return point(static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s)));
  } else if (op == "outer_position") {
    PhysicalPoint p = shell.outer_position_of(w);
    return point(p.x, p.y);
  } else if (op == "inner_size") {
    gint width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return size(static_cast<std::uint32_t>(std::lround(width * s)), static_cast<std::uint32_t>(std::lround(height * s)));
  } else if (op == "outer_size") {
    PhysicalSize z = shell.outer_size_of(w);
    return size(z.width, z.height);
  } else if (op == "scale_factor") {
    return Json(s);
  } else if (op == "is_maximized") {
    return Json(static_cast<bool>(gtk_window_is_maximized(win)));
  } else if (op == "is_minimized") {
    return Json((window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (op == "is_fullscreen") {
    return Json((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (op == "is_focused") {
    return Json(static_cast<bool>(gtk_window_is_active(win)));
  } else if (op == "is_decorated") {
    return Json(static_cast<bool>(gtk_window_get_decorated(win)));
  } else if (op == "is_resizable") {
    return Json(static_cast<bool>(gtk_window_get_resizable(win)));
  } else if (op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" || op == "is_enabled") {
    return Json(true);
  } else if (op == "is_visible") {
    return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win))));
  } else if (op == "is_always_on_top") {
    return Json(w.always_on_top);
  } else if (op == "current_monitor") {
    return monitor_json(shell, w);
  } else if (op == "primary_monitor") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor, so the first one stands in; if there is none either,
    // the reply is null.
    return monitor_json(m ? m : gdk_display_get_monitor(display, 0));
  } else if (op == "available_monitors") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all;
  } else if (op == "monitor_from_point") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    // The page's point is in physical pixels and is divided by this window's own scale, even when
    // the point lies on a monitor with another scale.
    return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(number(args, "x") / s),
                                                         static_cast<int>(number(args, "y") / s)));
  } else if (op == "cursor_position") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return Json{{"x", x * s}, {"y", y * s}};
  } else {
    return std::unexpected(std::string("window:") + std::string(op) + " is not supported by this shell");
  }
  // Reached by the operations that only act; the queries and the refusals have returned above.
  return Json(nullptr);
}

Result app_op(std::string_view op, const Shell& shell) {
  const AppIdentity& id = *shell.context().identity;
  if (op == "version") return Json(std::string(id.version));
  if (op == "name") return Json(std::string(id.product_name));
  if (op == "identifier") return Json(std::string(id.identifier));
  if (op == "shell_version")
    return Json("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
  if (op == "bundle_type") return Json(nullptr);
  if (op == "supports_multiple_windows") return Json(true);
  return std::unexpected(std::string("app:") + std::string(op) + " is not supported by this shell");
}

Result event_op(Shell& shell, ShellWindow& sender, std::string_view op, const Json& args) {
  if (op == "listen") {
    sender.listening.insert(text(args, "event"));
    return Json(nullptr);
  }
  if (op == "unlisten") {
    std::string name = text(args, "event");
    // Erasing through the iterator removes a single entry, where erasing by name would remove
    // every equal one. A name that is not listened to is no error.
    if (auto it = sender.listening.find(name); it != sender.listening.end()) sender.listening.erase(it);
    return Json(nullptr);
  }
  auto payload = args.find("payload");
  std::string json = payload == args.end() ? "null" : dump_compact(*payload);
  if (op == "emit") {
    shell.emit(text(args, "event"), json);
    return Json(nullptr);
  }
  if (op == "emit_to") {
    std::string target = text(args, "target");
    // An event for a window that does not exist is dropped and still answered with null. The
    // event's name is read only when the window is found, so a missing name goes unreported
    // otherwise.
    if (shell.find(target)) shell.emit(text(args, "event"), json, target);
    return Json(nullptr);
  }
  return std::unexpected(std::string("event:") + std::string(op) + " is not supported by this shell");
}

void invoke_command(Shell& shell, const Json& args, ReplyPtr reply) {
  std::string name = text(args, "cmd");
  Json command_args = Json::object();
  // Passed on whatever its type: the dispatcher treats anything but an object as having no keys,
  // so a command with required arguments reports the first of them as missing.
  if (auto it = args.find("args"); it != args.end()) command_args = *it;
  // The reply is written to text on the command's thread; the main thread only hands it over.
  bool known = shell.dispatcher().invoke_text(name, std::move(command_args), [reply](TextReply result) mutable {
    // Runs on the command's thread, where the reply must not be touched, so the answer is posted
    // to the main thread. The move hands this callback's reference over and leaves its pointer
    // empty, so it can serve one call only.
    post_to_main([reply = std::move(reply), result = std::move(result)] { reply->answer_text(result); });
  });
  // For an unknown name the dispatcher drops the callback without calling it, so the error has to
  // be given here.
  if (!known) reply->answer(fail(command_not_found(name)));
}

void handle(Shell& shell, const std::string& sender_label, const Json& message, ReplyPtr reply) {
  std::string op = text(message, "op");
  Json args = Json::object();
  // Anything but an object is replaced by an empty one, so the lookups by key in the operations
  // below work on an object.
  if (auto it = message.find("args"); it != message.end() && it->is_object()) args = *it;

  // The program's own commands are outside the permission set.
  if (op == "invoke") return invoke_command(shell, args, std::move(reply));

  if (!shell_operation_allowed(op)) return reply->answer(fail(shell_operation_refused(op)));
  ShellWindow* sender = shell.find(sender_label);
  if (!sender) return reply->answer(fail("window " + sender_label + " is closed"));

  auto colon = op.find(':');
  // `window:set_size` splits into `window` and `set_size`. Without a colon npos + 1 wraps to 0, so
  // both parts hold the whole text and the operation ends in one of the refusals.
  std::string area = op.substr(0, colon), name = op.substr(colon + 1);

  if (area == "window") {
    if (name == "get_all_windows") {
      Json labels = shell.labels();
      return reply->answer(labels);
    }
    std::string target = sender_label;
    // A page may name another window to act on; without a text label the operation applies to the
    // sender itself.
    if (auto it = args.find("label"); it != args.end() && it->is_string()) target = it->get<std::string>();
    ShellWindow* w = shell.find(target);
    if (!w) return reply->answer(fail("window " + target + " not found"));
    Result result = window_op(shell, *w, name, args);
    // A window that waits for its page's placement shows once placed.
    if (result && (name == "set_position" || name == "center" || name == "show")) shell.reveal(*w);
    return reply->answer(result);
  }
  if (area == "webview" && name == "get_all_webviews") return reply->answer(Json(shell.labels()));
  if (area == "event") return reply->answer(event_op(shell, *sender, name, args));
  if (area == "app") return reply->answer(app_op(name, shell));
  if (area == "dialog") {
    // The dialog belongs to the sender's window, whatever label the arguments carry. The
    // callback's copy of the pointer keeps the reply open until the dialog gives its result.
    if (name == "open" || name == "save")
      return file_dialog(sender->window, args, name == "save", [reply](Json result) { reply->answer(result); });
    if (name == "message")
      return message_dialog(sender->window, args, [reply](Json answer) { reply->answer(answer); });
  }
  reply->answer(fail(op + " is not supported by this shell"));
}

}  // namespace

void handle_page_message(Shell& shell, const std::string& sender, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Released on the main thread, wherever the last holder lets go of it.
  ReplyPtr page_reply(new PageReply(message, reply), [](PageReply* p) {
    if (on_main_thread()) delete p;
    else post_to_main([p] { delete p; });
  });
  try {
    if (!jsc_value_is_string(message)) return page_reply->answer(fail("the shell expects a JSON text"));
    // The string is owned here and freed with g_free. body is only a view into it, so it has to
    // outlive the key check and the parsing.
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), g_free);
    std::string_view body = text.get();
    // Only the window's own top frame, showing one of the program's pages,
    // is answered: a frame inside it (a sandboxed srcdoc, another site)
    // reaches the same handler but not the key.
    const ShellWindow* window = shell.find(sender);
    const char* page = window ? webkit_web_view_get_uri(window->view) : nullptr;
    if (!window || !page || !is_own_page(page) || !begins_with_key(body, window->bridge_key))
      return page_reply->answer(fail(NOT_THE_PAGE_TEXT));
    body.remove_prefix(window->bridge_key.size());
    auto parsed = parse_page_message(body);
    if (!parsed) return page_reply->answer(fail(parsed.error()));
    // Given as a copy of the pointer, because the catch below needs it to report what handle
    // throws, such as a missing argument.
    handle(shell, sender, *parsed, page_reply);
  } catch (const std::exception& e) {
    page_reply->answer(fail(e.what()));
  }
}

}  // namespace spindrel::gtk
