#include "library/editing.h"

#include <algorithm>
#include <limits>

#include "audio/metadata.h"
#include "library/audio_files.h"
#include "library/folder.h"

namespace spindrel::library {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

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
    if (change(*cassette)) {
      auto written = write_cassette_at(*path, *cassette);
      if (!written) return std::unexpected(written.error());
    }
    return cassette;
  });
}

}  // namespace

std::vector<std::string>& side_list(Cassette& cassette, std::uint8_t side) {
  return side == 0 ? cassette.tracks : cassette.tracks_b;
}

double probed_duration(const std::string& path) { return read_track_info(path).duration; }

std::expected<Cassette, std::string> add_to_cassette(const AppHandle& app, std::string_view name,
                                                     const std::vector<std::string>& paths, std::uint8_t side) {
  return edit(app, name, [&](Cassette& cassette) {
    auto& target = side_list(cassette, side);
    for (const std::string& path : paths)
      if (is_audio_file(path) && !holds(target, path)) target.push_back(path);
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
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(std::min(to, target.size())), std::move(moved));
    return true;
  });
}

std::expected<Cassette, std::string> fill_cassette(const AppHandle& app, std::string_view name,
                                                   const std::vector<std::string>& paths,
                                                   const DurationProbe& duration) {
  return edit(app, name, [&](Cassette& cassette) {
    const double capacity = cassette.length_min == 0 ? std::numeric_limits<double>::infinity()
                                                     : static_cast<double>(cassette.length_min) * 0.5 * 60.0;
    double used = 0.0;
    for (const std::string& path : cassette.tracks) used += duration(path);
    bool overflow = used >= capacity || !cassette.tracks_b.empty();
    for (const std::string& path : paths) {
      if (!is_audio_file(path) || holds(cassette.tracks, path) || holds(cassette.tracks_b, path)) continue;
      const double seconds = duration(path);
      if (overflow) {
        cassette.tracks_b.push_back(path);
      } else if (used + seconds <= capacity || cassette.tracks.empty()) {
        cassette.tracks.push_back(path);
        used += seconds;
      } else {
        cassette.tracks_b.push_back(path);
        overflow = true;
      }
    }
    return true;
  });
}

}  // namespace spindrel::library
