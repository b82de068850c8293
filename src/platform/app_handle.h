#pragma once
// What command workers may ask of the running application: its folders, the
// main window's position, panel windows and ending the program. The GTK shell
// and the headless test transport each provide one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace spindrel {

struct WindowPosition {
  int x = 0;
  int y = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user application-data folder (named, not created), or the
  // shell's text "unknown path".
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const;

  // The main window's outer position in physical pixels; none without one.
  virtual std::optional<WindowPosition> main_window_position() = 0;

  // Ends the event loop and the process with `code`.
  [[noreturn]] virtual void exit(int code) = 0;

  // Panel windows by label: toggle answers true when it opened the window.
  virtual bool toggle_panel(const std::string& label) = 0;
  virtual void open_panel(const std::string& label) = 0;
};

}  // namespace spindrel
