#pragma once
// The GTK/WebKit shell: one web context with persistent storage for every
// window, the custom scheme that serves the embedded assets, the windows by
// label, the relay of events between pages, and the application handle the
// command workers use.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/app_state.h"
#include "shell/app_config.h"
#include "platform/app_handle.h"
#include "shell/dispatcher.h"
#include "shell/panel_layout.h"

namespace spindrel::gtk {

class ViewInput;

inline constexpr const char* SCHEME = "spindrel";
inline constexpr const char* ORIGIN = "spindrel://app";

// Whether `uri` is a page of the program's own origin.
bool is_own_page(std::string_view uri);

// The event a window's handles hear after the window moved: {label, x, y}.
inline constexpr const char* MOVED_EVENT = "spindrel://window-moved";
// Every drop of files onto a window reaches that window's page with the list
// of dropped paths; the drag notifications before it reach the same page.
inline constexpr const char* FILES_DROP_EVENT = "files-drop";
inline constexpr const char* DRAG_ENTER_EVENT = "spindrel://drag-enter";  // {paths, position}
inline constexpr const char* DRAG_OVER_EVENT = "spindrel://drag-over";    // {position}
inline constexpr const char* DRAG_DROP_EVENT = "spindrel://drag-drop";    // {paths, position}
inline constexpr const char* DRAG_LEAVE_EVENT = "spindrel://drag-leave";  // null

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<ViewInput> input;  // clicks wait for the keys typed before them
  bool always_on_top = false;
  std::set<std::string, std::less<>> listening;  // event names the page listens to
  // Known only to the script the shell puts into the window's top frame, which
  // sends it with every message: a frame inside the page cannot.
  std::string bridge_key;

  // The last primary-button press, for move and resize drags.
  guint press_button = 0;
  gint press_root_x = 0, press_root_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;

  std::optional<PhysicalPoint> last_position;  // for the moved event

  // A drag of files over the window.
  bool drag_entered = false;
  bool dropped = false;
  std::vector<std::string> drag_paths;
  gint drag_x = 0, drag_y = 0;  // the pointer's last place in the window, logical

  // Kept hidden until its page has placed it (or it waited too long).
  bool awaiting_placement = false;
  // The page's first placement is still to come. Kept apart from the above:
  // on a slow machine the window may be shown before it, and that first
  // placement still comes back inside the screen.
  bool first_placement_due = false;
  bool focus_when_shown = true;
};

// What the asset scheme answers for a request path; the embedded assets in
// the program, more pages in the shell's own tests.
struct PageFile {
  std::string mime;
  std::string body;
};
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;
std::optional<PageFile> embedded_page(std::string_view path);

struct WindowOptions {
  std::string label;
  std::string title;
  double width = 0, height = 0;  // inner, logical
  std::optional<LogicalPoint> position;
  std::optional<std::pair<double, double>> min_size;
  std::optional<GdkRGBA> background;
  bool decorated = false;
  bool always_on_top = false;
  bool resizable = true;
  bool focus = true;
  bool show_when_placed = false;  // hidden until the page sets its position or centres it
  bool own_process = false;       // its page in a web process apart from the first window's
  std::string init_script;  // run before the page's scripts, after the shell's internals
};

class Shell : public AppHandle, private WindowSystem {
 public:
  Shell(AppState state, AppContext context, PageSource pages = embedded_page);

  // AppHandle
  std::optional<WindowPosition> main_window_position() override;
  [[noreturn]] void exit(int code) override;
  bool toggle_panel(const std::string& label) override;
  void open_panel(const std::string& label) override;

  void open_main_window();

  // Shows a window that waited for its page to place it; nothing otherwise.
  void reveal(ShellWindow& w);

  // Windows by label, in the order they were opened (main thread only).
  ShellWindow* find(std::string_view label);
  std::vector<std::string> labels() const;

  // Relays an event to every page that listens to it (or to one window's).
  void emit(std::string_view name, const std::string& payload_json, std::string_view only_label = {});
  bool anyone_listens(std::string_view name) const;

  Dispatcher& dispatcher() { return *dispatcher_; }
  const AppContext& context() const { return context_; }
  double scale(const ShellWindow& w) const;
  PhysicalPoint outer_position_of(const ShellWindow& w) const;
  PhysicalSize outer_size_of(const ShellWindow& w) const;
  std::optional<MonitorArea> monitor_of(const ShellWindow& w, double* scale_out = nullptr) const;
  // The work area (what panels and docks leave free) of the monitor under the
  // middle of a window of `size` at `at`, or of the nearest one; physical pixels.
  std::optional<MonitorArea> work_area_at(const ShellWindow& w, PhysicalPoint at, PhysicalSize size) const;

 private:
  // WindowSystem, for the panel logic (main thread only)
  bool exists(std::string_view label) override { return find(label) != nullptr; }
  int count_windows() override { return static_cast<int>(windows_.size()); }
  std::optional<double> scale_factor(std::string_view label) override;
  std::optional<PhysicalPoint> outer_position(std::string_view label) override;
  std::optional<PhysicalSize> outer_size(std::string_view label) override;
  std::optional<MonitorArea> current_monitor(std::string_view label) override;
  std::optional<MonitorArea> monitor_work_area(std::string_view label) override;
  bool build_panel(const PanelWindowOptions& options) override;
  void close(std::string_view label) override;
  void set_size(std::string_view label, PhysicalSize size) override;
  void set_position(std::string_view label, PhysicalPoint position) override;
  void set_focus(std::string_view label) override;

  bool build_window(const WindowOptions& options);
  void forget(GtkWindow* window);
  void connect_window_signals(ShellWindow& w);

  AppState state_;
  AppContext context_;
  PageSource pages_;
  std::unique_ptr<Dispatcher> dispatcher_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
};

}  // namespace spindrel::gtk
