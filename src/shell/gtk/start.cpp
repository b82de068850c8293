#include "shell/gtk/start.h"

#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/app_state.h"
#include "platform/process_end.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/rendering.h"
#include "shell/setup_hook.h"

namespace spindrel::gtk {

namespace {

[[noreturn]] void fail_start(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void start_app(const StartOverrides& overrides) {
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT end the program at once, also while a thread waits on
  // a share that stopped answering (its windows go with it).
  platform::end_process_on_termination_signals();
  mark_main_thread();

  // The engine thread runs before the shell exists; the setup hook gets a
  // second handle to the shared status.
  AppState state = start_audio_engine();
  std::shared_ptr<SharedStatus> player_status = state.player_status;

  auto context = app_context_thread();
  if (!context) fail_start(context.error());
  AppContext app = std::move(*context);
  if (overrides.main_window) app.main_window = overrides.main_window;

  // The pages' heaps are small, and JavaScriptCore marks them with a helper
  // thread per core: each collection then wakes them all, many times a second
  // while the deck plays and in a burst when a window is hidden (WebKit
  // collects then). One marker does the same work without them. Set before
  // the first view starts the web process, which inherits it.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);

  // Window positions exist only on X11.
  gdk_set_allowed_backends("x11");
  keep_gtk_off_software_gl();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    fail_start(std::string("failed to start Spindrel Player: cannot open display") +
               (display ? std::string(" ") + display : std::string()));
  }

  // Lives until the process ends.
  auto* shell = new Shell(std::move(state), std::move(app), overrides.pages ? overrides.pages : PageSource(embedded_page));
  shell->open_main_window();
  // Before any command from a page: page messages are only taken inside the loop.
  setup_app(*shell, player_status);
  gtk_main();

  // The last window closed. Nothing is torn down: the engine and output
  // threads end with the process.
  platform::end_process_now(0);
}

}  // namespace spindrel::gtk
