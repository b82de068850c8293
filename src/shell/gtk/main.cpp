// The program's entry point: starts the audio engine before any window
// exists, builds the application configuration on a thread with a large
// stack, opens the main window on the GTK/WebKit shell, calls the setup hook
// and hands the main thread to the GTK loop. Fatal start-up failures end the
// process with exit code 101.
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/app_state.h"
#include "shell/app_config.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/shell.h"
#include "shell/setup_hook.h"

namespace {

[[noreturn]] void fail_start(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

[[noreturn]] void end(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);  // nothing is torn down: engine and output threads end with the process
}

}  // namespace

int main() {
  using namespace spindrel;
  signal(SIGPIPE, SIG_IGN);
  gtk::mark_main_thread();

  // The engine thread runs before the shell exists; the setup hook gets a
  // second handle to the shared status.
  AppState state = start_audio_engine();
  std::shared_ptr<SharedStatus> player_status = state.player_status;

  auto context = app_context_thread();
  if (!context) fail_start(context.error());

  // Window positions exist only on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    fail_start(std::string("failed to start Spindrel Player: cannot open display") + (display ? std::string(" ") + display : ""));
  }

  auto* shell = new gtk::Shell(std::move(state), std::move(*context));  // lives until the process ends
  shell->open_main_window();
  // Before any command from a page: page messages are only taken inside the loop.
  setup_app(*shell, player_status);
  gtk_main();
  end(0);
}
