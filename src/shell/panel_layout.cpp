/*
 * Works out sizes and positions for panel windows and applies them through the WindowSystem it is
 * given, keeping no state between calls. Opening takes the label's table row, cuts its creation
 * size to the work area, picks a logical starting point and builds the window. Once the window
 * exists it gets its placement size and a physical position beside the main window, then the
 * focus. The main window's scale converts between the two units, so check which one a value is in
 * before changing it.
 */
#include "shell/panel_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/json.h"

namespace spindrel {

namespace {

// The first pair of sizes is for building, the second for placing, and they may differ: "mini" is
// built 362 × 138 and then placed at 496 × 340.
constexpr PanelSpec PANELS[] = {
    {"eq", 496, 224, true, 496, 340},      {"pl", 496, 470, true, 496, 340},
    {"skn", 496, 360, true, 496, 340},     {"opt", 496, 320, true, 496, 340},
    {"lib", 1040, 720, false, 1040, 760, true},  {"mini", 362, 138, true, 496, 340},
    {"radio", 500, 560, false, 500, 560},  {"addons", 560, 720, true, 496, 340},
};
constexpr PanelSpec OTHER_PANEL = {"", 496, 340, true, 496, 340};

constexpr std::string_view MAIN = "main";
// GAP and the two margins are applied to physical coordinates unscaled; FIRST_DROP and
// CASCADE_STEP are added to logical ones.
constexpr double GAP = 24;
// Bounds used when no monitor is reported for the main window.
constexpr double FALLBACK_LEFT = 0, FALLBACK_RIGHT = 3000, FALLBACK_TOP = 24;
constexpr double TOP_MARGIN = 24;
constexpr double LEFT_MARGIN = 12;
constexpr double FIRST_DROP = 51;
constexpr double CASCADE_STEP = 23;
constexpr LogicalPoint NO_MAIN_POSITION = {620, 80};

template <typename T>
T round_clamped(double value) {
  double r = std::round(value);
  // Clamped before the cast, because converting a double outside the target's range is undefined
  // behaviour.
  r = std::clamp(r, static_cast<double>(std::numeric_limits<T>::min()),
                 static_cast<double>(std::numeric_limits<T>::max()));
  return static_cast<T>(r);
}

}  // namespace

// The first match wins. The rows are static, so the returned reference stays valid.
const PanelSpec& panel_spec(std::string_view label) {
  for (const PanelSpec& spec : PANELS)
    if (spec.label == label) return spec;
  return OTHER_PANEL;
}

std::string panel_init_script(std::string_view label) {
  // Dumping as JSON escapes quotes and backslashes, so the label cannot end the literal early. The
  // replace handler substitutes invalid UTF-8 where the default one would throw.
  std::string literal = Json(std::string(label)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return "window.__PANEL_LABEL__ = " + literal + ";";
}

bool valid_window_label(std::string_view label) {
  // all_of is true for an empty range, so the empty label has to be turned down first.
  if (label.empty()) return false;
  // Taken as unsigned char because std::isalnum is undefined for negative values.
  return std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

PhysicalPoint keep_inside(PhysicalPoint position, PhysicalSize size, const MonitorArea& area) {
  // 64-bit sums keep start + extent from overflowing. With an area from 0 to 1920, a 496 wide
  // window at 1800 moves to 1424; one longer than the area ends up at start, since max is applied
  // last.
  auto fit = [](std::int64_t at, std::int64_t length, std::int64_t start, std::int64_t extent) {
    std::int64_t end = start + extent;
    if (at + length > end) at = end - length;
    return std::max(at, start);
  };
  return {static_cast<std::int32_t>(fit(position.x, size.width, area.x, area.width)),
          static_cast<std::int32_t>(fit(position.y, size.height, area.y, area.height))};
}

PhysicalSize shrink_to(PhysicalSize size, const MonitorArea& area) {
  return {std::min(size.width, area.width), std::min(size.height, area.height)};
}

LogicalPoint initial_panel_position(WindowSystem& windows, double width, double height) {
  if (!windows.exists(MAIN)) return NO_MAIN_POSITION;
  double s = windows.scale_factor(MAIN).value_or(1.0);
  auto pos = windows.outer_position(MAIN);
  auto size = windows.outer_size(MAIN);
  if (!pos || !size) return NO_MAIN_POSITION;
  double left = FALLBACK_LEFT, right = FALLBACK_RIGHT;
  if (auto monitor = windows.current_monitor(MAIN)) {
    left = monitor->x;
    right = static_cast<double>(monitor->x) + monitor->width;
  }
  // The width is compared unconverted (logical) against physical coordinates.
  double x = static_cast<double>(pos->x) + size->width + GAP;
  // The left side is taken only when the whole width fits there; otherwise x stays on the right
  // and the work area check below pulls it in.
  if (right < x + width) {
    double left_x = pos->x - GAP - width;
    if (left_x >= left) x = left_x;
  }
  int n = windows.count_windows();
  // The panel is not built yet, so it is not in the count: one open window gives no shift, three
  // give 46.
  double cascade = n > 0 ? CASCADE_STEP * (n - 1) : 0;
  LogicalPoint start{x / s, pos->y / s + FIRST_DROP + cascade};
  // Never built off the screen, even for the moment before it is placed.
  if (auto area = windows.monitor_work_area(MAIN)) {
    PhysicalSize built = shrink_to({round_clamped<std::uint32_t>(width * s), round_clamped<std::uint32_t>(height * s)}, *area);
    PhysicalPoint inside = keep_inside({round_clamped<std::int32_t>(start.x * s), round_clamped<std::int32_t>(start.y * s)},
                                       built, *area);
    // A coordinate is rewritten only when the clamp moved it, so an untouched one keeps its
    // fraction instead of a rounded value.
    if (inside.x != round_clamped<std::int32_t>(start.x * s)) start.x = inside.x / s;
    if (inside.y != round_clamped<std::int32_t>(start.y * s)) start.y = inside.y / s;
  }
  return start;
}

namespace {

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  // Length shared by two spans, 0 when they only touch: 400 long from 100 and 496 long from 400
  // share 100.
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

}  // namespace

void place_panel_beside_main(WindowSystem& windows, std::string_view label) {
  if (!windows.exists(MAIN)) return;
  auto pos = windows.outer_position(MAIN);
  auto size = windows.outer_size(MAIN);
  // Only checks that the panel's window answers; the new size comes from the table.
  auto panel_size = windows.outer_size(label);
  if (!pos || !size || !panel_size) return;
  const PanelSpec& spec = panel_spec(label);
  // The sizes are the page's own pixels: at scale 2 a panel takes twice the physical pixels.
  const double s = windows.scale_factor(MAIN).value_or(1.0);
  double w = spec.place_width * s, h = spec.place_height * s;

  double left = FALLBACK_LEFT, right = FALLBACK_RIGHT, top = FALLBACK_TOP;
  if (auto monitor = windows.current_monitor(MAIN)) {
    left = monitor->x;
    right = static_cast<double>(monitor->x) + monitor->width;
    top = monitor->y + TOP_MARGIN;
  }
  double main_right = static_cast<double>(pos->x) + size->width;
  double room_right = std::max(right - main_right - GAP, 0.0);
  double room_left = std::max(pos->x - left - GAP, 0.0);
  // The right side wins if the panel fits, then the left, then the roomier one, with a tie going
  // right. On a 1920 wide monitor with the deck at 1000 and 500 wide, the right has 396 and the
  // left 976, so a 496 wide panel goes left, to x 480.
  bool on_right = w <= room_right ? true : w <= room_left ? false : room_right >= room_left;

  PhysicalSize placed{round_clamped<std::uint32_t>(w), round_clamped<std::uint32_t>(h)};
  auto area = windows.monitor_work_area(MAIN);
  if (area) placed = shrink_to(placed, *area);
  auto side_x = [&](bool right_side) {
    double x = right_side ? main_right + GAP : pos->x - GAP - placed.width;
    return std::max(x, left + LEFT_MARGIN);
  };
  double y = std::max(top, static_cast<double>(pos->y));
  PhysicalPoint at{round_clamped<std::int32_t>(side_x(on_right)), round_clamped<std::int32_t>(y)};
  if (area) {
    at = keep_inside(at, placed, *area);
    auto across = [&](PhysicalPoint p) { return overlap(p.x, placed.width, pos->x, size->width); };
    if (across(at) > 0) {
      // Kept on the screen, the panel covers the deck: take the side where it
      // covers least, and keep it off the deck's keys (above them, or below
      // the deck where there is more room).
      PhysicalPoint other = keep_inside({round_clamped<std::int32_t>(side_x(!on_right)), at.y}, placed, *area);
      // Strictly less, so equal cover keeps the side chosen first.
      if (across(other) < across(at)) at = other;
      const std::int64_t deck_bottom = std::int64_t(pos->y) + size->height;
      // The band is capped at the deck's height, so keys_top cannot lie above the deck. At scale
      // 1, a deck at y 300 and 400 high has its keys from 570 to 700; in an area 1080 high that
      // leaves 570 above and 380 below.
      const std::int64_t keys_top = deck_bottom - std::min<std::int64_t>(size->height, std::llround(DECK_KEYS_BAND * s));
      const std::int64_t above = keys_top - area->y, below = std::int64_t(area->y) + area->height - deck_bottom;
      const std::int64_t least = std::llround(PANEL_MIN_HEIGHT * s);
      if (overlap(at.y, placed.height, keys_top, deck_bottom - keys_top) == 0) {
        // Beside the deck's top already, clear of its keys.
      } else if (above >= below) {
        at.y = area->y;
        // The lower bound is itself capped at the present height, since std::clamp needs its low
        // bound no greater than its high one. Where the room is smaller than that bound, the bound
        // decides the height.
        placed.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(above, std::min<std::int64_t>(least, placed.height), placed.height));
      } else {
        at.y = static_cast<std::int32_t>(deck_bottom);
        placed.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(below, std::min<std::int64_t>(least, placed.height), placed.height));
        // A height held at the minimum can reach past the area's bottom, so the panel is moved up
        // again.
        at = keep_inside(at, placed, *area);
      }
    }
  }
  windows.set_size(label, placed);
  windows.set_position(label, at);
}

bool toggle_panel_window(WindowSystem& windows, std::string_view label) {
  if (windows.exists(label)) {
    windows.close(label);
    return false;
  }
  const PanelSpec& spec = panel_spec(label);
  double width = spec.width, height = spec.height;
  if (auto area = windows.monitor_work_area(MAIN)) {
    double s = windows.scale_factor(MAIN).value_or(1.0);
    // The area is physical and the size logical, hence the division: 1080 physical pixels at scale
    // 2 allow a height of 540.
    width = std::min(width, area->width / s);
    height = std::min(height, area->height / s);
  }
  PanelWindowOptions options{std::string(label), panel_init_script(label), width, height,
                             initial_panel_position(windows, width, height), spec.always_on_top, spec.own_process};
  if (windows.build_panel(options)) {
    // Placing reads the panel's outer size, so it can only follow a successful build.
    place_panel_beside_main(windows, label);
    windows.set_focus(label);
  }
  return true;
}

void open_panel_window(WindowSystem& windows, std::string_view label) {
  if (windows.exists(label)) {
    // This also sets the placement size again, replacing whatever size the open panel had.
    place_panel_beside_main(windows, label);
    windows.set_focus(label);
    return;
  }
  // The label was just found not to exist, so this takes the building branch.
  toggle_panel_window(windows, label);
}

}  // namespace spindrel
