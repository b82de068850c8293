// Panel windows: the shell builds, places and closes them.
#include "platform/app_handle.h"
#include "shell/workers.h"

namespace spindrel::commands {

Reply toggle_panel(Call& c) { return c.app.toggle_panel(c.args.text("name")); }

Reply open_panel(Call& c) {
  c.app.open_panel(c.args.text("name"));
  return nullptr;
}

}  // namespace spindrel::commands
