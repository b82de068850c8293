#pragma once
// Panel windows: every feature panel (equaliser, playlist, skins, options,
// tapes library, mini player, radio, add-ons) can live in a window of its
// own, labelled by the panel. Here are the size table, the placement beside
// the main window and the open/close logic, written against the few window
// operations they need so that they run the same over GTK and in tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace spindrel {

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MonitorArea {  // physical pixels
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

struct PanelSpec {
  std::string_view label;      // empty for the row of every other label
  double width, height;        // at creation: inner size, logical pixels
  bool always_on_top;          // at creation
  double place_width, place_height;  // set right after creation, physical pixels
  // The page runs in a web process of its own, ended with its window, rather
  // than in the deck's: for a window whose page uses much and is opened and
  // closed often, since a shared process keeps part of what a closed page used.
  bool own_process = false;
};

// The row for a label (exact, case-sensitive); any other label gets 496 × 340.
const PanelSpec& panel_spec(std::string_view label);

inline constexpr double PANEL_MIN_WIDTH = 340, PANEL_MIN_HEIGHT = 180;
// The deck's keys and controls lie in the lowest 130 logical pixels of the
// main window in every view: a panel that has to cover the deck leaves them free.
inline constexpr double DECK_KEYS_BAND = 130;
inline constexpr std::uint8_t PANEL_BACKGROUND[4] = {13, 13, 15, 255};

// What a panel window is built with.
struct PanelWindowOptions {
  std::string label;  // also the title
  std::string init_script;
  double width, height;  // inner, logical
  LogicalPoint position;  // logical
  bool always_on_top;
  bool own_process;
};

// "window.__PANEL_LABEL__ = " + the label as a double-quoted literal + ";".
std::string panel_init_script(std::string_view label);

// Labels the shell accepts for windows: letters, digits, "-", "/", ":" and "_".
bool valid_window_label(std::string_view label);

// The window operations the panel logic uses. A query that fails answers
// none; a failed change is swallowed by the implementation.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual int count_windows() = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  virtual std::optional<PhysicalPoint> outer_position(std::string_view label) = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual std::optional<MonitorArea> current_monitor(std::string_view label) = 0;  // none when not reported
  // The part of that monitor that panels and docks leave free; none when not reported.
  virtual std::optional<MonitorArea> monitor_work_area(std::string_view) { return std::nullopt; }
  virtual bool build_panel(const PanelWindowOptions& options) = 0;
  virtual void close(std::string_view label) = 0;
  virtual void set_size(std::string_view label, PhysicalSize size) = 0;
  virtual void set_position(std::string_view label, PhysicalPoint position) = 0;
  virtual void set_focus(std::string_view label) = 0;
};

// Closes the panel when it is open (false), else builds, places and focuses
// it (true, also when the build failed). A panel is built no larger than the
// main window's monitor's work area.
bool toggle_panel_window(WindowSystem& windows, std::string_view label);

// Places an open panel beside the main window again and focuses it, or
// creates it when it is not open.
void open_panel_window(WindowSystem& windows, std::string_view label);

// Where a panel of the given creation width starts, logical pixels: right of
// the main window (left when there is no room on the right), a little below
// its top and cascaded by the number of open windows; kept inside the main
// window's monitor's work area for a window of that width and height (or of
// the area's size, where it is smaller).
LogicalPoint initial_panel_position(WindowSystem& windows, double width, double height = 0);

// Moves a window of the given size the least distance that keeps it inside
// the area; a window larger than the area keeps its top-left corner inside.
PhysicalPoint keep_inside(PhysicalPoint position, PhysicalSize size, const MonitorArea& area);

// A window is never larger than the area it is kept in.
PhysicalSize shrink_to(PhysicalSize size, const MonitorArea& area);

// Gives the panel its placement size (logical pixels, times the main
// window's scale) and puts it 24 px beside the main window, on the side with
// room, then keeps it inside the main window's monitor's work area, shrunk to
// it where the screen is smaller. Where no side has room it goes to the side
// where it covers the deck least, and clear of the deck's keys.
void place_panel_beside_main(WindowSystem& windows, std::string_view label);

}  // namespace spindrel
