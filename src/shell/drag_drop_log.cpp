/*
 * Turns a drag-and-drop event into one line of text and writes it to standard error, with
 * describe_drag_drop building the text and log_drag_drop_event adding the window's label.
 */
#include "shell/drag_drop_log.h"

#include <cstdio>

#include "model/json.h"

namespace spindrel {

namespace {

// A double-quoted path; quotes, backslashes and control characters escaped.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Read as unsigned, so UTF-8 bytes from 0x80 up are copied as they are; as negative chars they
  // would pass the `< 0x20` test.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void append_paths(std::string& out, const std::vector<std::string>& paths) {
  out += "paths: [";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, paths[i]);
  }
  out += "]";
}

void append_position(std::string& out, const DragPosition& p) {
  out += "position: { x: " + shortest_f64_text(p.x) + ", y: " + shortest_f64_text(p.y) + " }";
}

}  // namespace

std::string describe_drag_drop(const DragDropEvent& event) {
  using enum DragDropEvent::Kind;
  std::string out;
  switch (event.kind) {
    case Leave:
      // Returns early, since this kind has no fields and must not get the closing brace.
      return "Leave";
    case Enter:
    case Drop:
      out = event.kind == Enter ? "Enter { " : "Drop { ";
      append_paths(out, event.paths);
      out += ", ";
      append_position(out, event.position);
      break;
    case Over:
      out = "Over { ";
      append_position(out, event.position);
      break;
  }
  out += " }";
  return out;
}

void log_drag_drop_event(std::string_view label, const DragDropEvent& event) {
  // Built whole first, so a single write puts the line out.
  std::string line = "[DND] win=" + std::string(label) + " " + describe_drag_drop(event) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace spindrel
