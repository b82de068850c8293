/*
 * Builds the GTK windows that show the program's pages in WebKit views, and answers requests for
 * their size, place and focus by label. The Shell constructor prepares one web context and one
 * settings object; build_window then makes a window with its view, connects the signals and puts
 * the entry in windows_, where it stays until the destroy signal reaches forget. Signal handlers
 * carry a label and look the window up again, and events reach the pages through emit. GTK
 * measures in logical pixels while callers use physical ones, so values are multiplied by the
 * scale on the way out and divided on the way in. The window list has no lock: work from other
 * threads is handed to the main thread.
 */
#include "shell/gtk/shell.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/process_end.h"
#include "platform/random.h"
#include "shell/drag_drop_log.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/rendering.h"
#include "shell/gtk/scripts.h"
#include "shell/gtk/tooltips.h"
#include "shell/gtk/view_input.h"

namespace spindrel::gtk {

bool is_own_page(std::string_view uri) {
  std::string_view origin = ORIGIN;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

namespace {

constexpr std::size_t BRIDGE_KEY_BYTES = 32;

// Until mark_main_thread stores a value this is the default id, which equals no running thread, so
// on_main_thread answers false everywhere.
std::thread::id main_thread_id;

// --- the custom scheme --------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& type,
                 std::string body) {
  // The body moves to the heap because WebKit reads the stream after this function has returned.
  // The GBytes points into the string without copying, and its free function deletes the string
  // when the last reference goes.
  auto* text = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references; the request and the stream hold theirs for as
  // long as they still need the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers one request of the custom scheme: the address is checked against the origin, the path
// goes to the page source, and an empty result from either step becomes a 404.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const PageSource& pages = *static_cast<const PageSource*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view origin = ORIGIN;
  std::optional<PageFile> page;
  // The size is compared first, so the index is never read when the address is the bare origin. A
  // query straight after the origin is accepted here too, and the path handed on does not contain
  // it.
  if (uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?'))
    page = pages(path ? path : "/");
  if (!page) return finish_with(request, 404, "Not Found", "text/plain; charset=utf-8", "not found\n");
  finish_with(request, 200, "OK", page->mime, std::move(page->body));
}

// --- navigation ---------------------------------------------------------------

bool allowed_address(std::string_view uri) {
  // A frame without an address of its own, or one filled from srcdoc, navigates to these two
  // names; they are matched whole, so other about: pages stay out.
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return is_own_page(uri);
}

// FALSE leaves the decision to WebKit's default handling, TRUE says it was settled here. A
// new-window request is ignored whatever its address, and so is a navigation without an address;
// response decisions pass through untouched.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && allowed_address(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// --- drag and drop of files ---------------------------------------------------

struct WindowRef {
  // A label is kept instead of a window pointer because the window can close before a callback
  // runs; get() then returns null. A later window opened under the same label would be found in
  // its place.
  Shell* shell;
  std::string label;
  ShellWindow* get() const { return shell->find(label); }
};

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// Turns a place in the widget into physical pixels: at scale 2, (100, 40) becomes (200, 80).
DragPosition physical(Shell* shell, ShellWindow& w, gint x, gint y) {
  double s = shell->scale(w);
  return {x * s, y * s};
}

// Writes the diagnostic line and tells the window's page.
void notify_drag(Shell* shell, const ShellWindow& w, const DragDropEvent& event) {
  log_drag_drop_event(w.label, event);
  using Kind = DragDropEvent::Kind;
  const char* name = event.kind == Kind::Enter ? DRAG_ENTER_EVENT
                     : event.kind == Kind::Over ? DRAG_OVER_EVENT
                     : event.kind == Kind::Drop ? DRAG_DROP_EVENT
                                                : DRAG_LEAVE_EVENT;
  // A leave sends a JSON null. An over carries only the position, since it repeats with each
  // pointer move; enter and drop carry the paths as well.
  Json payload = nullptr;
  if (event.kind != Kind::Leave) {
    payload = Json::object();
    if (event.kind != Kind::Over) payload["paths"] = event.paths;
    payload["position"] = Json{{"x", event.position.x}, {"y", event.position.y}};
  }
  shell->emit(name, dump_compact(payload), w.label);
}

// The data comes without a place (GTK gives one only for a drop): the enter
// is where the pointer last moved.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* ref = static_cast<WindowRef*>(user);
  ShellWindow* w = ref->get();
  // Data can arrive more than once, but drag_entered lets only the first usable delivery announce
  // an enter, until a drop or a leave clears it.
  if (!w || w->drag_entered) return;
  auto paths = paths_of(data);
  // A drag without files, such as selected text, stops here with drag_entered still false, so no
  // over, drop or leave follows for it either.
  if (paths.empty()) return;
  w->drag_entered = true;
  w->dropped = false;
  w->drag_paths = paths;
  notify_drag(ref->shell, *w, {DragDropEvent::Kind::Enter, paths, physical(ref->shell, *w, w->drag_x, w->drag_y)});
}

// The place is stored even before the enter is announced, because on_drag_data_received reads it
// from there. FALSE lets the view's own drag handling go on.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user) {
  auto* ref = static_cast<WindowRef*>(user);
  ShellWindow* w = ref->get();
  if (!w) return FALSE;
  w->drag_x = x;
  w->drag_y = y;
  if (w->drag_entered)
    notify_drag(ref->shell, *w, {DragDropEvent::Kind::Over, {}, physical(ref->shell, *w, x, y)});
  return FALSE;
}

// Announces a drop twice: as the drop event with its paths and position, then as FILES_DROP_EVENT
// with the bare array of paths. The stored paths are cleared only after both have used them.
gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user) {
  auto* ref = static_cast<WindowRef*>(user);
  ShellWindow* w = ref->get();
  if (!w || !w->drag_entered) return FALSE;
  // Clearing drag_entered is what keeps the idle job queued by on_drag_leave from reporting a
  // leave after this drop.
  w->dropped = true;
  w->drag_entered = false;
  notify_drag(ref->shell, *w, {DragDropEvent::Kind::Drop, w->drag_paths, physical(ref->shell, *w, x, y)});
  ref->shell->emit(FILES_DROP_EVENT, dump_compact(Json(w->drag_paths)), w->label);
  w->drag_paths.clear();
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  auto* ref = static_cast<WindowRef*>(user);
  ShellWindow* w = ref->get();
  if (!w || !w->drag_entered) return;
  // The handler's own reference is freed with its signal connection, which may happen before the
  // idle job runs, so the job gets a copy.
  auto* later = new WindowRef(*ref);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        // The source has no destroy function, so this pointer is what frees the copy, on whichever
        // path the job ends.
        std::unique_ptr<WindowRef> ref(static_cast<WindowRef*>(p));
        ShellWindow* w = ref->get();
        // With leave then drop, the drop has already cleared drag_entered and nothing is sent.
        // With a leave alone the flag is still set, and the page now hears of it.
        if (w && w->drag_entered && !w->dropped) {
          w->drag_entered = false;
          w->drag_paths.clear();
          notify_drag(ref->shell, *w, {DragDropEvent::Kind::Leave, {}, {}});
        }
        return G_SOURCE_REMOVE;
      },
      later, nullptr);
}

