// The shell's own test program: the program's start-up and shell, with the
// main window (and so every panel window) showing a test page from
// tests/gui/pages instead of the deck. Pages under "/test/" come from that
// folder; every other path is answered by the embedded assets as in the
// program.
#include <fstream>
#include <sstream>

#include "shell/gtk/start.h"

namespace {

const spindrel::WindowConfig TEST_WINDOW = [] {
  spindrel::WindowConfig w = spindrel::main_window_config();
  w.page = "test/bridge_test.html";
  return w;
}();

std::optional<spindrel::gtk::PageFile> test_pages(std::string_view path) {
  if (!path.starts_with("/test/")) return spindrel::gtk::embedded_page(path);
  std::string name(path.substr(6));
  if (name.find("..") != std::string::npos) return std::nullopt;
  std::ifstream in(std::string(SPINDREL_GUI_PAGES_DIR) + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  return spindrel::gtk::PageFile{"text/html; charset=utf-8", body.str()};
}

}  // namespace

int main() { spindrel::gtk::start_app({&TEST_WINDOW, test_pages}); }
