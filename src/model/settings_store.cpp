#include "model/settings_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

#include "model/token_vault.h"
#include "platform/files.h"

namespace spindrel {

namespace {

namespace fs = std::filesystem;

// Held around every read-modify-write cycle of the file in this process;
// never destroyed, as pool threads may still be writing when the process ends.
std::mutex& cycle_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// A temporary file of the store: the writer's, or one an older version named
// "settings.json.XXXXXX" (mkstemp's letters and digits; a name of lower-case
// letters only is more likely the user's own copy, and is left alone).
bool is_store_temporary(const fs::path& settings, const std::string& name) {
  if (platform::is_temp_name_for(settings, name)) return true;
  const std::string prefix = settings.filename().string() + ".";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  const std::string_view random = std::string_view(name).substr(prefix.size());
  auto is_alnum = [](unsigned char c) { return std::isalnum(c) != 0; };
  auto is_digit_or_upper = [](unsigned char c) { return std::isdigit(c) != 0 || std::isupper(c) != 0; };
  return std::ranges::all_of(random, is_alnum) && std::ranges::any_of(random, is_digit_or_upper);
}

// Temporary files that a killed process left beside the file. Only called with
// the lock file held, so no other process is writing one at that moment.
void remove_stale_temporaries(const fs::path& settings) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(settings.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && is_store_temporary(settings, name)) {
      fs::remove(entry.path(), ec);
      std::fprintf(stderr, "[settings] removed %s, left by an interrupted write\n", entry.path().c_str());
    }
  }
}

// The settings files whose folder was cleared in this process; guarded by cycle_lock().
std::set<std::string>& swept_files() {
  static auto* files = new std::set<std::string>;
  return *files;
}

bool swept(const fs::path& settings) {
  std::lock_guard guard(cycle_lock());
  return swept_files().contains(settings.string());
}

// The in-process lock, then the lock file beside the settings file, which
// other programs on the same home folder take around their cycles too.
struct CycleLock {
  std::unique_lock<std::mutex> in_process;
  platform::FileLock across_processes;
};

std::expected<CycleLock, std::string> lock_cycle(const fs::path& settings) {
  std::unique_lock in_process(cycle_lock());
  auto lock_file = settings;
  lock_file += ".lock";
  auto across = platform::FileLock::acquire(lock_file);
  if (!across) return std::unexpected(across.error());
  if (swept_files().insert(settings.string()).second) remove_stale_temporaries(settings);
  return CycleLock{std::move(in_process), std::move(*across)};
}

// Written beside the file and renamed over it, readable by the user only.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
  return platform::write_file_atomically(
      path, text, {.mode = 0600, .follow_links = false, .error_text = platform::os_error_text_with_code});
}

struct Stored {
  Settings settings;
  std::optional<std::string> marker;       // the protected token as the file holds it
  std::optional<std::string> kept_marker;  // a marker that could not be resolved now
  bool read = false;                       // the file was there and read
};

// The file's record with the token resolved. With `for_write`, a file that
// does not read is renamed aside first, so the defaults about to be written
// do not silently destroy the token, listening time and now-playing setup.
Stored read_stored(const std::filesystem::path& path, bool for_write) {
  Stored out;
  auto text = platform::read_file(path);
  if (!text) return out;
  auto settings = settings_from_json_text(*text);
  if (!settings) {
    if (for_write) {
      auto aside = path;
      aside += ".bad";
      if (std::rename(path.c_str(), aside.c_str()) == 0)
        std::fprintf(stderr, "[settings] %s does not read (%s); kept as %s\n", path.c_str(), settings.error().c_str(),
                     aside.c_str());
    }
    return out;
  }
  out.settings = std::move(*settings);
  out.read = true;
  if (out.settings.app_token && token_vault::is_marker(*out.settings.app_token)) {
    out.marker = out.settings.app_token;
    auto resolved = token_vault::resolve(*out.marker);
    out.settings.app_token = resolved.token;
    if (resolved.service_unavailable) out.kept_marker = out.marker;
  }
  return out;
}

std::string file_text(const Settings& s, const std::optional<std::string>& kept_marker) {
  Json token = nullptr;
  if (s.app_token) token = token_vault::protect(*s.app_token);
  else if (kept_marker) token = *kept_marker;
  return dump_pretty(settings_json(s, std::move(token)));
}

void merge_into(Settings& stored, const Settings& incoming) {
  if (!incoming.eq_bands.empty()) {
    stored.eq_bands = incoming.eq_bands;
    stored.eq_on = incoming.eq_on;
  }
  if (incoming.win_x) stored.win_x = incoming.win_x;
  if (incoming.win_y) stored.win_y = incoming.win_y;
  if (incoming.session) stored.session = incoming.session;
}

}  // namespace

std::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(platform::os_error_text_with_code(ec.value()));
  return *dir / "settings.json";
}

Settings load_settings_file(const AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return Settings{};
  // The first look at the file in this process also clears what an
  // interrupted write left beside it.
  if (!swept(*path)) (void)lock_cycle(*path);
  return read_stored(*path, false).settings;
}

std::expected<std::string, std::string> settings_to_json(const Settings& settings) {
  return file_text(settings, std::nullopt);
}

std::expected<void, std::string> write_settings_merged(const AppHandle& app, const Settings& incoming) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  auto held = lock_cycle(*path);
  if (!held) return std::unexpected(held.error());
  Stored stored = read_stored(*path, true);
  const Settings before = stored.settings;
  merge_into(stored.settings, incoming);
  // The deck saves its session every few seconds: a save that changes nothing
  // leaves the file alone, so a player at rest does not write to disk. A token
  // still in clear is the exception: the write moves it into protection.
  const bool token_in_clear = before.app_token && !stored.marker;
  if (stored.read && stored.settings == before && !token_in_clear) return {};
  return replace_file(*path, file_text(stored.settings, stored.kept_marker));
}

std::expected<void, std::string> store_app_token(const AppHandle& app, std::optional<std::string> token) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  auto held = lock_cycle(*path);
  if (!held) return std::unexpected(held.error());
  Stored stored = read_stored(*path, true);
  stored.settings.app_token = std::move(token);
  const std::string text = file_text(stored.settings, std::nullopt);
  if (auto written = replace_file(*path, text); !written) return written;
  // The old item is dropped only once the file no longer names it.
  if (stored.marker && text.find(*stored.marker) == std::string::npos) token_vault::discard(*stored.marker);
  return {};
}

std::expected<void, std::string> update_settings_file(const AppHandle& app,
                                                      const std::function<void(Settings&)>& change) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  auto held = lock_cycle(*path);
  if (!held) return std::unexpected(held.error());
  Stored stored = read_stored(*path, true);
  const bool had_token = stored.settings.app_token.has_value();
  const Settings before = stored.settings;
  change(stored.settings);
  // The listening-time report runs every few minutes, also when nothing was heard.
  if (stored.read && stored.settings == before && !(had_token && !stored.marker)) return {};
  const bool token_untouched = !had_token && !stored.settings.app_token;
  return replace_file(*path, file_text(stored.settings, token_untouched ? stored.kept_marker : std::nullopt));
}

}  // namespace spindrel
