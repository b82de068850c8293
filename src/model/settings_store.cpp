#include "model/settings_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "model/token_vault.h"
#include "platform/files.h"
#include "platform/secret_store.h"

namespace spindrel {

namespace {

namespace fs = std::filesystem;
using token_vault::Asker;

std::atomic<std::uint64_t> token_changes{0};

// Held around every read-modify-write cycle of the file in this process;
// never destroyed, as pool threads may still be writing when the process ends.
std::mutex& cycle_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Temporary files that a killed process left beside the file. Only called with
// the lock file held, so no other process is writing one at that moment.
void remove_stale_temporaries(const fs::path& settings) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(settings.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && platform::is_temp_name_for(settings, name)) {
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
// Only a text the reader takes back is written: a file the store wrote must
// never read as the defaults and be moved aside by the next save.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
  if (text.size() > platform::READ_LIMIT)
    return std::unexpected("the settings come to " + std::to_string((text.size() + (1 << 20) - 1) >> 20) +
                           " MB, more than the " + std::to_string(platform::READ_LIMIT >> 20) +
                           " MB a settings file may hold; nothing was saved");
  if (auto back = settings_from_json_text(text); !back)
    return std::unexpected("the settings would not read back (" + back.error() + "); nothing was saved");
  return platform::write_file_atomically(
      path, text, {.mode = 0600, .follow_links = false, .error_text = platform::os_error_text_with_code});
}

struct Stored {
  Settings settings;
  Json file_token = nullptr;  // the token as the file holds it: null, a marker or (old files) the token in clear
  bool token_locked = false;  // the file names a token the keyring keeps locked
};

// How long a reader on a pool thread waits for the keyring to give a token back.
std::chrono::milliseconds keyring_wait() { return platform::secret_time_limit() + std::chrono::seconds(5); }

// Moves a settings file the store could not read out of the way of the write
// that follows, under a name that keeps every earlier such copy.
std::expected<void, std::string> keep_aside(const fs::path& path, const std::string& why) {
  auto aside = platform::move_aside(path, ".bad");
  if (!aside) {
    std::fprintf(stderr, "[settings] %s does not read (%s) and cannot be kept aside (%s); it is left as it is\n",
                 path.c_str(), why.c_str(), aside.error().c_str());
    return std::unexpected(path.filename().string() + " does not read (" + why +
                           ") and cannot be moved aside: " + aside.error());
  }
  std::fprintf(stderr, "[settings] %s does not read (%s); kept as %s\n", path.c_str(), why.c_str(), aside->c_str());
  return {};
}

bool nothing_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The file's record with the token resolved, waiting at most `wait` for the
// keyring (none under the cycle lock). With `for_write`, a file that
// cannot be read or does not read as settings is moved aside first, so the
// defaults about to be written do not silently destroy the token, listening
// time and now-playing setup; when it cannot be moved, the write must not happen.
std::expected<Stored, std::string> read_stored(const std::filesystem::path& path, bool for_write,
                                               std::chrono::milliseconds wait, Asker who) {
  Stored out;
  auto text = platform::read_file(path);
  if (!text) {
    if (for_write && !nothing_at(path))
      if (auto kept = keep_aside(path, text.error()); !kept) return std::unexpected(kept.error());
    return out;
  }
  auto settings = settings_from_json_text(*text);
  if (!settings) {
    if (for_write)
      if (auto kept = keep_aside(path, settings.error()); !kept) return std::unexpected(kept.error());
    return out;
  }
  out.settings = std::move(*settings);
  if (out.settings.app_token) out.file_token = *out.settings.app_token;
  // Without a Secret Service the file names no token; this run's is kept in memory.
  else out.settings.app_token = token_vault::run_token();
  if (out.settings.app_token && token_vault::is_marker(*out.settings.app_token)) {
    auto resolved = token_vault::resolve(*out.settings.app_token, wait, who);
    out.settings.app_token = std::move(resolved.token);
    out.token_locked = resolved.locked;
  }
  return out;
}

std::string file_text(const Settings& s, const Json& file_token) {
  return dump_pretty(settings_json(s, file_token));
}

// A token found in clear goes into the keyring in the background; once the
// keyring holds it, the file's clear token gives way to the marker. Until
// then, and for good when the keyring refuses, the file keeps it as it was.
void protect_clear_token(const fs::path& path, const Json& file_token, Asker who) {
  if (!file_token.is_string()) return;
  const std::string token = file_token.get<std::string>();
  if (token_vault::is_marker(token)) return;
  token_vault::protect_later(token, who, [path, token](const std::string& marker) {
    auto held = lock_cycle(path);
    if (!held) return token_vault::discard(marker);
    auto read = read_stored(path, false, std::chrono::milliseconds(0), Asker::Background);
    // Changed meanwhile (a new login, a disconnect): the new item is not needed.
    if (!read || read->file_token != Json(token)) return token_vault::discard(marker);
    if (!replace_file(path, file_text(read->settings, marker))) token_vault::discard(marker);
  });
}

bool flat_and_off(const Settings& s) {
  return !s.eq_on && std::ranges::all_of(s.eq_bands, [](float g) { return g == 0.0f; });
}

void merge_into(Settings& stored, const Settings& incoming) {
  // The deck sends its flat, switched-off curve at every start: where none is
  // stored that is what the file already says.
  const bool restates_default = stored.eq_bands.empty() && flat_and_off(stored) && flat_and_off(incoming);
  if (!incoming.eq_bands.empty() && !restates_default) {
    stored.eq_bands = incoming.eq_bands;
    stored.eq_on = incoming.eq_on;
  }
  if (incoming.win_x) stored.win_x = incoming.win_x;
  if (incoming.win_y) stored.win_y = incoming.win_y;
  if (incoming.session) stored.session = incoming.session;
}

}  // namespace

namespace {

// The file system each application-data folder was first seen on. A share
// that is unmounted (lazily) leaves its bare mount point: a save there would
// write the defaults into it, and the settings would seem lost.
bool on_a_vanished_mount(const fs::path& dir) {
  static std::mutex mutex;
  static auto* seen = new std::map<std::string, dev_t>;  // used until the process ends
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  std::lock_guard lock(mutex);
  auto [at, first] = seen->emplace(dir.string(), st.st_dev);
  if (first || at->second == st.st_dev) return false;
  // Another file system holding settings of its own is one mounted since.
  std::error_code ec;
  if (fs::exists(dir / "settings.json", ec)) {
    at->second = st.st_dev;
    return false;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(platform::os_error_text_with_code(ec.value()));
  if (on_a_vanished_mount(*dir))
    return std::unexpected("the application-data folder " + dir->string() +
                           " is no longer on the file system it was on (a share unmounted?); nothing was saved");
  return *dir / "settings.json";
}

Settings load_settings_file(const AppHandle& app) { return std::move(load_account_token(app, Asker::Account).settings); }

AccountSettings load_account_token(const AppHandle& app, Asker who) {
  auto path = settings_path(app);
  if (!path) return {};
  // The first look at the file in this process also clears what an
  // interrupted write left beside it.
  if (!swept(*path)) (void)lock_cycle(*path);
  auto read = read_stored(*path, false, keyring_wait(), who);
  // The account is wanted now: a token still in clear may go into the keyring.
  if (who != Asker::Look) protect_clear_token(*path, read->file_token, who);
  return {std::move(read->settings), read->token_locked};
}

SettingsNow load_settings_file_now(const AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return {};
  if (!swept(*path)) (void)lock_cycle(*path);
  auto read = read_stored(*path, false, std::chrono::milliseconds(0), Asker::Background);
  SettingsNow now{std::move(read->settings), false};
  const Json& held = read->file_token;
  now.token_stored = held.is_string() ? !token_vault::is_marker(held.get<std::string>()) ||
                                            token_vault::may_hold(held.get<std::string>())
                                      : now.settings.app_token.has_value();
  return now;
}

std::expected<std::string, std::string> settings_to_json(const Settings& settings) {
  Json token = nullptr;
  if (settings.app_token) {
    auto marker = token_vault::protect(*settings.app_token, Asker::Background);
    if (!marker) token = *settings.app_token;
    else if (!token_vault::run_only(*marker)) token = *marker;
  }
  return file_text(settings, token);
}

std::expected<void, std::string> write_settings_merged(const AppHandle& app, const Settings& incoming) {
  return update_settings_file(app, [&incoming](Settings& stored) { merge_into(stored, incoming); });
}

std::expected<void, std::string> store_app_token(const AppHandle& app, std::optional<std::string> token) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  // Asked before the lock is taken: the keyring may take its time. Until it
  // holds the token, the file keeps the token itself, as an old file does;
  // a marker of an item the keyring never took would lose it at the next start.
  // Without any Secret Service the token lasts for this run, and the file
  // names none: a marker there would say a token is stored after a restart.
  token_vault::forget_run_token();
  Json stored = nullptr;
  if (token) {
    auto marker = token_vault::protect(*token, Asker::Login);
    if (!marker) stored = *token;
    else if (!token_vault::run_only(*marker)) stored = *marker;
  }
  auto held = lock_cycle(*path);
  if (!held) return std::unexpected(held.error());
  auto read = read_stored(*path, true, std::chrono::milliseconds(0), Asker::Background);
  if (!read) return std::unexpected(read.error());
  if (auto written = replace_file(*path, file_text(read->settings, stored)); !written) return written;
  ++token_changes;
  // The old item is dropped only once the file no longer names it.
  const Json& old = read->file_token;
  if (old.is_string() && token_vault::is_marker(old.get<std::string>()) && old != stored)
    token_vault::discard(old.get<std::string>());
  return {};
}

std::expected<void, std::string> update_settings_file(const AppHandle& app,
                                                      const std::function<void(Settings&)>& change) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  auto held = lock_cycle(*path);
  if (!held) return std::unexpected(held.error());
  // The token is written back as the file holds it, and under the lock only
  // what this process already knows of it is used: no keyring call here; a
  // lookup still in flight serves a later cycle.
  auto read = read_stored(*path, true, std::chrono::milliseconds(0), Asker::Background);
  if (!read) return std::unexpected(read.error());
  const Settings before = read->settings;
  change(read->settings);
  // The deck saves its session every few seconds and the listening-time
  // report runs also when nothing was heard: a cycle that changes nothing
  // leaves the file alone, so a player at rest does not write to disk. Where
  // there is no file, one that would only hold the defaults is not made.
  if (!(read->settings == before))
    if (auto written = replace_file(*path, file_text(read->settings, read->file_token)); !written) return written;
  protect_clear_token(*path, read->file_token, Asker::Background);
  return {};
}

std::uint64_t token_generation() { return token_changes.load(); }

}  // namespace spindrel