// --- presses and moves --------------------------------------------------------

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer user) {
  // Keeps the button, root position and time of the latest press, the values
  // gtk_window_begin_move_drag asks for. FALSE lets the page receive the press as usual.
  if (ShellWindow* w = static_cast<WindowRef*>(user)->get()) {
    w->press_button = event->button;
    w->press_root_x = static_cast<gint>(event->x_root);
    w->press_root_y = static_cast<gint>(event->y_root);
    w->press_time = event->time;
  }
  return FALSE;
}

// A window wholly covered by others (the X server says so where no compositor
// redirects windows) shows nothing of its page: the view is unmapped, so the
// page is told it is hidden and neither paints nor runs its animations, and
// mapped again as soon as any of it can be seen.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer user) {
  ShellWindow* w = static_cast<WindowRef*>(user)->get();
  if (!w) return FALSE;
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  GtkWidget* view = GTK_WIDGET(w->view);
  // The view changes only when its state contradicts the cover: shown while covered, or hidden
  // while not. A window that is partly covered counts as visible.
  if (gtk_widget_get_child_visible(view) == covered) gtk_widget_set_child_visible(view, !covered);
  return FALSE;
}

// Configure events also come for resizes, so a move is sent only when the position differs from
// the last one sent. It goes to each window that listens, with the moved window's label in the
// payload.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer user) {
  auto* ref = static_cast<WindowRef*>(user);
  ShellWindow* w = ref->get();
  if (!w) return FALSE;
  if (!ref->shell->anyone_listens(MOVED_EVENT)) {
    // Forgetting the place while nobody listens makes the first configure event after a page
    // subscribes go out, even if the window has not moved since.
    w->last_position.reset();
    return FALSE;
  }
  PhysicalPoint p = ref->shell->outer_position_of(*w);
  if (w->last_position && w->last_position->x == p.x && w->last_position->y == p.y) return FALSE;
  w->last_position = p;
  Json payload = Json::object();
  payload["label"] = w->label;
  payload["x"] = p.x;
  payload["y"] = p.y;
  ref->shell->emit(MOVED_EVENT, dump_compact(payload));
  return FALSE;
}

