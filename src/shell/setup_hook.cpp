#include "shell/setup_hook.h"

#include <thread>

#include "audio/record/wav_recorder.h"
#include "audio/tags/save_journal.h"
#include "library/leftovers.h"
#include "model/settings_store.h"
#include "nowplaying/startup.h"

namespace spindrel {

void setup_app(AppHandle& app, std::shared_ptr<SharedStatus> player_status) {
  library::remove_leftovers(app);
  // Before anything can read a file that a killed tag save left half-written.
  finish_interrupted_saves();
  // Takes a killed run left with a header behind their audio; off the start's
  // road, since the music folder may be on a slow share.
  if (auto takes = recordings_dir()) std::thread([dir = *takes] { repair_unfinished_takes(dir); }).detach();
  // At start-up the token is not needed: nothing waits for the keyring here.
  Settings settings = load_settings_file_now(app).settings;
  Config cfg = settings.now_playing.value_or(default_now_playing_config());
  std::optional<std::filesystem::path> data_dir;
  if (auto dir = app.app_data_dir()) data_dir = *dir;
  start_now_playing(cfg, std::move(player_status), data_dir, NOW_PLAYING_VERSION);
}

}  // namespace spindrel
