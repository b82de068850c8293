#pragma once
// Program start-up on the GTK/WebKit shell.
#include "shell/gtk/shell.h"

namespace spindrel::gtk {

// What the shell's own tests change: the main window's page and where pages
// come from. The program uses none of it.
struct StartOverrides {
  const WindowConfig* main_window = nullptr;
  PageSource pages;
};

// Starts the audio engine before any window exists, builds the application
// configuration on a thread with an 8 MiB stack, opens the main window,
// calls the setup hook and runs the GTK loop until the program ends. Fatal
// start-up failures end the process with exit code 101.
[[noreturn]] void start_app(const StartOverrides& overrides = {});

}  // namespace spindrel::gtk
