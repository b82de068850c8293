/*
 * Checks where panels open, how large they are and whether they stay on top, using a window system
 * kept in memory. The layout functions read the main window's rectangle, the monitor and the work
 * area through that interface, then build, size, place and focus the panel through it. Tests read
 * the final state from the window map, the options at creation from the list of built panels, and
 * the calls made from the log. Creation and placement are separate steps with sizes of their own,
 * so several tests check both.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "shell/panel_layout.h"

namespace spindrel {
namespace {

// Windows kept in memory; every change is applied at once.
struct FakeWindows : WindowSystem {
  struct Win {
    PhysicalPoint pos;
    PhysicalSize size;
    bool on_top = false;
    std::string script;
  };
  std::map<std::string, Win, std::less<>> wins;
  std::optional<MonitorArea> monitor = MonitorArea{0, 0, 1920, 1080};
  // Empty unless a test sets it; the tests that leave it empty see the placement rule without any
  // fitting to a work area.
  std::optional<MonitorArea> work_area;
  // Physical pixels per logical unit. Positions and sizes in the map are physical, while the
  // options given to build_panel are logical.
  double scale = 1;
  bool refuse_builds = false;
  std::vector<std::string> log;

  // With the default size, a deck at x = 100 ends at 600, which is where the many expected values
  // of 624 (600 plus a gap of 24) come from.
  void add_main(int x, int y, unsigned w = 500, unsigned h = 660) { wins["main"] = {{x, y}, {w, h}, false, ""}; }

  bool exists(std::string_view label) override { return wins.contains(label); }
  // Counts the main window too, which matters for the cascade offset of new panels.
  int count_windows() override { return static_cast<int>(wins.size()); }
  std::optional<double> scale_factor(std::string_view label) override {
    if (!exists(label)) return std::nullopt;
    return scale;
  }
  std::optional<PhysicalPoint> outer_position(std::string_view label) override {
    auto it = wins.find(label);
    if (it == wins.end()) return std::nullopt;
    return it->second.pos;
  }
  std::optional<PhysicalSize> outer_size(std::string_view label) override {
    auto it = wins.find(label);
    if (it == wins.end()) return std::nullopt;
    return it->second.size;
  }
  std::optional<MonitorArea> current_monitor(std::string_view) override { return monitor; }
  std::optional<MonitorArea> monitor_work_area(std::string_view) override { return work_area; }
  bool build_panel(const PanelWindowOptions& o) override {
    // Logged before the refusal below, so a failed attempt still leaves a trace that tests can
    // look for.
    log.push_back("build " + o.label);
    // A label that is already open is refused, so code that builds twice instead of placing again
    // shows up as a failed build.
    if (refuse_builds || !valid_window_label(o.label) || exists(o.label)) return false;
    // Converts logical options to physical pixels, cutting off fractions: at scale 2 a width of
    // 496 becomes 992.
    wins[o.label] = {{static_cast<int>(o.position.x * scale), static_cast<int>(o.position.y * scale)},
                     {static_cast<unsigned>(o.width * scale), static_cast<unsigned>(o.height * scale)},
                     o.always_on_top,
                     o.init_script};
    // Holds successful builds only, unlike the log, so its size tells how many windows were really
    // created.
    built.push_back(o);
    return true;
  }
  void close(std::string_view label) override {
    log.push_back("close " + std::string(label));
    if (auto it = wins.find(label); it != wins.end()) wins.erase(it);
  }
  void set_size(std::string_view label, PhysicalSize size) override {
    // An unknown label is ignored, so placing a panel whose build failed changes nothing.
    if (auto it = wins.find(label); it != wins.end()) it->second.size = size;
  }
  void set_position(std::string_view label, PhysicalPoint pos) override {
    if (auto it = wins.find(label); it != wins.end()) it->second.pos = pos;
  }
  void set_focus(std::string_view label) override { log.push_back("focus " + std::string(label)); }

  std::vector<PanelWindowOptions> built;
};

TEST(PanelLayout, SizeTable) {
  struct Row {
    const char* label;
    double w, h;
    bool top;
    double pw, ph;
  };
  // The first pair is the creation size, the second the placement size, and they often differ:
  // addons is created at 560x720 but placed at 496x340. Labels are matched by exact case, so EQ
  // gets the same default as an unknown label.
  for (Row r : {Row{"eq", 496, 224, true, 496, 340}, Row{"pl", 496, 470, true, 496, 340},
                Row{"skn", 496, 360, true, 496, 340}, Row{"opt", 496, 320, true, 496, 340},
                Row{"lib", 1040, 720, false, 1040, 760}, Row{"mini", 362, 138, true, 496, 340},
                Row{"radio", 500, 560, false, 500, 560}, Row{"addons", 560, 720, true, 496, 340},
                Row{"EQ", 496, 340, true, 496, 340}, Row{"whatever", 496, 340, true, 496, 340}}) {
    const PanelSpec& s = panel_spec(r.label);
    EXPECT_EQ(s.width, r.w) << r.label;
    EXPECT_EQ(s.height, r.h) << r.label;
    EXPECT_EQ(s.always_on_top, r.top) << r.label;
    EXPECT_EQ(s.place_width, r.pw) << r.label;
    EXPECT_EQ(s.place_height, r.ph) << r.label;
  }
}

TEST(PanelLayout, InitScriptAndLabels) {
  EXPECT_EQ(panel_init_script("eq"), "window.__PANEL_LABEL__ = \"eq\";");
  // Quote, backslash and newline have to be escaped, or the label would end the string literal
  // early and the script would not parse.
  EXPECT_EQ(panel_init_script("a\"b\\c\n"), "window.__PANEL_LABEL__ = \"a\\\"b\\\\c\\n\";");
  EXPECT_TRUE(valid_window_label("eq"));
  // Hyphen, underscore, slash and colon are accepted inside a label; an empty label, a space or a
  // quote is not.
  EXPECT_TRUE(valid_window_label("my-panel_2/x:y"));
  EXPECT_FALSE(valid_window_label(""));
  EXPECT_FALSE(valid_window_label("has space"));
  EXPECT_FALSE(valid_window_label("quote\""));
}

TEST(PanelLayout, ToggleOpensBesideTheMainWindowThenCloses) {
  FakeWindows w;
  w.add_main(100, 100);
  EXPECT_TRUE(toggle_panel_window(w, "eq"));
  ASSERT_TRUE(w.exists("eq"));
  // The deck's right edge at 100 + 500, plus the gap of 24, gives 624.
  EXPECT_EQ(w.wins["eq"].pos.x, 624);
  EXPECT_EQ(w.wins["eq"].pos.y, 100);
  EXPECT_EQ(w.wins["eq"].size.width, 496u);
  // Placement has replaced the creation height of 224 with 340.
  EXPECT_EQ(w.wins["eq"].size.height, 340u);
  EXPECT_TRUE(w.wins["eq"].on_top);
  EXPECT_EQ(w.wins["eq"].script, "window.__PANEL_LABEL__ = \"eq\";");
  ASSERT_EQ(w.built.size(), 1u);
  EXPECT_EQ(w.built[0].width, 496);
  EXPECT_EQ(w.built[0].height, 224);
  // Created right of the main window, 51 below its top (one window open).
  EXPECT_EQ(w.built[0].position.x, 624);
  EXPECT_EQ(w.built[0].position.y, 151);
  EXPECT_EQ(w.log.back(), "focus eq");

  // The result tells whether the panel is meant to be open afterwards, so closing answers false.
  EXPECT_FALSE(toggle_panel_window(w, "eq"));
  EXPECT_FALSE(w.exists("eq"));
}

TEST(PanelLayout, LibAndAddonsGetTheirPlacementSizes) {
  FakeWindows w;
  w.add_main(100, 100);
  toggle_panel_window(w, "lib");
  EXPECT_EQ(w.wins["lib"].size.width, 1040u);
  EXPECT_EQ(w.wins["lib"].size.height, 760u);
  EXPECT_FALSE(w.wins["lib"].on_top);
  toggle_panel_window(w, "addons");
  EXPECT_EQ(w.built.back().width, 560);
  EXPECT_EQ(w.built.back().height, 720);
  // Placement makes this panel smaller than it was built, from 560x720 to 496x340.
  EXPECT_EQ(w.wins["addons"].size.width, 496u);
  EXPECT_EQ(w.wins["addons"].size.height, 340u);
  toggle_panel_window(w, "radio");
  EXPECT_FALSE(w.wins["radio"].on_top);
  EXPECT_EQ(w.wins["radio"].size.height, 560u);
  // Cascade: three windows were open when radio was created.
  EXPECT_EQ(w.built.back().position.y, 100 + 51 + 23 * 2);
}

TEST(PanelLayout, NoRoomOnEitherSideTakesTheSideWithMoreRoom) {
  FakeWindows w;
  w.monitor = MonitorArea{0, 0, 1200, 900};
  w.add_main(650, 50);  // right room 26, left room 626
  toggle_panel_window(w, "lib");  // 1040 wide fits nowhere
  // The left place would be -414, so the panel is held at 12 from the monitor's left edge.
  EXPECT_EQ(w.wins["lib"].pos.x, 12);  // 650 - 24 - 1040 < 0 + 12
  EXPECT_EQ(w.wins["lib"].pos.y, 50);

  FakeWindows r;
  r.monitor = MonitorArea{0, 0, 1200, 900};
  r.add_main(100, 10);  // right room 576, left room 76
  toggle_panel_window(r, "lib");
  // No work area is set, so the panel keeps the place beside the deck although 624 + 1040 = 1664
  // reaches past the monitor's width of 1200.
  EXPECT_EQ(r.wins["lib"].pos.x, 624);
  EXPECT_EQ(r.wins["lib"].pos.y, 24);  // never above the monitor's top + 24
}

TEST(PanelLayout, LeftSideWhenOnlyTheLeftHasRoom) {
  FakeWindows w;
  w.add_main(1300, 200);  // right room 96
  toggle_panel_window(w, "eq");
  EXPECT_EQ(w.wins["eq"].pos.x, 1300 - 24 - 496);
  // The creation position uses the same choice of side as the placement, so the panel does not
  // jump across the deck.
  EXPECT_EQ(w.built[0].position.x, 1300 - 24 - 496);
}

TEST(PanelLayout, WithoutAMonitorTheRightEdgeIs3000) {
  FakeWindows w;
  w.monitor.reset();
  w.add_main(2000, 300);  // right room 3000 - 2500 - 24 = 476 < 496, left room 1976
  toggle_panel_window(w, "eq");
  EXPECT_EQ(w.wins["eq"].pos.x, 2000 - 24 - 496);
  EXPECT_EQ(w.wins["eq"].pos.y, 300);
}

TEST(PanelLayout, WithoutTheMainWindow) {
  FakeWindows w;
  LogicalPoint p = initial_panel_position(w, 496);
  EXPECT_EQ(p.x, 620);
  EXPECT_EQ(p.y, 80);
  toggle_panel_window(w, "eq");
  EXPECT_EQ(w.wins["eq"].pos.x, 620);
  EXPECT_EQ(w.wins["eq"].pos.y, 80);
  EXPECT_EQ(w.wins["eq"].size.height, 224u);  // not placed: creation size kept
}

TEST(PanelLayout, InitialPositionDividesByTheScaleFactor) {
  FakeWindows w;
  w.scale = 2;
  w.monitor = MonitorArea{0, 0, 3840, 2160};
  w.add_main(200, 100, 1000, 1320);
  LogicalPoint p = initial_panel_position(w, 496);
  // The gap of 24 is added in physical pixels before the division: 1224 / 2 = 612. The 51 below is
  // added after it, in logical units: 50 + 51 = 101.
  EXPECT_DOUBLE_EQ(p.x, (200 + 1000 + 24) / 2.0);
  EXPECT_DOUBLE_EQ(p.y, 100 / 2.0 + 51);
}

TEST(PanelLayout, AFailedBuildStillAnswersTrue) {
  FakeWindows w;
  w.add_main(100, 100);
  w.refuse_builds = true;
  // True means that the toggle tried to open the panel, not that a window exists; callers cannot
  // use it to detect a failed build.
  EXPECT_TRUE(toggle_panel_window(w, "eq"));
  EXPECT_FALSE(w.exists("eq"));
  EXPECT_TRUE(toggle_panel_window(w, "bad label"));
  // The build is the last call logged, so no focus was requested for a window that was never
  // created.
  EXPECT_EQ(w.log.back(), "build bad label");
}

TEST(PanelLayout, OpenPanelPlacesAnOpenWindowAgainOrCreatesIt) {
  FakeWindows w;
  w.add_main(100, 100);
  open_panel_window(w, "lib");
  ASSERT_TRUE(w.exists("lib"));
  // Stands for a window moved and resized since it opened; the second open has to undo both
  // without building a new one.
  w.wins["lib"].pos = {900, 700};
  w.wins["lib"].size = {300, 300};
  open_panel_window(w, "lib");
  EXPECT_EQ(w.built.size(), 1u);
  EXPECT_EQ(w.wins["lib"].pos.x, 624);
  EXPECT_EQ(w.wins["lib"].pos.y, 100);
  EXPECT_EQ(w.wins["lib"].size.width, 1040u);
  EXPECT_EQ(w.wins["lib"].size.height, 760u);
  EXPECT_EQ(w.log.back(), "focus lib");
}

TEST(PanelLayout, KeepInsideMovesTheLeastDistance) {
  struct Case {
    PhysicalPoint at;
    PhysicalSize size;
    PhysicalPoint expected;
  };
  const MonitorArea area{100, 50, 1600, 1000};  // x 100..1700, y 50..1050
  for (const Case& c : {
           Case{{200, 100}, {400, 300}, {200, 100}},     // inside: unchanged
           Case{{1500, 100}, {400, 300}, {1300, 100}},   // past the right edge
           Case{{20, 100}, {400, 300}, {100, 100}},      // past the left edge
           Case{{200, 900}, {400, 300}, {200, 750}},     // past the bottom
           Case{{200, -40}, {400, 300}, {200, 50}},      // above the top
           Case{{1690, 1040}, {400, 300}, {1300, 750}},  // past a corner
           Case{{500, 100}, {2000, 1200}, {100, 50}},    // larger than the area: its corner inside
           Case{{1300, 750}, {400, 300}, {1300, 750}},   // touching both far edges
       }) {
    // Each axis is clamped by itself. With x = 1500 and width 400 the right edge is 1900, 200 past
    // 1700, so x becomes 1300. When the window is larger than the area, the near edge wins and its
    // top left corner stays visible.
    PhysicalPoint p = keep_inside(c.at, c.size, area);
    EXPECT_EQ(p.x, c.expected.x) << c.at.x << "," << c.at.y;
    EXPECT_EQ(p.y, c.expected.y) << c.at.x << "," << c.at.y;
  }
}

// Whether two windows share any pixel.
bool covers(const FakeWindows::Win& a, const FakeWindows::Win& b) {
  // Ranges are half open, so windows that only touch do not overlap: 0..10 and 10..20 share
  // nothing. The 64-bit parameters keep a negative position plus an unsigned size from wrapping
  // around.
  auto cross = [](std::int64_t p, std::int64_t l, std::int64_t q, std::int64_t m) { return p < q + m && q < p + l; };
  return cross(a.pos.x, a.size.width, b.pos.x, b.size.width) && cross(a.pos.y, a.size.height, b.pos.y, b.size.height);
}
// The deck's keys and controls: its lowest 130 px (times the scale).
FakeWindows::Win keys_of(const FakeWindows::Win& deck, double scale = 1) {
  // The minimum keeps the band within a deck lower than 130 scaled pixels. For a deck at y = 243
  // and 515 high, the band starts at 243 + 385 = 628.
  auto band = static_cast<std::uint32_t>(std::min<double>(deck.size.height, 130 * scale));
  return {{deck.pos.x, deck.pos.y + static_cast<int>(deck.size.height - band)}, {deck.size.width, band}, false, ""};
}

TEST(PanelLayout, WithoutRoomBesideTheDeckAPanelCoversItLeastAndNeverItsKeys) {
  // Screens where the deck leaves no side with room for the tapes window.
  struct Case {
    MonitorArea screen;
    PhysicalPoint deck;
    PhysicalSize deck_size;
    double scale;
  };
  for (const Case& c : {
           Case{{0, 0, 1600, 1000}, {565, 243}, {470, 515}, 1},
           Case{{0, 0, 1600, 1000}, {535, 243}, {470, 515}, 1},
           Case{{0, 0, 1280, 720}, {405, 102}, {470, 515}, 1},
           Case{{0, 0, 1280, 720}, {20, 100}, {470, 493}, 1},
           Case{{0, 0, 1920, 1080}, {700, 100}, {712, 249}, 1},  // the wide view
           Case{{0, 0, 2560, 1440}, {810, 200}, {940, 1030}, 2},
       }) {
    for (const char* label : {"lib", "radio", "eq"}) {
      SCOPED_TRACE(testing::Message() << label << " on " << c.screen.width << "x" << c.screen.height << ", deck at "
                                      << c.deck.x << "," << c.deck.y);
      FakeWindows w;
      w.scale = c.scale;
      // The work area equals the whole screen, so the deck alone decides how a panel is moved or
      // shortened.
      w.monitor = w.work_area = c.screen;
      w.add_main(c.deck.x, c.deck.y, c.deck_size.width, c.deck_size.height);
      toggle_panel_window(w, label);
      const auto& p = w.wins[label];
      const auto& deck = w.wins["main"];
      EXPECT_FALSE(covers(p, keys_of(deck, c.scale))) << "at " << p.pos.x << "," << p.pos.y << " " << p.size.width << "x"
                                                     << p.size.height;
      EXPECT_GE(p.pos.x, 0);
      EXPECT_GE(p.pos.y, 0);
      EXPECT_LE(p.pos.x + std::int64_t(p.size.width), std::int64_t(c.screen.width));
      EXPECT_LE(p.pos.y + std::int64_t(p.size.height), std::int64_t(c.screen.height));
      const PanelSpec& spec = panel_spec(label);
      // A panel that fits beside the deck is not made to cover it.
      const double room = std::max(c.deck.x - 24.0, c.screen.width - (c.deck.x + c.deck_size.width) - 24.0);
      if (spec.place_width * c.scale <= room) {
        EXPECT_FALSE(covers(p, deck));
      }
      // Only the height is given up, and only what the keys need.
      EXPECT_EQ(p.size.width, std::min<std::uint32_t>(static_cast<std::uint32_t>(spec.place_width * c.scale), c.screen.width));
    }
  }
  // 1600 x 1000, the deck at 565,243: the tapes window over the deck's top, not at 560,240.
  FakeWindows w;
  w.monitor = w.work_area = MonitorArea{0, 0, 1600, 1000};
  w.add_main(565, 243, 470, 515);
  toggle_panel_window(w, "lib");
  EXPECT_EQ(w.wins["lib"].pos.x, 1600 - 1040);
  EXPECT_EQ(w.wins["lib"].pos.y, 0);
  // The deck's keys begin at 628, so a panel starting at the top gets 628 of its 760 pixels of
  // height.
  EXPECT_EQ(w.wins["lib"].size.height, 243u + 515 - 130);
}

TEST(PanelLayout, PlacementSizesAreTheScaledPagePixels) {
  FakeWindows w;
  w.scale = 2;
  w.monitor = w.work_area = MonitorArea{0, 0, 5120, 2880};
  w.add_main(200, 100, 940, 1030);
  toggle_panel_window(w, "lib");
  EXPECT_EQ(w.wins["lib"].size.width, 2080u);
  EXPECT_EQ(w.wins["lib"].size.height, 1520u);
  // The gap stays 24 physical pixels at scale 2, although the panel's size doubles.
  EXPECT_EQ(w.wins["lib"].pos.x, 200 + 940 + 24);
  toggle_panel_window(w, "eq");
  EXPECT_EQ(w.wins["eq"].size.width, 992u);
  EXPECT_EQ(w.wins["eq"].size.height, 680u);
}

TEST(PanelLayout, PlacedAndBuiltPanelsStayInsideTheWorkArea) {
  // A work area that leaves a panel bar at the top and a dock on the left.
  FakeWindows d;
  d.monitor = MonitorArea{0, 0, 1600, 1000};
  d.work_area = MonitorArea{64, 32, 1536, 968};
  d.add_main(900, 300);  // left room 876: eq goes left
  toggle_panel_window(d, "eq");
  EXPECT_EQ(d.wins["eq"].pos.x, 900 - 24 - 496);
  EXPECT_EQ(d.wins["eq"].pos.y, 300);  // inside already: the rule's place
  d.wins["main"].pos = {560, 10};  // left room 536, right room 516: lib to the left, x = 12
  open_panel_window(d, "lib");
  // Both coordinates end at the work area's corner: 12 is moved right past the dock, and the top
  // is moved below the bar.
  EXPECT_EQ(d.wins["lib"].pos.x, 64);
  EXPECT_EQ(d.wins["lib"].pos.y, 32);
}

TEST(PanelLayout, OnSmallScreensPanelsShrinkToTheWorkArea) {
  // The deck centred on each screen; every panel, built and placed, lies
  // wholly inside the work area and is no larger than it.
  struct Screen {
    unsigned w, h;
  };
  for (Screen sc : {Screen{1280, 720}, Screen{1024, 600}}) {
    for (const char* label : {"lib", "radio", "addons", "eq", "pl"}) {
      FakeWindows f;
      f.monitor = MonitorArea{0, 0, sc.w, sc.h};
      f.work_area = MonitorArea{0, 0, sc.w, sc.h};
      // On 1280x720 this puts the deck at 405,113, leaving 381 on each side after the gap, too
      // little for any of these panels.
      f.add_main(static_cast<int>(sc.w - 470) / 2, static_cast<int>(sc.h - 493) / 2, 470, 493);
      toggle_panel_window(f, label);
      // The scale is 1 here, so the logical options can be compared directly with the screen's
      // pixels. They are checked as well as the final state because the window first exists with
      // them.
      const auto& b = f.built.back();
      EXPECT_LE(b.width, sc.w) << label << " built at " << sc.w << "x" << sc.h;
      EXPECT_LE(b.height, sc.h) << label << " built at " << sc.w << "x" << sc.h;
      EXPECT_GE(b.position.x, 0) << label;
      EXPECT_GE(b.position.y, 0) << label;
      EXPECT_LE(b.position.x + b.width, sc.w) << label;
      EXPECT_LE(b.position.y + b.height, sc.h) << label;
      const auto& w = f.wins[label];
      EXPECT_LE(w.size.width, sc.w) << label;
      EXPECT_LE(w.size.height, sc.h) << label;
      EXPECT_GE(w.pos.x, 0) << label;
      EXPECT_GE(w.pos.y, 0) << label;
      EXPECT_LE(w.pos.x + static_cast<int>(w.size.width), static_cast<int>(sc.w)) << label;
      EXPECT_LE(w.pos.y + static_cast<int>(w.size.height), static_cast<int>(sc.h)) << label;
    }
  }
  // The tapes window keeps its width where it fits and gives up only the
  // height, down to the deck's keys.
  FakeWindows f;
  f.monitor = f.work_area = MonitorArea{0, 0, 1280, 720};
  f.add_main(20, 100, 470, 493);
  toggle_panel_window(f, "lib");
  EXPECT_EQ(f.wins["lib"].size.width, 1040u);
  // The keys begin at 100 + 493 - 130 = 463, which becomes the height of a panel starting at 0.
  EXPECT_EQ(f.wins["lib"].size.height, 100u + 493 - 130);
  EXPECT_EQ(f.wins["lib"].pos.y, 0);
  // A panel bar takes 32 px: the tapes window starts below it.
  FakeWindows p;
  p.monitor = MonitorArea{0, 0, 1280, 720};
  p.work_area = MonitorArea{0, 32, 1280, 688};
  p.add_main(20, 100, 470, 493);
  open_panel_window(p, "lib");
  // The lower limit is still 463, but the panel starts at 32, which leaves 431.
  EXPECT_EQ(p.wins["lib"].size.height, 100u + 493 - 130 - 32);
  EXPECT_EQ(p.wins["lib"].pos.y, 32);
}

TEST(PanelLayout, ShrinkToKeepsWhatFits) {
  const MonitorArea area{0, 0, 1024, 600};
  // Width and height are limited separately, without keeping the proportions: 1040x760 becomes
  // 1024x600.
  EXPECT_EQ(shrink_to({1040, 760}, area).width, 1024u);
  EXPECT_EQ(shrink_to({1040, 760}, area).height, 600u);
  EXPECT_EQ(shrink_to({496, 340}, area).width, 496u);
  EXPECT_EQ(shrink_to({496, 340}, area).height, 340u);
}

TEST(PanelLayout, MainClosesLikeAnyPanel) {
  FakeWindows w;
  w.add_main(100, 100);
  // The main window gets no exception: it exists, so the toggle closes it and answers false.
  EXPECT_FALSE(toggle_panel_window(w, "main"));
  EXPECT_FALSE(w.exists("main"));
}

}  // namespace
}  // namespace spindrel
