/*
 * Moves tapes between their stored files and the player. Most calls read the tape first and return
 * early on an error, so commands are sent only from a complete cassette. The player's shared
 * status is read under its mutex when the mounted tape's name matters, and the lock is released
 * before any command or file work follows.
 */
#include "library/handoff.h"

#include <algorithm>

#include "audio/app_state.h"
#include "library/folder.h"
#include "library/names.h"
#include "library/store.h"

namespace spindrel::library {

namespace {

Paths to_paths(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

std::expected<void, std::string> load_cassette(const AppHandle& app, const AppState& state, std::string_view name,
                                               std::size_t start, std::optional<std::uint8_t> side) {
  auto cassette = read_cassette(app, name);
  if (!cassette) return std::unexpected(cassette.error());
  // Both sides travel with the command whichever one is chosen. An absent side or 0 selects side
  // A, any other value side B; `start` is passed on unchecked.
  state.send(cmd::LoadCassette{to_paths(cassette->tracks), to_paths(cassette->tracks_b), start, cassette->length_min,
                               side.has_value() && *side != 0});
  state.send(cmd::SetCassette{cassette->name, cassette->length_min});
  return {};
}

std::expected<void, std::string> save_queue_as_cassette(const AppHandle& app, const AppState& state,
                                                        std::string_view name, const std::vector<std::string>& paths,
                                                        std::uint32_t length_min) {
  // The trimmed name serves as the stored name, the source of the slug and the player's label, so
  // the three agree.
  std::string trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("Cassette needs a name"));
  if (paths.empty()) return std::unexpected(std::string("No hay canciones para guardar"));
  auto folder = cassettes_dir(app);
  if (!folder) return std::unexpected(folder.error());
  Cassette cassette{trimmed, paths, {}, length_min, "", ""};
  const auto path = cassette_path_in(*folder, trimmed);
  // The label is sent only after this write succeeds; otherwise the player would name a tape that
  // was not saved.
  auto written = with_tape_lock(path, [&] { return write_cassette_at(path, cassette); });
  if (!written) return written;
  state.send(cmd::SetCassette{trimmed, length_min});
  return {};
}

std::expected<void, std::string> insert_cassette(const AppHandle& app, const AppState& state, std::string_view name) {
  auto cassette = read_cassette(app, name);
  if (!cassette) return std::unexpected(cassette.error());
  state.send(cmd::InsertCassette{to_paths(cassette->tracks), to_paths(cassette->tracks_b), cassette->name,
                                 cassette->length_min});
  return {};
}

std::expected<void, std::string> resync_cassette(const AppHandle& app, const AppState& state, std::string_view name) {
  auto cassette = read_cassette(app, name);
  if (!cassette) return std::unexpected(cassette.error());
  // Only the two track lists are sent; a changed name or length does not reach the player this
  // way.
  state.send(cmd::ResyncCassette{to_paths(cassette->tracks), to_paths(cassette->tracks_b)});
  return {};
}

void follow_renamed_cassette(const AppState& state, std::string_view old_name, const std::string& new_name) {
  if (old_name == new_name) return;
  std::uint32_t length_min = 0;
  {
    std::lock_guard lock(state.player_status->mutex);
    const PlayerStatus& st = state.player_status->status;
    // With no cassette mounted the optional is empty and compares unequal to any name, so this
    // also covers a player without a tape.
    if (st.cassette != old_name) return;
    length_min = st.cassette_len;
  }
  state.send(cmd::SetCassette{new_name, length_min});
}

std::optional<std::filesystem::path> loaded_cassette_file(const AppHandle& app, const AppState& state) {
  std::optional<std::string> name;
  {
    std::lock_guard lock(state.player_status->mutex);
    // The name is copied so that the lock is not held while the path is built, which may create
    // the folder.
    name = state.player_status->status.cassette;
  }
  if (!name) return std::nullopt;
  auto path = cassette_file(app, *name);
  if (!path) return std::nullopt;
  return *path;
}

void restore_session_cassette(const AppHandle& app, const std::vector<std::string>& paths, std::int64_t index,
                              double pos, const std::optional<std::string>& cassette, std::uint32_t cassette_len,
                              const AppState& state) {
  // A negative index must become 0 before the cast, which would otherwise turn -1 into the largest
  // size_t.
  const std::size_t start = index < 0 ? 0 : static_cast<std::size_t>(index);
  if (cassette) {
    if (auto stored = read_cassette(app, *cassette)) {
      // The side is not passed in, so it is inferred from the first saved path: with y on side B
      // and paths starting with y, side B is chosen. A track on both sides counts as B, and an
      // empty list gives A.
      const bool on_b = !paths.empty() && std::find(stored->tracks_b.begin(), stored->tracks_b.end(), paths.front()) !=
                                              stored->tracks_b.end();
      state.send(cmd::RestoreCassette{to_paths(stored->tracks), to_paths(stored->tracks_b), start, pos,
                                      stored->length_min, on_b});
      state.send(cmd::SetCassette{stored->name, stored->length_min});
      return;
    }
  }
  if (paths.empty()) return;
  state.send(cmd::RestoreQueue{to_paths(paths), start, pos});
  // The saved name and length still label the loose queue when the tape file could not be read.
  if (cassette) state.send(cmd::SetCassette{*cassette, cassette_len});
}

}  // namespace spindrel::library
