// Settings file commands.
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "model/settings_store.h"
#include "shell/take_on_quit.h"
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

namespace {

// How long quit waits for a running take to land on its tape, then for the
// main window's position to be stored. Either may sit on a share that stopped
// answering, or another writer may hold a lock: the program ends all the
// same, within two seconds in all.
constexpr auto QUIT_TAKE_LIMIT = std::chrono::milliseconds(1200);
constexpr auto QUIT_SAVE_LIMIT = std::chrono::milliseconds(700);

void store_window_position(AppHandle& app) {
  if (auto pos = app.main_window_position(); pos && !(pos->x == 0 && pos->y == 0)) {
    Settings position;
    position.win_x = pos->x;
    position.win_y = pos->y;
    (void)write_settings_merged(app, position);
  }
}

}  // namespace

Reply quit(Call& c) {
  end_take_for_quit(c.app, c.state, QUIT_TAKE_LIMIT);
  // On a thread of its own, which is left behind if it hangs; the
  // application handle lives as long as the process.
  auto stored = std::make_shared<std::promise<void>>();
  std::future<void> done = stored->get_future();
  try {
    std::thread([&app = c.app, stored] {
      store_window_position(app);
      stored->set_value();
    }).detach();
    (void)done.wait_for(QUIT_SAVE_LIMIT);
  } catch (const std::system_error&) {
    // No thread to be had: the position is not stored.
  }
  c.app.exit(0);
  return nullptr;  // not reached: exit does not return
}

}  // namespace spindrel::commands
