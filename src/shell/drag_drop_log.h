#pragma once
// The diagnostic line the shell writes to standard error for every
// drag-and-drop event of a window:
//   [DND] win=lib Enter { paths: ["/music/a.flac"], position: { x: 120.0, y: 48.5 } }
#include <string>
#include <string_view>
#include <vector>

namespace spindrel {

struct DragPosition {
  double x = 0;  // physical pixels
  double y = 0;
};

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Leave;
  std::vector<std::string> paths;  // Enter and Drop
  DragPosition position;           // all but Leave
};

// "Leave", or the kind name followed by "{ field: value, ... }".
std::string describe_drag_drop(const DragDropEvent& event);

// Writes "[DND] win=<label> <description>" and a line end to standard error;
// a failed write is ignored.
void log_drag_drop_event(std::string_view label, const DragDropEvent& event);

}  // namespace spindrel
