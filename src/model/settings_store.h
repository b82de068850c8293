#pragma once
// The settings file "settings.json" in the application-data folder. Nothing
// is kept in memory: readers read the file, writers read it, change their
// fields and replace it whole. Every read-modify-write cycle runs under one
// lock, in this process (a mutex) and across processes on the same home folder
// (the lock file "settings.json.lock", there only while held), and the file is
// replaced atomically, so a token stored from a pool thread, a save from the
// command thread and a save of a second program never undo each other. Only
// text the reader takes back is written: a save too large for it is refused
// and the file kept as it was. The first use in a process removes temporary
// files an interrupted write left.
//
// The account token is kept by the Secret Service (token_vault.h) and the
// file holds a marker naming it. A token found in clear in an old file, or
// one the keyring did not take when it was stored, is read, and it moves into
// protection once the keyring has taken it; until then the file keeps it. No
// keyring call is made under the lock or by the command thread's readers and
// writers: only the readers of the token on pool threads wait for the keyring.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "model/settings.h"
#include "model/token_vault.h"
#include "platform/app_handle.h"

namespace spindrel {

// The file's path; the folder (and its parents) is created on the way.
std::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app);

// The stored record, or the default record when anything fails. A protected
// token is looked up, waiting for the keyring up to its time limit: for the
// account commands on pool threads, which may ask the keyring once more after
// the user cancelled its prompt; a token still in clear may then move in.
Settings load_settings_file(const AppHandle& app);

// The same for an account command that says who asks (token_vault::Asker):
// a page's look never opens a prompt. `token_locked`: the file names a token
// that the keyring keeps locked, so `app_token` is empty though one is stored.
struct AccountSettings {
  Settings settings;
  bool token_locked = false;
};
AccountSettings load_account_token(const AppHandle& app, token_vault::Asker who);

// The same without waiting for the keyring, for the command thread:
// `app_token` holds the token only when this process already knows it (the
// lookup goes on meanwhile); `token_stored` says whether the file holds one.
struct SettingsNow {
  Settings settings;
  bool token_stored = false;
};
SettingsNow load_settings_file_now(const AppHandle& app);

// The pretty file text with the token protected.
std::expected<std::string, std::string> settings_to_json(const Settings& settings);

// save_settings and quit: merges the fields the front end sends into the stored record.
std::expected<void, std::string> write_settings_merged(const AppHandle& app, const Settings& incoming);

// Sets (or, with none, clears) the stored account token. A token the keyring
// does not take stays in the file in clear until it does.
std::expected<void, std::string> store_app_token(const AppHandle& app, std::optional<std::string> token);

// Changes each time this process stores or clears the account token, so that
// work begun under one account is not handed to a caller of another.
std::uint64_t token_generation();

// One locked read-modify-write cycle for the other writers of the file
// (`set_now_playing_config`, `report_stats`): `change` edits the stored record,
// which is then written back whole. Use this rather than writing the file yourself.
// The token is written back as stored (store_app_token changes it); `change`
// sees it only when this process already knows it.
std::expected<void, std::string> update_settings_file(const AppHandle& app,
                                                      const std::function<void(Settings&)>& change);

}  // namespace spindrel
