// Settings file commands.
#include "model/settings_store.h"
#include "shell/workers.h"

namespace spindrel::commands {

Reply load_settings(Call& c) {
  // Says whether a token is stored without waiting for the keyring to give it back.
  SettingsNow now = load_settings_file_now(c.app);
  return settings_json(now.settings, now.token_stored);
}

Reply save_settings(Call& c) {
  const Json& arg = c.args.record("settings");
  auto incoming = arg.is_array() ? settings_from_array(arg) : settings_from_object(arg);
  if (!incoming) return fail(c.invalid_args("settings", incoming.error()));
  if (auto written = write_settings_merged(c.app, *incoming); !written) return fail(written.error());
  return nullptr;
}

Reply quit(Call& c) {
  if (auto pos = c.app.main_window_position(); pos && !(pos->x == 0 && pos->y == 0)) {
    Settings position;
    position.win_x = pos->x;
    position.win_y = pos->y;
    (void)write_settings_merged(c.app, position);
  }
  c.app.exit(0);
  return nullptr;  // not reached: exit ends the process
}

}  // namespace spindrel::commands
