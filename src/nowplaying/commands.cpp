// Now-playing configuration commands.
#include <filesystem>

#include "model/settings_store.h"
#include "nowplaying/config.h"
#include "nowplaying/startup.h"
#include "platform/opener.h"
#include "platform/app_handle.h"
#include "shell/workers.h"

namespace spindrel::commands {

namespace {

Config stored_config(const AppHandle& app) {
  return load_settings_file_now(app).settings.now_playing.value_or(default_now_playing_config());
}

}  // namespace

Reply now_playing_config(Call& c) { return now_playing_config_json(stored_config(c.app)); }

Reply set_now_playing_config(Call& c) {
  auto cfg = json_read::from_value<Config>(c.args.record("cfg"));
  if (!cfg) return fail(c.invalid_args("cfg", cfg.error()));
  auto written = update_settings_file(c.app, [&](Settings& s) { s.now_playing = *cfg; });
  if (!written) return fail(written.error());
  // Only a configuration that reached the file is applied.
  store_now_playing_config(*cfg);
  return nullptr;
}

Reply open_obs_dir(Call& c) {
  Config cfg = stored_config(c.app);
  std::filesystem::path dir;
  if (cfg.files.dir) {
    dir = *cfg.files.dir;
    // A folder given relative to wherever the program was started, or one
    // that reads like an address or an option, is no folder to make.
    if (!dir.empty() && !dir.is_absolute()) return fail("not an absolute folder: " + *cfg.files.dir);
  } else if (auto data = c.app.app_data_dir()) {
    dir = *data / "obs";
  } else {
    return fail("no obs dir");
  }
  if (dir.empty()) dir = ".";  // the writer's working directory
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // The folder just made is opened as a local folder, whatever its name
  // looks like. Whether a file manager came up is not reported.
  (void)platform::open_folder(dir);
  return nullptr;
}

}  // namespace spindrel::commands
