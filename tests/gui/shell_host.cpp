// The shell's own test program: the program's start-up and shell, with the
// main window (and so every panel window) showing a test page instead of the
// deck. Pages under "/test/" come from a folder; every other path is answered
// by the embedded assets as in the program.
//   spindrel-shell-host [FOLDER PAGE]   (default: tests/gui/pages, bridge_test.html)
#include <fstream>
#include <sstream>

#include "shell/gtk/start.h"

namespace {

std::string pages_dir = SPINDREL_GUI_PAGES_DIR;
std::string page = "test/bridge_test.html";

std::optional<spindrel::gtk::PageFile> test_pages(std::string_view path) {
  if (!path.starts_with("/test/")) return spindrel::gtk::embedded_page(path);
  std::string name(path.substr(6));
  if (name.find("..") != std::string::npos) return std::nullopt;
  std::ifstream in(pages_dir + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  return spindrel::gtk::PageFile{"text/html; charset=utf-8", body.str()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    pages_dir = argv[1];
    page = std::string("test/") + argv[2];
  }
  static spindrel::WindowConfig window = spindrel::main_window_config();
  window.page = page;
  spindrel::gtk::start_app({&window, test_pages});
}
