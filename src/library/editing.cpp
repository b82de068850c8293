/*
 * Changes the track lists of stored cassettes. Every operation hands a small change function to
 * one shared helper, which reads the record, applies the change and writes it back under the
 * tape's lock, so two edits of one tape cannot overwrite each other. The change function's result
 * decides whether the file is written, and the caller gets the record either way. Filling a tape
 * also needs track durations, which it probes before taking the lock.
 */
#include "library/editing.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "library/audio_files.h"
#include "library/folder.h"

namespace spindrel::library {

namespace {

// Reads the cassette, lets `change` edit it (true: write it back) and gives
// the record as it now stands; all under the tape's lock, so a tape renamed
// or deleted meanwhile is missing here and never written back.
template <typename Change>
std::expected<Cassette, std::string> edit(const AppHandle& app, std::string_view name, Change change) {
  auto path = cassette_file(app, name);
  if (!path) return std::unexpected(path.error());
  return with_tape_lock(*path, [&]() -> std::expected<Cassette, std::string> {
    auto cassette = read_cassette_at(*path);
    if (!cassette) return cassette;
    // When the change returns false the file stays untouched and the record just read is the
    // result. A failed write gives the error, not the edited record.
    if (change(*cassette)) {
      auto written = write_cassette_at(*path, *cassette);
      if (!written) return std::unexpected(written.error());
    }
    return cassette;
  });
}

}  // namespace

// Side 0 is the first list and any other number the second. The reference points into the record,
// so edits through it are what gets written.
std::vector<std::string>& side_list(Cassette& cassette, std::uint8_t side) {
  return side == 0 ? cassette.tracks : cassette.tracks_b;
}

std::expected<Cassette, std::string> add_to_cassette(const AppHandle& app, std::string_view name,
                                                     const std::vector<std::string>& paths, std::uint8_t side) {
  return edit(app, name, [&](Cassette& cassette) {
    auto& target = side_list(cassette, side);
    // Only the chosen side is checked, so a track may be on both. With a.mp3 on the side, adding
    // a.mp3, b.mp3, b.mp3 and x.txt appends b.mp3 once.
    std::unordered_set<std::string> on_side(target.begin(), target.end());
    for (const std::string& path : paths)
      if (is_audio_file(path) && on_side.insert(path).second) target.push_back(path);
    return true;
  });
}

std::expected<Cassette, std::string> remove_track(const AppHandle& app, std::string_view name, std::size_t index,
                                                  std::uint8_t side) {
  return edit(app, name, [&](Cassette& cassette) {
    auto& list = side_list(cassette, side);
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  });
}

std::expected<Cassette, std::string> move_track(const AppHandle& app, std::string_view name, std::size_t from,
                                                std::size_t to, std::uint8_t side) {
  return edit(app, name, [&](Cassette& cassette) {
    auto& list = side_list(cassette, side);
    if (from == to || from >= list.size() || to >= list.size()) return false;
    std::string moved = std::move(list[from]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    // `to` counts positions after the removal: in a, b, c, d, moving 0 to 2 gives b, c, a, d. The
    // largest allowed `to` is then the end of the shortened list, still a valid place to insert.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    return true;
  });
}

std::expected<Cassette, std::string> move_track_side(const AppHandle& app, std::string_view name,
                                                     std::uint8_t from_side, std::size_t from, std::uint8_t to_side,
                                                     std::size_t to) {
  return edit(app, name, [&](Cassette& cassette) {
    auto& source = side_list(cassette, from_side);
    if (from >= source.size()) return false;
    std::string moved = std::move(source[from]);
    source.erase(source.begin() + static_cast<std::ptrdiff_t>(from));
    auto& target = side_list(cassette, to_side);
    // The limit uses the size after the removal, which matters when both sides are the same list.
    // A `to` beyond the end appends.
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(std::min(to, target.size())), std::move(moved));
    return true;
  });
}

std::expected<Cassette, std::string> fill_cassette(const AppHandle& app, std::string_view name,
                                                   const std::vector<std::string>& paths, ProbeCache& cache) {
  // The batch is probed before the tape's lock is taken, which then is held
  // only while the cache answers.
  std::vector<std::string> audio;
  for (const std::string& path : paths)
    if (is_audio_file(path)) audio.push_back(path);
  // The result is dropped on purpose; the call is made so that the cache knows these files when it
  // is asked again under the lock.
  cache.tracks(audio);
  return edit(app, name, [&](Cassette& cassette) {
    // The batch's new audio paths, each once, none already on either side.
    std::unordered_set<std::string_view> on_tape(cassette.tracks.begin(), cassette.tracks.end());
    on_tape.insert(cassette.tracks_b.begin(), cassette.tracks_b.end());
    // Side A's tracks come first and the new ones from `first_new` on, so one lookup gives both
    // the time already used and the new durations. The entries must match the paths by position.
    std::vector<std::string> probed_paths = cassette.tracks;
    const std::size_t first_new = probed_paths.size();
    for (const std::string& path : paths)
      if (is_audio_file(path) && on_tape.insert(path).second) probed_paths.push_back(path);
    const std::vector<TrackInfo> probed = cache.tracks(probed_paths);

    // One side holds half the tape: 60 minutes give 1800 seconds. A length of 0 means no limit.
    const double capacity = cassette.length_min == 0 ? std::numeric_limits<double>::infinity()
                                                     : static_cast<double>(cassette.length_min) * 0.5 * 60.0;
    double used = 0.0;
    for (std::size_t i = 0; i < first_new; ++i) used += probed[i].duration;
    // If side B already has tracks, the new ones go after them even when A has room, which keeps
    // the playing order.
    bool overflow = used >= capacity || !cassette.tracks_b.empty();
    for (std::size_t i = first_new; i < probed_paths.size(); ++i) {
      std::string& path = probed_paths[i];
      const double seconds = probed[i].duration;
      if (overflow) {
        // Side B has no limit of its own. With 1500 of 1800 seconds used, tracks of 200, 400 and
        // 50 seconds go to A, B and B: after the first that does not fit, later ones follow it
        // even if they would fit.
        cassette.tracks_b.push_back(std::move(path));
      } else if (used + seconds <= capacity || cassette.tracks.empty()) {
        // An empty side A takes its first track even when that is longer than the side.
        cassette.tracks.push_back(std::move(path));
        used += seconds;
      } else {
        cassette.tracks_b.push_back(std::move(path));
        overflow = true;
      }
    }
    return true;
  });
}

}  // namespace spindrel::library