// TRUE tells WebKit that the reply is taken care of here. The label, not a window, is handed on,
// so the receiver has to look it up and cope with a window that has gone.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user) {
  auto* ref = static_cast<WindowRef*>(user);
  handle_page_message(*ref->shell, ref->label, value, reply);
  return TRUE;
}

// Only the web process is gone: the window, its entry and the content manager stay, so the
// reloaded page gets the same scripts with the same bridge key.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user) {
  auto* ref = static_cast<WindowRef*>(user);
  std::fprintf(stderr, "the page of window %s ended (%s); reloading it\n", ref->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

void free_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

// Each connection owns its own copy of the reference, which GLib frees through free_ref when the
// handler is disconnected or the instance dies. The cast hides the handler's type from the
// compiler: its parameters must match the signal's, with the user pointer last.
template <typename Fn>
void connect(gpointer instance, const char* signal, Fn handler, const WindowRef& ref) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WindowRef(ref), free_ref, GConnectFlags(0));
}

// The pixels are copied into the GBytes, so the icon need not outlive the pixbuf. They are rows of
// SIZE pixels at four bytes each, without padding. The caller owns the result.
GdkPixbuf* make_pixbuf(const WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::SIZE,
                                                WindowIcon::SIZE, WindowIcon::SIZE * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// GTK's colour channels run from 0 to 1 and the style text wants 0 to 255: BOOT_COVER comes out as
// rgba(26,26,28,1). The style context keeps its own reference to the provider.
void set_window_background(GtkWindow* window, const GdkRGBA& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  char text[128];
  std::snprintf(text, sizeof text, "window { background-color: rgba(%d,%d,%d,%g); }", int(std::lround(c.red * 255)),
                int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)), c.alpha);
  gtk_css_provider_load_from_data(css, text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The web view shows a <select>'s list as a GTK popup drawn by the system
// theme, whatever the page's colour scheme: under a light theme the dark
// pages would open white lists. The program asks for the theme's dark
// variant, so those lists (and its dialogs) match the pages.
void prefer_dark_theme() {
  // There is no settings object when GTK has no default screen, hence the test.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// Scripts go to the top frame only, so a frame inside the page never receives the bridge key. The
// two null lists mean no address is singled out or excluded.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// --- main-thread hand-over ----------------------------------------------------

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

// When the caller already owns the default main context the job runs before this returns;
// otherwise it waits for the main loop. Callers must not count on it being deferred, nor on it
// being done. The job is freed after its single run.
void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// --- the shell ----------------------------------------------------------------

std::optional<PageFile> embedded_page(std::string_view path) {
  const Asset* asset = lookup_asset(path);
  if (!asset) return std::nullopt;
  return PageFile{asset_content_type(*asset), asset_bytes(*asset)};
}

// The members are filled before the body runs, because the dispatcher is handed state_ and the
// scheme handler gets the address of pages_.
Shell::Shell(AppState state, AppContext context, PageSource pages)
    : state_(std::move(state)), context_(std::move(context)), pages_(std::move(pages)) {
  dispatcher_ = std::make_unique<Dispatcher>(*this, state_);

  // One context, one persistent storage under the application-data folder,
  // so every window shares the same local storage.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = app_data_dir()) {
    std::string base = (*dir / "webview").string();
    std::string cache = (*dir / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    // Without an application-data folder the storage lives in memory, so what the pages store is
    // lost when the program ends.
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // serve_page receives a bare pointer to pages_, so the Shell must stay alive and at the same
  // address for as long as this context can serve a request.
  webkit_web_context_register_uri_scheme(web_context_, SCHEME, serve_page, &pages_, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // WebKit does not count a custom scheme as a secure origin by itself, and withholds some web
  // features from pages that are not on one.
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
  choose_acceleration_policy(settings_);

  icon_ = make_pixbuf(context_.icon);
  gtk_window_set_default_icon(icon_);
  prefer_dark_theme();
}

// The boot cover's colour: what the deck window shows before its page paints.
constexpr GdkRGBA BOOT_COVER = {26 / 255.0, 26 / 255.0, 28 / 255.0, 1};
constexpr guint PLACEMENT_WAIT_SECONDS = 10;

// Needs context_.main_window to be set: it is dereferenced here without a test, and again in
// build_window for the page name.
void Shell::open_main_window() {
  const WindowConfig& c = *context_.main_window;
  WindowOptions options;
  // The deck page puts its window in place itself (its stored place, or the
  // centre for its size): shown only then, never first at the corner.
  options.show_when_placed = true;
  options.background = BOOT_COVER;
  options.label = std::string(c.label);
  options.title = std::string(c.title);
  options.width = c.width;
  options.height = c.height;
  options.decorated = c.decorations;
  options.always_on_top = c.always_on_top;
  options.resizable = c.resizable;
  options.focus = c.focus;
  build_window(options);
}

// Returns false, with nothing created, for a label that is invalid or already in use. Labels have
// to be unique because find returns the first match and the handlers know their window by label
// alone.
bool Shell::build_window(const WindowOptions& o) {
  if (!valid_window_label(o.label) || find(o.label)) return false;
  auto owned = std::make_unique<ShellWindow>();
  ShellWindow& w = *owned;
  w.label = o.label;
  w.always_on_top = o.always_on_top;

  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, o.title.c_str());
  gtk_window_set_default_size(w.window, static_cast<gint>(std::lround(o.width)), static_cast<gint>(std::lround(o.height)));
  gtk_window_set_decorated(w.window, o.decorated);
  gtk_window_set_resizable(w.window, o.resizable);
  gtk_window_set_keep_above(w.window, o.always_on_top);
  if (o.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<gint>(std::lround(o.min_size->first));
    geometry.min_height = static_cast<gint>(std::lround(o.min_size->second));
    gtk_window_set_geometry_hints(w.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // Moving before the window is shown sets its first place, so it does not appear elsewhere and
  // jump.
  if (o.position)
    gtk_window_move(w.window, static_cast<gint>(std::lround(o.position->x)), static_cast<gint>(std::lround(o.position->y)));
  if (o.background) set_window_background(w.window, *o.background);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Each window gets a fresh key. The same value goes into the entry and into the injected script,
  // so both must come from this one call.
  w.bridge_key = platform::random_hex(BRIDGE_KEY_BYTES);
  // User scripts run in the order they are added, and they have to be in place before the load
  // below for the first document to get them.
  add_script(content, internals_script(o.label, w.bridge_key));
  if (!o.init_script.empty()) add_script(content, o.init_script);
  add_script(content, std::string(bridge_script()));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);

  // A related view shares its web process with the view it is given. The first window has none to
  // share with, and one that asks for its own process is passed null; the others join the oldest
  // window still open.
  WebKitWebView* related = windows_.empty() || o.own_process ? nullptr : windows_.front()->view;
  w.view = new_web_view(web_context_, settings_, content, related);
  // The view covers the window's whole area, so colouring the window alone would still let the
  // view's default white show before the page paints.
  if (o.background) webkit_web_view_set_background_color(w.view, &*o.background);
  w.input = ViewInput::attach(w.view);
  quiet_tooltips_after_press(GTK_WIDGET(w.view));

  WindowRef ref{this, o.label};
  // The part after the colons is the handler's name and must stay equal to MESSAGE_HANDLER, or no
  // message arrives.
  connect(content, "script-message-with-reply-received::spindrel", on_script_message, ref);
  g_object_unref(content);  // the view holds it
  connect(w.view, "decide-policy", on_decide_policy, ref);
  connect(w.view, "web-process-terminated", on_web_process_terminated, ref);
  connect(w.view, "button-press-event", on_button_press, ref);
  connect(w.view, "drag-data-received", on_drag_data_received, ref);
  connect(w.view, "drag-motion", on_drag_motion, ref);
  connect(w.view, "drag-drop", on_drag_drop, ref);
  connect(w.view, "drag-leave", on_drag_leave, ref);
  connect(w.window, "configure-event", on_configure, ref);
  // GDK delivers visibility events only to windows that ask for them; without this mask
  // on_visibility would not be called.
  gtk_widget_add_events(GTK_WIDGET(w.window), GDK_VISIBILITY_NOTIFY_MASK);
  connect(w.window, "visibility-notify-event", on_visibility, ref);
  // This one passes the Shell itself, as forget finds the entry by its window pointer and needs no
  // label.
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     static_cast<Shell*>(self)->forget(GTK_WINDOW(widget));
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // Panels load the main window's page too; what sets them apart is their label and the init
  // script injected above.
  std::string page = std::string(ORIGIN) + "/" + std::string(context_.main_window->page);
  webkit_web_view_load_uri(w.view, page.c_str());
  // The load only starts above and its messages arrive through the main loop, so the entry is
  // listed before the page's first message is handled. The reference w stays good, since only the
  // owning pointer moves.
  windows_.push_back(std::move(owned));
  if (o.show_when_placed) {
    // The view is made visible now while the window stays hidden, so reveal has only the window
    // left to show.
    gtk_widget_show(GTK_WIDGET(w.view));
    w.awaiting_placement = true;
    w.first_placement_due = true;
    w.focus_when_shown = o.focus;
    // A page that never places its window still gets it shown.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, PLACEMENT_WAIT_SECONDS,
        [](gpointer p) -> gboolean {
          auto* ref = static_cast<WindowRef*>(p);
          // A window that was revealed in time has the flag cleared, and one that was closed is
          // not found, so the timer does nothing in either case.
          if (ShellWindow* w = ref->get(); w && w->awaiting_placement) {
            // Said on standard error: on a slow machine the page may be the late one.
            std::fprintf(stderr, "[shell] window %s shown unplaced: its page did not place it within %u s\n",
                         ref->label.c_str(), PLACEMENT_WAIT_SECONDS);
            ref->shell->reveal(*w);
          }
          return G_SOURCE_REMOVE;
        },
        new WindowRef{this, o.label}, [](gpointer p) { delete static_cast<WindowRef*>(p); });
    return true;
  }
  gtk_widget_show_all(GTK_WIDGET(w.window));
  if (o.focus) gtk_window_present(w.window);
  return true;
}

// Works once per window: if both the placement and the timer get here, the second call returns at
// once and does not take the focus again.
void Shell::reveal(ShellWindow& w) {
  if (!w.awaiting_placement) return;
  w.awaiting_placement = false;
  gtk_widget_show(GTK_WIDGET(w.window));
  if (w.focus_when_shown) gtk_window_present(w.window);
}

// Erasing the entry destroys the ShellWindow, so a pointer obtained from find must not be used
// after its window has been destroyed.
void Shell::forget(GtkWindow* window) {
  std::erase_if(windows_, [window](const auto& w) { return w->window == window; });
  if (windows_.empty()) {
    gtk_main_quit();  // the last window closed: the program ends
    return;
  }
  // A closed page's replies (a whole library at a time) were written on the
  // command threads, in their own malloc arenas: handed back to the system
  // here, or each opening of the tapes window would leave the program bigger.
  malloc_trim(0);
}

// The pointer is borrowed from windows_. Look it up again after returning to the main loop rather
// than keeping it; null means no window has this label.
ShellWindow* Shell::find(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w->label);
  return out;
}

bool Shell::anyone_listens(std::string_view name) const {
  for (const auto& w : windows_)
    if (w->listening.contains(name)) return true;
  return false;
}

// Sends to the windows that listen for the name, or just to only_label when it is not empty. The
// payload must already be JSON text.
void Shell::emit(std::string_view name, const std::string& payload_json, std::string_view only_label) {
  for (const auto& w : windows_) {
    if (!only_label.empty() && w->label != only_label) continue;
    if (!w->listening.contains(name)) continue;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The view need not end in a zero byte, which g_variant_new_string requires, so it is copied
    // into a string first.
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(std::string(name).c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // Name and payload travel as arguments and not as part of the script's text, so quotes or line
    // breaks in a path need no escaping. No callback is given: a failure in the page goes
    // unnoticed here.
    webkit_web_view_call_async_javascript_function(
        w->view, "window.__SPINDREL_INTERNALS__.dispatch(name, payload);", -1, g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// --- geometry -------------------------------------------------------------------

double Shell::scale(const ShellWindow& w) const { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

// The frame extents include the window manager's decorations, but they mean something only once
// the window is mapped; before that GTK's own idea of the position is used. At scale 2 a frame at
// (10, 20) gives (20, 40).
PhysicalPoint Shell::outer_position_of(const ShellWindow& w) const {
  double s = scale(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  gint x = 0, y = 0;
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(w.window, &x, &y);
  }
  return {static_cast<std::int32_t>(std::lround(x * s)), static_cast<std::int32_t>(std::lround(y * s))};
}

// Before mapping, the fallback size leaves out the window manager's decorations, so the value can
// grow once the window is shown.
PhysicalSize Shell::outer_size_of(const ShellWindow& w) const {
  double s = scale(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  gint width = 0, height = 0;
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(w.window, &width, &height);
  }
  return {static_cast<std::uint32_t>(std::lround(width * s)), static_cast<std::uint32_t>(std::lround(height * s))};
}

// Gives the monitor's full area, panels of the desktop included. The window's position serves as
// the fallback while it has no GDK window yet. scale_out is written only when a monitor was found.
std::optional<MonitorArea> Shell::monitor_of(const ShellWindow& w, double* scale_out) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) {
    gint x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  double s = gdk_monitor_get_scale_factor(monitor);
  if (scale_out) *scale_out = s;
  return MonitorArea{static_cast<std::int32_t>(std::lround(area.x * s)), static_cast<std::int32_t>(std::lround(area.y * s)),
                     static_cast<std::uint32_t>(std::lround(area.width * s)),
                     static_cast<std::uint32_t>(std::lround(area.height * s))};
}

namespace {

// The work area leaves out what the desktop reserves for its panels. With scale 2, an area of 1920
// by 1053 at (0, 27) becomes 3840 by 2106 at (0, 54).
MonitorArea physical_work_area(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  double s = gdk_monitor_get_scale_factor(monitor);
  return MonitorArea{static_cast<std::int32_t>(std::lround(area.x * s)), static_cast<std::int32_t>(std::lround(area.y * s)),
                     static_cast<std::uint32_t>(std::lround(area.width * s)),
                     static_cast<std::uint32_t>(std::lround(area.height * s))};
}

}  // namespace

// Finds the monitor under the centre of a proposed rectangle, not under the window's present
// place. With at.x 100, width 800 and scale 2 the centre is (100 + 400) / 2 = 250 logical pixels.
// The window's own scale is used, because the target monitor is not known until after the lookup.
std::optional<MonitorArea> Shell::work_area_at(const ShellWindow& w, PhysicalPoint at, PhysicalSize size) const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  double s = scale(w);
  double cx = (at.x + size.width / 2.0) / s, cy = (at.y + size.height / 2.0) / s;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(std::lround(cx)),
                                                         static_cast<int>(std::lround(cy)));
  if (!monitor) return std::nullopt;
  return physical_work_area(monitor);
}

// --- WindowSystem -------------------------------------------------------------

std::optional<double> Shell::scale_factor(std::string_view label) {
  // The queries by label answer an unknown label with an empty optional; close, set_size,
  // set_position and set_focus simply do nothing.
  if (ShellWindow* w = find(label)) return scale(*w);
  return std::nullopt;
}

std::optional<PhysicalPoint> Shell::outer_position(std::string_view label) {
  if (ShellWindow* w = find(label)) return outer_position_of(*w);
  return std::nullopt;
}

std::optional<PhysicalSize> Shell::outer_size(std::string_view label) {
  if (ShellWindow* w = find(label)) return outer_size_of(*w);
  return std::nullopt;
}

std::optional<MonitorArea> Shell::current_monitor(std::string_view label) {
  if (ShellWindow* w = find(label)) return monitor_of(*w);
  return std::nullopt;
}

// Searches for the monitor in the same way as monitor_of, but reports the work area instead of the
// whole screen.
std::optional<MonitorArea> Shell::monitor_work_area(std::string_view label) {
  ShellWindow* w = find(label);
  if (!w) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) {
    gint x = 0, y = 0;
    gtk_window_get_position(w->window, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::nullopt;
  return physical_work_area(monitor);
}

// Translates panel options into the general ones. Fields not set here keep the defaults of
// WindowOptions, and the result is false in the same cases as for build_window.
bool Shell::build_panel(const PanelWindowOptions& p) {
  WindowOptions o;
  o.label = p.label;
  o.title = p.label;
  o.width = p.width;
  o.height = p.height;
  o.position = p.position;
  o.min_size = std::pair{PANEL_MIN_WIDTH, PANEL_MIN_HEIGHT};
  o.background = GdkRGBA{PANEL_BACKGROUND[0] / 255.0, PANEL_BACKGROUND[1] / 255.0, PANEL_BACKGROUND[2] / 255.0,
                         PANEL_BACKGROUND[3] / 255.0};
  o.always_on_top = p.always_on_top;
  o.own_process = p.own_process;
  o.init_script = p.init_script;
  return build_window(o);
}

// This asks for a close as a click on the close button would. The destroy signal comes later from
// the main loop, so the label can still be found right after this call.
void Shell::close(std::string_view label) {
  if (ShellWindow* w = find(label)) gtk_window_close(w->window);
}

void Shell::set_size(std::string_view label, PhysicalSize size) {
  if (ShellWindow* w = find(label)) {
    double s = scale(*w);
    // GTK refuses a size below one, so each side is held to at least 1 after the division: at
    // scale 2, 1500 becomes 750 and 0 becomes 1.
    gtk_window_resize(w->window, std::max(1, static_cast<gint>(std::lround(size.width / s))),
                      std::max(1, static_cast<gint>(std::lround(size.height / s))));
  }
}

void Shell::set_position(std::string_view label, PhysicalPoint position) {
  if (ShellWindow* w = find(label)) {
    double s = scale(*w);
    // Negative places are kept, as a monitor may lie left of or above the origin: -300 at scale 2
    // becomes -150.
    gtk_window_move(w->window, static_cast<gint>(std::lround(position.x / s)), static_cast<gint>(std::lround(position.y / s)));
  }
}

void Shell::set_focus(std::string_view label) {
  if (ShellWindow* w = find(label)) gtk_window_present(w->window);
}

// --- AppHandle ----------------------------------------------------------------

std::optional<WindowPosition> Shell::main_window_position() {
  // The window list and GTK belong to the main thread, so the whole lookup runs there. The label
  // is written out, so the configured main window has to carry exactly this one.
  return run_on_main([this]() -> std::optional<WindowPosition> {
    ShellWindow* w = find("main");
    if (!w) return std::nullopt;
    PhysicalPoint p = outer_position_of(*w);
    return WindowPosition{p.x, p.y};
  });
}

void Shell::exit(int code) {
  // Nothing is saved or torn down: the engine and output threads end with the process.
  if (on_main_thread()) platform::end_process_now(code);
  // From another thread the process normally ends inside this job, during the sleep below; the
  // last line is reached only if the main thread has not run it within 300 ms.
  post_to_main([code] { platform::end_process_now(code); });
  // A main thread that does not get to it (held in a nested loop or a call
  // that waits) must not keep the program: it ends from here then.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::end_process_now(code);
}

bool Shell::toggle_panel(const std::string& label) {
  // The label is captured by reference, which holds because the call waits for the job's result
  // before returning.
  return run_on_main([this, &label] { return toggle_panel_window(*this, label); });
}

void Shell::open_panel(const std::string& label) {
  // No result comes back here, yet the label is again captured by reference: run_on_main must not
  // return before the job has finished.
  run_on_main([this, &label] { open_panel_window(*this, label); });
}

}  // namespace spindrel::gtk
